// BMP through stb_image, built into this unit alone, for memory input and this one format (a smaller
// surface for hostile files), with its own dimension limit set to ours. stb reads past the end of a
// BMP as zeros, so the file's size is checked against its header first. stb decodes into the one
// allocation of the picture's size that it makes; that allocation is the picture's own memory, so
// that the pixels are never held twice.
// Binary PGM and PPM are simple enough to read here: stb would hand 16-bit samples big-endian, ignore
// the maximum value and leave a truncated file's missing pixels uninitialised.
// Both formats are written here, a row at a time.
#include "imagecodecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace Kelvo::ImageCodecs {
namespace {

// The memory stb's next allocation of exactly its size is to use, for the decode running on this thread.
thread_local void* t_stbTarget = nullptr;
thread_local size_t t_stbTargetBytes = 0;

void* StbMalloc(size_t size) {
    if (t_stbTarget && size == t_stbTargetBytes) {
        void* target = t_stbTarget;
        t_stbTargetBytes = 0; // handed out once
        return target;
    }
    return std::malloc(size);
}

void StbFree(void* memory) {
    if (memory != t_stbTarget)
        std::free(memory);
}

// Only for formats compiled out; never the picture's memory.
[[maybe_unused]] void* StbRealloc(void* memory, size_t size) {
    return memory == t_stbTarget ? nullptr : std::realloc(memory, size);
}

} // namespace
} // namespace Kelvo::ImageCodecs

#define STBI_MALLOC(size) Kelvo::ImageCodecs::StbMalloc(size)
#define STBI_REALLOC(memory, size) Kelvo::ImageCodecs::StbRealloc(memory, size)
#define STBI_FREE(memory) Kelvo::ImageCodecs::StbFree(memory)
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32768
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

static_assert(STBI_MAX_DIMENSIONS == Kelvo::kMaxImageSide);

namespace Kelvo::ImageCodecs {
namespace {

// stb's result; while it lives, stb's allocation of `bytes` bytes goes to `target`.
struct SStbPixels {
    SStbPixels(void* target, size_t bytes) {
        t_stbTarget = target;
        t_stbTargetBytes = bytes;
    }
    ~SStbPixels() {
        stbi_image_free(Data);
        t_stbTarget = nullptr;
        t_stbTargetBytes = 0;
    }
    SStbPixels(const SStbPixels&) = delete;
    SStbPixels& operator=(const SStbPixels&) = delete;
    void* Data = nullptr;
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Throws when an uncompressed BMP holds fewer bytes than its header promises.
void CheckBmpSize(const uint8_t* data, size_t size) {
    if (size < 26)
        throw CCodecError("truncated BMP file: no header");
    const uint32_t pixelsAt = Le32(data + 10);
    const uint32_t headerSize = Le32(data + 14);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    if (headerSize == 12) {
        width = Le16(data + 18), height = Le16(data + 20), bits = Le16(data + 24);
    } else {
        if (size < 34)
            throw CCodecError("truncated BMP file: no header");
        width = int32_t(Le32(data + 18)), height = int32_t(Le32(data + 22)), bits = Le16(data + 28);
        compression = Le32(data + 30);
    }
    // Only uncompressed pixels (plain or with bit fields) have a size to check; stb refuses run-length
    // files, and would take any other value as uncompressed.
    if (compression != 0 && compression != 3 && compression != 6)
        throw CCodecError("BMP file not supported: compression " + std::to_string(compression));
    if (width <= 0 || height == 0 || height == INT32_MIN || bits == 0)
        return; // stb names what is wrong
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    // A size beyond the limits is refused as such, not as truncated.
    CheckLimits(uint32_t(width), uint32_t(rows), bits == 32 ? PixelType_BGRA8packed : PixelType_RGB8packed);
    if (uint64_t(pixelsAt) + rowBytes * rows > size)
        throw CCodecError("truncated BMP file: " + std::to_string(size) + " bytes where " +
                          std::to_string(uint64_t(pixelsAt) + rowBytes * rows) + " are needed");
}

// Binary PGM (P5) and PPM (P6): "P5", white space, width, height, maximum value, one white space
// character, then the samples, 16-bit big-endian when the maximum exceeds 255; '#' starts a comment
// up to the line's end wherever white space may stand.
class CPnmHeader {
public:
    CPnmHeader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_position(2) {}

