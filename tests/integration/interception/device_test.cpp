// The device adapter: the plug-in told of opening and closing (with the access modes, and after
// failures as the device reports them), one stream-grabber adapter per index even when two threads
// ask at once, removal callbacks that name the adapter, and the clean-up when the device goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;

class DeviceAdapter : public Interception {
protected:
    void SetUp() override {
        Interception::SetUp();
        device = CreateDevice();
        ASSERT_NE(device, nullptr);
        J().Clear();
    }
    void TearDown() override {
        if (device)
            Factory().DestroyDevice(device);
        Interception::TearDown();
    }
    const std::vector<std::string> kOpenClose{"OnOpening 1", "OnOpening 3", "OnOpened",
                                              "OnClosing",   "OnClosed"};

    Kelvo::IKelvoDevice* device = nullptr;
};

TEST_F(DeviceAdapter, OpeningShowsThePluginTheAccessModes) {
    device->Open(Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Stream});
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->GetAccessModeSet(), (Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Stream}));
    device->Close();
    EXPECT_EQ(J().Only(kOpenClose), (std::vector<std::string>{"OnOpening 3", "OnOpened", "OnClosing", "OnClosed"}));
}

TEST_F(DeviceAdapter, TheDeviceOpensWithTheModesThePluginLeaves) {
    P().behaviour.onOpening = [](Kelvo::AccessModeSet& mode) { mode.set(Kelvo::Exclusive); };
    device->Open(Kelvo::Control);
    EXPECT_EQ(device->GetAccessModeSet(), (Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Exclusive}));
    device->Close();
}

TEST_F(DeviceAdapter, AnOpenThatFailsIsNotReportedAsOpened) {
    device->Open(Kelvo::Control);
    EXPECT_THROW(device->Open(Kelvo::Control), GenICam::LogicalErrorException);
    EXPECT_EQ(J().Only(kOpenClose), (std::vector<std::string>{"OnOpening 1", "OnOpened", "OnOpening 1"}));
    // A plug-in that refuses the open keeps the device closed.
    device->Close();
    J().Clear();
    P().behaviour.onOpening = [](Kelvo::AccessModeSet&) { GC_THROW(AccessException, "probe", "not now"); };
    EXPECT_THROW(device->Open(Kelvo::Control), GenICam::AccessException);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(J().Only(kOpenClose), (std::vector<std::string>{"OnOpening 1"}));
}

TEST_F(DeviceAdapter, AFailedCloseOfAClosedDeviceStillEndsWithOnClosed) {
    EXPECT_THROW(device->Close(), GenICam::RuntimeException);
    EXPECT_EQ(J().Only(kOpenClose), (std::vector<std::string>{"OnClosing", "OnClosed"}));
}

TEST_F(DeviceAdapter, DestroyingAnOpenDeviceClosesItThroughThePlugin) {
    device->Open(Kelvo::Control);
    Kelvo::IStreamGrabber* grabber = device->GetStreamGrabber(0);
    ASSERT_NE(grabber, nullptr);
    Factory().DestroyDevice(device);
    device = nullptr;
    EXPECT_EQ(J().Only({"OnClosing", "OnClosed", "DestroyStreamGrabberPlugin", "DestroyDevicePlugin"}),
              (std::vector<std::string>{"OnClosing", "OnClosed", "DestroyStreamGrabberPlugin", "DestroyDevicePlugin"}));
}

TEST_F(DeviceAdapter, OneStreamGrabberAdapterPerIndex) {
    Kelvo::IStreamGrabber* first = device->GetStreamGrabber(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(device->GetStreamGrabber(0), first);
    EXPECT_EQ(J().Count("CreateStreamGrabberPlugin 0"), 1u);
    EXPECT_EQ(P().attachedStreamGrabber.load(), first);
    EXPECT_EQ(device->GetStreamGrabber(1), nullptr) << "the device has one grabber";
    EXPECT_EQ(J().Count("CreateStreamGrabberPlugin 1"), 0u);
    EXPECT_EQ(device->GetStreamGrabberCount(), 1u);
}

TEST_F(DeviceAdapter, ADeclinedStreamGrabberStaysPlainAndThePluginIsAskedAgain) {
    P().behaviour.wrapStreamGrabber = [](uint32_t) { return false; };
    Kelvo::IStreamGrabber* plain = device->GetStreamGrabber(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(device->GetStreamGrabber(0), plain);
    EXPECT_EQ(J().Count("CreateStreamGrabberPlugin 0"), 2u);
    EXPECT_EQ(J().Count("AttachStreamGrabber"), 0u);
}

TEST_F(DeviceAdapter, TwoThreadsAskingAtOnceEndWithOneAdapterAndOnePluginObject) {
    // Both requests are inside CreateStreamGrabberPlugin together before either goes on.
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    P().behaviour.onCreateStreamGrabberPlugin = [&](uint32_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return inside >= 2; });
    };
    Kelvo::IStreamGrabber* got[2] = {nullptr, nullptr};
    std::thread other([&] { got[1] = device->GetStreamGrabber(0); });
    got[0] = device->GetStreamGrabber(0);
    other.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(P().streamGrabberPluginsCreated.load(), 2);
    EXPECT_EQ(P().liveStreamGrabberPlugins.load(), 1) << "the object of the adapter that lost went back";
    EXPECT_EQ(J().Count("DestroyStreamGrabberPlugin"), 1u);
    EXPECT_EQ(device->GetStreamGrabber(0), got[0]);
}

TEST_F(DeviceAdapter, RemovalCallbacksNameTheAdapter) {
    std::vector<Kelvo::IKelvoDevice*> fired;
    Kelvo::DeviceCallback callback = Kelvo::MakeDeviceCallback([&](Kelvo::IKelvoDevice* which) { fired.push_back(which); });
    device->Open(Kelvo::Control);
    const Kelvo::DeviceCallbackHandle handle = device->RegisterRemovalCallback(callback);
    EXPECT_NE(handle, 0u);
    Execute(*device, "FirePnPCallback");
    EXPECT_EQ(fired, std::vector<Kelvo::IKelvoDevice*>{device});
    EXPECT_TRUE(device->DeregisterRemovalCallback(handle));
    Execute(*device, "FirePnPCallback");
    EXPECT_EQ(fired.size(), 1u);
    device->Close();
}

TEST_F(DeviceAdapter, ForwardsWhatItDoesNotIntercept) {
    EXPECT_EQ(device->GetDeviceInfo().GetSerialNumber(), "0815-0000");
    EXPECT_NE(device->GetNodeMap(), nullptr);
    EXPECT_EQ(device->AuxQuery7(), nullptr);
    auto* devicePrivate = dynamic_cast<Kelvo::IKelvoDevicePrivate*>(device);
    ASSERT_NE(devicePrivate, nullptr);
    EXPECT_FALSE(devicePrivate->IsChunkNodeMapSupported());
    EXPECT_FALSE(devicePrivate->IsChunkNodeMapAvailable());
    // Only the transport-layer adapter destroys a device adapter, and its node map stays.
    devicePrivate->Destroy();
    devicePrivate->CreateNodeMapFromXml({}, {}, false);
    EXPECT_NE(device->GetNodeMap()->GetNode("Width"), nullptr);
}

} // namespace
