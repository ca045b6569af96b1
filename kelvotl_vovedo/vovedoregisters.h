// Register map of the camera description (DravikCameraEmu.xml): the addresses and lengths that the
// device register port and the stream grabber's port serve. The documents test walks every register
// node of the description and compares it with kRegisterTable, so the two cannot drift apart.
#pragma once

#include <cstdint>

namespace VovEdoRegisters {
// Access that the description declares for a register (its <AccessMode>).
enum class EAccess { RO, WO, RW };

// ---- Port "Device" (device register port) ----

inline constexpr int64_t DeviceVendorName = 0x48;
inline constexpr int64_t DeviceVendorNameLength = 32;
inline constexpr int64_t DeviceModelName = 0x68;
inline constexpr int64_t DeviceModelNameLength = 32;
inline constexpr int64_t DeviceVersion = 0x88;
inline constexpr int64_t DeviceVersionLength = 32;
// Longer than the gap to the next register: it overlaps DummyRegister's address range.
inline constexpr int64_t DeviceManufacturerInfo = 0xA8;
inline constexpr int64_t DeviceManufacturerInfoLength = 48;
inline constexpr int64_t DummyRegister = 0xB8;
inline constexpr int64_t DummyRegisterLength = 32;
// One register, two nodes: DeviceFirmwareVersion (RO, shown) and FirmwareVersionOverride (RW, hidden).
inline constexpr int64_t FirmwareVersion = 0xFFFFF2F01014;
inline constexpr int64_t FirmwareVersionLength = 32;

// ---- Port "StreamGrabber" (stream grabber's port); every register is 4 bytes, unsigned, little-endian ----

inline constexpr int64_t StreamGrabberRegisterLength = 4;
inline constexpr int64_t PixelFormat = 0x10;
inline constexpr int64_t PixelSize = 0x20;
inline constexpr int64_t PixelDynamicRangeMin = 0x30;
inline constexpr int64_t PixelDynamicRangeMax = 0x40;
inline constexpr int64_t TestImageSelector = 0x50;
inline constexpr int64_t AcquisitionStartStop = 0x90;
inline constexpr int64_t TriggerMode = 0x100;
inline constexpr int64_t TriggerSoftware = 0x110;
inline constexpr int64_t AcquisitionStatus = 0x120;
inline constexpr int64_t Width = 0x200;
inline constexpr int64_t Height = 0x210;
inline constexpr int64_t OffsetX = 0x220;
inline constexpr int64_t OffsetY = 0x230;
// Computed on read: OffsetX + Width and OffsetY + Height, the minimum of WidthMax and HeightMax.
inline constexpr int64_t WidthMaxMin = 0x240;
inline constexpr int64_t HeightMaxMin = 0x250;

// One register node of the description.
struct SRegister {
    const char* Node;  // node name in the description
    const char* Port;  // "Device" or "StreamGrabber"
    int64_t Address;
    int64_t Length;
    EAccess Access;
};

// Every register node of the description, in document order.
inline constexpr SRegister kRegisterTable[] = {
    {"PixelFormat_Reg", "StreamGrabber", PixelFormat, StreamGrabberRegisterLength, EAccess::RW},
    {"PixelSize_Reg", "StreamGrabber", PixelSize, StreamGrabberRegisterLength, EAccess::RO},
    {"PixelDynamicRangeMin_Reg", "StreamGrabber", PixelDynamicRangeMin, StreamGrabberRegisterLength,
     EAccess::RO},
    {"PixelDynamicRangeMax_Reg", "StreamGrabber", PixelDynamicRangeMax, StreamGrabberRegisterLength,
     EAccess::RO},
    {"TestImageSelector_Reg", "StreamGrabber", TestImageSelector, StreamGrabberRegisterLength, EAccess::RW},
    {"WidthMaxMin_Reg", "StreamGrabber", WidthMaxMin, StreamGrabberRegisterLength, EAccess::RO},
    {"HeightMaxMin_Reg", "StreamGrabber", HeightMaxMin, StreamGrabberRegisterLength, EAccess::RO},
    {"Width_Reg", "StreamGrabber", Width, StreamGrabberRegisterLength, EAccess::RW},
    {"Height_Reg", "StreamGrabber", Height, StreamGrabberRegisterLength, EAccess::RW},
    {"OffsetX_Reg", "StreamGrabber", OffsetX, StreamGrabberRegisterLength, EAccess::RW},
    {"OffsetY_Reg", "StreamGrabber", OffsetY, StreamGrabberRegisterLength, EAccess::RW},
    {"AcquisitionStartStop_Reg", "StreamGrabber", AcquisitionStartStop, StreamGrabberRegisterLength,
     EAccess::WO},
    {"TriggerMode_Reg", "StreamGrabber", TriggerMode, StreamGrabberRegisterLength, EAccess::RW},
    {"TriggerSoftware_Reg", "StreamGrabber", TriggerSoftware, StreamGrabberRegisterLength, EAccess::WO},
    {"AcquisitionStatus_Reg", "StreamGrabber", AcquisitionStatus, StreamGrabberRegisterLength, EAccess::RO},
    {"DeviceVendorName", "Device", DeviceVendorName, DeviceVendorNameLength, EAccess::RO},
    {"DeviceModelName", "Device", DeviceModelName, DeviceModelNameLength, EAccess::RO},
    {"DeviceManufacturerInfo", "Device", DeviceManufacturerInfo, DeviceManufacturerInfoLength, EAccess::RO},
    {"DummyRegister", "Device", DummyRegister, DummyRegisterLength, EAccess::RW},
    {"DeviceVersion", "Device", DeviceVersion, DeviceVersionLength, EAccess::RO},
    {"DeviceFirmwareVersion", "Device", FirmwareVersion, FirmwareVersionLength, EAccess::RO},
    {"FirmwareVersionOverride", "Device", FirmwareVersion, FirmwareVersionLength, EAccess::RW},
};
}  // namespace VovEdoRegisters
