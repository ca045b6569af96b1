// The emulation transport layer as an application meets it: the real module, loaded by CTlFactory
// (and, for its entry points, opened directly).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <genapi/gcbase.h>
#include <genapi/nodemap.h>
#include <kelvo/devicefilter.h>
#include <kelvo/internal/transportlayerprivateimpl.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/tlfactory.h>
#include <kelvo/transportlayer.h>
#include <kelvo/xmlfileprovider.h>
#include <logcapture/logcapture.h>
#include <threads/together.h>

namespace {

using GenICam::gcstring;
using Kelvo::CDeviceInfo;
using Kelvo::CTlFactory;
using Kelvo::DeviceInfoList;

constexpr const char* kDeviceClass = "DravikVovEdo";

// Starts every test from a factory that has loaded nothing and an environment without the
// emulation's variables.
class Emulation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"KELVO_VOVEDO", "KELVO_USE_TL", "KELVO_VOVEDO_PFS_PATH", "KELVO_SETTINGS_FILE",
                                 "KELVO_SETTING_TransportLayerPluginX64"})
            m_env.Unset(name);
        m_env.Set("KELVO_TL_PATH", VOVEDO_TL_MODULE_DIR());
        Kelvo::ClearGlobalDeviceFilter();
        CTlFactory::GetInstance().Reset();
    }
    void TearDown() override {
        CTlFactory::GetInstance().Reset();
        Kelvo::ClearGlobalDeviceFilter();
    }

    static std::string VOVEDO_TL_MODULE_DIR() {
        const std::string path = VOVEDO_TL_MODULE_PATH;
        return path.substr(0, path.rfind('/'));
    }

    // The emulation's transport layer, created through the factory (one reference taken).
    Kelvo::ITransportLayer* Tl() {
        Kelvo::ITransportLayer* tl = CTlFactory::GetInstance().CreateTl(gcstring(kDeviceClass));
        EXPECT_NE(tl, nullptr);
        return tl;
    }
    static Kelvo::ITransportLayerPrivate* Private(Kelvo::ITransportLayer* tl) {
        return dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    }

    static std::vector<std::string> Serials(const DeviceInfoList& list) {
        std::vector<std::string> serials;
        for (const CDeviceInfo& info : list)
            serials.push_back(info.GetSerialNumber().str());
        return serials;
    }

    VovEdoTest::ScopedEnvironment m_env;
};

// --- the camera count: one table for every value of KELVO_VOVEDO ---

struct CountCase {
    const char* label;
    bool set;
    std::string value;
    int count;
};

// Test names and failure messages show the case by its label.
void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.label;
}

class EmulationCount : public Emulation, public ::testing::WithParamInterface<CountCase> {};

