// CKelvoImageBase::Save: PNG, TIFF, BMP and PNM files that Load reads back pixel for pixel, JPEG files
// it reads back closely, raw files of exactly the image's bytes, and failures that name the path and
// the reason and leave the folder as it was.
#include "imagetest.h"

#include <genapi/exceptions.h>
#include <privileges/filepermissions.h>

#include <csignal>
#include <sys/resource.h>

using namespace Kelvo;
using namespace VovEdoTest;

namespace {

struct SRoundTrip {
    std::string Name;
    EPixelType Saved;
    EImageFileFormat Format;
    EPixelType Loaded;
    // Memory channel of the saved image that each loaded channel comes from.
    std::vector<unsigned> From;
    // How far a lossy format may move a sample.
    int Tolerance = 0;
};
void PrintTo(const SRoundTrip& trip, std::ostream* out) {
    *out << trip.Name;
}

// What JPEG is made for: an 8-bit picture that changes gradually, each channel offset from the others
// by more than the loss, so that swapped channels or flipped rows show.
CKelvoImage Smooth(EPixelType type, uint32_t width, uint32_t height,
                   EImageOrientation orientation = ImageOrientation_TopDown) {
    CKelvoImage image(type, width, height, orientation);
    const unsigned channels = BitPerPixel(type) / 8;
    auto* bytes = static_cast<uint8_t*>(image.GetBuffer());
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                bytes[(size_t(row) * width + x) * channels + c] = uint8_t(16 + 4 * x + 6 * row + 20 * c);
    return image;
}

constexpr int kJpegTolerance = 4;

class SaveRoundTrip : public testing::TestWithParam<SRoundTrip> {};

TEST_P(SaveRoundTrip, LoadGivesThePixelsBack) {
    const SRoundTrip& trip = GetParam();
    ScratchFolder folder;
    const std::string path = folder.Path("saved");
    const CKelvoImage image =
        trip.Tolerance ? Smooth(trip.Saved, 29, 13) : VovEdoTest::Patterned(trip.Saved, 29, 13);
    image.Save(trip.Format, path.c_str());
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"saved"});

    CKelvoImage loaded;
    loaded.Load(path.c_str());
    const bool wide = trip.Saved == PixelType_Mono16 || trip.Saved == PixelType_RGB16packed;
    const unsigned channels = BitPerPixel(trip.Saved) / (wide ? 16 : 8);
    const auto* saved = static_cast<const uint8_t*>(image.GetBuffer());
    EXPECT_TRUE(HoldsPixels(
        loaded, trip.Loaded, 29, 13,
        [&](uint32_t x, uint32_t y, unsigned c) {
            const size_t at = (size_t(y) * 29 + x) * channels + trip.From[c];
            return wide ? int(Read16(saved + at * 2)) : int(saved[at]);
        },
        trip.Tolerance));
}

