// Served cameras with Aravis as the client, in this process: every served feature reads and
// writes as through the host API, images arrive whole and right, trigger and forced failures
// behave as the emulation does, two cameras stream at once, and control is refused to a second
// client until the first one's heartbeat lapses. Every wait is bounded.
#include <arv.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <gige/featurewindow.h>
#include <gige/gvcp.h>
#include <gige/udpsocket.h>

#include <files/filekinds.h>

#include "servedcameras.h"

namespace {

using GigeIntegration::ServedCameras;
using KelvoGige::EFeatureKind;

constexpr guint64 kPopTimeoutUs = 5000000; // bounds a broken stream; never a measured time
#ifdef __SANITIZE_THREAD__
constexpr bool kSlowedDown = true;
#else
constexpr bool kSlowedDown = false;
#endif

// An Aravis camera opened by its literal address (no discovery), released with the test.
class CClient {
public:
    explicit CClient(const char* address) {
        GError* error = nullptr;
        m_camera = arv_camera_new(address, &error);
        if (error) {
            m_error = error->message;
            g_clear_error(&error);
        }
    }
    ~CClient() {
        if (m_stream)
            g_object_unref(m_stream);
        if (m_camera)
            g_object_unref(m_camera);
    }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    bool Ok() const { return m_camera != nullptr; }
    const std::string& Error() const { return m_error; }
    ArvCamera* Camera() const { return m_camera; }
    ArvDevice* Device() const { return arv_camera_get_device(m_camera); }
    bool Controller() const { return arv_gv_device_is_controller(ARV_GV_DEVICE(Device())); }

    // Each returns "" when the write succeeded, else Aravis' message.
    std::string SetInteger(const char* name, int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(Device(), name, value, &error);
        return Message(error);
    }
    std::string SetFloat(const char* name, double value) {
        GError* error = nullptr;
        arv_device_set_float_feature_value(Device(), name, value, &error);
        return Message(error);
    }
    std::string SetString(const char* name, const char* value) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(Device(), name, value, &error);
        return Message(error);
    }
    std::string SetBoolean(const char* name, bool value) {
        GError* error = nullptr;
        arv_device_set_boolean_feature_value(Device(), name, value, &error);
        return Message(error);
    }
    std::string Execute(const char* name) {
        GError* error = nullptr;
        arv_device_execute_command(Device(), name, &error);
        return Message(error);
    }

