#include "dravikvovedostreamgrabbertestimage.h"

#include <cmath>
#include <cstring>

namespace VovEdo {

uint8_t OffModeLevel(double exposure, double exposureMin, int64_t gain) noexcept {
    const double level = ((exposure - exposureMin) / 100000.0) * 255.0 * (static_cast<double>(gain) / 50.0);
    if (level > 255.0)
        return 255;
    if (level > 0.0)
        return static_cast<uint8_t>(level);
    return 0; // also NaN, which compares false both times
}

void CTestImageSource::StartAcquisition(const SAcquisitionSetup& setup) {
    if (setup.Continuous)
        m_patternCounter = 0;
}

bool CTestImageSource::Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure&) {
    frame.Reset(Kelvo::PixelType_Mono8, inputs.Width, inputs.Height);
    Draw(inputs, frame.GetBuffer());
    return true;
}

void CTestImageSource::Draw(const SFrameInputs& inputs, uint8_t* pixels) {
    const uint32_t width = inputs.Width;
    const uint32_t height = inputs.Height;
    switch (inputs.Selector) {
        case 0:
            std::memset(pixels, OffModeLevel(inputs.Exposure, inputs.ExposureMin, inputs.Gain),
                        static_cast<size_t>(width) * height);
            return;
        case 2: {
            // Only the sums modulo 256 matter, so the 32-bit wrap of offset Y × width changes nothing.
            const uint32_t base = (inputs.OffsetX + inputs.OffsetY * width + m_patternCounter) & 0xFFu;
            m_patternCounter = (m_patternCounter + 1) & 0xFFu;
            DrawRamp(pixels, width, height, base);
            return;
        }
        default: // Testimage1, and any selector value that is neither Off nor Testimage2
            DrawRamp(pixels, width, height, 0);
            return;
    }
}

void CTestImageSource::DrawRamp(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t base) {
    // Row y reads (x + y + base) mod 256 for x = 0.., which is the ramp from (y + base) mod 256 on.
    if (width == 0)
        return;
    const size_t rampLength = static_cast<size_t>(width) + 256;
    if (m_ramp.size() < rampLength) {
        m_ramp.resize(rampLength);
        for (size_t i = 0; i < rampLength; ++i)
            m_ramp[i] = static_cast<uint8_t>(i);
    }
    uint8_t* row = pixels;
    for (uint32_t y = 0; y < height; ++y, row += width)
        std::memcpy(row, m_ramp.data() + ((y + base) & 0xFFu), width);
}

} // namespace VovEdo
