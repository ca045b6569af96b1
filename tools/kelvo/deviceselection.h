#pragma once
// The <device> argument of the subcommands that work on one camera: a serial number, a
// user-defined name, or an index into `kelvo list`; without one, the first device.

#include <string>

#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>

namespace KelvoCli {

// The device `selector` names among `devices` (as `kelvo list` orders them). An exact serial number
// wins over a user-defined name, which wins over an index. Throws RuntimeException naming `selector`
// when nothing matches, or when a user-defined name is given to several devices.
const Kelvo::CDeviceInfo& SelectDevice(const Kelvo::DeviceInfoList& devices, const std::string& selector);

// A device created through the factory for one subcommand, destroyed when it goes (closed first
// when still open). Failures while letting go are ignored: the tool is about to exit.
class CSelectedDevice {
public:
    // Enumerates, selects `selector` and creates the device, with the camera description and
    // extension documents of GlobalXmlBinding() bound to it; throws as SelectDevice and the factory do.
    explicit CSelectedDevice(const std::string& selector);
    ~CSelectedDevice();
    CSelectedDevice(const CSelectedDevice&) = delete;
    CSelectedDevice& operator=(const CSelectedDevice&) = delete;

    Kelvo::IKelvoDevice& operator*() const noexcept { return *m_device; }
    Kelvo::IKelvoDevice* operator->() const noexcept { return m_device; }

private:
    Kelvo::IKelvoDevice* m_device = nullptr;
};

} // namespace KelvoCli
