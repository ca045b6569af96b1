// The host interfaces keep the host's slot order on this compiler's ABI, and removal callbacks
// are owned, cloneable function objects.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <abi/slotof.h>

#include <kelvo/device.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/transportlayer.h>
#include <kelvo/xmlfileprovider.h>

using namespace Kelvo;

namespace {

using VovEdoTest::SlotOf;

// Probes: the first virtual a derived class adds shows where the base's table ends. A virtual
// destructor takes two entries on this ABI (complete and deleting).
struct TransportLayerProbe : ITransportLayer {
    virtual void Next() = 0;
};
struct DevicePrivateProbe : IKelvoDevicePrivate {
    virtual void Next() = 0;
};

struct SlotCase {
    const char* name;
    size_t expected;
    size_t actual;
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

using EnumerateFiltered = int (IDeviceFactory::*)(DeviceInfoList&, const DeviceInfoList&, bool);
using Enumerate = int (IDeviceFactory::*)(DeviceInfoList&, bool);
using CreateByName = IKelvoDevice* (IDeviceFactory::*)(const gcstring&);
using CreateInjected = IKelvoDevice* (IDeviceFactory::*)(const CDeviceInfo&, const gcstring_vector&);
using CreateInfo = IKelvoDevice* (IDeviceFactory::*)(const CDeviceInfo&);

const SlotCase kSlots[] = {
    {"EnumerateDevicesFiltered", 0, SlotOf(static_cast<EnumerateFiltered>(&IDeviceFactory::EnumerateDevices))},
    {"EnumerateDevices", 1, SlotOf(static_cast<Enumerate>(&IDeviceFactory::EnumerateDevices))},
    {"CreateDeviceByFullName", 2, SlotOf(static_cast<CreateByName>(&IDeviceFactory::CreateDevice))},
    {"CreateDeviceInjected", 3, SlotOf(static_cast<CreateInjected>(&IDeviceFactory::CreateDevice))},
    {"CreateDevice", 4, SlotOf(static_cast<CreateInfo>(&IDeviceFactory::CreateDevice))},
    {"CreateFirstDeviceInjected", 5, SlotOf(static_cast<CreateInjected>(&IDeviceFactory::CreateFirstDevice))},
    {"CreateFirstDevice", 6, SlotOf(static_cast<CreateInfo>(&IDeviceFactory::CreateFirstDevice))},
    {"DestroyDevice", 7, SlotOf(&IDeviceFactory::DestroyDevice)},
    {"IsDeviceAccessible", 8, SlotOf(&IDeviceFactory::IsDeviceAccessible)},
    {"GetTlInfo", 9, SlotOf(&ITransportLayer::GetTlInfo)},
    {"CreateDeviceInfo", 10, SlotOf(&ITransportLayer::CreateDeviceInfo)},
    {"TlGetNodeMap", 11, SlotOf(&ITransportLayer::GetNodeMap)},
    {"ReleaseNodeMap", 12, SlotOf(&ITransportLayer::ReleaseNodeMap)},
    {"TransportLayerDestructorAt13", 15, SlotOf(&TransportLayerProbe::Next)},

    {"AddRefTL", 0, SlotOf(&ITransportLayerPrivate::AddRefTL)},
    {"ReleaseTL", 1, SlotOf(&ITransportLayerPrivate::ReleaseTL)},
    {"AddRefInternal", 2, SlotOf(&ITransportLayerPrivate::AddRefInternal)},
    {"ReleaseInternal", 3, SlotOf(&ITransportLayerPrivate::ReleaseInternal)},
    {"SetDeviceCreationObserver", 4, SlotOf(&ITransportLayerPrivate::SetDeviceCreationObserver)},
    {"SetProperty", 5, SlotOf(&ITransportLayerPrivate::SetProperty)},
    {"GetProperty", 6, SlotOf(&ITransportLayerPrivate::GetProperty)},

    {"OnDeviceCreation", 0, SlotOf(&IDeviceCreationObserver::OnDeviceCreation)},

    {"HasXmlFile", 0, SlotOf(&IXmlFileProviderPrivate::HasXmlFile)},
    {"GetXmlFile", 1, SlotOf(&IXmlFileProviderPrivate::GetXmlFile)},
    {"ReadXmlFile", 2, SlotOf(&IXmlFileProviderPrivate::ReadXmlFile)},

    {"Open", 0, SlotOf(&IKelvoDevice::Open)},
    {"Close", 1, SlotOf(&IKelvoDevice::Close)},
    {"IsOpen", 2, SlotOf(&IKelvoDevice::IsOpen)},
    {"GetAccessModeSet", 3, SlotOf(&IKelvoDevice::GetAccessModeSet)},
    {"GetDeviceInfo", 4, SlotOf(&IKelvoDevice::GetDeviceInfo)},
    {"GetStreamGrabberCount", 5, SlotOf(&IKelvoDevice::GetStreamGrabberCount)},
    {"GetStreamGrabber", 6, SlotOf(&IKelvoDevice::GetStreamGrabber)},
    {"AuxQuery7", 7, SlotOf(&IKelvoDevice::AuxQuery7)},
    {"DeviceGetNodeMap", 8, SlotOf(&IKelvoDevice::GetNodeMap)},
    {"AuxQuery9", 9, SlotOf(&IKelvoDevice::AuxQuery9)},
    {"AuxCreate10", 10, SlotOf(&IKelvoDevice::AuxCreate10)},
    {"AuxDestroy11", 11, SlotOf(&IKelvoDevice::AuxDestroy11)},
    {"AuxCreate12", 12, SlotOf(&IKelvoDevice::AuxCreate12)},
    {"AuxDestroy13", 13, SlotOf(&IKelvoDevice::AuxDestroy13)},
    {"AuxCreate14", 14, SlotOf(&IKelvoDevice::AuxCreate14)},
    {"AuxDestroy15", 15, SlotOf(&IKelvoDevice::AuxDestroy15)},
    {"RegisterRemovalCallback", 16, SlotOf(&IKelvoDevice::RegisterRemovalCallback)},
    {"DeregisterRemovalCallback", 17, SlotOf(&IKelvoDevice::DeregisterRemovalCallback)},

    {"CreateNodeMapFromXml", 0, SlotOf(&IKelvoDevicePrivate::CreateNodeMapFromXml)},
    {"IsChunkNodeMapSupported", 1, SlotOf(&IKelvoDevicePrivate::IsChunkNodeMapSupported)},
    {"IsChunkNodeMapAvailable", 2, SlotOf(&IKelvoDevicePrivate::IsChunkNodeMapAvailable)},
    {"DeviceDestroy", 3, SlotOf(&IKelvoDevicePrivate::Destroy)},
    {"DevicePrivateContinuesAt4", 4, SlotOf(&DevicePrivateProbe::Next)},

    {"GrabberOpen", 0, SlotOf(&IStreamGrabber::Open)},
    {"GrabberClose", 1, SlotOf(&IStreamGrabber::Close)},
    {"GrabberIsOpen", 2, SlotOf(&IStreamGrabber::IsOpen)},
    {"RegisterBuffer", 3, SlotOf(&IStreamGrabber::RegisterBuffer)},
    {"DeregisterBuffer", 4, SlotOf(&IStreamGrabber::DeregisterBuffer)},
    {"PrepareGrab", 5, SlotOf(&IStreamGrabber::PrepareGrab)},
    {"FinishGrab", 6, SlotOf(&IStreamGrabber::FinishGrab)},
    {"QueueBuffer", 7, SlotOf(&IStreamGrabber::QueueBuffer)},
    {"CancelGrab", 8, SlotOf(&IStreamGrabber::CancelGrab)},
    {"RetrieveResult", 9, SlotOf(&IStreamGrabber::RetrieveResult)},
    {"GetWaitObject", 10, SlotOf(&IStreamGrabber::GetWaitObject)},
    {"GrabberGetNodeMap", 11, SlotOf(&IStreamGrabber::GetNodeMap)},
    {"SetPendingError", 12, SlotOf(&IStreamGrabber::SetPendingError)},

    // Deleting destructor first (two entries here), then invoke and clone.
    {"CallbackInvoke", 2, SlotOf(&DeviceCallbackFunction::operator())},
    {"CallbackClone", 3, SlotOf(&DeviceCallbackFunction::Clone)},
};

class SlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotTest, SitsInTheHostsSlot) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, SlotTest, ::testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCallbackTest, CopiesCloneTheFunctionAndInvokeIt) {
    std::vector<IKelvoDevice*> seen;
    DeviceCallback callback = MakeDeviceCallback([&seen](IKelvoDevice* device) { seen.push_back(device); });
    ASSERT_TRUE(callback.IsValid());

    DeviceCallback copy = callback;
    EXPECT_NE(copy.GetFunction(), callback.GetFunction()) << "a copy owns its own clone";
    auto* device = reinterpret_cast<IKelvoDevice*>(&seen);
    copy(device);
    callback(nullptr);
    EXPECT_EQ(seen, (std::vector<IKelvoDevice*>{device, nullptr}));

    DeviceCallback empty;
    EXPECT_FALSE(empty.IsValid());
    empty(device); // does nothing
    empty = copy;
    EXPECT_TRUE(empty.IsValid());
}

struct Client {
    int calls = 0;
    void OnRemoval(IKelvoDevice*) { ++calls; }
};

TEST(DeviceCallbackTest, MemberCallbacksReachTheirClient) {
    Client client;
    DeviceCallback callback = MakeDeviceCallback(client, &Client::OnRemoval);
    DeviceCallback copy(callback);
    callback(nullptr);
    copy(nullptr);
    EXPECT_EQ(client.calls, 2);
}

} // namespace
