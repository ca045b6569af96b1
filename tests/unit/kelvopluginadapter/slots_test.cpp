// A plug-in compiled elsewhere meets the adapters through slot numbers: the three plug-in
// interfaces keep their slots, and the adapters' own slots follow the host tables they extend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <abi/slotof.h>
#include <kelvopluginadapter/devicepluginadapter.h>
#include <kelvoplugin/interceptionplugin.h>
#include <kelvopluginadapter/streamgrabberpluginadapter.h>
#include <kelvopluginadapter/streamgrabberworkerthread.h>
#include <kelvopluginadapter/transportlayerpluginadapter.h>

namespace {

using VovEdoTest::SlotCase;
using VovEdoTest::SlotOf;

using GrabberAdapter = Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, Kelvo::CStreamGrabberWorkerThread>;
using DeviceAdapter = Kelvo::CDevicePluginAdapter<Kelvo::IKelvoDevice, GrabberAdapter>;
using TlAdapter = Kelvo::CTransportLayerPluginAdapter<Kelvo::ITransportLayer, DeviceAdapter>;

std::vector<SlotCase> InterfaceSlots() {
    using namespace Kelvo;
    return {
        {"CreateDevicePlugin", 0, SlotOf(&ITransportLayerPlugin::CreateDevicePlugin)},
        {"DestroyDevicePlugin", 1, SlotOf(&ITransportLayerPlugin::DestroyDevicePlugin)},
        {"TlOnDeviceCreation", 2, SlotOf(&ITransportLayerPlugin::OnDeviceCreation)},
        {"OnDevicesEnumerated", 3, SlotOf(&ITransportLayerPlugin::OnDevicesEnumerated)},
        {"AttachDevice", 0, SlotOf(&IDevicePlugin::AttachDevice)},
        {"CreateStreamGrabberPlugin", 1, SlotOf(&IDevicePlugin::CreateStreamGrabberPlugin)},
        {"DestroyStreamGrabberPlugin", 2, SlotOf(&IDevicePlugin::DestroyStreamGrabberPlugin)},
        {"OnOpening", 3, SlotOf(&IDevicePlugin::OnOpening)},
        {"OnOpened", 4, SlotOf(&IDevicePlugin::OnOpened)},
        {"OnClosing", 5, SlotOf(&IDevicePlugin::OnClosing)},
        {"OnClosed", 6, SlotOf(&IDevicePlugin::OnClosed)},
        {"AttachStreamGrabber", 0, SlotOf(&IStreamGrabberPlugin::AttachStreamGrabber)},
        {"OnResult", 1, SlotOf(&IStreamGrabberPlugin::OnResult)},
        {"OnPreparingGrab", 2, SlotOf(&IStreamGrabberPlugin::OnPreparingGrab)},
        {"OnGrabPrepared", 3, SlotOf(&IStreamGrabberPlugin::OnGrabPrepared)},
        {"OnFinishingGrab", 4, SlotOf(&IStreamGrabberPlugin::OnFinishingGrab)},
        {"OnGrabFinished", 5, SlotOf(&IStreamGrabberPlugin::OnGrabFinished)},
        {"OnWorkerStarted", 6, SlotOf(&IStreamGrabberPlugin::OnWorkerStarted)},
    };
}

class PluginInterfaceSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(PluginInterfaceSlot, IsFixed) {
    EXPECT_EQ(GetParam().entry, GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Slots, PluginInterfaceSlot, ::testing::ValuesIn(InterfaceSlots()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterSlot, AttachAndDetachFollowTheTransportLayerTable) {
    // Slots 14 and 15 after the destructor at 13, which takes two entries on this ABI.
    EXPECT_EQ(SlotOf(&TlAdapter::Attach), 15u);
    EXPECT_EQ(SlotOf(&TlAdapter::Detach), 16u);
    EXPECT_EQ(SlotOf(&TlAdapter::ReleaseNodeMap), 12u);
}

TEST(AdapterSlot, DeviceAndGrabberAdaptersKeepTheHostTables) {
    EXPECT_EQ(SlotOf(&DeviceAdapter::GetStreamGrabber), 6u);
    EXPECT_EQ(SlotOf(&DeviceAdapter::DeregisterRemovalCallback), 17u);
    EXPECT_EQ(SlotOf(&GrabberAdapter::RetrieveResult), 9u);
    EXPECT_EQ(SlotOf(&GrabberAdapter::SetPendingError), 12u);
}

} // namespace
