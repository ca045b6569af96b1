#pragma once
// A benchmark's emulated camera: created and opened through CTlFactory and the real plug-in,
// configured by feature text, its stream grabber fed with buffers sized from PayloadSize.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>

namespace VovEdoBench {

// One emulated camera, created and opened through CTlFactory, with its stream grabber.
class CCamera {
public:
    explicit CCamera(const Kelvo::CDeviceInfo& info) : m_device(Kelvo::CTlFactory::GetInstance().CreateDevice(info)) {
        m_device->Open(Kelvo::Control);
        m_stream = m_device->GetStreamGrabber(0);
    }
    ~CCamera() {
        if (m_stream->IsOpen() && !m_handles.empty()) {
            Execute("AcquisitionStop");
            m_stream->FinishGrab();
            Kelvo::GrabResult drained;
            while (m_stream->RetrieveResult(drained)) {
            }
            for (Kelvo::StreamBufferHandle handle : m_handles)
                m_stream->DeregisterBuffer(handle);
        }
        if (m_stream->IsOpen())
            m_stream->Close();
        m_device->Close();
        Kelvo::CTlFactory::GetInstance().DestroyDevice(m_device);
    }
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Writes features in order, as text.
    void Configure(std::initializer_list<std::pair<const char*, const char*>> settings) {
        for (const auto& [name, value] : settings)
            GenApi::CValuePtr(m_device->GetNodeMap()->GetNode(name))->FromString(value);
    }
    void Execute(const char* name) { GenApi::CCommandPtr(m_device->GetNodeMap()->GetNode(name))->Execute(); }
    bool Waiting() { return GenApi::CBooleanPtr(m_device->GetNodeMap()->GetNode("AcquisitionStatus"))->GetValue(); }

    // Registers `count` buffers of PayloadSize (read after the format) and prepares the grab.
    void Prepare(size_t count) {
        GenApi::CValuePtr(m_device->GetNodeMap()->GetNode("PixelFormat"))->ToString();
        const auto size = static_cast<size_t>(GenApi::CIntegerPtr(m_device->GetNodeMap()->GetNode("PayloadSize"))->GetValue());
        m_stream->Open();
        for (size_t i = 0; i < count; ++i) {
            m_memory.emplace_back(size, uint8_t{0});
            m_handles.push_back(m_stream->RegisterBuffer(m_memory.back().data(), size));
        }
        m_stream->PrepareGrab();
    }
    void QueueAll() {
        for (Kelvo::StreamBufferHandle handle : m_handles)
            m_stream->QueueBuffer(handle);
    }
    // Waits for the next result; false when none came within a generous bound.
    bool Next(Kelvo::GrabResult& result) {
        for (int i = 0; i < 200; ++i) {
            if (m_stream->RetrieveResult(result))
                return true;
            m_stream->GetWaitObject().Wait(100);
        }
        return false;
    }
    Kelvo::IStreamGrabber& Stream() { return *m_stream; }
    // Queues every buffer and waits for as many results; false when one failed or did not come.
    bool GrabAll() {
        QueueAll();
        for (size_t i = 0; i < m_handles.size(); ++i) {
            Kelvo::GrabResult result;
            if (!Next(result) || result.Status != Kelvo::Grabbed)
                return false;
        }
        return true;
    }

private:
    Kelvo::IKelvoDevice* m_device;
    Kelvo::IStreamGrabber* m_stream = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    std::vector<Kelvo::StreamBufferHandle> m_handles;
};

// Per iteration, every buffer grabbed back to back while the application waits, then as many
// memcpy of `frameBytes` while the grabber is idle: the two never compete for memory bandwidth.
// Fills the milliseconds per frame and per copy; false (the state skipped) when a frame failed.
inline bool FramesAgainstMemcpy(benchmark::State& state, CCamera& camera, size_t buffers, size_t frameBytes,
                                std::vector<double>& frame, std::vector<double>& copy) {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<uint8_t> from(frameBytes, 1), to(frameBytes, 0);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!camera.GrabAll()) {
            state.SkipWithError("a frame failed or did not come");
            return false;
        }
        const auto t1 = Clock::now();
        for (size_t i = 0; i < buffers; ++i) {
            std::memcpy(to.data(), from.data(), to.size());
            benchmark::DoNotOptimize(to.data());
        }
        const auto t2 = Clock::now();
        frame.push_back(ms(t1 - t0) / double(buffers));
        copy.push_back(ms(t2 - t1) / double(buffers));
        state.SetIterationTime(ms(t1 - t0) * 1e-3);
    }
    return true;
}

// "--quick" taken out of the arguments; true when it was there.
inline bool TakeQuickFlag(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return true;
        }
    }
    return false;
}

// The emulated cameras, enumerated once.
inline Kelvo::DeviceInfoList& Devices() {
    static Kelvo::DeviceInfoList devices = [] {
        Kelvo::DeviceInfoList list;
        Kelvo::CTlFactory::GetInstance().EnumerateDevices(list);
        return list;
    }();
    return devices;
}

} // namespace VovEdoBench
