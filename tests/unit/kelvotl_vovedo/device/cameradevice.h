#pragma once
// A camera device built from the camera description, as the creation pipeline builds it, and
// destroyed through IKelvoDevicePrivate::Destroy.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>

#include "kelvovovedodevice.h"
#include "kelvovovedotl.h"

namespace DeviceTest {

inline std::vector<uint8_t> ReadBytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

inline const std::vector<uint8_t>& CameraDescription() {
    static const std::vector<uint8_t> bytes = ReadBytes(CAMERA_DESCRIPTION_PATH);
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct DestroyDevice {
    void operator()(VovEdo::CKelvoVovEdoDevice* device) const { device->Destroy(); }
};
using DevicePtr = std::unique_ptr<VovEdo::CKelvoVovEdoDevice, DestroyDevice>;

// A device of the emulated camera `serial` without a node map.
inline DevicePtr NewDevice(const char* serial = "0815-0000") {
    return DevicePtr(new VovEdo::CKelvoVovEdoDevice(VovEdo::CKelvoVovEdoTlDeviceInfoImpl(serial)));
}

// A device with its node map built from the camera description plus `injected`.
inline DevicePtr NewCamera(const char* serial = "0815-0000", const GenICam::gcstring_vector& injected = {}) {
    DevicePtr device = NewDevice(serial);
    device->CreateNodeMapFromXml(CameraDescription(), injected, false);
    return device;
}

template <class T>
GenApi::CPointer<T> Node(Kelvo::IKelvoDevice& device, const char* name) {
    return GenApi::CPointer<T>(device.GetNodeMap()->GetNode(name));
}

// The environment without settings files.
class CNoSettings {
public:
    CNoSettings() {
        m_env.Unset("KELVO_VOVEDO_PFS_PATH");
        m_env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    }

private:
    VovEdoTest::ScopedEnvironment m_env;
};

} // namespace DeviceTest
