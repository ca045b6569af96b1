#pragma once
// The interception plug-in's transport-layer side:
//
//   CTransportLayerPluginAdapter<ITransportLayer, TDeviceAdapter>
//       stands between the host and a transport layer: forwards every call, lets the plug-in see
//       and change enumerations and device creations, and wraps created devices in TDeviceAdapter
//       (CDevicePluginAdapter, devicepluginadapter.h) when the plug-in asks for it;
//   CTransportLayerPluginAdapterFactoryExtension<that adapter, TWrapped>
//       completes it for one concrete transport layer: loads the plug-in library (CPluginLibrary),
//       makes the plug-in object, and on destruction gives back the object, the wrapped transport
//       layer and the library, in that order.
//
// The stream-grabber layer is streamgrabberpluginadapter.h and streamgrabberworkerthread.h.
//
// Locks: the adapter's lock guards only the set of device adapters. It is a leaf: no call into
// the wrapped transport layer, the plug-in or a device adapter's destructor is made under it.
// The host's creation observer is an atomic pointer. Every operation may run on any host thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>

#include <genapi/exceptions.h>
#include <genapi/gcstring.h>
#include <genapi/lock.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/log.h>
#include <kelvo/transportlayer.h>
#include <kelvoplugin/interceptionplugin.h>

#include "pluginadapterdiagnostics.h"
#include "pluginlibrary.h"

namespace Kelvo {

// The most records one enumeration may report: its count is returned as a signed 32-bit number.
inline constexpr size_t kMaxEnumeratedDevices = 2147483647u;

// Throws OutOfRangeException when `count` records cannot be reported.
inline void CheckEnumeratedDeviceCount(size_t count) {
    if (count > kMaxEnumeratedDevices)
        GC_THROW(OutOfRangeException, PluginAdapter::kSource, "Too many devices found. (found=%lu; max allowed=%i)",
                 static_cast<unsigned long>(count & 0xFFFFFFFFu), static_cast<int>(kMaxEnumeratedDevices));
}

template <class TTransportLayer, class TDeviceAdapter>
class CTransportLayerPluginAdapter : public TTransportLayer, public ITransportLayerPrivate, public IDeviceCreationObserver {
public:
    using TTransportLayer::CreateDevice;
    using TTransportLayer::CreateFirstDevice;
    using TTransportLayer::EnumerateDevices;

    CTransportLayerPluginAdapter() = default;
    CTransportLayerPluginAdapter(const CTransportLayerPluginAdapter&) = delete;
    CTransportLayerPluginAdapter& operator=(const CTransportLayerPluginAdapter&) = delete;

    // --- ITransportLayer (IDeviceFactory slots 0-8, ITransportLayer slots 9-13) ---

    // The wrapped transport layer enumerates into a list of its own, the plug-in sees and changes
    // that list, and its records are appended to `list` (cleared first unless `append`). Returns
    // their number.
    int EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append = false) override { // slot 0
        // One list as target and filter: filter by the entries given, before the list is cleared.
        if (&filter == &list) {
            const DeviceInfoList ownFilter(filter);
            return EnumerateDevices(list, ownFilter, append);
        }
        if (!append)
            list.clear();
        DeviceInfoList found;
        Wrapped().EnumerateDevices(found, filter, append);
        m_plugin->OnDevicesEnumerated(found);
        list.reserve(list.size() + found.size());
        for (const CDeviceInfo& info : found)
            list.push_back(info);
        CheckEnumeratedDeviceCount(found.size());
        return static_cast<int>(found.size());
    }
    int EnumerateDevices(DeviceInfoList& list, bool append = false) override { // slot 1
        return EnumerateDevices(list, DeviceInfoList(), append);
    }

