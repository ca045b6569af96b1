// Which camera description a new camera is built from and what is merged into it, as the host's
// configuration registry and the caller's documents decide, through the real module.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/transportlayer.h>
#include <logcapture/logcapture.h>

#include "emulation.h"

namespace {

using namespace DeviceIntegration;
using GenICam::gcstring;
using GenICam::gcstring_vector;

// The XML override marker: lookup carries it from a hand-filled record to the device found.
constexpr const char* kOverrideMarker = "_Via";

std::string Extension(const std::string& nodes) {
    return "<RegisterDescription ModelName=\"Extension\" VendorName=\"Test\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">" +
           nodes + "</RegisterDescription>";
}

std::string IntegerNode(const std::string& name, int value) {
    return "<Integer Name=\"" + name + "\"><Value>" + std::to_string(value) + "</Value></Integer>";
}

std::string CameraDescriptionText() {
    std::ifstream file(CAMERA_DESCRIPTION_PATH, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class Documents : public Emulation {
protected:
    void SetUp() override {
        Emulation::SetUp();
        char folder[] = "/tmp/vovedo_documents_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        rmdir(m_folder.c_str());
        Emulation::TearDown();
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = m_folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        m_files.push_back(path);
        return path;
    }

    static Kelvo::CDeviceInfo Record(int index) {
        Kelvo::DeviceInfoList devices;
        Factory().EnumerateDevices(devices);
        return devices.at(static_cast<size_t>(index));
    }

    // The device class routes the request to the emulation, which resolves it with the marker on.
    static Kelvo::CDeviceInfo MarkedRequest(const char* serial) {
        Kelvo::CDeviceInfo request;
        request.SetDeviceClass(kDeviceClass);
        request.SetSerialNumber(serial);
        request.SetPropertyValue(kOverrideMarker, "");
        return request;
    }

    static void Bind(const char* serial, const Kelvo::CBinding& binding) {
        Kelvo::CConfigFileRegistry::GetInstance().AddBindingForSerialNumber(serial, binding);
    }

    static std::string Property(const Kelvo::IKelvoDevice& device, const std::string& name) {
        gcstring value;
        return device.GetDeviceInfo().GetPropertyValue(name.c_str(), value) ? value.str() : "<unset>";
    }

    std::string m_folder;
    std::vector<std::string> m_files;
};

TEST_F(Documents, DownloadIsTheDefaultAndLogsTheLength) {
    VovEdoTest::LogCapture log;
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(Record(0));
    EXPECT_EQ(Property(*device, "XMLSource"), "Device");
    EXPECT_EQ(Property(*device, "XMLExtensionSource_1"), "<unset>");
    EXPECT_TRUE(log.Contains("Downloaded XML from device 'Emulation (0815-0000)' length " +
                                 std::to_string(CameraDescriptionText().size()),
                             0x20));
    Factory().DestroyDevice(device);
}

TEST_F(Documents, InjectedDocumentAddsAFeatureOverTheCamerasOwn) {
    // A formula over the camera's Width: the merged document refers to nodes it does not define.
    const std::string doubleWidth =
        "<!--file://doublewidth.xml-->" +
        Extension("<IntSwissKnife Name=\"DoubleWidth\"><pVariable Name=\"W\">Width</pVariable>"
                  "<Formula>2*W</Formula></IntSwissKnife>");
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(Record(1), gcstring_vector{doubleWidth});
    EXPECT_EQ(Property(*device, "XMLSource"), "Device");
    EXPECT_EQ(Property(*device, "XMLExtensionSource_1"), "doublewidth.xml");
    device->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "DoubleWidth")->GetValue(), 2048);
    Node<GenApi::IInteger>(*device, "Width")->SetValue(100);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "DoubleWidth")->GetValue(), 200);
    Factory().DestroyDevice(device);
}

TEST_F(Documents, ConfiguredFileReplacesTheDownload) {
    Kelvo::CBinding binding;
    binding.SetDownload(false);
    binding.SetXmlFile(CAMERA_DESCRIPTION_PATH);
    Bind("0815-0002", binding);
    VovEdoTest::LogCapture log;
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(Record(2));
    EXPECT_EQ(Property(*device, "XMLSource"), CAMERA_DESCRIPTION_PATH);
    EXPECT_TRUE(log.Contains(std::string("Using XML from path '") + CAMERA_DESCRIPTION_PATH +
                             "' for device 'Emulation (0815-0002)'"));
    EXPECT_FALSE(log.ContainsPart("Downloaded XML"));
    device->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IString>(*device, "DeviceVendorName")->GetValue(), "Dravik");
    Factory().DestroyDevice(device);
}

TEST_F(Documents, ExtensionFilesThenInjectedReferenceAreNumberedInOrder) {
    const std::string a = WriteFile("a.xml", Extension(IntegerNode("FromA", 1)));
    const std::string b = WriteFile("b.xml", Extension(IntegerNode("FromB", 2)));
    const std::string c = WriteFile("c.xml", Extension(IntegerNode("FromC", 3)));
    Kelvo::CBinding binding;
    binding.AddExtensionFile(a.c_str());
    binding.AddExtensionFile(b.c_str());
    Bind("0815-0000", binding);
    VovEdoTest::LogCapture log;
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(Record(0), gcstring_vector{gcstring("file://" + c)});
    EXPECT_EQ(Property(*device, "XMLSource"), "Device");
    EXPECT_EQ(Property(*device, "XMLExtensionSource_1"), a);
    EXPECT_EQ(Property(*device, "XMLExtensionSource_2"), b);
    EXPECT_EQ(Property(*device, "XMLExtensionSource_3"), c);
    EXPECT_EQ(Property(*device, "XMLExtensionSource_4"), "<unset>");
    EXPECT_FALSE(device->GetDeviceInfo().IsModified());
    EXPECT_TRUE(log.Contains("About to merge file '" + a + "' into xml.", 0x20));
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "FromA")->GetValue(), 1);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "FromB")->GetValue(), 2);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "FromC")->GetValue(), 3);
    Factory().DestroyDevice(device);
}

