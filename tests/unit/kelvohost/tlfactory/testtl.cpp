// A small transport-layer plug-in for the factory's tests, built in several variants:
//   TESTTL_DEVICE_CLASS  the device class it offers
//   TESTTL_LABEL         its VendorName, the vendor of its devices, and the key of its counters
//   TESTTL_SERIALS       comma-separated serial numbers of its devices, in the order it lists them
//   TESTTL_OFFERS        0: GetTLInfoList offers nothing
//   TESTTL_REENTER       GetTLInfoList asks the factory for its transport layers, as a plug-in
//                        that reaches the factory while being loaded does
// At run time TESTTL_FAILURE=<label>:<mode> makes the variant with that label fail: "enumerate"
// (EnumerateDevices throws), "create-null" (Create returns null), "create-throw" (Create throws).
// It keeps the reference protocol of a real transport layer (external and internal counts under a
// lock of their own, the hand-back through CTlFactory::ReleaseTl outside it) and records what
// happened in counters that live in the test program, so that they outlive the module.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <genapi/exceptions.h>
#include <kelvo/device.h>
#include <kelvo/tlfactory.h>
#include <kelvo/transportlayer.h>

#include "testtlcounters.h"

using namespace Kelvo;

#ifndef TESTTL_OFFERS
#define TESTTL_OFFERS 1
#endif

namespace {

constexpr const char* kSource = "tests/unit/kelvohost/tlfactory/testtl";

TestTlCounters& Counters() {
    static TestTlCounters unused;
    TestTlCounters* counters = TestTlCountersFor ? TestTlCountersFor(TESTTL_LABEL) : nullptr;
    return counters ? *counters : unused;
}

std::vector<std::string> Serials() {
    std::vector<std::string> serials;
    std::string list = TESTTL_SERIALS;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        serials.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return serials;
}

bool Fails(const char* mode) {
    const char* failure = std::getenv("TESTTL_FAILURE");
    return failure && std::string(failure) == std::string(TESTTL_LABEL) + ":" + mode;
}

CDeviceInfo MakeDeviceInfo(const std::string& serial) {
    CDeviceInfo info;
    info.SetDeviceClass(TESTTL_DEVICE_CLASS);
    info.SetSerialNumber(serial.c_str());
    info.SetVendorName(TESTTL_LABEL);
    info.SetModelName("Test");
    info.SetFullName(gcstring(TESTTL_LABEL) + " (" + serial.c_str() + ")");
    info.SetFriendlyName(gcstring("Test ") + TESTTL_LABEL + " " + serial.c_str());
    info.SetUserDefinedName("");
    info.ClearUserProvidedFlag();
    info.ClearAccessFlags();
    return info;
}

CTlInfo MakeTlInfo() {
    CTlInfo info;
    info.SetDeviceClass(TESTTL_DEVICE_CLASS);
    info.SetVendorName(TESTTL_LABEL);
    info.SetFriendlyName(TESTTL_LABEL);
    info.SetFullName(gcstring("Test/") + TESTTL_DEVICE_CLASS);
    return info;
}

class CTestDevice : public IKelvoDevice, public IKelvoDevicePrivate {
public:
    explicit CTestDevice(const CDeviceInfo& info) : m_info(info) { ++Counters().liveDevices; }
    ~CTestDevice() override { --Counters().liveDevices; }

    void Open(AccessModeSet mode) override {
        m_mode = mode;
        m_open = true;
    }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    AccessModeSet GetAccessModeSet() const override { return m_mode; }
    const CDeviceInfo& GetDeviceInfo() const override { return m_info; }
    uint32_t GetStreamGrabberCount() const override { return 0; }
    IStreamGrabber* GetStreamGrabber(uint32_t) override { return nullptr; }
    void* AuxQuery7() override { return nullptr; }
    GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    void* AuxQuery9() override { return nullptr; }
    void* AuxCreate10() override { return nullptr; }
    void AuxDestroy11(void*) override {}
    void* AuxCreate12() override { return nullptr; }
    void AuxDestroy13(void*) override {}
    void* AuxCreate14() override { return nullptr; }
    void AuxDestroy15(void*) override {}
    DeviceCallbackHandle RegisterRemovalCallback(DeviceCallback&) override { return 0; }
    bool DeregisterRemovalCallback(DeviceCallbackHandle) override { return false; }

