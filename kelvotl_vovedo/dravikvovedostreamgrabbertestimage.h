#pragma once
// The test-image generator: Off (a uniform grey that follows exposure time and gain), Testimage1
// (a fixed diagonal ramp) and Testimage2 (the ramp moving one grey level per frame, shifted by the
// area-of-interest offsets). Always Mono8.

#include <cstdint>
#include <vector>

#include "dravikvovedostreamgrabberimagesource.h"

namespace VovEdo {

// The grey level of mode Off: ((e − m) / 100000) × 255 × (g / 50), cut to 0..255 (NaN gives 0).
uint8_t OffModeLevel(double exposure, double exposureMin, int64_t gain) noexcept;

class CTestImageSource : public IImageSource {
public:
    void StartAcquisition(const SAcquisitionSetup& setup) override;
    void EndAcquisition() noexcept override {}
    // Draws a Mono8 picture of the acquisition's size; only Testimage2 advances the pattern counter.
    bool Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure& failure) override;

    // Draws the selected pattern into `pixels` (width × height bytes) and advances `counter` for
    // Testimage2, as Produce does.
    void Draw(const SFrameInputs& inputs, uint8_t* pixels);

    uint32_t GetPatternCounter() const noexcept { return m_patternCounter; }

private:
    // The diagonal ramp, one row long plus a period, so that every row is one copy out of it.
    void DrawRamp(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t base);

    uint32_t m_patternCounter = 0; // 0..255; kept across SingleFrame acquisitions
    std::vector<uint8_t> m_ramp;
};

} // namespace VovEdo
