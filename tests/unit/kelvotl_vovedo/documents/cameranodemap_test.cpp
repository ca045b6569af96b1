// The camera description's behaviour through the GenApi engine, on register models of both ports:
// defaults, ranges, the area-of-interest limits, the payload size, locking, failed buffers, the
// removal test, user sets and the firmware register's two views.
#include "cameramodel.h"
#include "vovedoregisters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using namespace GenApi;
using CameraModel::CCameraNodeMap;

namespace {

// A feature's value as text: integers in decimal, floats with %g, booleans 1/0, enumerations by
// symbolic name, strings as they are.
std::string ValueText(INode& node) {
    switch (node.GetPrincipalInterfaceType()) {
        case intfIInteger:
            return std::to_string(dynamic_cast<IInteger&>(node).GetValue());
        case intfIFloat: {
            char text[64];
            std::snprintf(text, sizeof text, "%g", dynamic_cast<IFloat&>(node).GetValue());
            return text;
        }
        case intfIBoolean:
            return dynamic_cast<IBoolean&>(node).GetValue() ? "1" : "0";
        case intfIString:
            return dynamic_cast<IString&>(node).GetValue().c_str();
        case intfIEnumeration: {
            IEnumEntry* entry = dynamic_cast<IEnumeration&>(node).GetCurrentEntry();
            return entry ? entry->GetSymbolic().c_str() : "<no entry>";
        }
        default:
            return "<not a value>";
    }
}

class CameraNodeMapTest : public testing::Test {
protected:
    CCameraNodeMap camera;

