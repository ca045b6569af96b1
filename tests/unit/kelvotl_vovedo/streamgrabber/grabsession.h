#pragma once
// An application's grab on a grabber wired as its device wires it (CGrabberCamera): buffers it
// owns, the steps of a grab, and a bounded wait for results. Bounds are generous limits that keep a
// broken grabber from hanging a test, never measured durations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <kelvo/streamgrabber.h>

#include "grabbercamera.h"

namespace VovEdoTest {

inline constexpr unsigned kResultBoundMs = 20000;

class CGrabSession : public CGrabberCamera {
public:
    CGrabSession() {
        // Fast frames unless a test wants otherwise: shortest exposure, no frame-rate pacing, a
        // small image.
        Float("ExposureTimeAbs").SetValue(100);
        Boolean("AcquisitionFrameRateEnable").SetValue(false);
        Integer("Width").SetValue(64);
        Integer("Height").SetValue(16);
    }
    // The grabber goes before the memory it may still be filling.
    ~CGrabSession() { Grabber.reset(); }
    CGrabSession(const CGrabSession&) = delete;
    CGrabSession& operator=(const CGrabSession&) = delete;

    Kelvo::IStreamGrabber& Stream() { return *Grabber; }

    // Opens, registers `count` buffers of `size` bytes (0: PayloadSize) and prepares the grab.
    void Prepare(size_t count, size_t size = 0) {
        if (size == 0)
            size = static_cast<size_t>(Integer("PayloadSize").GetValue());
        Stream().Open();
        for (size_t i = 0; i < count; ++i) {
            Memory.emplace_back(size, uint8_t{0xA5});
            Handles.push_back(Stream().RegisterBuffer(Memory.back().data(), size));
        }
        Stream().PrepareGrab();
    }
    void QueueAll() {
        for (size_t i = 0; i < Handles.size(); ++i)
            Stream().QueueBuffer(Handles[i], Context(i));
    }
    void Start() { Command("AcquisitionStart").Execute(); }
    void Stop() { Command("AcquisitionStop").Execute(); }
    // Stops, finishes, deregisters and closes, as an application ends its grab.
    void End() {
        Stop();
        Stream().FinishGrab();
        GrabResult drained;
        while (Stream().RetrieveResult(drained)) {
        }
        for (Kelvo::StreamBufferHandle handle : Handles)
            Stream().DeregisterBuffer(handle);
        Handles.clear();
        Stream().Close();
    }

    using GrabResult = Kelvo::GrabResult;

    // The next result, waiting on the wait object; false when none came within the bound.
    bool Next(GrabResult& result, unsigned boundMs = kResultBoundMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            if (Stream().RetrieveResult(result))
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            Stream().GetWaitObject().Wait(static_cast<unsigned>(left.count()));
        }
    }
    GrabResult NextOrFail() {
        GrabResult result;
        EXPECT_TRUE(Next(result)) << "no result within the bound";
        return result;
    }

    // Waits until the grabber's thread shows it waits for a software trigger.
    bool AwaitTriggerWait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResultBoundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Boolean("AcquisitionStatus").GetValue())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    // The index of a buffer whose result this is (its context).
    static const void* Context(size_t index) { return reinterpret_cast<const void*>(index + 1); }
    static size_t IndexOf(const GrabResult& result) { return reinterpret_cast<size_t>(result.Context) - 1; }
    const uint8_t* Pixels(const GrabResult& result) const { return static_cast<const uint8_t*>(result.Buffer); }

    std::vector<std::vector<uint8_t>> Memory;
    std::vector<Kelvo::StreamBufferHandle> Handles;
};

} // namespace VovEdoTest
