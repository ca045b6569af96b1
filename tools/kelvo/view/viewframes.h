#pragma once
// Frames on their way from a camera to the browsers: the delivered image copied out of the
// grabber's buffer, its JPEG with a histogram, and the hub where every browser's stream takes the
// newest encoded frame of each camera. Nothing here queues: each camera has one newest frame, and a
// stream that was busy writing skips what it missed.

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kelvo/imageformatconverter.h>
#include <kelvo/pixeltype.h>

namespace KelvoView {

// One delivered image, top row first, rows without padding.
struct SRawFrame {
    uint64_t id = 0;          // counts the camera's delivered images from 1
    int64_t timestampUs = 0;  // wall clock, µs since 1970, when the host delivered it
    Kelvo::EPixelType pixelType = Kelvo::PixelType_Undefined;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// What a browser receives for one frame.
struct SEncodedFrame {
    size_t camera = 0;
    uint64_t id = 0;
    int64_t timestampUs = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string jpeg;
    // The frame's description for the page, one line of JSON: camera, id, timestamp, size, pixel
    // format and the histogram (one list of 256 counts for grey, three for red, green and blue).
    std::string meta;
};

// Turns raw frames into JPEG. One per encoding thread: it keeps its working memory between frames.
class CFrameEncoder {
public:
    CFrameEncoder();
    // Encodes `frame` of camera `camera`; throws std::runtime_error for a pixel type the viewer
    // cannot show or a failure of the JPEG library.
    std::shared_ptr<const SEncodedFrame> Encode(size_t camera, const SRawFrame& frame);

private:
    Kelvo::CImageFormatConverter m_toMono8;
    Kelvo::CImageFormatConverter m_toRgb8;
    std::vector<uint8_t> m_converted;
};

// The newest encoded frame of every camera, and the browsers' streams waiting for them.
class CFrameHub {
public:
    explicit CFrameHub(size_t cameras);

    // Replaces camera `frame->camera`'s newest frame and wakes the streams.
    void Publish(std::shared_ptr<const SEncodedFrame> frame);

    // For one stream: waits until some camera has a frame newer than `sent` says (index: camera,
    // value: id last written; grown to the camera count), the hub stops, or `timeoutMs` passes.
    // Returns the newer frames, empty after a timeout or a stop.
    std::vector<std::shared_ptr<const SEncodedFrame>> WaitForNewer(std::vector<uint64_t>& sent,
                                                                   unsigned timeoutMs);

    // Streams being served; encoders work only while there is one.
    bool AddStream(size_t most);
    void RemoveStream();
    size_t Streams() const;

    // Ends every wait, now and later.
    void Stop();
    bool Stopped() const;

    // Called with no hub lock held whenever the number of streams changes, so that an encoder
    // waiting for a viewer can start.
    void SetStreamsChanged(std::function<void()> callback);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<const SEncodedFrame>> m_newest;
    size_t m_streams = 0;
    bool m_stopped = false;
    std::function<void()> m_streamsChanged;
};

// The "X-Frame" line of a frame part and the part's leading lines, as the page parses them.
std::string PartHeader(const SEncodedFrame& frame, const std::string& boundary);

}  // namespace KelvoView
