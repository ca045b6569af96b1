// JPEG through libjpeg(-turbo). libjpeg reports errors by calling error_exit, which here longjmps;
// the function that sets the jump holds plain data only, so no destructor is skipped.
#include "viewframes.h"

#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <array>
#include <chrono>
#include <csetjmp>
#include <stdexcept>

#include <genapi/exceptions.h>
#include <kelvo/image.h>
#include <nlohmann/json.hpp>

namespace KelvoView {

namespace {

// Good enough to judge focus and noise at a glance; a lossless image is the snapshot's job.
constexpr int kJpegQuality = 85;
// Must not be zero: OnEmptyOutputBuffer grows the string by doubling it, and twice nothing would
// leave libjpeg without room.
constexpr size_t kInitialJpegBytes = 64 * 1024;

// Error state of one compression. It belongs to the caller of CompressJpeg, so the message is
// still readable after the jump has ended that call.
struct SJpegErrors {
    jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. It must not return, as libjpeg
// does not expect to go on after error_exit. The text is formatted first, while info still
// describes the error.
void OnJpegError(j_common_ptr info) {
    auto* errors = reinterpret_cast<SJpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg's output goes straight into a string that grows as needed.
struct SJpegSink {
    jpeg_destination_mgr manager;  // first member, as libjpeg sees it
    std::string* out;
};

SJpegSink& SinkOf(j_compress_ptr info) {
    return *reinterpret_cast<SJpegSink*>(info->dest);
}

// Offers the string's size, not its capacity, because only existing characters may be written. The
// caller therefore has to pass in a string that is already sized.
void OnInitDestination(j_compress_ptr info) {
    SJpegSink& sink = SinkOf(info);
    sink.manager.next_output_byte = reinterpret_cast<JOCTET*>(sink.out->data());
    sink.manager.free_in_buffer = sink.out->size();
}

// Called with the whole buffer full.
boolean OnEmptyOutputBuffer(j_compress_ptr info) {
    SJpegSink& sink = SinkOf(info);
    // The whole string counts as written, whatever free_in_buffer says at this moment; that is
    // libjpeg's contract for this callback.
    const size_t used = sink.out->size();
    bool grown = true;
    try {
        sink.out->resize(used * 2);
    } catch (...) {
        grown = false;
    }
    // Outside the handler: the jump must not leave an exception behind.
    if (!grown) ERREXIT(info, JERR_OUT_OF_MEMORY);
    // Resizing may move the characters, so the pointer is taken afresh. A full 65536-byte string
    // becomes 131072 bytes; writing resumes at offset 65536 with 65536 bytes free.
    sink.manager.next_output_byte = reinterpret_cast<JOCTET*>(sink.out->data() + used);
    sink.manager.free_in_buffer = sink.out->size() - used;
    // TRUE tells libjpeg to carry on; FALSE would suspend the compression.
    return TRUE;
}

// Runs from jpeg_finish_compress and cuts off the unused tail: a string of 131072 bytes with 31072
// free ends as a JPEG of 100000 bytes. After an error it is not called, so the string then holds
// no usable image.
void OnTermDestination(j_compress_ptr info) {
    SJpegSink& sink = SinkOf(info);
    sink.out->resize(sink.out->size() - sink.manager.free_in_buffer);
}

// Compresses `height` rows of `width` pixels of `components` bytes (grey or RGB) into `out`;
// false with `errors.message` set when libjpeg fails.
bool CompressJpeg(const uint8_t* pixels, uint32_t width, uint32_t height, int components, std::string& out,
                  SJpegErrors& errors) {
    jpeg_compress_struct info;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    SJpegSink sink;
    sink.out = &out;
    sink.manager.init_destination = OnInitDestination;
    sink.manager.empty_output_buffer = OnEmptyOutputBuffer;
    sink.manager.term_destination = OnTermDestination;
    // The jump target has to be set before the first libjpeg call that can fail. setjmp returns 0
    // here at first, and 1 when OnJpegError jumps back.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &sink.manager;
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // The input colour space must be known before jpeg_set_defaults, which derives the JPEG's own
    // colour space from it. The quality comes after the defaults, which would otherwise overwrite
    // it.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    // TRUE writes all tables into the stream, so every frame is a complete JPEG that decodes by
    // itself.
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t{width} * static_cast<size_t>(components);
    constexpr JDIMENSION kRowsAtOnce = 16;
    JSAMPROW rows[kRowsAtOnce];
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own. With
    // 1080 rows it makes 67 calls of 16 rows and a last one of 8.
    while (info.next_scanline < info.image_height) {
        const JDIMENSION count = std::min<JDIMENSION>(kRowsAtOnce, info.image_height - info.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(pixels + (info.next_scanline + i) * stride);
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

using Bins = std::array<uint32_t, 256>;

// One histogram per channel of interleaved 8-bit samples.
std::vector<Bins> Histograms(const uint8_t* pixels, size_t count, int channels) {
    std::vector<Bins> bins(static_cast<size_t>(channels), Bins{});
    if (channels == 1) {
        for (size_t i = 0; i < count; ++i) ++bins[0][pixels[i]];
        return bins;
    }
    for (size_t i = 0; i < count; ++i, pixels += 3) {
        ++bins[0][pixels[0]];
        ++bins[1][pixels[1]];
        ++bins[2][pixels[2]];
    }
    return bins;
}

}  // namespace

CFrameEncoder::CFrameEncoder() {
    m_toMono8.SetOutputPixelFormat(Kelvo::PixelType_Mono8);
    m_toRgb8.SetOutputPixelFormat(Kelvo::PixelType_RGB8packed);
}

std::shared_ptr<const SEncodedFrame> CFrameEncoder::Encode(size_t camera, const SRawFrame& frame) {
    const Kelvo::EPixelType type = frame.pixelType;
    if (!Kelvo::CImageFormatConverter::IsSupportedInputFormat(type))
        throw std::runtime_error(std::string("the pixel format ") + Kelvo::GetPixelTypeName(type) +
                                 " cannot be shown");
    uint64_t bytes = 0;
    // Mono8 and RGB8 pixels are read straight from the frame below, so the buffer must hold at
    // least what the size implies. Extra bytes at the end are accepted and ignored.
    if (!Kelvo::ImageBytes(type, frame.width, frame.height, bytes) || bytes > frame.pixels.size() ||
        frame.width == 0 || frame.height == 0)
        throw std::runtime_error("the frame is smaller than its size says");
    // This one decision selects the converter, the JPEG colour space and the number of histograms,
    // which have to agree.
    const bool grey = Kelvo::IsMono(type);
    const int channels = grey ? 1 : 3;
    const uint8_t* samples = frame.pixels.data();
    if (type != Kelvo::PixelType_Mono8 && type != Kelvo::PixelType_RGB8packed) {
        const Kelvo::CImageFormatConverter& converter = grey ? m_toMono8 : m_toRgb8;
        // resize keeps the capacity, so frames of a steady size cause no new allocation. The
        // samples stay valid only until the next Encode, which is why two threads must not share
        // an encoder.
        m_converted.resize(converter.GetBufferSizeForConversion(frame.width, frame.height));
        try {
            converter.Convert(m_converted.data(), m_converted.size(), frame.pixels.data(),
                              frame.pixels.size(), type, frame.width, frame.height);
        } catch (const GenICam::GenericException& e) {
            // Rethrown as std::runtime_error, the one type the caller is told to expect for a
            // frame that cannot be shown.
            throw std::runtime_error(e.GetDescription());
        }
        samples = m_converted.data();
    }

    auto encoded = std::make_shared<SEncodedFrame>();
    encoded->camera = camera;
    encoded->id = frame.id;
    encoded->timestampUs = frame.timestampUs;
    encoded->width = frame.width;
    encoded->height = frame.height;
    encoded->jpeg.resize(kInitialJpegBytes);
    SJpegErrors errors{};
    if (!CompressJpeg(samples, frame.width, frame.height, channels, encoded->jpeg, errors))
        throw std::runtime_error(std::string("JPEG encoding failed: ") + errors.message);

    nlohmann::json meta = {
        {"camera", camera},     {"id", frame.id},         {"timestamp", frame.timestampUs},
        {"width", frame.width}, {"height", frame.height}, {"pixelFormat", Kelvo::GetPixelTypeName(type)}};
    // Counts the 8-bit samples that went into the JPEG, not the camera's raw values: a Mono12
    // frame is counted after its conversion to Mono8.
    meta["histogram"] = Histograms(samples, size_t{frame.width} * frame.height, channels);
    encoded->meta = meta.dump();
    return encoded;
}

// One slot per camera, fixed for the hub's life. A slot is null until that camera's first frame.
CFrameHub::CFrameHub(size_t cameras) : m_newest(cameras) {}

void CFrameHub::Publish(std::shared_ptr<const SEncodedFrame> frame) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (frame->camera >= m_newest.size()) return;
        // std::move is only a cast, so the index is still read from the frame before the slot
        // takes the pointer over.
        m_newest[frame->camera] = std::move(frame);
    }
    m_changed.notify_all();
}

std::vector<std::shared_ptr<const SEncodedFrame>> CFrameHub::WaitForNewer(std::vector<uint64_t>& sent,
                                                                          unsigned timeoutMs) {
    std::vector<std::shared_ptr<const SEncodedFrame>> newer;
    std::unique_lock<std::mutex> lock(m_mutex);
    sent.resize(m_newest.size(), 0);
    // Serves as both wait condition and collector. It adds frames only when it is about to return
    // true, so repeated wake-ups cannot list one twice. Ids start at 1, so 0 in sent means nothing
    // written yet. With sent {4, 0} and only camera 0 at id 7, it returns frame 7 and leaves {7,
    // 0}; 5 and 6 are skipped.
    const auto collect = [&] {
        if (m_stopped) return true;
        for (size_t camera = 0; camera < m_newest.size(); ++camera) {
            if (m_newest[camera] && m_newest[camera]->id != sent[camera]) newer.push_back(m_newest[camera]);
        }
        return !newer.empty();
    };
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), collect);
    if (m_stopped) newer.clear();
    for (const auto& frame : newer) sent[frame->camera] = frame->id;
    return newer;
}

bool CFrameHub::AddStream(size_t most) {
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Test and increment share one lock, so two browsers arriving together cannot both take
        // the last place. After false nothing was counted, and RemoveStream must not be called.
        if (m_stopped || m_streams >= most) return false;
        ++m_streams;
        changed = m_streamsChanged;
    }
    // Called on a copy after the lock is released: a callback that asks Streams() would otherwise
    // block on the mutex its own thread holds.
    if (changed) changed();
    return true;
}

void CFrameHub::RemoveStream() {
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Needs a matching successful AddStream, since the count is unsigned and would wrap below
        // zero.
        --m_streams;
        changed = m_streamsChanged;
    }
    if (changed) changed();
}

size_t CFrameHub::Streams() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_streams;
}

void CFrameHub::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Set under the mutex, so a stream between testing its condition and falling asleep cannot
        // miss the wake-up. The flag is not cleared again.
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool CFrameHub::Stopped() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopped;
}

// Whatever the callback refers to must outlive the last AddStream and RemoveStream, as both call
// it.
void CFrameHub::SetStreamsChanged(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_streamsChanged = std::move(callback);
}

// Builds only the part's head; the JPEG bytes follow it, and Content-Length counts them alone. The
// meta text can stand in a header line because dump() without indentation puts no line break into
// it.
std::string PartHeader(const SEncodedFrame& frame, const std::string& boundary) {
    return "--" + boundary +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.jpeg.size()) +
           "\r\nX-Frame: " + frame.meta + "\r\n\r\n";
}

}  // namespace KelvoView
