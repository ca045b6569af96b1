// CImageFormatConverter: one loop per pair of pixel types, generated from a template over the
// channel layouts, so that each loop is straight-line code the compiler vectorises. Each loop exists
// twice, for the x86-64 baseline and for AVX2 (whose byte shuffles the interleaved 3-byte layouts
// need); the choice is made once per process. This unit is built with -O3 (see CMakeLists.txt).
#include <kelvo/imageformatconverter.h>

#include <genapi/exceptions.h>

#include "imagecodecs.h"

#include <cstring>
#include <type_traits>

namespace Kelvo {
namespace {

using ImageCodecs::PixelTypeText;

const char* const kSource = "kelvoutility/imageformatconverter";

// A pixel layout: channels per pixel, bits per sample, and where red, green, blue and alpha sit
// (grey: all three at 0; no alpha: -1).
template <int Channels, int Bits, int R, int G, int B, int A>
struct Layout {
    static constexpr int kChannels = Channels, kBits = Bits, kR = R, kG = G, kB = B, kA = A;
    using Sample = std::conditional_t<Bits == 16, uint16_t, uint8_t>;
};
using Mono8 = Layout<1, 8, 0, 0, 0, -1>;
using Mono16 = Layout<1, 16, 0, 0, 0, -1>;
using Rgb8 = Layout<3, 8, 0, 1, 2, -1>;
using Bgr8 = Layout<3, 8, 2, 1, 0, -1>;
using Bgra8 = Layout<4, 8, 2, 1, 0, 3>;
using Rgb16 = Layout<3, 16, 0, 1, 2, -1>;

// BT.601 luminance in 1/256: 0.299, 0.587, 0.114; the weights add up to 256, so white stays white.
inline uint32_t Luminance(uint32_t r, uint32_t g, uint32_t b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

template <class In, class Out, int Shift>
[[gnu::always_inline]] inline void ConvertPixels(const uint8_t* __restrict in, uint8_t* __restrict out, size_t count) {
    const auto* src = reinterpret_cast<const typename In::Sample*>(in);
    for (size_t i = 0; i < count; ++i) {
        uint32_t r = src[i * In::kChannels + In::kR];
        uint32_t g = src[i * In::kChannels + In::kG];
        uint32_t b = src[i * In::kChannels + In::kB];
        if constexpr (Out::kChannels == 1) {
            uint32_t y = In::kChannels == 1 ? r : Luminance(r, g, b);
            if constexpr (In::kBits == 16 && Out::kBits == 8)
                y >>= 8;
            if constexpr (In::kBits == 8 && Out::kBits == 16)
                y <<= Shift;
            const auto sample = typename Out::Sample(y);
            std::memcpy(out + i * sizeof sample, &sample, sizeof sample);
        } else {
            if constexpr (In::kBits == 16 && Out::kBits == 8) {
                r >>= 8, g >>= 8, b >>= 8;
            }
            if constexpr (In::kBits == 8 && Out::kBits == 16) {
                r <<= Shift, g <<= Shift, b <<= Shift;
            }
            if constexpr (Out::kChannels == 4) {
                // One 32-bit store per pixel vectorises far better than four byte stores.
                uint32_t a = 0xFF;
                if constexpr (In::kA >= 0)
                    a = src[i * In::kChannels + In::kA];
                const uint32_t pixel = (r << (8 * Out::kR)) | (g << (8 * Out::kG)) | (b << (8 * Out::kB)) |
                                       (a << (8 * Out::kA));
                std::memcpy(out + i * 4, &pixel, 4);
            } else {
                auto* dst = reinterpret_cast<typename Out::Sample*>(out);
                dst[i * Out::kChannels + Out::kR] = typename Out::Sample(r);
                dst[i * Out::kChannels + Out::kG] = typename Out::Sample(g);
                dst[i * Out::kChannels + Out::kB] = typename Out::Sample(b);
            }
        }
    }
}

using RowFunction = void (*)(const uint8_t*, uint8_t*, size_t);

template <class In, class Out, int Shift>
void ConvertBaseline(const uint8_t* in, uint8_t* out, size_t count) {
    ConvertPixels<In, Out, Shift>(in, out, count);
}

template <class In, class Out, int Shift>
[[gnu::target("avx2")]] void ConvertAvx2(const uint8_t* in, uint8_t* out, size_t count) {
    ConvertPixels<In, Out, Shift>(in, out, count);
}

void CopyPixels(const uint8_t* in, uint8_t* out, size_t bytes) { std::memcpy(out, in, bytes); }

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

template <class In, class Out>
RowFunction Pick(bool msbAligned) {
    if constexpr (std::is_same_v<In, Out>) {
        return nullptr; // a copy
    } else if (HasAvx2()) {
        return msbAligned ? ConvertAvx2<In, Out, 8> : ConvertAvx2<In, Out, 0>;
    } else {
        return msbAligned ? ConvertBaseline<In, Out, 8> : ConvertBaseline<In, Out, 0>;
    }
}

template <class In>
RowFunction PickOutput(EPixelType output, bool msbAligned) {
    switch (output) {
        case PixelType_Mono8: return Pick<In, Mono8>(msbAligned);
        case PixelType_Mono16: return Pick<In, Mono16>(msbAligned);
        case PixelType_RGB8packed: return Pick<In, Rgb8>(msbAligned);
        case PixelType_BGR8packed: return Pick<In, Bgr8>(msbAligned);
        case PixelType_BGRA8packed: return Pick<In, Bgra8>(msbAligned);
        case PixelType_RGB16packed: return Pick<In, Rgb16>(msbAligned);
        default: return nullptr;
    }
}

// The loop for a pair of types that are both supported; null when they are the same type.
RowFunction PickConversion(EPixelType input, EPixelType output, bool msbAligned) {
    switch (input) {
        case PixelType_Mono8: return PickOutput<Mono8>(output, msbAligned);
        case PixelType_Mono16: return PickOutput<Mono16>(output, msbAligned);
        case PixelType_RGB8packed: return PickOutput<Rgb8>(output, msbAligned);
        case PixelType_BGR8packed: return PickOutput<Bgr8>(output, msbAligned);
        case PixelType_BGRA8packed: return PickOutput<Bgra8>(output, msbAligned);
        case PixelType_RGB16packed: return PickOutput<Rgb16>(output, msbAligned);
        default: return nullptr;
    }
}

bool IsConverterFormat(EPixelType pixelType) {
    switch (pixelType) {
        case PixelType_Mono8:
        case PixelType_Mono16:
        case PixelType_RGB8packed:
        case PixelType_BGR8packed:
        case PixelType_BGRA8packed:
        case PixelType_RGB16packed:
            return true;
        default:
            return false;
    }
}

uint64_t BytesFor(EPixelType pixelType, uint32_t width, uint32_t height) {
    uint64_t bytes = 0;
    ImageBytes(pixelType, width, height, bytes); // supported types have known sizes; w × h × 6 fits 64 bits
    return bytes;
}

} // namespace

void CImageFormatConverter::SetOutputPixelFormat(EPixelType pixelType) {
    if (!IsSupportedOutputFormat(pixelType))
        GC_THROW(InvalidArgumentException, kSource, "Cannot convert to pixel type 0x%08x (%s)", unsigned(pixelType),
                 PixelTypeText(pixelType));
    m_outputPixelFormat = pixelType;
}

void CImageFormatConverter::SetOutputBitAlignment(EOutputBitAlignment alignment) {
    if (alignment != OutputBitAlignment_LsbAligned && alignment != OutputBitAlignment_MsbAligned)
        GC_THROW(InvalidArgumentException, kSource, "Unknown output bit alignment %u", unsigned(alignment));
    m_outputBitAlignment = alignment;
}

bool CImageFormatConverter::IsSupportedInputFormat(EPixelType pixelType) noexcept {
    return IsConverterFormat(pixelType);
}

bool CImageFormatConverter::IsSupportedOutputFormat(EPixelType pixelType) noexcept {
    return IsConverterFormat(pixelType);
}

size_t CImageFormatConverter::GetBufferSizeForConversion(uint32_t width, uint32_t height) const {
    const uint64_t bytes = BytesFor(m_outputPixelFormat, width, height);
    if (bytes > SIZE_MAX)
        GC_THROW(OutOfRangeException, kSource, "An image of %u x %u pixels of %s does not fit in memory", width,
                 height, PixelTypeText(m_outputPixelFormat));
    return size_t(bytes);
}

void CImageFormatConverter::Convert(void* destination, size_t destinationSize, const CKelvoImageBase& source) const {
    if (!source.IsValid())
        GC_THROW(LogicalErrorException, kSource, "Cannot convert an empty image");
    Convert(destination, destinationSize, source.GetBuffer(), source.GetImageSize(), source.GetPixelType(),
            source.GetWidth(), source.GetHeight(), source.GetOrientation());
}

void CImageFormatConverter::Convert(void* destination, size_t destinationSize, const void* source, size_t sourceSize,
                                    EPixelType sourcePixelType, uint32_t width, uint32_t height,
                                    EImageOrientation sourceOrientation) const {
    // Every check comes before the first byte is written.
    if (!IsSupportedInputFormat(sourcePixelType))
        GC_THROW(InvalidArgumentException, kSource, "Cannot convert from pixel type 0x%08x (%s)",
                 unsigned(sourcePixelType), PixelTypeText(sourcePixelType));
    if (sourceOrientation != ImageOrientation_TopDown && sourceOrientation != ImageOrientation_BottomUp)
        GC_THROW(InvalidArgumentException, kSource, "Unknown image orientation %u", unsigned(sourceOrientation));
    if (width == 0 || height == 0)
        GC_THROW(InvalidArgumentException, kSource, "Cannot convert an image of %u x %u pixels", width, height);
    // In 64 bits with overflow checks: two 32-bit sides times bytes per pixel can exceed 2^64.
    const uint64_t pixels = uint64_t(width) * height;
    const unsigned inBytesPerPixel = BitPerPixel(sourcePixelType) / 8;
    const unsigned outBytesPerPixel = BitPerPixel(m_outputPixelFormat) / 8;
    uint64_t inBytes = 0, outBytes = 0;
    if (__builtin_mul_overflow(pixels, inBytesPerPixel, &inBytes) || inBytes > sourceSize)
        GC_THROW(OutOfRangeException, kSource, "Source of %llu bytes is too small for %u x %u pixels of %s",
                 static_cast<unsigned long long>(sourceSize), width, height, PixelTypeText(sourcePixelType));
    if (__builtin_mul_overflow(pixels, outBytesPerPixel, &outBytes))
        GC_THROW(OutOfRangeException, kSource, "An image of %u x %u pixels of %s does not fit in memory", width,
                 height, PixelTypeText(m_outputPixelFormat));
    if (outBytes > destinationSize)
        GC_THROW(OutOfRangeException, kSource,
                 "Buffer of %llu bytes is too small for %u x %u pixels of %s (%llu bytes needed)",
                 static_cast<unsigned long long>(destinationSize), width, height, PixelTypeText(m_outputPixelFormat),
                 static_cast<unsigned long long>(outBytes));
    if (!source)
        GC_THROW(InvalidArgumentException, kSource, "No source pixels given");
    if (!destination)
        GC_THROW(InvalidArgumentException, kSource, "No destination buffer given");
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    const auto inAddress = reinterpret_cast<uintptr_t>(in), outAddress = reinterpret_cast<uintptr_t>(out);
    if (inAddress < outAddress + outBytes && outAddress < inAddress + inBytes)
        GC_THROW(InvalidArgumentException, kSource, "Destination buffer overlaps the source image");

    const RowFunction convert =
        PickConversion(sourcePixelType, m_outputPixelFormat, m_outputBitAlignment == OutputBitAlignment_MsbAligned);
    const size_t inStride = size_t(width) * inBytesPerPixel;
    const size_t outStride = size_t(width) * outBytesPerPixel;
    if (sourceOrientation == ImageOrientation_TopDown) {
        // Rows without padding: the whole image is one run.
        if (convert)
            convert(in, out, size_t(pixels));
        else
            CopyPixels(in, out, size_t(outBytes));
        return;
    }
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* from = in + size_t(height - 1 - row) * inStride;
        if (convert)
            convert(from, out + size_t(row) * outStride, width);
        else
            CopyPixels(from, out + size_t(row) * outStride, outStride);
    }
}

void CImageFormatConverter::Convert(CKelvoImage& destination, const CKelvoImageBase& source) const {
    if (&destination == &source)
        GC_THROW(InvalidArgumentException, kSource, "Cannot convert an image into itself");
    if (!source.IsValid())
        GC_THROW(LogicalErrorException, kSource, "Cannot convert an empty image");
    if (!IsSupportedInputFormat(source.GetPixelType()))
        GC_THROW(InvalidArgumentException, kSource, "Cannot convert from pixel type 0x%08x (%s)",
                 unsigned(source.GetPixelType()), PixelTypeText(source.GetPixelType()));
    destination.Reset(m_outputPixelFormat, source.GetWidth(), source.GetHeight());
    Convert(destination.GetBuffer(), destination.GetImageSize(), source);
}

} // namespace Kelvo
