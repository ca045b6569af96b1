// CKelvoImageBase::Load: every format and depth it reads, each delivered as the nearest pixel type
// with every pixel checked; and every way a file can be unusable, each a RuntimeException that names
// the path and the reason and leaves the image empty, without blocking and before any large allocation.
#include "imagetest.h"

#include <genapi/exceptions.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>

using namespace Kelvo;
using namespace VovEdoTest;

namespace {

constexpr uint32_t kWidth = 37; // not a multiple of a tile, a strip's rows, a JPEG block or 4 bytes
constexpr uint32_t kHeight = 21;

SPicture Picture(unsigned channels, unsigned bits) { return {kWidth, kHeight, channels, bits}; }

struct SLoadCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Bytes;
    EPixelType Type;
    ExpectedSample Expected;
    int Tolerance = 0;
    uint32_t Width = kWidth, Height = kHeight;
};

SLoadCase Plain(const char* name, SPicture picture, std::function<std::vector<uint8_t>(const SPicture&)> write) {
    return {name, [picture, write] { return write(picture); }, LoadedType(picture), LoadedSamples(picture)};
}

SLoadCase Png(const char* name, unsigned channels, unsigned bits, EPngKind kind = EPngKind::Plain) {
    return Plain(name, Picture(channels, bits), [kind](const SPicture& p) { return PngBytes(p, kind); });
}

SLoadCase Tiff(const char* name, unsigned channels, unsigned bits, STiffOptions options = {}) {
    return Plain(name, Picture(channels, bits), [options](const SPicture& p) { return TiffBytes(p, options); });
}

STiffOptions Tiled() { return {true}; }

int PaletteSample(uint32_t x, uint32_t y, unsigned c, bool transparent) {
    const int i = Sample(x, y, 0, 8);
    // Memory order: R, G, B without transparency; B, G, R, A with it.
    const int rgb[] = {i, 255 - i, (i * 3) & 0xFF};
    if (!transparent)
        return rgb[c];
    const int bgra[] = {rgb[2], rgb[1], rgb[0], i ^ 0x55};
    return bgra[c];
}

// The entry of `tag` in the first directory of a little-endian TIFF written by libtiff.
uint8_t* TiffEntry(std::vector<uint8_t>& bytes, uint16_t tag) {
    uint32_t directory = 0;
    std::memcpy(&directory, bytes.data() + 4, 4);
    uint16_t entries = 0;
    std::memcpy(&entries, bytes.data() + directory, 2);
    for (uint16_t i = 0; i < entries; ++i) {
        uint8_t* entry = bytes.data() + directory + 2 + i * 12;
        uint16_t entryTag = 0;
        std::memcpy(&entryTag, entry, 2);
        if (entryTag == tag)
            return entry;
    }
    throw std::runtime_error("fixture lacks the tag to change");
}

// Some writers store nonsense byte counts for uncompressed strips; libtiff, reading the file whole,
// computes them from the picture's size instead.
std::vector<uint8_t> TiffWithWrongByteCounts() {
    auto bytes = TiffBytes(Picture(1, 8));
    uint8_t* entry = TiffEntry(bytes, 279); // StripByteCounts: 7 values, stored elsewhere
    uint16_t type = 0;
    uint32_t at = 0;
    std::memcpy(&type, entry + 2, 2);
    std::memcpy(&at, entry + 8, 4);
    for (uint32_t strip = 0; strip < 2; ++strip) {
        const uint32_t wrong = 5 + 2 * strip;
        if (type == 3) { // SHORT
            const uint16_t v = uint16_t(wrong);
            std::memcpy(bytes.data() + at + 2 * strip, &v, 2);
        } else {
            std::memcpy(bytes.data() + at + 4 * strip, &wrong, 4);
        }
    }
    return bytes;
}