    // Slots 2-6: the wrapped transport layer creates, then the device is wrapped (see Wrap).
    IKelvoDevice* CreateDevice(const gcstring& fullName) override { // slot 2
        return Wrap(Wrapped().CreateDevice(fullName));
    }
    IKelvoDevice* CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override { // slot 3
        return Wrap(Wrapped().CreateDevice(info, injectedXml));
    }
    IKelvoDevice* CreateDevice(const CDeviceInfo& info) override { // slot 4
        return Wrap(Wrapped().CreateDevice(info));
    }
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override { // slot 5
        return Wrap(Wrapped().CreateFirstDevice(info, injectedXml));
    }
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info) override { // slot 6
        return Wrap(Wrapped().CreateFirstDevice(info));
    }

    // A device adapter of this transport layer is destroyed with its plug-in object and then its
    // device; anything else goes to the wrapped transport layer unchanged, which destroys its own
    // devices and rejects the rest. The pointer is only compared, never used, before that. The
    // last device may hand the transport layer back to the host's factory, which may then destroy
    // this adapter: nothing of it is used after.
    void DestroyDevice(IKelvoDevice* device) override { // slot 7
        TDeviceAdapter* adapter = TakeDeviceAdapter(device);
        if (adapter == nullptr) {
            Wrapped().DestroyDevice(device);
            return;
        }
        DestroyDeviceAdapter(adapter);
    }

    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo = nullptr) override { // slot 8
        const AccessModeSet copy(mode);
        return Wrapped().IsDeviceAccessible(info, copy, accessInfo);
    }
    CTlInfo GetTlInfo() override { // slot 9
        return Wrapped().GetTlInfo();
    }
    CDeviceInfo CreateDeviceInfo() override { // slot 10
        return Wrapped().CreateDeviceInfo();
    }
    GenApi::INodeMap* GetNodeMap() override { // slot 11
        return Wrapped().GetNodeMap();
    }
    void ReleaseNodeMap(GenApi::INodeMap* nodeMap) override { // slot 12
        Wrapped().ReleaseNodeMap(nodeMap);
    }

    // Detaches (destroying the device adapters still alive); the wrapped transport layer stays.
    ~CTransportLayerPluginAdapter() override { // slot 13
        Detach();
    }

    // --- the adapter's own slots ---

    // Wraps `transportLayer`: registers this adapter as its creation observer and keeps both
    // pointers. Returns the observer it had. Throws LogicalErrorException for a transport layer
    // without ITransportLayerPrivate. The plug-in object is kept first, so that a failed
    // registration still gives it back on destruction.
    virtual IDeviceCreationObserver* Attach(ITransportLayer* transportLayer, ITransportLayerPlugin* plugin) { // slot 14
        auto* wrappedPrivate = dynamic_cast<ITransportLayerPrivate*>(transportLayer);
        if (wrappedPrivate == nullptr)
            GC_THROW(LogicalErrorException, PluginAdapter::kSource,
                     "The transport layer to intercept does not implement ITransportLayerPrivate");
        m_plugin = plugin;
        IDeviceCreationObserver* previous = wrappedPrivate->SetDeviceCreationObserver(this);
        m_wrappedPrivate = wrappedPrivate;
        m_wrapped = transportLayer;
        return previous;
    }

    // Destroys every device adapter (each failure logged, the others still go), unregisters the
    // observer and forgets the transport layer and the plug-in object. Never throws. The adapters
    // are taken out one at a time and destroyed without the lock, so that one created meanwhile
    // goes too.
    virtual void Detach() noexcept { // slot 15
        if (m_wrapped != nullptr) {
            // A lock that cannot be taken ends the loop; nothing else is undone by it.
            try {
                while (TDeviceAdapter* adapter = TakeAnyDeviceAdapter()) {
                    try {
                        DestroyDeviceAdapter(adapter);
                    } catch (...) {
                        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Detach: destroying a device adapter failed (%s)",
                                 PluginAdapter::DescribeCurrentException().c_str());
                    }
                }
            } catch (...) {
            }
            try {
                m_wrappedPrivate->SetDeviceCreationObserver(nullptr);
            } catch (...) {
                LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Detach: unregistering the creation observer failed");
            }
        }
        m_wrapped = nullptr;
        m_wrappedPrivate = nullptr;
        m_plugin = nullptr;
    }

    // --- ITransportLayerPrivate: forwarded, except the observer, which is the host's own ---

    uint32_t AddRefTL() override { // slot 0
        return WrappedPrivate().AddRefTL();
    }
    uint32_t ReleaseTL() override { // slot 1
        return WrappedPrivate().ReleaseTL();
    }
    uint32_t AddRefInternal() override { // slot 2
        return WrappedPrivate().AddRefInternal();
    }
    uint32_t ReleaseInternal() override { // slot 3
        return WrappedPrivate().ReleaseInternal();
    }
    // Kept here and called after the plug-in's OnDeviceCreation; returns the previous one.
    IDeviceCreationObserver* SetDeviceCreationObserver(IDeviceCreationObserver* observer) override { // slot 4
        return m_hostObserver.exchange(observer, std::memory_order_acq_rel);
    }
    void SetProperty(uint32_t id, const void* data, size_t size) override { // slot 5
        WrappedPrivate().SetProperty(id, data, size);
    }
    void GetProperty(uint32_t id, void* data, size_t* size) override { // slot 6
        WrappedPrivate().GetProperty(id, data, size);
    }

    // --- IDeviceCreationObserver, called by the wrapped transport layer's creation pipeline ---

    // The plug-in first, then the host's observer, with the same record and list. The plug-in's
    // exceptions fail the creation.
    void OnDeviceCreation(CDeviceInfo& info, gcstring_vector& injectedXml) override {
        m_plugin->OnDeviceCreation(info, injectedXml);
        if (IDeviceCreationObserver* observer = m_hostObserver.load(std::memory_order_acquire))
            observer->OnDeviceCreation(info, injectedXml);
    }