std::vector<SRoundTrip> RoundTrips() {
    std::vector<SRoundTrip> trips;
    for (auto [format, prefix] : {std::pair{ImageFileFormat_Png, "png_"}, std::pair{ImageFileFormat_Tiff, "tiff_"}}) {
        const std::string p = prefix;
        trips.push_back({p + "mono8", PixelType_Mono8, format, PixelType_Mono8, {0}});
        trips.push_back({p + "mono16", PixelType_Mono16, format, PixelType_Mono16, {0}});
        trips.push_back({p + "rgb8", PixelType_RGB8packed, format, PixelType_RGB8packed, {0, 1, 2}});
        trips.push_back({p + "bgr8", PixelType_BGR8packed, format, PixelType_RGB8packed, {2, 1, 0}});
        trips.push_back({p + "rgba8", PixelType_RGBA8packed, format, PixelType_BGRA8packed, {2, 1, 0, 3}});
        trips.push_back({p + "bgra8", PixelType_BGRA8packed, format, PixelType_BGRA8packed, {0, 1, 2, 3}});
        trips.push_back({p + "rgb16", PixelType_RGB16packed, format, PixelType_RGB16packed, {0, 1, 2}});
    }
    trips.push_back(
        {"jpeg_mono8", PixelType_Mono8, ImageFileFormat_Jpeg, PixelType_Mono8, {0}, kJpegTolerance});
    trips.push_back({"jpeg_rgb8",
                     PixelType_RGB8packed,
                     ImageFileFormat_Jpeg,
                     PixelType_RGB8packed,
                     {0, 1, 2},
                     kJpegTolerance});
    trips.push_back({"jpeg_bgr8",
                     PixelType_BGR8packed,
                     ImageFileFormat_Jpeg,
                     PixelType_RGB8packed,
                     {2, 1, 0},
                     kJpegTolerance});
    // Grey BMP files are palette files, which Load delivers as colour.
    trips.push_back({"bmp_mono8", PixelType_Mono8, ImageFileFormat_Bmp, PixelType_RGB8packed, {0, 0, 0}});
    trips.push_back({"bmp_rgb8", PixelType_RGB8packed, ImageFileFormat_Bmp, PixelType_RGB8packed, {0, 1, 2}});
    trips.push_back({"bmp_bgr8", PixelType_BGR8packed, ImageFileFormat_Bmp, PixelType_RGB8packed, {2, 1, 0}});
    trips.push_back(
        {"bmp_rgba8", PixelType_RGBA8packed, ImageFileFormat_Bmp, PixelType_BGRA8packed, {2, 1, 0, 3}});
    trips.push_back(
        {"bmp_bgra8", PixelType_BGRA8packed, ImageFileFormat_Bmp, PixelType_BGRA8packed, {0, 1, 2, 3}});
    trips.push_back({"pnm_mono8", PixelType_Mono8, ImageFileFormat_Pnm, PixelType_Mono8, {0}});
    trips.push_back({"pnm_mono16", PixelType_Mono16, ImageFileFormat_Pnm, PixelType_Mono16, {0}});
    trips.push_back({"pnm_rgb8", PixelType_RGB8packed, ImageFileFormat_Pnm, PixelType_RGB8packed, {0, 1, 2}});
    trips.push_back({"pnm_bgr8", PixelType_BGR8packed, ImageFileFormat_Pnm, PixelType_RGB8packed, {2, 1, 0}});
    trips.push_back(
        {"pnm_rgb16", PixelType_RGB16packed, ImageFileFormat_Pnm, PixelType_RGB16packed, {0, 1, 2}});
    return trips;
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<SRoundTrip>& info) { return info.param.Name; });

// Image files hold the picture as shown, whatever the orientation in memory.
TEST(Save, BottomUpImageIsSavedAsShown) {
    ScratchFolder folder;
    const CKelvoImage image = Smooth(PixelType_RGB8packed, 24, 16, ImageOrientation_BottomUp);
    const auto* saved = static_cast<const uint8_t*>(image.GetBuffer());
    for (EImageFileFormat format : {ImageFileFormat_Png, ImageFileFormat_Tiff, ImageFileFormat_Jpeg,
                                    ImageFileFormat_Bmp, ImageFileFormat_Pnm}) {
        const std::string path = folder.Path("flip" + std::to_string(format));
        image.Save(format, path.c_str());
        CKelvoImage loaded;
        loaded.Load(path.c_str());
        EXPECT_TRUE(HoldsPixels(
            loaded, PixelType_RGB8packed, 24, 16,
            [&](uint32_t x, uint32_t y, unsigned c) { return int(saved[((15 - y) * 24 + x) * 3 + c]); },
            format == ImageFileFormat_Jpeg ? kJpegTolerance : 0))
            << path;
    }
}

