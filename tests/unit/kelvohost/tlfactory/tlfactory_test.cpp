// CTlFactory against the small test plug-ins: search order, broken plug-ins, the reference
// protocol of transport layers, device enumeration and routing, and the clean-up at exit.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <files/filekinds.h>
#include <genapi/exceptions.h>
#include <kelvo/device.h>
#include <kelvo/tlfactory.h>
#include <logcapture/logcapture.h>

#include "testtlcounters.h"

using namespace Kelvo;

namespace {

std::mutex g_countersMutex;
std::map<std::string, TestTlCounters> g_counters;

} // namespace

extern "C" TestTlCounters* TestTlCountersFor(const char* label) {
    std::lock_guard<std::mutex> guard(g_countersMutex);
    return &g_counters[label]; // std::map nodes stay put
}

namespace {

std::string Folder(const std::string& name) {
    return std::string(TESTTL_ROOT) + "/" + name;
}

std::string Folders(const std::vector<const char*>& names) {
    std::string path;
    for (const char* name : names)
        path += (path.empty() ? "" : ":") + Folder(name);
    return path;
}

// Runs before any other test of the program has touched the factory (death tests go first and
// run in a fresh process), so the plug-in's call lands inside the first scan.
TEST(TlFactoryStartDeathTest, APluginReachingTheFactoryDuringTheFirstScanFindsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv(kTlPathVariable, Folder("reenter").c_str(), 1);
            unsetenv("KELVO_VOVEDO");
            TlInfoList tls;
            const int count = CTlFactory::GetInstance().EnumerateTls(tls);
            std::exit(count == 1 && tls[0].GetDeviceClass() == "TestReenter" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> Serials(const DeviceInfoList& list) {
    std::vector<std::string> serials;
    for (const CDeviceInfo& info : list)
        serials.push_back(info.GetDeviceClass().str() + "/" + info.GetSerialNumber().str());
    return serials;
}

// Every test starts from a factory that has loaded nothing yet, with the plug-in folders it
// names, and ends with everything destroyed and unloaded. KELVO_VOVEDO is removed so that the
// emulation plug-in in the built-in folder offers nothing.
class TlFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Unset("KELVO_VOVEDO");
        m_env.Unset("KELVO_USE_TL");
        UsePath(Folders({"good", "beta"}));
    }
    void TearDown() override {
        Factory().Reset();
        std::lock_guard<std::mutex> guard(g_countersMutex);
        g_counters.clear();
    }

    void UsePath(const std::string& path) {
        Factory().Reset();
        m_env.Set(kTlPathVariable, path);
    }
    static CTlFactory& Factory() { return CTlFactory::GetInstance(); }
    static TestTlCounters& Counters(const char* label) { return *TestTlCountersFor(label); }

    VovEdoTest::ScopedEnvironment m_env;
    VovEdoTest::LogCapture m_log;
};

TEST_F(TlFactoryTest, BrokenPluginsAreSkippedAndTheGoodOneInTheSameFolderLoads) {
    UsePath(Folder("good"));
    TlInfoList tls;
    EXPECT_EQ(Factory().EnumerateTls(tls), 1);
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(tls[0].GetDeviceClass(), "TestAlpha");
    EXPECT_EQ(tls[0].GetFileName(), Folder("good") + "/testtl_alpha.so");

    EXPECT_TRUE(m_log.ContainsPart("garbage.so")) << "the unloadable file is named in the log";
    EXPECT_TRUE(m_log.ContainsPart("testtl_incomplete.so': it lacks the exports Create, Destroy"));
    EXPECT_TRUE(m_log.ContainsPart("testtl_silent.so' offers no transport layer"));
    EXPECT_FALSE(m_log.ContainsPart("notes.txt")) << "only *.so files are candidates";

    // A module that offers nothing, or lacks exports, is not kept loaded.
    for (const char* name : {"testtl_silent.so", "testtl_incomplete.so"}) {
        void* handle = dlopen((Folder("good") + "/" + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << name;
        if (handle)
            dlclose(handle);
    }
}

TEST_F(TlFactoryTest, FoldersAreSearchedInOrderAndEachDeviceClassOnce) {
    UsePath(Folders({"good", "empty", "beta", "good"}));
    TlInfoList tls;
    ASSERT_EQ(Factory().EnumerateTls(tls), 2);
    EXPECT_EQ(tls[0].GetDeviceClass(), "TestAlpha");
    EXPECT_EQ(tls[1].GetDeviceClass(), "TestBeta");
}

TEST_F(TlFactoryTest, NoFoldersNoTransportLayers) {
    UsePath(Folders({"empty"}) + "::" + Folder("missing"));
    TlInfoList tls;
    EXPECT_EQ(Factory().EnumerateTls(tls), 0);
    DeviceInfoList devices;
    EXPECT_EQ(Factory().EnumerateDevices(devices), 0);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(Factory().CreateTl(gcstring("TestAlpha")), nullptr);
}

// Whatever the search skips, it names in the log, and the good plug-ins still load. The first
// kinds are entries of KELVO_TL_PATH, the others candidates (*.so) inside a folder it names.
struct SkippedCase {
    const char* name;
    std::function<std::string(const std::filesystem::path& folder)> make; // the entry or file
    bool isEntry;     // an entry of KELVO_TL_PATH; else a file in a listed folder
    const char* line; // the log line's end, after the path
};

void PrintTo(const SkippedCase& c, std::ostream* os) {
    *os << c.name;
}

class SkippedOnTheSearch : public TlFactoryTest, public ::testing::WithParamInterface<SkippedCase> {
protected:
    VovEdoTest::ScratchFolder m_folder{"vovedo-tl-path"};
};

TEST_P(SkippedOnTheSearch, IsNamedInTheLog) {
    const SkippedCase& c = GetParam();
    const std::string thing = c.make(m_folder.Path());
    UsePath(Folder("good") + ":" + (c.isEntry ? thing : m_folder.Path().string()));
    TlInfoList tls;
    EXPECT_EQ(Factory().EnumerateTls(tls), 1);
    const std::string expected = c.isEntry ? std::string("Skipping the KELVO_TL_PATH folder '") + thing + "': " + c.line
                                           : "Skipping '" + thing + "': " + c.line;
    EXPECT_TRUE(m_log.Contains(expected, kLogOddity)) << expected;
}

INSTANTIATE_TEST_SUITE_P(
    Search, SkippedOnTheSearch,
    ::testing::Values(
        SkippedCase{"MissingFolder", [](const auto& folder) { return (folder / "missing").string(); }, true, "no such folder"},
        SkippedCase{"DanglingLinkAsFolder", [](const auto& folder) { return VovEdoTest::MakeDanglingLink(folder / "link"); },
                    true, "no such folder"},
        SkippedCase{"FileAsFolder",
                    [](const auto& folder) { return VovEdoTest::MakeSizedFile(folder / "file", "x", 1); }, true,
                    "not a folder"},
        SkippedCase{"FolderNamedSo",
                    [](const auto& folder) {
                        std::filesystem::create_directories(folder / "folder.so");
                        return (folder / "folder.so").string();
                    },
                    false, "a folder, not a plug-in"},
        SkippedCase{"DanglingLinkNamedSo",
                    [](const auto& folder) { return VovEdoTest::MakeDanglingLink(folder / "link.so"); }, false,
                    "a dangling link, not a plug-in"},
        SkippedCase{"FifoNamedSo", [](const auto& folder) { return VovEdoTest::MakeFifo(folder / "fifo.so"); }, false,
                    "not a regular file, not a plug-in"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    std::vector<const char*> folders;
    const char* winner;
    const char* serial;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class TlPathOrderTest : public TlFactoryTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TlPathOrderTest, TheEarlierFolderServesADeviceClassOfferedTwice) {
    UsePath(Folders(GetParam().folders));
    TlInfoList tls;
    ASSERT_EQ(Factory().EnumerateTls(tls), 1);
    EXPECT_EQ(tls[0].GetVendorName(), GetParam().winner);
    EXPECT_TRUE(m_log.ContainsPart("The device class TestOrder of")) << "the second offer is logged";

    DeviceInfoList devices;
    ASSERT_EQ(Factory().EnumerateDevices(devices), 1);
    EXPECT_EQ(devices[0].GetSerialNumber(), GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(Order, TlPathOrderTest,
                         ::testing::Values(OrderCase{"FirstThenSecond", {"first", "second"}, "first", "F1"},
                                           OrderCase{"SecondThenFirst", {"second", "first"}, "second", "S1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlFactoryTest, EachCreateTlTakesAReferenceAndTheLastReleaseDestroysOnce) {
    ITransportLayer* tl = Factory().CreateTl(gcstring("TestAlpha"));
    ASSERT_NE(tl, nullptr);
    TlInfoList tls;
    Factory().EnumerateTls(tls);
    EXPECT_EQ(Factory().CreateTl(tls[0]), tl) << "the same layer for its record";
    EXPECT_EQ(Counters("alpha").creates, 1);
    EXPECT_EQ(Counters("alpha").addRefs, 2);

    Factory().ReleaseTl(tl);
    EXPECT_EQ(Counters("alpha").destroys, 0);
    Factory().ReleaseTl(tl);
    EXPECT_EQ(Counters("alpha").destroys, 1);
    EXPECT_EQ(Counters("alpha").releases, 2);

    // The pointer is stale now: ignored, never used.
    m_log.Clear();
    Factory().ReleaseTl(tl);
    EXPECT_EQ(Counters("alpha").releases, 2);
    EXPECT_TRUE(m_log.ContainsPart("did not create; ignored"));

    // The next use creates a fresh layer.
    ITransportLayer* again = Factory().CreateTl(gcstring("TestAlpha"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Counters("alpha").creates, 2);
    Factory().ReleaseTl(again);
    EXPECT_EQ(Counters("alpha").destroys, 2);
}

TEST_F(TlFactoryTest, AForeignPointerIsLoggedAndIgnored) {
    ITransportLayer* tl = Factory().CreateTl(gcstring("TestAlpha"));
    ASSERT_NE(tl, nullptr);
    int notATransportLayer = 0;
    Factory().ReleaseTl(reinterpret_cast<ITransportLayer*>(&notATransportLayer));
    Factory().ReleaseTl(nullptr);
    EXPECT_TRUE(m_log.ContainsPart("did not create; ignored"));
    EXPECT_EQ(Counters("alpha").releases, 0);
    EXPECT_EQ(Counters("alpha").destroys, 0);
    Factory().ReleaseTl(tl);
    EXPECT_EQ(Counters("alpha").destroys, 1);
}

TEST_F(TlFactoryTest, UnknownDeviceClassGivesNoTransportLayer) {
    EXPECT_EQ(Factory().CreateTl(gcstring("NoSuchClass")), nullptr);
    EXPECT_TRUE(m_log.ContainsPart("No transport layer supports the device class NoSuchClass."));
}

TEST_F(TlFactoryTest, ALayerWhoseLastDeviceGoesAfterTheLastHolderIsHandedBackAndDestroyed) {
    ITransportLayer* tl = Factory().CreateTl(gcstring("TestBeta"));
    ASSERT_NE(tl, nullptr);
    IKelvoDevice* device = tl->CreateFirstDevice(CDeviceInfo());
    ASSERT_NE(device, nullptr);

    Factory().ReleaseTl(tl);
    EXPECT_EQ(Counters("beta").destroys, 0) << "a live device keeps the layer";

    tl->DestroyDevice(device);
    EXPECT_EQ(Counters("beta").handBacks, 1);
    EXPECT_EQ(Counters("beta").destroys, 1);
    EXPECT_EQ(Counters("beta").liveDevices, 0);
}

TEST_F(TlFactoryTest, EnumerationCoversEveryLayerAndSortsTheNewEntries) {
    DeviceInfoList devices;
    EXPECT_EQ(Factory().EnumerateDevices(devices), 5);
    EXPECT_EQ(Serials(devices), (std::vector<std::string>{"TestAlpha/A1", "TestAlpha/B2", "TestAlpha/C3",
                                                          "TestBeta/A2", "TestBeta/B1"}));
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end()));

    // Appending keeps what was there; only the new tail is sorted.
    DeviceInfoList appended;
    CDeviceInfo marker;
    marker.SetDeviceClass("ZZZ");
    appended.push_back(marker);
    EXPECT_EQ(Factory().EnumerateDevices(appended, true), 5);
    ASSERT_EQ(appended.size(), 6u);
    EXPECT_EQ(appended[0].GetDeviceClass(), "ZZZ");
    EXPECT_EQ(appended[1].GetSerialNumber(), "A1");

    // Without append the list is replaced.
    EXPECT_EQ(Factory().EnumerateDevices(appended), 5);
    EXPECT_EQ(appended.size(), 5u);
}

TEST_F(TlFactoryTest, AFilterNamingOneDeviceClassLeavesTheOtherLayersAlone) {
    CDeviceInfo entry;
    entry.SetDeviceClass("TestBeta");
    DeviceInfoList devices;
    EXPECT_EQ(Factory().EnumerateDevices(devices, DeviceInfoList{entry}), 2);
    EXPECT_EQ(Counters("alpha").creates, 0) << "the other layer is not even created";

    CDeviceInfo bySerial;
    bySerial.SetSerialNumber("A2");
    EXPECT_EQ(Factory().EnumerateDevices(devices, DeviceInfoList{bySerial}), 1);
    EXPECT_EQ(Serials(devices), std::vector<std::string>{"TestBeta/A2"});
}

struct FailureCase {
    const char* name;
    const char* mode;     // TESTTL_FAILURE for the alpha layer
    const char* logPart;  // what the factory logs about it
    enum { Works, ReturnsNull, Throws } createTl; // CreateTl passes Create's exception on
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingLayerTest : public TlFactoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingLayerTest, TheOtherLayersStillServeTheirDevices) {
    m_env.Set("TESTTL_FAILURE", GetParam().mode);
    DeviceInfoList devices;
    EXPECT_EQ(Factory().EnumerateDevices(devices), 2);
    EXPECT_EQ(Serials(devices), (std::vector<std::string>{"TestBeta/A2", "TestBeta/B1"}));
    EXPECT_TRUE(m_log.ContainsPart(GetParam().logPart)) << GetParam().logPart;

    IKelvoDevice* device = Factory().CreateFirstDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceInfo().GetDeviceClass(), "TestBeta");
}

TEST_P(FailingLayerTest, CreateTlReportsTheFailure) {
    m_env.Set("TESTTL_FAILURE", GetParam().mode);
    switch (GetParam().createTl) {
    case FailureCase::Throws:
        EXPECT_THROW(Factory().CreateTl(gcstring("TestAlpha")), GenICam::RuntimeException);
        break;
    case FailureCase::ReturnsNull:
        EXPECT_EQ(Factory().CreateTl(gcstring("TestAlpha")), nullptr);
        break;
    case FailureCase::Works:
        ITransportLayer* tl = Factory().CreateTl(gcstring("TestAlpha"));
        EXPECT_NE(tl, nullptr);
        Factory().ReleaseTl(tl);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingLayerTest,
    ::testing::Values(FailureCase{"EnumerationThrows", "alpha:enumerate",
                                  "Enumerating the devices of the device class TestAlpha failed: Enumeration failed on purpose",
                                  FailureCase::Works},
                      FailureCase{"CreateReturnsNull", "alpha:create-null", "created no transport layer for the device class TestAlpha",
                                  FailureCase::ReturnsNull},
                      FailureCase{"CreateThrows", "alpha:create-throw",
                                  "Enumerating the devices of the device class TestAlpha failed: Creation failed on purpose",
                                  FailureCase::Throws}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlFactoryTest, DevicesAreCreatedByTheirLayerAndDestroyedThroughIt) {
    DeviceInfoList devices;
    Factory().EnumerateDevices(devices);
    IKelvoDevice* beta = Factory().CreateDevice(devices[4]);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->GetDeviceInfo().GetSerialNumber(), "B1");
    EXPECT_EQ(Counters("beta").liveDevices, 1);

    Factory().DestroyDevice(beta);
    EXPECT_EQ(Counters("beta").liveDevices, 0);
    EXPECT_EQ(Counters("beta").destroys, 0) << "the factory keeps the layer for later use";
    EXPECT_THROW(Factory().DestroyDevice(beta), GenICam::LogicalErrorException);
}

TEST_F(TlFactoryTest, AHandFilledRecordWithoutDeviceClassIsResolvedFirst) {
    CDeviceInfo request;
    request.SetSerialNumber("B2");
    IKelvoDevice* device = Factory().CreateDevice(request);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceInfo().GetDeviceClass(), "TestAlpha");
    Factory().DestroyDevice(device);

    CDeviceInfo ambiguous;
    ambiguous.SetVendorName("alpha");
    try {
        Factory().CreateDevice(ambiguous);
        FAIL() << "three devices match";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(),
                     "Too many devices (3) match the provided device info properties, don't know which device to use.");
    }
    IKelvoDevice* first = Factory().CreateFirstDevice(ambiguous);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDeviceInfo().GetSerialNumber(), "A1");

    CDeviceInfo missing;
    missing.SetSerialNumber("nope");
    EXPECT_THROW(Factory().CreateDevice(missing), GenICam::RuntimeException);
    CDeviceInfo otherClass;
    otherClass.SetDeviceClass("NoSuchClass");
    EXPECT_THROW(Factory().CreateDevice(otherClass), GenICam::RuntimeException);
}

TEST_F(TlFactoryTest, CreateFirstDeviceAndCreateByFullName) {
    IKelvoDevice* first = Factory().CreateFirstDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDeviceInfo().GetFullName(), "alpha (A1)");

    IKelvoDevice* named = Factory().CreateDevice(gcstring("beta (A2)"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetDeviceInfo().GetSerialNumber(), "A2");
    EXPECT_EQ(Factory().CreateDevice(gcstring("beta (nope)")), nullptr);

    uint32_t code = 7;
    EXPECT_TRUE(Factory().IsDeviceAccessible(named->GetDeviceInfo(), AccessModeSet(Control), &code));
    EXPECT_EQ(code, 1u);
}

TEST_F(TlFactoryTest, ResetDestroysDevicesAndLayersStillInUse) {
    ASSERT_NE(Factory().CreateTl(gcstring("TestAlpha")), nullptr); // never released
    ASSERT_NE(Factory().CreateFirstDevice(), nullptr);              // never destroyed
    DeviceInfoList devices;
    Factory().EnumerateDevices(devices);
    EXPECT_EQ(Counters("alpha").liveDevices, 1);

    Factory().Reset();
    EXPECT_EQ(Counters("alpha").liveDevices, 0);
    EXPECT_EQ(Counters("alpha").destroys, 1);
    EXPECT_EQ(Counters("beta").destroys, 1);
    EXPECT_EQ(Counters("alpha").handBacks, 0) << "the devices go before the references";
}

TEST_F(TlFactoryTest, ConcurrentUseKeepsTheCountsConsistent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                ITransportLayer* tl = CTlFactory::GetInstance().CreateTl(gcstring("TestAlpha"));
                DeviceInfoList devices;
                CTlFactory::GetInstance().EnumerateDevices(devices, DeviceInfoList{CDeviceInfo()});
                CTlFactory::GetInstance().ReleaseTl(tl);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Counters("alpha").addRefs, Counters("alpha").releases + 1) << "only the factory's own reference is left";
    EXPECT_EQ(Counters("alpha").creates - Counters("alpha").destroys, 1);
}

TEST_F(TlFactoryTest, OneListAsTargetAndFilterFiltersByTheEntriesItHeld) {
    CDeviceInfo entry;
    entry.SetDeviceClass("TestBeta");
    DeviceInfoList list{entry};
    EXPECT_EQ(Factory().EnumerateDevices(list, list), 2);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"TestBeta/A2", "TestBeta/B1"}));

    // Appending: the two records found are the filter, and each matches itself once.
    EXPECT_EQ(Factory().EnumerateDevices(list, list, true), 2);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"TestBeta/A2", "TestBeta/B1", "TestBeta/A2", "TestBeta/B1"}));
    EXPECT_EQ(Counters("alpha").enumerations, 0);
}

