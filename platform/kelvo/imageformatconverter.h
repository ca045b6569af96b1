#pragma once
// CImageFormatConverter: writes an image into memory in another pixel type.
//
// Inputs: Mono8, Mono16, RGB8Packed, BGR8Packed, BGRA8Packed, RGB16Packed (what CKelvoImage::Load
// delivers, and the outputs). Outputs: Mono8, Mono16, RGB8Packed, BGR8Packed, BGRA8Packed, RGB16Packed.
// The rules:
//   - grey to colour copies the grey value into every channel;
//   - colour to grey takes the ITU-R BT.601 luminance in integer arithmetic,
//     Y = (77 R + 150 G + 29 B + 128) >> 8 (weights 0.299, 0.587, 0.114 in 1/256; white stays white),
//     on 16-bit samples for 16-bit inputs;
//   - 16 to 8 bit keeps the high byte (after the luminance, for colour to grey);
//   - 8 to 16 bit follows the output bit alignment (see EOutputBitAlignment);
//   - an alpha channel in the input is dropped; BGRA8Packed output gets alpha 255 (opaque), except
//     from BGRA8Packed input, which is copied as it is;
//   - the output is top-down: a bottom-up input is written top row first.

#include <cstddef>
#include <cstdint>

#include <kelvo/image.h>
#include <kelvo/pixeltype.h>

namespace Kelvo {

// Where an 8-bit sample goes in a 16-bit output sample.
enum EOutputBitAlignment : uint32_t {
    OutputBitAlignment_LsbAligned = 0, // v: the value keeps its number (0..255)
    OutputBitAlignment_MsbAligned = 1, // v << 8: the value fills the high byte, the low byte is 0
};

// Default-constructed: output Mono8, LSB aligned. The settings are plain values: set them while no
// conversion runs. Convert itself only reads them, so one converter may serve several threads then.
class CImageFormatConverter {
public:
    CImageFormatConverter() = default;

    // Throws InvalidArgumentException for a type that is not an output (see above).
    void SetOutputPixelFormat(EPixelType pixelType);
    EPixelType GetOutputPixelFormat() const noexcept { return m_outputPixelFormat; }
    // Throws InvalidArgumentException for a value other than 0 and 1.
    void SetOutputBitAlignment(EOutputBitAlignment alignment);
    EOutputBitAlignment GetOutputBitAlignment() const noexcept { return m_outputBitAlignment; }

    static bool IsSupportedInputFormat(EPixelType pixelType) noexcept;
    static bool IsSupportedOutputFormat(EPixelType pixelType) noexcept;

    // Bytes the output of a `width` × `height` image takes; throws OutOfRangeException when that does
    // not fit in memory's size type.
    size_t GetBufferSizeForConversion(uint32_t width, uint32_t height) const;

    // Writes `source` into the `destinationSize` bytes at `destination` in the output pixel format.
    // Only the output's bytes are written; the rest of the destination stays as it is. Checks
    // everything before writing a byte and throws, leaving the destination untouched:
    // LogicalErrorException for an empty source image, InvalidArgumentException for a null destination,
    // an input type that is not supported or a destination that overlaps the source,
    // OutOfRangeException when the destination is smaller than the output. Allocates nothing.
    void Convert(void* destination, size_t destinationSize, const CKelvoImageBase& source) const;
    // The same for pixels in memory: `sourceSize` bytes at `source`, at least width × height pixels of
    // `sourcePixelType` (OutOfRangeException otherwise).
    void Convert(void* destination, size_t destinationSize, const void* source, size_t sourceSize,
                 EPixelType sourcePixelType, uint32_t width, uint32_t height,
                 EImageOrientation sourceOrientation = ImageOrientation_TopDown) const;
    // Makes `destination` a top-down image of the output pixel format holding the converted `source`,
    // reusing its memory when it fits. `destination` must not be `source`.
    void Convert(CKelvoImage& destination, const CKelvoImageBase& source) const;

private:
    EPixelType m_outputPixelFormat = PixelType_Mono8;
    EOutputBitAlignment m_outputBitAlignment = OutputBitAlignment_LsbAligned;
};

} // namespace Kelvo
