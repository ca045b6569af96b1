#pragma once
// GenICam exceptions. Each carries a description (printf-formatted, at most 255 characters),
// the name of the source that threw it, the line and the exception type's name.

#include <cstdarg>
#include <exception>
#include <string>

#include <genapi/gcstring.h>

namespace GenICam {

class GenericException : public std::exception {
public:
    GenericException(const char* description, const char* sourceFileName, unsigned sourceLine,
                     const char* exceptionType = "GenericException");
    GenericException(const GenericException&) = default;
    GenericException& operator=(const GenericException&) = default;
    ~GenericException() override;

    // The description alone, as the thrower formatted it.
    const char* GetDescription() const noexcept { return m_description.c_str(); }
    const char* GetSourceFileName() const noexcept { return m_sourceFileName.c_str(); }
    unsigned GetSourceLine() const noexcept { return m_sourceLine; }
    const char* GetExceptionType() const noexcept { return m_exceptionType.c_str(); }
    // "<description> : <type> thrown in <source>, line <n>".
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_description;
    std::string m_sourceFileName;
    unsigned m_sourceLine;
    std::string m_exceptionType;
    std::string m_what;
};

#define VOVEDO_DECLARE_GC_EXCEPTION(Name)                                                                   \
    class Name : public GenericException {                                                                 \
    public:                                                                                                \
        Name(const char* description, const char* sourceFileName, unsigned sourceLine)                     \
            : GenericException(description, sourceFileName, sourceLine, #Name) {}                          \
        Name(const char* description, const char* sourceFileName, unsigned sourceLine, const char* type)   \
            : GenericException(description, sourceFileName, sourceLine, type) {}                           \
    }

VOVEDO_DECLARE_GC_EXCEPTION(RuntimeException);
VOVEDO_DECLARE_GC_EXCEPTION(LogicalErrorException);
VOVEDO_DECLARE_GC_EXCEPTION(OutOfRangeException);
VOVEDO_DECLARE_GC_EXCEPTION(AccessException);
VOVEDO_DECLARE_GC_EXCEPTION(InvalidArgumentException);
VOVEDO_DECLARE_GC_EXCEPTION(TimeoutException);
VOVEDO_DECLARE_GC_EXCEPTION(DynamicCastException);

#undef VOVEDO_DECLARE_GC_EXCEPTION

// Formats printf-style into at most 255 characters; longer text is truncated, never overflows.
// A null format gives an empty text.
std::string FormatDescription(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatDescriptionV(const char* format, va_list args);

// Throws E with the formatted description, the given source name and line.
template <class E>
[[noreturn]] void ThrowException(const char* sourceName, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Throws E with a description used verbatim (never as a format), truncated to 255 characters.
template <class E>
[[noreturn]] void ThrowExceptionText(const char* sourceName, unsigned line, const std::string& text);

} // namespace GenICam

// GC_THROW(RuntimeException, "kelvotl_vovedo/kelvovovedotl", "Could not load %s", name);
#define GC_THROW(Type, sourceName, ...) ::GenICam::ThrowException<::GenICam::Type>(sourceName, __LINE__, __VA_ARGS__)

#include <genapi/exceptions_impl.h>
