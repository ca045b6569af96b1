#pragma once
// What a file name from outside (a variable, a setting, an argument) may point at besides a small
// regular file, for tables of cases: a folder, a FIFO nobody writes, an endless device, a file one
// byte too large, a dangling link. ScratchFolder gives each case a folder of its own.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace VovEdoTest {

// A fresh, empty folder for one test, removed with the object. Each object gets its own name.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& stem) {
        static int instance = 0;
        m_path = std::filesystem::path(::testing::TempDir()) /
                 (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++instance));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string MakeFifo(const std::filesystem::path& path) {
    ::mkfifo(path.c_str(), 0600);
    return path.string();
}

inline std::string MakeDanglingLink(const std::filesystem::path& path) {
    std::filesystem::create_symlink(path.parent_path() / "nowhere", path);
    return path.string();
}

// `text`, then zero bytes (sparse, so cheap) up to `size` bytes.
inline std::string MakeSizedFile(const std::filesystem::path& path, const std::string& text, size_t size) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::resize_file(path, size);
    return path.string();
}

// One row of such a table: how to make the thing in a scratch folder, and a part of the reason
// the reader must give (null: the reader accepts it).
struct FileKindCase {
    const char* name;
    std::function<std::string(const std::filesystem::path& folder)> make;
    const char* reason;
};

inline void PrintTo(const FileKindCase& c, std::ostream* os) {
    *os << c.name;
}

// The kinds every bounded reader refuses.
inline FileKindCase FolderKind() {
    return {"Folder", [](const std::filesystem::path& folder) { return folder.string(); }, "a folder"};
}
inline FileKindCase FifoKind() {
    return {"Fifo", [](const std::filesystem::path& folder) { return MakeFifo(folder / "fifo"); }, "a FIFO"};
}
inline FileKindCase EndlessDeviceKind() {
    return {"EndlessDevice", [](const std::filesystem::path&) { return std::string("/dev/zero"); }, "a device"};
}
inline FileKindCase DanglingLinkKind() {
    return {"DanglingLink", [](const std::filesystem::path& folder) { return MakeDanglingLink(folder / "link"); },
            "No such file"};
}
// `text` padded to one byte more than `limit`.
inline FileKindCase TooLargeKind(size_t limit, std::string text) {
    return {"OneByteTooLarge",
            [limit, text](const std::filesystem::path& folder) { return MakeSizedFile(folder / "large", text, limit + 1); },
            "larger than"};
}

} // namespace VovEdoTest
