// CImageFormatConverter: the value every pair of input and output types gives (a table written out
// by hand from the documented rules), pixels kept in place, bottom-up input written top row first,
// and every check made before a byte of the destination is touched.
#include "imagetest.h"

#include <kelvo/imageformatconverter.h>

#include <genapi/exceptions.h>

using namespace Kelvo;

namespace {

// One pixel value per input type: grey 0x9C (0x9C3A in 16 bits), colour R 200, G 100, B 50
// (R 0xC812, G 0x6434, B 0x3256 in 16 bits), alpha 7.
// BT.601: (77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8 = 124; in 16 bits 31896 = 0x7C98.
std::vector<uint8_t> InputPixel(EPixelType type) {
    switch (type) {
        case PixelType_Mono8: return {0x9C};
        case PixelType_Mono16: return {0x3A, 0x9C};
        case PixelType_RGB8packed: return {200, 100, 50};
        case PixelType_BGR8packed: return {50, 100, 200};
        case PixelType_BGRA8packed: return {50, 100, 200, 7};
        case PixelType_RGB16packed: return {0x12, 0xC8, 0x34, 0x64, 0x56, 0x32};
        default: return {};
    }
}

struct SConversion {
    const char* Name;
    EPixelType Input;
    EPixelType Output;
    EOutputBitAlignment Alignment;
    std::vector<uint8_t> Expected; // the output pixel's bytes
};

constexpr auto kLsb = OutputBitAlignment_LsbAligned;
constexpr auto kMsb = OutputBitAlignment_MsbAligned;
constexpr auto M8 = PixelType_Mono8, M16 = PixelType_Mono16, RGB8 = PixelType_RGB8packed,
               BGR8 = PixelType_BGR8packed, BGRA8 = PixelType_BGRA8packed, RGB16 = PixelType_RGB16packed;

const std::vector<SConversion> kConversions = {
    // from Mono8
    {"mono8_to_mono8", M8, M8, kLsb, {0x9C}},
    {"mono8_to_mono16_lsb", M8, M16, kLsb, {0x9C, 0x00}},
    {"mono8_to_mono16_msb", M8, M16, kMsb, {0x00, 0x9C}},
    {"mono8_to_rgb8", M8, RGB8, kLsb, {0x9C, 0x9C, 0x9C}},
    {"mono8_to_bgr8", M8, BGR8, kLsb, {0x9C, 0x9C, 0x9C}},
    {"mono8_to_bgra8", M8, BGRA8, kLsb, {0x9C, 0x9C, 0x9C, 0xFF}},
    {"mono8_to_rgb16_lsb", M8, RGB16, kLsb, {0x9C, 0, 0x9C, 0, 0x9C, 0}},
    {"mono8_to_rgb16_msb", M8, RGB16, kMsb, {0, 0x9C, 0, 0x9C, 0, 0x9C}},
    // from Mono16: the high byte for 8-bit outputs, the value for 16-bit ones (no alignment applies)
    {"mono16_to_mono8", M16, M8, kLsb, {0x9C}},
    {"mono16_to_mono16", M16, M16, kMsb, {0x3A, 0x9C}},
    {"mono16_to_rgb8", M16, RGB8, kLsb, {0x9C, 0x9C, 0x9C}},
    {"mono16_to_bgr8", M16, BGR8, kLsb, {0x9C, 0x9C, 0x9C}},
    {"mono16_to_bgra8", M16, BGRA8, kLsb, {0x9C, 0x9C, 0x9C, 0xFF}},
    {"mono16_to_rgb16", M16, RGB16, kMsb, {0x3A, 0x9C, 0x3A, 0x9C, 0x3A, 0x9C}},
    // from RGB8Packed
    {"rgb8_to_mono8", RGB8, M8, kLsb, {124}},
    {"rgb8_to_mono16_lsb", RGB8, M16, kLsb, {124, 0}},
    {"rgb8_to_mono16_msb", RGB8, M16, kMsb, {0, 124}},
    {"rgb8_to_rgb8", RGB8, RGB8, kLsb, {200, 100, 50}},
    {"rgb8_to_bgr8", RGB8, BGR8, kLsb, {50, 100, 200}},
    {"rgb8_to_bgra8", RGB8, BGRA8, kLsb, {50, 100, 200, 0xFF}},
    {"rgb8_to_rgb16_lsb", RGB8, RGB16, kLsb, {200, 0, 100, 0, 50, 0}},
    {"rgb8_to_rgb16_msb", RGB8, RGB16, kMsb, {0, 200, 0, 100, 0, 50}},
    // from BGR8Packed
    {"bgr8_to_mono8", BGR8, M8, kLsb, {124}},
    {"bgr8_to_rgb8", BGR8, RGB8, kLsb, {200, 100, 50}},
    {"bgr8_to_bgr8", BGR8, BGR8, kLsb, {50, 100, 200}},
    {"bgr8_to_bgra8", BGR8, BGRA8, kLsb, {50, 100, 200, 0xFF}},
    {"bgr8_to_rgb16_msb", BGR8, RGB16, kMsb, {0, 200, 0, 100, 0, 50}},
    // from BGRA8Packed: alpha dropped, or copied when the output has it too
    {"bgra8_to_mono8", BGRA8, M8, kLsb, {124}},
    {"bgra8_to_mono16_msb", BGRA8, M16, kMsb, {0, 124}},
    {"bgra8_to_rgb8", BGRA8, RGB8, kLsb, {200, 100, 50}},
    {"bgra8_to_bgr8", BGRA8, BGR8, kLsb, {50, 100, 200}},
    {"bgra8_to_bgra8", BGRA8, BGRA8, kLsb, {50, 100, 200, 7}},
    {"bgra8_to_rgb16_lsb", BGRA8, RGB16, kLsb, {200, 0, 100, 0, 50, 0}},
    // from RGB16Packed: luminance in 16 bits, then the high byte for 8-bit outputs
    {"rgb16_to_mono8", RGB16, M8, kLsb, {0x7C}},
    {"rgb16_to_mono16", RGB16, M16, kMsb, {0x98, 0x7C}},
    {"rgb16_to_rgb8", RGB16, RGB8, kLsb, {0xC8, 0x64, 0x32}},
    {"rgb16_to_bgr8", RGB16, BGR8, kLsb, {0x32, 0x64, 0xC8}},
    {"rgb16_to_bgra8", RGB16, BGRA8, kLsb, {0x32, 0x64, 0xC8, 0xFF}},
    {"rgb16_to_rgb16", RGB16, RGB16, kLsb, {0x12, 0xC8, 0x34, 0x64, 0x56, 0x32}},
};

// An image of `width` × `height` copies of the input pixel.
CKelvoImage Uniform(EPixelType type, uint32_t width, uint32_t height) {
    CKelvoImage image(type, width, height);
    const std::vector<uint8_t> pixel = InputPixel(type);
    auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
    for (size_t i = 0; i < size_t(width) * height; ++i)
        std::memcpy(bytes + i * pixel.size(), pixel.data(), pixel.size());
    return image;
}

class Conversion : public testing::TestWithParam<SConversion> {};

// 67 × 3: long enough for the vector loops and with a tail that is not a multiple of their width.
TEST_P(Conversion, GivesTheDocumentedValueInEveryPixelAndNothingMore) {
    const SConversion& c = GetParam();
    CImageFormatConverter converter;
    converter.SetOutputPixelFormat(c.Output);
    converter.SetOutputBitAlignment(c.Alignment);
    const CKelvoImage source = Uniform(c.Input, 67, 3);
    const size_t outputBytes = 67 * 3 * c.Expected.size();
    ASSERT_EQ(converter.GetBufferSizeForConversion(67, 3), outputBytes);
    std::vector<uint8_t> buffer(outputBytes + 16, 0xAB);
    converter.Convert(buffer.data(), buffer.size(), source);
    for (size_t i = 0; i < 67 * 3; ++i) {
        const std::vector<uint8_t> pixel(buffer.begin() + i * c.Expected.size(),
                                         buffer.begin() + (i + 1) * c.Expected.size());
        ASSERT_EQ(pixel, c.Expected) << "pixel " << i;
    }
    for (size_t i = outputBytes; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " beyond the output";
}

INSTANTIATE_TEST_SUITE_P(Pairs, Conversion, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<SConversion>& info) { return std::string(info.param.Name); });

// Each pixel lands where it was: a ramp through every output type keeps its order.
TEST(ConversionLayout, PixelsStayInPlace) {
    CKelvoImage ramp(PixelType_Mono8, 61, 5);
    auto* bytes = static_cast<uint8_t*>(ramp.GetBuffer());
    for (size_t i = 0; i < ramp.GetImageSize(); ++i)
        bytes[i] = uint8_t(i * 3);
    for (EPixelType output : {M8, M16, RGB8, BGR8, BGRA8, RGB16}) {
        CImageFormatConverter converter;
        converter.SetOutputPixelFormat(output);
        converter.SetOutputBitAlignment(kMsb);
        CKelvoImage result;
        converter.Convert(result, ramp);
        const unsigned channels = output == M8 || output == M16 ? 1 : output == BGRA8 ? 4 : 3;
        const bool wide = output == M16 || output == RGB16;
        EXPECT_TRUE(VovEdoTest::HoldsPixels(result, output, 61, 5, [&](uint32_t x, uint32_t y, unsigned c) {
            if (channels == 4 && c == 3)
                return 0xFF;
            const int v = bytes[y * 61 + x];
            return wide ? v << 8 : v;
        })) << GetPixelTypeName(output);
    }
}

TEST(ConversionLayout, ColourChannelsStayInPlace) {
    CKelvoImage source(PixelType_RGB8packed, 33, 2);
    auto* bytes = static_cast<uint8_t*>(source.GetBuffer());
    for (size_t i = 0; i < source.GetImageSize(); ++i)
        bytes[i] = uint8_t(i * 5 + 1);
    CImageFormatConverter converter;
    converter.SetOutputPixelFormat(PixelType_BGRA8packed);
    CKelvoImage result;
    converter.Convert(result, source);
    static const unsigned kFrom[] = {2, 1, 0};
    EXPECT_TRUE(VovEdoTest::HoldsPixels(result, BGRA8, 33, 2, [&](uint32_t x, uint32_t y, unsigned c) {
        return c == 3 ? 0xFF : int(bytes[(y * 33 + x) * 3 + kFrom[c]]);
    }));
}

TEST(ConversionLayout, BottomUpSourceIsWrittenTopRowFirst) {
    CKelvoImage source(PixelType_Mono8, 5, 3, ImageOrientation_BottomUp);
    auto* bytes = static_cast<uint8_t*>(source.GetBuffer());
    for (size_t i = 0; i < 15; ++i)
        bytes[i] = uint8_t(i);
    for (EPixelType output : {M8, RGB8}) {
        CImageFormatConverter converter;
        converter.SetOutputPixelFormat(output);
        CKelvoImage result;
        converter.Convert(result, source);
        EXPECT_EQ(result.GetOrientation(), ImageOrientation_TopDown);
        EXPECT_TRUE(VovEdoTest::HoldsPixels(result, output, 5, 3, [&](uint32_t x, uint32_t y, unsigned) {
            return int(bytes[(2 - y) * 5 + x]);
        })) << GetPixelTypeName(output);
    }
}

// ---- refusals, each before the first byte is written -----------------------------------------

class ConversionRefusal : public testing::Test {
protected:
    // Runs the conversion on a destination of sentinels and checks that it throws E and writes nothing.
    template <class E, class Call>
    void ExpectRefused(Call call) {
        std::vector<uint8_t> destination(4096, 0xAB);
        EXPECT_THROW(call(destination.data()), E);
        for (uint8_t byte : destination)
            ASSERT_EQ(byte, 0xAB);
    }
    CImageFormatConverter converter;
    CKelvoImage source = Uniform(PixelType_Mono8, 16, 16);
};

TEST_F(ConversionRefusal, DestinationOneByteTooSmall) {
    converter.SetOutputPixelFormat(PixelType_RGB8packed);
    ExpectRefused<GenICam::OutOfRangeException>([&](uint8_t* d) { converter.Convert(d, 16 * 16 * 3 - 1, source); });
    std::vector<uint8_t> exact(16 * 16 * 3);
    EXPECT_NO_THROW(converter.Convert(exact.data(), exact.size(), source));
}

TEST_F(ConversionRefusal, MessageNamesTheSizes) {
    converter.SetOutputPixelFormat(PixelType_BGRA8packed);
    std::vector<uint8_t> destination(100);
    try {
        converter.Convert(destination.data(), destination.size(), source);
        FAIL();
    } catch (const GenICam::OutOfRangeException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "Buffer of 100 bytes is too small for 16 x 16 pixels of BGRA8Packed (1024 bytes needed)");
    }
}