    // A stream with `count` buffers of PayloadSize and a receive buffer that holds a few images.
    bool CreateStream(int count) {
        arv_camera_gv_set_stream_options(m_camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        GError* error = nullptr;
        m_stream = arv_camera_create_stream(m_camera, nullptr, nullptr, &error);
        if (error) {
            m_error = error->message;
            g_clear_error(&error);
            return false;
        }
        g_object_set(m_stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size", 4 << 20,
                     nullptr);
        const gint payload = arv_camera_get_payload(m_camera, nullptr);
        for (int i = 0; i < count; ++i)
            arv_stream_push_buffer(m_stream, arv_buffer_new(static_cast<size_t>(payload), nullptr));
        return true;
    }
    ArvStream* Stream() const { return m_stream; }
    ArvBuffer* Pop() { return arv_stream_timeout_pop_buffer(m_stream, kPopTimeoutUs); }
    void Push(ArvBuffer* buffer) { arv_stream_push_buffer(m_stream, buffer); }
    void Statistics(guint64& resent, guint64& missing) {
        arv_gv_stream_get_statistics(ARV_GV_STREAM(m_stream), &resent, &missing);
    }

private:
    static std::string Message(GError* error) {
        const std::string message = error ? error->message : "";
        g_clear_error(&error);
        return message;
    }

    ArvCamera* m_camera = nullptr;
    ArvStream* m_stream = nullptr;
    std::string m_error;
};

// Testimage2: pixel (x, y) of frame f of a continuous acquisition is (f + x + y) mod 256; in Mono16
// that grey level is the high byte of a little-endian 16-bit value.
bool Testimage2(ArvBuffer* buffer, unsigned frame, std::string& why) {
    size_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(arv_buffer_get_data(buffer, &size));
    const gint width = arv_buffer_get_image_width(buffer);
    const gint height = arv_buffer_get_image_height(buffer);
    const bool mono16 = arv_buffer_get_image_pixel_format(buffer) == ARV_PIXEL_FORMAT_MONO_16;
    const size_t bytesPerPixel = mono16 ? 2 : 1;
    if (size < static_cast<size_t>(width) * height * bytesPerPixel) {
        why = "short image: " + std::to_string(size) + " bytes";
        return false;
    }
    for (gint y = 0; y < height; ++y) {
        for (gint x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * bytesPerPixel;
            const unsigned value = mono16 ? bytes[at] | (bytes[at + 1] << 8) : bytes[at];
            const unsigned grey = static_cast<uint8_t>(frame + x + y);
            const unsigned expected = mono16 ? grey << 8 : grey;
            if (value != expected) {
                why = "frame " + std::to_string(frame) + " pixel (" + std::to_string(x) + ", " +
                      std::to_string(y) + ") is " + std::to_string(value) + ", not " +
                      std::to_string(expected);
                return false;
            }
        }
    }
    return true;
}

class Aravis : public ServedCameras {
protected:
    void SetUp() override {
        ServedCameras::SetUp();
        Serve(2);
    }
    GenApi::INodeMap& Map(size_t i = 0) { return *Device(i).GetNodeMap(); }
    std::string HostText(const char* name, size_t i = 0) {
        return GenApi::CValuePtr(Map(i).GetNode(name))->ToString().str();
    }
    // The next `frames` images of a continuous Testimage2 acquisition, each complete and right.
    void ExpectTestimage2Frames(CClient& client, unsigned frames, gint width, gint height,
                                ArvPixelFormat format) {
        for (unsigned frame = 0; frame < frames; ++frame) {
            ArvBuffer* buffer = client.Pop();
            ASSERT_NE(buffer, nullptr) << "frame " << frame << " did not come";
            guint64 resent = 0, missing = 0;
            client.Statistics(resent, missing);
            ASSERT_EQ(arv_buffer_get_status(buffer), ARV_BUFFER_STATUS_SUCCESS)
                << "frame " << frame << ": " << missing << " packets missing, " << resent << " resent";
            EXPECT_EQ(arv_buffer_get_image_width(buffer), width);
            EXPECT_EQ(arv_buffer_get_image_height(buffer), height);
            EXPECT_EQ(arv_buffer_get_image_pixel_format(buffer), format);
            std::string why;
            EXPECT_TRUE(Testimage2(buffer, frame, why)) << why;
            client.Push(buffer);
        }
    }
    // Continuous frames of Testimage2 with a short exposure, paced by the emulation.
    void FastContinuous(CClient& client, double fps = 100.0) {
        EXPECT_EQ(client.SetString("AcquisitionMode", "Continuous"), "");
        EXPECT_EQ(client.SetString("TestImageSelector", "Testimage2"), "");
        EXPECT_EQ(client.SetFloat("ExposureTimeAbs", 100.0), "");
        EXPECT_EQ(client.SetFloat("AcquisitionFrameRateAbs", fps), "");
    }
};

TEST_F(Aravis, EveryServedFeatureReadsAsThroughTheHostApi) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    KelvoGige::CFeatureWindow features(Map(), nullptr);
    ASSERT_GT(features.Slots().size(), 40u);
    for (const KelvoGige::SFeatureSlot& slot : features.Slots()) {
        if (slot.kind == EFeatureKind::Command)
            continue;
        SCOPED_TRACE(slot.name);
        const char* name = slot.name.c_str();
        GError* error = nullptr;
        std::string host;
        bool hostReads = true;
        try {
            host = GenApi::CValuePtr(slot.node)->ToString().str();
        } catch (const GenICam::GenericException&) {
            hostReads = false;
        }
        hostReads = hostReads && GenApi::IsReadable(slot.node->GetAccessMode());
        std::string network;
        switch (slot.kind) {
        case EFeatureKind::Integer:
            network = std::to_string(arv_device_get_integer_feature_value(client.Device(), name, &error));
            break;
        case EFeatureKind::Float: {
            const double value = arv_device_get_float_feature_value(client.Device(), name, &error);
            if (!error && hostReads) {
                EXPECT_DOUBLE_EQ(value, GenApi::CFloatPtr(slot.node)->GetValue());
            }
            network = host;
            break;
        }
        case EFeatureKind::Boolean:
            network = arv_device_get_boolean_feature_value(client.Device(), name, &error) ? "1" : "0";
            break;
        default: {
            const char* text = arv_device_get_string_feature_value(client.Device(), name, &error);
            network = text ? text : "";
        }
        }
        if (!hostReads) {
            EXPECT_NE(error, nullptr) << "the host API refuses to read it, the network must too";
        } else {
            EXPECT_EQ(error, nullptr) << (error ? error->message : "");
            EXPECT_EQ(network, host);
        }
        g_clear_error(&error);
    }
}