    void CreateNodeMapFromXml(const std::vector<uint8_t>&, const gcstring_vector&, bool) override {}
    bool IsChunkNodeMapSupported() override { return false; }
    bool IsChunkNodeMapAvailable() override { return false; }
    void Destroy() override { delete this; }

private:
    CDeviceInfo m_info;
    AccessModeSet m_mode;
    bool m_open = false;
};

class CTestTl : public ITransportLayer, public ITransportLayerPrivate {
public:
    CTestTl() { ++Counters().creates; }
    ~CTestTl() override {
        while (!m_devices.empty()) {
            IKelvoDevice* device = *m_devices.begin();
            m_devices.erase(m_devices.begin());
            dynamic_cast<IKelvoDevicePrivate*>(device)->Destroy();
            --m_internal;
        }
        ++Counters().destroys;
        if (std::getenv("TESTTL_REPORT"))
            std::fprintf(stderr, "destroyed %s\n", TESTTL_LABEL);
    }

    int EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append) override {
        ++Counters().enumerations;
        ++Counters().inside;
        struct Leave {
            ~Leave() { --Counters().inside; }
        } leave;
        if (Counters().whileEnumerating)
            Counters().whileEnumerating();
        return List(list, filter, append);
    }
    int EnumerateDevices(DeviceInfoList& list, bool append) override { return EnumerateDevices(list, DeviceInfoList(), append); }

    IKelvoDevice* CreateDevice(const gcstring& fullName) override {
        DeviceInfoList list;
        List(list, DeviceInfoList(), false);
        for (const CDeviceInfo& info : list) {
            if (info.GetFullName() == fullName)
                return CreateDevice(info);
        }
        return nullptr;
    }
    IKelvoDevice* CreateDevice(const CDeviceInfo& info, const gcstring_vector&) override { return Create(info, false); }
    IKelvoDevice* CreateDevice(const CDeviceInfo& info) override { return Create(info, false); }
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector&) override { return Create(info, true); }
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info) override { return Create(info, true); }

    void DestroyDevice(IKelvoDevice* device) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_devices.erase(device) == 0)
                GC_THROW(LogicalErrorException, kSource, "Trying to destroy device which hasn't been created by me");
        }
        dynamic_cast<IKelvoDevicePrivate*>(device)->Destroy();
        ReleaseInternal();
    }

    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet, uint32_t* accessInfo) override {
        DeviceInfoList found;
        const bool accessible = List(found, DeviceInfoList{info}, false) > 0;
        if (accessInfo)
            *accessInfo = accessible ? 1 : 0;
        return accessible;
    }

    CTlInfo GetTlInfo() override { return MakeTlInfo(); }
    CDeviceInfo CreateDeviceInfo() override {
        CDeviceInfo info;
        info.SetDeviceClass(TESTTL_DEVICE_CLASS);
        return info;
    }
    GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    void ReleaseNodeMap(GenApi::INodeMap*) override {}

    uint32_t AddRefTL() override {
        ++Counters().addRefs;
        std::lock_guard<std::mutex> guard(m_lock);
        return ++m_external;
    }
    uint32_t ReleaseTL() override {
        ++Counters().releases;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_external > 0)
            --m_external;
        return m_external + (m_internal != 0 ? 1 : 0);
    }
    uint32_t AddRefInternal() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return ++m_internal;
    }
    uint32_t ReleaseInternal() override {
        uint32_t remaining = 0;
        bool handBack = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_internal > 0)
                --m_internal;
            remaining = m_internal;
            if (m_internal == 0 && m_external == 0) {
                m_external = 1;
                handBack = true;
            }
        }
        if (handBack) {
            // The last device went after the last holder: hand back to the factory, which may
            // destroy this object before the call returns.
            ++Counters().handBacks;
            CTlFactory::GetInstance().ReleaseTl(this);
        }
        return remaining;
    }
    IDeviceCreationObserver* SetDeviceCreationObserver(IDeviceCreationObserver* observer) override {
        std::lock_guard<std::mutex> guard(m_lock);
        IDeviceCreationObserver* previous = m_observer;
        m_observer = observer;
        return previous;
    }
    void SetProperty(uint32_t, const void*, size_t) override {}
    void GetProperty(uint32_t, void*, size_t* size) override {
        if (size)
            *size = 0;
    }

