// CTransportLayerBase<ITransportLayer> on a transport layer of its own: reference counts and the
// hand-back, the property channel, enumeration with filters, lookup of hand-filled records, and
// the register of created devices.
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/devicefilter.h>

#include "transportlayerfixture.h"

namespace {

using namespace TransportLayerTest;

// --- reference counts ---

TEST_F(TransportLayerBase, ExternalCountRisesAndFalls) {
    EXPECT_EQ(m_tl->AddRefTL(), 1u);
    EXPECT_EQ(m_tl->AddRefTL(), 2u);
    EXPECT_EQ(m_tl->ReleaseTL(), 1u);
    EXPECT_EQ(m_tl->ReleaseTL(), 0u);
}

TEST_F(TransportLayerBase, ReleaseAtZeroLogsAndDoesNotWrap) {
    EXPECT_EQ(m_tl->ReleaseTL(), 0u);
    EXPECT_EQ(m_log.Count("ReleaseTL called too often.", Kelvo::kLogFailure), 1u);
    EXPECT_EQ(m_tl->AddRefTL(), 1u);
    m_tl->ReleaseTL();

    // Both counts stay at 0, which is the hand-back condition: the external count is raised to 1
    // for the factory (which ignores a transport layer it did not create).
    EXPECT_EQ(m_tl->ReleaseInternal(), 0u);
    EXPECT_EQ(m_log.Count("ReleaseInternal called too often.", Kelvo::kLogFailure), 1u);
    EXPECT_EQ(m_tl->AddRefInternal(), 1u);
    EXPECT_EQ(m_tl->ReleaseTL(), 1u) << "the raised external reference is given back, the device remains";
    // Dropped while an external reference is held: no hand-back.
    m_tl->AddRefTL();
    m_log.Clear();
    EXPECT_EQ(m_tl->ReleaseInternal(), 0u);
    EXPECT_FALSE(m_log.ContainsPart("ReleaseTl called"));
    EXPECT_EQ(m_tl->ReleaseTL(), 0u);
}

TEST_F(TransportLayerBase, ReleaseReportsUseWhileADeviceLives) {
    m_tl->AddRefTL();
    m_tl->AddRefInternal();
    EXPECT_EQ(m_tl->ReleaseTL(), 1u) << "a live device keeps the transport layer in use";
    EXPECT_EQ(m_tl->ReleaseTL(), 1u) << "also when released too often";
}

TEST_F(TransportLayerBase, LastDeviceGoneHandsTheTransportLayerBack) {
    m_tl->AddRefTL();
    m_tl->AddRefInternal();
    EXPECT_EQ(m_tl->ReleaseTL(), 1u);
    // Both counts reach zero: the external count is raised to 1 for the factory's ReleaseTL. This
    // factory never handed the object out, so it only logs, and the count stays at 1.
    EXPECT_EQ(m_tl->ReleaseInternal(), 0u);
    EXPECT_TRUE(m_log.ContainsPart("ReleaseTl called for a transport layer"));
    EXPECT_EQ(m_tl->AddRefTL(), 2u);
    EXPECT_EQ(m_tl->ReleaseTL(), 1u);
    EXPECT_EQ(m_tl->ReleaseTL(), 0u);
}

// --- property channel ---

TEST_F(TransportLayerBase, FillPropertyReportsEightBytesOfCD) {
    uint8_t data[8] = {};
    size_t size = sizeof(data);
    m_tl->GetProperty(0x7357, data, &size);
    EXPECT_EQ(size, 8u);
    for (uint8_t byte : data)
        EXPECT_EQ(byte, 0xCD);

    size = 0;
    m_tl->GetProperty(0x7357, nullptr, &size);
    EXPECT_EQ(size, 8u) << "without data only the size is reported";
}

TEST_F(TransportLayerBase, ShortBufferGetsTheSizeAndAnError) {
    for (uint32_t id : {0x7357u, 0xE4F2u}) {
        uint8_t data[8] = {};
        size_t size = 4;
        try {
            m_tl->GetProperty(id, data, &size);
            FAIL() << "expected InvalidArgumentException for " << id;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetDescription(), "Insufficient amount of data passed.");
            EXPECT_STREQ(e.GetSourceFileName(), "include/kelvo/internal/transportlayerprivateimpl");
        }
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(data[0], 0) << "nothing written";
    }
}

