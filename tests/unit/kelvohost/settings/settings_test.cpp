#include <kelvo/environment.h>
#include <kelvo/settings.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <files/filekinds.h>
#include <logcapture/logcapture.h>

#include "../tempfile.h"

namespace {

using GenICam::gcstring;
using Kelvo::CKelvoSettings;

constexpr const char* kName = "TransportLayerPluginX64";

// A settings file for one test, named by KELVO_SETTINGS_FILE while the fixture lives.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_file.Path().empty());
        m_env.Unset(std::string("KELVO_SETTING_") + kName);
        m_env.Set("KELVO_SETTINGS_FILE", m_file.Path());
    }
    void Write(const std::string& text) { m_file.Write(text); }

    VovEdoTest::TempFile m_file{"vovedo-settings"};
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_F(Settings, EnvironmentComesFirst) {
    Write("TransportLayerPluginX64=fromfile.so\n");
    m_env.Set("KELVO_SETTING_TransportLayerPluginX64", "fromenv.so");
    gcstring value;
    ASSERT_TRUE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_EQ(value, "fromenv.so");

    // Even an empty variable is a setting that exists.
    m_env.Set("KELVO_SETTING_TransportLayerPluginX64", "");
    ASSERT_TRUE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_EQ(value, "");
}

TEST_F(Settings, FileIsReadAfreshAtEachCall) {
    Write("TransportLayerPluginX64 = first.so \n");
    gcstring value;
    ASSERT_TRUE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_EQ(value, "first.so");
    Write("TransportLayerPluginX64=second.so\n");
    ASSERT_TRUE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_EQ(value, "second.so");
}

TEST_F(Settings, MissingLeavesValueUntouched) {
    Write("Other=1\n");
    gcstring value("kept");
    EXPECT_FALSE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_EQ(value, "kept");

    m_env.Set("KELVO_SETTINGS_FILE", m_file.Path() + ".does-not-exist");
    EXPECT_FALSE(CKelvoSettings::GetSetting(kName, value));
    m_env.Unset("KELVO_SETTINGS_FILE");
    EXPECT_FALSE(CKelvoSettings::GetSetting(kName, value));
    EXPECT_FALSE(CKelvoSettings::GetSetting("", value));
    EXPECT_EQ(value, "kept");
}

TEST_F(Settings, NameWithEqualsNeverMatches) {
    // Without the check, the lookup of "A=B" would answer from a variable "KELVO_SETTING_A" = "B=x".
    m_env.Set("KELVO_SETTING_A", "B=x");
    Write("A=B=y\n");
    gcstring value("kept");
    EXPECT_FALSE(CKelvoSettings::GetSetting("A=B", value));
    EXPECT_EQ(value, "kept");
    ASSERT_TRUE(CKelvoSettings::GetSetting("A", value));
    EXPECT_EQ(value, "B=x");
}

// What KELVO_SETTINGS_FILE may name by mistake or malice. Only a regular file within the size
// limit is read; anything else holds no settings, logs one line naming it and never throws, hangs
// or reads without end.
const std::string kSettingText = "\nTransportLayerPluginX64=end.so\n";

class SettingsFileKind : public ::testing::TestWithParam<VovEdoTest::FileKindCase> {
protected:
    void SetUp() override { m_env.Unset(std::string("KELVO_SETTING_") + kName); }

    VovEdoTest::ScratchFolder m_folder{"vovedo-settings"};
    VovEdoTest::ScopedEnvironment m_env;
};

