#pragma once
// Recording of the OS layer's last-error value; private to the KelvoOs library.

#ifndef KELVO_OS_BUILDING
#error "errorstate.h is private to the KelvoOs library"
#endif

#include <string>

#include <sys/types.h>

namespace KelvoOs::Detail {

void RecordError(unsigned long code, std::string text);
// Records errno `error` with the system's text for it, prefixed by `what`.
void RecordErrno(int error, const char* what);
// What a file that is not a regular one is, for a refusal's text ("not a regular file but a FIFO").
const char* DescribeFileKind(mode_t mode);

} // namespace KelvoOs::Detail