TEST_F(TransportLayerBase, BlobPropertyIsReportedAsStoredOrNot) {
    auto stored = [this] {
        uint64_t value = 99;
        size_t size = sizeof(value);
        m_tl->GetProperty(0xE4F2, &value, &size);
        EXPECT_EQ(size, 8u);
        return value;
    };
    EXPECT_EQ(stored(), 0u);
    const char bytes[] = "abc";
    m_tl->SetProperty(0x10001, bytes, 3);
    EXPECT_EQ(stored(), 1u);
    m_tl->SetProperty(0x10001, bytes, 0);
    EXPECT_EQ(stored(), 0u);
    m_tl->SetProperty(0x10001, bytes, 3);
    m_tl->SetProperty(0x10001, nullptr, 3);
    EXPECT_EQ(stored(), 0u) << "null data empties the blob";
    m_tl->SetProperty(0x7357, bytes, 3);
}

TEST_F(TransportLayerBase, BlobSizeBeyondWhatMemoryCanHoldIsRejected) {
    auto stored = [this] {
        uint64_t value = 99;
        size_t size = sizeof(value);
        m_tl->GetProperty(0xE4F2, &value, &size);
        return value;
    };
    const char bytes[] = "abc";
    m_tl->SetProperty(0x10001, bytes, 3);
    // Sizes that wrap past the end of the address space or exceed any vector; nothing is read.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 2, size_t{1} << 63}) {
        try {
            m_tl->SetProperty(0x10001, bytes, size);
            FAIL() << "expected InvalidArgumentException for size " << size;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetDescription(), "Invalid size passed.");
        }
        EXPECT_EQ(stored(), 1u) << "the stored bytes stay, size " << size;
    }
    // The other ids never read the bytes, so any size passes (or fails) as before.
    m_tl->SetProperty(0x7357, bytes, SIZE_MAX);
    uint8_t data[8] = {};
    size_t size = SIZE_MAX;
    m_tl->GetProperty(0x7357, data, &size);
    EXPECT_EQ(size, 8u);
}

// One bad call of the property channel and the message it must fail with.
struct PropertyFailureCase {
    const char* label;
    bool set;
    uint32_t id;
    bool withData;
    size_t size; // Set: the size; Get: *size (ignored when nullSize)
    bool nullSize;
    const char* message;
};

// Test names and failure messages show the case by its label.
void PrintTo(const PropertyFailureCase& c, std::ostream* out) {
    *out << c.label;
}

class TransportLayerPropertyFailure : public TransportLayerBase,
                                      public ::testing::WithParamInterface<PropertyFailureCase> {};

TEST_P(TransportLayerPropertyFailure, ThrowsInvalidArgument) {
    const PropertyFailureCase& c = GetParam();
    uint8_t data[16] = {};
    size_t size = c.size;
    try {
        if (c.set)
            m_tl->SetProperty(c.id, c.withData ? data : nullptr, c.size);
        else
            m_tl->GetProperty(c.id, c.withData ? data : nullptr, c.nullSize ? nullptr : &size);
        FAIL() << "expected InvalidArgumentException";
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), c.message);
        EXPECT_STREQ(e.GetExceptionType(), "InvalidArgumentException");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TransportLayerPropertyFailure,
    ::testing::Values(
        PropertyFailureCase{"SetFillWithoutData", true, 0x7357, false, 8, false, "No data passed."},
        PropertyFailureCase{"SetFillWithSizeZero", true, 0x7357, true, 0, false, "Invalid size passed."},
        PropertyFailureCase{"SetBlobFlag", true, 0xE4F2, true, 8, false, "Unsupported property ID passed."},
        PropertyFailureCase{"SetOtherId", true, 0x1234, true, 8, false, "Unsupported property ID passed."},
        PropertyFailureCase{"GetFillWithoutSize", false, 0x7357, true, 8, true, "No size passed."},
        PropertyFailureCase{"GetFillWithoutDataOrSize", false, 0x7357, false, 8, true, "No size passed."},
        PropertyFailureCase{"GetBlobFlagWithoutSize", false, 0xE4F2, true, 8, true, "No size passed."},
        PropertyFailureCase{"GetBlob", false, 0x10001, true, 8, false, "Unsupported property ID passed."},
        PropertyFailureCase{"GetOtherId", false, 0, true, 8, false, "Unsupported property ID passed."}),
    [](const auto& info) { return std::string(info.param.label); });

