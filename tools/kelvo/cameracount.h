#pragma once
// The number of emulated cameras: the --cameras option and the KELVO_VOVEDO variable it sets.

#include <optional>
#include <string>

namespace KelvoCli {

inline constexpr int kMaxCameras = 256;

// For a KELVO_VOVEDO value that does not give the cameras it asks for: one line naming the value,
// the accepted range and what the emulation makes of it; nullopt for a usable value. The rule is
// the plug-in's own: a decimal number after optional white space and sign with nothing after it;
// counts above the maximum give the maximum; anything else, a value of 256 bytes or more
// included, gives no cameras.
std::optional<std::string> CameraVariableWarning(const std::string& value);

// Checks a --cameras argument: empty when it is a whole number in 1..kMaxCameras, else the reason.
std::string CheckCamerasArgument(const std::string& text);

} // namespace KelvoCli