// Palette TIFFs go through libtiff's renderer, a band of rows at a time; a picture of 300 x 700 takes
// several bands.
SLoadCase PaletteTiff(const char* name, STiffOptions options, uint32_t width = kWidth,
                      uint32_t height = kHeight) {
    options.Palette = true;
    const SPicture picture = {width, height, 1, 8};
    SLoadCase load = {name, [picture, options] { return TiffBytes(picture, options); }, PixelType_RGB8packed,
                      [](uint32_t x, uint32_t y, unsigned c) { return PaletteSample(x, y, c, false); }};
    load.Width = width, load.Height = height;
    return load;
}

std::vector<SLoadCase> LoadCases() {
    std::vector<SLoadCase> cases = {
        Png("png_grey8", 1, 8),
        Png("png_grey16", 1, 16),
        Png("png_grey_alpha8", 2, 8),
        Png("png_grey_alpha16", 2, 16),
        Png("png_rgb8", 3, 8),
        Png("png_rgb16", 3, 16),
        Png("png_rgba8", 4, 8),
        Png("png_rgba16", 4, 16),
        Png("png_rgb8_interlaced", 3, 8, EPngKind::Interlaced),
        Png("png_grey16_interlaced", 1, 16, EPngKind::Interlaced),
        {"png_palette", [] { return PngBytes(Picture(1, 8), EPngKind::Palette); }, PixelType_RGB8packed,
         [](uint32_t x, uint32_t y, unsigned c) { return PaletteSample(x, y, c, false); }},
        {"png_palette_transparent", [] { return PngBytes(Picture(1, 8), EPngKind::PaletteWithTransparency); },
         PixelType_BGRA8packed, [](uint32_t x, uint32_t y, unsigned c) { return PaletteSample(x, y, c, true); }},
        {"png_grey4", [] { return PngBytes(Picture(1, 8), EPngKind::Grey4Bit); }, PixelType_Mono8,
         [](uint32_t x, uint32_t y, unsigned) { return (Sample(x, y, 0, 8) >> 4) * 17; }},

        Tiff("tiff_grey8_strips", 1, 8),
        Tiff("tiff_grey16_strips", 1, 16),
        Tiff("tiff_rgb8_strips", 3, 8),
        Tiff("tiff_rgb16_strips", 3, 16),
        Tiff("tiff_grey8_tiles", 1, 8, Tiled()),
        Tiff("tiff_grey16_tiles", 1, 16, Tiled()),
        Tiff("tiff_rgb8_tiles", 3, 8, Tiled()),
        Tiff("tiff_rgb16_tiles", 3, 16, Tiled()),
        Tiff("tiff_rgba8_strips", 4, 8),
        Tiff("tiff_grey_alpha16_tiles", 2, 16, Tiled()),
        Tiff("tiff_rgb8_planes", 3, 8, {false, true}),
        Tiff("tiff_rgba16_planes_tiles", 4, 16, {true, true}),
        Tiff("tiff_rgb8_lzw", 3, 8, {false, false, true}),
        Tiff("tiff_grey16_lzw_tiles", 1, 16, {true, false, true}),
        Tiff("tiff_grey8_min_is_white", 1, 8, {false, false, false, true}),
        Tiff("tiff_rgb16_big_endian", 3, 16, {false, false, false, false, true}),
        {"tiff_grey8_wrong_byte_counts", TiffWithWrongByteCounts, PixelType_Mono8,
         [](uint32_t x, uint32_t y, unsigned c) { return Sample(x, y, c, 8); }},
        PaletteTiff("tiff_palette_strips", {}),
        PaletteTiff("tiff_palette_tiles", Tiled()),
        PaletteTiff("tiff_palette_bands_of_strips_bottom_up", {.BottomUp = true}, 300, 700),
        PaletteTiff("tiff_palette_bands_of_lzw_tiles", {true, false, true}, 300, 700),

        {"jpeg_grey", [] { return JpegBytes(Picture(1, 8)); }, PixelType_Mono8,
         [](uint32_t x, uint32_t y, unsigned c) { return JpegBlockSample(x, y, c); }, 3},
        {"jpeg_colour", [] { return JpegBytes(Picture(3, 8)); }, PixelType_RGB8packed,
         [](uint32_t x, uint32_t y, unsigned c) { return JpegBlockSample(x, y, c); }, 3},
        {"jpeg_colour_progressive", [] { return JpegBytes(Picture(3, 8), true); }, PixelType_RGB8packed,
         [](uint32_t x, uint32_t y, unsigned c) { return JpegBlockSample(x, y, c); }, 3},

        Plain("bmp_24", Picture(3, 8), [](const SPicture& p) { return BmpBytes(p); }),
        Plain("bmp_24_top_down", Picture(3, 8), [](const SPicture& p) { return BmpBytes(p, true); }),
        Plain("bmp_32", Picture(4, 8), [](const SPicture& p) { return BmpBytes(p); }),

        Plain("pgm_8", Picture(1, 8), PnmBytes),
        Plain("pgm_16", Picture(1, 16), PnmBytes),
        Plain("ppm_8", Picture(3, 8), PnmBytes),
        Plain("ppm_16", Picture(3, 16), PnmBytes),
    };
    return cases;
}

