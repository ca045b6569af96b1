#include <kelvo/environment.h>
#include <kelvo/settings.h>

#include <string>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>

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