// --- enumeration ---

TEST_F(TransportLayerBase, EnumerationSortsOnlyTheNewEntries) {
    DeviceInfoList list;
    list.push_back(Record("Z9"));
    list.push_back(Record("A1"));
    EXPECT_EQ(m_tl->EnumerateDevices(list, true), 3);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"Z9", "A1", "S0", "S1", "S2"}));
    EXPECT_EQ(m_tl->EnumerateDevices(list, false), 3);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"S0", "S1", "S2"}));
}

TEST_F(TransportLayerBase, RestrictionByEnvironmentEmptiesTheList) {
    m_env.Set("KELVO_USE_TL", "OtherClass");
    TestTl restricted;
    restricted.devices = m_tl->devices;
    DeviceInfoList list;
    list.push_back(Record("Z9"));
    EXPECT_EQ(restricted.EnumerateDevices(list, false), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(restricted.discoveries, 0);
    EXPECT_EQ(restricted.CreateDevice(gcstring("Test (S0)")), nullptr);
    try {
        restricted.CreateDevice(Filter({{"SerialNumber", "S0"}}));
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Device not accessible. Transport layer is restricted by the environment");
    }
    // Read once, at construction.
    m_env.Unset("KELVO_USE_TL");
    EXPECT_EQ(restricted.EnumerateDevices(list), 0);
}

TEST_F(TransportLayerBase, RestrictionToTheOwnDeviceClassAllows) {
    m_env.Set("KELVO_USE_TL", kTestClass);
    TestTl allowed;
    allowed.devices = m_tl->devices;
    DeviceInfoList list;
    EXPECT_EQ(allowed.EnumerateDevices(list), 3);
}

TEST_F(TransportLayerBase, FilterOfOtherDeviceClassesOnlyDiscoversNothing) {
    DeviceInfoList filter;
    filter.push_back(Filter({{"DeviceClass", "OtherClass"}}));
    filter.push_back(Filter({{"DeviceClass", "Third"}, {"SerialNumber", "S0"}}));
    DeviceInfoList list;
    EXPECT_EQ(m_tl->EnumerateDevices(list, filter), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m_tl->discoveries, 0);
}

TEST_F(TransportLayerBase, FilterEntryWithoutDeviceClassLetsDiscoveryRun) {
    DeviceInfoList filter;
    filter.push_back(Filter({{"DeviceClass", "OtherClass"}}));
    filter.push_back(Filter({{"SerialNumber", "S1"}}));
    DeviceInfoList list;
    EXPECT_EQ(m_tl->EnumerateDevices(list, filter), 1);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"S1"}));
    EXPECT_EQ(m_tl->discoveries, 1);
    EXPECT_TRUE(m_log.Contains(
        "Filter applied to device list, count of devices before filter step = 3, after filter step = 1.",
        Kelvo::kLogDecision));
}

TEST_F(TransportLayerBase, DeviceMatchingTwoFilterEntriesIsAddedOnce) {
    DeviceInfoList filter;
    filter.push_back(Filter({{"SerialNumber", "S2"}}));
    filter.push_back(Filter({{"ModelName", "Model"}, {"SerialNumber", "S2"}}));
    DeviceInfoList list;
    EXPECT_EQ(m_tl->EnumerateDevices(list, filter), 1);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"S2"}));
}

