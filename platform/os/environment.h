#pragma once
// Environment variables. Values are bytes (UTF-8 here).

#include <optional>
#include <string>

namespace KelvoOs {

// The narrow read of the host platform fills a 256-byte buffer: a value of 256 bytes or more
// cannot be read back whole, so it counts as unusable.
inline constexpr size_t kEnvironmentBufferSize = 256;

// The value when the variable is set and shorter than kEnvironmentBufferSize bytes;
// nullopt when it is unset or too long. Never a truncated value.
std::optional<std::string> GetEnvironmentVariableBounded(const char* name);

// The whole value (the wide read of the host platform, already UTF-8 here); nullopt when unset.
std::optional<std::string> GetEnvironmentVariableFull(const char* name);

// True when the variable is defined, even as an empty text.
bool EnvironmentVariableExists(const char* name);

// Sets (or, with a null value, removes) a variable of this process.
bool SetEnvironmentVariable(const char* name, const char* value);

} // namespace KelvoOs
