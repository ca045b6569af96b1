#pragma once
// Template bodies of the throw helpers declared in exceptions.h.

#include <cstdarg>

namespace GenICam {

template <class E>
[[noreturn]] void ThrowException(const char* sourceName, unsigned line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string description = FormatDescriptionV(format, args);
    va_end(args);
    throw E(description.c_str(), sourceName, line);
}

template <class E>
[[noreturn]] void ThrowExceptionText(const char* sourceName, unsigned line, const std::string& text) {
    throw E(text.substr(0, 255).c_str(), sourceName, line);
}

} // namespace GenICam
