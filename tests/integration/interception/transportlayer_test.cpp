// The transport-layer adapter as a host meets it: enumeration through the plug-in, devices
// wrapped (or not) after creation, the creation observers in their order, and destruction of
// adapters and plain devices.
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;

// Asks run-time type information for the object behind the interface pointer. The spelling of
// typeid names is up to the compiler and usually carries extra characters, so the class name is
// searched for within it rather than compared whole. `device` must not be null, since typeid would
// then throw std::bad_typeid; callers assert that first.
bool IsDeviceAdapter(Kelvo::IKelvoDevice* device) {
    return std::string(typeid(*device).name()).find("CDevicePluginAdapter") != std::string::npos;
}

// Holds one transport layer per test, created after the base fixture is up and released before it
// goes down. Tests set P().behaviour once `tl` exists, so the hooks have to take effect on a layer
// that was already created.
class TransportLayerAdapter : public Interception {
protected:
    void SetUp() override {
        Interception::SetUp();
        tl = Factory().CreateTl(Kelvo::gcstring(kDeviceClass));
        ASSERT_NE(tl, nullptr);
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, so `tl` can still be null
        // here.
        if (tl)
            Factory().ReleaseTl(tl);
        Interception::TearDown();
    }
    static Kelvo::CDeviceInfo Foreign(const char* serial) {
        Kelvo::CDeviceInfo info;
        info.SetDeviceClass("Other");
        info.SetSerialNumber(serial);
        return info;
    }
    // Keeps the list's order, so comparing the result checks the position of each record as well
    // as its presence.
    static std::vector<std::string> Serials(const Kelvo::DeviceInfoList& list) {
        std::vector<std::string> serials;
        for (const Kelvo::CDeviceInfo& info : list)
            serials.push_back(info.GetSerialNumber().str());
        return serials;
    }

    Kelvo::ITransportLayer* tl = nullptr;
};

TEST_F(TransportLayerAdapter, APluginThatRemovesEveryRecordLeavesNothingToFind) {
    P().behaviour.onDevicesEnumerated = [](Kelvo::DeviceInfoList& devices) { devices.clear(); };
    Kelvo::DeviceInfoList list{Foreign("A"), Foreign("B")};
    EXPECT_EQ(tl->EnumerateDevices(list, true), 0);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"A", "B"})) << "appending keeps the caller's records";
    EXPECT_EQ(tl->EnumerateDevices(list), 0);
    EXPECT_TRUE(list.empty()) << "without appending the caller's list is emptied";
    // Both calls hand the plug-in 3 records, although the first was made with two of the caller's
    // already in the list: the hook sees what was newly found, not 5. That is why clearing its
    // list cannot remove A and B.
    EXPECT_EQ(J().Count("OnDevicesEnumerated 3"), 2u);
    Kelvo::DeviceInfoList all;
    EXPECT_EQ(Factory().EnumerateDevices(all), 0);
}

// The hook appends a fourth record to the three found. The return value counts what this call
// contributed, 3 + 1 = 4, while the list ends up with five entries because the caller's A stays in
// front; the added record is therefore list[4].
TEST_F(TransportLayerAdapter, APluginThatAddsARecordReportsItToo) {
    P().behaviour.onDevicesEnumerated = [](Kelvo::DeviceInfoList& devices) {
        Kelvo::CDeviceInfo extra(devices[0]);
        extra.SetSerialNumber("0815-9999");
        extra.SetFriendlyName("Added by the plug-in");
        extra.ClearAccessFlags();
        devices.push_back(extra);
    };
    Kelvo::DeviceInfoList list{Foreign("A")};
    EXPECT_EQ(tl->EnumerateDevices(list, true), 4);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"A", "0815-0000", "0815-0001", "0815-0002", "0815-9999"}));
    EXPECT_EQ(list[4].GetFriendlyName(), "Added by the plug-in");
}

// Target and filter are the same object here, so the filter entries must be taken out before the
// list is overwritten with results. Of the three cameras just the one whose serial matches
// remains.
TEST_F(TransportLayerAdapter, OneListAsTargetAndFilterFiltersByItsEntries) {
    Kelvo::CDeviceInfo wanted;
    wanted.SetSerialNumber("0815-0001");
    Kelvo::DeviceInfoList list{wanted};
    EXPECT_EQ(tl->EnumerateDevices(list, list), 1);
    EXPECT_EQ(Serials(list), (std::vector<std::string>{"0815-0001"}));
}

