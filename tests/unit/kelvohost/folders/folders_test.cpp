#include <kelvo/folders.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>

namespace {

using Kelvo::getKelvoFolderPath;

// The default folders lie beside the host library's file, wherever the tree is: here the build
// tree's lib/kelvo/<name>.
std::string BesideKelvoBase(const char* name) {
    return (std::filesystem::weakly_canonical(KELVOBASE_DIR) / "kelvo" / name).string();
}

// Each case starts from an environment without any of the variables the folders read.
struct FolderCase {
    const char* name;
    int type;
    std::vector<std::pair<const char*, const char*>> env;
    std::string expected;
};

class Folder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Folder, FollowsTheEnvironment) {
    const FolderCase& c = GetParam();
    VovEdoTest::ScopedEnvironment env;
    for (const char* name : {"KELVO_PLUGIN_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "TMPDIR"})
        env.Unset(name);
    for (const auto& [name, value] : c.env)
        env.Set(name, value);
    EXPECT_EQ(getKelvoFolderPath(c.type).str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Folder,
    ::testing::Values(
        FolderCase{"PluginsFromVariable", 4, {{"KELVO_PLUGIN_DIR", "plugins/here"}}, "plugins/here"},
        FolderCase{"PluginsTrailingSeparatorDropped", 4, {{"KELVO_PLUGIN_DIR", "plugins/here//"}}, "plugins/here"},
        FolderCase{"PluginsDefault", 4, {}, BesideKelvoBase("plugins")},
        FolderCase{"PluginsEmptyVariableIsUnset", 4, {{"KELVO_PLUGIN_DIR", ""}}, BesideKelvoBase("plugins")},
        FolderCase{"PluginsRootStaysRoot", 4, {{"KELVO_PLUGIN_DIR", "/"}}, "/"},
        FolderCase{"TransportLayers", Kelvo::KelvoFolder_TransportLayers, {}, BesideKelvoBase("tl")},
        FolderCase{"TransportLayersIgnorePluginVariable", Kelvo::KelvoFolder_TransportLayers,
                   {{"KELVO_PLUGIN_DIR", "plugins/here"}}, BesideKelvoBase("tl")},
        FolderCase{"SettingsFromXdg", Kelvo::KelvoFolder_UserSettings, {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "home"}},
                   "cfg/kelvo"},
        FolderCase{"SettingsFromHome", Kelvo::KelvoFolder_UserSettings, {{"HOME", "home"}}, "home/.config/kelvo"},
        FolderCase{"SettingsWithoutHome", Kelvo::KelvoFolder_UserSettings, {}, ""},
        FolderCase{"DataFromHome", Kelvo::KelvoFolder_UserData, {{"HOME", "home"}}, "home/.local/share/kelvo"},
        FolderCase{"TempFromTmpdir", Kelvo::KelvoFolder_Temp, {{"TMPDIR", "."}}, "."},
        FolderCase{"UnknownType", 99, {{"HOME", "home"}}, ""},
        FolderCase{"NegativeType", -1, {{"HOME", "home"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Folders, PluginPathJoinsWithTheSeparator) {
    VovEdoTest::ScopedEnvironment env("KELVO_PLUGIN_DIR", "plugins/");
    EXPECT_EQ(Kelvo::getKelvoPathSeperator(), "/");
    EXPECT_EQ(getKelvoFolderPath(4) + Kelvo::getKelvoPathSeperator() + "interceptor.so", "plugins/interceptor.so");
}

} // namespace
