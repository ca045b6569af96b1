#pragma once
// CTransportLayerBase<ITransportLayer>: the transport-layer behaviour that does not depend on the
// kind of camera. The public slots do the bookkeeping and call the protected hooks (slots 18-28) a
// concrete transport layer fills in. Each job of the bookkeeping lives in a header of its own:
//
//   transportlayerrefcount.h     the external and internal reference counts
//   transportlayerproperties.h   the property channel
//   devicelistfilter.h           the caller's and the global device filter
//   devicelookup.h               lookup by full name and resolution of hand-filled records
//   deviceregistry.h             the register of created devices and their destruction
//   devicemarkers.h              marker properties (pass-through names, scrambled names)
//   devicecreation.h             the creation pipeline's documents, branches and recorded sources
//   transportlayerdiagnostics.h  the log category and the source name of every exception
//
// This header keeps the class, its slot order and the steps that tie the jobs to the hooks.
//
// Locks: the count lock guards only the two reference counts, the registry lock only the set of
// created devices, the blob lock only the property blob; the creation observer is an atomic
// pointer; enumeration and lookup take none. No lock is held across a call out of the base (a
// device's Destroy, the hand-back to the host's factory, a hook, logging). The one nesting: a
// registration takes the device's internal reference under the registry lock, so the count lock
// comes second, and it is a leaf. Every operation may run on any host thread.

#include <atomic>
#include <exception>
#include <memory>

#include <genapi/gcbase.h>
#include <genapi/nodemap.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/device.h>
#include <kelvo/environment.h>
#include <kelvo/info.h>
#include <kelvo/internal/devicecreation.h>
#include <kelvo/internal/devicelistfilter.h>
#include <kelvo/internal/devicelookup.h>
#include <kelvo/internal/devicemarkers.h>
#include <kelvo/internal/deviceregistry.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/internal/transportlayerproperties.h>
#include <kelvo/internal/transportlayerrefcount.h>
#include <kelvo/list.h>
#include <kelvo/log.h>
#include <kelvo/tlfactory.h>
#include <kelvo/tlparams.h>
#include <kelvo/transportlayer.h>
#include <kelvo/xmlfileprovider.h>

namespace Kelvo {

template <class TInterface>
class CTransportLayerBase;

template <>
class CTransportLayerBase<ITransportLayer> : public ITransportLayer, public ITransportLayerPrivate {
public:
    using ITransportLayer::CreateDevice;
    using ITransportLayer::CreateFirstDevice;
    using ITransportLayer::EnumerateDevices;

    CTransportLayerBase()
        : m_nodeMap(CreateDefaultTransportLayerParamsNodeMap()) {
        // No destructor runs for a constructor that fails: the node map goes back here.
        try {
            m_registry = std::make_unique<Internal::DeviceRegistry>(static_cast<ITransportLayer*>(this));
            gcstring restriction;
            if (GetValueOfEnvironmentVariable("KELVO_USE_TL", restriction) && !restriction.empty())
                m_restriction = restriction;
        } catch (...) {
            DestroyNodeMap(m_nodeMap);
            throw;
        }
    }

    CTransportLayerBase(const CTransportLayerBase&) = delete;
    CTransportLayerBase& operator=(const CTransportLayerBase&) = delete;

    // --- ITransportLayer (IDeviceFactory slots 0-8, ITransportLayer slots 9-13) ---

    int EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append = false) override { // slot 0
        // A caller passing one list as both target and filter filters by the entries it gave,
        // and filtering never reads a list it is appending to.
        if (&filter == &list) {
            const DeviceInfoList ownFilter(filter);
            return EnumerateDevices(list, ownFilter, append);
        }
        if (!append)
            list.clear();
        const size_t start = list.size();
        if (!IsAllowedByEnvironment())
            return 0;
        const int result = Internal::DiscoverFiltered(
            list, filter, [this](DeviceInfoList& found) { return InternalEnumerateDevices(found); },
            [this](const gcstring& deviceClass) { return IsDeviceClassSupported(deviceClass); },
            [this](const CDeviceInfo& device, const CDeviceInfo& filterEntry) {
                return IsDeviceInfoMatch(device, filterEntry);
            });
        Internal::SortFrom(list, start);
        return result;
    }

