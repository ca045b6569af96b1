/*
 * Holds one error code and text per thread: a failure overwrites both, and they stay until that
 * thread records another.
 */
#include <os/error.h>

#include <cstring>
#include <utility>

#include "errorstate.h"

namespace KelvoOs {
namespace {

struct LastError {
    unsigned long code = 0;
    std::string text;
};

// A thread that has recorded nothing reads code 0 and an empty text.
LastError& ThreadLastError() {
    thread_local LastError lastError;
    return lastError;
}

} // namespace

unsigned long LastErrorCode() {
    return ThreadLastError().code;
}

std::string LastErrorText() {
    return ThreadLastError().text;
}

namespace Detail {

void RecordError(unsigned long code, std::string text) {
    LastError& lastError = ThreadLastError();
    lastError.code = code;
    lastError.text = std::move(text);
}

void RecordErrno(int error, const char* what) {
    char buffer[128];
    // GNU strerror_r returns the text, which need not be in `buffer`.
    const char* reason = strerror_r(error, buffer, sizeof buffer);
    // The errno value is kept unchanged as the code, so ReplaceFile can compare LastErrorCode()
    // with EEXIST.
    RecordError(static_cast<unsigned long>(error), std::string(what) + ": " + reason);
}

} // namespace Detail
} // namespace KelvoOs
