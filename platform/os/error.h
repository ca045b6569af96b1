#pragma once
// The last-error value of the OS layer: each failing call records a code and a text for the
// calling thread, like the host platform's last-error value.

#include <string>

namespace KelvoOs {

// Codes for failures that have no errno of their own; descriptor services record errno values.
inline constexpr unsigned long kErrorInvalidHandle = 6;
inline constexpr unsigned long kErrorModuleNotFound = 126;
inline constexpr unsigned long kErrorProcNotFound = 127;

// The code of the last failed OS-layer call on this thread (0 when none failed yet).
unsigned long LastErrorCode();
// A readable text for that failure (empty when none).
std::string LastErrorText();

} // namespace KelvoOs
