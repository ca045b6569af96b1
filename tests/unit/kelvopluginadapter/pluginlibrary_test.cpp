// The plug-in name from the host setting: environment references expanded by their rules, the
// file found (absolute as it is, relative in the plug-in folder), loaded, its exports looked up.
#include <kelvopluginadapter/pluginlibrary.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>

namespace {

using Kelvo::CPluginLibrary;
using Kelvo::ExpandEnvironmentReferences;

struct ExpansionCase {
    const char* name;
    std::string text;
    std::optional<std::string> expanded; // nullopt: the expansion fails
};

void PrintTo(const ExpansionCase& c, std::ostream* out) {
    *out << c.name;
}

// The variables every case sees.
class Expansion : public ::testing::TestWithParam<ExpansionCase> {
protected:
    void SetUp() override {
        m_env.Set("VOVEDO_X", "ex");
        m_env.Set("VOVEDO_DIR", "/opt/plugins");
        m_env.Set("VOVEDO_EMPTY", "");
        m_env.Set("VOVEDO_DOLLAR", "$(VOVEDO_X)%VOVEDO_X%");
        m_env.Set("VOVEDO_LONG", std::string(1000, 'a'));
        m_env.Unset("VOVEDO_UNSET");
    }
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_P(Expansion, FollowsTheRules) {
    EXPECT_EQ(ExpandEnvironmentReferences(GetParam().text), GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    PluginLibrary, Expansion,
    ::testing::Values(
        ExpansionCase{"NoReference", "plugins/my.so", "plugins/my.so"},
        ExpansionCase{"Empty", "", ""},
        ExpansionCase{"DollarParenthesis", "$(VOVEDO_X)/p.so", "ex/p.so"},
        ExpansionCase{"DollarParenthesisMidWay", "a$(VOVEDO_X)b", "aexb"},
        ExpansionCase{"AbsoluteFromAVariable", "$(VOVEDO_DIR)/p.so", "/opt/plugins/p.so"},
        ExpansionCase{"Percent", "%VOVEDO_X%/p.so", "ex/p.so"},
        ExpansionCase{"BothForms", "$(VOVEDO_X)-%VOVEDO_X%", "ex-ex"},
        ExpansionCase{"TwoDollars", "a$$b", "a$b"},
        ExpansionCase{"FourDollars", "$$$$", "$$"},
        ExpansionCase{"TwoDollarsBeforeAReference", "$$(VOVEDO_X)", "$(VOVEDO_X)"},
        ExpansionCase{"EmptyName", "a$()b", "a$b"},
        ExpansionCase{"LoneDollar", "a$b", "a$b"},
        ExpansionCase{"TrailingDollar", "ab$", "ab$"},
        ExpansionCase{"OpenParenthesisWithoutClose", "a$(VOVEDO_X", "a$(VOVEDO_X"},
        ExpansionCase{"UnclosedBeforeAPercentReference", "$(%VOVEDO_X%", "$(ex"},
        ExpansionCase{"OnlyDollarParenthesis", "$(", "$("},
        ExpansionCase{"TwoPercents", "a%%b", "a%%b"},
        ExpansionCase{"LonePercentIsDoubled", "50%.so", "50%%.so"},
        ExpansionCase{"TrailingPercentIsDoubled", "a%", "a%%"},
        ExpansionCase{"UnsetVariableIsDropped", "a$(VOVEDO_UNSET)b%VOVEDO_UNSET%c", "abc"},
        ExpansionCase{"EmptyVariable", "a$(VOVEDO_EMPTY)b%VOVEDO_EMPTY%c", "abc"},
        ExpansionCase{"ValuesAreNotExpandedAgain", "$(VOVEDO_DOLLAR)", "$(VOVEDO_X)%VOVEDO_X%"},
        ExpansionCase{"NestedReference", "$($(VOVEDO_X))", ")"},
        ExpansionCase{"NameWithEquals", "$(VOVEDO_X=1)%VOVEDO_X=%", ""},
        ExpansionCase{"NameWithBlank", "$(VOVEDO X)", ""},
        ExpansionCase{"DotDotStays", "../$(VOVEDO_X)/../p.so", "../ex/../p.so"},
        ExpansionCase{"LongValueFits", "$(VOVEDO_LONG)$(VOVEDO_LONG)$(VOVEDO_LONG)$(VOVEDO_LONG)", std::string(4000, 'a')},
        ExpansionCase{"ExpansionBeyondTheLimit", "$(VOVEDO_LONG)$(VOVEDO_LONG)$(VOVEDO_LONG)$(VOVEDO_LONG)$(VOVEDO_LONG)",
                      std::nullopt},
        ExpansionCase{"PlainTextBeyondTheLimit", std::string(4097, 'p'), std::nullopt},
        ExpansionCase{"ManyReferencesBeyondTheLimit", [] {
                          std::string text;
                          for (int i = 0; i < 100000; ++i)
                              text += "%VOVEDO_LONG%";
                          return text;
                      }(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLibraryExpansion, LimitIsExact) {
    EXPECT_EQ(ExpandEnvironmentReferences("abcd", 4), "abcd");
    EXPECT_EQ(ExpandEnvironmentReferences("abcde", 4), std::nullopt);
    EXPECT_EQ(ExpandEnvironmentReferences("$$$$$", 2), std::nullopt);
}

// --- loading ---

std::string ModuleFolder() {
    return std::filesystem::path(PLUGINLIBRARY_TESTMODULE_PATH).parent_path().string();
}
std::string ModuleName() {
    return std::filesystem::path(PLUGINLIBRARY_TESTMODULE_PATH).filename().string();
}
bool ModuleIsLoaded() {
    void* handle = ::dlopen(PLUGINLIBRARY_TESTMODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}
int Answer(const CPluginLibrary& library) {
    auto answer = reinterpret_cast<int (*)()>(library.GetProcAddress("VovEdoPluginLibraryTestAnswer"));
    return answer != nullptr ? answer() : -1;
}

TEST(PluginLibrary, RelativeNameIsFoundInTheFolder) {
    {
        CPluginLibrary library;
        ASSERT_TRUE(library.Load(ModuleName().c_str(), ModuleFolder().c_str())) << library.Error();
        EXPECT_EQ(library.GetPath(), PLUGINLIBRARY_TESTMODULE_PATH);
        EXPECT_EQ(Answer(library), 7);
        EXPECT_EQ(library.GetProcAddress("NoSuchExport"), nullptr);
        EXPECT_TRUE(ModuleIsLoaded());
    }
    EXPECT_FALSE(ModuleIsLoaded()) << "the destructor releases the module";
}

TEST(PluginLibrary, AbsoluteNameIsUsedAsItIs) {
    CPluginLibrary library;
    ASSERT_TRUE(library.Load(PLUGINLIBRARY_TESTMODULE_PATH, "/nonexistent/folder")) << library.Error();
    EXPECT_EQ(library.GetPath(), PLUGINLIBRARY_TESTMODULE_PATH);
}

TEST(PluginLibrary, ReferencesAreExpandedBeforeTheFolderIsChosen) {
    VovEdoTest::ScopedEnvironment env;
    env.Set("VOVEDO_MODULE_FOLDER", ModuleFolder());
    env.Set("VOVEDO_MODULE_NAME", ModuleName());
    CPluginLibrary library;
    // The variable makes the name absolute: the folder given is not used.
    ASSERT_TRUE(library.Load("$(VOVEDO_MODULE_FOLDER)/%VOVEDO_MODULE_NAME%", "/nonexistent/folder")) << library.Error();
    EXPECT_EQ(Answer(library), 7);
    // A folder reached through "..": the operating system resolves it.
    const std::string up = "../" + std::filesystem::path(ModuleFolder()).filename().string() + "/$(VOVEDO_MODULE_NAME)";
    ASSERT_TRUE(library.Load(up.c_str(), ModuleFolder().c_str())) << library.Error();
    EXPECT_EQ(Answer(library), 7);
}

TEST(PluginLibrary, AFailedLoadKeepsTheModuleHeld) {
    CPluginLibrary library;
    ASSERT_TRUE(library.Load(ModuleName().c_str(), ModuleFolder().c_str()));
    EXPECT_FALSE(library.Load("missing.so", ModuleFolder().c_str()));
    EXPECT_NE(library.Error().find("missing.so"), std::string::npos) << library.Error();
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_EQ(Answer(library), 7);
    library.Release();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetProcAddress("VovEdoPluginLibraryTestAnswer"), nullptr);
    EXPECT_FALSE(ModuleIsLoaded());
}

TEST(PluginLibrary, LoadingAgainKeepsOneReference) {
    CPluginLibrary library;
    ASSERT_TRUE(library.Load(ModuleName().c_str(), ModuleFolder().c_str()));
    ASSERT_TRUE(library.Load(PLUGINLIBRARY_TESTMODULE_PATH, ""));
    library.Release();
    EXPECT_FALSE(ModuleIsLoaded()) << "the first module was released when the second was kept";
}

struct RefusedCase {
    const char* name;
    std::string value;
    std::string folder;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class PluginLibraryRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PluginLibraryRefuses, WithoutLoadingAnything) {
    VovEdoTest::ScopedEnvironment env("VOVEDO_HUGE", std::string(5000, 'h'));
    CPluginLibrary library;
    EXPECT_FALSE(library.Load(GetParam().value, GetParam().folder));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.Error().find(GetParam().reason), std::string::npos) << library.Error();
}

INSTANTIATE_TEST_SUITE_P(
    PluginLibrary, PluginLibraryRefuses,
    ::testing::Values(RefusedCase{"EmptyName", "", "/tmp", "empty"},
                      RefusedCase{"NameOfAnUnsetVariable", "$(VOVEDO_UNSET_VARIABLE)", "/tmp", "empty"},
                      RefusedCase{"RelativeNameWithoutFolder", "my.so", "", "no plug-in folder"},
                      RefusedCase{"HugeVariable", "$(VOVEDO_HUGE)", "/tmp", "more than 4096"},
                      RefusedCase{"PathTooLongWithTheFolder", std::string(4000, 'n'), std::string(200, 'f'), "longer than"},
                      RefusedCase{"NulByte", std::string("my\0.so", 6), "/tmp", "NUL"},
                      RefusedCase{"MissingFile", "missing.so", "/nonexistent", "missing.so"},
                      RefusedCase{"Folder", "/tmp", "", "a folder"},
                      RefusedCase{"Device", "/dev/zero", "", "a device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
