#include <os/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KelvoOs {

FilePtr OpenRegularFileForReading(const char* path) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    // Non-blocking, so that opening a FIFO returns at once; the type is then checked on the open
    // descriptor itself, leaving no window for the path to be swapped.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return FilePtr(file);
}

} // namespace KelvoOs