protected:
    ITransportLayer* GetWrappedTransportLayer() const noexcept { return m_wrapped; }
    ITransportLayerPlugin* GetPlugin() const noexcept { return m_plugin; }

private:
    ITransportLayer& Wrapped() const {
        if (m_wrapped == nullptr)
            GC_THROW(LogicalErrorException, PluginAdapter::kSource, "The interception adapter wraps no transport layer");
        return *m_wrapped;
    }
    ITransportLayerPrivate& WrappedPrivate() const {
        if (m_wrappedPrivate == nullptr)
            GC_THROW(LogicalErrorException, PluginAdapter::kSource, "The interception adapter wraps no transport layer");
        return *m_wrappedPrivate;
    }

    // After a creation slot: no device gives none; the plug-in's CreateDevicePlugin decides
    // whether the device is wrapped (null: the plain device is returned). The device plug-in's
    // AttachDevice comes before the adapter is returned; its exceptions are swallowed. Any other
    // failure destroys the device (and a plug-in object already made) before it goes on.
    IKelvoDevice* Wrap(IKelvoDevice* device) {
        if (device == nullptr)
            return nullptr;
        IDevicePlugin* devicePlugin = nullptr;
        try {
            devicePlugin = m_plugin->CreateDevicePlugin(device->GetDeviceInfo());
        } catch (...) {
            DestroyWrappedDeviceQuietly(device);
            throw;
        }
        if (devicePlugin == nullptr)
            return device;
        TDeviceAdapter* adapter = nullptr;
        try {
            std::unique_ptr<TDeviceAdapter> created = std::make_unique<TDeviceAdapter>(device, devicePlugin);
            {
                std::lock_guard<GenApi::CLock> lock(m_lock);
                m_devices.emplace(static_cast<IKelvoDevice*>(created.get()), created.get());
            }
            adapter = created.release();
        } catch (...) {
            try {
                m_plugin->DestroyDevicePlugin(devicePlugin);
            } catch (...) {
                PluginAdapter::LogPluginFailure("DestroyDevicePlugin");
            }
            DestroyWrappedDeviceQuietly(device);
            throw;
        }
        try {
            devicePlugin->AttachDevice(adapter);
        } catch (...) {
            PluginAdapter::LogPluginFailure("AttachDevice");
        }
        return adapter;
    }

    void DestroyWrappedDeviceQuietly(IKelvoDevice* device) noexcept {
        try {
            Wrapped().DestroyDevice(device);
        } catch (...) {
            LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Destroying a device whose wrapping failed failed too (%s)",
                     PluginAdapter::DescribeCurrentException().c_str());
        }
    }

    // The adapter `device` is, taken out of the set; null for any other pointer.
    TDeviceAdapter* TakeDeviceAdapter(IKelvoDevice* device) {
        std::lock_guard<GenApi::CLock> lock(m_lock);
        const auto it = m_devices.find(device);
        if (it == m_devices.end())
            return nullptr;
        TDeviceAdapter* adapter = it->second;
        m_devices.erase(it);
        return adapter;
    }
    TDeviceAdapter* TakeAnyDeviceAdapter() {
        std::lock_guard<GenApi::CLock> lock(m_lock);
        if (m_devices.empty())
            return nullptr;
        TDeviceAdapter* adapter = m_devices.begin()->second;
        m_devices.erase(m_devices.begin());
        return adapter;
    }

    // The adapter (it closes an open device and destroys its stream-grabber adapters), then its
    // plug-in object (exceptions swallowed), then the device through the wrapped transport layer
    // (exceptions go on). That last call may destroy this object.
    void DestroyDeviceAdapter(TDeviceAdapter* adapter) {
        IKelvoDevice* device = adapter->GetWrappedDevice();
        IDevicePlugin* devicePlugin = adapter->GetPlugin();
        delete adapter;
        try {
            m_plugin->DestroyDevicePlugin(devicePlugin);
        } catch (...) {
            PluginAdapter::LogPluginFailure("DestroyDevicePlugin");
        }
        Wrapped().DestroyDevice(device);
    }

    GenApi::CLock m_lock;
    // The device adapters created here, by the address the host knows them by.
    std::map<IKelvoDevice*, TDeviceAdapter*> m_devices;
    ITransportLayer* m_wrapped = nullptr;
    ITransportLayerPlugin* m_plugin = nullptr;
    std::atomic<IDeviceCreationObserver*> m_hostObserver{nullptr};
    ITransportLayerPrivate* m_wrappedPrivate = nullptr;
};

