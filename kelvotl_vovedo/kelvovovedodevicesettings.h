#pragma once
// Per-camera settings files: the node map of an emulated camera is loaded from its file when the
// camera opens and saved back when it closes, and the file's DeviceUserID line names the camera
// at enumeration. Nothing is kept between calls: the environment and the file system are read
// afresh each time.
//
// KELVO_VOVEDO_PFS_PATH   folder of the files; unset or empty: no camera has one
// KELVO_VOVEDO_PFS_ALLOWEXCEPTION   exactly "1": load and save failures reach the caller
//
// A file that is there but cannot be loaded at all (too large, not text, not a regular file, not
// readable) is the user's: Close leaves it as it is instead of saving the camera's defaults over it.

#include <cstdint>

#include <genapi/gcstring.h>
#include <kelvo/device.h>

namespace VovEdo {

// The log category of the camera device and its settings files, fetched once.
uint64_t DeviceLogCategory();

// KELVO_VOVEDO_PFS_PATH + "/" + "VovEdo_" + serial + ".pfs", the folder text unchanged and the
// separator always inserted; empty when the variable is unset or empty (which would otherwise name
// a file in the root folder), and for a serial holding a '/' or a zero byte, which would name a
// file outside the folder.
GenICam::gcstring GetSettingsFilePath(const GenICam::gcstring& serialNumber);

// The rest of the first line of the camera's settings file that starts with "DeviceUserID\t",
// unchanged; empty without a settings file, when it is not a readable regular file or has no such
// line. A last line without its newline is not examined; a CR before the newline is not part of
// the line.
GenICam::gcstring ReadDeviceUserIdFromSettingsFile(const GenICam::gcstring& serialNumber);

// True only when KELVO_VOVEDO_PFS_ALLOWEXCEPTION is exactly "1".
bool IsSettingsExceptionAllowed();

// What Close may do with a camera's settings file, as its Open found it.
enum class ESettingsFile {
    Replace,  // missing, or loaded (also when some of its values were refused): Close saves
    Keep,     // there, but it could not be loaded at all: Close leaves it untouched
};

// Loads the device's settings file into its node map (with validation). A GenICam failure is
// thrown as a GenericException when exceptions are allowed, logged at 0x80 otherwise; other
// exceptions pass through. `file`, when given, is set before anything is thrown.
void LoadSettings(Kelvo::IKelvoDevice& device, ESettingsFile* file = nullptr);

// Saves the device's node map into its settings file, unless `file` says to keep it (logged at
// 0x80). A GenICam failure is logged at 0x80 and, when exceptions are allowed, thrown as a
// GenericException; other exceptions pass through.
void SaveSettings(Kelvo::IKelvoDevice& device, ESettingsFile file = ESettingsFile::Replace);

} // namespace VovEdo