// A layer's Destroy joins a worker thread (as a layer whose devices run acquisition threads does)
// while that thread enumerates through the factory and gives references back. No lock of the
// factory may be held across the Destroy, or the join never returns.
struct DestroyCase {
    const char* name;
    bool byReset;      // destroyed by Reset instead of by the last ReleaseTl
    int devicesSeen;   // what the worker's enumeration finds
};

void PrintTo(const DestroyCase& c, std::ostream* os) {
    *os << c.name;
}

class DestroyJoiningAWorker : public TlFactoryTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyJoiningAWorker, WhileItUsesTheFactory) {
    ITransportLayer* beta = Factory().CreateTl(gcstring("TestBeta"));
    ITransportLayer* alpha = Factory().CreateTl(gcstring("TestAlpha"));
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(alpha, nullptr);
    std::atomic<int> seen{-1};
    Counters("alpha").destroyThread = [&] {
        DeviceInfoList devices;
        seen = CTlFactory::GetInstance().EnumerateDevices(devices);
        CTlFactory::GetInstance().ReleaseTl(beta);
        CTlFactory::GetInstance().ReleaseTl(alpha); // the going layer's hand-back: ignored
    };
    if (GetParam().byReset)
        Factory().Reset();
    else
        Factory().ReleaseTl(alpha);
    Counters("alpha").destroyThread = nullptr;

