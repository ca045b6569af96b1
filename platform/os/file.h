#pragma once
// Files read by path from configuration: only regular files, so that a FIFO, a directory or a
// device named by a setting can never block or flood the reader.

#include <cstdio>
#include <memory>

namespace KelvoOs {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file at `path` opened for reading (binary) when it is a regular file, links followed;
// null when it is missing, unreadable or anything but a regular file. Never waits for a writer.
FilePtr OpenRegularFileForReading(const char* path);

} // namespace KelvoOs