    int EnumerateDevices(DeviceInfoList& list, bool append = false) override { // slot 1
        return EnumerateDevices(list, DeviceInfoList(), append);
    }

    IKelvoDevice* CreateDevice(const gcstring& fullName) override { // slot 2
        if (!IsAllowedByEnvironment())
            return nullptr;
        DeviceInfoList devices;
        if (EnumerateDevices(devices, false) == 0 || devices.empty())
            return nullptr;
        const CDeviceInfo* device = Internal::FindByFullName(devices, fullName);
        return device != nullptr ? CreateDevice(*device) : nullptr;
    }

    IKelvoDevice* CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override { // slot 3
        return CreateResolved(info, injectedXml, false);
    }

    IKelvoDevice* CreateDevice(const CDeviceInfo& info) override { // slot 4
        return CreateDevice(info, gcstring_vector());
    }

    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override { // slot 5
        return CreateResolved(info, injectedXml, true);
    }

    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info) override { // slot 6
        return CreateFirstDevice(info, gcstring_vector());
    }

    // Throws LogicalErrorException for a device this transport layer did not create (the pointer
    // is only compared, never used).
    void DestroyDevice(IKelvoDevice* device) override { // slot 7
        if (!m_registry->Contains(device))
            GC_THROW(LogicalErrorException, Internal::kTransportLayerSource,
                     "Trying to destroy device which hasn't been created by me");
        // Looked up again on removal: a concurrent removal in between only logs. A device whose
        // Destroy fails is unregistered all the same, and its reference goes back first. The
        // removal may hand this object back to the factory: nothing of it is used after.
        if (std::exception_ptr failure = m_registry->Remove(device))
            std::rethrow_exception(failure);
    }

    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo = nullptr) override { // slot 8
        if (info.IsUserProvided()) {
            if (info.IsDeviceClassAvailable() && info.GetDeviceClass() != GetDeviceClass())
                Internal::ThrowDeviceClassNotSupported(info.GetDeviceClass(), GetDeviceClass());
            CDeviceInfo resolved;
            FindDevice(info, resolved, false);
            return InternalIsDeviceAccessible(resolved, mode, accessInfo);
        }
        if (info.IsModified()) {
            if (accessInfo != nullptr)
                *accessInfo = 0;
            return false;
        }
        return InternalIsDeviceAccessible(info, mode, accessInfo);
    }

    CTlInfo GetTlInfo() override = 0; // slot 9

    CDeviceInfo CreateDeviceInfo() override { // slot 10
        return InternalCreateDeviceInfo();
    }

    GenApi::INodeMap* GetNodeMap() override { // slot 11
        GenApi::INodeMap* specific = GetTlSpecificNodeMap();
        return specific != nullptr ? specific : m_nodeMap;
    }

    // The parameter node map is never released here; it lives as long as the transport layer.
    void ReleaseNodeMap(GenApi::INodeMap* nodeMap) override { // slot 12
        ReleaseTlSpecificNodeMap(nodeMap);
    }

    // Destroys the devices still registered; never throws.
    ~CTransportLayerBase() override { // slot 13
        m_counts.BeginDestruction();
        try {
            DestroyAllDevices();
        } catch (...) {
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                     "~CTransportLayerBase(): destroying the remaining devices failed");
        }
        m_registry.reset();
        try {
            DestroyNodeMap(m_nodeMap);
        } catch (...) {
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                     "~CTransportLayerBase(): releasing the parameter node map failed");
        }
    }

    // --- The base's own virtuals (slots 14-28), declared before the ITransportLayerPrivate
    // overriders so that they directly follow the interface's table ---

    virtual IXmlFileProviderPrivate* GetXmlFileProvider() { // slot 14
        return dynamic_cast<IXmlFileProviderPrivate*>(this);
    }

    // False when KELVO_USE_TL (read at construction) names another device class.
    virtual bool IsAllowedByEnvironment() { // slot 15
        return m_restriction.empty() || m_restriction == GetTlInfo().GetDeviceClass();
    }

    // The device-creation pipeline: gathers the documents to merge, lets the observer see them,
    // has the concrete transport layer construct the device, has it build its node map from the
    // chosen description, records the sources in its record and registers it. Never returns null;
    // once the device exists, every failure destroys it before the exception goes on.
    virtual IKelvoDevice* CreateDeviceImpl(const CDeviceInfo& info, const gcstring_vector& injectedXml) { // slot 16
        if (!IsAllowedByEnvironment())
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Device creation failed. Transport layer is restricted by the environment");
        CDeviceInfo workingInfo(info);
        const CBinding binding = CConfigFileRegistry::GetInstance().GetXmlFileBinding(workingInfo);
        Internal::SDocumentPlan plan =
            Internal::PlanDocuments(binding, Internal::HasOverrideMarker(workingInfo), injectedXml);
        if (IDeviceCreationObserver* observer = GetDeviceCreationObserver())
            observer->OnDeviceCreation(workingInfo, plan.mergeList);
        if (workingInfo.IsModified())
            GC_THROW(RuntimeException, Internal::kTransportLayerSource, "Device creation failed.");

        IKelvoDevice* device = CreateDeviceObject(workingInfo);
        if (device == nullptr)
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Internal error. Device creation failed. Created device is NULL.");
        auto* devicePrivate = dynamic_cast<IKelvoDevicePrivate*>(device);
        if (devicePrivate == nullptr) {
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                     "Device creation failed. Device doesn't implement IKelvoDevicePrivate interface");
            // Without its private interface the device cannot be destroyed the usual way; it
            // must not outlive the failure.
            delete device;
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Internal error. Device creation failed. Device doesn't implement IKelvoDevicePrivate interface");
        }
        try {
            Internal::BuildDeviceNodeMap(*device, *devicePrivate, plan, GetXmlFileProvider(), GetNodeMap());
            Internal::RecordDocumentSources(*device, plan);
            RegisterDevice(device);
        } catch (...) {
            try {
                devicePrivate->Destroy();
            } catch (...) {
                LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                         "Destroying a device whose creation failed failed too.");
            }
            throw;
        }
        return device;
    }

    // Destroys every registered device, first in pointer order, until none is left.
    virtual void DestroyAllDevices() { // slot 17
        m_registry->DestroyAll();
    }

