// The camera device driven directly: the document forms its node map is built from, injected
// documents, Open and Close with their errors and the ports' access, the stream grabber, and
// destruction of an open device.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/genapi.h>
#include <kelvo/log.h>
#include <logcapture/logcapture.h>

#include "cameradevice.h"

namespace {

using namespace DeviceTest;
using Kelvo::AccessModeSet;

constexpr const char* kFriendlyName = "Dravik Emulation (0815-0000)";

std::string Message(const char* format) {
    char text[256];
    std::snprintf(text, sizeof text, format, kFriendlyName);
    return text;
}

// --- the forms of the document ---

struct DocumentCase {
    const char* name;
    std::vector<uint8_t> document;
};

void PrintTo(const DocumentCase& c, std::ostream* out) {
    *out << c.name;
}

class DocumentForm : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentForm, BuildsTheCameraNodeMap) {
    DevicePtr device = NewDevice();
    device->CreateNodeMapFromXml(GetParam().document, {}, false);
    ASSERT_NE(device->GetNodeMap(), nullptr);
    EXPECT_NE(device->GetNodeMap()->GetNode("GainRaw"), nullptr);
    EXPECT_EQ(device->GetNodeMap()->GetDeviceName(), "Device");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DocumentForm,
    ::testing::Values(DocumentCase{"PlainText", CameraDescription()},
                      DocumentCase{"ZippedInMemory", ReadBytes(ZIPPED_DESCRIPTION_PATH)},
                      DocumentCase{"FileReference", Bytes(std::string("file://") + CAMERA_DESCRIPTION_PATH)},
                      DocumentCase{"FileReferenceInCapitals", Bytes(std::string("FILE://") + CAMERA_DESCRIPTION_PATH)},
                      // The name ends in ".ZIP": read from the file as zipped XML.
                      DocumentCase{"ZipFileReferenceInCapitals", Bytes(std::string("file://") + ZIPPED_DESCRIPTION_PATH)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceDocument, FewerThanFiveBytesAreRefused) {
    DevicePtr device = NewDevice();
    try {
        device->CreateNodeMapFromXml(Bytes("<a/>"), {}, false);
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Create Nodemap from XML data failed.");
        EXPECT_STREQ(e.GetSourceFileName(), "include/kelvo/internal/kelvodeviceprivateimpl");
        EXPECT_EQ(e.GetSourceLine(), 186u);
    }
    EXPECT_EQ(device->GetNodeMap(), nullptr);
}

TEST(DeviceDocument, NoNodeMapBeforeItIsBuilt) {
    EXPECT_EQ(NewDevice()->GetNodeMap(), nullptr);
}

TEST(DeviceDocument, SecondBuildIsRefused) {
    DevicePtr device = NewCamera();
    EXPECT_THROW(device->CreateNodeMapFromXml(CameraDescription(), {}, false), GenICam::RuntimeException);
}

TEST(DeviceDocument, BrokenDocumentPassesTheFactorysError) {
    DevicePtr device = NewDevice();
    EXPECT_THROW(device->CreateNodeMapFromXml(Bytes("<RegisterDescription"), {}, false), GenICam::GenericException);
    EXPECT_THROW(device->CreateNodeMapFromXml(Bytes("file:///no/such/description.xml"), {}, false),
                 GenICam::GenericException);
    EXPECT_EQ(device->GetNodeMap(), nullptr);
}

TEST(DeviceDocument, ChunksAreNeverOffered) {
    DevicePtr device = NewDevice();
    device->CreateNodeMapFromXml(CameraDescription(), {}, true);
    EXPECT_FALSE(device->IsChunkNodeMapSupported());
    EXPECT_FALSE(device->IsChunkNodeMapAvailable());
    EXPECT_EQ(device->CreateChunkNodeMap(), nullptr);
}

// --- injected documents ---

const std::string kInjectedFeature =
    "<RegisterDescription ModelName=\"Extension\" VendorName=\"Test\">"
    "<Integer Name=\"InjectedCounter\"><Value>7</Value><Min>0</Min><Max>9</Max></Integer>"
    "<Integer Name=\"GainRaw\"><Value>300</Value><Min>192</Min><Max>1023</Max></Integer>"
    "</RegisterDescription>";

TEST(DeviceInjection, TextAddsAndReplacesNodes) {
    CNoSettings noSettings;
    DevicePtr device = NewCamera("0815-0000", {kInjectedFeature});
    ASSERT_TRUE(Node<GenApi::IInteger>(*device, "InjectedCounter").IsValid());
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "InjectedCounter")->GetValue(), 7);
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "GainRaw")->GetValue(), 300);
}

TEST(DeviceInjection, FileReferenceIsReadFromTheFile) {
    char path[] = "/tmp/vovedo_injected_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << kInjectedFeature;
    DevicePtr device = NewCamera("0815-0000", {GenICam::gcstring("File://") + path});
    std::remove(path);
    EXPECT_TRUE(Node<GenApi::IInteger>(*device, "InjectedCounter").IsValid());
}

