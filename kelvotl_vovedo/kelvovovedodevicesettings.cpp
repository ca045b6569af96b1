#include "kelvovovedodevicesettings.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

// The next line of `file` without its newline, or nullopt at the end of the file or on a read
// error: a last line without a newline never counts. A line that cannot start with `prefix` is
// skipped without being kept, so that a long line costs no memory; it comes back empty.
std::optional<std::string> ReadLineStartingWith(std::FILE* file, std::string_view prefix) {
    std::string line;
    bool keep = true;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF)
            return std::nullopt;
        if (c == '\n')
            break;
        if (!keep)
            continue;
        line.push_back(static_cast<char>(c));
        const size_t compared = line.size() < prefix.size() ? line.size() : prefix.size();
        if (std::string_view(line).substr(0, compared) != prefix.substr(0, compared)) {
            keep = false;
            line.clear();
        }
    }
    // Text mode on the files' home platform reads CR LF as one newline.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

uint64_t DeviceLogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Device");
    return category;
}

GenICam::gcstring GetSettingsFilePath(const GenICam::gcstring& serialNumber) {
    const std::optional<std::string> folder = KelvoOs::GetEnvironmentVariableFull(kFolderVariable);
    if (!folder)
        return GenICam::gcstring();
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
    const KelvoOs::FilePtr file = KelvoOs::OpenRegularFileForReading(path.c_str());
    if (!file)
        return GenICam::gcstring();
    while (const std::optional<std::string> line = ReadLineStartingWith(file.get(), kUserIdPrefix)) {
        if (line->size() >= kUserIdPrefix.size())
            return GenICam::gcstring(line->substr(kUserIdPrefix.size()));
    }
    return GenICam::gcstring();
}

bool IsSettingsExceptionAllowed() {
    const std::optional<std::string> value = KelvoOs::GetEnvironmentVariableFull(kExceptionVariable);
    return value && *value == "1";
}

void LoadSettings(Kelvo::IKelvoDevice& device) {
    const Kelvo::CDeviceInfo& info = device.GetDeviceInfo();
    const GenICam::gcstring path = GetSettingsFilePath(info.GetSerialNumber());
    const bool allowException = IsSettingsExceptionAllowed();
    if (path.empty())
        return;
    try {
        Kelvo::CFeaturePersistence::Load(path, device.GetNodeMap(), true);
    } catch (const GenICam::GenericException& e) {
        if (allowException)
            throw e; // a copy, as a GenericException
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogOddity,
                        "Error while loading settings (file: %s) of device '%s' (Error: %s).", path.c_str(),
                        info.GetFriendlyName().c_str(), e.GetDescription());
    }
}

void SaveSettings(Kelvo::IKelvoDevice& device) {
    const GenICam::gcstring path = GetSettingsFilePath(device.GetDeviceInfo().GetSerialNumber());
    const bool allowException = IsSettingsExceptionAllowed();
    if (path.empty())
        return;
    try {
        Kelvo::CFeaturePersistence::Save(path, device.GetNodeMap());
    } catch (const GenICam::GenericException& e) {
        // Tolerated without a log line: a camera closes even where its settings cannot be kept.
        if (allowException)
            throw e; // a copy, as a GenericException
    }
}

} // namespace VovEdo
