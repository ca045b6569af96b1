// The kelvo tool as a user runs it: exit codes, messages, output formats and the camera count.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvorun.h"

namespace {

using namespace KelvoRun;

// The tsv rows of one device class.
std::vector<std::string> RowsOf(const std::string& out, const std::string& deviceClass) {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(out)) {
        if (line.rfind(deviceClass + "\t", 0) == 0)
            rows.push_back(line);
    }
    return rows;
}

// No plug-in folder of its own, and the emulation in the built-in folder restricted away: nothing
// offers devices, and nothing is wrong.
const std::map<std::string, std::optional<std::string>> kNothing{{"KELVO_TL_PATH", EMPTY_TL_DIR},
                                                                 {"KELVO_USE_TL", "NoSuchClass"}};

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* stdoutPart; // expected inside stdout; null: stdout empty
    const char* stderrPart; // expected inside stderr; null: stderr empty
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(KelvoUsageTest, ExitsWithTheExpectedCodeAndSaysWhy) {
    const UsageCase& c = GetParam();
    Result result = RunKelvo(c.args, kNothing);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.stdoutPart)
        EXPECT_NE(result.out.find(c.stdoutPart), std::string::npos) << result.out;
    else
        EXPECT_EQ(result.out, "");
    if (c.stderrPart)
        EXPECT_NE(result.err.find(c.stderrPart), std::string::npos) << result.err;
    else
        EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoUsageTest,
    ::testing::Values(
        UsageCase{"Version", {"--version"}, 0, "kelvo 5.1.0\n", nullptr},
        UsageCase{"Help", {"--help"}, 0, "list", nullptr},
        UsageCase{"ListHelp", {"list", "--help"}, 0, "--format", nullptr},
        UsageCase{"NoDevices", {"list"}, 0, "No devices found.\n", nullptr},
        UsageCase{"NoDevicesTsv", {"list", "--format", "tsv"}, 0, "No devices found.\n", nullptr},
        UsageCase{"NoSubcommand", {}, 2, nullptr, "kelvo: a command is required (list, info, features, get, set, grab, serve, view)\n"},
        UsageCase{"UnknownSubcommand", {"frobnicate"}, 2, nullptr, "kelvo: unknown command \"frobnicate\" (commands: list, info, features, get, set, grab, serve, view)\n"},
        UsageCase{"UnknownSubcommandBeforeOptions", {"--cameras", "2", "lsit"}, 2, nullptr, "unknown command \"lsit\""},
        UsageCase{"UnknownOption", {"list", "--colour"}, 2, nullptr, "kelvo: unexpected argument \"--colour\"\n"},
        UsageCase{"UnknownGlobalOption", {"--colour", "list"}, 2, nullptr, "unexpected argument \"--colour\""},
        UsageCase{"ExtraArgument", {"list", "extra"}, 2, nullptr, "kelvo: unexpected argument \"extra\"\n"},
        UsageCase{"UnknownFormat", {"list", "--format", "xml"}, 2, nullptr, "--format: xml not in {table,tsv}"},
        UsageCase{"ZeroCameras", {"--cameras", "0", "list"}, 2, nullptr, "--cameras: 0 is outside 1..256\n"},
        UsageCase{"TooManyCameras", {"--cameras", "257", "list"}, 2, nullptr, "--cameras: 257 is outside 1..256\n"},
        UsageCase{"NegativeCameras", {"--cameras", "-1", "list"}, 2, nullptr, "--cameras: -1 is outside 1..256\n"},
        UsageCase{"CamerasBeyondEveryInteger", {"--cameras", "99999999999999999999", "list"}, 2, nullptr,
                  "--cameras: 99999999999999999999 is outside 1..256\n"},
        UsageCase{"CamerasNotANumber", {"--cameras", "abc", "list"}, 2, nullptr, "--cameras: \"abc\" is not a number\n"},
        UsageCase{"CamerasTrailingText", {"--cameras", "3x", "list"}, 2, nullptr, "--cameras: \"3x\" is not a number\n"},
        UsageCase{"CamerasEmpty", {"--cameras", "", "list"}, 2, nullptr, "--cameras: \"\" is not a number\n"},
        UsageCase{"FeaturesHelp", {"features", "--help"}, 0, "device", nullptr},
        UsageCase{"SetHelp", {"set", "--help"}, 0, "FEATURE=VALUE", nullptr},
        UsageCase{"InfoExtraArgument", {"info", "0", "extra"}, 2, nullptr, "unexpected argument \"extra\""},
        UsageCase{"InfoUnknownFormat", {"info", "--format", "xml"}, 2, nullptr, "--format: xml not in {table,tsv}"},
        UsageCase{"FeaturesExtraArgument", {"features", "0", "extra"}, 2, nullptr, "unexpected argument \"extra\""},
        UsageCase{"GetWithoutDevice", {"get"}, 2, nullptr, "is required"},
        UsageCase{"GetWithoutFeatures", {"get", "0"}, 2, nullptr, "is required"},
        UsageCase{"SetWithoutDevice", {"set"}, 2, nullptr, "is required"},
        UsageCase{"SetWithoutAssignments", {"set", "0"}, 2, nullptr, "is required"},
        UsageCase{"SetWithoutEquals", {"set", "0", "GainRaw"}, 2, nullptr, "GainRaw"},
        UsageCase{"SetEmptyName", {"set", "0", "=500"}, 2, nullptr, "expected Feature=Value"},
        UsageCase{"SetOnlyEquals", {"set", "0", "=="}, 2, nullptr, "expected Feature=Value"},
        UsageCase{"SetEmptyArgument", {"set", "0", ""}, 2, nullptr, "expected Feature=Value"},
        UsageCase{"SetHugeArgumentWithoutEquals", {"set", "0", std::string(100000, 'x')}, 2, nullptr, "expected Feature=Value"},
        UsageCase{"SetBadFormAfterGoodOnes", {"set", "0", "GainRaw=500", "Width"}, 2, nullptr, "Width"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* stderrLine;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KelvoFailureTest, SaysWhatFailedInOneLine) {
    const FailureCase& c = GetParam();
    Result result = RunKelvo(c.args, kNothing);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string(c.stderrLine) + "\n");
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoFailureTest,
    ::testing::Values(FailureCase{"InfoWithoutDevices", {"info"}, "kelvo info: No devices found."},
                      FailureCase{"FeaturesWithoutDevices", {"features", "0815-0000"}, "kelvo features: No devices found."},
                      FailureCase{"GetWithoutDevices", {"get", "", "GainRaw"}, "kelvo get: No devices found."},
                      FailureCase{"SetWithoutDevices", {"set", "0", "GainRaw=500"}, "kelvo set: No devices found."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelvoListTest, NoDevicesIsExactlyOneLine) {
    Result result = RunKelvo({"list"}, kNothing);
    EXPECT_EQ(result.out, "No devices found.\n");
}

// The test plug-ins beside a working one, with the emulation restricted away.
const std::map<std::string, std::optional<std::string>> kAlpha{{"KELVO_TL_PATH", ALPHA_TL_DIR},
                                                               {"KELVO_USE_TL", "TestAlpha"}};

TEST(KelvoListTest, TsvHasAHeaderAndOneSortedRowPerDevice) {
    Result result = RunKelvo({"list", "--format", "tsv"}, kAlpha);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "DeviceClass\tSerialNumber\tFriendlyName\tFullName\tUserDefinedName\n"
              "TestAlpha\tA1\tTest alpha A1\talpha (A1)\t\n"
              "TestAlpha\tB2\tTest alpha B2\talpha (B2)\t\n"
              "TestAlpha\tC3\tTest alpha C3\talpha (C3)\t\n");
    EXPECT_EQ(result.err, "") << "broken plug-ins beside the good one are skipped quietly";
}

TEST(KelvoListTest, TableAlignsColumnsAndNumbersTheDevices) {
    Result result = RunKelvo({"list"}, kAlpha);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "#  DeviceClass  SerialNumber  FriendlyName   FullName    UserDefinedName\n"
              "0  TestAlpha    A1            Test alpha A1  alpha (A1)\n"
              "1  TestAlpha    B2            Test alpha B2  alpha (B2)\n"
              "2  TestAlpha    C3            Test alpha C3  alpha (C3)\n");
}

