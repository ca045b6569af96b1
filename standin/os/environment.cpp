#include <os/environment.h>

#include <cstdlib>
#include <cstring>

namespace KelvoOs {

std::optional<std::string> GetEnvironmentVariableBounded(const char* name) {
    std::optional<std::string> value = GetEnvironmentVariableFull(name);
    // The host platform's read needs room for the terminating zero: 255 bytes are the most a
    // 256-byte buffer returns whole, and a longer value is refused rather than cut.
    if (value && value->size() >= kEnvironmentBufferSize)
        return std::nullopt;
    return value;
}

std::optional<std::string> GetEnvironmentVariableFull(const char* name) {
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool EnvironmentVariableExists(const char* name) {
    return name != nullptr && *name != '\0' && std::getenv(name) != nullptr;
}

bool SetEnvironmentVariable(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr)
        return false;
    if (value == nullptr)
        return ::unsetenv(name) == 0;
    return ::setenv(name, value, 1) == 0;
}

} // namespace KelvoOs
