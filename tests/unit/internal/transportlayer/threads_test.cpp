// The base used from several threads at once: the creation observer switched while it is read.
#include <atomic>
#include <map>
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

} // namespace
