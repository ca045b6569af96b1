#include "dravikvovedostreamgrabberimagefile.h"

namespace VovEdo {

void CImageFileSource::StartAcquisition(const SAcquisitionSetup& setup) {
    if (setup.Continuous)
        m_fileIndex = 0;
    m_imageFilename = setup.ImageFilename;
}

void CImageFileSource::EndAcquisition() noexcept {
    m_imageFilename.clear();
}

bool CImageFileSource::Produce(const SFrameInputs&, CFrame&, SFrameFailure& failure) {
    ++m_fileIndex;
    failure.ErrorCode = kImageFileErrorCode;
    failure.Description = "Failed to load image file: " + m_imageFilename + " (image files cannot be loaded yet)";
    return false;
}

} // namespace VovEdo
