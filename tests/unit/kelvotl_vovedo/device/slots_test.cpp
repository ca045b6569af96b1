// The device's interfaces keep the host's slot order: IKelvoDevice 0-17 (destructor after them),
// IKelvoDevicePrivate 0-3, and the device template's CreateChunkNodeMap continuing that table at 4.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <abi/slotof.h>
#include <kelvo/internal/kelvodeviceprivateimpl.h>

namespace {

using VovEdoTest::SlotOf;
using VovEdoTest::SlotCase;
using Kelvo::IKelvoDevice;
using Kelvo::IKelvoDevicePrivate;
using Impl = Kelvo::CKelvoDevicePrivateImpl<Kelvo::IKelvoDevice>;

class DeviceSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(DeviceSlot, StaysInPlace) {
    EXPECT_EQ(GetParam().entry, GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, DeviceSlot,
    ::testing::Values(SlotCase{"Open", 0, SlotOf(&IKelvoDevice::Open)},
                      SlotCase{"Close", 1, SlotOf(&IKelvoDevice::Close)},
                      SlotCase{"IsOpen", 2, SlotOf(&IKelvoDevice::IsOpen)},
                      SlotCase{"GetAccessModeSet", 3, SlotOf(&IKelvoDevice::GetAccessModeSet)},
                      SlotCase{"GetDeviceInfo", 4, SlotOf(&IKelvoDevice::GetDeviceInfo)},
                      SlotCase{"GetStreamGrabberCount", 5, SlotOf(&IKelvoDevice::GetStreamGrabberCount)},
                      SlotCase{"GetStreamGrabber", 6, SlotOf(&IKelvoDevice::GetStreamGrabber)},
                      SlotCase{"AuxQuery7", 7, SlotOf(&IKelvoDevice::AuxQuery7)},
                      SlotCase{"GetNodeMap", 8, SlotOf(&IKelvoDevice::GetNodeMap)},
                      SlotCase{"AuxQuery9", 9, SlotOf(&IKelvoDevice::AuxQuery9)},
                      SlotCase{"AuxCreate10", 10, SlotOf(&IKelvoDevice::AuxCreate10)},
                      SlotCase{"AuxDestroy11", 11, SlotOf(&IKelvoDevice::AuxDestroy11)},
                      SlotCase{"AuxCreate12", 12, SlotOf(&IKelvoDevice::AuxCreate12)},
                      SlotCase{"AuxDestroy13", 13, SlotOf(&IKelvoDevice::AuxDestroy13)},
                      SlotCase{"AuxCreate14", 14, SlotOf(&IKelvoDevice::AuxCreate14)},
                      SlotCase{"AuxDestroy15", 15, SlotOf(&IKelvoDevice::AuxDestroy15)},
                      SlotCase{"RegisterRemovalCallback", 16, SlotOf(&IKelvoDevice::RegisterRemovalCallback)},
                      SlotCase{"DeregisterRemovalCallback", 17, SlotOf(&IKelvoDevice::DeregisterRemovalCallback)},
                      SlotCase{"CreateNodeMapFromXml", 0, SlotOf(&IKelvoDevicePrivate::CreateNodeMapFromXml)},
                      SlotCase{"IsChunkNodeMapSupported", 1, SlotOf(&IKelvoDevicePrivate::IsChunkNodeMapSupported)},
                      SlotCase{"IsChunkNodeMapAvailable", 2, SlotOf(&IKelvoDevicePrivate::IsChunkNodeMapAvailable)},
                      SlotCase{"Destroy", 3, SlotOf(&IKelvoDevicePrivate::Destroy)},
                      // IKelvoDevicePrivate is the template's primary base: the table goes on there.
                      SlotCase{"CreateChunkNodeMap", 4, SlotOf(&Impl::CreateChunkNodeMap)}),
    [](const auto& info) { return std::string(info.param.name); });

// The template's overriders sit in the private interface's own slots, not in new ones.
TEST(DeviceSlot, TemplateOverridesKeepTheirSlots) {
    EXPECT_EQ(SlotOf(&Impl::IsChunkNodeMapSupported), 1u);
    EXPECT_EQ(SlotOf(&Impl::IsChunkNodeMapAvailable), 2u);
}

} // namespace
