#include <kelvo/pixeltype.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Kelvo;

struct PixelCase {
    EPixelType type;
    const char* name;
    uint32_t bitPerPixel;
    uint32_t bitDepth;
    bool mono;
    bool bayer;
    bool color;
    bool packed;
};

class PixelTable : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelTable, SizeDepthAndClass) {
    const PixelCase& c = GetParam();
    EXPECT_EQ(BitPerPixel(c.type), c.bitPerPixel);
    EXPECT_EQ(BitDepth(c.type), c.bitDepth);
    EXPECT_EQ(IsMono(c.type), c.mono);
    EXPECT_EQ(IsBayer(c.type), c.bayer);
    EXPECT_EQ(IsColor(c.type), c.color);
    EXPECT_EQ(IsPacked(c.type), c.packed);
    ASSERT_NE(GetPixelTypeName(c.type), nullptr);
    EXPECT_STREQ(GetPixelTypeName(c.type), c.name);
    EXPECT_EQ(GetPixelTypeFromName(c.name), c.type);
}

// The camera description's six formats come first: the stream grabber derives pixel size and
// dynamic range from these rows.
INSTANTIATE_TEST_SUITE_P(
    PixelType, PixelTable,
    ::testing::Values(PixelCase{PixelType_Mono8, "Mono8", 8, 8, true, false, false, false},
                      PixelCase{PixelType_Mono16, "Mono16", 16, 16, true, false, false, false},
                      PixelCase{PixelType_BGRA8packed, "BGRA8Packed", 32, 8, false, false, true, false},
                      PixelCase{PixelType_BGR8packed, "BGR8Packed", 24, 8, false, false, true, false},
                      PixelCase{PixelType_RGB8packed, "RGB8Packed", 24, 8, false, false, true, false},
                      PixelCase{PixelType_RGB16packed, "RGB16Packed", 48, 16, false, false, true, false},
                      PixelCase{PixelType_Mono10, "Mono10", 16, 10, true, false, false, false},
                      PixelCase{PixelType_Mono12, "Mono12", 16, 12, true, false, false, false},
                      PixelCase{PixelType_Mono12packed, "Mono12Packed", 12, 12, true, false, false, true},
                      PixelCase{PixelType_Mono10p, "Mono10p", 10, 10, true, false, false, true},
                      PixelCase{PixelType_Mono12p, "Mono12p", 12, 12, true, false, false, true},
                      PixelCase{PixelType_BayerRG8, "BayerRG8", 8, 8, false, true, false, false},
                      PixelCase{PixelType_BayerBG12, "BayerBG12", 16, 12, false, true, false, false},
                      PixelCase{PixelType_BayerGR16, "BayerGR16", 16, 16, false, true, false, false},
                      PixelCase{PixelType_BayerGB10p, "BayerGB10p", 10, 10, false, true, false, true},
                      PixelCase{PixelType_RGBA8packed, "RGBA8Packed", 32, 8, false, false, true, false},
                      PixelCase{PixelType_BGR10V1packed, "BGR10V1Packed", 32, 10, false, false, true, true},
                      PixelCase{PixelType_YUV422packed, "YUV422Packed", 16, 8, false, false, true, false},
                      PixelCase{PixelType_YUV411packed, "YUV411Packed", 12, 8, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelType, CodesOfTheCameraDescription) {
    EXPECT_EQ(PixelType_Mono8, 0x01080001u);
    EXPECT_EQ(PixelType_Mono16, 17825799u);
    EXPECT_EQ(PixelType_BGRA8packed, 35651607u);
    EXPECT_EQ(PixelType_BGR8packed, 35127317u);
    EXPECT_EQ(PixelType_RGB8packed, 0x02180014u);
    EXPECT_EQ(PixelType_RGB16packed, 36700211u);
}

TEST(PixelType, UnknownCodesHaveNoSize) {
    for (uint32_t code : {0u, 0x01080099u, 0xFFFFFFFFu}) {
        const auto type = static_cast<EPixelType>(code);
        EXPECT_EQ(BitPerPixel(type), 0u) << std::hex << code;
        EXPECT_EQ(BitDepth(type), 0u) << std::hex << code;
        EXPECT_FALSE(IsKnownPixelType(type));
        EXPECT_EQ(GetPixelTypeName(type), nullptr);
    }
    EXPECT_EQ(GetPixelTypeFromName("mono8"), PixelType_Undefined);
    EXPECT_EQ(GetPixelTypeFromName(nullptr), PixelType_Undefined);
}

} // namespace
