#pragma once
// Host settings: named text values. A setting comes from the environment variable
// KELVO_SETTING_<Name> when that is defined (even empty), otherwise from the settings file named by
// KELVO_SETTINGS_FILE. The file holds "Name=Value" lines; names and values are trimmed of blanks,
// tabs and carriage returns, lines whose first non-blank character is '#' are comments, lines
// without '=' or with an empty name are ignored, and of repeated names the last line wins. Both
// sources are read afresh at each call. Only a regular file of at most kSettingsFileLimit bytes is
// read; anything else (missing, a folder, a FIFO, a device, larger) holds no settings and logs
// one line under "kelvo.base.Settings".

#include <cstddef>
#include <string_view>

#include <genapi/gcstring.h>

namespace Kelvo {

inline constexpr size_t kSettingsFileLimit = 1024 * 1024;

class CKelvoSettings {
public:
    // True and the value when the setting exists; false and `value` untouched otherwise. Never
    // throws.
    static bool GetSetting(const GenICam::gcstring& name, GenICam::gcstring& value);
    // Looks `name` up in the text of a settings file, by the rules above.
    static bool FindSettingInText(std::string_view text, const GenICam::gcstring& name, GenICam::gcstring& value);
};

} // namespace Kelvo
