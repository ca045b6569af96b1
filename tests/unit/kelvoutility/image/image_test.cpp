// CKelvoImage: Reset keeps its memory while the size allows and refuses what it cannot hold, copies
// are deep, and GetAoi copies exactly the area asked for or refuses one outside the image.
#include "imagetest.h"

#include <genapi/exceptions.h>

#include <numeric>

using namespace Kelvo;

namespace {

TEST(ImageReset, GivesTheSizeOfThePixelType) {
    CKelvoImage image;
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetBuffer(), nullptr);
    EXPECT_EQ(image.GetImageSize(), 0u);

    image.Reset(PixelType_Mono8, 1024, 1040);
    EXPECT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetPixelType(), PixelType_Mono8);
    EXPECT_EQ(image.GetWidth(), 1024u);
    EXPECT_EQ(image.GetHeight(), 1040u);
    EXPECT_EQ(image.GetImageSize(), 1024u * 1040u);
    EXPECT_EQ(image.GetOrientation(), ImageOrientation_TopDown);

    image.Reset(PixelType_RGB16packed, 3, 2, ImageOrientation_BottomUp);
    EXPECT_EQ(image.GetImageSize(), 36u);
    EXPECT_EQ(image.GetOrientation(), ImageOrientation_BottomUp);
    // Pixels that share bytes round the total up.
    image.Reset(PixelType_Mono12packed, 3, 1);
    EXPECT_EQ(image.GetImageSize(), 5u);
}

TEST(ImageReset, ReusesMemoryWhileTheSizeFits) {
    CKelvoImage image(PixelType_BGRA8packed, 64, 64);
    const void* memory = image.GetBuffer();
    image.Reset(PixelType_Mono8, 64, 64);
    EXPECT_EQ(image.GetBuffer(), memory);
    image.Reset(PixelType_Mono16, 128, 64); // 16384 bytes: exactly what it holds
    EXPECT_EQ(image.GetBuffer(), memory);
    EXPECT_EQ(image.GetCapacity(), 64u * 64u * 4u);
    image.Reset(PixelType_RGB8packed, 128, 64);
    EXPECT_GE(image.GetCapacity(), 128u * 64u * 3u);
}

struct SBadReset {
    const char* Name;
    EPixelType Type;
    uint32_t Width, Height;
    EImageOrientation Orientation;
    const char* ExceptionType;
};

class ImageResetRefuses : public testing::TestWithParam<SBadReset> {};

TEST_P(ImageResetRefuses, AndLeavesTheImageAsItWas) {
    CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 8, 4);
    const void* memory = image.GetBuffer();
    try {
        image.Reset(GetParam().Type, GetParam().Width, GetParam().Height, GetParam().Orientation);
        FAIL() << "Reset did not throw";
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetExceptionType(), GetParam().ExceptionType) << e.GetDescription();
    }
    EXPECT_EQ(image.GetBuffer(), memory);
    EXPECT_EQ(image.GetWidth(), 8u);
    EXPECT_EQ(image.GetPixelType(), PixelType_Mono8);
    EXPECT_EQ(static_cast<const uint8_t*>(image.GetBuffer())[31], 31);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageResetRefuses,
    testing::Values(SBadReset{"unknown_type", EPixelType(0x01080099), 4, 4, ImageOrientation_TopDown,
                              "InvalidArgumentException"},
                    SBadReset{"zero_width", PixelType_Mono8, 0, 4, ImageOrientation_TopDown, "InvalidArgumentException"},
                    SBadReset{"zero_height", PixelType_Mono8, 4, 0, ImageOrientation_TopDown, "InvalidArgumentException"},
                    SBadReset{"unknown_orientation", PixelType_Mono8, 4, 4, EImageOrientation(2),
                              "InvalidArgumentException"},
                    SBadReset{"over_1GiB", PixelType_RGB16packed, 32768, 32768, ImageOrientation_TopDown,
                              "OutOfRangeException"},
                    SBadReset{"largest_sides", PixelType_BGRA8packed, 0xFFFFFFFFu, 0xFFFFFFFFu,
                              ImageOrientation_TopDown, "OutOfRangeException"}),
    [](const testing::TestParamInfo<SBadReset>& info) { return std::string(info.param.Name); });

