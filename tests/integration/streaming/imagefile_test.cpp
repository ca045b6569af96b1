// A camera replaying pictures from disk, through the real module: ImageFileMode On and the
// test-image selector Off, ImageFilename naming a file or a folder made by the test.
#include <cstdint>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <files/filekinds.h>
#include <privileges/filepermissions.h>
#include <kelvo/image.h>

#include "grab.h"

namespace {

namespace fs = std::filesystem;
using Kelvo::GrabResult;
using StreamingIntegration::Grab;

// A grey picture whose every pixel tells where it lies: (7 x + 13 y) mod 256.
uint8_t Ramp(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7u + y * 13u); }

void SaveRamp(const fs::path& path, uint32_t width, uint32_t height) {
    Kelvo::CKelvoImage image(Kelvo::PixelType_Mono8, width, height);
    auto* pixels = static_cast<uint8_t*>(image.GetBuffer());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = Ramp(x, y);
    image.Save(Kelvo::ImageFileFormat_Png, path.c_str());
}

// A uniform picture: `width` × `height` tells the files apart, `level` their versions.
void SaveFlat(const fs::path& path, uint32_t width, uint32_t height, uint8_t level) {
    Kelvo::CKelvoImage image(Kelvo::PixelType_Mono8, width, height);
    std::memset(image.GetBuffer(), level, image.GetImageSize());
    image.Save(Kelvo::ImageFileFormat_Png, path.c_str());
}

class ImageFiles : public Grab {
protected:
    void SetUp() override {
        Grab::SetUp();
        SetEnum("TestImageSelector", "Off");
        SetEnum("ImageFileMode", "On");
    }
    void Replay(const std::string& filename) {
        GenApi::CStringPtr(device->GetNodeMap()->GetNode("ImageFilename"))->SetValue(filename.c_str());
    }
    void Start(size_t buffers = 2) {
        Prepare(buffers);
        QueueAll();
        Execute("AcquisitionStart");
    }
    // The next result. The one before it goes back to the grabber only now, once the caller has
    // checked its pixels: requeued at once, it could be refilled while being checked.
    GrabResult Take() {
        if (m_taken) {
            stream->QueueBuffer(*m_taken);
            m_taken.reset();
        }
        GrabResult r = NextOrFail();
        if (r.Handle)
            m_taken = r.Handle;
        return r;
    }
    // Ends the grab; the result Take kept back has no buffer any more.
    void End() {
        m_taken.reset();
        Grab::End();
    }
    static void ExpectFlat(const GrabResult& r, uint32_t width, uint32_t height, uint8_t level) {
        ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
        EXPECT_EQ(r.SizeX, width);
        EXPECT_EQ(r.SizeY, height);
        EXPECT_EQ(Pixels(r)[0], level);
        EXPECT_EQ(Pixels(r)[size_t(width) * height - 1], level);
    }
    static void ExpectFailed(const GrabResult& r, const std::string& description) {
        EXPECT_EQ(r.Status, Kelvo::Failed);
        EXPECT_EQ(r.ErrorCode, 7u);
        EXPECT_EQ(std::string(r.ErrorDescription.c_str()), description);
    }

    VovEdoTest::ScratchFolder scratch{"imagefiles"};
    std::optional<Kelvo::StreamBufferHandle> m_taken;
};

// The folder named with and without a trailing "/": the paths come out the same.
class FolderNames : public ImageFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(FolderNames, SortedByteWiseWithoutThumbnailCacheThenFromTheStart) {
    const fs::path& folder = scratch.Path();
    SaveFlat(folder / "b.png", 12, 12, 20);
    SaveFlat(folder / "A.png", 10, 10, 10);
    std::ofstream(folder / "Thumbs.db") << "thumbnails";
    std::ofstream(folder / "c.txt") << "not a picture";
    Replay(folder.string() + GetParam());
    SetEnum("AcquisitionMode", "Continuous");
    Start();
    ExpectFlat(Take(), 10, 10, 10);
    ExpectFlat(Take(), 12, 12, 20);
    ExpectFailed(Take(), "Failed to load image file: " + folder.string() + "/c.txt");
    ExpectFlat(Take(), 10, 10, 10);
    End();
}

INSTANTIATE_TEST_SUITE_P(Folder, FolderNames, ::testing::Values("", "/"),
                         [](const auto& info) { return std::string(*info.param ? "TrailingSlash" : "NoSeparator"); });

