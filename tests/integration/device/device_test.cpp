// The way an application goes: enumerate, create a camera by each entry point, open it, read
// every feature of its description and write every writable one, close and destroy it, and all of
// it twice over on the same transport layer.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>

#include "emulation.h"

namespace {

using namespace DeviceIntegration;
using GenICam::gcstring;

struct Usage {
    int read = 0;
    int written = 0;
    std::vector<std::string> failures;
};

// Reads every value node; writes each writable one its own value back and executes each writable
// command. Categories and ports carry no value of their own.
Usage UseEveryFeature(Kelvo::IKelvoDevice& device) {
    Usage usage;
    GenApi::NodeList_t nodes;
    device.GetNodeMap()->GetNodes(nodes);
    for (GenApi::INode* node : nodes) {
        const std::string name = node->GetName().str();
        try {
            if (GenApi::CCategoryPtr(node) || GenApi::CPortPtr(node))
                continue;
            if (GenApi::CCommandPtr command = node) {
                if (GenApi::IsWritable(command)) {
                    command->Execute();
                    ++usage.written;
                }
                continue;
            }
            GenApi::CValuePtr value = node;
            if (!value)
                continue;
            if (GenApi::IsReadable(value)) {
                const gcstring text = value->ToString();
                ++usage.read;
                if (GenApi::IsWritable(value)) {
                    value->FromString(text);
                    ++usage.written;
                    if (value->ToString() != text)
                        usage.failures.push_back(name + " reads back '" + value->ToString().str() + "'");
                }
            } else if (GenApi::IsWritable(value)) {
                value->FromString("0");
                ++usage.written;
            }
        } catch (const GenICam::GenericException& e) {
            usage.failures.push_back(name + ": " + e.GetDescription());
        }
    }
    return usage;
}

struct CreationWay {
    const char* name;
    std::function<Kelvo::IKelvoDevice*(const Kelvo::DeviceInfoList&)> create;
    const char* serial;
};

TEST_F(Emulation, ApplicationPathTwiceOnOneTransportLayer) {
    Kelvo::ITransportLayer* tl = Factory().CreateTl(gcstring(kDeviceClass));
    ASSERT_NE(tl, nullptr);
    const std::vector<CreationWay> ways = {
        {"by record", [](const Kelvo::DeviceInfoList& devices) { return Factory().CreateDevice(devices[1]); },
         "0815-0001"},
        {"by full name", [](const Kelvo::DeviceInfoList&) { return Factory().CreateDevice(gcstring("Emulation (0815-0002)")); },
         "0815-0002"},
        {"first device", [](const Kelvo::DeviceInfoList&) { return Factory().CreateFirstDevice(); }, "0815-0000"},
        {"hand-filled record",
         [](const Kelvo::DeviceInfoList&) {
             Kelvo::CDeviceInfo request;
             request.SetSerialNumber("0815-0001");
             return Factory().CreateDevice(request);
         },
         "0815-0001"},
    };
    for (int round = 0; round < 2; ++round) {
        Kelvo::DeviceInfoList devices;
        ASSERT_EQ(Factory().EnumerateDevices(devices), 3);
        for (const CreationWay& way : ways) {
            SCOPED_TRACE(std::string(way.name) + ", round " + std::to_string(round));
            Kelvo::IKelvoDevice* device = way.create(devices);
            ASSERT_NE(device, nullptr);
            const Kelvo::CDeviceInfo& info = device->GetDeviceInfo();
            EXPECT_EQ(info.GetSerialNumber(), way.serial);
            EXPECT_EQ(info.GetXMLSource(), "Device");
            EXPECT_FALSE(info.IsModified());
            ASSERT_NE(device->GetNodeMap(), nullptr);
            EXPECT_FALSE(device->IsOpen());

            device->Open(Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Stream});
            EXPECT_TRUE(device->IsOpen());
            EXPECT_EQ(Node<GenApi::IString>(*device, "DeviceModelName")->GetValue(), "VovEdo");
            EXPECT_EQ(Node<GenApi::IInteger>(*device, "WidthMax")->GetValue(), 4096);
            const Usage usage = UseEveryFeature(*device);
            EXPECT_TRUE(usage.failures.empty()) << ::testing::PrintToString(usage.failures);
            EXPECT_GE(usage.read, 44);
            EXPECT_GE(usage.written, 20);
            EXPECT_NE(device->GetStreamGrabber(0), nullptr);

            device->Close();
            EXPECT_FALSE(device->IsOpen());
            Factory().DestroyDevice(device);
        }
        Kelvo::ITransportLayer* same = Factory().CreateTl(gcstring(kDeviceClass));
        EXPECT_EQ(same, tl);
        Factory().ReleaseTl(same);
    }
    Factory().ReleaseTl(tl);
}

TEST_F(Emulation, ClosedCameraShowsNoPortFeatures) {
    Kelvo::IKelvoDevice* device = Factory().CreateFirstDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(GenApi::IsAvailable(Node<GenApi::IString>(*device, "DeviceVendorName")));
    EXPECT_FALSE(GenApi::IsAvailable(Node<GenApi::IInteger>(*device, "Width")));
    // Features without a port live in the node map alone.
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "GainRaw")->GetValue(), 192);
    Factory().DestroyDevice(device);
}

TEST_F(Emulation, TwoCamerasOpenAtOnceAreIndependent) {
    Kelvo::DeviceInfoList devices;
    ASSERT_EQ(Factory().EnumerateDevices(devices), 3);
    Kelvo::IKelvoDevice* left = Factory().CreateDevice(devices[0]);
    Kelvo::IKelvoDevice* right = Factory().CreateDevice(devices[2]);
    left->Open(Kelvo::Control);
    right->Open(Kelvo::Control);
    Node<GenApi::IInteger>(*left, "Width")->SetValue(640);
    Node<GenApi::IString>(*left, "DummyRegister")->SetValue("left");
    EXPECT_EQ(Node<GenApi::IInteger>(*right, "Width")->GetValue(), 1024);
    EXPECT_EQ(Node<GenApi::IString>(*right, "DummyRegister")->GetValue(), "none");
    // Destroying an open camera closes it.
    Factory().DestroyDevice(left);
    Factory().DestroyDevice(right);
}

} // namespace