struct OutputCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> variables;
    const char* error; // the whole of stderr
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(KelvoOutputTest, AFailedWriteToStdoutFails) {
    const OutputCase& c = GetParam();
    Result result = RunKelvo(c.args, c.variables, "/dev/full");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoOutputTest,
    ::testing::Values(
        OutputCase{"Table", {"list"}, kAlpha, "kelvo list: cannot write to standard output: No space left on device\n"},
        OutputCase{"Tsv", {"list", "--format", "tsv"}, kAlpha,
                   "kelvo list: cannot write to standard output: No space left on device\n"},
        OutputCase{"NoDevices", {"list"}, kNothing, "kelvo list: cannot write to standard output: No space left on device\n"},
        OutputCase{"Help", {"--help"}, kNothing, "kelvo: cannot write to standard output: No space left on device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelvoInfoTest, PrintsTheRecordOfTheSelectedDevice) {
    const auto& alpha = kAlpha;
    Result result = RunKelvo({"info", "B2"}, alpha);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "Property         Value\n"
              "DeviceClass      TestAlpha\n"
              "FriendlyName     Test alpha B2\n"
              "FullName         alpha (B2)\n"
              "ModelName        Test\n"
              "SerialNumber     B2\n"
              "UserDefinedName\n"
              "VendorName       alpha\n");

    result = RunKelvo({"info", "--format", "tsv"}, alpha);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\nSerialNumber\tA1\n"), std::string::npos) << "the first device: " << result.out;
}

TEST(KelvoInfoTest, DeviceWithoutNodeMapIsNamed) {
    const auto& alpha = kAlpha;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"features", "A1"}, {"get", "A1", "GainRaw"}, {"set", "A1", "GainRaw=500"}}) {
        Result result = RunKelvo(args, alpha);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        EXPECT_EQ(result.err, "kelvo " + args[0] + ": the device A1 has no node map\n");
    }
}

