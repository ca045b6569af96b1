// What a client must not do to the server through a served camera, tried over real sockets: name
// a file of the server in ImageFilename that the server's user did not put in the image root, have
// the stream sent many times over with resend requests, or slow it down with requests from a host
// the stream does not go to. Every wait is bounded.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <files/filekinds.h>

#include "gvcpclient.h"
#include "servedcameras.h"

namespace {

using namespace GigeIntegration;
using namespace KelvoGige;
namespace fs = std::filesystem;

constexpr uint32_t kClient = 0x7F000001;

// A folder with the image root "images" and, beside it, "private" and "images-old":
//   images/inside.pgm, images/sub/, images/out -> ../private
//   private/secret.pgm, images-old/old.pgm
class ImageFiles : public ServedCameras {
protected:
    void SetUp() override {
        ServedCameras::SetUp();
        const fs::path& top = m_folder.Path();
        fs::create_directories(top / "images" / "sub");
        fs::create_directories(top / "private");
        fs::create_directories(top / "images-old");
        for (const char* file : {"images/inside.pgm", "private/secret.pgm", "images-old/old.pgm"})
            std::ofstream(top / file) << "P2\n1 1\n255\n7\n";
        fs::create_directory_symlink("../private", top / "images" / "out");
    }
    // Serves the camera, with `imageRoot` (empty: none), and takes control of it.
    void Start(const fs::path& imageRoot) {
        SServeAddress where;
        where.imageRoot = imageRoot;
        Serve(1, where);
        m_client = std::make_unique<CGvcpClient>(kClient, kFirstAddress, *Device(0).GetNodeMap());
        ASSERT_TRUE(m_client->TakeControl());
    }
    // `{top}` stands for the folder of the test.
    std::string Path(std::string pattern) const {
        const std::string top = m_folder.Path().string();
        for (size_t at = pattern.find("{top}"); at != std::string::npos; at = pattern.find("{top}"))
            pattern.replace(at, 5, top);
        return pattern;
    }
    std::string HostValue() {
        return GenApi::CStringPtr(Device(0).GetNodeMap()->GetNode("ImageFilename"))->GetValue().str();
    }

    VovEdoTest::ScratchFolder m_folder{"gige-image-root"};
    std::unique_ptr<CGvcpClient> m_client;
};

TEST_F(ImageFiles, WithoutAnImageRootNoPathCanBeWrittenOverTheNetwork) {
    Start({});
    for (const std::string& path :
         {Path("{top}/images/inside.pgm"), Path("{top}/private/secret.pgm"), std::string()}) {
        EXPECT_EQ(m_client->WriteText("ImageFilename", path), kWriteProtect) << path;
        EXPECT_EQ(HostValue(), "");
    }
    // The host API, the server's own user, still sets it.
    GenApi::CStringPtr(Device(0).GetNodeMap()->GetNode("ImageFilename"))
        ->SetValue(Path("{top}/private").c_str());
    EXPECT_EQ(HostValue(), Path("{top}/private"));
}

struct SPath {
    std::string name;
    std::string path;  // {top}: the test's folder
    bool accepted;
};

class ImageRoot : public ImageFiles, public ::testing::WithParamInterface<SPath> {};

TEST_P(ImageRoot, AcceptsOnlyPathsInsideIt) {
    Start(m_folder.Path() / "images");
    const std::string path = Path(GetParam().path);
    EXPECT_EQ(m_client->WriteText("ImageFilename", path), GetParam().accepted ? kSuccess : kAccessDenied)
        << path;
    EXPECT_EQ(HostValue(), GetParam().accepted ? path : "");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImageRoot,
    ::testing::Values(
        SPath{"AFileInside", "{top}/images/inside.pgm", true},
        SPath{"AFolderInside", "{top}/images/sub", true}, SPath{"TheRoot", "{top}/images/", true},
        SPath{"NotThereYet", "{top}/images/sub/later.pgm", true},
        SPath{"DotDotThatStaysInside", "{top}/images/sub/../inside.pgm", true},
        SPath{"AFileOutside", "{top}/private/secret.pgm", false},
        SPath{"OutByDotDot", "{top}/images/sub/../../private/secret.pgm", false},
        SPath{"OutByDotDotBehindAMissingFolder", "{top}/images/nothing/../../private/secret.pgm", false},
        SPath{"OutThroughALinkInside", "{top}/images/out/secret.pgm", false},
        SPath{"ASiblingNamedLikeTheRoot", "{top}/images-old/old.pgm", false},
        SPath{"ASystemFile", "/etc/passwd", false}, SPath{"RelativeToTheServersFolder", "secret.pgm", false}),
    [](const ::testing::TestParamInfo<SPath>& info) { return info.param.name; });

// A paced stream of 256 x 256 Mono8 (45 payload packets of 1500 bytes) to a plain socket on
// 127.0.0.1; the controller is on `controller`.
class Resends : public ServedCameras {
protected:
    static constexpr size_t kImageBytes = 256 * 256;

