#include <kelvo/settings.h>

#include <string>

#include <kelvo/environment.h>
#include <kelvo/log.h>
#include <os/file.h>

namespace Kelvo {
namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

uint64_t Category() {
    static const uint64_t id = LogGetCatID("kelvo.base.Settings");
    return id;
}

// Only a regular file of bounded size is read: a folder, a FIFO or a device named by mistake
// must neither block nor exhaust memory. Anything else holds no settings, with a log line.
bool ReadFile(const std::string& path, std::string& text) {
    if (KelvoOs::ReadRegularFile(path.c_str(), kSettingsFileLimit, text))
        return true;
    LogTrace(Category(), kLogOddity, "The settings file '%s' is ignored: %s", path.c_str(),
             KelvoOs::LastErrorText().c_str());
    return false;
}

bool Lookup(const GenICam::gcstring& name, GenICam::gcstring& value) {
    if (GetValueOfEnvironmentVariable("KELVO_SETTING_" + name, value))
        return true;
    GenICam::gcstring path;
    if (!GetValueOfEnvironmentVariable("KELVO_SETTINGS_FILE", path) || path.empty())
        return false;
    std::string text;
    return ReadFile(path.str(), text) && CKelvoSettings::FindSettingInText(text, name, value);
}

} // namespace

bool CKelvoSettings::FindSettingInText(std::string_view text, const GenICam::gcstring& name,
                                       GenICam::gcstring& value) {
    const std::string_view wanted = Trim(name);
    if (wanted.empty())
        return false;
    // A byte-order mark in front of the first line is an editor's, not part of a name.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom)
        text.remove_prefix(kBom.size());

    bool found = false;
    std::string_view last;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != wanted)
            continue;
        last = Trim(line.substr(equals + 1));
        found = true;
    }
    if (found)
        value = GenICam::gcstring(std::string(last));
    return found;
}

bool CKelvoSettings::GetSetting(const GenICam::gcstring& name, GenICam::gcstring& value) {
    // No line of a file can hold such a name, and in a variable name '=' would let the lookup
    // match a different variable's value.
    if (name.empty() || name.find('=') != GenICam::gcstring::npos || name.find('\n') != GenICam::gcstring::npos)
        return false;
    // Callers look settings up while they are being constructed: nothing may escape.
    try {
        GenICam::gcstring found;
        if (!Lookup(name, found))
            return false;
        value = found;
        return true;
    } catch (...) {
        LogTrace(Category(), kLogFailure, "Looking up the setting '%s' failed", name.c_str());
        return false;
    }
}

} // namespace Kelvo