template <class TAdapter, class TWrapped>
class CTransportLayerPluginAdapterFactoryExtension : public TAdapter {
public:
    CTransportLayerPluginAdapterFactoryExtension() : m_library(std::make_unique<CPluginLibrary>()) {}
    CTransportLayerPluginAdapterFactoryExtension(const CTransportLayerPluginAdapterFactoryExtension&) = delete;
    CTransportLayerPluginAdapterFactoryExtension& operator=(const CTransportLayerPluginAdapterFactoryExtension&) = delete;

    // Loads the plug-in library `name` names (see CPluginLibrary::Load; relative to `folder`),
    // makes its transport-layer object and wraps `transportLayer`, which the adapter owns from then
    // on and names as itself when it hands itself back to the host's factory. Null, with a log
    // line, when there is no plug-in: the library does not load, lacks an export, or makes no
    // object; nothing stays loaded then. Exceptions of the plug-in's CreateTransportLayerPlugin
    // and of the wrapping go on, the library given back; `transportLayer` is never destroyed here.
    static CTransportLayerPluginAdapterFactoryExtension* Load(TWrapped* transportLayer, const gcstring& name,
                                                               const gcstring& folder) {
        std::unique_ptr<CTransportLayerPluginAdapterFactoryExtension> adapter(new CTransportLayerPluginAdapterFactoryExtension());
        CPluginLibrary& library = *adapter->m_library;
        if (!library.Load(name, folder)) {
            LogTrace(PluginAdapter::LogCategory(), kLogOddity, "The interception plug-in '%s' is not loaded: %s",
                     name.c_str(), library.Error().c_str());
            return nullptr;
        }
        adapter->m_create =
            reinterpret_cast<CreateTransportLayerPluginFn>(library.GetProcAddress(kCreateTransportLayerPluginExport));
        adapter->m_destroy =
            reinterpret_cast<DestroyTransportLayerPluginFn>(library.GetProcAddress(kDestroyTransportLayerPluginExport));
        if (adapter->m_create == nullptr || adapter->m_destroy == nullptr) {
            LogTrace(PluginAdapter::LogCategory(), kLogOddity, "The interception plug-in '%s' is not used: it lacks %s",
                     library.GetPath().c_str(),
                     adapter->m_create == nullptr ? kCreateTransportLayerPluginExport : kDestroyTransportLayerPluginExport);
            adapter->m_create = nullptr;
            adapter->m_destroy = nullptr;
            library.Release();
            return nullptr;
        }
        ITransportLayerPlugin* plugin = adapter->m_create();
        if (plugin == nullptr) {
            LogTrace(PluginAdapter::LogCategory(), kLogDecision, "The interception plug-in '%s' made no plug-in object",
                     library.GetPath().c_str());
            return nullptr;
        }
        adapter->Attach(transportLayer, plugin);
        transportLayer->SetHandBackTarget(adapter.get());
        LogTrace(PluginAdapter::LogCategory(), kLogDecision, "Interception plug-in '%s' loaded", library.GetPath().c_str());
        return adapter.release();
    }

    // Detaches, gives the plug-in object back, deletes the wrapped transport layer, then releases
    // the library: no code of the plug-in runs once it is unloaded. Never throws.
    ~CTransportLayerPluginAdapterFactoryExtension() override {
        TWrapped* wrapped = dynamic_cast<TWrapped*>(this->GetWrappedTransportLayer());
        ITransportLayerPlugin* plugin = this->GetPlugin();
        this->Detach();
        if (m_library && m_library->IsLoaded() && m_create != nullptr && m_destroy != nullptr && plugin != nullptr) {
            try {
                m_destroy(plugin);
            } catch (...) {
                PluginAdapter::LogPluginFailure("DestroyTransportLayerPlugin");
            }
        }
        delete wrapped;
        m_create = nullptr;
        m_destroy = nullptr;
        m_library.reset();
    }

private:
    CreateTransportLayerPluginFn m_create = nullptr;
    DestroyTransportLayerPluginFn m_destroy = nullptr;
    std::unique_ptr<CPluginLibrary> m_library;
};

} // namespace Kelvo