// The camera count against the real emulation plug-in, which the tool finds in its built-in folder:
// the number of cameras listed is what the plug-in makes of KELVO_VOVEDO, and the tool's warning
// must say the same.
struct CamerasCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> variable; // KELVO_VOVEDO of the caller
    size_t cameras;
    std::string error; // the whole of stderr
};

void PrintTo(const CamerasCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoCamerasTest : public ::testing::TestWithParam<CamerasCase> {};

TEST_P(KelvoCamerasTest, ListsWhatThePluginMakesOfTheCountAndWarnsWhenItIsNotTheCountAskedFor) {
    const CamerasCase& c = GetParam();
    std::vector<std::string> args{"list", "--format", "tsv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result result = RunKelvo(args, {{"KELVO_TL_PATH", EMPTY_TL_DIR}, {"KELVO_VOVEDO", c.variable}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(RowsOf(result.out, "DravikVovEdo").size(), c.cameras) << result.out;
    EXPECT_EQ(result.err, c.error);
}

std::string Warning(const std::string& quoted, const char* offers) {
    return "kelvo: warning: KELVO_VOVEDO " + quoted + " is not a camera count from 1 to 256; the emulation offers " +
           offers + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoCamerasTest,
    ::testing::Values(
        CamerasCase{"DefaultIsOne", {}, std::nullopt, 1, ""},
        CamerasCase{"OptionBeforeSubcommand", {"--cameras", "3"}, std::nullopt, 3, ""},
        CamerasCase{"OptionAfterSubcommand", {"--cameras", "4"}, std::nullopt, 4, ""},
        CamerasCase{"VariableWithoutOption", {}, "2", 2, ""},
        CamerasCase{"OptionWinsOverVariable", {"--cameras", "3"}, "2", 3, ""},
        CamerasCase{"OptionWinsOverEmptyVariable", {"--cameras", "3"}, "", 3, ""},
        CamerasCase{"OptionWinsOverUnusableVariableSilently", {"--cameras", "3"}, "3x", 3, ""},
        CamerasCase{"OptionMaximum", {"--cameras", "256"}, std::nullopt, 256, ""},
        CamerasCase{"LeadingBlank", {}, " 7", 7, ""},
        CamerasCase{"PlusSign", {}, "+2", 2, ""},
        CamerasCase{"LeadingZeros", {}, "007", 7, ""},
        CamerasCase{"Maximum", {}, "256", 256, ""},
        CamerasCase{"TrailingText", {}, "3x", 0, Warning("\"3x\"", "no cameras")},
        CamerasCase{"TrailingBlank", {}, "3 ", 0, Warning("\"3 \"", "no cameras")},
        CamerasCase{"Negative", {}, "-1", 0, Warning("\"-1\"", "no cameras")},
        CamerasCase{"Zero", {}, "0", 0, Warning("\"0\"", "no cameras")},
        CamerasCase{"Empty", {}, "", 0, Warning("\"\"", "no cameras")},
        CamerasCase{"Hexadecimal", {}, "0x10", 0, Warning("\"0x10\"", "no cameras")},
        CamerasCase{"AboveMaximum", {}, "300", 256, Warning("\"300\"", "256 cameras")},
        CamerasCase{"BeyondEveryInteger", {}, "99999999999999999999", 256,
                    Warning("\"99999999999999999999\"", "256 cameras")},
        CamerasCase{"LineBreakStaysOneLine", {}, "2\n\x1b[2J", 0, Warning("\"2\\x0a\\x1b[2J\"", "no cameras")},
        CamerasCase{"QuotesEscaped", {}, "\"1\"", 0, Warning("\"\\\"1\\\"\"", "no cameras")},
        // The plug-in cannot read a value this long at all, whatever number it spells.
        CamerasCase{"TooLongToRead", {}, std::string(255, '0') + "1", 0,
                    Warning("\"" + std::string(40, '0') + "\"... (256 bytes)", "no cameras")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the emulated camera, as a new user drives it -----------------------------------------------

// The first line of `out` that starts with `start`, or empty.
std::string LineStartingWith(const std::string& out, const std::string& start) {
    for (const std::string& line : Lines(out)) {
        if (line.rfind(start, 0) == 0)
            return line;
    }
    return std::string();
}

TEST(KelvoCameraTest, FeaturesShowsTheCategoryTree) {
    Result result = RunKelvo({"features", "0815-0001"}, Emulation("2"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 8), "Feature ");
    std::vector<std::string> categories;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] != ' ')
            categories.push_back(lines[i]);
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"AnalogControls", "ImageFormat", "AOI", "AcquisitionTrigger",
                                                    "DeviceInformation", "TransportLayer"}))
        << result.out;
    const std::string gain = LineStartingWith(result.out, "  GainRaw ");
    EXPECT_NE(gain.find(" 192 "), std::string::npos) << gain;
    EXPECT_NE(gain.find(" RW "), std::string::npos) << gain;
    EXPECT_NE(gain.find("192..1023"), std::string::npos) << gain;
    EXPECT_NE(LineStartingWith(result.out, "  PixelFormat ").find("Mono8, Mono16"), std::string::npos);
    EXPECT_NE(LineStartingWith(result.out, "  SensorWidth ").find(" RO "), std::string::npos);
    const std::string trigger = LineStartingWith(result.out, "  TriggerSoftware ");
    EXPECT_NE(trigger.find(" (command) "), std::string::npos) << trigger;
    EXPECT_EQ(trigger.substr(trigger.size() - 4), "  WO") << trigger;
}

