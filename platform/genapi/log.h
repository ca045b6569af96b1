#pragma once
// What the GenICam libraries log: oddities they tolerate, such as a camera description naming a
// node it does not have. Each line goes to the installed sink, or, with none, to the debugger
// output. The host SDK's base library installs a sink into its own log.

#include <functional>
#include <string>

namespace GenICam {

// category: the library's part ("GenApi"); text: one line, no newline.
using LogSink = std::function<void(const char* category, const std::string& text)>;

// Installs sink (an empty one restores the debugger output) and returns the one it replaces.
// Thread-safe.
LogSink SetLogSink(LogSink sink);

// Sends one line to the sink. Thread-safe; never throws.
void LogLine(const char* category, const std::string& text) noexcept;

} // namespace GenICam
