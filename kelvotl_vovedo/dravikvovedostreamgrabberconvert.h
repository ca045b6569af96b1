#pragma once
// The one place where a picture is converted into the application's buffer in the delivered pixel
// format, through the host's image format converter. A picture already in the delivered format is
// copied as it is (the generator draws such pictures straight into the buffer and never comes here).

#include <cstdint>

#include <kelvo/imageformatconverter.h>
#include <kelvo/pixeltype.h>

#include "dravikvovedostreamgrabberimagesource.h"

namespace VovEdo {

class CFrameConverter {
public:
    // At each acquisition start: the pixel format the buffers receive. A format the converter
    // cannot write fails every frame that needs a conversion, with a message naming it.
    void Configure(Kelvo::EPixelType outputFormat) noexcept;
    Kelvo::EPixelType GetOutputFormat() const noexcept { return m_outputFormat; }
    // Whether a picture of `pixelType` can be drawn straight into the buffer (no conversion).
    bool IsIdentity(Kelvo::EPixelType pixelType) const noexcept { return pixelType == m_outputFormat; }

    // Writes `source` into `destination` in the output format. Checks the size before writing a
    // byte; throws a GenICam exception when the buffer is too small or the conversion is not available.
    void Convert(const CFrame& source, void* destination, uint64_t destinationSize) const;

private:
    Kelvo::EPixelType m_outputFormat = Kelvo::PixelType_Mono8;
    bool m_supported = true;
    Kelvo::CImageFormatConverter m_converter;
};

} // namespace VovEdo
