// The camera description's image-format, area-of-interest, test-image and trigger features through
// a camera node map connected to a real stream grabber, as the device connects them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <genapi/genapi.h>

#include "grabbercamera.h"
#include "vovedoregisters.h"

namespace {

namespace R = VovEdoRegisters;
using VovEdoTest::CGrabberCamera;

class GrabberCameraTest : public testing::Test {
protected:
    CGrabberCamera camera;
};

TEST_F(GrabberCameraTest, FreshGrabberShowsTheDescriptionsStartValues) {
    EXPECT_EQ(camera.Integer("Width").GetValue(), 1024);
    EXPECT_EQ(camera.Integer("Height").GetValue(), 1040);
    EXPECT_EQ(camera.Integer("OffsetX").GetValue(), 0);
    EXPECT_EQ(camera.Integer("OffsetY").GetValue(), 0);
    EXPECT_EQ(camera.EnumText("PixelFormat"), "Mono8");
    EXPECT_EQ(camera.EnumText("PixelSize"), "Bpp8");
    EXPECT_EQ(camera.Integer("PixelDynamicRangeMax").GetValue(), 255);
    EXPECT_EQ(camera.EnumText("TestImageSelector"), "Testimage2");
    EXPECT_EQ(camera.EnumText("TriggerMode"), "Off");
    EXPECT_FALSE(camera.Boolean("AcquisitionStatus").GetValue());
    EXPECT_EQ(camera.Integer("PayloadSize").GetValue(), 1024 * 1040);
    EXPECT_EQ(camera.Integer("WidthMax").GetValue(), 4096);
}

// ---- writes reach the registers --------------------------------------------------------------

struct FeatureCase {
    const char* Feature;
    const char* Value;   // as text, through FromString
    int64_t Address;
    uint32_t Register;   // what the register holds afterwards
};

void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << c.Feature << "=" << c.Value;
}

class GrabberCameraFeature : public GrabberCameraTest, public testing::WithParamInterface<FeatureCase> {};

TEST_P(GrabberCameraFeature, WriteReachesItsRegisterAndReadsBack) {
    const FeatureCase& c = GetParam();
    GenApi::IValue& value = dynamic_cast<GenApi::IValue&>(camera.Node(c.Feature));
    value.FromString(c.Value);
    EXPECT_EQ(camera.Register(c.Address), c.Register);
    EXPECT_EQ(std::string(value.ToString().c_str()), c.Value);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, GrabberCameraFeature,
    testing::Values(FeatureCase{"Width", "640", R::Width, 640}, FeatureCase{"Height", "480", R::Height, 480},
                    FeatureCase{"OffsetX", "16", R::OffsetX, 16}, FeatureCase{"OffsetY", "8", R::OffsetY, 8},
                    FeatureCase{"PixelFormat", "Mono16", R::PixelFormat, 0x01100007},
                    FeatureCase{"PixelFormat", "BGRA8Packed", R::PixelFormat, 0x02200017},
                    FeatureCase{"PixelFormat", "RGB16Packed", R::PixelFormat, 0x02300033},
                    FeatureCase{"TestImageSelector", "Off", R::TestImageSelector, 0},
                    FeatureCase{"TestImageSelector", "Testimage1", R::TestImageSelector, 1},
                    FeatureCase{"TriggerMode", "On", R::TriggerMode, 1}),
    [](const auto& info) { return std::string(info.param.Feature) + "_" + info.param.Value; });

struct PayloadCase {
    const char* Format;
    int64_t BytesPerPixel;
    const char* PixelSize;
    int64_t DynamicRangeMax;
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.Format;
}

class GrabberCameraPayload : public GrabberCameraTest, public testing::WithParamInterface<PayloadCase> {};

TEST_P(GrabberCameraPayload, FollowsFormatAndAreaAtOnce) {
    camera.Integer("Width").SetValue(640);
    camera.Integer("Height").SetValue(480);
    camera.Enumeration("PixelFormat").FromString(GetParam().Format);
    // The ordinary order: the format is written, then buffers are sized from PayloadSize.
    EXPECT_EQ(camera.Integer("PayloadSize").GetValue(), 640 * 480 * GetParam().BytesPerPixel);
    EXPECT_EQ(camera.EnumText("PixelSize"), GetParam().PixelSize);
    EXPECT_EQ(camera.Integer("PixelDynamicRangeMax").GetValue(), GetParam().DynamicRangeMax);
}