TEST_F(TransportLayerBase, OneListAsTargetAndFilterFiltersByTheGivenEntries) {
    for (bool append : {false, true}) {
        DeviceInfoList list;
        list.push_back(Filter({{"SerialNumber", "S1"}}));
        list.push_back(Filter({{"SerialNumber", "S2"}}));
        EXPECT_EQ(m_tl->EnumerateDevices(list, list, append), 2) << "append " << append;
        EXPECT_EQ(Serials(list), append ? (std::vector<std::string>{"S1", "S2", "S1", "S2"})
                                        : (std::vector<std::string>{"S1", "S2"}))
            << "append " << append;
    }
}

TEST_F(TransportLayerBase, GlobalFilterExcludingEverythingLeavesNothing) {
    DeviceInfoList global;
    global.push_back(Filter({{"SerialNumber", "nobody"}}));
    Kelvo::SetGlobalDeviceFilter(&global);
    DeviceInfoList list;
    EXPECT_EQ(m_tl->EnumerateDevices(list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(m_log.Contains(
        "Filter applied to device list, count of devices before filter step = 3, after filter step = 0."));
}

TEST_F(TransportLayerBase, GlobalFilterAppliesBeforeTheCallersFilter) {
    DeviceInfoList global;
    global.push_back(Filter({{"SerialNumber", "S0"}}));
    global.push_back(Filter({{"SerialNumber", "S2"}}));
    Kelvo::SetGlobalDeviceFilter(&global);
    DeviceInfoList list;
    EXPECT_EQ(m_tl->EnumerateDevices(list), 2);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"S0", "S2"}));

    DeviceInfoList filter;
    filter.push_back(Filter({{"SerialNumber", "S1"}}));
    filter.push_back(Filter({{"SerialNumber", "S2"}}));
    EXPECT_EQ(m_tl->EnumerateDevices(list, filter), 1);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"S2"}));
}

// --- lookup of hand-filled records ---

TEST_F(TransportLayerBase, HandFilledRecordMatchingTwoDevicesIsTooMany) {
    const CDeviceInfo request = Filter({{"ModelName", "Model"}});
    m_tl->devices.erase(m_tl->devices.end() - 1);
    try {
        m_tl->CreateDevice(request);
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "Too many devices (2) match the provided device info properties, "
                                         "don't know which device to use.");
    }
    EXPECT_TRUE(m_log.Contains("Too many devices (2) match the provided device info properties, "
                               "don't know which device to use.",
                               Kelvo::kLogFailure));
    EXPECT_TRUE(m_tl->created.empty());

    // CreateFirstDevice takes the first in sorted order.
    Kelvo::IKelvoDevice* device = m_tl->CreateFirstDevice(request);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(m_tl->created.size(), 1u);
    EXPECT_EQ(m_tl->created[0].GetSerialNumber(), "S0");
    EXPECT_FALSE(m_tl->created[0].IsUserProvided()) << "the resolved record is the enumerated one";
    m_tl->DestroyDevice(device);
}

TEST_F(TransportLayerBase, HandFilledRecordMatchingNothingFails) {
    const char* message = "No device is available or no device contains the provided device info properties";
    for (const char* serial : {"S7", ""}) {
        try {
            m_tl->CreateDevice(Filter({{"SerialNumber", serial}}));
            FAIL() << "expected RuntimeException";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_STREQ(e.GetDescription(), message);
        }
    }
    m_tl->devices.clear();
    EXPECT_THROW(m_tl->CreateDevice(Filter({})), GenICam::RuntimeException);
    EXPECT_EQ(m_log.Count(message, Kelvo::kLogFailure), 3u);
}

TEST_F(TransportLayerBase, ForeignDeviceClassIsLoggedAsPlainTextAndThrown) {
    const std::string message = "The device class Odd%sClass is not supported by this transport layer. "
                                "This transport layer supports TestClass.";
    CDeviceInfo request = Filter({{"DeviceClass", "Odd%sClass"}});
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                m_tl->CreateDevice(request);
            else
                m_tl->IsDeviceAccessible(request, Kelvo::Control);
            FAIL() << "expected RuntimeException";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_EQ(std::string(e.GetDescription()), message);
        }
    }
    EXPECT_EQ(m_log.Count(message, Kelvo::kLogFailure), 2u);
}

