// An application's grab through the real module: CTlFactory creates and opens an emulated camera,
// the application takes its stream grabber, registers buffers sized from PayloadSize, prepares,
// queues, starts the acquisition, waits on the wait object, retrieves and requeues, then stops,
// finishes, deregisters and closes. Detail of each operation is tested on the grabber's own units.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>

#include "grab.h"

namespace {

using Kelvo::GrabResult;
using StreamingIntegration::Grab;
using StreamingIntegration::kBoundMs;

TEST_F(Grab, ContinuousTestimage2MovesOneLevelPerFrame) {
    SetEnum("AcquisitionMode", "Continuous");
    Prepare(3);
    QueueAll();
    Execute("AcquisitionStart");
    for (int frame = 0; frame < 10; ++frame) {
        const GrabResult r = NextOrFail();
        ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
        EXPECT_EQ(r.SizeX, 1024u);
        EXPECT_EQ(r.SizeY, 1040u);
        EXPECT_EQ(r.PixelType, 0x01080001u);
        EXPECT_EQ(Pixels(r)[0], frame);
        EXPECT_EQ(Pixels(r)[1024 * 1040 - 1], (frame + 1023 + 1039) % 256);
        stream->QueueBuffer(r.Handle);
    }
    End();
}

TEST_F(Grab, SingleFrameDeliversOneBufferPerAcquisitionStart) {
    Prepare(3);
    QueueAll();
    for (int start = 0; start < 3; ++start) {
        Execute("AcquisitionStart");
        EXPECT_EQ(NextOrFail().Status, Kelvo::Grabbed);
        GrabResult none;
        EXPECT_FALSE(stream->RetrieveResult(none));
    }
    End();
}

TEST_F(Grab, SoftwareTriggerReleasesOneFrameAndTriggerModeOffTheNext) {
    SetEnum("AcquisitionMode", "Continuous");
    SetEnum("TriggerMode", "On");
    Prepare(2);
    QueueAll();
    Execute("AcquisitionStart");
    ASSERT_TRUE(AwaitTriggerWait());
    GrabResult none;
    EXPECT_FALSE(stream->RetrieveResult(none));
    Execute("TriggerSoftware");
    EXPECT_EQ(NextOrFail().Status, Kelvo::Grabbed);
    ASSERT_TRUE(AwaitTriggerWait());
    EXPECT_FALSE(stream->RetrieveResult(none));
    SetEnum("TriggerMode", "Off");
    EXPECT_EQ(NextOrFail().Status, Kelvo::Grabbed);
    End();
}

TEST_F(Grab, PatternsReachTheApplicationsBuffers) {
    SetEnum("AcquisitionMode", "Continuous");
    SetEnum("TestImageSelector", "Testimage1");
    Prepare(1);
    QueueAll();
    Execute("AcquisitionStart");
    GrabResult r = NextOrFail();
    EXPECT_EQ(Pixels(r)[1024 * 1040 - 1], 14);
    r = RestartWithPatternOff(r);
    EXPECT_EQ(Pixels(r)[0], 96);
    EXPECT_EQ(Pixels(r)[1024 * 1040 - 1], 96);
    End();
}

TEST_F(Grab, CancelAndForcedFailuresComeBackAsResults) {
    Prepare(3);
    Execute("ForceFailedBuffer");
    stream->QueueBuffer(handles[0]);
    Execute("AcquisitionStart"); // SingleFrame: fills handles[0] only
    ASSERT_TRUE(stream->GetWaitObject().Wait(kBoundMs));
    stream->QueueBuffer(handles[1]);
    stream->QueueBuffer(handles[2]);
    EXPECT_THROW(stream->DeregisterBuffer(handles[1]), GenICam::RuntimeException);
    stream->CancelGrab();
    const GrabResult first = NextOrFail();
    EXPECT_EQ(first.Handle, handles[0]);
    EXPECT_EQ(first.Status, Kelvo::Failed);
    EXPECT_EQ(first.PayloadSize, memory[0].size() / 10);
    EXPECT_EQ(std::string(first.ErrorDescription.c_str()), "The buffer was incompletely grabbed.");
    for (size_t i : {1u, 2u}) {
        const GrabResult canceled = NextOrFail();
        EXPECT_EQ(canceled.Handle, handles[i]);
        EXPECT_EQ(canceled.Status, Kelvo::Canceled);
        EXPECT_EQ(canceled.ErrorCode, 0xCAC1ED00u);
    }
    EXPECT_EQ(Integer("ForcedFailedBuffersRemaining"), 97);
    End();
}

TEST_F(Grab, DeviceCloseWhileGrabbingClosesTheGrabber) {
    SetEnum("AcquisitionMode", "Continuous");
    Prepare(3);
    QueueAll();
    Execute("AcquisitionStart");
    for (int i = 0; i < 5; ++i)
        stream->QueueBuffer(NextOrFail().Handle);
    device->Close();
    EXPECT_FALSE(stream->IsOpen());
    device->Open(Kelvo::Control);
    stream->Open();
    EXPECT_THROW(stream->DeregisterBuffer(handles[0]), GenICam::RuntimeException); // dropped with the close
    stream->Close();
}

TEST_F(Grab, DestroyingTheDeviceWhileGrabbingEndsTheGrab) {
    SetEnum("AcquisitionMode", "Continuous");
    Prepare(3);
    QueueAll();
    Execute("AcquisitionStart");
    NextOrFail();
    Factory().DestroyDevice(device);
    device = nullptr;
}

// The generator draws Mono8; every other format is the host converter's output, written into the
// application's buffer: grey in every colour channel, alpha opaque, 16-bit samples MSB aligned.
struct FormatCase {
    const char* Name;
    uint32_t Code;
    unsigned Channels;     // samples per pixel
    unsigned SampleBytes;  // 1 or 2
    int Alpha;             // index of the alpha sample, -1 for none
};

class GrabFormat : public Grab, public testing::WithParamInterface<FormatCase> {
protected:
    // Checks pixel `index` of `r` against grey level `grey`.
    void ExpectPixel(const GrabResult& r, size_t index, unsigned grey) {
        const FormatCase& f = GetParam();
        const uint8_t* pixel = Pixels(r) + index * f.Channels * f.SampleBytes;
        for (unsigned c = 0; c < f.Channels; ++c) {
            unsigned sample = pixel[c * f.SampleBytes];
            if (f.SampleBytes == 2)
                sample |= unsigned(pixel[c * 2 + 1]) << 8; // little endian
            const unsigned expected = int(c) == f.Alpha ? 255u : (f.SampleBytes == 2 ? grey << 8 : grey);
            EXPECT_EQ(sample, expected) << f.Name << " pixel " << index << " sample " << c;
        }
    }
};

TEST_P(GrabFormat, TestImagesArriveConvertedInTheBuffers) {
    const FormatCase& f = GetParam();
    SetEnum("PixelFormat", f.Name);
    SetEnum("AcquisitionMode", "Continuous");
    // One buffer, not requeued after the last frame: no frame is in flight when the pattern changes.
    Prepare(1); // reads PixelFormat back, then PayloadSize
    constexpr size_t kPixels = 1024 * 1040;
    ASSERT_EQ(memory[0].size(), kPixels * f.Channels * f.SampleBytes);
    QueueAll();
    Execute("AcquisitionStart");
    GrabResult r;
    for (unsigned frame = 0; frame < 3; ++frame) {
        r = NextOrFail();
        ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
        EXPECT_EQ(r.PixelType, f.Code);
        EXPECT_EQ(r.SizeX, 1024u);
        EXPECT_EQ(r.SizeY, 1040u);
        // Testimage2: (frame + x + y) mod 256.
        ExpectPixel(r, 0, frame);
        ExpectPixel(r, 1, frame + 1);
        ExpectPixel(r, 1024, frame + 1);
        ExpectPixel(r, 1024 * 200 + 100, (frame + 300) % 256);
        ExpectPixel(r, kPixels - 1, (frame + 1023 + 1039) % 256);
        if (frame < 2)
            stream->QueueBuffer(r.Handle);
    }
    Execute("AcquisitionStop");
    SetEnum("TestImageSelector", "Testimage1");
    stream->QueueBuffer(r.Handle);
    Execute("AcquisitionStart");
    r = NextOrFail();
    ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
    ExpectPixel(r, kPixels - 1, 14);
    r = RestartWithPatternOff(r);
    ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
    ExpectPixel(r, 0, 96);
    ExpectPixel(r, kPixels - 1, 96);
    End();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GrabFormat,
    testing::Values(FormatCase{"Mono8", 0x01080001, 1, 1, -1}, FormatCase{"Mono16", 0x01100007, 1, 2, -1},
                    FormatCase{"BGRA8Packed", 0x02200017, 4, 1, 3}, FormatCase{"BGR8Packed", 0x02180015, 3, 1, -1},
                    FormatCase{"RGB8Packed", 0x02180014, 3, 1, -1}, FormatCase{"RGB16Packed", 0x02300033, 3, 2, -1}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.Name); });

} // namespace