TEST_P(EmulationCount, DecidesTheTransportLayerAndTheCameras) {
    const CountCase& c = GetParam();
    if (c.set)
        m_env.Set("KELVO_VOVEDO", c.value);

    // The entry point, called on the real module.
    void* module = ::dlopen(VOVEDO_TL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto getTlInfoList = reinterpret_cast<Kelvo::GetTLInfoListFn>(::dlsym(module, "GetTLInfoList"));
    ASSERT_NE(getTlInfoList, nullptr);
    Kelvo::CTlInfo other;
    other.SetDeviceClass("Other");
    for (bool append : {false, true}) {
        Kelvo::TlInfoList list{other, other};
        const bool offered = getTlInfoList(list, append);
        EXPECT_EQ(offered, c.count > 0) << "append " << append;
        if (!offered) {
            EXPECT_EQ(list.size(), 2u) << "the list keeps its contents, append " << append;
        } else {
            ASSERT_EQ(list.size(), append ? 3u : 1u);
            EXPECT_EQ(list.back().GetDeviceClass(), kDeviceClass);
            EXPECT_EQ(list.front().GetDeviceClass(), append ? "Other" : kDeviceClass);
        }
    }
    ::dlclose(module);

    // What an application sees through the factory.
    DeviceInfoList devices;
    EXPECT_EQ(CTlFactory::GetInstance().EnumerateDevices(devices), c.count);
    EXPECT_EQ(devices.size(), static_cast<size_t>(c.count));
    Kelvo::TlInfoList tls;
    CTlFactory::GetInstance().EnumerateTls(tls);
    bool listed = false;
    for (const Kelvo::CTlInfo& tl : tls)
        listed = listed || tl.GetDeviceClass() == kDeviceClass;
    EXPECT_EQ(listed, c.count > 0);
}

INSTANTIATE_TEST_SUITE_P(
    KelvoVovEdo, EmulationCount,
    ::testing::Values(CountCase{"Unset", false, "", 0},
                      CountCase{"Empty", true, "", 0},
                      CountCase{"Zero", true, "0", 0},
                      CountCase{"Negative", true, "-3", 0},
                      CountCase{"Letters", true, "abc", 0},
                      CountCase{"TrailingLetter", true, "5x", 0},
                      CountCase{"TrailingBlank", true, "7 ", 0},
                      CountCase{"LeadingBlank", true, " 7", 7},
                      CountCase{"LeadingTab", true, "\t3", 3},
                      CountCase{"PlusSign", true, "+2", 2},
                      CountCase{"Hexadecimal", true, "0x10", 0},
                      CountCase{"One", true, "1", 1},
                      CountCase{"Maximum", true, "256", 256},
                      CountCase{"AboveMaximum", true, "300", 256},
                      CountCase{"Beyond32Bits", true, "99999999999", 256},
                      CountCase{"BeyondLong", true, "999999999999999999999999", 256},
                      CountCase{"Longest255Characters", true, std::string(253, '0') + "12", 12},
                      CountCase{"TooLong256Characters", true, std::string(254, '0') + "12", 0},
                      CountCase{"TooLong300Characters", true, std::string(298, '0') + "12", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// --- discovery ---

TEST_F(Emulation, EnumeratesSerialsNamesAndClassSorted) {
    m_env.Set("KELVO_VOVEDO", "3");
    DeviceInfoList devices;
    ASSERT_EQ(CTlFactory::GetInstance().EnumerateDevices(devices), 3);
    EXPECT_EQ(Serials(devices), (std::vector<std::string>{"0815-0000", "0815-0001", "0815-0002"}));
    for (const CDeviceInfo& device : devices) {
        const std::string serial = device.GetSerialNumber().str();
        EXPECT_EQ(device.GetFriendlyName(), "Dravik Emulation (" + serial + ")");
        EXPECT_EQ(device.GetFullName(), "Emulation (" + serial + ")");
        EXPECT_EQ(device.GetDeviceClass(), kDeviceClass);
        EXPECT_EQ(device.GetDeviceFactory(), "VovEdo/DravikVovEdo 5.1.0.12681");
        EXPECT_FALSE(device.IsUserProvided());
    }
}

// The transport layer looks up its interception plug-in while it is created: a settings file that
// cannot be read must not take the emulation with it.
TEST_F(Emulation, ASettingsFileNamingAFolderLeavesTheCamerasThere) {
    m_env.Set("KELVO_VOVEDO", "2");
    m_env.Set("KELVO_SETTINGS_FILE", ::testing::TempDir());
    VovEdoTest::LogCapture log;
    DeviceInfoList devices;
    EXPECT_EQ(CTlFactory::GetInstance().EnumerateDevices(devices), 2);
    EXPECT_TRUE(log.ContainsPart("is ignored: not a regular file but a folder"));
}

TEST_F(Emulation, EnumerationAfterOtherEntriesSortsOnlyItsOwn) {
    m_env.Set("KELVO_VOVEDO", "2");
    Kelvo::ITransportLayer* tl = Tl();
    DeviceInfoList devices;
    CDeviceInfo earlier;
    earlier.SetSerialNumber("9999");
    devices.push_back(earlier);
    EXPECT_EQ(tl->EnumerateDevices(devices, true), 2);
    EXPECT_EQ(Serials(devices), (std::vector<std::string>{"9999", "0815-0000", "0815-0001"}));
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, RestrictionToAnotherClassHidesTheCameras) {
    m_env.Set("KELVO_VOVEDO", "2");
    m_env.Set("KELVO_USE_TL", "SomethingElse");
    Kelvo::ITransportLayer* tl = Tl();
    DeviceInfoList devices;
    devices.push_back(CDeviceInfo());
    EXPECT_EQ(tl->EnumerateDevices(devices, false), 0);
    EXPECT_TRUE(devices.empty());
    CTlFactory::GetInstance().ReleaseTl(tl);
}

// One enumeration filter and what it must let through.
struct FilterCase {
    const char* label;
    std::vector<std::vector<std::pair<std::string, std::string>>> entries;
    std::vector<std::string> serials;
};

// Test names and failure messages show the case by its label.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.label;
}

class EmulationFilter : public Emulation, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(EmulationFilter, KeepsTheMatchingCamerasOnce) {
    m_env.Set("KELVO_VOVEDO", "3");
    Kelvo::ITransportLayer* tl = Tl();
    DeviceInfoList filter;
    for (const auto& entry : GetParam().entries) {
        CDeviceInfo info;
        for (const auto& property : entry)
            info.SetPropertyValue(property.first.c_str(), property.second.c_str());
        filter.push_back(info);
    }
    DeviceInfoList devices;
    EXPECT_EQ(tl->EnumerateDevices(devices, filter), static_cast<int>(GetParam().serials.size()));
    EXPECT_EQ(Serials(devices), GetParam().serials);
    CTlFactory::GetInstance().ReleaseTl(tl);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, EmulationFilter,
    ::testing::Values(
        FilterCase{"OtherDeviceClassOnly", {{{"DeviceClass", "Other"}}}, {}},
        FilterCase{"EntryWithoutDeviceClass", {{{"SerialNumber", "0815-0001"}}}, {"0815-0001"}},
        FilterCase{"TwoEntriesMatchingOneCamera",
                   {{{"SerialNumber", "0815-0002"}}, {{"ModelName", "Emulation"}, {"SerialNumber", "0815-0002"}}},
                   {"0815-0002"}},
        FilterCase{"EntriesInReverseOrder",
                   {{{"SerialNumber", "0815-0002"}}, {{"SerialNumber", "0815-0000"}}},
                   {"0815-0000", "0815-0002"}},
        FilterCase{"MatchingEveryCamera", {{{"VendorName", "Dravik"}}}, {"0815-0000", "0815-0001", "0815-0002"}},
        FilterCase{"OwnDeviceClass", {{{"DeviceClass", "DravikVovEdo"}, {"SerialNumber", "0815-0000"}}}, {"0815-0000"}},
        FilterCase{"WrongValue", {{{"VendorName", "dravik"}}}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Emulation, GlobalFilterExcludingEverythingHidesTheCameras) {
    m_env.Set("KELVO_VOVEDO", "4");
    DeviceInfoList global;
    CDeviceInfo nobody;
    nobody.SetSerialNumber("nobody");
    global.push_back(nobody);
    Kelvo::SetGlobalDeviceFilter(&global);
    VovEdoTest::LogCapture log;
    DeviceInfoList devices;
    EXPECT_EQ(CTlFactory::GetInstance().EnumerateDevices(devices), 0);
    EXPECT_TRUE(log.Contains(
        "Filter applied to device list, count of devices before filter step = 4, after filter step = 0.", 0x20));
}

// --- accessibility ---

TEST_F(Emulation, AccessibilityOfEnumeratedModifiedAndHandFilledRecords) {
    m_env.Set("KELVO_VOVEDO", "2");
    Kelvo::ITransportLayer* tl = Tl();
    DeviceInfoList devices;
    ASSERT_EQ(tl->EnumerateDevices(devices), 2);
    uint32_t code = 7;
    EXPECT_TRUE(tl->IsDeviceAccessible(devices[1], Kelvo::Control, &code));
    EXPECT_EQ(code, 1u);

    CDeviceInfo modified = devices[1];
    modified.SetUserDefinedName("mine");
    EXPECT_FALSE(tl->IsDeviceAccessible(modified, Kelvo::Control, &code));
    EXPECT_EQ(code, 0u);

    CDeviceInfo handFilled;
    handFilled.SetSerialNumber("0815-0001");
    EXPECT_TRUE(tl->IsDeviceAccessible(handFilled, Kelvo::Control, &code));
    EXPECT_EQ(code, 1u);

    CDeviceInfo otherClass;
    otherClass.SetDeviceClass("Other");
    EXPECT_THROW(tl->IsDeviceAccessible(otherClass, Kelvo::Control, &code), GenICam::RuntimeException);

    m_env.Unset("KELVO_VOVEDO");
    EXPECT_FALSE(tl->IsDeviceAccessible(devices[1], Kelvo::Control, &code));
    EXPECT_EQ(code, 0u);
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, SerialBeyondTheCountIsAccessible) {
    m_env.Set("KELVO_VOVEDO", "2");
    Kelvo::ITransportLayer* tl = Tl();
    DeviceInfoList devices;
    ASSERT_EQ(tl->EnumerateDevices(devices), 2);
    // A record the transport layer produced, for a camera it does not list.
    CDeviceInfo beyond = devices[0];
    beyond.SetSerialNumber("0815-9999");
    beyond.ClearAccessFlags();
    uint32_t code = 0;
    EXPECT_TRUE(tl->IsDeviceAccessible(beyond, Kelvo::Control, &code));
    EXPECT_EQ(code, 1u);
    for (const char* serial : {"0815-", "0815-ab"}) {
        beyond.SetSerialNumber(serial);
        beyond.ClearAccessFlags();
        EXPECT_FALSE(tl->IsDeviceAccessible(beyond, Kelvo::Control, &code)) << serial;
        EXPECT_EQ(code, 0u);
    }
    CTlFactory::GetInstance().ReleaseTl(tl);
}

// --- lookup failures ---

TEST_F(Emulation, HandFilledRecordMatchingTwoCamerasIsTooMany) {
    m_env.Set("KELVO_VOVEDO", "2");
    Kelvo::ITransportLayer* tl = Tl();
    CDeviceInfo request;
    request.SetDeviceClass(kDeviceClass);
    request.SetModelName("Emulation");
    VovEdoTest::LogCapture log;
    try {
        tl->CreateDevice(request);
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Too many devices (2) match the provided device info properties, "
                                         "don't know which device to use.");
        EXPECT_STREQ(e.GetSourceFileName(), "include/kelvo/internal/transportlayerprivateimpl");
    }
    EXPECT_TRUE(log.Contains("Too many devices (2) match the provided device info properties, "
                             "don't know which device to use.",
                             0x100));
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, HandFilledRecordMatchingNoCameraFails) {
    m_env.Set("KELVO_VOVEDO", "2");
    Kelvo::ITransportLayer* tl = Tl();
    CDeviceInfo request;
    request.SetSerialNumber("0815-0002");
    try {
        tl->CreateDevice(request);
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "No device is available or no device contains the provided device info properties");
    }
    CTlFactory::GetInstance().ReleaseTl(tl);
}

// --- reference counts and the hand-back ---

TEST_F(Emulation, LastInternalReferenceHandsTheTransportLayerBackForDestruction) {
    m_env.Set("KELVO_VOVEDO", "1");
    Kelvo::ITransportLayer* tl = Tl();
    Kelvo::ITransportLayerPrivate* counts = Private(tl);
    ASSERT_NE(counts, nullptr);
    const uint8_t mark = 1;
    counts->SetProperty(0x10001, &mark, 1);

    // A device's reference outlives the application's.
    counts->AddRefInternal();
    CTlFactory::GetInstance().ReleaseTl(tl);
    uint64_t stored = 0;
    size_t size = sizeof(stored);
    counts->GetProperty(0xE4F2, &stored, &size);
    EXPECT_EQ(stored, 1u) << "still the same, live transport layer";

    // The last device goes: the transport layer hands itself back and the factory destroys it.
    EXPECT_EQ(counts->ReleaseInternal(), 0u);
    Kelvo::ITransportLayer* fresh = Tl();
    stored = 9;
    Private(fresh)->GetProperty(0xE4F2, &stored, &size);
    EXPECT_EQ(stored, 0u) << "a new transport layer";
    CTlFactory::GetInstance().ReleaseTl(fresh);
}

TEST_F(Emulation, PropertiesThroughTheFactorysTransportLayer) {
    m_env.Set("KELVO_VOVEDO", "1");
    Kelvo::ITransportLayer* tl = Tl();
    Kelvo::ITransportLayerPrivate* counts = Private(tl);
    uint8_t bytes[8] = {};
    size_t size = 8;
    counts->GetProperty(0x7357, bytes, &size);
    EXPECT_EQ(bytes[7], 0xCD);
    EXPECT_THROW(counts->GetProperty(0x7357, bytes, nullptr), GenICam::InvalidArgumentException);
    EXPECT_THROW(counts->SetProperty(0x7357, nullptr, 8), GenICam::InvalidArgumentException);
    EXPECT_THROW(counts->GetProperty(0x10001, bytes, &size), GenICam::InvalidArgumentException);
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, DestroyDeviceOfAForeignPointerThrows) {
    m_env.Set("KELVO_VOVEDO", "1");
    Kelvo::ITransportLayer* tl = Tl();
    int notADevice = 0;
    EXPECT_THROW(tl->DestroyDevice(reinterpret_cast<Kelvo::IKelvoDevice*>(&notADevice)),
                 GenICam::LogicalErrorException);
    EXPECT_THROW(tl->DestroyDevice(nullptr), GenICam::LogicalErrorException);
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, TlInfoAndParameterNodeMap) {
    m_env.Set("KELVO_VOVEDO", "1");
    Kelvo::ITransportLayer* tl = Tl();
    const Kelvo::CTlInfo info = tl->GetTlInfo();
    EXPECT_EQ(info.GetDeviceClass(), kDeviceClass);
    EXPECT_EQ(info.GetFullName(), "VovEdo/DravikVovEdo 5.1.0.12681");
    GenApi::INodeMap* nodeMap = tl->GetNodeMap();
    ASSERT_NE(nodeMap, nullptr);
    EXPECT_NE(nodeMap->GetNode("ChunkNodeMapSupportEnable"), nullptr);
    tl->ReleaseNodeMap(nodeMap);
    CTlFactory::GetInstance().ReleaseTl(tl);
}

TEST_F(Emulation, XmlProviderFindsTheDescriptionInTheModuleItself) {
    m_env.Set("KELVO_VOVEDO", "1");
    Kelvo::ITransportLayer* tl = Tl();
    auto* provider = dynamic_cast<Kelvo::IXmlFileProviderPrivate*>(tl);
    ASSERT_NE(provider, nullptr);
    DeviceInfoList devices;
    ASSERT_EQ(tl->EnumerateDevices(devices), 1);
    EXPECT_TRUE(provider->HasXmlFile(devices[0]));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(provider->ReadXmlFile(devices[0], bytes)) << "the resource went back to the module";
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "<?xml");
    EXPECT_NE(bytes.back(), 0) << "without the terminating zero";
    gcstring first = "x", second;
    provider->GetXmlFile(devices[0], first, second);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.size(), bytes.size());
    CTlFactory::GetInstance().ReleaseTl(tl);
}

// --- the module's Create and Destroy ---

// A transport layer of another module: the emulation's Destroy must leave it alone.
class ForeignTl : public Kelvo::CTransportLayerBase<Kelvo::ITransportLayer> {
public:
    Kelvo::CTlInfo GetTlInfo() override { return Kelvo::CTlInfo(); }

protected:
    int InternalEnumerateDevices(DeviceInfoList&) override { return 0; }
    Kelvo::IKelvoDevice* CreateDeviceObject(const CDeviceInfo&) override { return nullptr; }
    CDeviceInfo InternalCreateDeviceInfo() override { return CDeviceInfo(); }
    bool IsDeviceInfoMatch(const CDeviceInfo&, const CDeviceInfo&) override { return false; }
    gcstring GetDeviceClass() override { return "Foreign"; }
    bool InternalIsDeviceAccessible(const CDeviceInfo&, Kelvo::AccessModeSet, uint32_t*) override { return false; }
};

// The module opened directly, its singleton untouched by the factory (which has loaded nothing).
class EmulationExports : public Emulation {
protected:
    void SetUp() override {
        Emulation::SetUp();
        m_env.Set("KELVO_VOVEDO", "1");
        m_module = ::dlopen(VOVEDO_TL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
        m_create = reinterpret_cast<Kelvo::CreateTlFn>(::dlsym(m_module, "Create"));
        m_destroy = reinterpret_cast<Kelvo::DestroyTlFn>(::dlsym(m_module, "Destroy"));
        ASSERT_NE(m_create, nullptr);
        ASSERT_NE(m_destroy, nullptr);
        m_record.SetDeviceClass(kDeviceClass);
    }
    void TearDown() override {
        if (m_destroy)
            m_destroy(m_create(m_record));
        if (m_module)
            ::dlclose(m_module);
        Emulation::TearDown();
    }

    void* m_module = nullptr;
    Kelvo::CreateTlFn m_create = nullptr;
    Kelvo::DestroyTlFn m_destroy = nullptr;
    Kelvo::CTlInfo m_record;
};

TEST_F(EmulationExports, CreateHandsOutOneTransportLayerForItsClassOnly) {
    Kelvo::CTlInfo other;
    other.SetDeviceClass("Other");
    EXPECT_EQ(m_create(other), nullptr);
    EXPECT_EQ(m_create(Kelvo::CTlInfo()), nullptr);

    Kelvo::ITransportLayer* tl = m_create(m_record);
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(m_create(m_record), tl);
    EXPECT_EQ(Private(tl)->AddRefTL(), 1u) << "Create takes no reference";
    Private(tl)->ReleaseTL();
}

TEST_F(EmulationExports, FirstCreatesOnSeveralThreadsAgreeOnOneSingleton) {
    // The factory no longer serialises calls into modules, so first calls may race.
    const std::vector<Kelvo::ITransportLayer*> created = VovEdoTest::RunTogether(8, [&] { return m_create(m_record); });
    ASSERT_NE(created[0], nullptr);
    for (Kelvo::ITransportLayer* tl : created)
        EXPECT_EQ(tl, created[0]);
    EXPECT_EQ(m_create(m_record), created[0]);
}

TEST_F(EmulationExports, DestroyOfNullOrForeignLeavesEverythingAlone) {
    Kelvo::ITransportLayer* tl = m_create(m_record);
    m_destroy(nullptr);
    ForeignTl foreign;
    m_destroy(&foreign);
    EXPECT_EQ(foreign.AddRefTL(), 1u) << "the foreign object is intact";
    foreign.ReleaseTL();
    EXPECT_EQ(m_create(m_record), tl) << "the singleton stays";
}

TEST_F(EmulationExports, DestroyThenCreateYieldsANewTransportLayer) {
    Kelvo::ITransportLayer* tl = m_create(m_record);
    const uint8_t mark = 1;
    Private(tl)->SetProperty(0x10001, &mark, 1);
    m_destroy(tl);
    Kelvo::ITransportLayer* fresh = m_create(m_record);
    ASSERT_NE(fresh, nullptr);
    uint64_t stored = 9;
    size_t size = sizeof(stored);
    Private(fresh)->GetProperty(0xE4F2, &stored, &size);
    EXPECT_EQ(stored, 0u);
}

TEST_F(EmulationExports, UnloadableInterceptionPluginLeavesThePlainTransportLayer) {
    m_env.Set("KELVO_SETTING_TransportLayerPluginX64", "/nonexistent/interception.so");
    Kelvo::ITransportLayer* tl = m_create(m_record);
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(tl->GetTlInfo().GetDeviceClass(), kDeviceClass);
    DeviceInfoList devices;
    EXPECT_EQ(tl->EnumerateDevices(devices), 1);
}

} // namespace