// Sizes whose byte count overflows 64 bits must not wrap into a small number that seems to fit.
TEST_F(ConversionRefusal, SizesBeyond64BitsAreRefused) {
    converter.SetOutputPixelFormat(PixelType_RGB16packed);
    ExpectRefused<GenICam::OutOfRangeException>([&](uint8_t* d) {
        converter.Convert(d, SIZE_MAX, d + 4000, SIZE_MAX, PixelType_Mono8, 0xFFFFFFFFu, 0xFFFFFFFFu);
    });
    ExpectRefused<GenICam::OutOfRangeException>([&](uint8_t* d) {
        converter.Convert(d, 4096, source.GetBuffer(), source.GetImageSize(), PixelType_Mono8, 17, 16);
    });
}

TEST_F(ConversionRefusal, UnsupportedTypesAndArguments) {
    CKelvoImage packed(PixelType_Mono12packed, 4, 4);
    ExpectRefused<GenICam::InvalidArgumentException>([&](uint8_t* d) { converter.Convert(d, 4096, packed); });
    ExpectRefused<GenICam::LogicalErrorException>([&](uint8_t* d) { converter.Convert(d, 4096, CKelvoImage()); });
    ExpectRefused<GenICam::InvalidArgumentException>(
        [&](uint8_t* d) { converter.Convert(d, 4096, nullptr, 256, PixelType_Mono8, 16, 16); });
    // The destination overlapping the source.
    ExpectRefused<GenICam::InvalidArgumentException>(
        [&](uint8_t* d) { converter.Convert(d + 10, 1000, d, 256, PixelType_Mono8, 16, 16); });
    EXPECT_THROW(converter.Convert(nullptr, 4096, source), GenICam::InvalidArgumentException);
    EXPECT_THROW(converter.Convert(source, source), GenICam::InvalidArgumentException);
    EXPECT_THROW(converter.SetOutputPixelFormat(PixelType_YUV422packed), GenICam::InvalidArgumentException);
    EXPECT_THROW(converter.SetOutputBitAlignment(EOutputBitAlignment(2)), GenICam::InvalidArgumentException);
    EXPECT_EQ(converter.GetOutputPixelFormat(), PixelType_Mono8);
    EXPECT_EQ(converter.GetOutputBitAlignment(), OutputBitAlignment_LsbAligned);
}

} // namespace
