// Exclusive creation: the step that keeps a prepared link or file in a shared folder from being
// opened, followed or truncated when a file is replaced there.
#include <os/file.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <os/sync.h>

namespace {

class NewFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::path(::testing::TempDir()) / ("vovedo-os-file-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_folder;
};

TEST_F(NewFile, IsCreatedEmptyWithTheUsualPermissions) {
    const auto path = m_folder / "new";
    const mode_t previous = ::umask(027);
    const int fd = KelvoOs::CreateNewFile(path.c_str());
    ::umask(previous);
    ASSERT_GE(fd, 0) << KelvoOs::LastErrorText();
    KelvoOs::CloseFd(fd);
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_size, 0);
}

TEST_F(NewFile, AnExistingFileIsNeitherOpenedNorTruncated) {
    const auto path = m_folder / "existing";
    std::ofstream(path) << "keep me";
    EXPECT_EQ(KelvoOs::CreateNewFile(path.c_str()), -1);
    EXPECT_EQ(KelvoOs::LastErrorCode(), static_cast<unsigned long>(EEXIST));
    EXPECT_EQ(Read(path), "keep me");
}

TEST_F(NewFile, ALinkIsNeverFollowed) {
    // A link planted where the file is to be made, pointing at a file the writer may not be meant
    // to touch, and a dangling one that would create a file elsewhere.
    const auto victim = m_folder / "victim";
    std::ofstream(victim) << "keep me";
    const auto toVictim = m_folder / "to-victim";
    std::filesystem::create_symlink(victim, toVictim);
    const auto dangling = m_folder / "dangling";
    std::filesystem::create_symlink(m_folder / "elsewhere", dangling);

    EXPECT_EQ(KelvoOs::CreateNewFile(toVictim.c_str()), -1);
    EXPECT_EQ(KelvoOs::CreateNewFile(dangling.c_str()), -1);
    EXPECT_EQ(KelvoOs::LastErrorCode(), static_cast<unsigned long>(EEXIST));
    EXPECT_EQ(Read(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "elsewhere"));
}

} // namespace
