#pragma once
// The one place where a picture is converted into the application's buffer in the delivered pixel
// format. Today it copies Mono8 into Mono8 buffers only; the host's image format converter takes
// its place here, behind the same two calls.

#include <cstdint>

#include <kelvo/pixeltype.h>

#include "dravikvovedostreamgrabberimagesource.h"

namespace VovEdo {

class CFrameConverter {
public:
    // At each acquisition start: the pixel format the buffers receive.
    void Configure(Kelvo::EPixelType outputFormat) noexcept { m_outputFormat = outputFormat; }
    Kelvo::EPixelType GetOutputFormat() const noexcept { return m_outputFormat; }
    // Whether a picture of `pixelType` can be drawn straight into the buffer (no conversion).
    bool IsIdentity(Kelvo::EPixelType pixelType) const noexcept { return pixelType == m_outputFormat; }

    // Writes `source` into `destination` in the output format. Checks the size before writing a
    // byte; throws RuntimeException when the buffer is too small or the conversion is not available.
    void Convert(const CFrame& source, void* destination, uint64_t destinationSize) const;

private:
    Kelvo::EPixelType m_outputFormat = Kelvo::PixelType_Mono8;
};

} // namespace VovEdo
