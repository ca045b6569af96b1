// CKelvoImage: pixel memory that survives Reset while it is large enough, and area copies.
#include <kelvo/image.h>

#include <genapi/exceptions.h>

#include "imagecodecs.h"

#include <cstring>
#include <new>
#include <utility>

namespace Kelvo {
namespace {

using ImageCodecs::PixelTypeText;

const char* const kSource = "kelvoutility/image";

} // namespace

bool ImageBytes(EPixelType pixelType, uint32_t width, uint32_t height, uint64_t& bytes) noexcept {
    const uint64_t bits = BitPerPixel(pixelType);
    if (bits == 0)
        return false;
    // width × height < 2^64 always; × bits (at most 255) may not be.
    const uint64_t pixels = uint64_t(width) * height;
    uint64_t totalBits = 0;
    if (__builtin_mul_overflow(pixels, bits, &totalBits))
        return false;
    bytes = totalBits / 8 + (totalBits % 8 ? 1 : 0);
    return true;
}

CKelvoImage::CKelvoImage(EPixelType pixelType, uint32_t width, uint32_t height, EImageOrientation orientation) {
    Reset(pixelType, width, height, orientation);
}

CKelvoImage::CKelvoImage(const CKelvoImage& other)
    : m_pixelType(other.m_pixelType),
      m_width(other.m_width),
      m_height(other.m_height),
      m_orientation(other.m_orientation) {
    if (other.m_size) {
        m_memory.reset(new uint8_t[other.m_size]);
        std::memcpy(m_memory.get(), other.m_memory.get(), other.m_size);
        m_capacity = m_size = other.m_size;
    }
}

CKelvoImage& CKelvoImage::operator=(const CKelvoImage& other) {
    if (this == &other)
        return *this;
    if (!other.m_size) {
        Release();
        return *this;
    }
    Reset(other.m_pixelType, other.m_width, other.m_height, other.m_orientation);
    std::memcpy(m_memory.get(), other.m_memory.get(), other.m_size);
    return *this;
}

CKelvoImage::CKelvoImage(CKelvoImage&& other) noexcept
    : m_memory(std::move(other.m_memory)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_size(std::exchange(other.m_size, 0)),
      m_pixelType(std::exchange(other.m_pixelType, PixelType_Undefined)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)),
      m_orientation(std::exchange(other.m_orientation, ImageOrientation_TopDown)) {}

CKelvoImage& CKelvoImage::operator=(CKelvoImage&& other) noexcept {
    if (this != &other) {
        m_memory = std::move(other.m_memory);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_size = std::exchange(other.m_size, 0);
        m_pixelType = std::exchange(other.m_pixelType, PixelType_Undefined);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_orientation = std::exchange(other.m_orientation, ImageOrientation_TopDown);
    }
    return *this;
}

void CKelvoImage::Reset(EPixelType pixelType, uint32_t width, uint32_t height, EImageOrientation orientation) {
    if (orientation != ImageOrientation_TopDown && orientation != ImageOrientation_BottomUp)
        GC_THROW(InvalidArgumentException, kSource, "Unknown image orientation %u", unsigned(orientation));
    if (width == 0 || height == 0)
        GC_THROW(InvalidArgumentException, kSource, "An image of %u x %u pixels has no pixels", width, height);
    if (BitPerPixel(pixelType) == 0)
        GC_THROW(InvalidArgumentException, kSource, "Cannot make an image of pixel type 0x%08x (%s)",
                 unsigned(pixelType), PixelTypeText(pixelType));
    uint64_t bytes = 0;
    if (!ImageBytes(pixelType, width, height, bytes) || bytes > kMaxImageBytes)
        GC_THROW(OutOfRangeException, kSource,
                 "An image of %u x %u pixels of %s takes more than the limit of %llu bytes", width, height,
                 PixelTypeText(pixelType), static_cast<unsigned long long>(kMaxImageBytes));
    if (bytes > m_capacity) {
        // The new memory first: a failed allocation leaves the image as it was.
        uint8_t* memory = new (std::nothrow) uint8_t[bytes];
        if (!memory)
            GC_THROW(RuntimeException, kSource, "Out of memory for an image of %llu bytes",
                     static_cast<unsigned long long>(bytes));
        m_memory.reset(memory);
        m_capacity = bytes;
    }
    m_size = bytes;
    m_pixelType = pixelType;
    m_width = width;
    m_height = height;
    m_orientation = orientation;
}

void CKelvoImage::Release() noexcept {
    m_memory.reset();
    m_capacity = m_size = 0;
    m_pixelType = PixelType_Undefined;
    m_width = m_height = 0;
    m_orientation = ImageOrientation_TopDown;
}

CKelvoImage CKelvoImage::GetAoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    if (!IsValid())
        GC_THROW(LogicalErrorException, kSource, "Cannot take an area of an empty image");
    const uint32_t bits = BitPerPixel(m_pixelType);
    if (bits % 8 != 0)
        GC_THROW(InvalidArgumentException, kSource, "Cannot take an area of a %s image: its pixels share bytes",
                 PixelTypeText(m_pixelType));
    if (width == 0 || height == 0 || uint64_t(x) + width > m_width || uint64_t(y) + height > m_height)
        GC_THROW(OutOfRangeException, kSource, "Area of %u x %u pixels at (%u, %u) is not inside the image of %u x %u",
                 width, height, x, y, m_width, m_height);

    CKelvoImage area(m_pixelType, width, height, m_orientation);
    const size_t pixelBytes = bits / 8;
    const size_t sourceStride = size_t(m_width) * pixelBytes;
    const size_t rowBytes = size_t(width) * pixelBytes;
    // y counts from the top of the picture; in a bottom-up image the area's rows are the memory rows
    // m_height - y - height up to m_height - y, already in the copy's (bottom-up) order.
    const size_t firstRow = m_orientation == ImageOrientation_TopDown ? y : m_height - y - height;
    const uint8_t* from = m_memory.get() + firstRow * sourceStride + size_t(x) * pixelBytes;
    uint8_t* to = area.m_memory.get();
    for (uint32_t row = 0; row < height; ++row, from += sourceStride, to += rowBytes)
        std::memcpy(to, from, rowBytes);
    return area;
}

} // namespace Kelvo