private:
    static bool Matches(const CDeviceInfo& info, const DeviceInfoList& filter) {
        if (filter.empty())
            return true;
        for (const CDeviceInfo& entry : filter) {
            if (info.IsSubset(entry))
                return true;
        }
        return false;
    }

    // The devices matching `filter`, for the factory and for this layer's own lookups.
    int List(DeviceInfoList& list, const DeviceInfoList& filter, bool append) {
        if (Fails("enumerate"))
            GC_THROW(RuntimeException, kSource, "Enumeration failed on purpose");
        if (!append)
            list.clear();
        int added = 0;
        for (const std::string& serial : Serials()) {
            CDeviceInfo info = MakeDeviceInfo(serial);
            if (Matches(info, filter)) {
                list.push_back(info);
                ++added;
            }
        }
        return added;
    }

    IKelvoDevice* Create(const CDeviceInfo& request, bool takeFirst) {
        DeviceInfoList found;
        const int count = List(found, DeviceInfoList{request}, false);
        if (count == 0)
            GC_THROW(RuntimeException, kSource, "No device is available or no device contains the provided device info properties");
        if (count > 1 && !takeFirst)
            GC_THROW(RuntimeException, kSource, "Too many devices (%d) match the provided device info properties", count);
        auto* device = new CTestDevice(found[0]);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_devices.insert(device);
        }
        AddRefInternal();
        return device;
    }

    std::mutex m_lock; // the counts, the devices and the observer
    std::set<IKelvoDevice*> m_devices;
    IDeviceCreationObserver* m_observer = nullptr;
    uint32_t m_external = 0;
    uint32_t m_internal = 0;
};

ITransportLayer* g_tl = nullptr;

} // namespace

extern "C" bool GetTLInfoList(TlInfoList& list, bool append) {
    if (!TESTTL_OFFERS)
        return false;
#ifdef TESTTL_REENTER
    TlInfoList loadedSoFar;
    CTlFactory::GetInstance().EnumerateTls(loadedSoFar);
#endif
    if (!append)
        list.clear();
    list.push_back(MakeTlInfo());
    return true;
}

extern "C" ITransportLayer* Create(const CTlInfo& info) {
    if (info.GetDeviceClass() != TESTTL_DEVICE_CLASS || Fails("create-null"))
        return nullptr;
    if (Fails("create-throw"))
        GC_THROW(RuntimeException, kSource, "Creation failed on purpose");
    if (!g_tl)
        g_tl = new CTestTl;
    return g_tl;
}

extern "C" void Destroy(ITransportLayer* tl) {
    if (!tl)
        return;
    if (Counters().inside > 0)
        ++Counters().destroyedWhileInside;
    // A layer that owns worker threads stops and joins them here; they may be using the factory.
    if (Counters().destroyThread) {
        std::thread worker(Counters().destroyThread);
        worker.join();
    }
    if (tl == g_tl)
        g_tl = nullptr;
    if (auto* own = dynamic_cast<CTestTl*>(tl))
        delete own;
}