TEST(DeviceInjection, LaterDocumentsWin) {
    const std::string second =
        "<RegisterDescription ModelName=\"Second\" VendorName=\"Test\">"
        "<Integer Name=\"InjectedCounter\"><Value>2</Value></Integer></RegisterDescription>";
    DevicePtr device = NewCamera("0815-0000", {kInjectedFeature, second});
    EXPECT_EQ(Node<GenApi::IInteger>(*device, "InjectedCounter")->GetValue(), 2);
}

TEST(DeviceInjection, ZipSignatureIsNotLookedForInInjectedText) {
    DevicePtr device = NewDevice();
    const std::vector<uint8_t> zipped = ReadBytes(ZIPPED_DESCRIPTION_PATH);
    EXPECT_THROW(device->CreateNodeMapFromXml(CameraDescription(), {GenICam::gcstring(std::string(zipped.begin(), zipped.end()))},
                                              false),
                 GenICam::GenericException);
}

TEST(DeviceInjection, UnloadableDocumentFailsTheBuild) {
    DevicePtr device = NewDevice();
    EXPECT_THROW(device->CreateNodeMapFromXml(CameraDescription(), {"<RegisterDescription><Integer"}, false),
                 GenICam::GenericException);
    EXPECT_THROW(device->CreateNodeMapFromXml(CameraDescription(), {"file:///no/such/extension.xml"}, false),
                 GenICam::GenericException);
    EXPECT_EQ(device->GetNodeMap(), nullptr);
}

// --- Open and Close ---

class DeviceOpen : public ::testing::Test {
protected:
    CNoSettings m_noSettings;
    VovEdoTest::LogCapture m_log;
    DevicePtr m_device = NewCamera();
};

TEST_F(DeviceOpen, OpenLogsAndKeepsTheMode) {
    EXPECT_EQ(m_device->GetAccessModeSet(), AccessModeSet());
    m_device->Open(AccessModeSet{Kelvo::Control, Kelvo::Stream});
    EXPECT_TRUE(m_device->IsOpen());
    EXPECT_EQ(m_device->GetAccessModeSet(), (AccessModeSet{Kelvo::Control, Kelvo::Stream}));
    EXPECT_TRUE(m_log.Contains(Message("Device '%s' opened."), Kelvo::kLogDeviceOpen));
}

TEST_F(DeviceOpen, SecondOpenThrowsAndKeepsTheFirstMode) {
    m_device->Open(Kelvo::Control);
    try {
        m_device->Open(Kelvo::Exclusive);
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_EQ(e.GetDescription(), Message("Device '%s' is already open and cannot be opened again."));
        EXPECT_STREQ(e.GetSourceFileName(), "kelvotl_vovedo/kelvovovedodevice");
        EXPECT_EQ(e.GetSourceLine(), 195u);
    }
    EXPECT_TRUE(m_log.Contains(Message("Device '%s' is already open and cannot be opened again."), Kelvo::kLogFailure));
    EXPECT_TRUE(m_device->IsOpen());
    EXPECT_EQ(m_device->GetAccessModeSet(), AccessModeSet(Kelvo::Control));
}

TEST_F(DeviceOpen, CloseOfAClosedDeviceThrows) {
    try {
        m_device->Close();
        FAIL() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_EQ(e.GetDescription(), Message("Device '%s' is not open and cannot be closed."));
        EXPECT_STREQ(e.GetSourceFileName(), "kelvotl_vovedo/kelvovovedodevice");
        EXPECT_EQ(e.GetSourceLine(), 261u);
    }
    EXPECT_TRUE(m_log.Contains(Message("Device '%s' is not open and cannot be closed."), Kelvo::kLogOddity));
}

TEST_F(DeviceOpen, BothPortsFollowTheOpenState) {
    auto vendor = Node<GenApi::IString>(*m_device, "DeviceVendorName");
    auto width = Node<GenApi::IInteger>(*m_device, "Width");
    EXPECT_EQ(vendor->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(width->GetAccessMode(), GenApi::NA);
    m_device->Open(Kelvo::Control);
    EXPECT_EQ(vendor->GetAccessMode(), GenApi::RO);
    EXPECT_EQ(vendor->GetValue(), "Dravik");
    EXPECT_EQ(width->GetAccessMode(), GenApi::RW);
    m_device->Close();
    EXPECT_EQ(vendor->GetAccessMode(), GenApi::NA);
    EXPECT_EQ(width->GetAccessMode(), GenApi::NA);
}

TEST_F(DeviceOpen, WrittenTextsLastAsLongAsTheDevice) {
    m_device->Open(Kelvo::Control);
    Node<GenApi::IString>(*m_device, "FirmwareVersionOverride")->SetValue("2.7");
    Node<GenApi::IString>(*m_device, "DummyRegister")->SetValue("abc");
    m_device->Close();
    m_device->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IString>(*m_device, "DeviceFirmwareVersion")->GetValue(), "2.7");
    EXPECT_EQ(Node<GenApi::IString>(*m_device, "DummyRegister")->GetValue(), "abc");
    // Only a new device object starts from the initial texts again.
    DevicePtr other = NewCamera("0815-0001");
    other->Open(Kelvo::Control);
    EXPECT_EQ(Node<GenApi::IString>(*other, "DummyRegister")->GetValue(), "none");
    EXPECT_EQ(Node<GenApi::IString>(*other, "DeviceFirmwareVersion")->GetValue(), "1.1");
}

