#pragma once
// The fixture of the GigE Vision suites: the real plug-in's cameras, created and opened through
// CTlFactory, each served on its own loopback address (127.0.1.1, 127.0.1.2, ...) in this process.
// The suites run inside a network namespace that has nothing but lo (see netns.sh).

#include <memory>
#include <vector>

#include <gige/servedcamera.h>
#include <kelvo/list.h>

#include "emulation.h"

namespace GigeIntegration {

inline constexpr uint32_t kFirstAddress = 0x7F000101; // 127.0.1.1

class ServedCameras : public DeviceIntegration::Emulation {
protected:
    // `first` is the first camera's address and how it is served; the next ones follow it.
    void Serve(size_t count, const KelvoGige::SServeAddress& first = {}) {
        Kelvo::DeviceInfoList devices;
        ASSERT_GE(Factory().EnumerateDevices(devices), static_cast<int>(count));
        for (size_t i = 0; i < count; ++i) {
            Kelvo::IKelvoDevice* device = Factory().CreateDevice(devices[i]);
            device->Open(Kelvo::Control);
            m_devices.push_back(device);
            KelvoGige::SServeAddress where = first;
            where.address = first.address + static_cast<uint32_t>(i);
            m_cameras.push_back(std::make_unique<KelvoGige::CServedCamera>(*device, where));
            m_cameras.back()->Start();
        }
    }
    void TearDown() override {
        for (auto& camera : m_cameras)
            camera->Stop();
        m_cameras.clear();
        for (Kelvo::IKelvoDevice* device : m_devices) {
            if (device->IsOpen())
                device->Close();
            Factory().DestroyDevice(device);
        }
        m_devices.clear();
        Emulation::TearDown();
    }

    Kelvo::IKelvoDevice& Device(size_t i) { return *m_devices.at(i); }
    KelvoGige::CServedCamera& Camera(size_t i) { return *m_cameras.at(i); }

private:
    std::vector<Kelvo::IKelvoDevice*> m_devices;
    std::vector<std::unique_ptr<KelvoGige::CServedCamera>> m_cameras;
};

} // namespace GigeIntegration