INSTANTIATE_TEST_SUITE_P(DescriptionFormats, GrabberCameraPayload,
                         testing::Values(PayloadCase{"Mono8", 1, "Bpp8", 255},
                                         PayloadCase{"Mono16", 2, "Bpp16", 65535},
                                         PayloadCase{"BGRA8Packed", 4, "Bpp32", 255},
                                         PayloadCase{"BGR8Packed", 3, "Bpp24", 255},
                                         PayloadCase{"RGB8Packed", 3, "Bpp24", 255},
                                         PayloadCase{"RGB16Packed", 6, "Bpp48", 65535}),
                         [](const auto& info) { return std::string(info.param.Format); });

TEST_F(GrabberCameraTest, AreaOfInterestLimitsFollowTheOtherEdge) {
    camera.Integer("OffsetX").SetValue(100);
    EXPECT_EQ(camera.Register(R::WidthMaxMin), 1124u);
    EXPECT_EQ(camera.Integer("WidthMax").GetMin(), 1124);
    EXPECT_THROW(camera.Integer("WidthMax").SetValue(1000), GenICam::OutOfRangeException);
    camera.Integer("Height").SetValue(4000);
    EXPECT_EQ(camera.Integer("OffsetY").GetMax(), 96);
}

TEST_F(GrabberCameraTest, StatusShowsAWaitingTrigger) {
    camera.Enumeration("TriggerMode").FromString("On");
    EXPECT_FALSE(camera.Boolean("AcquisitionStatus").GetValue());
}

// ---- access follows the device's open state -----------------------------------------------

TEST(GrabberCameraAccess, FeaturesOnThePortAreUnavailableWhileTheDeviceIsClosed) {
    CGrabberCamera camera(false);
    EXPECT_EQ(camera.Grabber->GetAccessMode(), GenApi::NA);
    for (const char* name : {"Width", "Height", "PixelFormat", "TestImageSelector", "TriggerMode", "PayloadSize"})
        EXPECT_FALSE(GenApi::IsReadable(&camera.Node(name))) << name;
    camera.SetDeviceOpen(true);
    EXPECT_EQ(camera.Grabber->GetAccessMode(), GenApi::RW);
    for (const char* name : {"Width", "Height", "PixelFormat", "TestImageSelector", "TriggerMode", "PayloadSize"})
        EXPECT_TRUE(GenApi::IsReadable(&camera.Node(name))) << name;
    EXPECT_TRUE(GenApi::IsWritable(&camera.Node("Width")));
    camera.SetDeviceOpen(false);
    EXPECT_FALSE(GenApi::IsReadable(&camera.Node("Width")));
}

TEST(GrabberParameters, ParameterNodeMapHoldsTheStreamParameters) {
    VovEdo::CDravikVovEdoStreamGrabber grabber;
    GenApi::INodeMap* map = grabber.GetNodeMap();
    ASSERT_NE(map, nullptr);
    auto* maxNumBuffer = dynamic_cast<GenApi::IInteger*>(map->GetNode("MaxNumBuffer"));
    auto* maxBufferSize = dynamic_cast<GenApi::IInteger*>(map->GetNode("MaxBufferSize"));
    auto* priority = dynamic_cast<GenApi::IInteger*>(map->GetNode("ThreadPriority"));
    ASSERT_TRUE(maxNumBuffer && maxBufferSize && priority);
    EXPECT_EQ(maxNumBuffer->GetValue(), 10);
    EXPECT_EQ(maxBufferSize->GetValue(), 5760000);
    EXPECT_EQ(priority->GetValue(), 0);
    EXPECT_EQ(priority->GetMin(), -15);
    EXPECT_EQ(priority->GetMax(), 15);
    // Each grabber has a map of its own.
    VovEdo::CDravikVovEdoStreamGrabber other;
    maxNumBuffer->SetValue(3);
    EXPECT_EQ(dynamic_cast<GenApi::IInteger*>(other.GetNodeMap()->GetNode("MaxNumBuffer"))->GetValue(), 10);
}

} // namespace
