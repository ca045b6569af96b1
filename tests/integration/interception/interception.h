#pragma once
// The fixture of the interception suites: the real emulation module found through KELVO_TL_PATH,
// the probe plug-in named by the host setting (relative to KELVO_PLUGIN_DIR), three cameras, a
// factory that has loaded nothing, and a reset probe.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/device.h>
#include <kelvo/devicefilter.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>
#include <kelvo/transportlayer.h>

#include "probe.h"

namespace InterceptionTest {

inline constexpr const char* kDeviceClass = "DravikVovEdo";
inline constexpr const char* kSetting = "KELVO_SETTING_TransportLayerPluginX64";
// The probe plug-in as the setting names it, relative to the plug-in folder.
inline constexpr const char* kProbeName = "probes/" PROBE_PLUGIN_NAME;
inline constexpr unsigned kBoundMs = 20000; // keeps a broken grab from hanging; never a measured time

// Feature access by name on a device's node map.
template <class T, class V>
void Set(Kelvo::IKelvoDevice& device, const char* name, V value) {
    GenApi::CPointer<T> node(device.GetNodeMap()->GetNode(name));
    node->SetValue(value);
}
inline void SetEnum(Kelvo::IKelvoDevice& device, const char* name, const char* entry) {
    GenApi::CEnumerationPtr(device.GetNodeMap()->GetNode(name))->FromString(entry);
}
inline void Execute(Kelvo::IKelvoDevice& device, const char* name) {
    GenApi::CCommandPtr(device.GetNodeMap()->GetNode(name))->Execute();
}
inline int64_t Integer(Kelvo::IKelvoDevice& device, const char* name) {
    return GenApi::CIntegerPtr(device.GetNodeMap()->GetNode(name))->GetValue();
}

class Interception : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"KELVO_USE_TL", "KELVO_VOVEDO_PFS_PATH", "KELVO_VOVEDO_PFS_ALLOWEXCEPTION",
                                 "KELVO_SETTINGS_FILE"})
            m_env.Unset(name);
        m_env.Set("KELVO_VOVEDO", "3");
        const std::string module = VOVEDO_TL_MODULE_PATH;
        m_env.Set("KELVO_TL_PATH", module.substr(0, module.rfind('/')));
        m_env.Set("KELVO_PLUGIN_DIR", PROBE_PLUGIN_DIR);
        m_env.Set(kSetting, kProbeName);
        Kelvo::ClearGlobalDeviceFilter();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
        Kelvo::CTlFactory::GetInstance().Reset();
        Probe::Get().Reset();
    }
    void TearDown() override {
        Kelvo::CTlFactory::GetInstance().Reset();
        EXPECT_EQ(Probe::Get().liveTransportLayerPlugins.load(), 0) << "a transport-layer plug-in object leaked";
        EXPECT_EQ(Probe::Get().liveDevicePlugins.load(), 0) << "a device plug-in object leaked";
        EXPECT_EQ(Probe::Get().liveStreamGrabberPlugins.load(), 0) << "a stream-grabber plug-in object leaked";
        EXPECT_FALSE(Loaded(PROBE_PLUGIN_PATH)) << "the probe library stayed loaded";
        Probe::Get().Reset();
        Kelvo::CConfigFileRegistry::GetInstance().RemoveAllBindings();
    }

    static Kelvo::CTlFactory& Factory() { return Kelvo::CTlFactory::GetInstance(); }
    static Probe& P() { return Probe::Get(); }
    static Journal& J() { return Probe::Get().journal; }

    // Whether a library is loaded in this process (the check takes no lasting reference).
    static bool Loaded(const char* path) {
        void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return false;
        ::dlclose(handle);
        return true;
    }

    static Kelvo::DeviceInfoList Devices() {
        Kelvo::DeviceInfoList devices;
        Factory().EnumerateDevices(devices);
        return devices;
    }
    // Camera `index` of the enumeration, created through the factory.
    static Kelvo::IKelvoDevice* CreateDevice(size_t index = 0) {
        const Kelvo::DeviceInfoList devices = Devices();
        if (devices.size() <= index)
            return nullptr;
        return Factory().CreateDevice(devices[index]);
    }

    VovEdoTest::ScopedEnvironment m_env;
};

// One open camera with its stream grabber, small free-running test images and buffers of its
// payload size, for the tests that grab.
class Camera {
public:
    explicit Camera(Kelvo::IKelvoDevice* device, int width = 64, int height = 48) : m_device(device) {
        m_device->Open(Kelvo::Control);
        Set<GenApi::IInteger>(*m_device, "Width", width);
        Set<GenApi::IInteger>(*m_device, "Height", height);
        SetEnum(*m_device, "PixelFormat", "Mono8");
        SetEnum(*m_device, "TestImageSelector", "Testimage2");
        SetEnum(*m_device, "AcquisitionMode", "Continuous");
        Set<GenApi::IFloat>(*m_device, "ExposureTimeAbs", 100.0);
        Set<GenApi::IBoolean>(*m_device, "AcquisitionFrameRateEnable", false);
        m_stream = m_device->GetStreamGrabber(0);
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    Kelvo::IKelvoDevice& Device() { return *m_device; }
    Kelvo::IStreamGrabber& Stream() { return *m_stream; }

    // Opens the grabber, registers `count` buffers of the payload size and prepares the grab.
    void Prepare(size_t count) {
        GenApi::CEnumerationPtr(m_device->GetNodeMap()->GetNode("PixelFormat"))->ToString();
        const auto size = static_cast<size_t>(Integer(*m_device, "PayloadSize"));
        m_stream->Open();
        for (size_t i = 0; i < count; ++i) {
            m_memory.emplace_back(size);
            m_handles.push_back(m_stream->RegisterBuffer(m_memory.back().data(), size));
        }
        m_stream->PrepareGrab();
    }
    void QueueAll() {
        for (Kelvo::StreamBufferHandle handle : m_handles)
            m_stream->QueueBuffer(handle);
    }
    void Start() { Execute(*m_device, "AcquisitionStart"); }
    void Stop() { Execute(*m_device, "AcquisitionStop"); }
    // The next result; false when none came within the bound.
    bool Next(Kelvo::GrabResult& result) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_stream->GetWaitObject().Wait(100) && m_stream->RetrieveResult(result))
                return true;
        }
        return false;
    }
    // Stops, finishes, drains, deregisters and closes.
    void End() {
        Stop();
        m_stream->FinishGrab();
        Kelvo::GrabResult drained;
        while (m_stream->RetrieveResult(drained)) {
        }
        for (Kelvo::StreamBufferHandle handle : m_handles)
            m_stream->DeregisterBuffer(handle);
        m_handles.clear();
        m_stream->Close();
    }
    const std::vector<Kelvo::StreamBufferHandle>& Handles() const { return m_handles; }
    // Which registered buffer a handle names.
    size_t IndexOf(Kelvo::StreamBufferHandle handle) const {
        for (size_t i = 0; i < m_handles.size(); ++i) {
            if (m_handles[i] == handle)
                return i;
        }
        return m_handles.size();
    }

private:

    Kelvo::IKelvoDevice* m_device;
    Kelvo::IStreamGrabber* m_stream = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    std::vector<Kelvo::StreamBufferHandle> m_handles;
};

} // namespace InterceptionTest
