#pragma once
// A benchmark's emulated camera: created and opened through CTlFactory and the real plug-in,
// configured by feature text, its stream grabber fed with buffers sized from PayloadSize.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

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

private:
    Kelvo::IKelvoDevice* m_device;
    Kelvo::IStreamGrabber* m_stream = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    std::vector<Kelvo::StreamBufferHandle> m_handles;
};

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
