#pragma once
// CStubDevice: an IKelvoDevice whose slots do nothing (closed, no stream grabbers, no node map,
// no callbacks) over a record it owns. Tests override the slots they care about.

#include <cstdint>

#include <kelvo/device.h>
#include <kelvo/info.h>

namespace VovEdoTest {

class CStubDevice : public Kelvo::IKelvoDevice {
public:
    CStubDevice() = default;
    explicit CStubDevice(const Kelvo::CDeviceInfo& info) : m_info(info) {}

    void Open(Kelvo::AccessModeSet) override {}
    void Close() override {}
    bool IsOpen() const override { return false; }
    Kelvo::AccessModeSet GetAccessModeSet() const override { return {}; }
    const Kelvo::CDeviceInfo& GetDeviceInfo() const override { return m_info; }
    uint32_t GetStreamGrabberCount() const override { return 0; }
    Kelvo::IStreamGrabber* GetStreamGrabber(uint32_t) override { return nullptr; }
    void* AuxQuery7() override { return nullptr; }
    GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    void* AuxQuery9() override { return nullptr; }
    void* AuxCreate10() override { return nullptr; }
    void AuxDestroy11(void*) override {}
    void* AuxCreate12() override { return nullptr; }
    void AuxDestroy13(void*) override {}
    void* AuxCreate14() override { return nullptr; }
    void AuxDestroy15(void*) override {}
    Kelvo::DeviceCallbackHandle RegisterRemovalCallback(Kelvo::DeviceCallback&) override { return 0; }
    bool DeregisterRemovalCallback(Kelvo::DeviceCallbackHandle) override { return false; }

protected:
    Kelvo::CDeviceInfo m_info;
};

} // namespace VovEdoTest