protected:
    // Appends this transport layer's devices to `list`; returns how many.
    virtual int InternalEnumerateDevices(DeviceInfoList& list) = 0; // slot 18
    virtual IKelvoDevice* CreateDeviceObject(const CDeviceInfo& info) = 0; // slot 19
    virtual CDeviceInfo InternalCreateDeviceInfo() = 0; // slot 20
    // True when `device` matches the (sparsely filled) `filterEntry`.
    virtual bool IsDeviceInfoMatch(const CDeviceInfo& device, const CDeviceInfo& filterEntry) = 0; // slot 21
    virtual gcstring GetDeviceClass() = 0; // slot 22

    virtual bool IsDeviceClassSupported(const gcstring& deviceClass) { // slot 23
        return deviceClass == GetDeviceClass();
    }

    virtual bool HasDeviceSpecificDiscovery(const CDeviceInfo& info) { // slot 24
        (void)info;
        return false;
    }

    virtual CDeviceInfo DiscoverDevice(const CDeviceInfo& info) { // slot 25
        (void)info;
        throw "Internal error. No device specific device discovery available.";
    }

    virtual GenApi::INodeMap* GetTlSpecificNodeMap() { // slot 26
        return nullptr;
    }

    virtual void ReleaseTlSpecificNodeMap(GenApi::INodeMap* nodeMap) { // slot 27
        (void)nodeMap;
    }

    virtual bool InternalIsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo) = 0; // slot 28

