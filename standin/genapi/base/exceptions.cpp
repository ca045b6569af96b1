#include <genapi/exceptions.h>

#include <algorithm>
#include <cstdio>

namespace GenICam {

namespace {
constexpr size_t kMaxDescription = 255;
}

GenericException::GenericException(const char* description, const char* sourceFileName, unsigned sourceLine,
                                   const char* exceptionType)
    : m_description(description ? description : ""),
      m_sourceFileName(sourceFileName ? sourceFileName : ""),
      m_sourceLine(sourceLine),
      m_exceptionType(exceptionType ? exceptionType : "GenericException") {
    if (m_description.size() > kMaxDescription)
        m_description.resize(kMaxDescription);
    m_what = m_description + " : " + m_exceptionType + " thrown in " + m_sourceFileName + ", line " +
             std::to_string(m_sourceLine);
}

GenericException::~GenericException() = default;

std::string FormatDescriptionV(const char* format, va_list args) {
    if (!format)
        return {};
    char buffer[kMaxDescription + 1];
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 0)
        return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(written), kMaxDescription));
}

std::string FormatDescription(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatDescriptionV(format, args);
    va_end(args);
    return text;
}

} // namespace GenICam
