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

void CFrameConverter::Convert(const CFrame& source, void* destination, uint64_t destinationSize) const {
    if (source.GetPixelType() != m_outputFormat)
        GC_THROW(RuntimeException, kSourceName, "Conversion from %s to %s is not available",
                 FormatName(source.GetPixelType()), FormatName(m_outputFormat));
    if (source.GetImageSize() > destinationSize)
        GC_THROW(RuntimeException, kSourceName, "Buffer of %llu bytes is too small for an image of %llu bytes",
                 static_cast<unsigned long long>(destinationSize),
                 static_cast<unsigned long long>(source.GetImageSize()));
    if (source.GetImageSize() > 0)
        std::memcpy(destination, source.GetBuffer(), static_cast<size_t>(source.GetImageSize()));
}

} // namespace VovEdo
