// Opening configured files: only regular files open, and nothing waits for a FIFO's writer.
#include <os/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct FileCase {
    const char* name;
    // Makes the entry at `path` inside an empty folder; returns the path to open.
    std::function<std::string(const std::string& folder)> make;
    bool opens;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

std::string RegularFile(const std::string& folder) {
    const std::string path = folder + "/file";
    std::ofstream(path) << "content\n";
    return path;
}

class RegularFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vovedo_os_file_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string m_folder;
};

TEST_P(RegularFileTest, OpensOnlyRegularFiles) {
    const std::string path = GetParam().make(m_folder);
    const KelvoOs::FilePtr file = KelvoOs::OpenRegularFileForReading(path.c_str());
    ASSERT_EQ(file != nullptr, GetParam().opens);
    if (file) {
        char buffer[16] = {};
        EXPECT_NE(std::fgets(buffer, sizeof buffer, file.get()), nullptr);
        EXPECT_STREQ(buffer, "content\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Os, RegularFileTest,
    ::testing::Values(
        FileCase{"Regular", RegularFile, true},
        FileCase{"LinkToRegular",
                 [](const std::string& folder) {
                     std::filesystem::create_symlink(RegularFile(folder), folder + "/link");
                     return folder + "/link";
                 },
                 true},
        FileCase{"Missing", [](const std::string& folder) { return folder + "/missing"; }, false},
        FileCase{"DanglingLink",
                 [](const std::string& folder) {
                     std::filesystem::create_symlink(folder + "/missing", folder + "/link");
                     return folder + "/link";
                 },
                 false},
        FileCase{"Directory", [](const std::string& folder) { return folder; }, false},
        FileCase{"FifoWithoutWriter",
                 [](const std::string& folder) {
                     const std::string path = folder + "/fifo";
                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     return path;
                 },
                 false},
        FileCase{"CharacterDevice", [](const std::string&) { return std::string("/dev/zero"); }, false},
        FileCase{"EmptyPath", [](const std::string&) { return std::string(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegularFileNullTest, NullPathOpensNothing) {
    EXPECT_EQ(KelvoOs::OpenRegularFileForReading(nullptr), nullptr);
}

} // namespace
