#pragma once
// Host logging: named categories and bit-valued levels. Off by default; KELVO_LOG=<hex level mask>
// [:<category prefix>] sends matching lines to stderr (the prefix compares without regard to
// letter case), KELVO_LOG_FILE=<path> sends them to that file instead. Both are re-read whenever
// they change. Tests install a capture, which then receives every line, unfiltered, in place of
// the sink.

#include <cstdint>
#include <functional>
#include <string>

namespace Kelvo {

// Levels used by callers.
inline constexpr uint32_t kLogFailure = 0x100;   // failures and misuse
inline constexpr uint32_t kLogOddity = 0x80;     // tolerated oddities
inline constexpr uint32_t kLogDeviceOpen = 0x40; // a device opened
inline constexpr uint32_t kLogDecision = 0x20;   // decisions (documents used, filter results)
inline constexpr uint32_t kLogThread = 0x10;     // thread detail

// The id of a category (never 0); the same name always gives the same id. Callers fetch it once
// and keep it. A null name gives 0, which logs under the empty category.
uint64_t LogGetCatID(const char* name);
// The name behind an id; empty for 0 or an unknown id.
std::string LogGetCatName(uint64_t category);

// Logs one printf-formatted line (no trailing newline needed). Never pass text from elsewhere as
// `format`: use LogTraceText for that. Thread-safe; never throws.
void LogTrace(uint64_t category, uint32_t level, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
// Logs `text` verbatim: a '%' in it is an ordinary character.
void LogTraceText(uint64_t category, uint32_t level, const char* text) noexcept;

// True when a line of this category and level would go anywhere (a capture or the sink); lets a
// caller skip costly preparation of a message.
bool LogIsEnabled(uint64_t category, uint32_t level) noexcept;

struct LogRecord {
    std::string category;
    uint32_t level = 0;
    std::string text;
};

// Installs a capture that receives every line instead of the sink; an empty function removes it.
// The capture runs on the logging thread, outside the log's locks. Thread-safe.
using LogCapture = std::function<void(const LogRecord&)>;
void SetLogCapture(LogCapture capture);

} // namespace Kelvo
