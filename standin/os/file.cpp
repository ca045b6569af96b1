#include <os/file.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errorstate.h"

namespace KelvoOs {
namespace {

void RefuseKind(mode_t mode) {
    Detail::RecordError(EINVAL, Detail::DescribeFileKind(mode));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Detail::RecordErrno(errno, "cannot write");
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// "<folder>/.<name>.<16 hex digits>.tmp": beside the target, so that the rename stays on one file
// system, and short enough for any name the target itself may have.
std::string TemporaryName(std::string_view target) {
    const size_t slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    name = name.substr(0, 200);
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet: exclusivity still holds, only the name is easier to guess.
        static std::atomic<uint64_t> fallback{0};
        random = (static_cast<uint64_t>(::getpid()) << 32) ^ fallback.fetch_add(1, std::memory_order_relaxed);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix(16, '0');
    for (size_t i = 0; i < suffix.size(); ++i)
        suffix[i] = kHex[(random >> (4 * i)) & 0xF];
    std::string temporary(folder);
    temporary += '.';
    temporary += name;
    temporary += '.';
    temporary += suffix;
    temporary += ".tmp";
    return temporary;
}

} // namespace

const char* Detail::DescribeFileKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "not a regular file but a folder";
    if (S_ISFIFO(mode))
        return "not a regular file but a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "not a regular file but a device";
    if (S_ISSOCK(mode))
        return "not a regular file but a socket";
    return "not a regular file";
}

bool ReadRegularFile(const char* path, size_t limit, std::string& text) {
    if (path == nullptr || *path == '\0') {
        Detail::RecordError(ENOENT, "no file name");
        return false;
    }
    // Looked at before it is opened: opening a device may already do something (rewind a tape).
    struct stat named {};
    if (::stat(path, &named) != 0) {
        Detail::RecordErrno(errno, "cannot open");
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        RefuseKind(named.st_mode);
        return false;
    }
    // Non-blocking and checked again once open, for a file swapped in meanwhile: opening a FIFO
    // then neither waits for a writer nor leads to reading it.
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        Detail::RecordErrno(errno, "cannot open");
        return false;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        Detail::RecordErrno(errno, "cannot examine");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        RefuseKind(status.st_mode);
        return false;
    }
    const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<uint64_t>(status.st_size) > limit) {
        Detail::RecordError(EFBIG, tooLarge);
        return false;
    }
    // The size is only a hint (the file may change, and some report 0): read to the end, at most
    // one byte past the limit.
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Detail::RecordErrno(errno, "cannot read");
            return false;
        }
        if (got == 0)
            break;
        if (content.size() + static_cast<size_t>(got) > limit) {
            Detail::RecordError(EFBIG, tooLarge);
            return false;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    text = std::move(content);
    return true;
}

int CreateNewFile(const char* path) {
    if (path == nullptr || *path == '\0') {
        Detail::RecordError(ENOENT, "no file name");
        return -1;
    }
    // O_EXCL with O_CREAT never follows a symbolic link and never opens what exists.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        Detail::RecordErrno(errno, "cannot create");
    return fd;
}

bool ReplaceFile(const char* path, const void* data, size_t size) {
    if (path == nullptr || *path == '\0') {
        Detail::RecordError(ENOENT, "no file name");
        return false;
    }
    std::string temporary;
    int created = -1;
    // A name taken by someone else is simply passed over.
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = TemporaryName(path);
        created = CreateNewFile(temporary.c_str());
        if (created < 0 && LastErrorCode() != EEXIST)
            return false;
    }
    if (created < 0)
        return false;
    Descriptor fd(created);
    bool done = WriteAll(fd.Get(), static_cast<const char*>(data), size);
    if (done && ::fsync(fd.Get()) != 0) {
        Detail::RecordErrno(errno, "cannot write");
        done = false;
    }
    if (::close(fd.Release()) != 0 && done) {
        Detail::RecordErrno(errno, "cannot write");
        done = false;
    }
    if (done && ::rename(temporary.c_str(), path) != 0) {
        Detail::RecordErrno(errno, "cannot replace");
        done = false;
    }
    if (!done)
        ::unlink(temporary.c_str());
    return done;
}

std::FILE* OpenFileForAppending(const char* path) {
    if (path == nullptr || *path == '\0') {
        Detail::RecordError(ENOENT, "no file name");
        return nullptr;
    }
    // Non-blocking only for the open itself: a FIFO nobody reads fails with ENXIO instead of
    // waiting for a reader; the writes afterwards block as on any pipe.
    Descriptor fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (fd.Get() < 0) {
        if (errno == ENXIO)
            Detail::RecordError(ENXIO, "a FIFO that nobody reads");
        else
            Detail::RecordErrno(errno, "cannot open");
        return nullptr;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Detail::RecordErrno(errno, "cannot open");
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.Get(), "a");
    if (file == nullptr) {
        Detail::RecordErrno(errno, "cannot open");
        return nullptr;
    }
    fd.Release();
    return file;
}

} // namespace KelvoOs
