// Removal callbacks: fired by FirePnPCallback in registration order with the device, kept from
// registration to the next Close, handles unique across devices, and a table that callbacks may
// change while a dispatch runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/log.h>
#include <logcapture/logcapture.h>

#include "cameradevice.h"

namespace {

using namespace DeviceTest;

class RemovalCallbacks : public ::testing::Test {
protected:
    // Registers a callback that appends `name` and the device it was given to the record.
    Kelvo::DeviceCallbackHandle Register(Kelvo::IKelvoDevice& device, const std::string& name,
                                         std::function<void(Kelvo::IKelvoDevice*)> action = {}) {
        Kelvo::DeviceCallback callback = Kelvo::MakeDeviceCallback([this, name, action](Kelvo::IKelvoDevice* fired) {
            m_fired.push_back(name);
            m_devices.push_back(fired);
            if (action)
                action(fired);
        });
        return device.RegisterRemovalCallback(callback);
    }

    static void Fire(Kelvo::IKelvoDevice& device) {
        Node<GenApi::ICommand>(device, "FirePnPCallback")->Execute();
    }

    static int64_t PnPValue(Kelvo::IKelvoDevice& device) {
        return Node<GenApi::IInteger>(device, "FirePnPCallbackValue")->GetValue();
    }

    CNoSettings m_noSettings;
    VovEdoTest::LogCapture m_log;
    DevicePtr m_device = NewCamera();
    std::vector<std::string> m_fired;
    std::vector<Kelvo::IKelvoDevice*> m_devices;
};

TEST_F(RemovalCallbacks, FireInRegistrationOrderWithTheDevice) {
    m_device->Open(Kelvo::Control);
    Register(*m_device, "A");
    Register(*m_device, "B");
    Fire(*m_device);
    EXPECT_EQ(m_fired, (std::vector<std::string>{"A", "B"}));
    Kelvo::IKelvoDevice* self = m_device.get();
    EXPECT_EQ(m_devices, (std::vector<Kelvo::IKelvoDevice*>{self, self}));
    EXPECT_EQ(PnPValue(*m_device), 0);
    EXPECT_TRUE(m_device->IsOpen());
    Fire(*m_device);
    EXPECT_EQ(m_fired.size(), 4u);
}

TEST_F(RemovalCallbacks, RegisteredBeforeOpenFiresAndCloseDiscardsIt) {
    Register(*m_device, "early");
    m_device->Open(Kelvo::Control);
    Fire(*m_device);
    EXPECT_EQ(m_fired, (std::vector<std::string>{"early"}));
    m_device->Close();
    m_device->Open(Kelvo::Control);
    Fire(*m_device);
    EXPECT_EQ(m_fired.size(), 1u);
}

TEST_F(RemovalCallbacks, FiringWhileClosedDoesNothing) {
    Register(*m_device, "A");
    Fire(*m_device);
    EXPECT_TRUE(m_fired.empty());
    EXPECT_EQ(PnPValue(*m_device), 1);
}

TEST_F(RemovalCallbacks, TheDeviceKeepsItsOwnCopy) {
    m_device->Open(Kelvo::Control);
    int calls = 0;
    {
        Kelvo::DeviceCallback callback = Kelvo::MakeDeviceCallback([&calls](Kelvo::IKelvoDevice*) { ++calls; });
        m_device->RegisterRemovalCallback(callback);
    }
    Fire(*m_device);
    EXPECT_EQ(calls, 1);
}

TEST_F(RemovalCallbacks, DeregisterOnceThenUnknown) {
    m_device->Open(Kelvo::Control);
    const Kelvo::DeviceCallbackHandle a = Register(*m_device, "A");
    Register(*m_device, "B");
    EXPECT_TRUE(m_device->DeregisterRemovalCallback(a));
    EXPECT_FALSE(m_device->DeregisterRemovalCallback(a));
    EXPECT_FALSE(m_device->DeregisterRemovalCallback(0));
    Fire(*m_device);
    EXPECT_EQ(m_fired, (std::vector<std::string>{"B"}));
}

TEST_F(RemovalCallbacks, DeregisterWhileClosedThrows) {
    const Kelvo::DeviceCallbackHandle handle = Register(*m_device, "A");
    try {
        m_device->DeregisterRemovalCallback(handle);
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "Camera object must not be closed (DeregisterRemovalCallback)");
        EXPECT_STREQ(e.GetSourceFileName(), "kelvotl_vovedo/kelvovovedodevice");
        EXPECT_EQ(e.GetSourceLine(), 410u);
    }
    bool logged = false;
    for (const Kelvo::LogRecord& record : m_log.Records())
        logged |= record.text == "Camera object must not be closed (DeregisterRemovalCallback)" &&
                  record.category == "Kelvo.VovEdo.Stream" && record.level == Kelvo::kLogFailure;
    EXPECT_TRUE(logged);
}

