// Whatever a file holds, Load either delivers a whole picture of one of its five pixel types within
// the limits or throws a RuntimeException and leaves the image empty, and either way holds no more
// than its budget beside the file's bytes; a loaded picture converts to every output type and crops
// at its corners.
#include <kelvo/image.h>
#include <kelvo/imageformatconverter.h>

#include <genapi/exceptions.h>

#include <heappeak/heappeak.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kelvo;

namespace {

// What the codec libraries hold beside the counted buffers: a few rows, tables, stream state.
constexpr int64_t kLibrarySlack = 16 << 20;

// Aborts when the load held more than its budget and the file.
void CheckHeld(int64_t before, size_t size) {
    if (VovEdoTest::HeapPeak() - before > int64_t(kMaxImageBytes) + int64_t(size) + kLibrarySlack)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("image-load-fuzz-" + std::to_string(::getpid()))).string();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    CKelvoImage image;
    const int64_t before = VovEdoTest::HeapInUse();
    VovEdoTest::ResetHeapPeak();
    try {
        image.Load(file.c_str());
    } catch (const GenICam::RuntimeException&) {
        CheckHeld(before, size);
        if (image.IsValid())
            std::abort();
        return 0;
    }
    CheckHeld(before, size);
    const EPixelType type = image.GetPixelType();
    if (type != PixelType_Mono8 && type != PixelType_Mono16 && type != PixelType_RGB8packed &&
        type != PixelType_RGB16packed && type != PixelType_BGRA8packed)
        std::abort();
    if (image.GetWidth() == 0 || image.GetWidth() > kMaxImageSide || image.GetHeight() == 0 ||
        image.GetHeight() > kMaxImageSide || image.GetImageSize() > kMaxImageBytes ||
        image.GetImageSize() != size_t(image.GetWidth()) * image.GetHeight() * (BitPerPixel(type) / 8))
        std::abort();

    // Small pictures only: a large one would spend the run converting instead of decoding.
    if (image.GetImageSize() <= (1u << 20)) {
        std::vector<uint8_t> out;
        for (EPixelType output : {PixelType_Mono8, PixelType_Mono16, PixelType_RGB8packed, PixelType_BGR8packed,
                                  PixelType_BGRA8packed, PixelType_RGB16packed}) {
            CImageFormatConverter converter;
            converter.SetOutputPixelFormat(output);
            converter.SetOutputBitAlignment(OutputBitAlignment_MsbAligned);
            out.resize(converter.GetBufferSizeForConversion(image.GetWidth(), image.GetHeight()));
            converter.Convert(out.data(), out.size(), image);
        }
        const CKelvoImage corner = image.GetAoi(image.GetWidth() - 1, image.GetHeight() - 1, 1, 1);
        if (corner.GetImageSize() != BitPerPixel(type) / 8)
            std::abort();
    }
    return 0;
}