    uint32_t Number(const char* what) {
        SkipSpace();
        if (m_position >= m_size)
            throw CCodecError(std::string("truncated PNM file: no ") + what);
        if (m_data[m_position] < '0' || m_data[m_position] > '9')
            throw CCodecError(std::string("invalid PNM file: ") + what + " is not a number");
        uint64_t value = 0;
        while (m_position < m_size && m_data[m_position] >= '0' && m_data[m_position] <= '9') {
            value = value * 10 + (m_data[m_position++] - '0');
            if (value > 0xFFFFFFFFu)
                throw CCodecError(std::string("invalid PNM file: ") + what + " is too large");
        }
        return uint32_t(value);
    }
    // After the maximum value: exactly one white space character.
    size_t PixelsAt() {
        if (m_position >= m_size || !IsSpace(m_data[m_position]))
            throw CCodecError("invalid PNM file: no white space before the pixels");
        return m_position + 1;
    }

private:
    static bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void SkipSpace() {
        while (m_position < m_size) {
            if (IsSpace(m_data[m_position])) {
                ++m_position;
            } else if (m_data[m_position] == '#') {
                while (m_position < m_size && m_data[m_position] != '\n' && m_data[m_position] != '\r')
                    ++m_position;
            } else {
                break;
            }
        }
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_position;
};

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v), PutLe16(p + 2, v >> 16);
}

// A buffer for one row of a file, allocated without throwing anything but CCodecError.
std::unique_ptr<uint8_t[]> RowBuffer(size_t bytes) {
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[bytes]);
    if (!row) throw CCodecError("out of memory for a row of " + std::to_string(bytes) + " bytes");
    return row;
}

void Append(CByteSink& sink, const void* data, size_t size) {
    if (!sink.Append(data, size)) throw CCodecError("out of memory");
}

// Swaps the first and third sample of every pixel of `channels` bytes.
void SwapRedBlue(uint8_t* row, size_t bytes, unsigned channels) {
    for (size_t i = 0; i < bytes; i += channels) std::swap(row[i], row[i + 2]);
}

} // namespace

void DecodePnm(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image) {
    const bool colour = size > 1 && data[1] == '6';
    CPnmHeader header(data, size);
    const uint32_t width = header.Number("width");
    const uint32_t height = header.Number("height");
    const uint32_t maximum = header.Number("maximum value");
    if (maximum == 0 || maximum > 65535)
        throw CCodecError("invalid PNM file: maximum value " + std::to_string(maximum));
    const size_t pixelsAt = header.PixelsAt();
    const bool wide = maximum > 255;
    const EPixelType pixelType = colour ? (wide ? PixelType_RGB16packed : PixelType_RGB8packed)
                                        : (wide ? PixelType_Mono16 : PixelType_Mono8);
    CheckLimits(width, height, pixelType);
    const uint64_t samples = uint64_t(width) * height * (colour ? 3 : 1);
    const uint64_t needed = samples * (wide ? 2 : 1);
    if (needed > size - pixelsAt)
        throw CCodecError("truncated PNM file: " + std::to_string(size - pixelsAt) + " bytes of pixels where " +
                          std::to_string(needed) + " are needed");
    ResetImage(image, budget, pixelType, width, height);
    const uint8_t* in = data + pixelsAt;
    // Samples are scaled to the full range of the pixel type; a sample above the maximum is clipped.
    const uint32_t full = wide ? 65535 : 255;
    if (wide) {
        auto* out = static_cast<uint8_t*>(image.GetBuffer());
        for (uint64_t i = 0; i < samples; ++i) {
            uint32_t v = std::min<uint32_t>(uint32_t(in[2 * i]) << 8 | in[2 * i + 1], maximum);
            if (maximum != full)
                v = (v * full + maximum / 2) / maximum;
            out[2 * i] = uint8_t(v), out[2 * i + 1] = uint8_t(v >> 8);
        }
    } else {
        auto* out = static_cast<uint8_t*>(image.GetBuffer());
        if (maximum == full) {
            std::memcpy(out, in, size_t(samples));
        } else {
            for (uint64_t i = 0; i < samples; ++i)
                out[i] = uint8_t((std::min<uint32_t>(in[i], maximum) * full + maximum / 2) / maximum);
        }
    }
}

void DecodeBmp(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image) {
    CheckBmpSize(data, size);
    if (size > size_t(INT32_MAX))
        throw CCodecError("BMP file too large");
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data);
    const int length = int(size);
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &components))
        throw CCodecError(std::string("invalid BMP file: ") + stbi_failure_reason());
    // stb reads BMP at 8 bits per channel: colour, or colour with alpha.
    if (components != 3 && components != 4)
        throw CCodecError("invalid BMP file: " + std::to_string(components) + " channels");
    // stb's header reader reports a top-down file's height as it is stored: negative.
    if (height < 0 && height != INT32_MIN)
        height = -height;
    if (width <= 0 || height <= 0)
        throw CCodecError("invalid BMP file: no pixels");
    const EPixelType pixelType = components == 4 ? PixelType_BGRA8packed : PixelType_RGB8packed;
    ResetImage(image, budget, pixelType, uint32_t(width), uint32_t(height));

    auto* out = static_cast<uint8_t*>(image.GetBuffer());
    SStbPixels pixels(out, image.GetImageSize());
    int gotWidth = 0, gotHeight = 0, gotComponents = 0;
    pixels.Data = stbi_load_from_memory(bytes, length, &gotWidth, &gotHeight, &gotComponents, components);
    if (!pixels.Data)
        throw CCodecError(std::string("invalid BMP file: ") + stbi_failure_reason());
    if (gotWidth != width || gotHeight != height)
        throw CCodecError("invalid BMP file: inconsistent size");
    if (pixels.Data != out)
        std::memcpy(out, pixels.Data, image.GetImageSize());
    if (pixelType == PixelType_RGB8packed)
        return;
    // stb delivers R, G, B, A.
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
        std::swap(out[i * 4], out[i * 4 + 2]);
}