class LoadFormat : public testing::TestWithParam<SLoadCase> {};

// The file is named without an extension: the format is found from the content.
TEST_P(LoadFormat, DeliversEveryPixelInTheNearestType) {
    ScratchFolder folder;
    const std::string path = folder.Path("picture");
    WriteFile(path, GetParam().Bytes());
    CKelvoImage image;
    image.Load(path.c_str());
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetOrientation(), ImageOrientation_TopDown);
    EXPECT_TRUE(HoldsPixels(image, GetParam().Type, GetParam().Width, GetParam().Height, GetParam().Expected,
                            GetParam().Tolerance));
}

INSTANTIATE_TEST_SUITE_P(Formats, LoadFormat, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<SLoadCase>& info) { return std::string(info.param.Name); });

// The description of the RuntimeException that Load throws; fails when it throws none, or another type.
std::string LoadFailure(CKelvoImage& image, const std::string& path) {
    try {
        image.Load(path.c_str());
    } catch (const GenICam::RuntimeException& e) {
        return e.GetDescription();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Load threw " << e.what();
        return {};
    }
    ADD_FAILURE() << "Load did not throw";
    return {};
}

// A damaged file: the bytes of a good one, changed.
struct SDamageCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Bytes;
    const char* Reason; // part of the description
};

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}

size_t Find(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> what) {
    const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    if (at == bytes.end())
        throw std::runtime_error("fixture lacks the marker to damage");
    return size_t(at - bytes.begin());
}

std::vector<uint8_t> PngWithBadData() {
    auto bytes = PngBytes(Picture(3, 8));
    bytes[Find(bytes, {'I', 'D', 'A', 'T'}) + 20] ^= 0x5A; // the compressed stream breaks before its CRC is read
    return bytes;
}

std::vector<uint8_t> TiffWithBadDirectory() {
    auto bytes = TiffBytes(Picture(3, 8));
    bytes[4] = bytes[5] = bytes[6] = 0xFF; // the first directory's offset points far beyond the file
    return bytes;
}

std::vector<uint8_t> TiffWithBadLzw() {
    auto bytes = TiffBytes(Picture(3, 8), {false, false, true});
    for (size_t i = 8; i < 48; ++i)
        bytes[i] = 0xFF; // the first strip's code stream
    return bytes;
}

std::vector<uint8_t> JpegWithBadPrecision() {
    auto bytes = JpegBytes(Picture(3, 8));
    bytes[Find(bytes, {0xFF, 0xC0}) + 4] = 9; // baseline frames have 8-bit samples
    return bytes;
}

std::vector<uint8_t> JpegWithBadScan() {
    auto bytes = JpegBytes(Picture(3, 8));
    const size_t scan = Find(bytes, {0xFF, 0xDA});
    const size_t middle = scan + (bytes.size() - scan) / 2;
    bytes[middle] = 0xFF; // a restart marker where none may be
    bytes[middle + 1] = 0xD3;
    return bytes;
}

std::vector<uint8_t> BmpWithBadDepth() {
    auto bytes = BmpBytes(Picture(3, 8));
    bytes[28] = 7;
    return bytes;
}

