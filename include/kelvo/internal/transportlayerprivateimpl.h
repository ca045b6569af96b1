#pragma once
// CTransportLayerBase<ITransportLayer>: the transport-layer behaviour that does not depend on the
// kind of camera. The public slots do the bookkeeping (reference counts, filters, lookup, the
// register of created devices) and call the protected hooks (slots 18-28) a concrete transport
// layer fills in.
//
// Locks: the count lock guards only the two reference counts, the registry lock only the set of
// created devices, the blob lock only the property blob; enumeration and lookup take none. Every
// operation may run on any host thread.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include <genapi/gcbase.h>
#include <genapi/nodemap.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/device.h>
#include <kelvo/devicefilter.h>
#include <kelvo/environment.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/log.h>
#include <kelvo/tlfactory.h>
#include <kelvo/tlparams.h>
#include <kelvo/transportlayer.h>
#include <kelvo/xmlfileprovider.h>

namespace Kelvo {
namespace Internal {

inline constexpr const char* kTransportLayerSource = "include/kelvo/internal/transportlayerprivateimpl";

// Ids of the property channel.
inline constexpr uint32_t kPropertyFill = 0x7357;      // reports eight 0xCD bytes
inline constexpr uint32_t kPropertyBlob = 0x10001;     // stores bytes (set only)
inline constexpr uint32_t kPropertyBlobSet = 0xE4F2;   // whether bytes are stored (get only)

// The framework's log category, fetched on first use.
inline uint64_t TransportLayerLogCategory() {
    static const uint64_t category = LogGetCatID("kelvo.base.TL");
    return category;
}

// Overwrites a temporary that held an unscrambled name; volatile so that the stores stay.
inline void WipeText(gcstring& text) {
    volatile char* bytes = &text[0];
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
}

// A name kept only as the bitwise complement of its characters.
template <size_t N>
gcstring Unscramble(const unsigned char (&scrambled)[N]) {
    gcstring text(N, '\0');
    for (size_t i = 0; i < N; ++i)
        text[i] = static_cast<char>(~scrambled[i]);
    return text;
}

} // namespace Internal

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
            m_registry = std::make_unique<DeviceRegistry>(static_cast<ITransportLayer*>(this));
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
        const DeviceInfoList* globalFilter = GetGlobalDeviceFilterInstance();
        int result = 0;
        if (filter.empty()) {
            if (globalFilter == nullptr) {
                result = InternalEnumerateDevices(list);
            } else {
                DeviceInfoList discovered;
                InternalEnumerateDevices(discovered);
                result = ApplyDeviceFilter(discovered, *globalFilter, list);
            }
        } else {
            const bool anyEntryForUs = std::any_of(filter.begin(), filter.end(), [this](const CDeviceInfo& entry) {
                return !entry.IsDeviceClassAvailable() || IsDeviceClassSupported(entry.GetDeviceClass());
            });
            if (!anyEntryForUs)
                return 0;
            DeviceInfoList discovered;
            InternalEnumerateDevices(discovered);
            if (globalFilter == nullptr) {
                result = ApplyDeviceFilter(discovered, filter, list);
            } else {
                DeviceInfoList allowed;
                ApplyDeviceFilter(discovered, *globalFilter, allowed);
                result = ApplyDeviceFilter(allowed, filter, list);
            }
        }
        // Records copy their property maps on every move, and discovery usually delivers them in
        // order already: check before sorting.
        const auto first = list.begin() + static_cast<std::ptrdiff_t>(start);
        if (!std::is_sorted(first, list.end()))
            std::sort(first, list.end());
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
        for (const CDeviceInfo& device : devices) {
            if (device.GetFullName() == fullName)
                return CreateDevice(device);
        }
        return nullptr;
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
        {
            GenApi::AutoLock guard(m_registry->lock);
            if (m_registry->devices.find(device) == m_registry->devices.end())
                GC_THROW(LogicalErrorException, Internal::kTransportLayerSource,
                         "Trying to destroy device which hasn't been created by me");
        }
        // Looked up again under the lock: a concurrent removal in between only logs. A device
        // whose Destroy fails is unregistered all the same, so its reference goes back first.
        std::exception_ptr failure;
        if (m_registry->Remove(device, failure))
            m_registry->ReleaseOwner();
        if (failure)
            std::rethrow_exception(failure);
    }

    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo = nullptr) override { // slot 8
        if (info.IsUserProvided()) {
            if (info.IsDeviceClassAvailable() && info.GetDeviceClass() != GetDeviceClass())
                ThrowDeviceClassNotSupported(info.GetDeviceClass());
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
        {
            std::lock_guard<GenApi::CLock> guard(m_countLock);
            m_destroying = true;
            if (m_internalCount != 0)
                LogTrace(Internal::TransportLayerLogCategory(), kLogOddity,
                         "~CTransportLayerBase(): Internal reference count must be 0 when object is destroyed");
            if (m_externalCount != 0)
                LogTrace(Internal::TransportLayerLogCategory(), kLogOddity,
                         "~CTransportLayerBase(): External reference count must be 0 when object is destroyed");
        }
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

    // The device-creation pipeline. Devices are not built by this transport layer yet, so every
    // creation that gets this far fails.
    virtual IKelvoDevice* CreateDeviceImpl(const CDeviceInfo& info, const gcstring_vector& injectedXml) { // slot 16
        (void)info;
        (void)injectedXml;
        if (!IsAllowedByEnvironment())
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Device creation failed. Transport layer is restricted by the environment");
        LogTrace(Internal::TransportLayerLogCategory(), kLogFailure, "Device creation is not implemented yet.");
        GC_THROW(RuntimeException, Internal::kTransportLayerSource, "Device creation is not implemented yet.");
    }

    // Destroys every registered device, first in pointer order, until none is left.
    virtual void DestroyAllDevices() { // slot 17
        // An extra internal reference across the loop: a hand-back that the last device would
        // trigger (which may delete this object) happens only after the registry lock is released.
        // Taken only when there are devices: with none, no release is due and none may hand back.
        bool holding = false;
        {
            GenApi::AutoLock guard(m_registry->lock);
            if (!m_registry->devices.empty()) {
                AddRefInternal();
                holding = true;
            }
            // A clean-up path: a device whose Destroy fails is logged, and the others still go.
            while (!m_registry->devices.empty()) {
                std::exception_ptr failure;
                if (m_registry->Remove(*m_registry->devices.begin(), failure))
                    m_registry->ReleaseOwner();
                if (failure)
                    LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                             "DestroyAllDevices(): destroying a device failed");
            }
        }
        if (holding)
            ReleaseInternal();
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
        std::lock_guard<GenApi::CLock> guard(m_countLock);
        return ++m_externalCount;
    }

    // Non-zero while anything uses the transport layer: the external count, plus one while a
    // device lives.
    uint32_t ReleaseTL() override { // slot 1
        std::lock_guard<GenApi::CLock> guard(m_countLock);
        if (m_externalCount > 0)
            --m_externalCount;
        else
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure, "ReleaseTL called too often.");
        return m_externalCount + (m_internalCount != 0 ? 1u : 0u);
    }

    uint32_t AddRefInternal() override { // slot 2
        std::lock_guard<GenApi::CLock> guard(m_countLock);
        return ++m_internalCount;
    }

    // The release that leaves both counts at 0 hands the transport layer back to the host's
    // factory, outside the count lock (the factory calls ReleaseTL and may destroy this object).
    uint32_t ReleaseInternal() override { // slot 3
        bool handOver = false;
        uint32_t remaining = 0;
        {
            std::lock_guard<GenApi::CLock> guard(m_countLock);
            if (m_internalCount > 0)
                --m_internalCount;
            else
                LogTrace(Internal::TransportLayerLogCategory(), kLogFailure, "ReleaseInternal called too often.");
            // A transport layer being destroyed gives its devices back without handing itself over
            // again: the factory is already deleting it.
            if (m_internalCount == 0 && m_externalCount == 0 && !m_destroying) {
                m_externalCount = 1;
                handOver = true;
            }
            remaining = m_internalCount;
        }
        if (handOver)
            CTlFactory::GetInstance().ReleaseTl(static_cast<ITransportLayer*>(this));
        return remaining;
    }

    IDeviceCreationObserver* SetDeviceCreationObserver(IDeviceCreationObserver* observer) override { // slot 4
        IDeviceCreationObserver* previous = m_observer;
        m_observer = observer;
        return previous;
    }

    void SetProperty(uint32_t id, const void* data, size_t size) override { // slot 5
        switch (id) {
        case Internal::kPropertyFill:
            if (data == nullptr)
                GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "No data passed.");
            if (size == 0)
                GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Invalid size passed.");
            return;
        case Internal::kPropertyBlob: {
            std::vector<uint8_t> copy;
            if (data != nullptr && size != 0) {
                // A size that runs past the end of the address space, or that no vector can hold,
                // cannot describe the caller's bytes; the stored bytes stay as they were.
                const uintptr_t start = reinterpret_cast<uintptr_t>(data);
                if (size > copy.max_size() || size > std::numeric_limits<uintptr_t>::max() - start)
                    GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Invalid size passed.");
                const auto* bytes = static_cast<const uint8_t*>(data);
                try {
                    copy.assign(bytes, bytes + size);
                } catch (const std::bad_alloc&) {
                    GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Invalid size passed.");
                }
            }
            std::lock_guard<std::mutex> guard(m_blobMutex);
            m_blob.swap(copy);
            return;
        }
        default:
            GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Unsupported property ID passed.");
        }
    }

    // With `data` null only the needed size (8) is reported.
    void GetProperty(uint32_t id, void* data, size_t* size) override { // slot 6
        if (id != Internal::kPropertyFill && id != Internal::kPropertyBlobSet)
            GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Unsupported property ID passed.");
        if (size == nullptr)
            GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "No size passed.");
        constexpr size_t kValueSize = 8;
        if (data != nullptr) {
            if (*size < kValueSize) {
                *size = kValueSize;
                GC_THROW(InvalidArgumentException, Internal::kTransportLayerSource, "Insufficient amount of data passed.");
            }
            if (id == Internal::kPropertyFill) {
                std::memset(data, 0xCD, kValueSize);
            } else {
                uint64_t stored = 0;
                {
                    std::lock_guard<std::mutex> guard(m_blobMutex);
                    stored = m_blob.empty() ? 0 : 1;
                }
                std::memcpy(data, &stored, sizeof(stored));
            }
        }
        *size = kValueSize;
    }