TEST_F(TransportLayerBase, LookupCarriesThePassThroughPropertiesOver) {
    CDeviceInfo request = Filter({{"SerialNumber", "S1"}});
    request.SetPropertyValue("_BornFree", "yes");
    request.SetPropertyValue("_Via", "tunnel");
    request.SetPropertyValue("_Other", "dropped");
    CDeviceInfo result;
    m_tl->FindDevice(request, result, false);
    EXPECT_EQ(result.GetSerialNumber(), "S1");
    gcstring value;
    EXPECT_TRUE(result.GetPropertyValue("_BornFree", value));
    EXPECT_EQ(value, "yes");
    EXPECT_TRUE(result.GetPropertyValue("_Via", value));
    EXPECT_EQ(value, "tunnel");
    EXPECT_FALSE(result.GetPropertyAvailable("_Other")) << "only the two pass-through properties travel";

    CDeviceInfo plain;
    m_tl->FindDevice(Filter({{"SerialNumber", "S1"}}), plain, false);
    EXPECT_FALSE(plain.GetPropertyAvailable("_BornFree"));
    EXPECT_FALSE(plain.GetPropertyAvailable("_Via"));
}

TEST_F(TransportLayerBase, PassThroughPropertiesReachTheCreatedDevice) {
    CDeviceInfo request = Filter({{"SerialNumber", "S0"}});
    request.SetPropertyValue("_Via", "a");
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(request);
    ASSERT_EQ(m_tl->created.size(), 1u);
    EXPECT_TRUE(m_tl->created[0].GetPropertyAvailable("_Via"));
    m_tl->DestroyDevice(device);
}

TEST_F(TransportLayerBase, DeviceSpecificDiscoveryMustMatchTheRequest) {
    m_tl->discovered = std::make_unique<CDeviceInfo>(Record("D1"));
    CDeviceInfo result;
    m_tl->FindDevice(Filter({{"SerialNumber", "D1"}}), result, false);
    EXPECT_EQ(result.GetSerialNumber(), "D1");
    EXPECT_EQ(m_tl->discoveries, 0) << "no enumeration";
    try {
        m_tl->FindDevice(Filter({{"SerialNumber", "D2"}}), result, false);
        FAIL() << "expected RuntimeException";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "The found device does not contain all the provided device info properties.");
    }
}

