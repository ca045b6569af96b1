#include <os/dynlib.h>

#include <ostream>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <files/filekinds.h>

namespace {

// An address inside libKelvoOs itself.
const void* KelvoOsAddress() {
    return reinterpret_cast<const void*>(&KelvoOs::OpenLibrary);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct PathCase {
    const char* name;
    const char* path;
    bool relative;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class RelativePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelativePath, OnlyALeadingSlashIsAbsolute) {
    EXPECT_EQ(KelvoOs::IsRelativePath(GetParam().path), GetParam().relative);
}

INSTANTIATE_TEST_SUITE_P(
    DynLib, RelativePath,
    ::testing::Values(PathCase{"Absolute", "/usr/lib/libx.so", false}, PathCase{"Root", "/", false},
                      PathCase{"BareName", "libx.so", true}, PathCase{"DotSlash", "./libx.so", true},
                      PathCase{"ParentDir", "../lib/libx.so", true}, PathCase{"Empty", "", true},
                      PathCase{"Null", nullptr, true},
                      // Other platforms' absolute forms are plain names here.
                      PathCase{"DriveLetter", "C:\\plugins\\x.dll", true},
                      PathCase{"Backslash", "\\plugins\\x.dll", true}, PathCase{"Tilde", "~/libx.so", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DynLib, ModuleFromAddressIsTheLibraryItself) {
    const std::string path = KelvoOs::GetModulePath(KelvoOsAddress());
    EXPECT_TRUE(EndsWith(path, "/libKelvoOs.so")) << path;

    KelvoOs::ModuleHandle fromAddress = KelvoOs::GetModuleFromAddress(KelvoOsAddress());
    ASSERT_NE(fromAddress, nullptr) << KelvoOs::LastErrorText();
    KelvoOs::ModuleHandle byPath = KelvoOs::OpenLibrary(path.c_str());
    ASSERT_NE(byPath, nullptr) << KelvoOs::LastErrorText();
    EXPECT_EQ(fromAddress, byPath);
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(byPath));
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(fromAddress));
}

TEST(DynLib, ModuleFromAddressAddsAReference) {
    // A module opened only by path stays loaded while the handle from an address is held.
    KelvoOs::ModuleHandle opened = KelvoOs::OpenLibrary(OS_TESTMODULE_PATH);
    ASSERT_NE(opened, nullptr) << KelvoOs::LastErrorText();
    void* answer = KelvoOs::GetSymbol(opened, "VovEdoOsTestModuleAnswer");
    ASSERT_NE(answer, nullptr);

    KelvoOs::ModuleHandle fromAddress = KelvoOs::GetModuleFromAddress(answer);
    ASSERT_NE(fromAddress, nullptr) << KelvoOs::LastErrorText();
    EXPECT_EQ(fromAddress, opened);
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(opened));
    EXPECT_NE(::dlopen(OS_TESTMODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "unloaded too early";
    ::dlclose(fromAddress); // the NOLOAD probe's reference
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(fromAddress));
}

TEST(DynLib, ModuleFromAddressInTheMainProgram) {
    static int inMainProgram = 0;
    KelvoOs::ModuleHandle module = KelvoOs::GetModuleFromAddress(&inMainProgram);
    ASSERT_NE(module, nullptr) << KelvoOs::LastErrorText();
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(module));
}

TEST(DynLib, AddressOutsideEveryModule) {
    int onTheStack = 0;
    EXPECT_EQ(KelvoOs::GetModuleFromAddress(&onTheStack), nullptr);
    EXPECT_EQ(KelvoOs::LastErrorCode(), KelvoOs::kErrorModuleNotFound);
    EXPECT_EQ(KelvoOs::GetModuleFromAddress(nullptr), nullptr);
    EXPECT_EQ(KelvoOs::GetModulePath(&onTheStack), "");
}

TEST(DynLib, OpenCallAndReleaseAModule) {
    KelvoOs::ModuleHandle module = KelvoOs::OpenLibrary(OS_TESTMODULE_PATH);
    ASSERT_NE(module, nullptr) << KelvoOs::LastErrorText();
    auto answer = reinterpret_cast<int (*)()>(KelvoOs::GetSymbol(module, "VovEdoOsTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Opened with local symbols: the export does not join the global namespace.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "VovEdoOsTestModuleAnswer"), nullptr);

    EXPECT_EQ(KelvoOs::GetSymbol(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(KelvoOs::LastErrorCode(), KelvoOs::kErrorProcNotFound);
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(module));
}

TEST(DynLib, RelativeNameUsesTheDefaultSearch) {
    // A bare name is searched for; an already loaded library is found by its name.
    KelvoOs::ModuleHandle byName = KelvoOs::OpenLibrary("libKelvoOs.so");
    ASSERT_NE(byName, nullptr) << KelvoOs::LastErrorText();
    KelvoOs::ModuleHandle fromAddress = KelvoOs::GetModuleFromAddress(KelvoOsAddress());
    EXPECT_EQ(byName, fromAddress);
    KelvoOs::ReleaseLibrary(fromAddress);
    KelvoOs::ReleaseLibrary(byName);
}

TEST(DynLib, FailuresSetTheLastError) {
    EXPECT_EQ(KelvoOs::OpenLibrary("/nonexistent/libvovedo_missing.so"), nullptr);
    EXPECT_EQ(KelvoOs::LastErrorCode(), KelvoOs::kErrorModuleNotFound);
    EXPECT_NE(KelvoOs::LastErrorText().find("libvovedo_missing.so"), std::string::npos) << KelvoOs::LastErrorText();

    EXPECT_EQ(KelvoOs::OpenLibrary(nullptr), nullptr);
    EXPECT_EQ(KelvoOs::OpenLibrary(""), nullptr);
    EXPECT_FALSE(KelvoOs::ReleaseLibrary(nullptr));
    EXPECT_EQ(KelvoOs::LastErrorCode(), KelvoOs::kErrorInvalidHandle);
    EXPECT_EQ(KelvoOs::GetSymbol(nullptr, "x"), nullptr);
}

// A path given to the loader is opened by it: a FIFO there would block it, a device would be read
// without end. Only a regular file is handed on.
class LibraryPathRefuses : public ::testing::TestWithParam<VovEdoTest::FileKindCase> {};

TEST_P(LibraryPathRefuses, AnythingButARegularFileWithoutOpeningIt) {
    VovEdoTest::ScratchFolder folder("dynlib");
    const std::string path = GetParam().make(folder.Path());
    EXPECT_EQ(KelvoOs::OpenLibrary(path.c_str()), nullptr);
    EXPECT_EQ(KelvoOs::LastErrorCode(), KelvoOs::kErrorModuleNotFound);
    EXPECT_NE(KelvoOs::LastErrorText().find(GetParam().reason), std::string::npos) << KelvoOs::LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(DynLib, LibraryPathRefuses,
                         ::testing::Values(VovEdoTest::FolderKind(), VovEdoTest::FifoKind(),
                                           VovEdoTest::EndlessDeviceKind(), VovEdoTest::DanglingLinkKind()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DynLib, ALinkToALibraryIsFollowed) {
    VovEdoTest::ScratchFolder folder("dynlib");
    const std::filesystem::path link = folder.Path() / "link.so";
    std::filesystem::create_symlink(OS_TESTMODULE_PATH, link);
    KelvoOs::ModuleHandle module = KelvoOs::OpenLibrary(link.c_str());
    ASSERT_NE(module, nullptr) << KelvoOs::LastErrorText();
    EXPECT_TRUE(KelvoOs::ReleaseLibrary(module));
}

TEST(DynLib, ErrorModeIsKeptForRestore) {
    const unsigned int previous = KelvoOs::SetProcessErrorMode(1);
    EXPECT_EQ(KelvoOs::SetProcessErrorMode(previous), 1u);
}

} // namespace