public:
    // --- ITransportLayerPrivate (slots 0-6) ---

    uint32_t AddRefTL() override { // slot 0
        return m_counts.AddRefExternal();
    }

    // Non-zero while anything uses the transport layer: the external count, plus one while a
    // device lives.
    uint32_t ReleaseTL() override { // slot 1
        return m_counts.ReleaseExternal();
    }

    uint32_t AddRefInternal() override { // slot 2
        return m_counts.AddRefInternal();
    }

    // The release that leaves both counts at 0 hands the transport layer back to the host's
    // factory, outside the count lock (the factory calls ReleaseTL and may destroy this object).
    uint32_t ReleaseInternal() override { // slot 3
        bool handBack = false;
        const uint32_t remaining = m_counts.ReleaseInternal(handBack);
        if (handBack)
            CTlFactory::GetInstance().ReleaseTl(HandBackTarget());
        return remaining;
    }

    // One exchange, so that switches from several threads each hand back what the one before
    // installed. A creation that read the old observer may still call it: keep it alive until the
    // creations running at the switch are done.
    IDeviceCreationObserver* SetDeviceCreationObserver(IDeviceCreationObserver* observer) override { // slot 4
        return m_observer.exchange(observer, std::memory_order_acq_rel);
    }

    void SetProperty(uint32_t id, const void* data, size_t size) override { // slot 5
        m_properties.Set(id, data, size);
    }

    // With `data` null only the needed size (8) is reported.
    void GetProperty(uint32_t id, void* data, size_t* size) override { // slot 6
        m_properties.Get(id, data, size);
    }

    // Names the object the host's factory knows this transport layer as, for the hand-back: an
    // adapter that wraps and owns it names itself, so that the factory releases and destroys the
    // adapter (which destroys this object) and never meets a pointer it did not hand out. Null
    // names this object again.
    void SetHandBackTarget(ITransportLayer* target) noexcept { m_handBackTarget.store(target, std::memory_order_release); }

protected:
    // Resolves a hand-filled `request` into one enumerated device, carrying over the two
    // pass-through properties. Throws when the transport layer is restricted, the device class is
    // foreign, nothing matches, or several match and `takeFirst` is false.
    void FindDevice(const CDeviceInfo& request, CDeviceInfo& result, bool takeFirst) {
        if (!IsAllowedByEnvironment())
            Internal::ThrowLookupRestricted();
        if (HasDeviceSpecificDiscovery(request)) {
            result = DiscoverDevice(request);
            if (!IsDeviceInfoMatch(result, request))
                Internal::ThrowDiscoveredDeviceMismatch();
            return;
        }
        if (request.IsDeviceClassAvailable() && !IsDeviceClassSupported(request.GetDeviceClass()))
            Internal::ThrowDeviceClassNotSupported(request.GetDeviceClass(), GetDeviceClass());

        DeviceInfoList found;
        DeviceInfoList filter;
        filter.push_back(request);
        const int count = EnumerateDevices(found, filter, false);
        result = Internal::SelectFoundDevice(found, count, takeFirst);
        Internal::CopyPassThroughProperties(request, result);
        // The properties carried over come from the caller's own request: the record the
        // transport layer produced stays unmodified, so creation accepts it.
        result.ClearAccessFlags();
    }

    // The observer a creation pipeline informs; null when none is installed.
    IDeviceCreationObserver* GetDeviceCreationObserver() const { return m_observer.load(std::memory_order_acquire); }

    // Adds a created device to the register and takes its internal reference.
    void RegisterDevice(IKelvoDevice* device) {
        m_registry->Register(device);
    }

private:
    ITransportLayer* HandBackTarget() noexcept {
        ITransportLayer* target = m_handBackTarget.load(std::memory_order_acquire);
        return target != nullptr ? target : static_cast<ITransportLayer*>(this);
    }

    IKelvoDevice* CreateResolved(const CDeviceInfo& info, const gcstring_vector& injectedXml, bool takeFirst) {
        if (!info.IsUserProvided())
            return CreateDeviceImpl(info, injectedXml);
        CDeviceInfo resolved;
        FindDevice(info, resolved, takeFirst);
        return CreateDeviceImpl(resolved, injectedXml);
    }

    std::unique_ptr<Internal::DeviceRegistry> m_registry;
    gcstring m_restriction;
    GenApi::INodeMap* m_nodeMap = nullptr;
    std::atomic<IDeviceCreationObserver*> m_observer{nullptr};
    std::atomic<ITransportLayer*> m_handBackTarget{nullptr};
    Internal::TransportLayerProperties m_properties;
    Internal::TransportLayerRefCount m_counts;
};

} // namespace Kelvo