    EXPECT_EQ(seen, GetParam().devicesSeen) << "a layer being destroyed is left out";
    EXPECT_EQ(Counters("alpha").destroys, 1);
    EXPECT_EQ(Counters("alpha").enumerations, 0);
    if (!GetParam().byReset) {
        EXPECT_EQ(Counters("beta").destroys, 0) << "the enumeration took the factory's own reference";
        ITransportLayer* again = Factory().CreateTl(gcstring("TestAlpha"));
        EXPECT_NE(again, nullptr) << "the next use meets a fresh layer";
        EXPECT_EQ(Counters("alpha").creates, 2);
        Factory().ReleaseTl(again);
    }
}

INSTANTIATE_TEST_SUITE_P(Destroy, DestroyJoiningAWorker,
                         ::testing::Values(DestroyCase{"ByTheLastRelease", false, 2}, DestroyCase{"ByReset", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Layers come and go (the hand-back of a device destroyed after the last release) while other
// threads enumerate, create and destroy devices through the factory, and each going layer's
// Destroy joins a worker that does the same. Nothing deadlocks, no Destroy meets a call of the
// factory still inside its layer, and the counts end balanced.
TEST_F(TlFactoryTest, LayersComeAndGoWhileOtherThreadsUseTheFactory) {
    CDeviceInfo betaOnly;
    betaOnly.SetDeviceClass("TestBeta");
    Counters("alpha").destroyThread = [betaOnly] {
        DeviceInfoList devices;
        CTlFactory::GetInstance().EnumerateDevices(devices);
        CTlFactory::GetInstance().EnumerateDevices(devices, DeviceInfoList{betaOnly});
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 40; ++i) {
                ITransportLayer* tl = CTlFactory::GetInstance().CreateTl(gcstring("TestAlpha"));
                if (!tl)
                    continue;
                IKelvoDevice* device = tl->CreateFirstDevice(CDeviceInfo());
                CTlFactory::GetInstance().ReleaseTl(tl);
                tl->DestroyDevice(device); // may hand the layer back and destroy it
            }
        });
        threads.emplace_back([betaOnly] {
            for (int i = 0; i < 40; ++i) {
                DeviceInfoList devices;
                CTlFactory::GetInstance().EnumerateDevices(devices, DeviceInfoList{betaOnly});
                IKelvoDevice* device = CTlFactory::GetInstance().CreateFirstDevice(betaOnly);
                CTlFactory::GetInstance().IsDeviceAccessible(device->GetDeviceInfo(), AccessModeSet(Control));
                CTlFactory::GetInstance().DestroyDevice(device);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Counters("alpha").destroyThread = nullptr;

    EXPECT_GT(Counters("alpha").destroys, 0);
    EXPECT_EQ(Counters("alpha").creates, Counters("alpha").destroys) << "every alpha layer went";
    // A hand-back gives back a reference the layer set up for it.
    EXPECT_EQ(Counters("alpha").addRefs + Counters("alpha").handBacks, Counters("alpha").releases);
    EXPECT_EQ(Counters("alpha").destroyedWhileInside, 0);
    EXPECT_EQ(Counters("alpha").liveDevices, 0);
    EXPECT_EQ(Counters("beta").liveDevices, 0);
    EXPECT_EQ(Counters("beta").creates, 1);
}

TEST_F(TlFactoryTest, ExitDestroysWhatTheFactoryCreatedWithoutCrashing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_env.Set("TESTTL_REPORT", "1");
    EXPECT_EXIT(
        {
            CTlFactory::GetInstance().CreateTl(gcstring("TestAlpha"));
            CTlFactory::GetInstance().CreateFirstDevice();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "destroyed alpha");
}

} // namespace
