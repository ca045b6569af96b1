// Files that are valid but built to cost a decoder memory or time far out of proportion to their
// size: each is refused with a message that says why, or loads holding no more than the budget of
// a load (kMaxImageBytes beside the file's own bytes), measured on the heap of the whole process.
#include "imagetest.h"

#include <heappeak/heappeak.h>

#include <genapi/exceptions.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace Kelvo;
using namespace VovEdoTest;

namespace {

// What the codec libraries hold beside the counted buffers: a few rows, tables, stream state.
constexpr int64_t kLibrarySlack = 16 << 20;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

struct SHostileCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Bytes;
    const char* Refusal; // part of the description; nullptr: the file loads
    EPixelType Type = PixelType_Undefined;
    uint32_t Width = 0, Height = 0;
    bool LargePicture = false; // hundreds of megabytes, written by instrumented code
};

SHostileCase Refused(const char* name, std::function<std::vector<uint8_t>()> bytes, const char* refusal) {
    return {name, std::move(bytes), refusal};
}

SHostileCase Loads(const char* name, std::function<std::vector<uint8_t>()> bytes, EPixelType type,
                   uint32_t width, uint32_t height, bool largePicture) {
    return {name, std::move(bytes), nullptr, type, width, height, largePicture};
}

// A 24-bit BMP of 14000 x 14000 pixels: one row of the pattern, repeated (the whole pattern would take
// half a minute under the sanitizers).
std::vector<uint8_t> LargeBmp() {
    constexpr uint32_t kSide = 14000, kHeaderBytes = 54;
    std::vector<uint8_t> bytes = BmpBytes({kSide, 1, 3, 8});
    const size_t row = bytes.size() - kHeaderBytes;
    bytes.resize(kHeaderBytes + row * kSide);
    for (uint32_t y = 1; y < kSide; ++y)
        std::memcpy(bytes.data() + kHeaderBytes + y * row, bytes.data() + kHeaderBytes, row);
    const uint32_t fileBytes = uint32_t(bytes.size()), height = kSide;
    std::memcpy(bytes.data() + 2, &fileBytes, 4);
    std::memcpy(bytes.data() + 22, &height, 4);
    return bytes;
}

std::vector<SHostileCase> HostileCases() {
    return {
        // 270 KB: libtiff's renderer drew the whole picture into a raster of its own beside the pixels.
        Loads("palette_tiff_deflated_a_thousandfold", [] { return ZeroPaletteTiffBytes(16384, 16384, 64); },
              PixelType_RGB8packed, 16384, 16384, true),
        // 33 MB: 4 million tiles that share one, whose tables come on top of a picture of 1 GiB.
        Refused("tiff_of_4_million_shared_tiles", [] { return ZeroTileTiffBytes(32768, 32768, 16, true); },
                "the picture (1073741824 bytes) beside 67108864 bytes"),
        // 1 MB: every row inflates the same megabyte of empty blocks.
        Refused("tiff_strips_sharing_one_stream", [] { return SharedStripTiffBytes(4096, 4096, 200000); },
                "its 4096 strips claim"),
        Refused("tiff_of_2_million_one_pixel_tiles", [] { return ZeroTileTiffBytes(2048, 1024, 1, false); },
                "2097152 tiles of 1 pixels each"),
        Refused("tiff_of_progressive_jpeg_strips", [] { return ProgressiveJpegTiffBytes(256, 256, 16, 99); },
                "its 16 JPEG strips hold 1584 scans"),
        Refused("jpeg_of_830_scans", [] { return ManyScanJpegBytes(64, 64); },
                "its 830 scans cover the picture"),
        // 1 MB: 80 text chunks of 15 MiB each were inflated and kept for a picture of one pixel.
        Loads("png_behind_80_text_chunks", [] { return TextChunkPngBytes(80, 15 << 20); }, PixelType_Mono8, 1,
              1, false),
        // stb decoded into a buffer of its own, then the pixels were copied: twice 588 MB.
        Loads("bmp_of_588_MB", LargeBmp, PixelType_RGB8packed, 14000, 14000, true),
    };
}

void PrintTo(const SHostileCase& c, std::ostream* out) { *out << c.Name; }

class HostileFile : public testing::TestWithParam<SHostileCase> {};

TEST_P(HostileFile, IsRefusedOrLoadsWithinTheBudget) {
    const SHostileCase& c = GetParam();
    if (kThreadSanitizer && c.LargePicture)
        GTEST_SKIP() << "ThreadSanitizer shadows every byte of the picture several times over";
    ScratchFolder folder;
    const std::string path = folder.Path("hostile");
    int64_t fileBytes = 0;
    {
        const std::vector<uint8_t> bytes = c.Bytes();
        fileBytes = int64_t(bytes.size());
        WriteFile(path, bytes);
    }
    CKelvoImage image;
    std::string refusal;
    const int64_t before = HeapInUse();
    ResetHeapPeak();
    try {
        image.Load(path.c_str());
    } catch (const GenICam::RuntimeException& e) {
        refusal = e.GetDescription();
    }
    const int64_t held = HeapPeak() - before;
    RecordProperty("held_bytes", std::to_string(held));
    EXPECT_LE(held, int64_t(kMaxImageBytes) + fileBytes + kLibrarySlack)
        << "the load held " << held << " bytes for a file of " << fileBytes;
    if (c.Refusal) {
        EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << (refusal.empty() ? "loaded" : refusal);
        EXPECT_NE(refusal.find("'" + path + "'"), std::string::npos) << refusal;
        EXPECT_FALSE(image.IsValid());
    } else {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(image.GetPixelType(), c.Type);
        EXPECT_EQ(image.GetWidth(), c.Width);
        EXPECT_EQ(image.GetHeight(), c.Height);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<SHostileCase>& info) { return info.param.Name; });

} // namespace