TEST_F(Documents, OverrideMarkerWithNamedCommentSkipsTheDownload) {
    VovEdoTest::LogCapture log;
    const std::string own = "<!--file://my-camera.xml-->" + CameraDescriptionText();
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(MarkedRequest("0815-0001"), gcstring_vector{own});
    EXPECT_EQ(Property(*device, "XMLSource"), "my-camera.xml");
    EXPECT_EQ(Property(*device, kOverrideMarker), "");
    EXPECT_FALSE(log.ContainsPart("Downloaded XML"));
    EXPECT_TRUE(log.Contains("Using XML (my-camera.xml) for device 'Emulation (0815-0001)'", 0x20));
    device->Open(Kelvo::Control);
    // The caller's description keeps the stream grabber's registers; the device register port is
    // detached from it.
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "Width")->GetValue(), 1024);
    EXPECT_FALSE(GenApi::IsAvailable(Node<GenApi::IString>(*device, "DeviceVendorName")));
    Factory().DestroyDevice(device);
}

TEST_F(Documents, OverrideMarkerWithFileReferenceRecordsNoSource) {
    const std::string extra = WriteFile("extra.xml", Extension(IntegerNode("Extra", 5)));
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(
        MarkedRequest("0815-0000"),
        gcstring_vector{gcstring("file://") + CAMERA_DESCRIPTION_PATH, gcstring("file://" + extra)});
    EXPECT_EQ(Property(*device, "XMLSource"), "");
    EXPECT_EQ(Property(*device, "XMLExtensionSource_1"), extra);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "Extra")->GetValue(), 5);
    EXPECT_NE(device->GetNodeMap()->GetNode("GainRaw"), nullptr);
    Factory().DestroyDevice(device);
}

TEST_F(Documents, OverrideMarkerWithoutDocumentFails) {
    Kelvo::CBinding binding;
    binding.SetDownload(false);
    Bind("0815-0000", binding);
    try {
        Factory().CreateDevice(MarkedRequest("0815-0000"));
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Create Nodemap from XML data failed.");
    }
}

TEST_F(Documents, NoDocumentSourceFails) {
    Kelvo::CBinding binding;
    binding.SetDownload(false);
    Bind("0815-0001", binding);
    VovEdoTest::LogCapture log;
    const std::string message =
        "Device creation failed. Don't know what XML configuration file to use for the device Emulation (0815-0001)";
    try {
        Factory().CreateDevice(Record(1));
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(), message);
        EXPECT_STREQ(e.GetSourceFileName(), "include/kelvo/internal/transportlayerprivateimpl");
    }
    EXPECT_TRUE(log.Contains(message, 0x100));
}

TEST_F(Documents, FailedCreationLeavesNothingBehind) {
    Kelvo::ITransportLayer* tl = Factory().CreateTl(gcstring(kDeviceClass));
    auto* counts = dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    ASSERT_NE(counts, nullptr);
    const Kelvo::CDeviceInfo record = Record(0);
    // ReleaseTL reports the external references plus one while any device is alive.
    counts->AddRefTL();
    const uint32_t before = counts->ReleaseTL();
    EXPECT_THROW(tl->CreateDevice(record, gcstring_vector{"<RegisterDescription><Integer"}), GenICam::GenericException);
    counts->AddRefTL();
    EXPECT_EQ(counts->ReleaseTL(), before);
    Kelvo::IKelvoDevice* device = tl->CreateDevice(record);
    counts->AddRefTL();
    EXPECT_EQ(counts->ReleaseTL(), before + 1);
    tl->DestroyDevice(device);
    Factory().ReleaseTl(tl);
}

// --- the creation observer ---

class Observer : public Kelvo::IDeviceCreationObserver {
public:
    explicit Observer(std::function<void(Kelvo::CDeviceInfo&, gcstring_vector&)> action) : m_action(std::move(action)) {}
    void OnDeviceCreation(Kelvo::CDeviceInfo& info, gcstring_vector& injectedXml) override { m_action(info, injectedXml); }

private:
    std::function<void(Kelvo::CDeviceInfo&, gcstring_vector&)> m_action;
};

TEST_F(Documents, ObserverThatModifiesTheInfoFailsTheCreation) {
    Kelvo::ITransportLayer* tl = Factory().CreateTl(gcstring(kDeviceClass));
    auto* tlPrivate = dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    Observer observer([](Kelvo::CDeviceInfo& info, gcstring_vector&) { info.SetUserDefinedName("changed"); });
    tlPrivate->SetDeviceCreationObserver(&observer);
    try {
        tl->CreateDevice(Record(0));
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Device creation failed.");
    }
    tlPrivate->SetDeviceCreationObserver(nullptr);
    Factory().ReleaseTl(tl);
}

TEST_F(Documents, ObserverMayAddDocuments) {
    Kelvo::ITransportLayer* tl = Factory().CreateTl(gcstring(kDeviceClass));
    auto* tlPrivate = dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    Observer observer([](Kelvo::CDeviceInfo&, gcstring_vector& documents) {
        documents.push_back(Extension(IntegerNode("FromObserver", 9)));
    });
    tlPrivate->SetDeviceCreationObserver(&observer);
    Kelvo::IKelvoDevice* device = tl->CreateDevice(Record(0));
    tlPrivate->SetDeviceCreationObserver(nullptr);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "FromObserver")->GetValue(), 9);
    tl->DestroyDevice(device);
    Factory().ReleaseTl(tl);
}

} // namespace