// A description given with --xml whose category names a feature it does not have: the camera has
// every other feature, and the log (KELVO_LOG) names the missing one in one line.
TEST(KelvoCameraTest, DanglingCategoryEntryCostsOnlyThatEntry) {
    std::string xml = ReadFile(VOVEDO_CAMERA_DESCRIPTION);
    const std::string entry = "<pFeature>Width</pFeature>";
    const size_t at = xml.find(entry);
    ASSERT_NE(at, std::string::npos);
    xml.insert(at + entry.size(), "<pFeature>ChunkTemperature</pFeature>");
    char folder[] = "/tmp/kelvo_dangling_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/camera.xml";
    std::ofstream(path) << xml;

    Variables logged = Emulation("1");
    logged["KELVO_LOG"] = "0x80:GenApi";
    Result result = RunKelvo({"--xml", path, "features"}, logged);
    Result plain = RunKelvo({"features"}, Emulation("1"));
    unlink(path.c_str());
    rmdir(folder);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(result.out, plain.out) << "every other feature, as the camera's own description has them";
    EXPECT_EQ(result.err,
              "[GenApi] 0x080 [AOI] <pFeature> refers to missing node 'ChunkTemperature': the category leaves it out\n");
}

TEST(KelvoCameraTest, InfoShowsWhereTheDescriptionCameFrom) {
    Result result = RunKelvo({"info", "0815-0000", "--format", "tsv"}, Emulation("1"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\nSerialNumber\t0815-0000\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nXMLSource\tDevice\n"), std::string::npos) << result.out;
}

// A settings folder for one test, removed afterwards.
class KelvoSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvo_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        unlink((m_folder + "/VovEdo_0815-0000.pfs").c_str());
        rmdir(m_folder.c_str());
    }
    Variables WithSettings() const {
        Variables variables = Emulation("2");
        variables["KELVO_VOVEDO_PFS_PATH"] = m_folder;
        return variables;
    }

    std::string m_folder;
};

TEST_F(KelvoSettingsTest, SetValuesPersistIntoTheNextRun) {
    Result set = RunKelvo({"set", "0815-0000", "GainRaw=500", "DeviceUserID=Left", "PixelFormat=Mono16"}, WithSettings());
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out + set.err, "");

    Result get = RunKelvo({"get", "0815-0000", "GainRaw", "DeviceUserID", "PixelFormat"}, WithSettings());
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "500\nLeft\nMono16\n");

    Result list = RunKelvo({"list", "--format", "tsv"}, WithSettings());
    EXPECT_NE(list.out.find("\tLeft (0815-0000)\tEmulation (0815-0000)\tLeft\n"), std::string::npos) << list.out;
    EXPECT_EQ(RunKelvo({"get", "Left", "GainRaw"}, WithSettings()).out, "500\n") << "selected by its new name";

    EXPECT_EQ(RunKelvo({"get", "0815-0000", "GainRaw"}, Emulation("2")).out, "192\n")
        << "without the folder nothing is kept";
    EXPECT_EQ(RunKelvo({"get", "0815-0001", "GainRaw"}, WithSettings()).out, "192\n") << "each camera its own file";
}

