#pragma once
// Images in memory: a pixel type, a width, a height and the pixels, rows without padding. Loading
// from and saving to image files lives in the base, so that it serves any image that can be Reset.
//
// Pixels of more than one byte per sample (Mono16, RGB16Packed) are little-endian 16-bit values,
// as cameras deliver them. Colour samples follow the type's name in memory order (RGB8Packed: R, G, B;
// BGRA8Packed: B, G, R, A).

#include <cstddef>
#include <cstdint>
#include <memory>

#include <genapi/gcstring.h>
#include <kelvo/pixeltype.h>

namespace Kelvo {

// The order of the rows in memory.
enum EImageOrientation : uint32_t {
    ImageOrientation_TopDown = 0,  // the first row in memory is the top of the picture
    ImageOrientation_BottomUp = 1, // the first row in memory is the bottom of the picture
};

enum EImageFileFormat : uint32_t {
    ImageFileFormat_Png = 0,   // 8 or 16 bit, grey or colour, with or without alpha
    ImageFileFormat_Tiff = 1,  // uncompressed strips, 8 or 16 bit, grey or colour, with or without alpha
    ImageFileFormat_Raw = 2,   // exactly the image's bytes (GetImageSize of them), any pixel type
    ImageFileFormat_Jpeg = 3,  // baseline, quality 90, no chroma subsampling; 8-bit grey or colour, no alpha
    ImageFileFormat_Bmp = 4,   // uncompressed, bottom-up; 8-bit grey (palette), colour, or colour with alpha
    ImageFileFormat_Pnm = 5,   // binary PGM (grey) or PPM (colour), 8 or 16 bit, no alpha
};

// Limits of Load, checked before any pixel memory is allocated: at most kMaxImageSide pixels per side,
// and at most kMaxImageBytes bytes of pixels in the delivered pixel type. Files larger than
// kMaxImageFileBytes are not read.
inline constexpr uint32_t kMaxImageSide = 32768;
inline constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
inline constexpr uint64_t kMaxImageFileBytes = kMaxImageBytes + (uint64_t(64) << 20);

class CKelvoImageBase {
public:
    virtual ~CKelvoImageBase() = default;

    virtual EPixelType GetPixelType() const noexcept = 0;
    virtual uint32_t GetWidth() const noexcept = 0;
    virtual uint32_t GetHeight() const noexcept = 0;
    virtual EImageOrientation GetOrientation() const noexcept = 0;
    // The pixels; null while the image is empty.
    virtual void* GetBuffer() noexcept = 0;
    virtual const void* GetBuffer() const noexcept = 0;
    // Bytes of pixels: width × height × bits per pixel / 8, rounded up. 0 while the image is empty.
    virtual size_t GetImageSize() const noexcept = 0;
    // True while the image holds pixels.
    virtual bool IsValid() const noexcept = 0;

    // Makes the image `width` × `height` of `pixelType`, contents unspecified. Width and height are
    // at least 1. Throws InvalidArgumentException for an unknown pixel type, a zero size or an unknown
    // orientation, OutOfRangeException when the pixels would exceed kMaxImageBytes, RuntimeException
    // when memory runs out; the image is then unchanged.
    virtual void Reset(EPixelType pixelType, uint32_t width, uint32_t height,
                       EImageOrientation orientation = ImageOrientation_TopDown) = 0;
    // Empties the image and frees its memory. Never throws.
    virtual void Release() noexcept = 0;

    // Reads a PNG, TIFF, JPEG, BMP or binary PGM/PPM file, recognised by its content, not its name.
    // The image becomes top-down Mono8 or Mono16 (grey), RGB8Packed or RGB16Packed (colour), or
    // BGRA8Packed (anything with alpha, 8 bits per sample). Only a regular file is opened, and it never
    // blocks. Throws RuntimeException naming the path and the reason for a missing, unreadable,
    // truncated or corrupt file, one that is not an image or not supported, and one beyond the limits
    // above; the image is then empty.
    void Load(const GenICam::gcstring& path);