TEST_F(TransportLayerAdapter, EveryCreationSlotWrapsItsDevice) {
    Kelvo::DeviceInfoList devices;
    tl->EnumerateDevices(devices);
    // One device from each creation overload, by full name or by record, with and without a list
    // of strings. Records 0 and 1 are used twice, so two device objects for the same camera exist
    // side by side, each with its own device plug-in.
    std::vector<Kelvo::IKelvoDevice*> created{
        tl->CreateDevice(devices[0].GetFullName()),   tl->CreateDevice(devices[1], Kelvo::gcstring_vector()),
        tl->CreateDevice(devices[2]),                 tl->CreateFirstDevice(devices[0], Kelvo::gcstring_vector()),
        tl->CreateFirstDevice(devices[1])};
    for (Kelvo::IKelvoDevice* device : created) {
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(IsDeviceAdapter(device));
    }
    EXPECT_EQ(P().liveDevicePlugins.load(), 5);
    EXPECT_EQ(P().attachedDevice.load(), created.back()) << "the device plug-in is attached to what the host receives";
    // An unknown name yields null, not an exception.
    EXPECT_EQ(tl->CreateDevice(Kelvo::gcstring("no such device")), nullptr);
    for (Kelvo::IKelvoDevice* device : created)
        tl->DestroyDevice(device);
    EXPECT_EQ(J().Count("DestroyDevicePlugin"), 5u);
}

TEST_F(TransportLayerAdapter, APluginThatDeclinesEveryDeviceLeavesThemPlain) {
    P().behaviour.wrapDevice = [](const Kelvo::CDeviceInfo&) { return false; };
    Kelvo::IKelvoDevice* device = CreateDevice(1);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(IsDeviceAdapter(device));
    EXPECT_EQ(J().Count("CreateDevicePlugin 0815-0001"), 1u) << "asked with the device's own record";
    // Opening and closing give a wrongly attached device plug-in the chance to leave a journal
    // entry; the counts below expect none.
    device->Open(Kelvo::Control);
    device->Close();
    // Plain devices are destroyed by the wrapped transport layer.
    Factory().DestroyDevice(device);
    EXPECT_EQ(J().Count("OnOpening 1"), 0u);
    EXPECT_EQ(J().Count("DestroyDevicePlugin"), 0u);
}

// No live device stands behind either refused pointer: one was destroyed just before, the other is
// the address of an int. The layer has to recognise its devices by address, as a virtual call
// through such a pointer would be undefined.
TEST_F(TransportLayerAdapter, DestroyingAnythingElseIsRefused) {
    Kelvo::IKelvoDevice* device = CreateDevice();
    tl->DestroyDevice(device);
    EXPECT_THROW(tl->DestroyDevice(device), GenICam::LogicalErrorException) << "already destroyed";
    int notADevice = 0;
    EXPECT_THROW(tl->DestroyDevice(reinterpret_cast<Kelvo::IKelvoDevice*>(&notADevice)), GenICam::LogicalErrorException);
}

// A host observer that writes into the probe's journal.
class HostObserver : public Kelvo::IDeviceCreationObserver {
public:
    // The journal entry records serial, vendor name and number of injected documents as they stand
    // at the moment of the call, which reveals what ran earlier.
    void OnDeviceCreation(Kelvo::CDeviceInfo& info, Kelvo::gcstring_vector& injectedXml) override {
        Probe::Get().journal.Add("HostObserver " + info.GetSerialNumber().str() + " " + info.GetVendorName().str() + " " +
                                 std::to_string(injectedXml.size()));
        list = &injectedXml;
    }
    // Kept to compare addresses, not to read the list after the callback has returned.
    const Kelvo::gcstring_vector* list = nullptr;
};

// An injected document that changes nothing a test looks at.
constexpr const char* kHarmlessDocument =
    "<RegisterDescription ModelName=\"x\" VendorName=\"y\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
    "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
    "ToolTip=\"\" ProductGuid=\"11111111-2222-3333-4444-555555555555\" VersionGuid=\"11111111-2222-3333-4444-555555555556\" "
    "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
    "<Integer Name=\"InterceptedValue\"><Value>7</Value></Integer></RegisterDescription>";