struct SWrite {
    const char* name;
    const char* feature;
    EFeatureKind kind;
    const char* value;
    bool accepted;
    const char* hostAfter; // the host API's text afterwards
};

class AravisWrites : public Aravis, public ::testing::WithParamInterface<SWrite> {};

TEST_P(AravisWrites, ReachTheCameraOrFailAsThroughTheHostApi) {
    const SWrite& w = GetParam();
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    std::string message;
    switch (w.kind) {
    case EFeatureKind::Integer: message = client.SetInteger(w.feature, std::stoll(w.value)); break;
    case EFeatureKind::Float: message = client.SetFloat(w.feature, std::stod(w.value)); break;
    case EFeatureKind::Boolean: message = client.SetBoolean(w.feature, std::string(w.value) == "1"); break;
    default: message = client.SetString(w.feature, w.value);
    }
    EXPECT_EQ(message.empty(), w.accepted) << message;
    EXPECT_EQ(HostText(w.feature), w.hostAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Features, AravisWrites,
    ::testing::Values(SWrite{"Width", "Width", EFeatureKind::Integer, "512", true, "512"},
                      SWrite{"WidthAboveItsMaximum", "Width", EFeatureKind::Integer, "5000", false, "1024"},
                      SWrite{"GainBelowItsMinimum", "GainRaw", EFeatureKind::Integer, "5", false, "192"},
                      SWrite{"ExposureTime", "ExposureTimeAbs", EFeatureKind::Float, "2500", true, "2500"},
                      SWrite{"PixelFormat", "PixelFormat", EFeatureKind::Enumeration, "Mono16", true, "Mono16"},
                      SWrite{"TestImage", "TestImageSelector", EFeatureKind::Enumeration, "Off", true, "Off"},
                      SWrite{"FrameRateEnable", "AcquisitionFrameRateEnable", EFeatureKind::Boolean, "0", true, "0"},
                      SWrite{"UserId", "DeviceUserID", EFeatureKind::String, "served", true, "served"},
                      SWrite{"ReadOnlyPayloadSize", "PayloadSize", EFeatureKind::Integer, "5", false, "1064960"},
                      SWrite{"FailedBufferCountZero", "ForceFailedBufferCount", EFeatureKind::Integer, "0", false,
                             "100"}),
    [](const ::testing::TestParamInfo<SWrite>& info) { return info.param.name; });

TEST_F(Aravis, SettingsLockedDuringAnAcquisitionAreRefusedThenFreeAgain) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client);
    ASSERT_TRUE(client.CreateStream(4)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    EXPECT_NE(client.SetInteger("Width", 512), "") << "TLParamsLocked locks Width while grabbing";
    ArvBuffer* buffer = client.Pop();
    ASSERT_NE(buffer, nullptr);
    client.Push(buffer);
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
    EXPECT_EQ(client.SetInteger("Width", 512), "");
    EXPECT_EQ(HostText("Width"), "512");
}

TEST_F(Aravis, HundredImagesOfTestimage2ArriveWholeAndRight) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    // Room for the client to keep up on a busy machine; ThreadSanitizer slows the client's own
    // receiving thread in this process too.
    FastContinuous(client, kSlowedDown ? 10.0 : 30.0);
    ASSERT_TRUE(client.CreateStream(10)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    ExpectTestimage2Frames(client, 100, 1024, 1040, ARV_PIXEL_FORMAT_MONO_8);
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
    guint64 resent = 0, missing = 0;
    client.Statistics(resent, missing);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(resent, 0u);
}

// A camera paced slowly spreads each image over half its frame period; the client must still get
// its packets close enough together (Aravis gives up on an image 100 ms after the last packet it
// got): at 2 fps 320 x 240 Mono8 takes 250 ms to send.
TEST_F(Aravis, ImagesOfASlowPaceArriveWhole) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client, 2.0);
    ASSERT_EQ(client.SetInteger("Width", 320), "");
    ASSERT_EQ(client.SetInteger("Height", 240), "");
    ASSERT_TRUE(client.CreateStream(4)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    ExpectTestimage2Frames(client, 3, 320, 240, ARV_PIXEL_FORMAT_MONO_8);
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
}