TEST(Save, RawHoldsExactlyTheImagesBytes) {
    ScratchFolder folder;
    for (EPixelType type : {PixelType_Mono8, PixelType_RGB16packed, PixelType_Mono12packed}) {
        const CKelvoImage image = VovEdoTest::Patterned(type, 31, 7, ImageOrientation_BottomUp);
        const std::string path = folder.Path("frame.raw");
        image.Save(ImageFileFormat_Raw, path.c_str());
        const std::vector<uint8_t> bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), image.GetImageSize());
        EXPECT_EQ(std::memcmp(bytes.data(), image.GetBuffer(), bytes.size()), 0);
    }
}

TEST(Save, ReplacesAnExistingFile) {
    ScratchFolder folder;
    const std::string path = folder.Path("frame.png");
    WriteFile(path, std::vector<uint8_t>(100000, 'x'));
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 8, 8);
    image.Save(ImageFileFormat_Png, path.c_str());
    CKelvoImage loaded;
    loaded.Load(path.c_str());
    EXPECT_EQ(std::memcmp(loaded.GetBuffer(), image.GetBuffer(), 64), 0);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"frame.png"});
}

// The description of the GenICam exception of type E that Save throws.
template <class E>
std::string SaveFailure(const CKelvoImage& image, EImageFileFormat format, const std::string& path) {
    try {
        image.Save(format, path.c_str());
    } catch (const E& e) {
        return e.GetDescription();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "Save threw " << e.what();
        return {};
    }
    ADD_FAILURE() << "Save did not throw";
    return {};
}

// The rename fails after the whole file was written beside the target: the written file must go.
TEST(SaveFailure, TargetThatIsAFolderLeavesNothingBehind) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.Path("frame.png"));
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_RGB8packed, 64, 64);
    for (EImageFileFormat format : {ImageFileFormat_Png, ImageFileFormat_Tiff, ImageFileFormat_Raw,
                                    ImageFileFormat_Jpeg, ImageFileFormat_Bmp, ImageFileFormat_Pnm}) {
        const std::string description = SaveFailure<GenICam::RuntimeException>(image, format, folder.Path("frame.png"));
        EXPECT_EQ(description.find("Cannot save image file '" + folder.Path("frame.png") + "': "), 0u) << description;
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"frame.png"});
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path("frame.png")));
    }
}

TEST(SaveFailure, MissingFolderIsNamed) {
    ScratchFolder folder;
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 4, 4);
    const std::string path = folder.Path("absent/frame.png");
    EXPECT_EQ(SaveFailure<GenICam::RuntimeException>(image, ImageFileFormat_Png, path),
              "Cannot save image file '" + path + "': cannot create: No such file or directory");
    EXPECT_TRUE(folder.Names().empty());
}

// A write that fails part way (here: the file-size limit) leaves the old file as it was.
TEST(SaveFailure, WriteFailingPartWayKeepsTheOldFile) {
    ScratchFolder folder;
    const std::string path = folder.Path("frame.raw");
    const std::vector<uint8_t> old(1000, 'o');
    WriteFile(path, old);
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 256, 256);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string description = SaveFailure<GenICam::RuntimeException>(image, ImageFileFormat_Raw, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(description.find("cannot write: File too large"), std::string::npos) << description;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"frame.raw"});
}

TEST(SaveFailure, UnwritableFolderLeavesNoFile) {
    if (VovEdoTest::RanWhereFilePermissionsBind())
        return;
    ScratchFolder folder;
    std::filesystem::create_directory(folder.Path("locked"));
    std::filesystem::permissions(folder.Path("locked"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 4, 4);
    const std::string description =
        SaveFailure<GenICam::RuntimeException>(image, ImageFileFormat_Png, folder.Path("locked/frame.png"));
    EXPECT_NE(description.find("Permission denied"), std::string::npos) << description;
    std::filesystem::permissions(folder.Path("locked"), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("locked")));
}