// stb takes an unknown compression for none and reads zeros past the end: a 42-byte file would
// become a picture of 31868 x 4608 pixels.
std::vector<uint8_t> BmpWithUnknownCompression() {
    auto bytes = BmpBytes(Picture(3, 8));
    bytes[30] = 0x92;
    return bytes;
}

std::vector<uint8_t> PgmWithBadHeader() {
    auto bytes = PnmBytes(Picture(1, 8));
    const size_t at = Find(bytes, {'3', '7'});
    bytes[at] = 'x';
    return bytes;
}

std::vector<SDamageCase> DamageCases() {
    return {
        {"png_truncated", [] { return Truncated(PngBytes(Picture(3, 8))); }, "truncated"},
        {"png_bad_data", PngWithBadData, "IDAT"},
        {"tiff_truncated", [] { return Truncated(TiffBytes(Picture(3, 8))); }, "TIFF"},
        {"tiff_bad_directory", TiffWithBadDirectory, "TIFF"},
        {"tiff_bad_compressed_strip", TiffWithBadLzw, "TIFF"},
        {"jpeg_truncated", [] { return Truncated(JpegBytes(Picture(3, 8))); }, "Premature end"},
        {"jpeg_bad_precision", JpegWithBadPrecision, "precision"},
        {"jpeg_bad_scan", JpegWithBadScan, "Corrupt JPEG data"},
        {"bmp_truncated", [] { return Truncated(BmpBytes(Picture(3, 8))); }, "truncated BMP"},
        {"bmp_bad_depth", BmpWithBadDepth, "BMP"},
        {"bmp_unknown_compression", BmpWithUnknownCompression, "BMP file not supported: compression 146"},
        {"pgm_truncated", [] { return Truncated(PnmBytes(Picture(1, 16))); }, "truncated PNM"},
        {"pgm_bad_header", PgmWithBadHeader, "not a number"},
        {"text", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }, "not an image file"},
        {"png_signature_only", [] { return std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; },
         "truncated"},
    };
}

class LoadDamaged : public testing::TestWithParam<SDamageCase> {};

TEST_P(LoadDamaged, ThrowsNamingPathAndReasonAndLeavesTheImageEmpty) {
    ScratchFolder folder;
    const std::string path = folder.Path("damaged.img");
    WriteFile(path, GetParam().Bytes());
    CKelvoImage image(PixelType_Mono8, 4, 4); // a previous picture goes too
    const std::string description = LoadFailure(image, path);
    EXPECT_NE(description.find("'" + path + "'"), std::string::npos) << description;
    EXPECT_NE(description.find(GetParam().Reason), std::string::npos) << description;
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetBuffer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadDamaged, testing::ValuesIn(DamageCases()),
                         [](const testing::TestParamInfo<SDamageCase>& info) { return std::string(info.param.Name); });

// ---- sizes beyond the limits, refused from the header ---------------------------------------

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A PNG signature and header chunk claiming the size, and nothing else: a reader that allocates
// before it checks takes gigabytes here.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bits) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PutBe32(out, 13);
    const size_t chunk = out.size();
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    PutBe32(out, width);
    PutBe32(out, height);
    out.insert(out.end(), {bits, colourType, 0, 0, 0});
    PutBe32(out, Crc32(out.data() + chunk, out.size() - chunk));
    return out;
}

std::vector<uint8_t> JpegClaiming(uint16_t width, uint16_t height, bool progressive = false) {
    auto bytes = JpegBytes(Picture(progressive ? 1 : 3, 8), progressive);
    const size_t frame = Find(bytes, {0xFF, uint8_t(progressive ? 0xC2 : 0xC0)});
    bytes[frame + 5] = uint8_t(height >> 8), bytes[frame + 6] = uint8_t(height);
    bytes[frame + 7] = uint8_t(width >> 8), bytes[frame + 8] = uint8_t(width);
    return bytes;
}

std::vector<uint8_t> BmpClaiming(int32_t width, int32_t height) {
    auto bytes = BmpBytes(Picture(4, 8));
    std::memcpy(bytes.data() + 18, &width, 4);
    std::memcpy(bytes.data() + 22, &height, 4);
    return bytes;
}

