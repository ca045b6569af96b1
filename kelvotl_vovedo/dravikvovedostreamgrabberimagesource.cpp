#include "dravikvovedostreamgrabberimagesource.h"

#include <limits>
#include <stdexcept>

namespace VovEdo {

bool CFrame::ImageBytes(Kelvo::EPixelType pixelType, uint32_t width, uint32_t height, uint64_t& bytes) noexcept {
    const uint64_t bits = Kelvo::BitPerPixel(pixelType);
    if (bits == 0)
        return false;
    // width × height always fits 64 bits; the bits of it may not.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels != 0 && bits > std::numeric_limits<uint64_t>::max() / pixels)
        return false;
    const uint64_t total = pixels * bits;
    bytes = total / 8 + (total % 8 != 0 ? 1 : 0);
    return true;
}

void CFrame::Reset(Kelvo::EPixelType pixelType, uint32_t width, uint32_t height) {
    m_pixels = nullptr;
    m_width = m_height = 0;
    m_size = 0;
    m_pixelType = Kelvo::PixelType_Undefined;
    uint64_t bytes = 0;
    if (!ImageBytes(pixelType, width, height, bytes))
        throw std::length_error("image size out of range");
    if (m_lent && pixelType == m_lentType && bytes <= m_lentSize) {
        m_pixels = m_lent;
    } else {
        if (bytes > m_own.max_size())
            throw std::length_error("image size out of range");
        if (m_own.size() < bytes)
            m_own.resize(static_cast<size_t>(bytes));
        m_pixels = m_own.data();
    }
    m_pixelType = pixelType;
    m_width = width;
    m_height = height;
    m_size = bytes;
}

} // namespace VovEdo
