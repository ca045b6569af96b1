// The control channel of a served camera keeps answering while an acquisition stops, tried over
// real sockets: a stop with many queued buffers, or with the longest packet delay a client can
// write, is acknowledged within one try of a client (500 ms for Aravis), and meanwhile every
// command of the controller and of other clients is answered within one try too. Every wait is
// bounded; no speed is measured here (bench/ does).
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gvcpclient.h"
#include "servedcameras.h"

namespace {

using namespace GigeIntegration;
using namespace KelvoGige;
using std::chrono::milliseconds;

// Aravis waits this long for an acknowledge before it asks again (5 times in all).
constexpr milliseconds kOneTry{500};

struct SStopCase {
    std::string name;
    int64_t width, height;
    double fps;
    uint32_t packetDelay;  // as written to GevSCPD
};

class Stopping : public ServedCameras, public ::testing::WithParamInterface<SStopCase> {};

TEST_P(Stopping, LeavesTheControlChannelAnswering) {
    const SStopCase& c = GetParam();
    Serve(1);
    GenApi::INodeMap& map = *Device(0).GetNodeMap();
    GenApi::CIntegerPtr(map.GetNode("Width"))->SetValue(c.width);
    GenApi::CIntegerPtr(map.GetNode("Height"))->SetValue(c.height);
    GenApi::CEnumerationPtr(map.GetNode("AcquisitionMode"))->FromString("Continuous");
    GenApi::CFloatPtr(map.GetNode("AcquisitionFrameRateAbs"))->SetValue(c.fps);
    CGvcpClient controller(0x7F000001, kFirstAddress, map);
    CGvcpClient other(0x7F000003, kFirstAddress, map);
    CStreamSink sink(0x7F000001);
    ASSERT_TRUE(controller.TakeControl());
    ASSERT_TRUE(controller.StreamTo(0x7F000001, sink.Port()));
    ASSERT_EQ(controller.WriteRegister(0x0D08, c.packetDelay), kSuccess);
    EXPECT_EQ(controller.ReadRegister(0x0D08), std::min(c.packetDelay, kMaxPacketDelayTicks))
        << "the delay reads back as the stream channel keeps it";
    ASSERT_EQ(controller.Execute("AcquisitionStart"), kSuccess);
    // The stream is under way: the grabber holds every buffer but the few being sent.
    ASSERT_TRUE(sink.Next(milliseconds(5000))) << "nothing was streamed";
    std::this_thread::sleep_for(milliseconds(100));

    // The stop goes out; its acknowledge is awaited below, after the other commands.
    const uint16_t stopId = 0x7001;
    controller.SendExecute("AcquisitionStop", stopId);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(other.ReadRegister(0x0904, kOneTry)) << "read " << i << " of another client waited";
        std::this_thread::sleep_for(milliseconds(10));
    }
    // The controller's own acknowledge of the stop, maybe behind acknowledges of its later reads.
    const Clock::time_point deadline = Clock::now() + kOneTry;
    bool stopped = false;
    std::vector<uint8_t> reply(2048);
    while (!stopped && Clock::now() < deadline) {
        pollfd fd{controller.Socket().Fd(), POLLIN, 0};
        if (::poll(&fd, 1, 10) <= 0) continue;
        SPeer from;
        const long size = controller.Socket().Receive(reply, from);
        if (size >= 8 && Get16(&reply[6]) == stopId && Get16(&reply[2]) == AckCode(kWriteMemCmd)) {
            EXPECT_EQ(Get16(&reply[0]), kSuccess);
            stopped = true;
        }
    }
    EXPECT_TRUE(stopped) << "the stop was not acknowledged within one try";
    // Stopped for good: still in control, the format unlocked.
    EXPECT_EQ(controller.ReadRegister(0x0A00), 2u) << "the controller lost control";
    EXPECT_EQ(controller.WriteFeature("Width", 512), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Acquisitions, Stopping,
                         ::testing::Values(SStopCase{"ManyQueuedBuffers", 1024, 1040, 10.0, 0},
                                           SStopCase{"LongestPacketDelay", 1024, 1040, 10.0, 0xFFFFFFFF},
                                           SStopCase{"SlowPace", 4096, 4096, 0.2, 0}),
                         [](const ::testing::TestParamInfo<SStopCase>& info) { return info.param.name; });

}  // namespace
