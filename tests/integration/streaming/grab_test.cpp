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

#include "emulation.h"

namespace {

using DeviceIntegration::Emulation;
using Kelvo::GrabResult;

constexpr unsigned kBoundMs = 20000; // keeps a broken grab from hanging; never a measured time

class Grab : public Emulation {
protected:
    void SetUp() override {
        Emulation::SetUp();
        Kelvo::DeviceInfoList devices;
        ASSERT_GE(Factory().EnumerateDevices(devices), 1);
        device = Factory().CreateDevice(devices[0]);
        device->Open(Kelvo::Control);
        stream = device->GetStreamGrabber(0);
        ASSERT_NE(stream, nullptr);
        Set<GenApi::IFloat>("ExposureTimeAbs", 100.0);
        Set<GenApi::IBoolean>("AcquisitionFrameRateEnable", false);
    }
    void TearDown() override {
        if (device) {
            if (device->IsOpen())
                device->Close();
            Factory().DestroyDevice(device);
        }
        Emulation::TearDown();
    }

    template <class T, class V>
    void Set(const char* name, V value) {
        GenApi::CPointer<T> node(device->GetNodeMap()->GetNode(name));
        node->SetValue(value);
    }
    void SetEnum(const char* name, const char* entry) {
        GenApi::CEnumerationPtr(device->GetNodeMap()->GetNode(name))->FromString(entry);
    }
    void Execute(const char* name) { GenApi::CCommandPtr(device->GetNodeMap()->GetNode(name))->Execute(); }
    int64_t Integer(const char* name) { return GenApi::CIntegerPtr(device->GetNodeMap()->GetNode(name))->GetValue(); }
    bool Waiting() { return GenApi::CBooleanPtr(device->GetNodeMap()->GetNode("AcquisitionStatus"))->GetValue(); }

    // Opens the grabber and registers `count` buffers of PayloadSize, read after the pixel format
    // was read back (only that read makes PayloadSize follow a new format), then prepares.
    void Prepare(size_t count) {
        GenApi::CEnumerationPtr(device->GetNodeMap()->GetNode("PixelFormat"))->ToString();
        const auto size = static_cast<size_t>(Integer("PayloadSize"));
        stream->Open();
        for (size_t i = 0; i < count; ++i) {
            memory.emplace_back(size);
            handles.push_back(stream->RegisterBuffer(memory.back().data(), size));
        }
        stream->PrepareGrab();
    }
    void QueueAll() {
        for (Kelvo::StreamBufferHandle handle : handles)
            stream->QueueBuffer(handle);
    }
    bool Next(GrabResult& result) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (stream->GetWaitObject().Wait(100) && stream->RetrieveResult(result))
                return true;
        }
        return false;
    }
    GrabResult NextOrFail() {
        GrabResult result;
        EXPECT_TRUE(Next(result)) << "no result within the bound";
        return result;
    }
    bool AwaitTriggerWait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Waiting())
                return true;
        }
        return false;
    }
    void End() {
        Execute("AcquisitionStop");
        stream->FinishGrab();
        GrabResult drained;
        while (stream->RetrieveResult(drained)) {
        }
        for (Kelvo::StreamBufferHandle handle : handles)
            stream->DeregisterBuffer(handle);
        stream->Close();
    }
    static const uint8_t* Pixels(const GrabResult& r) { return static_cast<const uint8_t*>(r.Buffer); }

    Kelvo::IKelvoDevice* device = nullptr;
    Kelvo::IStreamGrabber* stream = nullptr;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<Kelvo::StreamBufferHandle> handles;
};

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
    Execute("AcquisitionStop");
    SetEnum("TestImageSelector", "Off");
    Set<GenApi::IFloat>("ExposureTimeAbs", 10000.0);
    stream->QueueBuffer(r.Handle);
    Execute("AcquisitionStart");
    r = NextOrFail();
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

} // namespace
