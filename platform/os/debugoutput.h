#pragma once
// Debugger output: silent by default, stderr with KELVO_DEBUG_OUTPUT=1, capturable by tests.

#include <functional>
#include <string>

namespace KelvoOs {

// Sends one text to the debugger output, unchanged (no newline added).
void OutputDebugText(const char* text);

// Installs a capture that receives every text instead of the default sink; an empty function
// removes it. Thread-safe.
using DebugOutputCapture = std::function<void(const std::string&)>;
void SetDebugOutputCapture(DebugOutputCapture capture);

} // namespace KelvoOs
