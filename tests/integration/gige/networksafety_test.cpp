// What a client must not do to the server through a served camera, tried over real sockets: name
// a file of the server in ImageFilename that the server's user did not put in the image root.
// Every wait is bounded.
#include <filesystem>
#include <fstream>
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

}  // namespace
