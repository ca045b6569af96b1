#pragma once
// A transport layer of the tests' own on CTransportLayerBase<ITransportLayer>, its fake devices and
// the fixture the base's suites share.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <environment/scopedenvironment.h>
#include <kelvo/devicefilter.h>
#include <kelvo/internal/transportlayerprivateimpl.h>
#include <logcapture/logcapture.h>

namespace TransportLayerTest {

using GenICam::gcstring;
using Kelvo::CDeviceInfo;
using Kelvo::DeviceInfoList;

constexpr const char* kTestClass = "TestClass";

// A device that counts its destructions; it implements IKelvoDevicePrivate unless told otherwise.
class FakeDevice : public Kelvo::IKelvoDevice {
public:
    explicit FakeDevice(const CDeviceInfo& info, int* destroyed) : m_info(info), m_destroyed(destroyed) {}
    void Open(Kelvo::AccessModeSet) override {}
    void Close() override {}
    bool IsOpen() const override { return false; }
    Kelvo::AccessModeSet GetAccessModeSet() const override { return {}; }
    const CDeviceInfo& GetDeviceInfo() const override { return m_info; }
    uint32_t GetStreamGrabberCount() const override { return 0; }
    Kelvo::IStreamGrabber* GetStreamGrabber(uint32_t) override { return nullptr; }
    void* AuxQuery7() override { return nullptr; }
    GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    void* AuxQuery9() override { return nullptr; }
    void* AuxCreate10() override { return nullptr; }
    void AuxDestroy11(void*) override {}
    void* AuxCreate12() override { return nullptr; }
    void AuxDestroy13(void*) override {}
    void* AuxCreate14() override { return nullptr; }
    void AuxDestroy15(void*) override {}
    Kelvo::DeviceCallbackHandle RegisterRemovalCallback(Kelvo::DeviceCallback&) override { return 1; }
    bool DeregisterRemovalCallback(Kelvo::DeviceCallbackHandle) override { return false; }

protected:
    CDeviceInfo m_info;
    int* m_destroyed;
};

class FakePrivateDevice : public FakeDevice, public Kelvo::IKelvoDevicePrivate {
public:
    using FakeDevice::FakeDevice;
    void CreateNodeMapFromXml(const std::vector<uint8_t>&, const GenICam::gcstring_vector&, bool) override {}
    bool IsChunkNodeMapSupported() override { return false; }
    bool IsChunkNodeMapAvailable() override { return false; }
    void Destroy() override {
        ++*m_destroyed;
        delete this;
    }
};

// A device whose Destroy deletes it and then fails.
class FailingDevice : public FakePrivateDevice {
public:
    using FakePrivateDevice::FakePrivateDevice;
    void Destroy() override {
        FakePrivateDevice::Destroy();
        throw GenICam::RuntimeException("destroy failed", "test", 1);
    }
};

// What a device's Destroy saw of the thread it ran and joined.
struct JoinReport {
    // The thread did not finish while Destroy waited: it is blocked on something Destroy's caller
    // holds. It is left in `stuck`, for the test to join once that caller has returned.
    bool hung = false;
    std::thread stuck;
    // The work ended in an exception.
    bool failed = false;
};

// A device whose Destroy runs `work` on a thread of its own and joins it, as a device stopping its
// acquisition thread does.
class JoiningDevice : public FakePrivateDevice {
public:
    JoiningDevice(const CDeviceInfo& info, int* destroyed, std::function<void()> work, JoinReport& report)
        : FakePrivateDevice(info, destroyed), m_work(std::move(work)), m_report(report) {}

    void Destroy() override {
        // Far longer than the work takes on a loaded machine; reached only when it cannot finish.
        constexpr auto kHangSuspectedAfter = std::chrono::seconds(30);
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        // The work and the report travel by value or outlive the device: a hung thread runs on
        // after the device is gone.
        std::thread thread([work = std::move(m_work), &report = m_report, finished = std::move(finished)]() mutable {
            try {
                work();
            } catch (...) {
                report.failed = true;
            }
            finished.set_value();
        });
        if (done.wait_for(kHangSuspectedAfter) == std::future_status::ready) {
            thread.join();
        } else {
            m_report.hung = true;
            m_report.stuck = std::move(thread);
        }
        FakePrivateDevice::Destroy();
    }

private:
    std::function<void()> m_work;
    JoinReport& m_report;
};

inline CDeviceInfo Record(const char* serial, const char* deviceClass = kTestClass) {
    CDeviceInfo info;
    info.SetDeviceClass(deviceClass);
    info.SetSerialNumber(serial);
    info.SetModelName("Model");
    info.SetFullName(gcstring("Test (") + serial + ")");
    info.ClearUserProvidedFlag();
    info.ClearAccessFlags();
    return info;
}

inline CDeviceInfo Filter(std::initializer_list<std::pair<const char*, const char*>> properties) {
    CDeviceInfo info;
    for (const auto& property : properties)
        info.SetPropertyValue(property.first, property.second);
    return info;
}

// A transport layer over a fixed list of records; creation makes a fake device from the record it
// was given and registers it, as the creation pipeline does.
class TestTl : public Kelvo::CTransportLayerBase<Kelvo::ITransportLayer> {
public:
    using CTransportLayerBase::FindDevice;
    using CTransportLayerBase::GetDeviceCreationObserver;