    IInteger& Integer(const char* name) { return camera.Get<IInteger>(name); }
    IEnumeration& Enumeration(const char* name) { return camera.Get<IEnumeration>(name); }
    ICommand& Command(const char* name) { return camera.Get<ICommand>(name); }
    void SetEnum(const char* name, const char* symbolic) { Enumeration(name).FromString(symbolic); }
};

// ---- defaults -------------------------------------------------------------------------------

struct DefaultCase {
    const char* Feature;
    const char* Value;
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
    *os << c.Feature << "=" << c.Value;
}

class CameraDefault : public CameraNodeMapTest, public testing::WithParamInterface<DefaultCase> {};

TEST_P(CameraDefault, ReadsItsStartValue) {
    INode* node = camera.Map->GetNode(GetParam().Feature);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(IsReadable(node));
    EXPECT_EQ(ValueText(*node), GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(
    FreshCamera, CameraDefault,
    testing::Values(
        // values held by the description itself
        DefaultCase{"WidthMax", "4096"}, DefaultCase{"HeightMax", "4096"}, DefaultCase{"SensorWidth", "4096"},
        DefaultCase{"SensorHeight", "4096"}, DefaultCase{"GainRaw", "192"},
        DefaultCase{"ExposureTimeAbs", "10000"}, DefaultCase{"ExposureTimeBaseAbs", "1"},
        DefaultCase{"ExposureTimeRaw", "10000"}, DefaultCase{"AcquisitionFrameRateAbs", "10"},
        DefaultCase{"ResultingFrameRateAbs", "10"}, DefaultCase{"AcquisitionFrameRateEnable", "1"},
        DefaultCase{"AcquisitionMode", "SingleFrame"}, DefaultCase{"ImageFileMode", "Off"},
        DefaultCase{"ImageFilename", ""}, DefaultCase{"DeviceUserID", ""},
        DefaultCase{"ForceFailedBufferCount", "100"}, DefaultCase{"ForcedFailedBuffersRemaining", "0"},
        DefaultCase{"TLParamsLocked", "0"}, DefaultCase{"TriggerSelector", "AcquisitionStart"},
        DefaultCase{"TriggerSource", "Software"}, DefaultCase{"ExposureMode", "Timed"},
        DefaultCase{"AcquisitionStatusSelector", "FrameTriggerWait"}, DefaultCase{"ChunkModeActive", "0"},
        DefaultCase{"FirmwareVersion", "1"}, DefaultCase{"FirePnPCallbackValue", "0"},
        // values read from the register models
        DefaultCase{"Width", "1024"}, DefaultCase{"Height", "1040"}, DefaultCase{"OffsetX", "0"},
        DefaultCase{"OffsetY", "0"}, DefaultCase{"PixelFormat", "Mono8"}, DefaultCase{"PixelSize", "Bpp8"},
        DefaultCase{"PixelDynamicRangeMin", "0"}, DefaultCase{"PixelDynamicRangeMax", "255"},
        DefaultCase{"TestImageSelector", "Testimage2"}, DefaultCase{"TriggerMode", "Off"},
        DefaultCase{"AcquisitionStatus", "0"}, DefaultCase{"PayloadSize", "1064960"},
        DefaultCase{"DeviceVendorName", "Dravik"}, DefaultCase{"DeviceModelName", "VovEdo"},
        DefaultCase{"DeviceVersion", "5.1.0.12681"}, DefaultCase{"DeviceManufacturerInfo", "none"},
        DefaultCase{"DeviceFirmwareVersion", "1.1"}, DefaultCase{"FirmwareVersionOverride", "1.1"},
        DefaultCase{"DummyRegister", "none"}),
    [](const auto& info) { return std::string(info.param.Feature); });

// ---- ranges ---------------------------------------------------------------------------------

struct RangeCase {
    const char* Feature;
    int64_t Min;
    int64_t Max;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.Feature;
}

class CameraIntegerRange : public CameraNodeMapTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(CameraIntegerRange, AcceptsItsLimitsAndRejectsBeyond) {
    IInteger& node = Integer(GetParam().Feature);
    EXPECT_EQ(node.GetMin(), GetParam().Min);
    EXPECT_EQ(node.GetMax(), GetParam().Max);
    EXPECT_THROW(node.SetValue(GetParam().Min - 1), GenICam::OutOfRangeException);
    EXPECT_THROW(node.SetValue(GetParam().Max + 1), GenICam::OutOfRangeException);
    node.SetValue(GetParam().Max);
    EXPECT_EQ(node.GetValue(), GetParam().Max);
    node.SetValue(GetParam().Min);
    EXPECT_EQ(node.GetValue(), GetParam().Min);
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraIntegerRange,
                         testing::Values(RangeCase{"GainRaw", 192, 1023},
                                         RangeCase{"ForceFailedBufferCount", 1, 1024},
                                         RangeCase{"ExposureTimeRaw", 100, 3000000},
                                         RangeCase{"TLParamsLocked", 0, 1}),
                         [](const auto& info) { return std::string(info.param.Feature); });

TEST_F(CameraNodeMapTest, GainRawRejectsOne) {
    EXPECT_THROW(Integer("GainRaw").SetValue(1), GenICam::OutOfRangeException);
    EXPECT_EQ(Integer("GainRaw").GetValue(), 192);
}

TEST_F(CameraNodeMapTest, FloatFeaturesKeepTheirLimits) {
    IFloat& exposure = camera.Get<IFloat>("ExposureTimeAbs");
    EXPECT_DOUBLE_EQ(exposure.GetMin(), 100);
    EXPECT_DOUBLE_EQ(exposure.GetMax(), 3000000);
    EXPECT_THROW(exposure.SetValue(99.5), GenICam::OutOfRangeException);
    IFloat& rate = camera.Get<IFloat>("AcquisitionFrameRateAbs");
    EXPECT_DOUBLE_EQ(rate.GetMin(), 0.01);
    EXPECT_DOUBLE_EQ(rate.GetMax(), 10000);
    rate.SetValue(25.5);
    EXPECT_DOUBLE_EQ(camera.Get<IFloat>("ResultingFrameRateAbs").GetValue(), 25.5);
}

// ---- area of interest -----------------------------------------------------------------------

TEST_F(CameraNodeMapTest, OffsetXIsBoundByWidthMaxMinusWidth) {
    Integer("Width").SetValue(1000);
    EXPECT_EQ(camera.Grabber.Width, 1000u);
    EXPECT_EQ(Integer("OffsetX").GetMax(), 4096 - 1000);
    EXPECT_THROW(Integer("OffsetX").SetValue(4096 - 1000 + 1), GenICam::OutOfRangeException);
    Integer("OffsetX").SetValue(4096 - 1000);
    EXPECT_EQ(camera.Grabber.OffsetX, 3096u);
    // The right edge of the area of interest is now 4096, the least WidthMax may be.
    EXPECT_EQ(Integer("WidthMax").GetMin(), 4096);
    EXPECT_THROW(Integer("WidthMax").SetValue(4095), GenICam::OutOfRangeException);
}

TEST_F(CameraNodeMapTest, WidthMaxCannotDropBelowOffsetXPlusWidth) {
    Integer("Width").SetValue(1000);
    Integer("OffsetX").SetValue(100);
    EXPECT_THROW(Integer("WidthMax").SetValue(1099), GenICam::OutOfRangeException);
    Integer("WidthMax").SetValue(1100);
    EXPECT_EQ(Integer("SensorWidth").GetValue(), 1100);
    EXPECT_EQ(Integer("Width").GetMax(), 1100);
    EXPECT_EQ(Integer("OffsetX").GetMax(), 100);
    EXPECT_THROW(Integer("Width").SetValue(1101), GenICam::OutOfRangeException);
}

TEST_F(CameraNodeMapTest, OffsetYIsBoundByHeightMaxMinusHeight) {
    Integer("Height").SetValue(480);
    Integer("OffsetY").SetValue(4096 - 480);
    EXPECT_THROW(Integer("OffsetY").SetValue(4096 - 480 + 1), GenICam::OutOfRangeException);
    EXPECT_THROW(Integer("HeightMax").SetValue(4095), GenICam::OutOfRangeException);
    Integer("OffsetY").SetValue(20);
    Integer("HeightMax").SetValue(500);
    EXPECT_EQ(Integer("SensorHeight").GetValue(), 500);
    EXPECT_EQ(Integer("Height").GetMax(), 500);
}

TEST_F(CameraNodeMapTest, SensorSizeIsReadOnly) {
    EXPECT_FALSE(IsWritable(&Integer("SensorWidth")));
    EXPECT_FALSE(IsWritable(&Integer("SensorHeight")));
    EXPECT_THROW(Integer("SensorWidth").SetValue(100), GenICam::AccessException);
}

// ---- pixel formats and payload size ---------------------------------------------------------

struct PixelFormatCase {
    const char* Format;
    const char* PixelSize;
    int64_t DynamicRangeMax;
    int64_t BytesPerPixel;
};

void PrintTo(const PixelFormatCase& c, std::ostream* os) {
    *os << c.Format;
}

class CameraPixelFormat : public CameraNodeMapTest, public testing::WithParamInterface<PixelFormatCase> {};

TEST_P(CameraPixelFormat, SetsSizeDynamicRangeAndPayload) {
    Integer("Width").SetValue(640);
    Integer("Height").SetValue(480);
    SetEnum("PixelFormat", GetParam().Format);
    EXPECT_EQ(Integer("PayloadSize").GetValue(), 640 * 480 * GetParam().BytesPerPixel);
    EXPECT_EQ(ValueText(camera.Get<INode>("PixelFormat")), GetParam().Format);
    EXPECT_EQ(ValueText(camera.Get<INode>("PixelSize")), GetParam().PixelSize);
    EXPECT_EQ(Integer("PixelDynamicRangeMin").GetValue(), 0);
    EXPECT_EQ(Integer("PixelDynamicRangeMax").GetValue(), GetParam().DynamicRangeMax);
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraPixelFormat,
                         testing::Values(PixelFormatCase{"Mono8", "Bpp8", 255, 1},
                                         PixelFormatCase{"Mono16", "Bpp16", 65535, 2},
                                         PixelFormatCase{"BGR8Packed", "Bpp24", 255, 3},
                                         PixelFormatCase{"RGB8Packed", "Bpp24", 255, 3},
                                         PixelFormatCase{"BGRA8Packed", "Bpp32", 255, 4},
                                         PixelFormatCase{"RGB16Packed", "Bpp48", 65535, 6}),
                         [](const auto& info) { return std::string(info.param.Format); });

TEST_F(CameraNodeMapTest, PixelFormatWritesTheGigEVisionCode) {
    SetEnum("PixelFormat", "RGB16Packed");
    EXPECT_EQ(camera.Grabber.PixelFormat, 0x02300033u);
    Enumeration("PixelFormat").SetIntValue(0x01100007);
    EXPECT_EQ(camera.Grabber.PixelFormat, 0x01100007u);
    EXPECT_THROW(Enumeration("PixelFormat").SetIntValue(0x01080002), GenICam::InvalidArgumentException);
}

// The pixel-size registers are not cached: each read reaches the port.
TEST_F(CameraNodeMapTest, PixelSizeIsReadFromThePortEveryTime) {
    Integer("PayloadSize").GetValue();
    const int before = camera.Grabber.Reads[0x20];
    Integer("PayloadSize").GetValue();
    ValueText(camera.Get<INode>("PixelSize"));
    EXPECT_GE(camera.Grabber.Reads[0x20], before + 2);
}

// ---- locking --------------------------------------------------------------------------------

class CameraLockedFeature : public CameraNodeMapTest, public testing::WithParamInterface<const char*> {};

TEST_P(CameraLockedFeature, IsReadOnlyWhileTLParamsLocked) {
    INode& node = camera.Get<INode>(GetParam());
    EXPECT_TRUE(IsWritable(&node));
    Integer("TLParamsLocked").SetValue(1);
    EXPECT_FALSE(IsWritable(&node));
    EXPECT_TRUE(IsReadable(&node));
    const std::string value = ValueText(node);
    EXPECT_THROW(dynamic_cast<IValue&>(node).FromString(value.c_str()), GenICam::AccessException);
    Integer("TLParamsLocked").SetValue(0);
    EXPECT_TRUE(IsWritable(&node));
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraLockedFeature,
                         testing::Values("PixelFormat", "ImageFilename", "WidthMax", "HeightMax", "Width",
                                         "Height", "AcquisitionMode"));

TEST_F(CameraNodeMapTest, OffsetsAndGainStayWritableWhileLocked) {
    Integer("TLParamsLocked").SetValue(1);
    for (const char* name :
         {"OffsetX", "OffsetY", "GainRaw", "ExposureTimeAbs", "TriggerMode", "DeviceUserID"})
        EXPECT_TRUE(IsWritable(camera.Map->GetNode(name))) << name;
}

TEST_F(CameraNodeMapTest, AcquisitionCommandsOnlyRunWhileLocked) {
    EXPECT_FALSE(IsWritable(&Command("AcquisitionStart")));
    EXPECT_FALSE(IsWritable(&Command("AcquisitionStop")));
    EXPECT_THROW(Command("AcquisitionStart").Execute(), GenICam::AccessException);
    EXPECT_EQ(camera.Grabber.Starts, 0);

    Integer("TLParamsLocked").SetValue(1);
    Command("AcquisitionStart").Execute();
    EXPECT_EQ(camera.Grabber.Starts, 1);
    Command("AcquisitionStop").Execute();
    EXPECT_EQ(camera.Grabber.Stops, 1);

    Integer("TLParamsLocked").SetValue(0);
    EXPECT_THROW(Command("AcquisitionStop").Execute(), GenICam::AccessException);
    EXPECT_EQ(camera.Grabber.Stops, 1);
}

TEST_F(CameraNodeMapTest, TriggerSoftwareWritesOneAndIsWriteOnly) {
    ICommand& trigger = Command("TriggerSoftware");
    EXPECT_EQ(trigger.GetAccessMode(), WO);
    SetEnum("TriggerMode", "On");
    EXPECT_EQ(camera.Grabber.TriggerMode, 1u);
    camera.Grabber.AcquisitionStatus = 1;
    EXPECT_EQ(ValueText(camera.Get<INode>("AcquisitionStatus")), "1");
    trigger.Execute();
    EXPECT_EQ(camera.Grabber.Triggers, 1);
}

// ---- failed buffers and the removal test ----------------------------------------------------

TEST_F(CameraNodeMapTest, ForceFailedBufferLoadsTheRemainingCount) {
    EXPECT_EQ(Command("ForceFailedBuffer").GetAccessMode(), WO);
    Command("ForceFailedBuffer").Execute();
    EXPECT_EQ(Integer("ForcedFailedBuffersRemaining").GetValue(), 100);
    Integer("ForceFailedBufferCount").SetValue(7);
    Command("ForceFailedBuffer").Execute();
    EXPECT_EQ(Integer("ForcedFailedBuffersRemaining").GetValue(), 7);
}

// The device reacts to FirePnPCallbackValue becoming 1 and writes it back to 0 from inside the lock.
struct CRemovalObserver {
    void OnChange(INode* node) {
        IInteger& value = dynamic_cast<IInteger&>(*node);
        if (value.GetValue() == 1) {
            ++Fired;
            value.SetValue(0);
        }
    }
    int Fired = 0;
};

TEST_F(CameraNodeMapTest, FirePnPCallbackWritesOneThatACallbackResets) {
    CRemovalObserver observer;
    INode* value = camera.Map->GetNode("FirePnPCallbackValue");
    const CallbackHandleType handle =
        Register(value, observer, &CRemovalObserver::OnChange, cbPostInsideLock);
    ASSERT_NE(handle, 0u);

    Command("FirePnPCallback").Execute();
    EXPECT_EQ(observer.Fired, 1);
    EXPECT_EQ(Integer("FirePnPCallbackValue").GetValue(), 0);
    Command("FirePnPCallback").Execute();
    EXPECT_EQ(observer.Fired, 2);

    EXPECT_TRUE(Deregister(handle));
    Command("FirePnPCallback").Execute();
    EXPECT_EQ(observer.Fired, 2);
    EXPECT_EQ(Integer("FirePnPCallbackValue").GetValue(), 1);
}

// ---- user sets, firmware, ports -------------------------------------------------------------

TEST_F(CameraNodeMapTest, UserSetSelectorIsImplementedButNotAvailable) {
    INode& selector = camera.Get<INode>("UserSetSelector");
    EXPECT_TRUE(IsImplemented(&selector));
    EXPECT_FALSE(IsAvailable(&selector));
    EXPECT_EQ(selector.GetAccessMode(), NA);
}

TEST_F(CameraNodeMapTest, FirmwareOverrideShowsThroughTheFirmwareVersion) {
    camera.Get<IString>("FirmwareVersionOverride").SetValue("2.0.7");
    EXPECT_EQ(camera.Device.Firmware, "2.0.7");
    EXPECT_STREQ(camera.Get<IString>("DeviceFirmwareVersion").GetValue().c_str(), "2.0.7");
    EXPECT_FALSE(IsWritable(&camera.Get<INode>("DeviceFirmwareVersion")));
    EXPECT_THROW(camera.Get<IString>("DeviceFirmwareVersion").SetValue("3"), GenICam::AccessException);
}

// Two nodes over one register: a cached view catches up once the map's caches are dropped, as the
// device does by invalidating its port on Open and Close.
TEST_F(CameraNodeMapTest, FirmwareViewsAgreeAfterInvalidation) {
    EXPECT_STREQ(camera.Get<IString>("DeviceFirmwareVersion").GetValue().c_str(), "1.1");
    camera.Get<IString>("FirmwareVersionOverride").SetValue("9.9");
    camera.Map->GetNode("Device")->InvalidateNode();
    EXPECT_STREQ(camera.Get<IString>("DeviceFirmwareVersion").GetValue().c_str(), "9.9");
    EXPECT_STREQ(camera.Get<IString>("FirmwareVersionOverride").GetValue().c_str(), "9.9");
}

TEST_F(CameraNodeMapTest, WritableTextRegistersStoreTheirText) {
    camera.Get<IString>("DummyRegister").SetValue("abc");
    EXPECT_EQ(camera.Device.Dummy.substr(0, 3), "abc");
    EXPECT_STREQ(camera.Get<IString>("DummyRegister").GetValue(false, true).c_str(), "abc");
    EXPECT_FALSE(IsWritable(&camera.Get<INode>("DeviceManufacturerInfo")));
    EXPECT_FALSE(IsWritable(&camera.Get<INode>("DeviceVendorName")));
}

// A closed camera's ports report NA: every feature behind them becomes unavailable, the others stay.
TEST_F(CameraNodeMapTest, ClosedPortsMakeTheirFeaturesUnavailable) {
    camera.Device.Mode = NA;
    camera.Grabber.Mode = NA;
    camera.Map->GetNode("Device")->InvalidateNode();
    camera.Map->GetNode("StreamGrabber")->InvalidateNode();
    for (const char* name :
         {"DeviceVendorName", "DeviceFirmwareVersion", "Width", "PixelFormat", "PayloadSize"})
        EXPECT_FALSE(IsAvailable(camera.Map->GetNode(name))) << name;
    for (const char* name : {"GainRaw", "ExposureTimeAbs", "DeviceUserID", "TLParamsLocked"})
        EXPECT_TRUE(IsWritable(camera.Map->GetNode(name))) << name;

    camera.Device.Mode = RW;
    camera.Grabber.Mode = RW;
    camera.Map->GetNode("Device")->InvalidateNode();
    camera.Map->GetNode("StreamGrabber")->InvalidateNode();
    EXPECT_TRUE(IsWritable(camera.Map->GetNode("Width")));
    EXPECT_TRUE(IsReadable(camera.Map->GetNode("DeviceVendorName")));
}

TEST_F(CameraNodeMapTest, EveryCategorizedFeatureIsAFeatureAndStreamableOnesAreMarked) {
    for (const char* name :
         {"GainRaw", "PixelFormat", "OffsetY", "AcquisitionStatus", "DeviceUserID", "PayloadSize"})
        EXPECT_TRUE(camera.Get<INode>(name).IsFeature()) << name;
    for (const char* name : {"TLParamsLocked", "FirePnPCallback", "DummyRegister", "Width_Reg"})
        EXPECT_FALSE(camera.Get<INode>(name).IsFeature()) << name;
    EXPECT_TRUE(camera.Get<INode>("DeviceUserID").IsStreamable());
    EXPECT_TRUE(camera.Get<INode>("AcquisitionFrameRateEnable").IsStreamable());
    EXPECT_FALSE(camera.Get<INode>("PixelSize").IsStreamable());
    EXPECT_FALSE(camera.Get<INode>("PayloadSize").IsStreamable());
}

// The register constants once more, this time as the engine sees the nodes: the access each
// register node reports while both ports are open, and through its IRegister view (which every
// register-backed node offers, whatever its value kind) its address and length.
TEST_F(CameraNodeMapTest, RegisterNodesMatchTheConstants) {
    for (const auto& entry : VovEdoRegisters::kRegisterTable) {
        SCOPED_TRACE(entry.Node);
        INode* node = camera.Map->GetNode(entry.Node);
        ASSERT_NE(node, nullptr);
        const EAccessMode expected = entry.Access == VovEdoRegisters::EAccess::RO   ? RO
                                     : entry.Access == VovEdoRegisters::EAccess::WO ? WO
                                                                                    : RW;
        EXPECT_EQ(node->GetAccessMode(), expected);
        CRegisterPtr reg = node;
        ASSERT_TRUE(reg.IsValid()) << "no IRegister on " << entry.Node;
        EXPECT_EQ(reg->GetAddress(), entry.Address);
        EXPECT_EQ(reg->GetLength(), entry.Length);
    }
}

}  // namespace
