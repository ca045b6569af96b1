// Frames on their way to the browsers: the JPEG and histogram of each pixel format, and the hub
// that hands every stream the newest frame of each camera and never queues.

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/image.h>
#include <nlohmann/json.hpp>

#include "viewframes.h"

using namespace KelvoView;

namespace {

// Both sides are multiples of 8, so JPEG's 8 by 8 blocks cover the frame without a padded edge. A
// frame has 64 * 48 = 3072 pixels, the count expected in a single histogram bin.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// A frame whose every pixel has the grey value or colour (r, g, b), in `type`'s layout.
SRawFrame UniformFrame(Kelvo::EPixelType type, uint8_t r, uint8_t g, uint8_t b) {
    // The id and timestamp are fixed values that the format test looks for again in the encoded
    // frame.
    SRawFrame frame;
    frame.id = 7;
    frame.timestampUs = 1234567;
    frame.pixelType = type;
    frame.width = kWidth;
    frame.height = kHeight;
    // The bytes of one pixel in memory order. The 16-bit layouts are little-endian with the value
    // in the high byte: 200 is stored as 0, 200, which is 51200, and must come out as 200 again in
    // eight bits.
    std::vector<uint8_t> pixel;
    switch (type) {
        case Kelvo::PixelType_Mono8:
            pixel = {r};
            break;
        case Kelvo::PixelType_Mono16:
            pixel = {0, r};
            break;
        case Kelvo::PixelType_RGB8packed:
            pixel = {r, g, b};
            break;
        case Kelvo::PixelType_BGR8packed:
            pixel = {b, g, r};
            break;
        case Kelvo::PixelType_BGRA8packed:
            pixel = {b, g, r, 255};
            break;
        default:  // RGB16packed
            pixel = {0, r, 0, g, 0, b};
    }
    // Rows follow each other without padding, so the buffer holds exactly width * height * bytes
    // per pixel, for example 9216 bytes for RGB8.
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        frame.pixels.insert(frame.pixels.end(), pixel.begin(), pixel.end());
    return frame;
}

// The JPEG read back by the host's own image loader, through a file of this process alone: ctest
// runs the cases of this table at once.
Kelvo::CKelvoImage Decode(const std::string& jpeg) {
    const std::string path = ::testing::TempDir() + "/viewframes_test-" + std::to_string(::getpid()) + ".jpg";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before Load opens it.
    std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    Kelvo::CKelvoImage image;
    image.Load(path.c_str());
    std::remove(path.c_str());
    return image;
}

// One pixel format; grey tells whether the picture and histogram should have one channel or three.
struct FormatCase {
    const char* name;
    Kelvo::EPixelType type;
    bool grey;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Encodes a uniform frame, then checks the result from two sides: the JPEG after decoding, and the
// description parsed as JSON.
TEST_P(EncodeFormatTest, ShowsTheSamePictureWithItsHistogram) {
    const FormatCase& c = GetParam();
    CFrameEncoder encoder;
    const auto encoded = encoder.Encode(3, UniformFrame(c.type, 200, 100, 50));
    EXPECT_EQ(encoded->camera, 3u);
    EXPECT_EQ(encoded->id, 7u);
    EXPECT_EQ(encoded->timestampUs, 1234567);

    const Kelvo::CKelvoImage image = Decode(encoded->jpeg);
    ASSERT_EQ(image.GetWidth(), kWidth);
    ASSERT_EQ(image.GetHeight(), kHeight);
    const auto* pixels = static_cast<const uint8_t*>(image.GetBuffer());
    // The decoded channels are expected in the order red, green, blue whatever the order in the
    // source, so a swap in a BGR format shows up as 50 where 200 belongs. Grey formats use only
    // the first value.
    const std::vector<int> expected = c.grey ? std::vector<int>{200} : std::vector<int>{200, 100, 50};
    // Fatal, since the loop below reads the buffer directly and relies on this size.
    ASSERT_EQ(image.GetImageSize(), size_t{kWidth} * kHeight * expected.size());
    // JPEG and its colour conversion round, hence the tolerance of 3. The frame is uniform, so the
    // first pixel stands for the rest.
    for (size_t channel = 0; channel < expected.size(); ++channel)
        EXPECT_NEAR(pixels[channel], expected[channel], 3) << "channel " << channel;

    const nlohmann::json meta = nlohmann::json::parse(encoded->meta);
    EXPECT_EQ(meta["camera"], 3);
    EXPECT_EQ(meta["id"], 7);
    EXPECT_EQ(meta["width"], kWidth);
    EXPECT_EQ(meta["height"], kHeight);
    EXPECT_EQ(meta["pixelFormat"], Kelvo::GetPixelTypeName(c.type));
    const auto& histogram = meta["histogram"];
    ASSERT_EQ(histogram.size(), expected.size());
    for (size_t channel = 0; channel < expected.size(); ++channel) {
        ASSERT_EQ(histogram[channel].size(), 256u);
        // The histogram gets no tolerance: all 3072 pixels must be in the bin of the exact source
        // value, such as 200 for red.
        EXPECT_EQ(histogram[channel][expected[channel]], kWidth * kHeight) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(View, EncodeFormatTest,
                         ::testing::Values(FormatCase{"Mono8", Kelvo::PixelType_Mono8, true},
                                           FormatCase{"Mono16", Kelvo::PixelType_Mono16, true},
                                           FormatCase{"RGB8", Kelvo::PixelType_RGB8packed, false},
                                           FormatCase{"BGR8", Kelvo::PixelType_BGR8packed, false},
                                           FormatCase{"BGRA8", Kelvo::PixelType_BGRA8packed, false},
                                           FormatCase{"RGB16", Kelvo::PixelType_RGB16packed, false}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(EncodeTest, UniformGreyStaysExact) {
    // The page reads uniform images pixel by pixel; JPEG keeps a flat block exactly.
    CFrameEncoder encoder;
    // Covers both ends of the range and two values between them, with one encoder used for four
    // frames in a row.
    for (int grey : {0, 96, 194, 255}) {
        const Kelvo::CKelvoImage image =
            Decode(encoder.Encode(0, UniformFrame(Kelvo::PixelType_Mono8, uint8_t(grey), 0, 0))->jpeg);
        const auto* pixels = static_cast<const uint8_t*>(image.GetBuffer());
        // ASSERT stops at the first wrong pixel, where EXPECT could report thousands.
        for (size_t i = 0; i < image.GetImageSize(); ++i) ASSERT_EQ(pixels[i], grey) << "pixel " << i;
    }
}

TEST(EncodeTest, LargeFramesOutgrowTheFirstBuffer) {
    // Noise does not compress: the output passes the encoder's first guess several times over.
    SRawFrame frame;
    frame.pixelType = Kelvo::PixelType_Mono8;
    frame.width = 1024;
    frame.height = 512;
    frame.pixels.resize(size_t{frame.width} * frame.height);
    // A fixed start makes the same noise on every run. The multiplication wraps modulo 2^32, as
    // unsigned arithmetic does, and the pixel takes the top byte because the low bits of such a
    // generator repeat after short periods. The first pixel is 1015568748 >> 24 = 60.
    uint32_t state = 1;
    for (uint8_t& pixel : frame.pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = uint8_t(state >> 24);
    }
    CFrameEncoder encoder;
    const auto encoded = encoder.Encode(0, frame);
    // The raw frame is 524288 bytes; the JPEG must exceed 262144, which keeps the test honest
    // about the output being large.
    EXPECT_GT(encoded->jpeg.size(), 256u * 1024);
    const Kelvo::CKelvoImage image = Decode(encoded->jpeg);
    EXPECT_EQ(image.GetWidth(), 1024u);
    EXPECT_EQ(image.GetHeight(), 512u);
}

// Each frame starts out valid and has one thing spoiled, so the exception can be traced to that
// one cause.
TEST(EncodeTest, RefusesWhatItCannotShow) {
    CFrameEncoder encoder;
    SRawFrame bayer = UniformFrame(Kelvo::PixelType_Mono8, 1, 1, 1);
    // Only the label changes. BayerRG8 also takes one byte per pixel, so the buffer size still
    // fits and the format alone is the reason to refuse.
    bayer.pixelType = Kelvo::PixelType_BayerRG8;
    EXPECT_THROW(encoder.Encode(0, bayer), std::runtime_error);
    SRawFrame truncated = UniformFrame(Kelvo::PixelType_RGB8packed, 1, 1, 1);
    // One byte short: 9215 where 64 * 48 * 3 = 9216 are needed.
    truncated.pixels.resize(truncated.pixels.size() - 1);
    EXPECT_THROW(encoder.Encode(0, truncated), std::runtime_error);
    SRawFrame empty = UniformFrame(Kelvo::PixelType_Mono8, 1, 1, 1);
    empty.width = 0;
    EXPECT_THROW(encoder.Encode(0, empty), std::runtime_error);
}

// Sets only the camera and id, which is what the hub tests compare; the JPEG and description stay
// empty.
std::shared_ptr<const SEncodedFrame> Encoded(size_t camera, uint64_t id) {
    auto frame = std::make_shared<SEncodedFrame>();
    frame->camera = camera;
    frame->id = id;
    return frame;
}

// The vector sent is the stream's own record of what it has received. It starts empty, and
// WaitForNewer updates it: the second call with the same vector returns nothing. A timeout of 0
// makes each call return without waiting.
TEST(FrameHubTest, AStreamGetsOnlyTheNewestFrameOfEachCamera) {
    CFrameHub hub(2);
    std::vector<uint64_t> sent;
    for (uint64_t id = 1; id <= 5; ++id) hub.Publish(Encoded(0, id));
    hub.Publish(Encoded(1, 9));
    auto frames = hub.WaitForNewer(sent, 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->id, 5u);
    EXPECT_EQ(frames[1]->id, 9u);
    // Nothing is queued behind them.
    EXPECT_TRUE(hub.WaitForNewer(sent, 0).empty());
    hub.Publish(Encoded(1, 10));
    frames = hub.WaitForNewer(sent, 0);
    // Camera 0 has nothing new and is left out, so a position in the result is not a camera
    // number; the frame's own camera field tells them apart.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->camera, 1u);
    EXPECT_EQ(frames[0]->id, 10u);
}

// Everything runs on one thread, so a Publish that waited for a reader would hang here, with
// nobody left to collect.
TEST(FrameHubTest, PublishingNeverWaitsForAStream) {
    CFrameHub hub(1);
    std::vector<uint64_t> sent;
    // A stream that never collects: publishing goes on regardless, and only the newest is kept.
    for (uint64_t id = 1; id <= 10000; ++id) hub.Publish(Encoded(0, id));
    const auto frames = hub.WaitForNewer(sent, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->id, 10000u);
}

// The thread plays a browser's stream. It must first receive a frame and then return from its next
// wait because of the stop, long before the timeout.
TEST(FrameHubTest, AWaitingStreamWakesForAFrameAndForTheStop) {
    CFrameHub hub(1);
    std::atomic<uint64_t> received{0};
    std::thread stream([&] {
        std::vector<uint64_t> sent;
        for (;;) {
            const auto frames = hub.WaitForNewer(sent, 60000);
            if (frames.empty()) return;  // only the stop ends a wait this long
            received = frames.back()->id;
        }
    });
    // The thread may not be waiting yet. That does no harm, because the hub keeps the newest frame
    // and the first wait finds it. The loop below holds back the stop until the frame has arrived.
    hub.Publish(Encoded(0, 1));
    while (received.load() != 1) std::this_thread::yield();
    hub.Stop();
    // The lambda refers to hub and received by reference, so the thread has to end before they go
    // out of scope.
    stream.join();
    EXPECT_TRUE(hub.Stopped());
    std::vector<uint64_t> sent;
    // Even a frame this new stream has never seen is withheld after the stop, and the long timeout
    // is not waited out.
    hub.Publish(Encoded(0, 2));
    EXPECT_TRUE(hub.WaitForNewer(sent, 60000).empty());
}

// The limit comes with each AddStream call: with 2, the first two succeed and the third is
// refused.
TEST(FrameHubTest, CountsStreamsUpToTheLimit) {
    CFrameHub hub(1);
    int changes = 0;
    hub.SetStreamsChanged([&] { ++changes; });
    EXPECT_TRUE(hub.AddStream(2));
    EXPECT_TRUE(hub.AddStream(2));
    EXPECT_FALSE(hub.AddStream(2));
    EXPECT_EQ(hub.Streams(), 2u);
    hub.RemoveStream();
    EXPECT_EQ(hub.Streams(), 1u);
    // Two streams added and one removed make three calls; the refused AddStream changed nothing
    // and must not count.
    EXPECT_EQ(changes, 3);
    hub.Stop();
    // One of the two places is free again, so this refusal comes from the stop and not from the
    // limit.
    EXPECT_FALSE(hub.AddStream(2));
}

// The length is that of the JPEG, and the description goes into X-Frame unchanged, so it must not
// contain a line break. The empty line ends the headers; the JPEG bytes themselves are not part of
// the returned text.
TEST(FrameHubTest, APartCarriesItsLengthAndDescription) {
    SEncodedFrame frame;
    frame.jpeg = std::string(1234, 'x');
    frame.meta = R"({"id":5})";
    EXPECT_EQ(PartHeader(frame, "b"),
              "--b\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\nX-Frame: {\"id\":5}\r\n\r\n");
}

}  // namespace