    // Writes the image to `path`, replacing a file there. Image files hold the picture as shown,
    // whatever the orientation in memory (BMP with its rows bottom-up, the way the format stores
    // them); raw holds the bytes as they are in memory. The pixel types each format takes:
    //   PNG, TIFF: Mono8, Mono16, RGB8Packed, BGR8Packed, RGBA8Packed, BGRA8Packed, RGB16Packed;
    //   JPEG:      Mono8, RGB8Packed, BGR8Packed (lossy; alpha and 16-bit samples are refused);
    //   BMP:       Mono8, RGB8Packed, BGR8Packed, RGBA8Packed, BGRA8Packed;
    //   PNM:       Mono8, Mono16 (PGM), RGB8Packed, BGR8Packed, RGB16Packed (PPM);
    //   raw:       any pixel type.
    // The file appears complete or not at all: it is written beside the target and renamed over it.
    // Throws RuntimeException naming the path and the reason; the target is then as it was, and
    // nothing else is left in its folder. Throws LogicalErrorException for an empty image,
    // InvalidArgumentException for an unknown format or a pixel type the format cannot hold.
    void Save(EImageFileFormat format, const GenICam::gcstring& path) const;
};

// An image that owns its memory. Reset reuses the memory while the new size fits; Release frees it.
// Copies are deep. Not synchronised: one thread at a time per image.
class CKelvoImage : public CKelvoImageBase {
public:
    CKelvoImage() = default;
    // Throws as Reset does.
    CKelvoImage(EPixelType pixelType, uint32_t width, uint32_t height,
                EImageOrientation orientation = ImageOrientation_TopDown);
    CKelvoImage(const CKelvoImage& other);
    CKelvoImage& operator=(const CKelvoImage& other);
    CKelvoImage(CKelvoImage&& other) noexcept;
    CKelvoImage& operator=(CKelvoImage&& other) noexcept;
    ~CKelvoImage() override = default;

    EPixelType GetPixelType() const noexcept override { return m_pixelType; }
    uint32_t GetWidth() const noexcept override { return m_width; }
    uint32_t GetHeight() const noexcept override { return m_height; }
    EImageOrientation GetOrientation() const noexcept override { return m_orientation; }
    void* GetBuffer() noexcept override { return m_size ? m_memory.get() : nullptr; }
    const void* GetBuffer() const noexcept override { return m_size ? m_memory.get() : nullptr; }
    size_t GetImageSize() const noexcept override { return m_size; }
    bool IsValid() const noexcept override { return m_size != 0; }
    // Bytes held, at least GetImageSize(); what a later Reset can use without allocating.
    size_t GetCapacity() const noexcept { return m_capacity; }

    void Reset(EPixelType pixelType, uint32_t width, uint32_t height,
               EImageOrientation orientation = ImageOrientation_TopDown) override;
    void Release() noexcept override;

    // A copy of the area of `width` × `height` pixels whose top-left corner is (x, y), counted from the
    // picture's top-left corner whatever the orientation; the copy keeps the pixel type and the
    // orientation. Throws OutOfRangeException for an empty area or one that reaches outside the image,
    // LogicalErrorException for an empty image, InvalidArgumentException for a pixel type whose pixels
    // do not start on byte boundaries (Mono12Packed and the like).
    CKelvoImage GetAoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;

private:
    std::unique_ptr<uint8_t[]> m_memory;
    size_t m_capacity = 0;
    size_t m_size = 0;
    EPixelType m_pixelType = PixelType_Undefined;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    EImageOrientation m_orientation = ImageOrientation_TopDown;
};

// Bytes of a `width` × `height` image of `pixelType` (bits per pixel × pixels / 8, rounded up); false
// for an unknown pixel type or a count beyond 64 bits.
bool ImageBytes(EPixelType pixelType, uint32_t width, uint32_t height, uint64_t& bytes) noexcept;

} // namespace Kelvo
