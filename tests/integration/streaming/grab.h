#pragma once
// The streaming suites' fixture: an application's camera through the real module, opened, its
// stream grabber taken, short exposure and no frame-rate pacing. Prepare registers buffers sized
// from PayloadSize; Next waits on the wait object and retrieves, within a bound.

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>

#include "emulation.h"

namespace StreamingIntegration {

using DeviceIntegration::Emulation;
using Kelvo::GrabResult;

inline constexpr unsigned kBoundMs = 20000; // keeps a broken grab from hanging; never a measured time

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
    // Stops, switches to the flat pattern at its default exposure, requeues `last` and starts again;
    // the next result.
    GrabResult RestartWithPatternOff(const GrabResult& last) {
        Execute("AcquisitionStop");
        SetEnum("TestImageSelector", "Off");
        Set<GenApi::IFloat>("ExposureTimeAbs", 10000.0);
        stream->QueueBuffer(last.Handle);
        Execute("AcquisitionStart");
        return NextOrFail();
    }
    static const uint8_t* Pixels(const GrabResult& r) { return static_cast<const uint8_t*>(r.Buffer); }

    Kelvo::IKelvoDevice* device = nullptr;
    Kelvo::IStreamGrabber* stream = nullptr;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<Kelvo::StreamBufferHandle> handles;
};

} // namespace StreamingIntegration