TEST_F(DeviceOpen, DescriptionWithoutItsPortsIsRefusedBeforeOpening) {
    DevicePtr device = NewDevice();
    device->CreateNodeMapFromXml(
        Bytes("<RegisterDescription ModelName=\"M\" VendorName=\"V\"><Port Name=\"Device\"/></RegisterDescription>"), {},
        false);
    try {
        device->Open(Kelvo::Control);
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(m_log.Contains("Device 'Dravik Emulation (0815-0000)' opened."));
}

TEST_F(DeviceOpen, OpenWithoutNodeMapFails) {
    DevicePtr device = NewDevice();
    EXPECT_THROW(device->Open(Kelvo::Control), GenICam::GenericException);
    EXPECT_FALSE(device->IsOpen());
}

// --- the stream grabber ---

TEST_F(DeviceOpen, OneStreamGrabberOpenOrClosed) {
    EXPECT_EQ(m_device->GetStreamGrabberCount(), 1u);
    Kelvo::IStreamGrabber* grabber = m_device->GetStreamGrabber(0);
    ASSERT_NE(grabber, nullptr);
    m_device->Open(Kelvo::Stream);
    EXPECT_EQ(m_device->GetStreamGrabber(0), grabber);
    m_device->Close();
    EXPECT_EQ(m_device->GetStreamGrabber(0), grabber);
    EXPECT_NE(grabber->GetNodeMap(), nullptr);
}

TEST_F(DeviceOpen, StreamIndexOneIsNull) {
    EXPECT_EQ(m_device->GetStreamGrabber(1), nullptr);
    EXPECT_TRUE(m_log.Contains("Invalid StreamIndex 1 must be 1!", Kelvo::kLogOddity));
    m_device->Open(Kelvo::Stream);
    EXPECT_EQ(m_device->GetStreamGrabber(7), nullptr);
    EXPECT_TRUE(m_log.Contains("Invalid StreamIndex 7 must be 1!", Kelvo::kLogOddity));
}

// --- settings failures and destruction ---

class DeviceSettingsFailure : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Set("KELVO_VOVEDO_PFS_PATH", "/nonexistent/vovedo-settings");
        m_env.Set("KELVO_VOVEDO_PFS_ALLOWEXCEPTION", "1");
    }
    VovEdoTest::ScopedEnvironment m_env;
    VovEdoTest::LogCapture m_log;
};

TEST_F(DeviceSettingsFailure, ReportedLoadFailureLeavesTheDeviceOpen) {
    DevicePtr device = NewCamera();
    EXPECT_THROW(device->Open(Kelvo::Control), GenICam::GenericException);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(Node<GenApi::IString>(*device, "DeviceVendorName")->GetValue(), "Dravik");
    m_env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    device->Close();
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(DeviceSettingsFailure, ToleratedLoadFailureIsLogged) {
    m_env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    DevicePtr device = NewCamera();
    device->Open(Kelvo::Control);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_TRUE(m_log.ContainsPart("Error while loading settings (file: /nonexistent/vovedo-settings/VovEdo_0815-0000.pfs)"));
}

TEST_F(DeviceSettingsFailure, DestroyingAnOpenDeviceClosesItAndLogsAFailingClose) {
    DevicePtr device = NewCamera();
    EXPECT_THROW(device->Open(Kelvo::Control), GenICam::GenericException);
    ASSERT_TRUE(device->IsOpen());
    EXPECT_NO_THROW(device.reset());
    EXPECT_TRUE(m_log.Contains(Message("Exception in CKelvoVovEdoDevice::~CKelvoVovEdoDevice() for Device '%s'."),
                               Kelvo::kLogFailure));
}

TEST(DeviceDestruction, OpenDeviceIsClosedFirst) {
    char folder[] = "/tmp/vovedo_device_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    VovEdoTest::ScopedEnvironment env("KELVO_VOVEDO_PFS_PATH", folder);
    env.Unset("KELVO_VOVEDO_PFS_ALLOWEXCEPTION");
    VovEdoTest::LogCapture log;
    DevicePtr device = NewCamera();
    device->Open(Kelvo::Control);
    Node<GenApi::IInteger>(*device, "GainRaw")->SetValue(500);
    device.reset();
    // Close saved the settings on the way out.
    const std::string file = std::string(folder) + "/VovEdo_0815-0000.pfs";
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("GainRaw\t500"), std::string::npos) << text;
    EXPECT_FALSE(log.ContainsPart("Exception in CKelvoVovEdoDevice"));
    std::remove(file.c_str());
    rmdir(folder);
}

} // namespace
