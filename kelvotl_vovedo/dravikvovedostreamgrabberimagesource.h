#pragma once
// Where the acquisition thread's pictures come from: one small interface with two implementations,
// the test-image generator and the image-file source. The thread does not care which one draws;
// it only converts what it gets into the application's buffer.

#include <cstdint>
#include <string>
#include <vector>

#include <kelvo/pixeltype.h>

namespace VovEdo {

// One picture's pixels, rows top to bottom without padding. The memory is the frame's own (reused
// while large enough) or lent to it: the thread lends the application's buffer when a source can
// draw the delivered format straight into it, so such a frame is written once, in place.
class CFrame {
public:
    CFrame() = default;
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    // Lends `size` bytes at `memory` for pictures of `pixelType`; Reset uses them when it fits.
    void Lend(void* memory, uint64_t size, Kelvo::EPixelType pixelType) noexcept {
        m_lent = static_cast<uint8_t*>(memory);
        m_lentSize = size;
        m_lentType = pixelType;
    }
    void EndLoan() noexcept {
        m_lent = nullptr;
        m_lentSize = 0;
        if (m_pixels != m_own.data())
            m_pixels = nullptr;
    }

    // Makes the frame `width` × `height` of `pixelType`. Throws std::length_error or
    // std::bad_alloc when its own memory cannot grow that far; the frame is then empty.
    void Reset(Kelvo::EPixelType pixelType, uint32_t width, uint32_t height);

    uint8_t* GetBuffer() noexcept { return m_pixels; }
    const uint8_t* GetBuffer() const noexcept { return m_pixels; }
    uint32_t GetWidth() const noexcept { return m_width; }
    uint32_t GetHeight() const noexcept { return m_height; }
    Kelvo::EPixelType GetPixelType() const noexcept { return m_pixelType; }
    uint64_t GetImageSize() const noexcept { return m_size; }
    // True when the picture lies in the lent memory (nothing left to copy).
    bool IsInLentMemory() const noexcept { return m_pixels != nullptr && m_pixels == m_lent; }

    // Bytes of a `width` × `height` picture of `pixelType`, rounded up to whole bytes; false when
    // the type has no known size or the count does not fit 64 bits.
    static bool ImageBytes(Kelvo::EPixelType pixelType, uint32_t width, uint32_t height, uint64_t& bytes) noexcept;

private:
    std::vector<uint8_t> m_own;
    uint8_t* m_pixels = nullptr;
    uint8_t* m_lent = nullptr;
    uint64_t m_lentSize = 0;
    Kelvo::EPixelType m_lentType = Kelvo::PixelType_Undefined;
    Kelvo::EPixelType m_pixelType = Kelvo::PixelType_Undefined;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint64_t m_size = 0;
};

// Taken once when an acquisition starts.
struct SAcquisitionSetup {
    bool Continuous = false;    // AcquisitionMode "Continuous": counters start again at 0
    std::string ImageFilename;  // the ImageFilename feature
    uint32_t Width = 0;         // the image size for the whole acquisition
    uint32_t Height = 0;
    Kelvo::EPixelType PixelFormat = Kelvo::PixelType_Mono8; // what the buffers receive
};

// Read for each frame.
struct SFrameInputs {
    uint32_t Width = 0;  // the acquisition's image size
    uint32_t Height = 0;
    uint32_t Selector = 0; // test-image selector register
    uint32_t OffsetX = 0;
    uint32_t OffsetY = 0;
    double Exposure = 0.0;    // ExposureTimeAbs, µs
    double ExposureMin = 0.0; // its minimum
    int64_t Gain = 1;         // GainRaw
};

// Why a source has no picture for a buffer; becomes the failed result's code and description.
struct SFrameFailure {
    uint32_t ErrorCode = 0;
    std::string Description;
};

class IImageSource {
public:
    virtual ~IImageSource() = default;
    // At every acquisition start, whichever source the selector picks for the frames.
    virtual void StartAcquisition(const SAcquisitionSetup& setup) = 0;
    // When the acquisition ends; drops what StartAcquisition prepared.
    virtual void EndAcquisition() noexcept = 0;
    // Before a buffer is filled, without the grabber's lock: work that may take long and needs no
    // buffer (reading a file). Never throws.
    virtual void Prepare() noexcept {}
    // The picture for one buffer, into `frame`; false, with `failure` filled, when there is none.
    // Called under the grabber's lock. An exception fails this buffer alone.
    virtual bool Produce(const SFrameInputs& inputs, CFrame& frame, SFrameFailure& failure) = 0;
};

} // namespace VovEdo
