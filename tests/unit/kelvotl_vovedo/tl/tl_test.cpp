// The emulation transport layer's classes, driven directly: the transport-layer record, the camera
// records, discovery, the accessibility test and the XML provider. The module's Create and
// Destroy are exercised on the real module (tests/integration/transportlayer).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/gcbase.h>
#include <genapi/nodemap.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>

#include "kelvovovedotl.h"

namespace {

using Kelvo::CDeviceInfo;
using Kelvo::DeviceInfoList;
using VovEdo::CKelvoVovEdoTl;
using VovEdo::CKelvoVovEdoTlDeviceInfoImpl;

std::string ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> PropertyNames(const Kelvo::IProperties& record) {
    GenICam::gcstring_vector names;
    record.GetPropertyNames(names);
    return std::vector<std::string>(names.begin(), names.end());
}

std::string Property(const Kelvo::IProperties& record, const char* name) {
    GenICam::gcstring value;
    EXPECT_TRUE(record.GetPropertyValue(name, value)) << name;
    return value.str();
}

class EmulationTl : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Unset("KELVO_USE_TL");
        m_env.Unset("KELVO_VOVEDO_PFS_PATH");
        m_env.Set("KELVO_VOVEDO", "2");
        m_tl = std::make_unique<CKelvoVovEdoTl>();
    }

    VovEdoTest::ScopedEnvironment m_env;
    std::unique_ptr<CKelvoVovEdoTl> m_tl;
};

TEST(TlInfo, HoldsExactlyTheFourProperties) {
    const Kelvo::CTlInfo& info = VovEdo::GetTLInfo();
    EXPECT_EQ(PropertyNames(info), (std::vector<std::string>{"DeviceClass", "FriendlyName", "FullName", "VendorName"}));
    EXPECT_EQ(Property(info, "DeviceClass"), "DravikVovEdo");
    EXPECT_EQ(Property(info, "FullName"), "VovEdo/DravikVovEdo 5.1.0.12681");
    EXPECT_EQ(Property(info, "FullName").size(), 31u);
    EXPECT_EQ(Property(info, "VendorName"), "Virazu Zarlation");
    EXPECT_EQ(Property(info, "FriendlyName"), "Virazu Zarlation");
    EXPECT_EQ(&VovEdo::GetTLInfo(), &info) << "built once";
}

TEST(TlInfo, AnswersUserProvidedFromItsImplementationObject) {
    VovEdo::CVovEdoTlInfo info;
    EXPECT_EQ(info.IsUserProvided(), info.GetImpl().IsUserProvided());
    info.ClearUserProvidedFlag();
    EXPECT_FALSE(info.IsUserProvided());
}

TEST_F(EmulationTl, GetTlInfoIsAPlainCopyOfTheRecord) {
    const Kelvo::CTlInfo copy = m_tl->GetTlInfo();
    EXPECT_EQ(PropertyNames(copy), PropertyNames(VovEdo::GetTLInfo()));
    EXPECT_EQ(copy.GetFullName(), VovEdo::GetTLInfo().GetFullName());
}

TEST(DeviceInfoRecord, CarriesTheEightPropertiesOfTheCamera) {
    VovEdoTest::ScopedEnvironment env;
    env.Unset("KELVO_VOVEDO_PFS_PATH");
    const CKelvoVovEdoTlDeviceInfoImpl info("0815-0000");
    EXPECT_EQ(PropertyNames(info),
              (std::vector<std::string>{"DeviceClass", "DeviceFactory", "FriendlyName", "FullName", "ModelName",
                                        "SerialNumber", "UserDefinedName", "VendorName"}));
    EXPECT_EQ(Property(info, "DeviceClass"), "DravikVovEdo");
    EXPECT_EQ(Property(info, "DeviceFactory"), "VovEdo/DravikVovEdo 5.1.0.12681");
    EXPECT_EQ(Property(info, "FullName"), "Emulation (0815-0000)");
    EXPECT_EQ(Property(info, "VendorName"), "Dravik");
    EXPECT_EQ(Property(info, "ModelName"), "Emulation");
    EXPECT_EQ(Property(info, "UserDefinedName"), "");
    EXPECT_EQ(Property(info, "SerialNumber"), "0815-0000");
    EXPECT_EQ(Property(info, "FriendlyName"), "Dravik Emulation (0815-0000)");
    EXPECT_FALSE(info.IsUserProvided()) << "produced by the transport layer";
    EXPECT_FALSE(info.IsModified()) << "access flags are cleared after the properties are set";

    // A list keeps a CDeviceInfo copy with both marks.
    DeviceInfoList list;
    list.push_back(info);
    EXPECT_FALSE(list[0].IsUserProvided());
    EXPECT_FALSE(list[0].IsModified());
}

