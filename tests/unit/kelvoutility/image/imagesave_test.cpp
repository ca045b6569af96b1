// CKelvoImageBase::Save: PNG and TIFF files that Load reads back pixel for pixel, raw files of exactly
// the image's bytes, and failures that name the path and the reason and leave the folder as it was.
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
};

class SaveRoundTrip : public testing::TestWithParam<SRoundTrip> {};

TEST_P(SaveRoundTrip, LoadGivesThePixelsBack) {
    const SRoundTrip& trip = GetParam();
    ScratchFolder folder;
    const std::string path = folder.Path("saved");
    const CKelvoImage image = VovEdoTest::Patterned(trip.Saved, 29, 13);
    image.Save(trip.Format, path.c_str());
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"saved"});

    CKelvoImage loaded;
    loaded.Load(path.c_str());
    const bool wide = trip.Saved == PixelType_Mono16 || trip.Saved == PixelType_RGB16packed;
    const unsigned channels = BitPerPixel(trip.Saved) / (wide ? 16 : 8);
    const auto* saved = static_cast<const uint8_t*>(image.GetBuffer());
    EXPECT_TRUE(HoldsPixels(loaded, trip.Loaded, 29, 13, [&](uint32_t x, uint32_t y, unsigned c) {
        const size_t at = (size_t(y) * 29 + x) * channels + trip.From[c];
        return wide ? int(Read16(saved + at * 2)) : int(saved[at]);
    }));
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
    return trips;
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<SRoundTrip>& info) { return info.param.Name; });

// PNG and TIFF hold the picture top row first, whatever the orientation in memory.
TEST(Save, BottomUpImageIsSavedAsShown) {
    ScratchFolder folder;
    const CKelvoImage image = VovEdoTest::Patterned(PixelType_RGB8packed, 6, 4, ImageOrientation_BottomUp);
    const auto* saved = static_cast<const uint8_t*>(image.GetBuffer());
    for (EImageFileFormat format : {ImageFileFormat_Png, ImageFileFormat_Tiff}) {
        const std::string path = folder.Path(format == ImageFileFormat_Png ? "flip.png" : "flip.tif");
        image.Save(format, path.c_str());
        CKelvoImage loaded;
        loaded.Load(path.c_str());
        EXPECT_TRUE(HoldsPixels(loaded, PixelType_RGB8packed, 6, 4, [&](uint32_t x, uint32_t y, unsigned c) {
            return int(saved[((3 - y) * 6 + x) * 3 + c]);
        })) << path;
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
    for (EImageFileFormat format : {ImageFileFormat_Png, ImageFileFormat_Tiff, ImageFileFormat_Raw}) {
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

TEST(SaveFailure, TypesAFormatCannotHoldAreRefusedBeforeWriting) {
    ScratchFolder folder;
    const CKelvoImage packed = VovEdoTest::Patterned(PixelType_Mono12packed, 4, 4);
    for (EImageFileFormat format : {ImageFileFormat_Png, ImageFileFormat_Tiff}) {
        const std::string description =
            SaveFailure<GenICam::InvalidArgumentException>(packed, format, folder.Path("frame"));
        EXPECT_NE(description.find("Mono12Packed"), std::string::npos) << description;
    }
    EXPECT_THROW(packed.Save(EImageFileFormat(7), folder.Path("frame").c_str()), GenICam::InvalidArgumentException);
    EXPECT_THROW(CKelvoImage().Save(ImageFileFormat_Raw, folder.Path("frame").c_str()), GenICam::LogicalErrorException);
    EXPECT_TRUE(folder.Names().empty());
}

} // namespace