// Rewrites the value of one tag in the first directory of a little-endian TIFF written by libtiff.
std::vector<uint8_t> TiffClaiming(uint32_t width, uint32_t height) {
    auto bytes = TiffBytes(Picture(3, 16));
    constexpr uint16_t kImageWidth = 256, kImageLength = 257;
    for (const uint16_t tag : {kImageWidth, kImageLength}) {
        uint8_t* entry = TiffEntry(bytes, tag);
        uint16_t type = 0;
        std::memcpy(&type, entry + 2, 2);
        const uint32_t value = tag == kImageWidth ? width : height;
        if (type == 3) { // SHORT
            const uint16_t v = uint16_t(value);
            std::memcpy(entry + 8, &v, 2);
        } else {
            std::memcpy(entry + 8, &value, 4);
        }
    }
    return bytes;
}

std::vector<SDamageCase> LimitCases() {
    return {
        {"png_wider_than_32768", [] { return PngHeaderOnly(40000, 1, 0, 8); }, "exceeds"},
        {"png_taller_than_32768", [] { return PngHeaderOnly(1, 40000, 0, 8); }, "exceeds"},
        {"png_rgb16_over_1GiB", [] { return PngHeaderOnly(32768, 32768, 2, 16); }, "exceeds the limit of 1073741824 bytes"},
        {"png_rgba8_over_1GiB", [] { return PngHeaderOnly(20000, 20000, 6, 8); }, "exceeds the limit of 1073741824 bytes"},
        {"png_no_pixels", [] { return PngHeaderOnly(0, 10, 0, 8); }, "PNG"},
        {"jpeg_wider_than_32768", [] { return JpegClaiming(40000, 8); }, "exceeds"},
        {"jpeg_over_1GiB", [] { return JpegClaiming(30000, 30000); }, "exceeds the limit of 1073741824 bytes"},
        // 900 MB of pixels are allowed, but not the 1.8 GB of coefficients a progressive file needs on top.
        {"jpeg_progressive_beyond_working_memory", [] { return JpegClaiming(30000, 30000, true); },
         "decoding needs more than 512 MiB of working memory"},
        {"bmp_over_1GiB", [] { return BmpClaiming(30000, 30000); }, "exceeds the limit of 1073741824 bytes"},
        {"bmp_wider_than_32768", [] { return BmpClaiming(100000, 2); }, "exceeds"},
        {"tiff_rgb16_over_1GiB", [] { return TiffClaiming(30000, 30000); }, "exceeds"},
        {"tiff_taller_than_32768", [] { return TiffClaiming(4, 100000); }, "exceeds"},
        {"pgm_over_1GiB", [] { return std::vector<uint8_t>{'P', '6', '\n', '3', '0', '0', '0', '0', ' ', '3', '0', '0',
                                                            '0', '0', ' ', '2', '5', '5', '\n', 0}; },
         "exceeds"},
    };
}

// The same checks: a size beyond the limits is one more way a file is unusable.
INSTANTIATE_TEST_SUITE_P(Limits, LoadDamaged, testing::ValuesIn(LimitCases()),
                         [](const testing::TestParamInfo<SDamageCase>& info) { return std::string(info.param.Name); });

// ---- things that are not files ------------------------------------------------------------

TEST(LoadPath, MissingFileIsNamed) {
    ScratchFolder folder;
    CKelvoImage image;
    const std::string path = folder.Path("absent.png");
    EXPECT_EQ(LoadFailure(image, path), "Cannot load image file '" + path + "': no such file");
}

TEST(LoadPath, FolderIsRefused) {
    ScratchFolder folder;
    CKelvoImage image;
    const std::string description = LoadFailure(image, folder.Folder().string());
    EXPECT_NE(description.find("not a regular file but a folder"), std::string::npos) << description;
}

