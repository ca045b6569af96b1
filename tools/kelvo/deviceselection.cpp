#include "deviceselection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <genapi/exceptions.h>
#include <kelvo/tlfactory.h>

#include "xmlbinding.h"

namespace KelvoCli {

namespace {

constexpr const char* kSource = "tools/kelvo/deviceselection";

// The index `selector` spells in plain decimal digits, or -1.
long long ParseIndex(const std::string& selector) {
    if (selector.empty() || selector.size() > 9 || !std::all_of(selector.begin(), selector.end(), [](unsigned char c) { return std::isdigit(c); }))
        return -1;
    return std::strtoll(selector.c_str(), nullptr, 10);
}

} // namespace

const Kelvo::CDeviceInfo& SelectDevice(const Kelvo::DeviceInfoList& devices, const std::string& selector) {
    if (devices.empty())
        GC_THROW(RuntimeException, kSource, "No devices found.");
    if (selector.empty())
        return devices[0];
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetSerialNumber() == selector.c_str())
            return info;
    }
    const Kelvo::CDeviceInfo* named = nullptr;
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetUserDefinedName() != selector.c_str())
            continue;
        if (named)
            GC_THROW(RuntimeException, kSource, "Several devices are named '%s'; use a serial number or an index.", selector.c_str());
        named = &info;
    }
    if (named)
        return *named;
    const long long index = ParseIndex(selector);
    if (index >= 0 && static_cast<size_t>(index) < devices.size())
        return devices[static_cast<size_t>(index)];
    GC_THROW(RuntimeException, kSource, "No device '%s' (a serial number, user-defined name or index of 'kelvo list').", selector.c_str());
}

CSelectedDevice::CSelectedDevice(const std::string& selector) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::DeviceInfoList devices;
    factory.EnumerateDevices(devices);
    const Kelvo::CDeviceInfo& selected = SelectDevice(devices, selector);
    // --xml and --xml-extension decide the camera description while the device is built.
    const CScopedXmlBinding binding(selected, GlobalXmlBinding());
    m_device = factory.CreateDevice(selected);
    if (!m_device)
        GC_THROW(RuntimeException, kSource, "The device '%s' could not be created.", selector.c_str());
}

CSelectedDevice::~CSelectedDevice() {
    try {
        if (m_device->IsOpen())
            m_device->Close();
    } catch (...) {
    }
    try {
        Kelvo::CTlFactory::GetInstance().DestroyDevice(m_device);
    } catch (...) {
    }
}

} // namespace KelvoCli