protected:

    // Resolves a hand-filled `request` into one enumerated device, carrying over the two
    // pass-through properties. Throws when the transport layer is restricted, the device class is
    // foreign, nothing matches, or several match and `takeFirst` is false.
    void FindDevice(const CDeviceInfo& request, CDeviceInfo& result, bool takeFirst) {
        if (!IsAllowedByEnvironment())
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Device not accessible. Transport layer is restricted by the environment");
        if (HasDeviceSpecificDiscovery(request)) {
            result = DiscoverDevice(request);
            if (IsDeviceInfoMatch(result, request))
                return;
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "The found device does not contain all the provided device info properties.");
        }
        if (request.IsDeviceClassAvailable() && !IsDeviceClassSupported(request.GetDeviceClass()))
            ThrowDeviceClassNotSupported(request.GetDeviceClass());

        DeviceInfoList found;
        DeviceInfoList filter;
        filter.push_back(request);
        const int count = EnumerateDevices(found, filter, false);
        if (count == 0 || found.empty()) {
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                     "No device is available or no device contains the provided device info properties");
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "No device is available or no device contains the provided device info properties");
        }
        if (count > 1 && !takeFirst) {
            LogTrace(Internal::TransportLayerLogCategory(), kLogFailure,
                     "Too many devices (%d) match the provided device info properties, don't know which device to use.",
                     count);
            GC_THROW(RuntimeException, Internal::kTransportLayerSource,
                     "Too many devices (%d) match the provided device info properties, don't know which device to use.",
                     count);
        }
        result = found[0];
        CopyPassThroughProperty(request, result, gcstring("_BornFree"));
        gcstring secondName = Internal::Unscramble(kScrambledPassThroughName);
        CopyPassThroughProperty(request, result, secondName);
        Internal::WipeText(secondName);
    }

    // The observer a creation pipeline informs; null when none is installed.
    IDeviceCreationObserver* GetDeviceCreationObserver() const { return m_observer; }

    // Adds a created device to the register and takes its internal reference.
    void RegisterDevice(IKelvoDevice* device) {
        GenApi::AutoLock guard(m_registry->lock);
        m_registry->devices.insert(device);
        AddRefInternal();
    }