    void Start(uint32_t controller) {
        Serve(1);
        GenApi::INodeMap& map = *Device(0).GetNodeMap();
        GenApi::CIntegerPtr(map.GetNode("Width"))->SetValue(256);
        GenApi::CIntegerPtr(map.GetNode("Height"))->SetValue(256);
        GenApi::CEnumerationPtr(map.GetNode("AcquisitionMode"))->FromString("Continuous");
        GenApi::CFloatPtr(map.GetNode("ExposureTimeAbs"))->SetValue(100);
        GenApi::CFloatPtr(map.GetNode("AcquisitionFrameRateAbs"))->SetValue(5);
        m_client = std::make_unique<CGvcpClient>(controller, kFirstAddress, map);
        ASSERT_TRUE(m_client->TakeControl());
        ASSERT_TRUE(m_client->StreamTo(kClient, m_sink.Port()));
        ASSERT_EQ(m_client->Execute("AcquisitionStart"), kSuccess);
    }
    // The id of the next block that arrives whole, and its trailer's packet id.
    uint16_t WholeBlock(uint32_t& trailerId) {
        uint16_t block = 0;
        std::set<uint32_t> ids;
        while (const std::optional<SGvspPacket> packet = m_sink.Next(kPatience)) {
            if (packet->id == 0) {
                block = packet->blockId;
                ids.clear();
            }
            if (block == 0 || packet->blockId != block) continue;
            ids.insert(packet->id);
            if (packet->format == kTrailerFormat) {
                trailerId = packet->id;
                if (ids.size() == trailerId + 1) return block;
                block = 0;
            }
        }
        ADD_FAILURE() << "no whole block arrived";
        return 0;
    }
    // The packets of `block` that arrive until another block has been sent whole: what requests
    // sent earlier brought.
    std::vector<SGvspPacket> Resent(uint16_t block) {
        std::vector<SGvspPacket> packets;
        uint16_t later = 0;
        while (const std::optional<SGvspPacket> packet = m_sink.Next(kPatience)) {
            if (packet->blockId == block) {
                packets.push_back(*packet);
                continue;
            }
            if (packet->id == 0) later = packet->blockId;
            if (later != 0 && packet->blockId == later && packet->format == kTrailerFormat) return packets;
        }
        ADD_FAILURE() << "the stream stopped";
        return packets;
    }
    static size_t ImageBytes(const std::vector<SGvspPacket>& packets) {
        size_t bytes = 0;
        for (const SGvspPacket& packet : packets) {
            if (packet.format == kPayloadFormat && packet.status == 0) bytes += packet.size - kGvspHeaderSize;
        }
        return bytes;
    }

    static constexpr std::chrono::milliseconds kPatience{5000};
    CStreamSink m_sink{kClient};
    std::unique_ptr<CGvcpClient> m_client;
};

TEST_F(Resends, OfAWholeBlockBringItOnceHoweverOftenTheyCome) {
    Start(kClient);
    uint32_t trailer = 0;
    const uint16_t block = WholeBlock(trailer);
    ASSERT_EQ(trailer, PayloadPacketCount(kImageBytes, 1500) + 1);
    // A client's stream socket asks for everything, a hundred times: 20 bytes each.
    for (int i = 0; i < 100; ++i) m_client->RequestResend(m_sink.Socket(), block, 0, 0xFFFFFF);
    const std::vector<SGvspPacket> again = Resent(block);
    EXPECT_EQ(ImageBytes(again), kImageBytes) << "the block once, no more";
}

TEST_F(Resends, OfOnePacketBringItAFewTimesAtMost) {
    Start(kClient);
    uint32_t trailer = 0;
    const uint16_t block = WholeBlock(trailer);
    for (int i = 0; i < 20; ++i) m_client->RequestResend(m_sink.Socket(), block, 7, 7);
    const std::vector<SGvspPacket> again = Resent(block);
    EXPECT_GE(again.size(), 1u);
    EXPECT_LE(again.size(), 3u);
    for (const SGvspPacket& packet : again) EXPECT_EQ(packet.id, 7u);
}

TEST_F(Resends, FromAHostTheStreamDoesNotGoToAreNeitherServedNorCounted) {
    // The controller on a host of its own, the stream to another one, and a third.
    Start(0x7F000002);
    CUdpSocket thirdParty(0x7F000009, 0);
    uint32_t trailer = 0;
    uint16_t block = WholeBlock(trailer);
    for (int i = 0; i < 50; ++i) m_client->RequestResend(thirdParty, block, 1, trailer);
    EXPECT_TRUE(Resent(block).empty()) << "a third host's requests were served";
    EXPECT_EQ(Camera(0).Stream().ResendRequests(), 0u) << "a third host's requests slow the stream down";
    // The controller's own socket, and the destination host's, are served.
    block = WholeBlock(trailer);
    m_client->RequestResend(m_client->Socket(), block, 1, 1);
    m_client->RequestResend(m_sink.Socket(), block, 2, 2);
    EXPECT_EQ(Resent(block).size(), 2u);
    EXPECT_EQ(Camera(0).Stream().ResendRequests(), 2u);
}

}  // namespace