TEST_P(SettingsFileKind, OnlyABoundedRegularFileIsRead) {
    const VovEdoTest::FileKindCase& c = GetParam();
    const std::string path = c.make(m_folder.Path());
    m_env.Set("KELVO_SETTINGS_FILE", path);
    VovEdoTest::LogCapture log;
    gcstring value("untouched");
    bool found = false;
    EXPECT_NO_THROW(found = CKelvoSettings::GetSetting(kName, value));
    if (c.reason == nullptr) {
        EXPECT_TRUE(found);
        EXPECT_EQ(value, "end.so");
        EXPECT_TRUE(log.Records().empty());
        return;
    }
    EXPECT_FALSE(found);
    EXPECT_EQ(value, "untouched");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "kelvo.base.Settings");
    EXPECT_EQ(records[0].level, Kelvo::kLogOddity);
    EXPECT_NE(records[0].text.find("'" + path + "'"), std::string::npos) << records[0].text;
    EXPECT_NE(records[0].text.find(c.reason), std::string::npos) << records[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsFileKind,
    ::testing::Values(
        VovEdoTest::FolderKind(), VovEdoTest::FifoKind(), VovEdoTest::EndlessDeviceKind(),
        VovEdoTest::DanglingLinkKind(), VovEdoTest::TooLargeKind(Kelvo::kSettingsFileLimit, kSettingText),
        VovEdoTest::FileKindCase{"Missing", [](const auto& folder) { return (folder / "missing").string(); },
                                 "No such file"},
        VovEdoTest::FileKindCase{"AtTheLimit",
                                 [](const auto& folder) {
                                     return VovEdoTest::MakeSizedFile(folder / "limit", kSettingText,
                                                                      Kelvo::kSettingsFileLimit);
                                 },
                                 nullptr},
        VovEdoTest::FileKindCase{"LinkToAFile",
                                 [](const auto& folder) {
                                     const auto link = folder / "link";
                                     std::filesystem::create_symlink(
                                         VovEdoTest::MakeSizedFile(folder / "small", kSettingText, 100), link);
                                     return link.string();
                                 },
                                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The file's rules, on text.
struct TextCase {
    const char* name;
    const char* text;
    bool found;
    const char* value;
};

class SettingsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, FindsTheValue) {
    const TextCase& c = GetParam();
    gcstring value("untouched");
    EXPECT_EQ(CKelvoSettings::FindSettingInText(c.text, "Plugin", value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsText,
    ::testing::Values(TextCase{"Plain", "Plugin=a.so", true, "a.so"},
                      TextCase{"Trimmed", "  Plugin \t=\t a b.so  \r\n", true, "a b.so"},
                      TextCase{"EmptyValue", "Plugin=\n", true, ""},
                      TextCase{"ValueKeepsEquals", "Plugin=a=b", true, "a=b"},
                      TextCase{"ValueKeepsHash", "Plugin=dir#1/a.so", true, "dir#1/a.so"},
                      TextCase{"CommentedOut", "# Plugin=a.so\n", false, ""},
                      TextCase{"IndentedComment", "   #Plugin=a.so\n", false, ""},
                      TextCase{"LastLineWins", "Plugin=a\nPlugin=b\n", true, "b"},
                      TextCase{"BadLinesIgnored", "garbage\n=x\nPlugin\nPlugin=ok\n", true, "ok"},
                      TextCase{"NameIsCaseSensitive", "plugin=a", false, ""},
                      TextCase{"PrefixIsNotAMatch", "PluginX=a\nPlugi=b", false, ""},
                      TextCase{"ByteOrderMark", "\xEF\xBB\xBFPlugin=bom", true, "bom"},
                      TextCase{"CrLfLines", "A=1\r\nPlugin=crlf\r\nB=2\r\n", true, "crlf"},
                      TextCase{"NoTrailingNewline", "A=1\nPlugin=end", true, "end"},
                      TextCase{"Empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Environment, FullValueOrNothing) {
    VovEdoTest::ScopedEnvironment env;
    const std::string longValue(1000, 'v');
    env.Set("VOVEDO_HOST_TEST_VARIABLE", longValue);
    gcstring value;
    ASSERT_TRUE(Kelvo::GetValueOfEnvironmentVariable("VOVEDO_HOST_TEST_VARIABLE", value));
    EXPECT_EQ(value, longValue) << "no 256-byte bound on this read";

    env.Set("VOVEDO_HOST_TEST_VARIABLE", "");
    ASSERT_TRUE(Kelvo::GetValueOfEnvironmentVariable("VOVEDO_HOST_TEST_VARIABLE", value));
    EXPECT_EQ(value, "");

    env.Unset("VOVEDO_HOST_TEST_VARIABLE");
    value = "kept";
    EXPECT_FALSE(Kelvo::GetValueOfEnvironmentVariable("VOVEDO_HOST_TEST_VARIABLE", value));
    EXPECT_EQ(value, "kept");
}

} // namespace
