#pragma once
// Files named by users (settings, feature files, documents, the log): read with a bound, created
// exclusively, replaced atomically, and never a call that blocks on a FIFO or device.
// Failures record LastErrorText() (os/error.h), a short reason such as "not a regular file but a folder".

#include <cstddef>
#include <cstdio>
#include <string>

#include <os/error.h>

namespace KelvoOs {

// The whole content of a regular file of at most `limit` bytes (a symbolic link is followed).
// Anything else is refused without blocking: a missing or unreadable file, a folder, a FIFO, a
// device, a socket, a file larger than `limit` (or one that grows past it while being read).
bool ReadRegularFile(const char* path, size_t limit, std::string& text);

// Creates a new, empty file for writing, with the permissions of any newly created file (0666 less
// the umask). Fails when anything exists at `path`, a dangling symbolic link included, so that no
// existing file is ever opened or truncated. Returns a close-on-exec descriptor for CloseFd
// (os/sync.h), or -1.
int CreateNewFile(const char* path);

// Replaces the file at `path` with `size` bytes of `data`: they go to a new file created with
// CreateNewFile in the same folder, reach the disk, and the new file is renamed over `path`. On
// failure the old file is untouched and no temporary file is left behind.
bool ReplaceFile(const char* path, const void* data, size_t size);

// Opens `path` for appending, creating it (0666 less the umask) when missing. A FIFO without a
// reader is refused instead of waited for. Null on failure; the caller closes with fclose.
std::FILE* OpenFileForAppending(const char* path);

} // namespace KelvoOs
