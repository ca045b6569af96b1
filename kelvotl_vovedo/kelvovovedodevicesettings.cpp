#include "kelvovovedodevicesettings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <genapi/exceptions.h>
#include <kelvo/featurepersistence.h>
#include <kelvo/info.h>
#include <kelvo/log.h>
#include <os/environment.h>
#include <os/file.h>

namespace VovEdo {
namespace {

constexpr const char* kFolderVariable = "KELVO_VOVEDO_PFS_PATH";
constexpr const char* kExceptionVariable = "KELVO_VOVEDO_PFS_ALLOWEXCEPTION";
constexpr std::string_view kUserIdPrefix = "DeviceUserID\t";

// The name on the first line of `content` that starts with the prefix. Only lines ended by a
// newline count, so a last line without one is never examined.
GenICam::gcstring FindUserId(std::string_view content) {
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string_view::npos; start = end + 1) {
        std::string_view line = content.substr(start, end - start);
        // Text mode on the files' home platform reads CR LF as one newline.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.substr(0, kUserIdPrefix.size()) == kUserIdPrefix)
            return GenICam::gcstring(std::string(line.substr(kUserIdPrefix.size())));
    }
    return GenICam::gcstring();
}

// Something is at `path` that the persistence service refused as a whole: not a regular file it
// can read within its size limit, or not text (a zero byte). Its Load applied nothing from it, so
// saving would replace the user's file with the camera's defaults. A missing path is not such a
// file: Close creates it.
bool IsUnloadableFile(const GenICam::gcstring& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path.c_str(), error))) return false;
    std::string content;
    if (!KelvoOs::ReadRegularFile(path.c_str(), Kelvo::kFeatureFileLimit, content)) return true;
    return content.find('\0') != std::string::npos;
}

} // namespace

uint64_t DeviceLogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Device");
    return category;
}

GenICam::gcstring GetSettingsFilePath(const GenICam::gcstring& serialNumber) {
    const std::optional<std::string> folder = KelvoOs::GetEnvironmentVariableFull(kFolderVariable);
    // Empty counts as unset: "/VovEdo_<serial>.pfs" in the root folder is nobody's intent, and a
    // folder taken from wherever the process runs would scatter settings files. "." names the
    // current folder.
    if (!folder || folder->empty()) return GenICam::gcstring();
    // The serial becomes part of a file name; a separator in it would leave the folder, and a
    // zero byte would cut the name short.
    const std::string& serial = serialNumber.str();
    if (serial.find('/') != std::string::npos || serial.find('\0') != std::string::npos)
        return GenICam::gcstring();
    return GenICam::gcstring(*folder + "/" + "VovEdo_" + serial + ".pfs");
}

GenICam::gcstring ReadDeviceUserIdFromSettingsFile(const GenICam::gcstring& serialNumber) {
    const GenICam::gcstring path = GetSettingsFilePath(serialNumber);
    if (path.empty())
        return GenICam::gcstring();
    // Only a regular file of bounded size: a FIFO, folder or device in the folder must not hang
    // or flood enumeration.
    std::string content;
    if (!KelvoOs::ReadRegularFile(path.c_str(), Kelvo::kFeatureFileLimit, content))
        return GenICam::gcstring();
    return FindUserId(content);
}

bool IsSettingsExceptionAllowed() {
    const std::optional<std::string> value = KelvoOs::GetEnvironmentVariableFull(kExceptionVariable);
    return value && *value == "1";
}

void LoadSettings(Kelvo::IKelvoDevice& device, ESettingsFile* file) {
    if (file != nullptr) *file = ESettingsFile::Replace;
    const Kelvo::CDeviceInfo& info = device.GetDeviceInfo();
    const GenICam::gcstring path = GetSettingsFilePath(info.GetSerialNumber());
    const bool allowException = IsSettingsExceptionAllowed();
    if (path.empty())
        return;
    try {
        Kelvo::CFeaturePersistence::Load(path, device.GetNodeMap(), true);
    } catch (const GenICam::GenericException& e) {
        if (file != nullptr && IsUnloadableFile(path)) *file = ESettingsFile::Keep;
        if (allowException)
            throw e; // a copy, as a GenericException
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogOddity,
                        "Error while loading settings (file: %s) of device '%s' (Error: %s).", path.c_str(),
                        info.GetFriendlyName().c_str(), e.GetDescription());
    }
}

void SaveSettings(Kelvo::IKelvoDevice& device, ESettingsFile file) {
    const Kelvo::CDeviceInfo& info = device.GetDeviceInfo();
    const GenICam::gcstring path = GetSettingsFilePath(info.GetSerialNumber());
    const bool allowException = IsSettingsExceptionAllowed();
    if (path.empty())
        return;
    if (file == ESettingsFile::Keep) {
        Kelvo::LogTrace(
            DeviceLogCategory(), Kelvo::kLogOddity,
            "Settings of device '%s' not saved: its file %s could not be loaded and is left as it is.",
            info.GetFriendlyName().c_str(), path.c_str());
        return;
    }
    try {
        Kelvo::CFeaturePersistence::Save(path, device.GetNodeMap());
    } catch (const GenICam::GenericException& e) {
        // Logged either way: the camera's settings are lost unless someone reads why.
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogOddity,
                        "Error while saving settings (file: %s) of device '%s' (Error: %s).", path.c_str(),
                        info.GetFriendlyName().c_str(), e.GetDescription());
        if (allowException)
            throw e; // a copy, as a GenericException
    }
}

} // namespace VovEdo