TEST_F(TransportLayerBase, CreateByFullNameTakesTheExactMatch) {
    EXPECT_EQ(m_tl->CreateDevice(gcstring("Test (S")), nullptr);
    EXPECT_EQ(m_tl->CreateDevice(gcstring("test (s1)")), nullptr);
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(gcstring("Test (S1)"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(m_tl->created.back().GetSerialNumber(), "S1");
    m_tl->DestroyDevice(device);
}

TEST_F(TransportLayerBase, AccessibilityOfEnumeratedAndModifiedRecords) {
    DeviceInfoList list;
    m_tl->EnumerateDevices(list);
    uint32_t code = 9;
    EXPECT_TRUE(m_tl->IsDeviceAccessible(list[0], Kelvo::Control, &code));
    EXPECT_EQ(code, 1u);
    list[0].SetFriendlyName("changed");
    EXPECT_FALSE(m_tl->IsDeviceAccessible(list[0], Kelvo::Control, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(m_tl->IsDeviceAccessible(list[0], Kelvo::Control));
}

// --- device register ---

TEST_F(TransportLayerBase, DestroyDeviceGivesTheInternalReferenceBack) {
    m_tl->AddRefTL();
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(m_tl->devices[0]);
    EXPECT_EQ(m_tl->ReleaseTL(), 1u) << "the device holds an internal reference";
    m_tl->AddRefTL();
    m_tl->DestroyDevice(device);
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_EQ(m_tl->ReleaseTL(), 0u);
}

TEST_F(TransportLayerBase, DestroyingAForeignOrDestroyedDeviceThrows) {
    int destroyed = 0;
    FakePrivateDevice foreign(Record("F"), &destroyed);
    auto expectLogicalError = [this](Kelvo::IKelvoDevice* device) {
        try {
            m_tl->DestroyDevice(device);
            FAIL() << "expected LogicalErrorException";
        } catch (const GenICam::LogicalErrorException& e) {
            EXPECT_STREQ(e.GetDescription(), "Trying to destroy device which hasn't been created by me");
        }
    };
    expectLogicalError(&foreign);
    expectLogicalError(nullptr);
    // A pointer that never was a device: only compared, never used.
    expectLogicalError(reinterpret_cast<Kelvo::IKelvoDevice*>(uintptr_t{0x10}));
    EXPECT_EQ(destroyed, 0);

    m_tl->AddRefTL();
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->DestroyDevice(device);
    expectLogicalError(device);
    EXPECT_EQ(m_destroyed, 1);
}

TEST_F(TransportLayerBase, DeviceWithoutPrivateInterfaceOnlyLosesItsRegistration) {
    m_tl->withPrivateInterface = false;
    m_tl->AddRefTL();
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->DestroyDevice(device);
    EXPECT_EQ(m_destroyed, 0);
    EXPECT_THROW(m_tl->DestroyDevice(device), GenICam::LogicalErrorException);
    EXPECT_EQ(m_tl->ReleaseTL(), 1u) << "no internal reference was given back";
    delete device;
}

TEST_F(TransportLayerBase, DestroyingTheTransportLayerDestroysItsDevices) {
    m_tl->AddRefTL();
    m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->CreateDevice(m_tl->devices[1]);
    m_tl->CreateDevice(m_tl->devices[2]);
    m_tl->ReleaseTL();
    m_log.Clear();
    m_tl.reset();
    EXPECT_EQ(m_destroyed, 3);
    const std::vector<std::string> texts = m_log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "~CTransportLayerBase(): Internal reference count must be 0 when object is destroyed");
    EXPECT_FALSE(m_log.ContainsPart("ReleaseTl called")) << "no hand-back while being destroyed";
    EXPECT_FALSE(m_log.ContainsPart("External reference count"));
}

TEST_F(TransportLayerBase, DestroyAllDevicesHandsBackOnlyAfterTheLastDevice) {
    m_tl->AddRefTL();
    m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->CreateDevice(m_tl->devices[1]);
    m_tl->ReleaseTL();
    m_log.Clear();
    m_tl->DestroyAllDevices();
    EXPECT_EQ(m_destroyed, 2);
    size_t handBacks = 0;
    for (const std::string& text : m_log.Texts())
        handBacks += text.find("ReleaseTl called for a transport layer") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handBacks, 1u) << "one hand-back, when the last internal reference goes";
    EXPECT_EQ(m_tl->ReleaseTL(), 0u) << "the hand-back's external reference";
}

TEST_F(TransportLayerBase, DeviceWhoseDestroyFailsIsUnregisteredAndGivesItsReferenceBack) {
    m_tl->AddRefTL();
    m_tl->failingDestroy = true;
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(m_tl->devices[0]);
    EXPECT_THROW(m_tl->DestroyDevice(device), GenICam::RuntimeException) << "the failure reaches the caller";
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_THROW(m_tl->DestroyDevice(device), GenICam::LogicalErrorException) << "no longer registered";
    EXPECT_EQ(m_tl->ReleaseTL(), 0u) << "the internal reference went back";
}

TEST_F(TransportLayerBase, DestroyAllDevicesGoesOnPastAFailingDevice) {
    m_tl->AddRefTL();
    m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->failingDestroy = true;
    m_tl->CreateDevice(m_tl->devices[1]);
    m_tl->failingDestroy = false;
    m_tl->CreateDevice(m_tl->devices[2]);
    m_tl->ReleaseTL();
    m_log.Clear();
    EXPECT_NO_THROW(m_tl->DestroyAllDevices());
    EXPECT_EQ(m_destroyed, 3);
    EXPECT_TRUE(m_log.Contains("DestroyAllDevices(): destroying a device failed", Kelvo::kLogFailure));
    size_t handBacks = 0;
    for (const std::string& text : m_log.Texts())
        handBacks += text.find("ReleaseTl called for a transport layer") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handBacks, 1u) << "every reference went back, the extra one last";
    EXPECT_EQ(m_tl->ReleaseTL(), 0u) << "the hand-back's external reference";
}

TEST_F(TransportLayerBase, DestroyAllDevicesWithoutDevicesHandsNothingBack) {
    m_tl->DestroyAllDevices();
    EXPECT_FALSE(m_log.ContainsPart("ReleaseTl called")) << "no device went, so no release is due";
    EXPECT_FALSE(m_log.ContainsPart("called too often"));
    EXPECT_EQ(m_tl->AddRefTL(), 1u) << "the external count was not raised for a hand-back";
    m_tl->ReleaseTL();
}

TEST_F(TransportLayerBase, EveryLineGoesToTheFrameworkCategoryAtItsLevel) {
    m_tl->ReleaseTL();
    m_tl->AddRefTL();
    m_tl->ReleaseInternal();
    DeviceInfoList list;
    m_tl->EnumerateDevices(list, DeviceInfoList{Filter({{"SerialNumber", "S1"}})});
    EXPECT_THROW(m_tl->CreateDevice(Filter({{"SerialNumber", "none"}})), GenICam::RuntimeException);
    EXPECT_THROW(m_tl->CreateDevice(Filter({{"ModelName", "Model"}})), GenICam::RuntimeException);
    EXPECT_THROW(m_tl->CreateDevice(Filter({{"DeviceClass", "Other"}})), GenICam::RuntimeException);
    m_tl->AddRefInternal();
    m_tl.reset();

    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"ReleaseTL called too often.", Kelvo::kLogFailure},
        {"ReleaseInternal called too often.", Kelvo::kLogFailure},
        {"Filter applied to device list, count of devices before filter step = 3, after filter step = 1.",
         Kelvo::kLogDecision},
        {"No device is available or no device contains the provided device info properties", Kelvo::kLogFailure},
        {"Too many devices (3) match the provided device info properties, don't know which device to use.",
         Kelvo::kLogFailure},
        {"The device class Other is not supported by this transport layer. This transport layer supports TestClass.",
         Kelvo::kLogFailure},
        {"~CTransportLayerBase(): Internal reference count must be 0 when object is destroyed", Kelvo::kLogOddity},
        {"~CTransportLayerBase(): External reference count must be 0 when object is destroyed", Kelvo::kLogOddity},
    };
    for (const auto& [text, level] : expected) {
        bool seen = false;
        for (const Kelvo::LogRecord& record : m_log.Records()) {
            if (record.text != text)
                continue;
            seen = true;
            EXPECT_EQ(record.category, "kelvo.base.TL") << text;
            EXPECT_EQ(record.level, level) << text;
        }
        EXPECT_TRUE(seen) << text;
    }
}

TEST_F(TransportLayerBase, DestroyingWithExternalReferencesLogs) {
    m_tl->AddRefTL();
    m_tl.reset();
    EXPECT_TRUE(m_log.Contains("~CTransportLayerBase(): External reference count must be 0 when object is destroyed",
                               Kelvo::kLogOddity));
}

// --- parameter node map ---

TEST_F(TransportLayerBase, ParameterNodeMapHoldsChunkSupportSwitchedOff) {
    GenApi::INodeMap* nodeMap = m_tl->GetNodeMap();
    ASSERT_NE(nodeMap, nullptr);
    GenApi::CBooleanPtr chunk = nodeMap->GetNode("ChunkNodeMapSupportEnable");
    ASSERT_TRUE(chunk.IsValid());
    EXPECT_TRUE(GenApi::IsReadable(chunk->GetAccessMode()));
    EXPECT_FALSE(chunk->GetValue());
    m_tl->ReleaseNodeMap(nodeMap);
    EXPECT_EQ(m_tl->GetNodeMap(), nodeMap) << "the parameter node map is never released";
}

} // namespace