// Grey as 8 bits through a palette of 256 greys, colour as 24-bit B, G, R, colour with alpha as
// 32-bit B, G, R, A described by bit masks in a version 4 header, which readers take as alpha (the
// plain header's fourth byte is commonly ignored or taken as padding). Rows bottom-up, each padded
// to 4 bytes.
void EncodeBmp(const CKelvoImageBase& image, CByteSink& sink) {
    const SSampleLayout layout = SaveLayout(ImageFileFormat_Bmp, image.GetPixelType());
    const uint32_t width = image.GetWidth(), height = image.GetHeight();
    const bool alpha = layout.Channels == 4;
    const uint32_t infoBytes = alpha ? 108 : 40;
    const uint32_t paletteBytes = layout.Channels == 1 ? 256 * 4 : 0;
    const uint32_t pixelsAt = 14 + infoBytes + paletteBytes;
    const size_t samples = size_t(width) * layout.Channels;
    const size_t rowBytes = (samples + 3) / 4 * 4;
    const uint64_t fileBytes = pixelsAt + uint64_t(rowBytes) * height;
    if (fileBytes > INT32_MAX) throw CCodecError("image too large for a BMP file");

    uint8_t header[14 + 108 + 256 * 4] = {};
    header[0] = 'B', header[1] = 'M';
    PutLe32(header + 2, uint32_t(fileBytes));
    PutLe32(header + 10, pixelsAt);
    uint8_t* info = header + 14;
    PutLe32(info, infoBytes);
    PutLe32(info + 4, width);
    PutLe32(info + 8, height);  // positive: bottom-up
    PutLe16(info + 12, 1);      // planes
    PutLe16(info + 14, layout.Channels * 8);
    PutLe32(info + 16, alpha ? 3 : 0);  // bit fields, or none
    PutLe32(info + 20, uint32_t(fileBytes - pixelsAt));
    PutLe32(info + 24, 2835), PutLe32(info + 28, 2835);  // 72 dpi
    if (paletteBytes) {
        PutLe32(info + 32, 256);
        for (uint32_t i = 0; i < 256; ++i) PutLe32(info + infoBytes + i * 4, i * 0x010101u);
    }
    if (alpha) {
        PutLe32(info + 40, 0x00FF0000u), PutLe32(info + 44, 0x0000FF00u);
        PutLe32(info + 48, 0x000000FFu), PutLe32(info + 52, 0xFF000000u);
        PutLe32(info + 56, 0x73524742u);  // 'sRGB'
    }
    Append(sink, header, pixelsAt);

    std::unique_ptr<uint8_t[]> row = RowBuffer(rowBytes);
    std::memset(row.get() + samples, 0, rowBytes - samples);
    for (uint32_t y = height; y-- > 0;) {
        std::memcpy(row.get(), PictureRow(image, y), samples);
        if (layout.Channels > 1 && !layout.BlueFirst) SwapRedBlue(row.get(), samples, layout.Channels);
        Append(sink, row.get(), rowBytes);
    }
}

// Binary PGM (grey) or PPM (colour), the maximum 255 or 65535; 16-bit samples big-endian, as the
// format defines.
void EncodePnm(const CKelvoImageBase& image, CByteSink& sink) {
    const SSampleLayout layout = SaveLayout(ImageFileFormat_Pnm, image.GetPixelType());
    const bool wide = layout.BitsPerSample == 16;
    const std::string header = std::string(layout.Channels == 1 ? "P5\n" : "P6\n") +
                               std::to_string(image.GetWidth()) + " " + std::to_string(image.GetHeight()) +
                               (wide ? "\n65535\n" : "\n255\n");
    Append(sink, header.data(), header.size());
    const size_t samples = size_t(image.GetWidth()) * layout.Channels;
    const size_t rowBytes = samples * (wide ? 2 : 1);
    std::unique_ptr<uint8_t[]> row = RowBuffer(rowBytes);
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        uint8_t* out = row.get();
        std::memcpy(out, PictureRow(image, y), rowBytes);
        if (layout.BlueFirst) SwapRedBlue(out, rowBytes, layout.Channels);
        if (wide)
            for (size_t i = 0; i < rowBytes; i += 2) std::swap(out[i], out[i + 1]);
        Append(sink, out, rowBytes);
    }
}

} // namespace Kelvo::ImageCodecs
