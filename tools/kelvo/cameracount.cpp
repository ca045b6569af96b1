#include "cameracount.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <os/environment.h>

namespace KelvoCli {
namespace {

// The value as one readable line: control bytes, quotes and non-ASCII bytes escaped, a long value
// cut, so that the warning stays one line whatever the environment holds.
std::string Quoted(const std::string& value) {
    constexpr size_t kShown = 40;
    std::string text = "\"";
    for (size_t i = 0; i < value.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            text += escape;
        }
    }
    text += '"';
    if (value.size() > kShown)
        text += "... (" + std::to_string(value.size()) + " bytes)";
    return text;
}

// The number the plug-in reads from the value, before it caps it; nullopt for a value that it
// takes as no cameras. A number beyond the range of long reads as the range's end, as there.
std::optional<long> ReadCount(const std::string& value) {
    // The plug-in reads the variable through a buffer of this size and takes a longer value as unset.
    if (value.empty() || value.size() >= KelvoOs::kEnvironmentBufferSize)
        return std::nullopt;
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 1)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<std::string> CameraVariableWarning(const std::string& value) {
    const std::optional<long> number = ReadCount(value);
    if (number && *number <= kMaxCameras)
        return std::nullopt;
    const std::string offers = number ? std::to_string(kMaxCameras) + " cameras" : "no cameras";
    return "kelvo: warning: KELVO_VOVEDO " + Quoted(value) + " is not a camera count from 1 to " +
           std::to_string(kMaxCameras) + "; the emulation offers " + offers;
}

std::string CheckCamerasArgument(const std::string& text) {
    long long number = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (end == first || end != last)
        return Quoted(text) + " is not a number";
    if (error == std::errc::result_out_of_range || number < 1 || number > kMaxCameras)
        return text + " is outside 1.." + std::to_string(kMaxCameras);
    return {};
}

} // namespace KelvoCli