    Kelvo::CTlInfo GetTlInfo() override {
        Kelvo::CTlInfo info;
        info.SetDeviceClass(kTestClass);
        return info;
    }

    Kelvo::IKelvoDevice* CreateDeviceImpl(const CDeviceInfo& info, const GenICam::gcstring_vector&) override {
        created.push_back(info);
        Kelvo::IKelvoDevice* device = nullptr;
        if (destroyWork)
            device = new JoiningDevice(info, destroyed, std::exchange(destroyWork, nullptr), *joinReport);
        else if (!withPrivateInterface)
            device = new FakeDevice(info, destroyed);
        else if (failingDestroy)
            device = new FailingDevice(info, destroyed);
        else
            device = new FakePrivateDevice(info, destroyed);
        RegisterDevice(device);
        return device;
    }

    DeviceInfoList devices;
    int discoveries = 0;
    // Where devices count their destructions; outside the object, so that the count survives it.
    int* destroyed = &m_ownCount;
    bool withPrivateInterface = true;
    bool failingDestroy = false;
    std::vector<CDeviceInfo> created;
    // With a value: the next device created is a JoiningDevice running it, reporting to
    // `joinReport`; the devices after it are plain again.
    std::function<void()> destroyWork;
    JoinReport* joinReport = nullptr;
    // With a value: device-specific discovery returns it.
    std::unique_ptr<CDeviceInfo> discovered;

protected:
    int m_ownCount = 0;

    int InternalEnumerateDevices(DeviceInfoList& list) override {
        ++discoveries;
        for (const CDeviceInfo& device : devices)
            list.push_back(device);
        return static_cast<int>(devices.size());
    }
    Kelvo::IKelvoDevice* CreateDeviceObject(const CDeviceInfo&) override { return nullptr; }
    CDeviceInfo InternalCreateDeviceInfo() override { return Filter({{"DeviceClass", kTestClass}}); }
    // Properties whose name starts with '_' travel with a request but do not select devices.
    bool IsDeviceInfoMatch(const CDeviceInfo& device, const CDeviceInfo& filterEntry) override {
        GenICam::gcstring_vector names;
        filterEntry.GetPropertyNames(names);
        CDeviceInfo selecting;
        for (const gcstring& name : names) {
            gcstring value;
            if (name.size() > 0 && name[0] != '_' && filterEntry.GetPropertyValue(name, value))
                selecting.SetPropertyValue(name, value);
        }
        return device.IsSubset(selecting);
    }
    gcstring GetDeviceClass() override { return kTestClass; }
    bool HasDeviceSpecificDiscovery(const CDeviceInfo&) override { return discovered != nullptr; }
    CDeviceInfo DiscoverDevice(const CDeviceInfo& info) override {
        return discovered ? *discovered : CTransportLayerBase::DiscoverDevice(info);
    }
    bool InternalIsDeviceAccessible(const CDeviceInfo&, Kelvo::AccessModeSet, uint32_t* accessInfo) override {
        if (accessInfo)
            *accessInfo = 1;
        return true;
    }
};

class TransportLayerBase : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Unset("KELVO_USE_TL");
        Kelvo::ClearGlobalDeviceFilter();
        m_tl = std::make_unique<TestTl>();
        m_tl->destroyed = &m_destroyed;
        // Out of order on purpose: enumeration sorts what it adds.
        m_tl->devices.push_back(Record("S2"));
        m_tl->devices.push_back(Record("S0"));
        m_tl->devices.push_back(Record("S1"));
    }
    void TearDown() override { Kelvo::ClearGlobalDeviceFilter(); }

    std::vector<std::string> Serials(const DeviceInfoList& list) {
        std::vector<std::string> serials;
        for (const CDeviceInfo& info : list)
            serials.push_back(info.GetSerialNumber().str());
        return serials;
    }

    VovEdoTest::ScopedEnvironment m_env;
    VovEdoTest::LogCapture m_log;
    int m_destroyed = 0;
    std::unique_ptr<TestTl> m_tl;
};

} // namespace TransportLayerTest
