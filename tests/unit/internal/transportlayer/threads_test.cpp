// The base used from several threads at once: the creation observer switched while it is read,
// and devices whose Destroy joins a thread that calls back into the transport layer.
#include <atomic>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transportlayerfixture.h"

namespace {

using namespace TransportLayerTest;

class NullObserver : public Kelvo::IDeviceCreationObserver {
public:
    void OnDeviceCreation(CDeviceInfo&, GenICam::gcstring_vector&) override {}
};

TEST_F(TransportLayerBase, CreationObserverSwitchedFromSeveralThreadsLosesNone) {
    constexpr int kSwitches = 20000;
    NullObserver observers[2];
    std::vector<Kelvo::IDeviceCreationObserver*> returned[2];
    std::atomic<bool> switching{true};
    std::atomic<int> foreign{0};
    // A creation pipeline reads the observer while an application switches it.
    std::thread reader([&] {
        while (switching.load()) {
            Kelvo::IDeviceCreationObserver* seen = m_tl->GetDeviceCreationObserver();
            if (seen != nullptr && seen != &observers[0] && seen != &observers[1])
                ++foreign;
        }
    });
    std::vector<std::thread> setters;
    for (int i = 0; i < 2; ++i) {
        setters.emplace_back([&, i] {
            returned[i].reserve(kSwitches);
            for (int n = 0; n < kSwitches; ++n)
                returned[i].push_back(m_tl->SetDeviceCreationObserver(&observers[i]));
        });
    }
    for (std::thread& setter : setters)
        setter.join();
    switching = false;
    reader.join();
    EXPECT_EQ(foreign.load(), 0) << "a read saw an observer nobody installed";

    // The switches form one sequence: the first hands back null, every other one what the switch
    // before it installed, and the last one's observer stays installed.
    std::map<Kelvo::IDeviceCreationObserver*, int> handedBack;
    for (const auto& list : returned) {
        for (Kelvo::IDeviceCreationObserver* previous : list)
            ++handedBack[previous];
    }
    ++handedBack[m_tl->SetDeviceCreationObserver(nullptr)];
    EXPECT_EQ(handedBack[nullptr], 1);
    EXPECT_EQ(handedBack[&observers[0]], kSwitches);
    EXPECT_EQ(handedBack[&observers[1]], kSwitches);
    EXPECT_EQ(m_tl->GetDeviceCreationObserver(), nullptr);
}

// How the device is destroyed: by DestroyDevice, or with every other one by DestroyAllDevices.
struct DestroyPath {
    const char* name;
    bool all;
};

void PrintTo(const DestroyPath& path, std::ostream* out) {
    *out << path.name;
}

class DeviceJoiningACallingThread : public TransportLayerBase, public ::testing::WithParamInterface<DestroyPath> {};

TEST_P(DeviceJoiningACallingThread, IsDestroyedWithoutDeadlockOrLostReference) {
    JoinReport report;
    int enumerated = 0;
    Kelvo::IKelvoDevice* leftBehind = nullptr;
    m_tl->joinReport = &report;
    // What an acquisition thread may do while its device stops it: enumerate, create and destroy
    // another device, leave one more behind, take and drop a reference.
    m_tl->destroyWork = [this, &enumerated, &leftBehind] {
        DeviceInfoList list;
        enumerated = m_tl->EnumerateDevices(list);
        Kelvo::IKelvoDevice* other = m_tl->CreateDevice(m_tl->devices[1]);
        m_tl->DestroyDevice(other);
        leftBehind = m_tl->CreateDevice(m_tl->devices[2]);
        m_tl->AddRefTL();
        m_tl->ReleaseTL();
    };
    m_tl->AddRefTL();
    Kelvo::IKelvoDevice* device = m_tl->CreateDevice(m_tl->devices[0]);
    m_tl->ReleaseTL();
    m_log.Clear();

    if (GetParam().all)
        m_tl->DestroyAllDevices();
    else
        m_tl->DestroyDevice(device);
    if (report.stuck.joinable())
        report.stuck.join();
    ASSERT_FALSE(report.hung) << "the thread was blocked behind a lock its device's destroyer held";
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(enumerated, 3);
    if (GetParam().all) {
        EXPECT_EQ(m_destroyed, 3) << "the device created meanwhile went too";
    } else {
        EXPECT_EQ(m_destroyed, 2) << "the device and the one its thread destroyed";
        m_tl->DestroyDevice(leftBehind);
    }
    size_t handBacks = 0;
    for (const std::string& text : m_log.Texts())
        handBacks += text.find("ReleaseTl called for a transport layer") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handBacks, 1u) << "one hand-back, when the last internal reference goes";
    EXPECT_EQ(m_tl->ReleaseTL(), 0u) << "the hand-back's external reference";
}

INSTANTIATE_TEST_SUITE_P(Paths, DeviceJoiningACallingThread,
                         ::testing::Values(DestroyPath{"DestroyDevice", false}, DestroyPath{"DestroyAllDevices", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
