// Settings files of the emulated cameras: their names, the DeviceUserID line read for
// enumeration, the exception switch, and loading and saving a camera's node map through a small
// stand-in device.
#include "cameramodel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <device/stubdevice.h>
#include <logcapture/logcapture.h>

#include "kelvovovedodevicesettings.h"

namespace {

constexpr const char* kFolderVariable = "KELVO_VOVEDO_PFS_PATH";
constexpr const char* kExceptionVariable = "KELVO_VOVEDO_PFS_ALLOWEXCEPTION";

// A device as the settings steps see it: a record and a camera node map, nothing else.
class CStandInDevice : public VovEdoTest::CStubDevice {
public:
    explicit CStandInDevice(const char* serial) {
        m_info.SetSerialNumber(serial);
        m_info.SetFriendlyName(std::string("Dravik Emulation (") + serial + ")");
    }

    GenApi::INodeMap* GetNodeMap() override {
        if (failNodeMap)
            throw std::runtime_error("no node map here");
        return noNodeMap ? nullptr : camera.Map;
    }

    GenApi::IInteger& Integer(const char* name) { return camera.Get<GenApi::IInteger>(name); }
    GenApi::IString& String(const char* name) { return camera.Get<GenApi::IString>(name); }

    CameraModel::CCameraNodeMap camera;
    bool noNodeMap = false;
    bool failNodeMap = false;
};

// A fresh folder for one test, removed afterwards; KELVO_VOVEDO_PFS_PATH names it.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vovedo_settings_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_env.Set(kFolderVariable, m_folder);
        m_env.Unset(kExceptionVariable);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string FileOf(const char* serial) const { return m_folder + "/VovEdo_" + serial + ".pfs"; }
    void Write(const char* serial, const std::string& text) const {
        std::ofstream(FileOf(serial), std::ios::binary) << text;
    }
    std::string Read(const char* serial) const {
        std::ifstream in(FileOf(serial), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    VovEdoTest::ScopedEnvironment m_env;
    std::string m_folder;
};

// ---- file names -------------------------------------------------------------------------------

struct PathCase {
    const char* name;
    std::optional<std::string> folder; // nullopt: variable unset
    std::string serial;
    std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SettingsPathTest, JoinsFolderSeparatorAndSerial) {
    const PathCase& c = GetParam();
    VovEdoTest::ScopedEnvironment env;
    if (c.folder)
        env.Set(kFolderVariable, *c.folder);
    else
        env.Unset(kFolderVariable);
    EXPECT_EQ(VovEdo::GetSettingsFilePath(GenICam::gcstring(c.serial.data(), c.serial.size())).str(), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsPathTest,
    ::testing::Values(PathCase{"Unset", std::nullopt, "0815-0000", ""},
                      PathCase{"Folder", "/var/cams", "0815-0000", "/var/cams/VovEdo_0815-0000.pfs"},
                      PathCase{"FolderWithSeparatorGetsASecondOne", "/var/cams/", "0815-0001",
                               "/var/cams//VovEdo_0815-0001.pfs"},
                      // Not the root folder: empty counts as unset, "." names the current folder.
                      PathCase{"EmptyFolderHasNoFile", "", "0815-0000", ""},
                      PathCase{"CurrentFolder", ".", "0815-0000", "./VovEdo_0815-0000.pfs"},
                      PathCase{"RelativeFolderUnchanged", " my cams ", "0815-0002",
                               " my cams /VovEdo_0815-0002.pfs"},
                      PathCase{"AnySerialWithoutSeparator", "/c", "..", "/c/VovEdo_...pfs"},
                      PathCase{"SerialWithSeparatorHasNoFile", "/c", "0815-0000/../../etc/x", ""},
                      PathCase{"SerialWithZeroByteHasNoFile", "/c", std::string("0815\0x", 6), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the DeviceUserID line --------------------------------------------------------------------

struct UserIdCase {
    const char* name;
    std::string content;
    std::string userId;
};

void PrintTo(const UserIdCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsUserIdTest : public SettingsTest, public ::testing::WithParamInterface<UserIdCase> {};

TEST_P(SettingsUserIdTest, ReadsTheFirstDeviceUserIdLine) {
    const UserIdCase& c = GetParam();
    Write("0815-0000", c.content);
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0000").str(), c.userId);
}

const std::string kLongLine(1 << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsUserIdTest,
    ::testing::Values(
        UserIdCase{"Name", "DeviceUserID\tLeft\n", "Left"},
        UserIdCase{"AmongOtherLines", "# {header}\nGainRaw\t500\n\nDeviceUserID\tRight\nWidth\t64\n", "Right"},
        UserIdCase{"LastLineWithoutNewlineIgnored", "GainRaw\t500\nDeviceUserID\tLeft", ""},
        UserIdCase{"BlankInsteadOfTab", "DeviceUserID Left\n", ""},
        UserIdCase{"OtherCase", "deviceuserid\tLeft\nDEVICEUSERID\tLeft\n", ""},
        UserIdCase{"LeadingBlank", " DeviceUserID\tLeft\n", ""},
        UserIdCase{"LongerName", "DeviceUserIDs\tLeft\n", ""},
        UserIdCase{"CrLfLineEnd", "DeviceUserID\tLeft\r\n", "Left"},
        UserIdCase{"LoneCrKept", "DeviceUserID\tA\rB\n", "A\rB"},
        UserIdCase{"NotTrimmed", "DeviceUserID\t  Left \t\n", "  Left \t"},
        UserIdCase{"TabInsideKept", "DeviceUserID\tA\tB\n", "A\tB"},
        UserIdCase{"FirstLineWins", "DeviceUserID\tA\nDeviceUserID\tB\n", "A"},
        UserIdCase{"EmptyRestWins", "DeviceUserID\t\nDeviceUserID\tB\n", ""},
        UserIdCase{"ZeroByteInName", std::string("DeviceUserID\tA\0B\n", 17), std::string("A\0B", 3)},
        UserIdCase{"NonTextBytes", std::string("\xff\xfe\0\x01\n\x80" "DeviceUserID\tx\n", 21), ""},
        UserIdCase{"LongLineBefore", kLongLine + "\nDeviceUserID\tLeft\n", "Left"},
        UserIdCase{"LongName", "DeviceUserID\t" + kLongLine + "\n", kLongLine},
        UserIdCase{"EmptyFile", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, NoUserIdWhereNoFileCanBeRead) {
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0000"), "") << "no file";
    std::filesystem::create_directory(FileOf("0815-0001"));
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0001"), "") << "a directory";
    // A FIFO without a writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(FileOf("0815-0002").c_str(), 0600), 0);
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0002"), "") << "a FIFO";

    Write("0815-0003", "DeviceUserID\tLeft\n");
    m_env.Unset(kFolderVariable);
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0003"), "") << "no folder variable";
}

// ---- the exception switch ---------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    std::optional<std::string> value;
    bool allowed;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SettingsSwitchTest, OnlyTheTextOneAllows) {
    VovEdoTest::ScopedEnvironment env;
    if (GetParam().value)
        env.Set(kExceptionVariable, *GetParam().value);
    else
        env.Unset(kExceptionVariable);
    EXPECT_EQ(VovEdo::IsSettingsExceptionAllowed(), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsSwitchTest,
                         ::testing::Values(SwitchCase{"One", "1", true}, SwitchCase{"Unset", std::nullopt, false},
                                           SwitchCase{"Empty", "", false}, SwitchCase{"LeadingZero", "01", false},
                                           SwitchCase{"TrailingBlank", "1 ", false},
                                           SwitchCase{"LeadingBlank", " 1", false}, SwitchCase{"True", "true", false},
                                           SwitchCase{"Two", "2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- loading and saving -----------------------------------------------------------------------

const char* const kLoadFailurePrefix = "Error while loading settings (file: ";

TEST_F(SettingsTest, ChangedFeaturesSurviveSaveAndLoad) {
    {
        CStandInDevice device("0815-0000");
        device.Integer("GainRaw").SetValue(500);
        device.String("DeviceUserID").SetValue("Left");
        VovEdo::SaveSettings(device);
    }
    const std::string text = Read("0815-0000");
    EXPECT_NE(text.find("\nGainRaw\t500\n"), std::string::npos) << text;
    EXPECT_EQ(VovEdo::ReadDeviceUserIdFromSettingsFile("0815-0000"), "Left") << "the writer's format is the reader's";

    VovEdoTest::LogCapture log;
    CStandInDevice reopened("0815-0000");
    VovEdo::LoadSettings(reopened);
    EXPECT_EQ(reopened.Integer("GainRaw").GetValue(), 500);
    EXPECT_EQ(reopened.String("DeviceUserID").GetValue(), "Left");
    EXPECT_FALSE(log.ContainsPart(kLoadFailurePrefix));

    CStandInDevice other("0815-0001");
    VovEdo::SaveSettings(other);
    EXPECT_NE(Read("0815-0001").find("\nGainRaw\t192\n"), std::string::npos) << "each camera has a file of its own";
}

TEST_F(SettingsTest, WithoutTheFolderVariableNothingIsTouched) {
    m_env.Unset(kFolderVariable);
    m_env.Set(kExceptionVariable, "1");
    VovEdoTest::LogCapture log;
    CStandInDevice device("0815-0000");
    device.noNodeMap = true; // the persistence service would refuse it
    EXPECT_NO_THROW(VovEdo::LoadSettings(device));
    EXPECT_NO_THROW(VovEdo::SaveSettings(device));
    EXPECT_TRUE(log.Records().empty());
}

struct FailureCase {
    const char* name;
    bool allowException;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsFailureTest : public SettingsTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (GetParam().allowException)
            m_env.Set(kExceptionVariable, "1");
    }

    // Runs `step`; with exceptions allowed it must throw a GenICam exception, otherwise return.
    template <class Step>
    void ExpectPerSwitch(Step step) {
        if (GetParam().allowException)
            EXPECT_THROW(step(), GenICam::GenericException);
        else
            EXPECT_NO_THROW(step());
    }
};

TEST_P(SettingsFailureTest, MissingFileAtLoadIsLoggedOrThrown) {
    VovEdoTest::LogCapture log;
    CStandInDevice device("0815-0000");
    std::string description;
    try {
        VovEdo::LoadSettings(device);
    } catch (const GenICam::GenericException& e) {
        description = e.GetDescription();
    }
    const std::string file = FileOf("0815-0000");
    if (GetParam().allowException) {
        EXPECT_NE(description.find(file), std::string::npos) << description;
        EXPECT_FALSE(log.ContainsPart(kLoadFailurePrefix));
        return;
    }
    EXPECT_EQ(description, "");
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Kelvo.VovEdo.Device");
    EXPECT_EQ(records[0].level, 0x80u);
    // The persistence service's own reason follows its quoted file name.
    const std::string expectedStart =
        kLoadFailurePrefix + file + ") of device 'Dravik Emulation (0815-0000)' (Error: Cannot read feature file '" + file + "'";
    EXPECT_EQ(records[0].text.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(records[0].text.substr(records[0].text.size() - 2), ").");
}

TEST_P(SettingsFailureTest, RefusedValueAtLoadIsLoggedOrThrownAfterTheOthersAreRestored) {
    Write("0815-0000", "GainRaw\t1\nExposureTimeRaw\t20000\n");
    VovEdoTest::LogCapture log;
    CStandInDevice device("0815-0000");
    ExpectPerSwitch([&] { VovEdo::LoadSettings(device); });
    EXPECT_EQ(device.Integer("ExposureTimeRaw").GetValue(), 20000);
    EXPECT_EQ(device.Integer("GainRaw").GetValue(), 192);
    EXPECT_EQ(log.ContainsPart(kLoadFailurePrefix), !GetParam().allowException);
}

TEST_P(SettingsFailureTest, UnwritableFileAtSaveIsLoggedAndThrownPerSwitch) {
    m_env.Set(kFolderVariable, m_folder + "/missing");
    VovEdoTest::LogCapture log;
    CStandInDevice device("0815-0000");
    ExpectPerSwitch([&] { VovEdo::SaveSettings(device); });
    // Logged either way: otherwise the lost settings would go unnoticed.
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "Kelvo.VovEdo.Device");
    EXPECT_EQ(records[0].level, 0x80u);
    const std::string file = m_folder + "/missing/VovEdo_0815-0000.pfs";
    const std::string expectedStart =
        "Error while saving settings (file: " + file +
        ") of device 'Dravik Emulation (0815-0000)' (Error: Cannot write feature file '" + file + "'";
    EXPECT_EQ(records[0].text.substr(0, expectedStart.size()), expectedStart);
}

TEST_P(SettingsFailureTest, OtherExceptionsPassThrough) {
    CStandInDevice device("0815-0000");
    device.failNodeMap = true;
    EXPECT_THROW(VovEdo::LoadSettings(device), std::runtime_error);
    EXPECT_THROW(VovEdo::SaveSettings(device), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsFailureTest,
                         ::testing::Values(FailureCase{"Tolerated", false}, FailureCase{"Thrown", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