TEST_F(KelvoSettingsTest, FailedWriteKeepsTheWritesBeforeIt) {
    Result set = RunKelvo({"set", "0815-0000", "GainRaw=300", "GainRaw=1", "GainRaw=400"}, WithSettings());
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_EQ(set.err, "kelvo set: GainRaw: 1 is out of range 192..1023\n");
    EXPECT_EQ(RunKelvo({"get", "0815-0000", "GainRaw"}, WithSettings()).out, "300\n");
}

TEST_F(KelvoSettingsTest, LoadFailureIsReportedWithTheSwitch) {
    Variables variables = WithSettings();
    variables["KELVO_VOVEDO_PFS_ALLOWEXCEPTION"] = "1";
    Result get = RunKelvo({"get", "0815-0000", "GainRaw"}, variables);
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(get.err, "kelvo get: Cannot read feature file '" + m_folder + "/VovEdo_0815-0000.pfs' (cannot open: No such file or directory)\n");
    // The camera was open all the same, and closing it wrote the file.
    get = RunKelvo({"get", "0815-0000", "GainRaw"}, variables);
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "192\n");
}

struct CameraErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string stderrText;
};

void PrintTo(const CameraErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoCameraErrorTest : public ::testing::TestWithParam<CameraErrorCase> {};

TEST_P(KelvoCameraErrorTest, FailsWithOneLineNamingTheFeature) {
    const CameraErrorCase& c = GetParam();
    Result result = RunKelvo(c.args, Emulation("1"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.stderrText + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoCameraErrorTest,
    ::testing::Values(
        CameraErrorCase{"OutOfRange", {"set", "0815-0000", "GainRaw=1"}, "kelvo set: GainRaw: 1 is out of range 192..1023"},
        CameraErrorCase{"FloatOutOfRange", {"set", "0815-0000", "ExposureTimeAbs=5"},
                        "kelvo set: ExposureTimeAbs: 5 is out of range 100..3000000"},
        CameraErrorCase{"UnknownFeature", {"set", "0815-0000", "Gain=200"}, "kelvo set: unknown feature 'Gain'"},
        CameraErrorCase{"UnknownFeatureGet", {"get", "0815-0000", "GainRaw", "Gain"}, "kelvo get: unknown feature 'Gain'"},
        CameraErrorCase{"Locked", {"set", "0815-0000", "TLParamsLocked=1", "Width=64"},
                        "kelvo set: Width is locked by TLParamsLocked"},
        CameraErrorCase{"LockedWhileUnlocked", {"set", "0815-0000", "AcquisitionStart=1"},
                        "kelvo set: AcquisitionStart is locked by NOT_TLParamsLocked"},
        CameraErrorCase{"ReadOnly", {"set", "0815-0000", "SensorWidth=64"},
                        "kelvo set: SensorWidth is not writable (read-only)"},
        CameraErrorCase{"NotAvailable", {"set", "0815-0000", "UserSetSelector=Default"},
                        "kelvo set: UserSetSelector is not writable (not available)"},
        CameraErrorCase{"WriteOnly", {"get", "0815-0000", "TriggerSoftware"},
                        "kelvo get: TriggerSoftware is not readable (write-only)"},
        CameraErrorCase{"Category", {"get", "0815-0000", "AOI"}, "kelvo get: AOI is a category and has no value"},
        CameraErrorCase{"NotAnEntry", {"set", "0815-0000", "PixelFormat=Mono9"},
                        "kelvo set: PixelFormat: 'Mono9' is not one of Mono8, Mono16, BGRA8Packed, BGR8Packed, "
                        "RGB8Packed, RGB16Packed"},
        CameraErrorCase{"NotAnInteger", {"set", "0815-0000", "Width=wide"}, "kelvo set: Width: 'wide' is not an integer"},
        CameraErrorCase{"HugeInteger", {"set", "0815-0000", "GainRaw=" + std::string(300, '9')},
                        "kelvo set: GainRaw: '" + std::string(40, '9') + "...' is not an integer"},
        CameraErrorCase{"UnknownDevice", {"get", "0815-0007", "GainRaw"},
                        "kelvo get: No device '0815-0007' (a serial number, user-defined name or index of 'kelvo "
                        "list')."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