TEST(LoadPath, DeviceIsRefusedWithoutReadingIt) {
    CKelvoImage image;
    const std::string description = LoadFailure(image, "/dev/zero");
    EXPECT_NE(description.find("not a regular file but a device"), std::string::npos) << description;
}

TEST(LoadPath, EmptyFileIsRefused) {
    ScratchFolder folder;
    const std::string path = folder.Path("empty.png");
    WriteFile(path, {});
    CKelvoImage image;
    EXPECT_NE(LoadFailure(image, path).find("empty file"), std::string::npos);
}

// A FIFO without a writer would block an open for reading for ever; Load must refuse it at once.
TEST(LoadPath, FifoIsRefusedWithoutBlocking) {
    ScratchFolder folder;
    const std::string path = folder.Path("pipe.png");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [path] {
        CKelvoImage image;
        return LoadFailure(image, path);
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release the blocked reader so that the test can end, then fail.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "Load blocked on a FIFO";
    }
    const std::string description = result.get();
    EXPECT_NE(description.find("not a regular file but a FIFO"), std::string::npos) << description;
}

// A symbolic link to a picture is followed; the format still comes from the content.
TEST(LoadPath, SymbolicLinkToPictureIsFollowed) {
    ScratchFolder folder;
    const SPicture picture = Picture(3, 8);
    WriteFile(folder.Path("real.tif"), PngBytes(picture));
    std::filesystem::create_symlink(folder.Path("real.tif"), folder.Path("link.jpg"));
    CKelvoImage image;
    image.Load(folder.Path("link.jpg").c_str());
    EXPECT_TRUE(HoldsPicture(image, picture));
}

// A long path gives way in the description, so that the reason still fits in 255 characters.
TEST(LoadPath, LongPathKeepsTheReasonVisible) {
    ScratchFolder folder;
    std::string path = folder.Folder().string();
    for (int i = 0; i < 6; ++i) {
        path += "/" + std::string(40, char('a' + i));
        std::filesystem::create_directory(path);
    }
    path += "/picture.png";
    WriteFile(path, Truncated(PngBytes(Picture(1, 8))));
    CKelvoImage image;
    const std::string description = LoadFailure(image, path);
    EXPECT_LE(description.size(), 255u);
    EXPECT_NE(description.find("truncated"), std::string::npos) << description;
    EXPECT_NE(description.find("picture.png'"), std::string::npos) << description;
}

// Cameras load their files on their own acquisition threads at once: every codec keeps its state
// per call (error handlers and messages included).
TEST(LoadConcurrency, EveryFormatFromSeveralThreadsAtOnce) {
    ScratchFolder folder;
    std::vector<std::string> paths;
    for (const SLoadCase& c : LoadCases()) {
        paths.push_back(folder.Path(c.Name));
        WriteFile(paths.back(), c.Bytes());
    }
    WriteFile(folder.Path("damaged"), Truncated(JpegBytes(Picture(3, 8))));
    paths.push_back(folder.Path("damaged"));
    std::vector<std::future<size_t>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, [&paths, t] {
            size_t loaded = 0;
            CKelvoImage image;
            for (int round = 0; round < 5; ++round)
                for (size_t i = 0; i < paths.size(); ++i) {
                    try {
                        image.Load(paths[(i + size_t(t)) % paths.size()].c_str());
                        loaded += image.IsValid() ? 1 : 0;
                    } catch (const GenICam::RuntimeException&) {
                    }
                }
            return loaded;
        }));
    for (auto& worker : workers)
        EXPECT_EQ(worker.get(), 5 * (paths.size() - 1));
}

// Loading into an image that held a larger picture reuses its memory.
TEST(LoadMemory, ReusesTheImagesMemory) {
    ScratchFolder folder;
    const SPicture picture = Picture(1, 8);
    WriteFile(folder.Path("small.png"), PngBytes(picture));
    CKelvoImage image(PixelType_RGB16packed, 100, 100);
    const void* memory = image.GetBuffer();
    image.Load(folder.Path("small.png").c_str());
    EXPECT_EQ(image.GetBuffer(), memory);
    EXPECT_TRUE(HoldsPicture(image, picture));
}

} // namespace
