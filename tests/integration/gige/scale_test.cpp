// Several served cameras in one process, over real sockets: the memory a stream held goes back to
// the system when the acquisition ends (however it ends), and the control channel of one camera
// answers while another camera stops a stream that holds many buffers. Every wait is bounded; no
// speed is measured here (bench/gige_soak.cpp does).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <gige/imagebuffers.h>

#include "gvcpclient.h"
#include "servedcameras.h"

namespace {

using namespace GigeIntegration;
using namespace KelvoGige;
using std::chrono::milliseconds;

constexpr uint32_t kClient = 0x7F000001;
// Aravis waits this long for an acknowledge before it asks again (5 times in all).
constexpr milliseconds kOneTry{500};
constexpr auto kPatience = std::chrono::seconds(20);  // bounds a broken server; never a measured time

// Resident memory of this process, in bytes.
size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return static_cast<size_t>(std::atol(line.c_str() + 6)) << 10;
    }
    return 0;
}

template <typename Condition>
bool WaitFor(Condition condition) {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

class Scale : public ServedCameras {
protected:
    // Camera `i` set up for a stream of Mono8 images, paced at `fps` (0: free-running).
    void Configure(size_t i, int64_t width, int64_t height, double fps) {
        GenApi::INodeMap& map = *Device(i).GetNodeMap();
        GenApi::CIntegerPtr(map.GetNode("Width"))->SetValue(width);
        GenApi::CIntegerPtr(map.GetNode("Height"))->SetValue(height);
        GenApi::CEnumerationPtr(map.GetNode("AcquisitionMode"))->FromString("Continuous");
        GenApi::CFloatPtr(map.GetNode("ExposureTimeAbs"))->SetValue(100.0);
        GenApi::CBooleanPtr(map.GetNode("AcquisitionFrameRateEnable"))->SetValue(fps > 0);
        if (fps > 0) GenApi::CFloatPtr(map.GetNode("AcquisitionFrameRateAbs"))->SetValue(fps);
    }
};

// How a client ends its acquisition.
enum class EEnd { Stop, Release, Lapse };
struct SEndCase {
    std::string name;
    EEnd end;
};

class StreamEnd : public Scale, public ::testing::WithParamInterface<SEndCase> {};

TEST_P(StreamEnd, GivesTheStreamsMemoryBack) {
    Serve(1);
    // Large images, so that what a stream holds stands out of what the process holds anyway.
    Configure(0, 4096, 4096, 5.0);
    CGvcpClient client(kClient, kFirstAddress, *Device(0).GetNodeMap());
    CStreamSink sink(kClient);
    ASSERT_TRUE(client.TakeControl());
    ASSERT_TRUE(client.StreamTo(kClient, sink.Port(), 9000));
    const size_t idle = ResidentBytes();

    ASSERT_EQ(client.Execute("AcquisitionStart"), kSuccess);
    const CStreamChannel& stream = Camera(0).Stream();
    ASSERT_TRUE(WaitFor([&] { return stream.BlocksSent() >= 3; })) << "nothing was streamed";
    EXPECT_GE(stream.BufferBytes(), size_t{3} * 4096 * 4096) << "the stream held fewer buffers than it needs";
    switch (GetParam().end) {
        case EEnd::Stop:
            ASSERT_EQ(client.Execute("AcquisitionStop"), kSuccess);
            break;
        case EEnd::Release:
            ASSERT_EQ(client.WriteRegister(0x0A00, 0), kSuccess);
            break;
        case EEnd::Lapse:
            // The client falls silent; its heartbeat lapses soon.
            ASSERT_EQ(client.WriteRegister(0x0938, kMinHeartbeatMs), kSuccess);
            break;
    }
    ASSERT_TRUE(WaitFor([&] { return !stream.Prepared(); })) << "the acquisition did not end";

    EXPECT_EQ(stream.BufferBytes(), 0u);
    EXPECT_EQ(CMappedBuffer::ProcessBytes(), 0u);
    // Back near idle: within two of the stream's images (what the camera itself may keep), where
    // keeping the buffers would hold at least three.
    const size_t after = ResidentBytes();
    EXPECT_LT(after, idle + size_t{2} * 4096 * 4096)
        << "resident memory: " << (idle >> 20) << " MB idle, " << (after >> 20) << " MB after the stream";
}

INSTANTIATE_TEST_SUITE_P(Acquisitions, StreamEnd,
                         ::testing::Values(SEndCase{"AcquisitionStop", EEnd::Stop},
                                           SEndCase{"ControlReleased", EEnd::Release},
                                           SEndCase{"HeartbeatLapsed", EEnd::Lapse}),
                         [](const ::testing::TestParamInfo<SEndCase>& info) { return info.param.name; });

TEST_F(Scale, OneCameraAnswersWhileAnotherStopsAStreamOfManyBuffers) {
    Serve(2);
    // Free-running: camera 0 keeps every block for resends, many at once.
    Configure(0, 1024, 1040, 0);
    Configure(1, 640, 480, 10.0);
    CGvcpClient busy(kClient, kFirstAddress, *Device(0).GetNodeMap());
    CGvcpClient other(0x7F000002, kFirstAddress + 1, *Device(1).GetNodeMap());
    CStreamSink busySink(kClient), otherSink(0x7F000002);
    ASSERT_TRUE(busy.TakeControl());
    ASSERT_TRUE(other.TakeControl());
    ASSERT_TRUE(busy.StreamTo(kClient, busySink.Port(), 9000));
    ASSERT_TRUE(other.StreamTo(0x7F000002, otherSink.Port()));
    ASSERT_EQ(other.Execute("AcquisitionStart"), kSuccess);
    ASSERT_EQ(busy.Execute("AcquisitionStart"), kSuccess);
    const CStreamChannel& stream = Camera(0).Stream();
    ASSERT_TRUE(WaitFor([&] { return stream.BufferCount() >= 8; })) << "the stream never held many buffers";

    // The stop goes out; meanwhile the other camera's controller works on.
    busy.SendExecute("AcquisitionStop", 0x7001);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(other.ReadRegister(0x0A00, kOneTry), 2u) << "read " << i << " waited for the other camera";
        EXPECT_EQ(other.WriteFeature("GainRaw", 200 + i, kOneTry), kSuccess)
            << "write " << i << " waited for the other camera";
    }
    ASSERT_TRUE(WaitFor([&] { return !stream.Prepared(); })) << "the stop never ended the acquisition";
    EXPECT_TRUE(Camera(1).Stream().Prepared()) << "the other camera's acquisition ended too";
    EXPECT_EQ(other.Execute("AcquisitionStop", kOneTry), kSuccess);
}

}  // namespace