TEST_F(EmulationTl, EnumeratesSerialsAndNamesInOrder) {
    m_env.Set("KELVO_VOVEDO", "3");
    DeviceInfoList list;
    ASSERT_EQ(m_tl->EnumerateDevices(list), 3);
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string serial = "0815-000" + std::to_string(i);
        EXPECT_EQ(list[i].GetSerialNumber(), serial);
        EXPECT_EQ(list[i].GetFriendlyName(), "Dravik Emulation (" + serial + ")");
        EXPECT_EQ(list[i].GetFullName(), "Emulation (" + serial + ")");
        EXPECT_FALSE(list[i].IsUserProvided());
    }
}

TEST_F(EmulationTl, EnumerationStopsAtTheLastSerial) {
    for (const char* value : {"256", "1000"}) {
        m_env.Set("KELVO_VOVEDO", value);
        DeviceInfoList list;
        ASSERT_EQ(m_tl->EnumerateDevices(list), 256) << value;
        EXPECT_EQ(list.front().GetSerialNumber(), "0815-0000");
        EXPECT_EQ(list.back().GetSerialNumber(), "0815-0255");
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST_F(EmulationTl, SettingsFilesNameTheCameras) {
    char pattern[] = "/tmp/vovedo_tl_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::ofstream(folder + "/VovEdo_0815-0000.pfs") << "# header\nGainRaw\t200\nDeviceUserID\tLeft\n";
    std::ofstream(folder + "/VovEdo_0815-0001.pfs") << "DeviceUserID\t \t \n";
    m_env.Set("KELVO_VOVEDO", "3");
    m_env.Set("KELVO_VOVEDO_PFS_PATH", folder);

    DeviceInfoList list;
    ASSERT_EQ(m_tl->EnumerateDevices(list), 3);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(list[0].GetUserDefinedName(), "Left");
    EXPECT_EQ(list[0].GetFriendlyName(), "Left (0815-0000)");
    EXPECT_EQ(list[0].GetFullName(), "Emulation (0815-0000)") << "the full name stays";
    EXPECT_FALSE(list[0].IsModified());
    EXPECT_EQ(list[1].GetUserDefinedName(), " \t ") << "kept as stored";
    EXPECT_EQ(list[1].GetFriendlyName(), "Dravik Emulation (0815-0001)") << "blanks and tabs name nothing";
    EXPECT_EQ(list[2].GetUserDefinedName(), "") << "no file";
    EXPECT_EQ(list[2].GetFriendlyName(), "Dravik Emulation (0815-0002)");
}

TEST_F(EmulationTl, UnusableCountEnumeratesNothing) {
    for (const char* value : {"", "0", "-1", "two", "2 "}) {
        m_env.Set("KELVO_VOVEDO", value);
        DeviceInfoList list;
        list.push_back(CKelvoVovEdoTlDeviceInfoImpl("0815-0042"));
        EXPECT_EQ(m_tl->EnumerateDevices(list, true), 0) << value;
        EXPECT_EQ(list.size(), 1u) << value;
    }
}

TEST_F(EmulationTl, CreateDeviceInfoIsAnEmptyRecordOfTheDeviceClass) {
    const CDeviceInfo info = m_tl->CreateDeviceInfo();
    EXPECT_EQ(info.GetDeviceClass(), "DravikVovEdo");
    EXPECT_FALSE(info.IsSerialNumberAvailable());
    EXPECT_TRUE(info.IsUserProvided()) << "a record for the caller to fill in";
}

// One accessibility question: the record, the camera count, and the expected answer and code.
struct AccessCase {
    const char* label;
    const char* cameras; // KELVO_VOVEDO, null: unset
    std::function<CDeviceInfo()> record;
    bool accessible;
};

// Test names and failure messages show the case by its label.
void PrintTo(const AccessCase& c, std::ostream* out) {
    *out << c.label;
}

class EmulationTlAccess : public EmulationTl, public ::testing::WithParamInterface<AccessCase> {};

CDeviceInfo Enumerated(const char* serial) {
    return CKelvoVovEdoTlDeviceInfoImpl(serial);
}

CDeviceInfo HandFilled(const char* serial) {
    CDeviceInfo info;
    info.SetSerialNumber(serial);
    return info;
}

TEST_P(EmulationTlAccess, AnswersWithTheMatchingCode) {
    const AccessCase& c = GetParam();
    const CDeviceInfo info = c.record();
    if (c.cameras)
        m_env.Set("KELVO_VOVEDO", c.cameras);
    else
        m_env.Unset("KELVO_VOVEDO");
    uint32_t code = 77;
    EXPECT_EQ(m_tl->IsDeviceAccessible(info, Kelvo::Control, &code), c.accessible);
    EXPECT_EQ(code, c.accessible ? 1u : 0u);
    EXPECT_EQ(m_tl->IsDeviceAccessible(info, Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Exclusive}), c.accessible)
        << "the access mode is not consulted, the code is optional";
}

INSTANTIATE_TEST_SUITE_P(
    Records, EmulationTlAccess,
    ::testing::Values(
        AccessCase{"Enumerated", "2", [] { return Enumerated("0815-0001"); }, true},
        AccessCase{"EnumeratedAfterCamerasRemoved", nullptr, [] { return Enumerated("0815-0001"); }, false},
        AccessCase{"EnumeratedThenModified", "2",
                   [] {
                       CDeviceInfo info = Enumerated("0815-0001");
                       info.SetUserDefinedName("changed");
                       return info;
                   },
                   false},
        AccessCase{"SerialBeyondTheCount", "2", [] { return Enumerated("0815-9999"); }, true},
        AccessCase{"SerialTooShort", "2", [] { return Enumerated("0815-"); }, false},
        AccessCase{"SerialNotANumber", "2", [] { return Enumerated("0815-ab"); }, false},
        AccessCase{"ForeignSerial", "2", [] { return Enumerated("4711-0001"); }, false},
        AccessCase{"HandFilledResolved", "2", [] { return HandFilled("0815-0001"); }, true},
        // The pass-through properties travel with a request; they select nothing.
        AccessCase{"HandFilledWithPassThroughProperties", "2",
                   [] {
                       CDeviceInfo info = HandFilled("0815-0001");
                       info.SetPropertyValue("_BornFree", "1");
                       info.SetPropertyValue("_Via", "");
                       return info;
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EmulationTl, HandFilledRecordOfAnotherDeviceClassFails) {
    CDeviceInfo info;
    info.SetDeviceClass("OtherClass");
    uint32_t code = 77;
    try {
        m_tl->IsDeviceAccessible(info, Kelvo::Control, &code);
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "The device class OtherClass is not supported by this transport layer. "
                                         "This transport layer supports DravikVovEdo.");
    }
}

TEST_F(EmulationTl, HandFilledRecordWithoutAMatchFails) {
    EXPECT_THROW(m_tl->IsDeviceAccessible(HandFilled("0815-0007"), Kelvo::Control), GenICam::RuntimeException);
}

TEST_F(EmulationTl, XmlProviderServesTheCameraDescription) {
    const std::string document = ReadFile(CAMERA_DESCRIPTION_PATH);
    const CDeviceInfo info = Enumerated("0815-0000");
    Kelvo::IXmlFileProviderPrivate* provider = m_tl->GetXmlFileProvider();
    ASSERT_EQ(provider, static_cast<Kelvo::IXmlFileProviderPrivate*>(m_tl.get()));

    EXPECT_TRUE(provider->HasXmlFile(info));
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(provider->ReadXmlFile(info, bytes));
    EXPECT_EQ(bytes.size(), document.size()) << "the stored size less the terminating zero";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), document);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "<?xml");

    GenICam::gcstring first = "left over", second = "left over";
    provider->GetXmlFile(info, first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.str(), document);
    EXPECT_EQ(VovEdo::GetLoadedResourceCount(), 0u) << "every use gives the resource back";
}

TEST_F(EmulationTl, CreatesTheEmulatedCameraFromItsDescription) {
    // Held, so that the device going does not hand the transport layer to the host's factory.
    m_tl->AddRefTL();
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(Enumerated("0815-0001"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceInfo().GetSerialNumber(), "0815-0001");
    EXPECT_EQ(device->GetDeviceInfo().GetXMLSource(), "Device");
    ASSERT_NE(device->GetNodeMap(), nullptr);
    EXPECT_NE(device->GetNodeMap()->GetNode("FirePnPCallback"), nullptr);
    m_tl->DestroyDevice(device);
    m_tl->ReleaseTL();
}

} // namespace