struct CropCase {
    const char* name;
    uint32_t width, height;     // the picture
    uint32_t offsetX, offsetY;  // the registers
    uint32_t sizeX, sizeY;      // what the result holds (area of interest 1024 x 1040)
    uint32_t fromX, fromY;      // where in the picture it starts
};

class Cropping : public ImageFiles, public ::testing::WithParamInterface<CropCase> {};

TEST_P(Cropping, LargerPicturesAreCutToTheAreaOfInterestSmallerOnesDeliveredWhole) {
    const CropCase& c = GetParam();
    const fs::path file = scratch.Path() / "picture.png";
    SaveRamp(file, c.width, c.height);
    Replay(file.string());
    Set<GenApi::IInteger>("OffsetX", c.offsetX);
    Set<GenApi::IInteger>("OffsetY", c.offsetY);
    Start(1);
    const GrabResult r = NextOrFail();
    ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
    EXPECT_EQ(r.SizeX, c.sizeX);
    EXPECT_EQ(r.SizeY, c.sizeY);
    EXPECT_EQ(r.OffsetX, c.offsetX);
    EXPECT_EQ(r.OffsetY, c.offsetY);
    size_t wrong = 0;
    for (uint32_t y = 0; y < c.sizeY; ++y)
        for (uint32_t x = 0; x < c.sizeX; ++x)
            wrong += Pixels(r)[size_t(y) * c.sizeX + x] != Ramp(c.fromX + x, c.fromY + y);
    EXPECT_EQ(wrong, 0u);
    End();
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Cropping,
    ::testing::Values(CropCase{"AtTheOffsets", 2000, 2000, 100, 50, 1024, 1040, 100, 50},
                      CropCase{"OffsetBeyondThePictureMovesToItsEdge", 2000, 2000, 1500, 0, 1024, 1040, 976, 0},
                      CropCase{"SmallerDeliveredWhole", 640, 480, 100, 50, 640, 480, 0, 0},
                      CropCase{"WiderCutToTheWidthOnly", 2000, 480, 0, 0, 1024, 480, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFiles, EmptyFilenameFailsEveryFrame) {
    Replay("");
    SetEnum("AcquisitionMode", "Continuous");
    Start();
    for (int i = 0; i < 3; ++i)
        ExpectFailed(Take(), "Failed to load image file: ");
    End();
}

TEST_F(ImageFiles, SingleFrameAcquisitionsEachShowTheNextFile) {
    SaveFlat(scratch.Path() / "1.png", 10, 10, 1);
    SaveFlat(scratch.Path() / "2.png", 20, 20, 2);
    SaveFlat(scratch.Path() / "3.png", 30, 30, 3);
    Replay(scratch.Path().string());
    SetEnum("AcquisitionMode", "SingleFrame");
    Prepare(1);
    QueueAll();
    for (uint32_t expected : {1u, 2u, 3u, 1u}) {
        Execute("AcquisitionStart");
        ExpectFlat(Take(), expected * 10, expected * 10, static_cast<uint8_t>(expected));
    }
    End();
}

TEST_F(ImageFiles, SingleFileIsReadOncePerAcquisition) {
    const fs::path file = scratch.Path() / "picture.png";
    SaveFlat(file, 16, 16, 10);
    Replay(file.string());
    SetEnum("AcquisitionMode", "Continuous");
    Start();
    ExpectFlat(Take(), 16, 16, 10);
    SaveFlat(file, 16, 16, 20); // replaced on disk: the acquisition keeps what it read
    ExpectFlat(Take(), 16, 16, 10);
    ExpectFlat(Take(), 16, 16, 10);
    // A new acquisition reads it again. Stop and start at once may meet a thread that has not seen
    // the stop yet, so the grab is ended first.
    End();
    memory.clear();
    handles.clear();
    Start();
    ExpectFlat(Take(), 16, 16, 20);
    End();
}

// What must not block or end the thread: a FIFO nobody writes, a sub-folder and a name that is not
// UTF-8, each a failed buffer in its sorted place; the replay goes on.
TEST_F(ImageFiles, EntriesThatAreNoPictureFileFailTheirBufferAlone) {
    const fs::path& folder = scratch.Path();
    SaveFlat(folder / "A.png", 10, 10, 10);
    VovEdoTest::MakeFifo(folder / "fifo");
    fs::create_directory(folder / "sub");
    SaveFlat(folder / "\xff.png", 10, 10, 30);
    Replay(folder.string());
    SetEnum("AcquisitionMode", "Continuous");
    Start();
    ExpectFlat(Take(), 10, 10, 10);
    ExpectFailed(Take(), "Failed to load image file: " + folder.string() + "/fifo");
    ExpectFailed(Take(), "Failed to load image file: " + folder.string() + "/sub");
    ExpectFailed(Take(), "Failed to load image file: " + folder.string() +
                             "/\\xff.png (the file name is not valid UTF-8)");
    ExpectFlat(Take(), 10, 10, 10);
    End();
}

TEST_F(ImageFiles, FolderThatCannotBeListedFailsEveryFrame) {
    if (VovEdoTest::RanWhereFilePermissionsBind())
        return;
    const fs::path folder = scratch.Path() / "closed";
    fs::create_directory(folder);
    SaveFlat(folder / "A.png", 10, 10, 10);
    fs::permissions(folder, fs::perms::none);
    std::error_code error;
    fs::directory_iterator probe(folder, error);
    if (!error) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "permissions do not keep this user out of a folder";
    }
    Replay(folder.string());
    SetEnum("AcquisitionMode", "Continuous");
    Start();
    for (int i = 0; i < 2; ++i)
        ExpectFailed(Take(), "Failed to load image file: " + folder.string() +
                                 " (cannot list the folder: " + error.message() + ")");
    End();
    fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(ImageFiles, FilesTruncatedDeletedOrReplacedWhileGrabbing) {
    const fs::path a = scratch.Path() / "a.png";
    const fs::path b = scratch.Path() / "b.png";
    SaveFlat(a, 10, 10, 10);
    SaveFlat(b, 20, 20, 20);
    Replay(scratch.Path().string());
    SetEnum("AcquisitionMode", "Continuous");
    Prepare(1);
    stream->QueueBuffer(handles[0]);
    Execute("AcquisitionStart");
    ExpectFlat(NextOrFail(), 10, 10, 10);
    stream->QueueBuffer(handles[0]);
    ExpectFlat(NextOrFail(), 20, 20, 20); // kept until the files have changed
    fs::resize_file(a, fs::file_size(a) / 2);
    fs::remove(b);
    stream->QueueBuffer(handles[0]);
    ExpectFailed(NextOrFail(), "Failed to load image file: " + a.string());
    stream->QueueBuffer(handles[0]);
    ExpectFailed(NextOrFail(), "Failed to load image file: " + b.string());
    SaveFlat(a, 30, 30, 30);
    stream->QueueBuffer(handles[0]);
    ExpectFlat(NextOrFail(), 30, 30, 30);
    End();
}

struct ColourCase {
    const char* name;
    Kelvo::EPixelType file;  // what the file holds
    const char* delivered;   // PixelFormat
    std::vector<uint8_t> pixel;
    std::vector<uint8_t> expected; // the first pixel in the buffer
};

class Conversion : public ImageFiles, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(Conversion, WhatTheFileHoldsBecomesTheDeliveredFormat) {
    const ColourCase& c = GetParam();
    Kelvo::CKelvoImage image(c.file, 4, 2);
    auto* pixels = static_cast<uint8_t*>(image.GetBuffer());
    for (size_t i = 0; i < image.GetImageSize(); i += c.pixel.size())
        std::memcpy(pixels + i, c.pixel.data(), c.pixel.size());
    const fs::path file = scratch.Path() / "colour.png";
    image.Save(Kelvo::ImageFileFormat_Png, file.c_str());
    Replay(file.string());
    SetEnum("PixelFormat", c.delivered);
    Start(1);
    const GrabResult r = NextOrFail();
    ASSERT_EQ(r.Status, Kelvo::Grabbed) << r.ErrorDescription.c_str();
    EXPECT_EQ(std::vector<uint8_t>(Pixels(r), Pixels(r) + c.expected.size()), c.expected);
    EXPECT_EQ(r.SizeX, 4u);
    EXPECT_EQ(r.SizeY, 2u);
    End();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(
        // (77 R + 150 G + 29 B + 128) >> 8
        ColourCase{"RgbToMono8", Kelvo::PixelType_RGB8packed, "Mono8", {200, 100, 50}, {124, 124}},
        ColourCase{"RgbToBgr8", Kelvo::PixelType_RGB8packed, "BGR8Packed", {200, 100, 50}, {50, 100, 200}},
        ColourCase{"GreyToRgb8", Kelvo::PixelType_Mono8, "RGB8Packed", {77}, {77, 77, 77, 77, 77, 77}},
        ColourCase{"GreyToMono16HighByte", Kelvo::PixelType_Mono8, "Mono16", {77}, {0, 77, 0, 77}},
        ColourCase{"GreyToBgra8Opaque", Kelvo::PixelType_Mono8, "BGRA8Packed", {77}, {77, 77, 77, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
