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

// Each decoder makes `image` top-down of the nearest pixel type and fills it, or throws CCodecError
// (the image may then hold anything; Load releases it).
void DecodePng(const uint8_t* data, size_t size, CKelvoImageBase& image);
void DecodeTiff(const uint8_t* data, size_t size, CKelvoImageBase& image);
void DecodeJpeg(const uint8_t* data, size_t size, CKelvoImageBase& image);
void DecodeBmp(const uint8_t* data, size_t size, CKelvoImageBase& image);
void DecodePnm(const uint8_t* data, size_t size, CKelvoImageBase& image);

// Each encoder appends the whole file to `sink`; throws CCodecError.
void EncodePng(const CKelvoImageBase& image, CByteSink& sink);
void EncodeTiff(const CKelvoImageBase& image, CByteSink& sink);

// How the PNG and TIFF encoders lay out samples: 1 (grey), 3 (colour) or 4 (colour and alpha)
// channels of 8 or 16 bits, and whether the image's channel order is blue first.
struct SSampleLayout {
    unsigned Channels = 0;
    unsigned BitsPerSample = 0;
    bool BlueFirst = false;
};
// The layout of a pixel type that PNG and TIFF can hold; throws CCodecError for another type.
SSampleLayout SaveLayout(EPixelType pixelType);
// Row `row` of the picture as shown (0 = top), whatever the image's orientation.
const uint8_t* PictureRow(const CKelvoImageBase& image, uint32_t row) noexcept;

} // namespace Kelvo::ImageCodecs
