#include "dravikvovedostreamgrabberconvert.h"

#include <cstring>

#include <genapi/exceptions.h>

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/dravikvovedostreamgrabber";

const char* FormatName(Kelvo::EPixelType pixelType) {
    const char* name = Kelvo::GetPixelTypeName(pixelType);
    return name ? name : "an unknown pixel format";
}

} // namespace

void CFrameConverter::Configure(Kelvo::EPixelType outputFormat) noexcept {
    m_outputFormat = outputFormat;
    m_supported = Kelvo::CImageFormatConverter::IsSupportedOutputFormat(outputFormat);
    if (!m_supported)
        return;
    try {
        m_converter.SetOutputPixelFormat(outputFormat);
        // Grey widened to 16 bit fills the high byte, as a camera's 8-bit sensor read out at 16 bit would.
        m_converter.SetOutputBitAlignment(Kelvo::OutputBitAlignment_MsbAligned);
    } catch (...) {
        m_supported = false;
    }
}

void CFrameConverter::Convert(const CFrame& source, void* destination, uint64_t destinationSize) const {
    const bool identity = source.GetPixelType() == m_outputFormat;
    if (!identity && (!m_supported || !Kelvo::CImageFormatConverter::IsSupportedInputFormat(source.GetPixelType())))
        GC_THROW(RuntimeException, kSourceName, "Conversion from %s to %s is not available",
                 FormatName(source.GetPixelType()), FormatName(m_outputFormat));
    uint64_t needed = source.GetImageSize();
    if (!identity && !CFrame::ImageBytes(m_outputFormat, source.GetWidth(), source.GetHeight(), needed))
        GC_THROW(RuntimeException, kSourceName, "Conversion from %s to %s is not available",
                 FormatName(source.GetPixelType()), FormatName(m_outputFormat));
    if (needed > destinationSize)
        GC_THROW(RuntimeException, kSourceName, "Buffer of %llu bytes is too small for an image of %llu bytes",
                 static_cast<unsigned long long>(destinationSize), static_cast<unsigned long long>(needed));
    if (needed == 0)
        return;
    if (identity) {
        std::memcpy(destination, source.GetBuffer(), static_cast<size_t>(needed));
        return;
    }
    m_converter.Convert(destination, static_cast<size_t>(destinationSize), source.GetBuffer(),
                        static_cast<size_t>(source.GetImageSize()), source.GetPixelType(), source.GetWidth(),
                        source.GetHeight());
}

} // namespace VovEdo
