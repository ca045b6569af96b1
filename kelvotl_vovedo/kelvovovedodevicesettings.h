#pragma once
// Per-camera settings files: the node map of an emulated camera is loaded from its file when the
// camera opens and saved back when it closes, and the file's DeviceUserID line names the camera
// at enumeration. Nothing is kept between calls: the environment and the file system are read
// afresh each time.
//
// KELVO_VOVEDO_PFS_PATH   folder of the files; unset: no camera has one (set, even empty: all do)
// KELVO_VOVEDO_PFS_ALLOWEXCEPTION   exactly "1": load and save failures reach the caller

#include <cstdint>

#include <genapi/gcstring.h>
#include <kelvo/device.h>

namespace VovEdo {

// The log category of the camera device and its settings files, fetched once.
uint64_t DeviceLogCategory();

// KELVO_VOVEDO_PFS_PATH + "/" + "VovEdo_" + serial + ".pfs", the folder text unchanged and the
// separator always inserted; empty when the variable is unset, and for a serial holding a '/' or
// a zero byte, which would name a file outside the folder.
GenICam::gcstring GetSettingsFilePath(const GenICam::gcstring& serialNumber);

// The rest of the first line of the camera's settings file that starts with "DeviceUserID\t",
// unchanged; empty without a settings file, when it is not a readable regular file or has no such
// line. A last line without its newline is not examined; a CR before the newline is not part of
// the line.
GenICam::gcstring ReadDeviceUserIdFromSettingsFile(const GenICam::gcstring& serialNumber);

// True only when KELVO_VOVEDO_PFS_ALLOWEXCEPTION is exactly "1".
bool IsSettingsExceptionAllowed();

// Loads the device's settings file into its node map (with validation). A GenICam failure is
// thrown as a GenericException when exceptions are allowed, logged at 0x80 otherwise; other
// exceptions pass through.
void LoadSettings(Kelvo::IKelvoDevice& device);

// Saves the device's node map into its settings file. A GenICam failure is thrown as a
// GenericException when exceptions are allowed, ignored otherwise; other exceptions pass through.
void SaveSettings(Kelvo::IKelvoDevice& device);

} // namespace VovEdo