struct SRefusal {
    std::string Name;
    EImageFileFormat Format;
    EPixelType Type;
    std::string Reason;
};
void PrintTo(const SRefusal& refusal, std::ostream* out) {
    *out << refusal.Name;
}

class SaveRefusal : public testing::TestWithParam<SRefusal> {};

// Refused before anything is written: the file at the target stays as it was, and nothing joins it.
TEST_P(SaveRefusal, NamesTheTypeAndKeepsTheOldFile) {
    const SRefusal& refusal = GetParam();
    ScratchFolder folder;
    const std::string path = folder.Path("frame");
    const std::vector<uint8_t> old(100, 'o');
    WriteFile(path, old);
    const CKelvoImage image = VovEdoTest::Patterned(refusal.Type, 4, 4);
    const std::string description =
        SaveFailure<GenICam::InvalidArgumentException>(image, refusal.Format, path);
    const std::string formats[] = {"PNG", "TIFF", "raw", "JPEG", "BMP", "PNM"};
    EXPECT_EQ(description.find("Cannot save image file '" + path + "': pixel type " +
                               GetPixelTypeName(refusal.Type) + " cannot be stored in a " +
                               formats[refusal.Format] + " file"),
              0u)
        << description;
    EXPECT_NE(description.find(refusal.Reason), std::string::npos) << description;
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"frame"});
}

INSTANTIATE_TEST_SUITE_P(
    Types, SaveRefusal,
    testing::Values(
        SRefusal{"png_mono12packed", ImageFileFormat_Png, PixelType_Mono12packed, "save it as raw"},
        SRefusal{"tiff_mono12packed", ImageFileFormat_Tiff, PixelType_Mono12packed, "save it as raw"},
        SRefusal{"jpeg_mono16", ImageFileFormat_Jpeg, PixelType_Mono16, "JPEG holds 8-bit samples"},
        SRefusal{"jpeg_rgb16", ImageFileFormat_Jpeg, PixelType_RGB16packed, "JPEG holds 8-bit samples"},
        SRefusal{"jpeg_rgba8", ImageFileFormat_Jpeg, PixelType_RGBA8packed, "JPEG holds no alpha"},
        SRefusal{"jpeg_bgra8", ImageFileFormat_Jpeg, PixelType_BGRA8packed, "JPEG holds no alpha"},
        SRefusal{"jpeg_bayerrg8", ImageFileFormat_Jpeg, PixelType_BayerRG8, "save it as raw"},
        SRefusal{"bmp_mono16", ImageFileFormat_Bmp, PixelType_Mono16, "BMP holds 8-bit samples"},
        SRefusal{"bmp_rgb16", ImageFileFormat_Bmp, PixelType_RGB16packed, "BMP holds 8-bit samples"},
        SRefusal{"bmp_yuv422", ImageFileFormat_Bmp, PixelType_YUV422packed, "save it as raw"},
        SRefusal{"pnm_rgba8", ImageFileFormat_Pnm, PixelType_RGBA8packed, "PGM and PPM hold no alpha"},
        SRefusal{"pnm_bgra8", ImageFileFormat_Pnm, PixelType_BGRA8packed, "PGM and PPM hold no alpha"},
        SRefusal{"pnm_mono12packed", ImageFileFormat_Pnm, PixelType_Mono12packed, "save it as raw"}),
    [](const testing::TestParamInfo<SRefusal>& info) { return info.param.Name; });

TEST(SaveFailure, UnknownFormatAndEmptyImageAreRefusedBeforeWriting) {
    ScratchFolder folder;
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_Mono8, 4, 4);
    EXPECT_THROW(image.Save(EImageFileFormat(6), folder.Path("frame").c_str()),
                 GenICam::InvalidArgumentException);
    EXPECT_THROW(CKelvoImage().Save(ImageFileFormat_Raw, folder.Path("frame").c_str()), GenICam::LogicalErrorException);
    EXPECT_TRUE(folder.Names().empty());
}

} // namespace
