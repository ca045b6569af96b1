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

extern char** environ;

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs kelvo with `args`. The child gets this process's environment without any KELVO_
// variable, plus `variables` (a nullopt value leaves the variable unset). Its stdout goes to
// `stdoutPath` when given, else it is captured.
Result RunKelvo(const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& variables,
                const char* stdoutPath = nullptr) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "KELVO_", 6) != 0)
            environment.push_back(*entry);
    }
    for (const auto& [name, value] : variables) {
        if (value)
            environment.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStorage{KELVO_BINARY};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStorage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    char folder[] = "/tmp/kelvo_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string outPath = std::string(folder) + "/out";
    const std::string errPath = std::string(folder) + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath ? stdoutPath : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    Result result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(folder);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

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
        UsageCase{"NoSubcommand", {}, 2, nullptr, "kelvo: a command is required (list)\n"},
        UsageCase{"UnknownSubcommand", {"frobnicate"}, 2, nullptr, "kelvo: unknown command \"frobnicate\" (commands: list)\n"},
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
        UsageCase{"CamerasEmpty", {"--cameras", "", "list"}, 2, nullptr, "--cameras: \"\" is not a number\n"}),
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

} // namespace
