// Test images through the grabber into Mono8 buffers: Off follows exposure and gain, Testimage1 is
// the fixed ramp, Testimage2 the ramp moved by the offsets and by one grey level per frame; and the
// generator's drawing on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dravikvovedostreamgrabbertestimage.h"
#include "grabsession.h"

namespace {

using Kelvo::GrabResult;
using VovEdoTest::CGrabSession;

// A fresh Continuous acquisition at width × height with `setup` applied first; `frames` results,
// each buffer queued again after it is read.
class PatternGrab : public CGrabSession {
public:
    PatternGrab(int64_t width, int64_t height) {
        Enumeration("AcquisitionMode").FromString("Continuous");
        Integer("Width").SetValue(width);
        Integer("Height").SetValue(height);
    }
    // Calls `inspect(frameIndex, pixels)` for each frame in order.
    template <class Inspect>
    void Grab(int frames, Inspect inspect) {
        Prepare(2);
        QueueAll();
        Start();
        for (int frame = 0; frame < frames; ++frame) {
            const GrabResult r = NextOrFail();
            ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
            inspect(frame, Pixels(r), r);
            Stream().QueueBuffer(r.Handle, r.Context);
        }
        End();
    }
};

TEST(TestImage1, LastPixelOf1024By1040IsFourteen) {
    PatternGrab grab(1024, 1040);
    grab.Enumeration("TestImageSelector").FromString("Testimage1");
    grab.Grab(2, [](int, const uint8_t* pixels, const GrabResult& r) {
        EXPECT_EQ(r.SizeX, 1024u);
        EXPECT_EQ(r.SizeY, 1040u);
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(pixels[x], x % 256) << "row 0, x " << x;
        EXPECT_EQ(pixels[1024], 1);             // row 1 starts at 1
        EXPECT_EQ(pixels[1024 * 1040 - 1], 14); // (1023 + 1039) mod 256
    });
}

TEST(TestImage1, IgnoresTheOffsets) {
    PatternGrab grab(64, 8);
    grab.Enumeration("TestImageSelector").FromString("Testimage1");
    grab.Integer("OffsetX").SetValue(17);
    grab.Grab(1, [](int, const uint8_t* pixels, const GrabResult& r) {
        EXPECT_EQ(pixels[0], 0);
        EXPECT_EQ(r.OffsetX, 17u);
    });
}

TEST(TestImage2, StartsAtTheOffsetsAndMovesOneLevelPerFrameRepeatingAfter256) {
    PatternGrab grab(1024, 1040);
    grab.Integer("OffsetX").SetValue(10);
    grab.Integer("OffsetY").SetValue(1);
    grab.Grab(257, [](int frame, const uint8_t* pixels, const GrabResult&) {
        const int base = (10 + frame) % 256; // 1 × 1024 adds nothing modulo 256
        ASSERT_EQ(pixels[0], base) << "frame " << frame;
        ASSERT_EQ(pixels[1], (base + 1) % 256) << "frame " << frame;
        ASSERT_EQ(pixels[1024 * 1040 - 1], (base + 1023 + 1039) % 256) << "frame " << frame;
    });
}

TEST(TestImage2, OffsetYCountsWholeRows) {
    PatternGrab grab(1000, 8);
    grab.Integer("OffsetX").SetValue(10);
    grab.Integer("OffsetY").SetValue(3);
    grab.Grab(1, [](int, const uint8_t* pixels, const GrabResult&) { EXPECT_EQ(pixels[0], 194); });
}

struct OffCase {
    const char* Name;
    double Exposure;
    int64_t Gain;
    uint8_t Level;
};

void PrintTo(const OffCase& c, std::ostream* os) {
    *os << c.Name;
}

class TestImageOff : public testing::TestWithParam<OffCase> {};

TEST_P(TestImageOff, EveryPixelHasTheLevelOfExposureAndGain) {
    PatternGrab grab(64, 16);
    grab.Enumeration("TestImageSelector").FromString("Off");
    grab.Float("ExposureTimeAbs").SetValue(GetParam().Exposure);
    grab.Integer("GainRaw").SetValue(GetParam().Gain);
    grab.Grab(1, [](int, const uint8_t* pixels, const GrabResult&) {
        EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 64 * 16), std::vector<uint8_t>(64 * 16, GetParam().Level));
    });
}

INSTANTIATE_TEST_SUITE_P(Camera, TestImageOff,
                         testing::Values(OffCase{"Defaults", 10000, 192, 96}, OffCase{"TwiceTheExposure", 20000, 192, 194},
                                         OffCase{"HighGainSaturates", 10000, 1023, 255},
                                         OffCase{"MinimumExposureIsBlack", 100, 192, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the generator on its own -----------------------------------------------------------

TEST(OffModeLevel, ClampsAndTreatsNaNAsBlack) {
    EXPECT_EQ(VovEdo::OffModeLevel(10000, 100, 192), 96);
    EXPECT_EQ(VovEdo::OffModeLevel(1e9, 100, 192), 255);
    EXPECT_EQ(VovEdo::OffModeLevel(50, 100, 192), 0);
    EXPECT_EQ(VovEdo::OffModeLevel(std::nan(""), 100, 192), 0);
}

TEST(TestImageGenerator, OnlyTestimage2AdvancesThePatternAndContinuousRestartsIt) {
    VovEdo::CTestImageSource source;
    VovEdo::SFrameInputs inputs;
    inputs.Width = 300;
    inputs.Height = 2;
    std::vector<uint8_t> pixels(600);
    inputs.Selector = 2;
    source.Draw(inputs, pixels.data());
    source.Draw(inputs, pixels.data());
    EXPECT_EQ(pixels[0], 1);
    inputs.Selector = 1;
    source.Draw(inputs, pixels.data());
    inputs.Selector = 0;
    source.Draw(inputs, pixels.data());
    EXPECT_EQ(source.GetPatternCounter(), 2u);
    inputs.Selector = 2;
    source.Draw(inputs, pixels.data());
    EXPECT_EQ(pixels[0], 2);
    EXPECT_EQ(pixels[299], (2 + 299) % 256);
    EXPECT_EQ(pixels[300], 3); // row 1
    VovEdo::SAcquisitionSetup single;
    source.StartAcquisition(single);
    EXPECT_EQ(source.GetPatternCounter(), 3u);
    VovEdo::SAcquisitionSetup continuous;
    continuous.Continuous = true;
    source.StartAcquisition(continuous);
    EXPECT_EQ(source.GetPatternCounter(), 0u);
}

TEST(TestImageGenerator, UnknownSelectorDrawsTestimage1) {
    VovEdo::CTestImageSource source;
    VovEdo::SFrameInputs inputs;
    inputs.Width = 4;
    inputs.Height = 2;
    inputs.Selector = 7;
    inputs.OffsetX = 5;
    std::vector<uint8_t> pixels(8);
    source.Draw(inputs, pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 1, 2, 3, 1, 2, 3, 4}));
}

} // namespace