// The order of every GigE Vision client: the pixel format is written, then PayloadSize sizes the
// buffers at once, without the format being read back in between.
TEST_F(Aravis, ImagesOfANewPixelFormatFitBuffersSizedFromPayloadSize) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client, kSlowedDown ? 10.0 : 30.0);
    ASSERT_EQ(client.SetInteger("Width", 320), "");
    ASSERT_EQ(client.SetInteger("Height", 240), "");
    ASSERT_EQ(client.SetString("PixelFormat", "Mono16"), "");
    GError* error = nullptr;
    EXPECT_EQ(arv_device_get_integer_feature_value(client.Device(), "PayloadSize", &error), 320 * 240 * 2);
    g_clear_error(&error);
    ASSERT_TRUE(client.CreateStream(6)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    ExpectTestimage2Frames(client, 20, 320, 240, ARV_PIXEL_FORMAT_MONO_16);
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
}

TEST_F(Aravis, EachSoftwareTriggerDeliversOneImage) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client);
    ASSERT_EQ(client.SetString("TriggerMode", "On"), "");
    ASSERT_TRUE(client.CreateStream(4)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    for (unsigned trigger = 0; trigger < 5; ++trigger) {
        // The camera waits for the trigger before it exposes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        GError* error = nullptr;
        while (!arv_device_get_boolean_feature_value(client.Device(), "AcquisitionStatus", &error) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        g_clear_error(&error);
        EXPECT_EQ(arv_stream_try_pop_buffer(client.Stream()), nullptr) << "an image without a trigger";
        ASSERT_EQ(client.Execute("TriggerSoftware"), "");
        ArvBuffer* buffer = client.Pop();
        ASSERT_NE(buffer, nullptr) << "trigger " << trigger;
        guint64 resent = 0, missing = 0;
        client.Statistics(resent, missing);
        EXPECT_EQ(arv_buffer_get_status(buffer), ARV_BUFFER_STATUS_SUCCESS)
            << "trigger " << trigger << ": " << missing << " packets missing, " << resent << " resent";
        client.Push(buffer);
    }
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
}

TEST_F(Aravis, ForcedFailedBuffersArriveFailedThenGoodOnesFollow) {
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client);
    ASSERT_EQ(client.SetFloat("AcquisitionFrameRateAbs", 20.0), "");
    ASSERT_EQ(client.SetInteger("ForceFailedBufferCount", 3), "");
    ASSERT_EQ(client.Execute("ForceFailedBuffer"), "");
    ASSERT_TRUE(client.CreateStream(6)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    std::vector<ArvBufferStatus> statuses;
    while (statuses.size() < 6) {
        ArvBuffer* buffer = client.Pop();
        ASSERT_NE(buffer, nullptr) << "after " << statuses.size() << " buffers";
        statuses.push_back(arv_buffer_get_status(buffer));
        client.Push(buffer);
    }
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (i < 3) {
            EXPECT_NE(statuses[i], ARV_BUFFER_STATUS_SUCCESS) << "buffer " << i << " must not be a good image";
        } else {
            EXPECT_EQ(statuses[i], ARV_BUFFER_STATUS_SUCCESS) << "buffer " << i;
        }
    }
    EXPECT_EQ(Camera(0).Stream().FailedBlocksSent(), 3u);
}

TEST_F(Aravis, AnImageFileThatCannotBeLoadedArrivesFailedNeverAsAnEmptyImage) {
    // Set by the server's own user through the host API: over the network the path is read-only.
    VovEdoTest::ScratchFolder folder("gige-unloadable");
    const std::string file = (folder.Path() / "notanimage.pgm").string();
    std::ofstream(file) << "this is no image";
    GenApi::CStringPtr(Map().GetNode("ImageFilename"))->SetValue(file.c_str());
    GenApi::CEnumerationPtr(Map().GetNode("ImageFileMode"))->FromString("On");
    CClient client("127.0.1.1");
    ASSERT_TRUE(client.Ok()) << client.Error();
    FastContinuous(client, 20.0);
    ASSERT_EQ(client.SetString("TestImageSelector", "Off"), "");
    ASSERT_TRUE(client.CreateStream(4)) << client.Error();
    ASSERT_EQ(client.Execute("AcquisitionStart"), "");
    for (unsigned i = 0; i < 3; ++i) {
        ArvBuffer* buffer = client.Pop();
        ASSERT_NE(buffer, nullptr) << "buffer " << i
                                   << " never came: a failed image is reported, not dropped";
        EXPECT_NE(arv_buffer_get_status(buffer), ARV_BUFFER_STATUS_SUCCESS)
            << "buffer " << i << " arrived as a good " << arv_buffer_get_image_width(buffer) << " x "
            << arv_buffer_get_image_height(buffer) << " image";
        client.Push(buffer);
    }
    ASSERT_EQ(client.Execute("AcquisitionStop"), "");
    EXPECT_GE(Camera(0).Stream().FailedBlocksSent(), 3u);
    EXPECT_EQ(Camera(0).Stream().FailedBlocksSent(), Camera(0).Stream().BlocksSent());
}