TEST(ImageLifetime, ReleaseFreesAndCopiesAreDeep) {
    CKelvoImage image = VovEdoTest::Patterned(PixelType_RGB8packed, 5, 3);
    CKelvoImage copy = image;
    ASSERT_NE(copy.GetBuffer(), image.GetBuffer());
    EXPECT_EQ(std::memcmp(copy.GetBuffer(), image.GetBuffer(), image.GetImageSize()), 0);
    static_cast<uint8_t*>(copy.GetBuffer())[0] = 200;
    EXPECT_EQ(static_cast<const uint8_t*>(image.GetBuffer())[0], 0);

    CKelvoImage moved = std::move(copy);
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(static_cast<const uint8_t*>(moved.GetBuffer())[0], 200);

    image.Release();
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetBuffer(), nullptr);
    EXPECT_EQ(image.GetCapacity(), 0u);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetPixelType(), PixelType_Undefined);

    moved = image; // an empty image copies as empty
    EXPECT_FALSE(moved.IsValid());
}

// ---- GetAoi -------------------------------------------------------------------------------------

TEST(ImageAoi, CopiesTheAreaRowByRow) {
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_RGB16packed, 40, 30);
    const CKelvoImage area = image.GetAoi(7, 11, 13, 5);
    ASSERT_EQ(area.GetWidth(), 13u);
    ASSERT_EQ(area.GetHeight(), 5u);
    EXPECT_EQ(area.GetPixelType(), PixelType_RGB16packed);
    const auto* from = static_cast<const uint8_t*>(image.GetBuffer());
    const auto* to = static_cast<const uint8_t*>(area.GetBuffer());
    for (uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(to + y * 13 * 6, from + ((11 + y) * 40 + 7) * 6, 13 * 6), 0) << "row " << y;
}

TEST(ImageAoi, WholeImageAndLastPixelAreInside) {
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 9, 4);
    const CKelvoImage whole = image.GetAoi(0, 0, 9, 4);
    EXPECT_EQ(std::memcmp(whole.GetBuffer(), image.GetBuffer(), 36), 0);
    const CKelvoImage last = image.GetAoi(8, 3, 1, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(last.GetBuffer()), 35);
}

// In a bottom-up image, y still counts from the top of the picture, and the copy stays bottom-up.
TEST(ImageAoi, BottomUpCountsFromTheTop) {
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 4, 5, ImageOrientation_BottomUp);
    // Memory rows 0..4 are picture rows 4..0; picture rows 1 and 2 are memory rows 3 and 2.
    const CKelvoImage area = image.GetAoi(1, 1, 2, 2);
    EXPECT_EQ(area.GetOrientation(), ImageOrientation_BottomUp);
    const auto* bytes = static_cast<const uint8_t*>(area.GetBuffer());
    EXPECT_EQ(bytes[0], 2 * 4 + 1); // memory row 0 of the copy: picture row 2
    EXPECT_EQ(bytes[2], 3 * 4 + 1); // memory row 1 of the copy: picture row 1
}

struct SBadAoi {
    const char* Name;
    uint32_t X, Y, Width, Height;
};

class ImageAoiRefuses : public testing::TestWithParam<SBadAoi> {};

TEST_P(ImageAoiRefuses, AreasOutsideTheImage) {
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 100, 50);
    const SBadAoi& aoi = GetParam();
    EXPECT_THROW(image.GetAoi(aoi.X, aoi.Y, aoi.Width, aoi.Height), GenICam::OutOfRangeException);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageAoiRefuses,
                         testing::Values(SBadAoi{"one_column_too_wide", 0, 0, 101, 1},
                                         SBadAoi{"one_row_too_tall", 0, 0, 1, 51},
                                         SBadAoi{"right_edge_crossed", 60, 0, 41, 1},
                                         SBadAoi{"bottom_edge_crossed", 0, 49, 1, 2},
                                         SBadAoi{"x_beyond", 100, 0, 1, 1},
                                         SBadAoi{"sum_wraps_32_bits", 0xFFFFFFF0u, 0, 0x20, 1},
                                         SBadAoi{"height_wraps_32_bits", 0, 10, 1, 0xFFFFFFFFu},
                                         SBadAoi{"empty_width", 0, 0, 0, 1},
                                         SBadAoi{"empty_height", 0, 0, 1, 0}),
                         [](const testing::TestParamInfo<SBadAoi>& info) { return std::string(info.param.Name); });

TEST(ImageAoi, RefusesEmptyImagesAndSharedBytePixels) {
    EXPECT_THROW(CKelvoImage().GetAoi(0, 0, 1, 1), GenICam::LogicalErrorException);
    EXPECT_THROW(CKelvoImage(PixelType_Mono12packed, 10, 2).GetAoi(1, 0, 2, 1), GenICam::InvalidArgumentException);
}

} // namespace