TEST_F(TransportLayerAdapter, ThePluginSeesACreationBeforeTheHostsObserver) {
    const Kelvo::gcstring_vector* pluginList = nullptr;
    P().behaviour.onDeviceCreation = [&](Kelvo::CDeviceInfo& info, Kelvo::gcstring_vector& injectedXml) {
        // A record changed here must look unmodified, or the creation refuses it.
        info.SetVendorName("Intercepted");
        info.ClearAccessFlags();
        injectedXml.push_back(kHarmlessDocument);
        pluginList = &injectedXml;
    };
    auto* tlPrivate = dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    HostObserver observer;
    // The call returns the observer being replaced: null now, `&observer` when it is cleared
    // further down. The plug-in's own hook is not reported here, though it stays active.
    // `observer` lives on the stack, so it must be unregistered before the test ends.
    EXPECT_EQ(tlPrivate->SetDeviceCreationObserver(&observer), nullptr);
    Kelvo::IKelvoDevice* device = CreateDevice();
    ASSERT_NE(device, nullptr);
    // The entry's contents confirm the order too: "Intercepted" and the count 1 are both the work
    // of the plug-in's hook, so it had finished when the host's observer was called.
    EXPECT_EQ(J().Only({"OnDeviceCreation 0815-0000", "HostObserver 0815-0000 Intercepted 1", "CreateDevicePlugin 0815-0000"}),
              (std::vector<std::string>{"OnDeviceCreation 0815-0000", "HostObserver 0815-0000 Intercepted 1",
                                        "CreateDevicePlugin 0815-0000"}));
    EXPECT_EQ(observer.list, pluginList) << "both see the same list";
    EXPECT_EQ(device->GetDeviceInfo().GetVendorName(), "Intercepted") << "the device is built from the changed record";
    EXPECT_NE(device->GetNodeMap()->GetNode("InterceptedValue"), nullptr) << "the added document was merged";
    Factory().DestroyDevice(device);

    // Without a host observer only the plug-in hears of the creation.
    EXPECT_EQ(tlPrivate->SetDeviceCreationObserver(nullptr), &observer);
    // Without this the entries of the first creation would still be counted below.
    J().Clear();
    device = CreateDevice();
    EXPECT_EQ(J().Count("OnDeviceCreation 0815-0000"), 1u);
    EXPECT_EQ(J().Count("HostObserver 0815-0000 Intercepted 1"), 0u);
    Factory().DestroyDevice(device);
}

// Fails a creation at two stages: in the creation hook, before the plug-in is asked about a
// device, and then in the wrap decision, when the device already exists. The plug-in's exception
// must reach the caller with its type intact both times.
TEST_F(TransportLayerAdapter, APluginFailureDuringCreationLeavesNoDevice) {
    P().behaviour.onDeviceCreation = [](Kelvo::CDeviceInfo&, Kelvo::gcstring_vector&) {
        GC_THROW(AccessException, "probe", "camera 0 is reserved");
    };
    EXPECT_THROW(CreateDevice(), GenICam::AccessException);
    EXPECT_EQ(J().Count("CreateDevicePlugin 0815-0000"), 0u);

    // The first hook has to go, or creation would stop there again and not reach the wrap
    // decision.
    P().behaviour.onDeviceCreation = nullptr;
    // The return type is spelled out because the body has no return statement; it would be deduced
    // as void, which does not fit a hook that answers with a bool.
    P().behaviour.wrapDevice = [](const Kelvo::CDeviceInfo&) -> bool { GC_THROW(RuntimeException, "probe", "no"); };
    EXPECT_THROW(CreateDevice(), GenICam::RuntimeException);
    // The device made before the failure is gone: the layer is free to create it again.
    P().behaviour.wrapDevice = nullptr;
    Kelvo::IKelvoDevice* device = CreateDevice();
    ASSERT_NE(device, nullptr);
    device->Open(Kelvo::Control);
    Factory().DestroyDevice(device);
}

TEST_F(TransportLayerAdapter, ForwardsWhatItDoesNotIntercept) {
    EXPECT_EQ(tl->GetTlInfo().GetDeviceClass(), kDeviceClass);
    EXPECT_EQ(tl->CreateDeviceInfo().GetDeviceClass(), kDeviceClass);
    Kelvo::DeviceInfoList devices;
    tl->EnumerateDevices(devices);
    // Starts at a value other than the expected 1, so the check below proves that the call wrote
    // through the pointer.
    uint32_t access = 7;
    EXPECT_TRUE(tl->IsDeviceAccessible(devices[0], Kelvo::AccessModeSet{Kelvo::Control, Kelvo::Stream}, &access));
    EXPECT_EQ(access, 1u);
    GenApi::INodeMap* nodeMap = tl->GetNodeMap();
    EXPECT_NE(nodeMap, nullptr);
    tl->ReleaseNodeMap(nodeMap);
    auto* tlPrivate = dynamic_cast<Kelvo::ITransportLayerPrivate*>(tl);
    const uint8_t mark = 1;
    // Nothing is read back; the call just has to get through without throwing.
    tlPrivate->SetProperty(0x10001, &mark, 1);
    size_t size = 0;
    // With a null buffer and a size of 0 the call can deliver no data, only the property's length
    // through `size`.
    tlPrivate->GetProperty(0xE4F2, nullptr, &size);
    EXPECT_EQ(size, 8u);
}

} // namespace
