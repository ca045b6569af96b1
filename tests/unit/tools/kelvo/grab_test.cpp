// kelvo grab as a user runs it: the files it writes, several devices at once, per-device settings,
// failed frames, and the command lines it refuses.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/image.h>

#include "kelvorun.h"

namespace {

using namespace KelvoRun;
namespace fs = std::filesystem;

// A folder for one test's files, removed afterwards.
class KelvoGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvo_grab_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    Result Grab(std::vector<std::string> args, const char* cameras = "2") {
        args.insert(args.begin(), {"grab", "-o", m_folder});
        return RunKelvo(args, Emulation(cameras));
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    Kelvo::CKelvoImage Load(const std::string& name) const {
        Kelvo::CKelvoImage image;
        image.Load((m_folder + "/" + name).c_str());
        return image;
    }
    static const uint8_t* Pixels(const Kelvo::CKelvoImage& image) { return static_cast<const uint8_t*>(image.GetBuffer()); }

    std::string m_folder;
};

TEST_F(KelvoGrabTest, ThreeFramesBecomeThreePngFilesOfTheCameraImage) {
    const Result result = Grab({"0815-0000", "-n", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("0815-0000: grabbed 3, failed 0, canceled 0, ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - 5), " fps\n") << result.out;
    ASSERT_EQ(Files(), (std::vector<std::string>{"0815-0000_000000.png", "0815-0000_000001.png", "0815-0000_000002.png"}));
    for (unsigned frame = 0; frame < 3; ++frame) {
        const Kelvo::CKelvoImage image = Load(Files()[frame]);
        EXPECT_EQ(image.GetWidth(), 1024u);
        EXPECT_EQ(image.GetHeight(), 1040u);
        EXPECT_EQ(image.GetPixelType(), Kelvo::PixelType_Mono8);
        EXPECT_EQ(Pixels(image)[0], frame) << "Testimage2 moves one level per frame (Continuous)";
    }
}

struct RawCase {
    const char* name;
    const char* pixelFormat;
    uint64_t bytesPerPixel;
};

class KelvoGrabRawTest : public KelvoGrabTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(KelvoGrabRawTest, RawHoldsExactlyTheDeliveredImage) {
    const RawCase& c = GetParam();
    const Result result = Grab({"--format", "raw", "--set", "Width=64", "--set", "Height=16", "--set",
                                std::string("PixelFormat=") + c.pixelFormat});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(Files(), std::vector<std::string>{"0815-0000_000000.raw"});
    EXPECT_EQ(fs::file_size(m_folder + "/0815-0000_000000.raw"), 64u * 16u * c.bytesPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Kelvo, KelvoGrabRawTest,
                         ::testing::Values(RawCase{"Mono8", "Mono8", 1}, RawCase{"Mono16", "Mono16", 2},
                                           RawCase{"BGRA8Packed", "BGRA8Packed", 4}, RawCase{"RGB8Packed", "RGB8Packed", 3},
                                           RawCase{"RGB16Packed", "RGB16Packed", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KelvoGrabTest, TwoDevicesGrabAtOnceEachWithItsOwnSettings) {
    const Result result = Grab({"0815-0000", "0815-0001", "-n", "4", "--set", "0815-0001:TestImageSelector=Off"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("0815-0000: grabbed 4, failed 0, canceled 0, ", 0), 0u) << result.out;
    EXPECT_EQ(lines[1].rfind("0815-0001: grabbed 4, failed 0, canceled 0, ", 0), 0u) << result.out;
    ASSERT_EQ(Files().size(), 8u);
    EXPECT_EQ(Pixels(Load("0815-0000_000003.png"))[0], 3) << "Testimage2";
    const Kelvo::CKelvoImage flat = Load("0815-0001_000003.png");
    EXPECT_EQ(Pixels(flat)[0], 96) << "Off at the default exposure";
    EXPECT_EQ(Pixels(flat)[1024 * 1040 - 1], 96);
}

TEST_F(KelvoGrabTest, ColourFormatGivesColourPngs) {
    const Result result = Grab({"--set", "PixelFormat=RGB8Packed", "-n", "3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(Files().size(), 3u);
    const Kelvo::CKelvoImage image = Load("0815-0000_000002.png");
    EXPECT_EQ(image.GetPixelType(), Kelvo::PixelType_RGB8packed);
    EXPECT_EQ(image.GetWidth(), 1024u);
    const uint8_t* last = Pixels(image) + (1024 * 1040 - 1) * 3;
    const uint8_t level = (2 + 1023 + 1039) % 256;
    EXPECT_EQ(std::vector<uint8_t>(last, last + 3), (std::vector<uint8_t>{level, level, level}));
}

TEST_F(KelvoGrabTest, FailedFrameWritesNoFileAndFailsTheRun) {
    const Result result = Grab({"-n", "3", "--set", "ForceFailedBufferCount=1", "--set", "ForceFailedBuffer=1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kelvo grab: 0815-0000: frame 0 failed: The buffer was incompletely grabbed.\n");
    EXPECT_EQ(result.out.rfind("0815-0000: grabbed 2, failed 1, canceled 0, ", 0), 0u) << result.out;
    EXPECT_EQ(Files(), (std::vector<std::string>{"0815-0000_000001.png", "0815-0000_000002.png"}));
}

TEST_F(KelvoGrabTest, SingleFrameChosenBySetStartsOncePerImage) {
    const Result result = Grab({"-n", "3", "--set", "AcquisitionMode=SingleFrame"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(Files().size(), 3u);
    EXPECT_EQ(Pixels(Load("0815-0000_000002.png"))[0], 2) << "SingleFrame keeps counting across starts";
}

struct GrabErrorCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* stderrPart;
};

void PrintTo(const GrabErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class KelvoGrabErrorTest : public KelvoGrabTest, public ::testing::WithParamInterface<GrabErrorCase> {};

TEST_P(KelvoGrabErrorTest, RefusesWithOneLineAndWritesNothing) {
    const GrabErrorCase& c = GetParam();
    const Result result = Grab(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.stderrPart), std::string::npos) << result.err;
    if (c.exitCode == 1) {
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    }
    EXPECT_TRUE(Files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, KelvoGrabErrorTest,
    ::testing::Values(
        GrabErrorCase{"ZeroFrames", {"-n", "0"}, 2, "-n: Value 0 not in range"},
        GrabErrorCase{"FramesNotANumber", {"-n", "many"}, 2, "-n"},
        GrabErrorCase{"NegativeFrames", {"-n", "-3"}, 2, "-n"},
        GrabErrorCase{"UnknownFormat", {"--format", "jpg"}, 2, "--format: jpg not in {png,tiff,raw}"},
        GrabErrorCase{"ZeroBuffers", {"--buffers", "0"}, 2, "--buffers"},
        GrabErrorCase{"ZeroTimeout", {"--timeout", "0"}, 2, "--timeout"},
        GrabErrorCase{"SetWithoutEquals", {"--set", "GainRaw"}, 2, "expected [Device:]Feature=Value"},
        GrabErrorCase{"SetEmptyName", {"--set", "=1"}, 2, "expected [Device:]Feature=Value"},
        GrabErrorCase{"SetEmptyDevice", {"--set", ":GainRaw=200"}, 2, "expected [Device:]Feature=Value"},
        GrabErrorCase{"SetEmptyFeatureAfterDevice", {"--set", "0815-0000:=200"}, 2, "expected [Device:]Feature=Value"},
        GrabErrorCase{"SetForADeviceNotGrabbing", {"0815-0000", "--set", "0815-0001:GainRaw=200"}, 1,
                      "kelvo grab: --set 0815-0001:GainRaw=200: no selected device is 0815-0001"},
        GrabErrorCase{"UnknownFeature", {"--set", "Gain=200"}, 1, "kelvo grab: 0815-0000: unknown feature 'Gain'"},
        GrabErrorCase{"OutOfRange", {"--set", "GainRaw=1"}, 1, "GainRaw: 1 is out of range 192..1023"},
        GrabErrorCase{"UnknownDevice", {"0815-0007"}, 1, "No device '0815-0007'"},
        GrabErrorCase{"DeviceTwice", {"0815-0000", "0"}, 1, "kelvo grab: device 0815-0000 is given more than once"},
        GrabErrorCase{"Timeout", {"--set", "TriggerMode=On", "--timeout", "100"}, 1,
                      "kelvo grab: 0815-0000: timeout: no image within 100 ms (frame 0)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KelvoGrabTest, OutputFolderThatIsAFileIsNamed) {
    const std::string file = m_folder + "/file";
    { std::ofstream(file) << "x"; }
    const Result result = RunKelvo({"grab", "-o", file + "/sub"}, Emulation("1"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("kelvo grab: cannot create the folder " + file + "/sub"), std::string::npos) << result.err;
}

} // namespace