private:
    // The devices this transport layer created, ordered by pointer value.
    struct DeviceRegistry {
        explicit DeviceRegistry(ITransportLayer* owner) : owner(owner) {}

        // Erases `device` and destroys it through IKelvoDevicePrivate; true when it was handed to
        // Destroy, so its internal reference must be given back. An exception from Destroy lands
        // in `failure`: the device is unregistered either way.
        bool Remove(IKelvoDevice* device, std::exception_ptr& failure) {
            GenApi::AutoLock guard(lock);
            auto it = devices.find(device);
            if (it == devices.end()) {
                LogTrace(Internal::TransportLayerLogCategory(), kLogFailure, "DestroyDevice called for non-existing device.");
                return false;
            }
            devices.erase(it);
            auto* privateDevice = dynamic_cast<IKelvoDevicePrivate*>(device);
            if (privateDevice == nullptr)
                return false;
            try {
                privateDevice->Destroy();
            } catch (...) {
                failure = std::current_exception();
            }
            return true;
        }

        void ReleaseOwner() {
            if (auto* owner_private = dynamic_cast<ITransportLayerPrivate*>(owner))
                owner_private->ReleaseInternal();
        }

        std::set<IKelvoDevice*> devices;
        GenApi::CLock lock;
        ITransportLayer* owner;
    };

    // Adds each source entry that matches a filter entry to `target`, at most once.
    int ApplyDeviceFilter(const DeviceInfoList& source, const DeviceInfoList& filter, DeviceInfoList& target) {
        int count = 0;
        for (const CDeviceInfo& entry : source) {
            for (const CDeviceInfo& filterEntry : filter) {
                if (IsDeviceInfoMatch(entry, filterEntry)) {
                    target.push_back(entry);
                    ++count;
                    break;
                }
            }
        }
        if (!source.empty())
            LogTrace(Internal::TransportLayerLogCategory(), kLogDecision,
                     "Filter applied to device list, count of devices before filter step = %d, after filter step = %d.",
                     static_cast<int>(source.size()), count);
        return count;
    }

    IKelvoDevice* CreateResolved(const CDeviceInfo& info, const gcstring_vector& injectedXml, bool takeFirst) {
        if (!info.IsUserProvided())
            return CreateDeviceImpl(info, injectedXml);
        CDeviceInfo resolved;
        FindDevice(info, resolved, takeFirst);
        return CreateDeviceImpl(resolved, injectedXml);
    }

    [[noreturn]] void ThrowDeviceClassNotSupported(const gcstring& requested) {
        const gcstring message = "The device class " + requested +
                                 " is not supported by this transport layer. This transport layer supports " +
                                 GetDeviceClass() + ".";
        LogTraceText(Internal::TransportLayerLogCategory(), kLogFailure, message.c_str());
        GenICam::ThrowExceptionText<GenICam::RuntimeException>(Internal::kTransportLayerSource, __LINE__, message.str());
    }

    static void CopyPassThroughProperty(const CDeviceInfo& request, CDeviceInfo& result, const gcstring& name) {
        gcstring value;
        if (request.GetPropertyValue(name, value))
            result.SetPropertyValue(name, value);
    }

    // The second pass-through property's name, each character complemented.
    static constexpr unsigned char kScrambledPassThroughName[4] = {0xA0, 0xA9, 0x96, 0x9E};

    std::unique_ptr<DeviceRegistry> m_registry;
    gcstring m_restriction;
    GenApi::INodeMap* m_nodeMap = nullptr;
    IDeviceCreationObserver* m_observer = nullptr;
    std::vector<uint8_t> m_blob;
    std::mutex m_blobMutex;
    GenApi::CLock m_countLock;
    uint32_t m_externalCount = 0;
    uint32_t m_internalCount = 0;
    bool m_destroying = false;
};

} // namespace Kelvo
