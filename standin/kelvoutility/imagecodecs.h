#pragma once
// The image-file codecs behind CKelvoImageBase::Load and Save: each decodes from or encodes into
// memory, so that reading and replacing files happens in one place and a decoder sees one consistent
// snapshot of a file even when it changes on disk.
#ifndef VOVEDO_KELVOUTILITY
#error "utility-private header: only the KelvoUtility library includes it"
#endif

#include <kelvo/image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Kelvo::ImageCodecs {

// Why a file cannot be decoded or encoded, without the path; Load and Save add the path.
class CCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Growing memory that C callbacks can append to without throwing (libpng and libtiff call back
// through C frames, which a C++ exception must not cross). Failed is set when memory runs out.
class CByteSink {
public:
    CByteSink() = default;
    CByteSink(const CByteSink&) = delete;
    CByteSink& operator=(const CByteSink&) = delete;
    ~CByteSink() { std::free(m_data); }

    // Writes `size` bytes at `position`, growing the content; false (and Failed) when out of memory.
    bool WriteAt(uint64_t position, const void* data, size_t size) noexcept;
    bool Append(const void* data, size_t size) noexcept { return WriteAt(m_size, data, size); }

    const uint8_t* Data() const noexcept { return m_data; }
    size_t Size() const noexcept { return m_size; }
    bool Failed() const noexcept { return m_failed; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
};

// The GenICam name of a pixel type for messages, or "an unknown pixel type".
inline const char* PixelTypeText(EPixelType pixelType) {
    const char* name = GetPixelTypeName(pixelType);
    return name ? name : "an unknown pixel type";
}

// The file formats recognised by their first bytes.
enum class EFormat { Unknown, Png, Tiff, Jpeg, Bmp, Pnm };
EFormat DetectFormat(const uint8_t* data, size_t size) noexcept;

// Throws CCodecError when a picture of this size and type lies beyond the limits of image.h; called
// by every decoder before it allocates the pixels.
void CheckLimits(uint32_t width, uint32_t height, EPixelType pixelType);

// The memory one load may hold at once besides the file's own bytes: the delivered pixels and every
// working buffer that grows with the picture or the file (a renderer's raster, strip and tile buffers
// and tables, a progressive JPEG's coefficients). A decoder takes each share before it allocates, so
// that a file beyond the budget is refused before the memory is spent; buffers of a few rows inside
// the codec libraries are not counted.
class CLoadBudget {
public:
    explicit CLoadBudget(uint64_t limit) : m_limit(limit) {}
    CLoadBudget(const CLoadBudget&) = delete;
    CLoadBudget& operator=(const CLoadBudget&) = delete;

    // Counts `bytes` for `what` ("the picture", "a strip", ...) until the load ends; throws CCodecError
    // saying what did not fit beside what is already held.
    void Take(uint64_t bytes, const std::string& what);
    uint64_t Available() const noexcept { return m_limit - m_held; }

private:
    uint64_t m_limit;
    uint64_t m_held = 0;
};

// Checks the limits and takes the picture's bytes from the budget.
void TakePicture(CLoadBudget& budget, EPixelType pixelType, uint32_t width, uint32_t height);
// TakePicture, then makes `image` top-down.
void ResetImage(CKelvoImageBase& image, CLoadBudget& budget, EPixelType pixelType, uint32_t width,
                uint32_t height);

// A JPEG decoder passes once over the blocks of every component a scan covers, however little the
// scan adds. The usual progressive script sends ten scans, about five passes over the whole picture;
// data that needs more passes than this is built to keep the decoder busy.
constexpr unsigned kMaxJpegScanPasses = 64;

// Walks the markers of JPEG data from its start (or from within a scan's entropy-coded data when
// `inScan`) to its end of image, calling onScan(payload, length) with each scan header (SOS) after its
// length field. Entropy-coded data runs to the next 0xFF that is neither a stuffed 0x00, a restart
// marker nor fill; other segments are skipped by their length. Anything malformed ends the walk:
// libjpeg refuses such data itself.
template <typename OnScan>
void WalkJpegScans(const uint8_t* data, size_t size, bool inScan, OnScan onScan) {
    size_t at = 0;
    while (at < size) {
        if (inScan) {
            const void* mark = std::memchr(data + at, 0xFF, size - at);
            if (!mark)
                return;
            at = size_t(static_cast<const uint8_t*>(mark) - data);
        } else if (data[at] != 0xFF) {
            return;
        }
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return;
        const uint8_t code = data[at++];
        if (inScan && (code == 0x00 || (code >= 0xD0 && code <= 0xD7)))
            continue;
        inScan = false;
        if (code == 0xD9) // end of image
            return;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) // no length
            continue;
        if (size - at < 2)
            return;
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || length > size - at)
            return;
        if (code == 0xDA) {
            onScan(data + at + 2, length - 2);
            inScan = true;
        }
        at += length;
    }
}

// Each decoder makes `image` top-down of the nearest pixel type and fills it within `budget`, or
// throws CCodecError (the image may then hold anything; Load releases it).
void DecodePng(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image);
void DecodeTiff(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image);
void DecodeJpeg(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image);
void DecodeBmp(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image);
void DecodePnm(const uint8_t* data, size_t size, CLoadBudget& budget, CKelvoImageBase& image);

// Each encoder appends the whole file to `sink`; throws CCodecError.
void EncodePng(const CKelvoImageBase& image, CByteSink& sink);
void EncodeTiff(const CKelvoImageBase& image, CByteSink& sink);
void EncodeJpeg(const CKelvoImageBase& image, CByteSink& sink);
void EncodeBmp(const CKelvoImageBase& image, CByteSink& sink);
void EncodePnm(const CKelvoImageBase& image, CByteSink& sink);

// How an image's samples are laid out for the encoders: 1 (grey), 3 (colour) or 4 (colour and alpha)
// channels of 8 or 16 bits, and whether the image's channel order is blue first.
struct SSampleLayout {
    unsigned Channels = 0;
    unsigned BitsPerSample = 0;
    bool BlueFirst = false;
};
// The layout of a pixel type that `format` (not raw) can hold; throws CCodecError naming the type
// for another.
SSampleLayout SaveLayout(EImageFileFormat format, EPixelType pixelType);
// Row `row` of the picture as shown (0 = top), whatever the image's orientation.
const uint8_t* PictureRow(const CKelvoImageBase& image, uint32_t row) noexcept;

} // namespace Kelvo::ImageCodecs