TEST_F(Aravis, TwoCamerasStreamAtOnce) {
    CClient left("127.0.1.1"), right("127.0.1.2");
    ASSERT_TRUE(left.Ok() && right.Ok()) << left.Error() << right.Error();
    EXPECT_NE(std::string(arv_camera_get_device_serial_number(left.Camera(), nullptr)),
              std::string(arv_camera_get_device_serial_number(right.Camera(), nullptr)));
    for (CClient* client : {&left, &right}) {
        FastContinuous(*client, 30.0);
        ASSERT_TRUE(client->CreateStream(6)) << client->Error();
        ASSERT_EQ(client->Execute("AcquisitionStart"), "");
    }
    // Both at once, each image checked against its own frame number (the block id counts frames
    // from the first). Under a sanitizer on a busy machine a frame may time out; 20 good frames
    // each must still come, in at most 40.
    struct SProgress {
        guint64 firstBlock = 0;
        unsigned good = 0, popped = 0;
    } progress[2];
    while ((progress[0].good < 20 || progress[1].good < 20) && progress[0].popped < 40 && progress[1].popped < 40) {
        for (size_t i = 0; i < 2; ++i) {
            CClient& client = i == 0 ? left : right;
            if (progress[i].good >= 20)
                continue;
            ArvBuffer* buffer = client.Pop();
            ASSERT_NE(buffer, nullptr);
            if (progress[i].popped++ == 0)
                progress[i].firstBlock = arv_buffer_get_frame_id(buffer);
            if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
                ++progress[i].good;
                std::string why;
                const auto frame = static_cast<unsigned>(arv_buffer_get_frame_id(buffer) - progress[i].firstBlock);
                EXPECT_TRUE(Testimage2(buffer, frame, why)) << why;
            }
            client.Push(buffer);
        }
    }
    EXPECT_EQ(progress[0].good, 20u);
    EXPECT_EQ(progress[1].good, 20u);
    for (CClient* client : {&left, &right})
        EXPECT_EQ(client->Execute("AcquisitionStop"), "");
}

TEST_F(Aravis, ControlIsRefusedToASecondClientAndRegainedAfterTheHeartbeatLapses) {
    {
        CClient first("127.0.1.1");
        ASSERT_TRUE(first.Ok() && first.Controller()) << first.Error();
        CClient second("127.0.1.1");
        ASSERT_TRUE(second.Ok()) << second.Error();
        EXPECT_FALSE(second.Controller());
        EXPECT_FALSE(second.CreateStream(2)) << "a stream needs control";
        EXPECT_NE(second.SetInteger("Width", 512), "");
        EXPECT_EQ(HostText("Width"), "1024");
    }
    // A client that takes control and then goes silent, as a crashed one does.
    KelvoGige::CUdpSocket crashed(0x7F000001, 0);
    const std::vector<uint8_t> take = {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x01,
                                       0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02};
    ASSERT_TRUE(crashed.SendTo({GigeIntegration::kFirstAddress, KelvoGige::kGvcpPort}, take));
    const auto start = std::chrono::steady_clock::now();
    bool refused = false, regained = false;
    while (!regained && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        CClient late("127.0.1.1");
        ASSERT_TRUE(late.Ok()) << late.Error();
        if (late.Controller()) {
            regained = true;
            EXPECT_TRUE(late.CreateStream(2)) << late.Error();
        } else {
            refused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    EXPECT_TRUE(refused) << "control went to a second client while the first held it";
    EXPECT_TRUE(regained) << "control never came back after the heartbeat timeout";
}

} // namespace
