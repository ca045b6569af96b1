#include "deviceselection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <genapi/exceptions.h>
#include <kelvo/tlfactory.h>

namespace KelvoCli {

namespace {

constexpr const char* kSource = "tools/kelvo/deviceselection";

// The index `spec` spells in plain decimal digits, or -1.
long long ParseIndex(const std::string& spec) {
    if (spec.empty() || spec.size() > 9 || !std::all_of(spec.begin(), spec.end(), [](unsigned char c) { return std::isdigit(c); }))
        return -1;
    return std::strtoll(spec.c_str(), nullptr, 10);
}

} // namespace

const Kelvo::CDeviceInfo& SelectDevice(const Kelvo::DeviceInfoList& devices, const std::string& spec) {
    if (devices.empty())
        GC_THROW(RuntimeException, kSource, "No devices found.");
    if (spec.empty())
        return devices[0];
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetSerialNumber() == spec.c_str())
            return info;
    }
    const Kelvo::CDeviceInfo* named = nullptr;
    for (const Kelvo::CDeviceInfo& info : devices) {
        if (info.GetUserDefinedName() != spec.c_str())
            continue;
        if (named)
            GC_THROW(RuntimeException, kSource, "Several devices are named '%s'; use a serial number or an index.", spec.c_str());
        named = &info;
    }
    if (named)
        return *named;
    const long long index = ParseIndex(spec);
    if (index >= 0 && static_cast<size_t>(index) < devices.size())
        return devices[static_cast<size_t>(index)];
    GC_THROW(RuntimeException, kSource, "No device '%s' (a serial number, user-defined name or index of 'kelvo list').", spec.c_str());
}

CSelectedDevice::CSelectedDevice(const std::string& spec) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::DeviceInfoList devices;
    factory.EnumerateDevices(devices);
    m_device = factory.CreateDevice(SelectDevice(devices, spec));
    if (!m_device)
        GC_THROW(RuntimeException, kSource, "The device '%s' could not be created.", spec.c_str());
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
