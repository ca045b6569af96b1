#pragma once
// Helpers shared by the image tests: a scratch folder per test and the pixel checks.

#include <kelvo/image.h>

#include <imagefiles/imagewriters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include <unistd.h>

namespace VovEdoTest {

// A fresh folder for one test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("image-") + std::to_string(::getpid()) + "-" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Folder() const { return m_path; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

// An image whose bytes follow a pattern that differs between neighbours, rows and channels, so that
// any misplaced byte shows.
inline Kelvo::CKelvoImage Patterned(Kelvo::EPixelType type, uint32_t width, uint32_t height,
                                    Kelvo::EImageOrientation orientation = Kelvo::ImageOrientation_TopDown) {
    Kelvo::CKelvoImage image(type, width, height, orientation);
    auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
    for (size_t i = 0; i < image.GetImageSize(); ++i)
        bytes[i] = uint8_t(i % 251);
    return image;
}

inline uint16_t Read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// What a pixel should hold: channel c (in the image's memory order) of pixel (x, y).
using ExpectedSample = std::function<int(uint32_t x, uint32_t y, unsigned c)>;

// Checks type, size and every sample of `image`, each within `tolerance`.
inline testing::AssertionResult HoldsPixels(const Kelvo::CKelvoImage& image, Kelvo::EPixelType type, uint32_t width,
                                            uint32_t height, const ExpectedSample& expected, int tolerance = 0) {
    if (image.GetPixelType() != type)
        return testing::AssertionFailure() << "pixel type 0x" << std::hex << image.GetPixelType() << ", expected 0x"
                                           << type;
    if (image.GetWidth() != width || image.GetHeight() != height)
        return testing::AssertionFailure() << "size " << image.GetWidth() << " x " << image.GetHeight();
    const unsigned bits = Kelvo::BitPerPixel(type);
    const bool wide = type == Kelvo::PixelType_Mono16 || type == Kelvo::PixelType_RGB16packed;
    const unsigned channels = bits / (wide ? 16 : 8);
    const auto* pixels = static_cast<const uint8_t*>(image.GetBuffer());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                const size_t at = (size_t(y) * width + x) * channels + c;
                const int got = wide ? Read16(pixels + at * 2) : pixels[at];
                const int want = expected(x, y, c);
                if (std::abs(got - want) > tolerance)
                    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                                       << got << ", expected " << want;
            }
    return testing::AssertionSuccess();
}

// The pixel type Load gives a picture: grey as Mono8/Mono16, colour as RGB8Packed/RGB16Packed,
// anything with alpha as BGRA8Packed.
inline Kelvo::EPixelType LoadedType(const SPicture& picture) {
    const bool wide = picture.Bits == 16;
    if (picture.Channels == 2 || picture.Channels == 4)
        return Kelvo::PixelType_BGRA8packed;
    if (picture.Channels == 1)
        return wide ? Kelvo::PixelType_Mono16 : Kelvo::PixelType_Mono8;
    return wide ? Kelvo::PixelType_RGB16packed : Kelvo::PixelType_RGB8packed;
}

// The samples Load gives a picture written with Sample(): BGRA8Packed takes the high byte of
// 16-bit samples and copies grey into blue, green and red.
inline ExpectedSample LoadedSamples(const SPicture& picture) {
    return [picture](uint32_t x, uint32_t y, unsigned c) -> int {
        const bool alpha = picture.Channels == 2 || picture.Channels == 4;
        if (!alpha)
            return Sample(x, y, c, picture.Bits);
        static const unsigned kFromGreyAlpha[] = {0, 0, 0, 1};
        static const unsigned kFromRgba[] = {2, 1, 0, 3};
        const unsigned from = picture.Channels == 2 ? kFromGreyAlpha[c] : kFromRgba[c];
        const int v = Sample(x, y, from, picture.Bits);
        return picture.Bits == 16 ? v >> 8 : v;
    };
}

inline testing::AssertionResult HoldsPicture(const Kelvo::CKelvoImage& image, const SPicture& picture) {
    return HoldsPixels(image, LoadedType(picture), picture.Width, picture.Height, LoadedSamples(picture));
}

} // namespace VovEdoTest
