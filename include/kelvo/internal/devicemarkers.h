#pragma once
// Marker properties of device records: properties that travel with a request instead of selecting
// a device. Names that must not appear in the module's plain text are kept as the bitwise
// complement of their characters, unscrambled only into a temporary that is wiped after use.

#include <cstddef>

#include <genapi/gcstring.h>
#include <kelvo/info.h>

namespace Kelvo {
namespace Internal {

// Overwrites a temporary that held an unscrambled name; volatile so that the stores stay.
inline void WipeText(gcstring& text) {
    volatile char* bytes = &text[0];
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
}

// A name kept only as the bitwise complement of its characters.
template <size_t N>
gcstring Unscramble(const unsigned char (&scrambled)[N]) {
    gcstring text(N, '\0');
    for (size_t i = 0; i < N; ++i)
        text[i] = static_cast<char>(~scrambled[i]);
    return text;
}

inline constexpr const char* kBornFreeProperty = "_BornFree";
// The second pass-through property's name, each character complemented.
inline constexpr unsigned char kScrambledPassThroughName[4] = {0xA0, 0xA9, 0x96, 0x9E};

// Copies `name` from `request` to `result` when the request has it.
inline void CopyPassThroughProperty(const CDeviceInfo& request, CDeviceInfo& result, const gcstring& name) {
    gcstring value;
    if (request.GetPropertyValue(name, value))
        result.SetPropertyValue(name, value);
}

// Carries the two pass-through properties from a lookup's request to the record it resolved to.
inline void CopyPassThroughProperties(const CDeviceInfo& request, CDeviceInfo& result) {
    CopyPassThroughProperty(request, result, gcstring(kBornFreeProperty));
    gcstring secondName = Unscramble(kScrambledPassThroughName);
    CopyPassThroughProperty(request, result, secondName);
    WipeText(secondName);
}

// True when `info` carries either pass-through property.
inline bool HasPassThroughProperty(const CDeviceInfo& info) {
    gcstring secondName = Unscramble(kScrambledPassThroughName);
    const bool has = info.GetPropertyAvailable(gcstring(kBornFreeProperty)) || info.GetPropertyAvailable(secondName);
    WipeText(secondName);
    return has;
}

// `info` without the pass-through properties, which travel with a request but select no device.
inline CDeviceInfo WithoutPassThroughProperties(const CDeviceInfo& info) {
    gcstring secondName = Unscramble(kScrambledPassThroughName);
    CDeviceInfo selecting;
    gcstring_vector names;
    info.GetPropertyNames(names);
    for (const gcstring& name : names) {
        gcstring value;
        if (name != kBornFreeProperty && name != secondName && info.GetPropertyValue(name, value))
            selecting.SetPropertyValue(name, value);
    }
    WipeText(secondName);
    return selecting;
}

} // namespace Internal
} // namespace Kelvo
