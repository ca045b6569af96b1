// The example plug-in, FaultInjection.so, as its guide tells a user to run it: found in the default
// plug-in folder beside the host library, configured by its variables.
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;

class FaultInjection : public Interception {
protected:
    void SetUp() override {
        Interception::SetUp();
        m_env.Unset("KELVO_PLUGIN_DIR");
        m_env.Set(kSetting, "FaultInjection.so");
        for (const char* name : {"FAULTINJECT_SERIALS", "FAULTINJECT_NAME_SUFFIX", "FAULTINJECT_STAMP", "FAULTINJECT_FAIL_EVERY"})
            m_env.Unset(name);
    }
};

TEST_F(FaultInjection, HidesTheCamerasNotListedAndRenamesTheOthers) {
    m_env.Set("FAULTINJECT_SERIALS", "0815-0000,0815-0002");
    const Kelvo::DeviceInfoList devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].GetSerialNumber(), "0815-0000");
    EXPECT_EQ(devices[0].GetFriendlyName(), "Dravik Emulation (0815-0000) [fault injection]");
    EXPECT_EQ(devices[1].GetSerialNumber(), "0815-0002");
    Kelvo::IKelvoDevice* device = Factory().CreateDevice(devices[1]);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceInfo().GetFriendlyName(), "Dravik Emulation (0815-0002) [fault injection]");
    Factory().DestroyDevice(device);
    // A hidden camera cannot be created from a record filled in by hand either.
    Kelvo::CDeviceInfo hidden;
    hidden.SetDeviceClass(kDeviceClass);
    hidden.SetSerialNumber("0815-0001");
    EXPECT_THROW(Factory().CreateDevice(hidden), GenICam::AccessException);
}

TEST_F(FaultInjection, StampsFrameNumbersAndFailsEveryNthImage) {
    m_env.Set("FAULTINJECT_NAME_SUFFIX", "");
    m_env.Set("FAULTINJECT_STAMP", "1");
    m_env.Set("FAULTINJECT_FAIL_EVERY", "3");
    EXPECT_EQ(Devices()[0].GetFriendlyName(), "Dravik Emulation (0815-0000)");
    Kelvo::IKelvoDevice* device = CreateDevice();
    {
        Camera camera(device);
        camera.Prepare(2);
        camera.QueueAll();
        camera.Start();
        for (uint32_t frame = 1; frame <= 6; ++frame) {
            Kelvo::GrabResult result;
            ASSERT_TRUE(camera.Next(result));
            uint32_t stamped = 0;
            std::memcpy(&stamped, result.Buffer, sizeof stamped);
            EXPECT_EQ(stamped, frame);
            if (frame % 3 == 0) {
                EXPECT_EQ(result.Status, Kelvo::Failed) << "frame " << frame;
                EXPECT_EQ(result.ErrorCode, 0xE1FA0001u);
                EXPECT_EQ(std::string(result.ErrorDescription.c_str()),
                          "Failure injected by the interception plug-in (frame " + std::to_string(frame) + ")");
            } else {
                EXPECT_EQ(result.Status, Kelvo::Grabbed) << "frame " << frame;
            }
            camera.Stream().QueueBuffer(result.Handle);
        }
        camera.End();
    }
    device->Close();
    Factory().DestroyDevice(device);
}

TEST_F(FaultInjection, WithoutResultChangesTheGrabbersStayDirect) {
    Kelvo::IKelvoDevice* device = CreateDevice();
    device->Open(Kelvo::Control);
    Kelvo::IStreamGrabber* grabber = device->GetStreamGrabber(0);
    EXPECT_EQ(std::string(typeid(*grabber).name()).find("CStreamGrabberPluginAdapter"), std::string::npos);
    device->Close();
    Factory().DestroyDevice(device);
}

} // namespace
