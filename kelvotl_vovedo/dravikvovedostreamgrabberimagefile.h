#pragma once
// The image-file source: pictures from the file or folder that ImageFilename names, chosen when
// the test-image selector is Off and ImageFileMode is On. This build loads no image files yet:
// every buffer it is asked for fails with a description that names the path.

#include <cstdint>
#include <string>

#include "dravikvovedostreamgrabberimagesource.h"

namespace VovEdo {

// The error code of a buffer whose image file could not be used.
inline constexpr uint32_t kImageFileErrorCode = 7;

class CImageFileSource : public IImageSource {
public:
    void StartAcquisition(const SAcquisitionSetup& setup) override;
    void EndAcquisition() noexcept override;
    bool Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure& failure) override;

private:
    std::string m_imageFilename;
    uint64_t m_fileIndex = 0; // kept across SingleFrame acquisitions
};

} // namespace VovEdo