TEST_F(RemovalCallbacks, HandlesNeverRepeatAcrossDevices) {
    DevicePtr other = NewCamera("0815-0001");
    std::vector<Kelvo::DeviceCallbackHandle> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(Register(*m_device, "A"));
        handles.push_back(Register(*other, "B"));
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_NE(handles[i], 0u);
        if (i > 0) {
            EXPECT_GT(handles[i], handles[i - 1]);
        }
    }
    // A handle of one device means nothing to the other.
    other->Open(Kelvo::Control);
    EXPECT_FALSE(other->DeregisterRemovalCallback(handles[0]));
}

TEST_F(RemovalCallbacks, AFailingCallbackIsLoggedAndTheOthersRun) {
    m_device->Open(Kelvo::Control);
    Register(*m_device, "A", [](Kelvo::IKelvoDevice*) { throw std::runtime_error("callback broke"); });
    Register(*m_device, "B");
    Fire(*m_device);
    EXPECT_EQ(m_fired, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(m_log.ContainsPart("callback broke"));
}

TEST_F(RemovalCallbacks, RunOutsideTheNodeMapLock) {
    m_device->Open(Kelvo::Control);
    bool lockFree = false;
    GenApi::CLock& lock = m_device->GetNodeMap()->GetLock();
    Register(*m_device, "A", [&](Kelvo::IKelvoDevice*) {
        std::thread other([&] {
            lockFree = lock.TryLock();
            if (lockFree)
                lock.Unlock();
        });
        other.join();
    });
    Fire(*m_device);
    EXPECT_TRUE(lockFree);
}

// --- callbacks that change the table while a dispatch runs ---

struct DispatchCase {
    const char* name;
    // What the first callback does; the second only records.
    std::function<void(Kelvo::IKelvoDevice&, Kelvo::DeviceCallbackHandle first, Kelvo::DeviceCallbackHandle second,
                       std::vector<std::string>& fired)>
        action;
    std::vector<std::string> firstDispatch;
    std::vector<std::string> secondDispatch; // after firing again (empty when the device closed)
    bool openAfter;
};

void PrintTo(const DispatchCase& c, std::ostream* out) {
    *out << c.name;
}

class DispatchChanges : public ::testing::TestWithParam<DispatchCase> {
protected:
    CNoSettings m_noSettings;
};

TEST_P(DispatchChanges, SeeTheTableAsItIsNow) {
    const DispatchCase& c = GetParam();
    DevicePtr device = NewCamera();
    device->Open(Kelvo::Control);
    std::vector<std::string> fired;
    auto handles = std::make_shared<std::pair<Kelvo::DeviceCallbackHandle, Kelvo::DeviceCallbackHandle>>();
    Kelvo::DeviceCallback first = Kelvo::MakeDeviceCallback([&, handles](Kelvo::IKelvoDevice* self) {
        fired.push_back("first");
        c.action(*self, handles->first, handles->second, fired);
    });
    Kelvo::DeviceCallback second = Kelvo::MakeDeviceCallback([&](Kelvo::IKelvoDevice*) { fired.push_back("second"); });
    handles->first = device->RegisterRemovalCallback(first);
    handles->second = device->RegisterRemovalCallback(second);

    Node<GenApi::ICommand>(*device, "FirePnPCallback")->Execute();
    EXPECT_EQ(fired, c.firstDispatch);
    EXPECT_EQ(device->IsOpen(), c.openAfter);
    if (!device->IsOpen())
        return;
    fired.clear();
    Node<GenApi::ICommand>(*device, "FirePnPCallback")->Execute();
    EXPECT_EQ(fired, c.secondDispatch);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchChanges,
    ::testing::Values(
        DispatchCase{"DeregistersItself",
                     [](Kelvo::IKelvoDevice& d, auto first, auto, auto&) { EXPECT_TRUE(d.DeregisterRemovalCallback(first)); },
                     {"first", "second"}, {"second"}, true},
        DispatchCase{"DeregistersTheNextOne",
                     [](Kelvo::IKelvoDevice& d, auto, auto second, auto&) { d.DeregisterRemovalCallback(second); },
                     {"first"}, {"first"}, true},
        DispatchCase{"RegistersAnother",
                     [](Kelvo::IKelvoDevice& d, auto, auto, std::vector<std::string>& fired) {
                         Kelvo::DeviceCallback late =
                             Kelvo::MakeDeviceCallback([&fired](Kelvo::IKelvoDevice*) { fired.push_back("late"); });
                         d.RegisterRemovalCallback(late);
                     },
                     // Each dispatch runs the callbacks registered before it began.
                     {"first", "second"}, {"first", "second", "late"}, true},
        DispatchCase{"ClosesTheDevice", [](Kelvo::IKelvoDevice& d, auto, auto, auto&) { d.Close(); }, {"first"}, {}, false},
        DispatchCase{"FiresAgain",
                     [](Kelvo::IKelvoDevice& d, auto, auto, auto&) {
                         Node<GenApi::ICommand>(d, "FirePnPCallback")->Execute();
                     },
                     // The nested write does not start a dispatch of its own inside the running one.
                     {"first", "second"}, {"first", "second"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
