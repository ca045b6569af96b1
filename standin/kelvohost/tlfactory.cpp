// The host's transport-layer factory.
//
// Every plug-in module is owned by one CTlModule; each transport layer a module offers is one
// entry of the table, created on first use. The factory holds a reference of its own on each
// transport layer it instantiated for enumeration or device creation, so that enumerated records
// and created devices keep meeting the same object; references handed out by CreateTl are given
// back by ReleaseTl. Transport layers call ReleaseTl themselves when their last device goes after
// the last holder (the hand-back), so every operation may be re-entered from inside a plug-in on
// the same thread: the lock is recursive and no iterator into the tables is kept across a call
// into a plug-in.

#include <kelvo/tlfactory.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <genapi/exceptions.h>
#include <kelvo/device.h>
#include <kelvo/folders.h>
#include <kelvo/log.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/xmlfileprovider.h>
#include <os/dynlib.h>
#include <os/environment.h>
#include <os/error.h>

namespace Kelvo {

// Out-of-line destructors of the host interfaces: their tables and type information live in
// this library, shared by the application and every plug-in.
ITransportLayer::~ITransportLayer() = default;
ITransportLayerPrivate::~ITransportLayerPrivate() = default;
IDeviceCreationObserver::~IDeviceCreationObserver() = default;
IXmlFileProviderPrivate::~IXmlFileProviderPrivate() = default;
DeviceCallbackFunction::~DeviceCallbackFunction() = default;
IKelvoDevice::~IKelvoDevice() = default;
IStreamGrabber::~IStreamGrabber() = default;

namespace {

constexpr const char* kSource = "standin/kelvohost/tlfactory";

uint64_t Category() {
    static const uint64_t id = LogGetCatID("kelvo.base.TlFactory");
    return id;
}

// The text of whatever a plug-in threw, for a log line.
std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text ? text : "unknown exception";
    } catch (...) {
        return "unknown exception";
    }
}

// One loaded plug-in: the library reference and its resolved exports.
class CTlModule {
public:
    // Null, with a log line, when the file cannot be loaded or lacks one of the exports.
    static std::unique_ptr<CTlModule> Load(const std::string& path) {
        KelvoOs::ModuleHandle handle = KelvoOs::OpenLibrary(path.c_str());
        if (!handle) {
            LogTrace(Category(), kLogOddity, "Skipping transport-layer plug-in '%s': %s", path.c_str(),
                     KelvoOs::LastErrorText().c_str());
            return nullptr;
        }
        std::unique_ptr<CTlModule> module(new CTlModule(path, handle));
        std::string missing;
        module->m_getTlInfoList = module->Resolve<GetTLInfoListFn>(kGetTLInfoListExport, missing);
        module->m_create = module->Resolve<CreateTlFn>(kCreateTlExport, missing);
        module->m_destroy = module->Resolve<DestroyTlFn>(kDestroyTlExport, missing);
        if (!missing.empty()) {
            LogTrace(Category(), kLogOddity, "Skipping transport-layer plug-in '%s': it lacks the export%s %s", path.c_str(),
                     missing.find(',') == std::string::npos ? "" : "s", missing.c_str());
            return nullptr;
        }
        return module;
    }

    ~CTlModule() {
        if (!KelvoOs::ReleaseLibrary(m_handle))
            LogTrace(Category(), kLogOddity, "Unloading '%s' failed: %s", m_path.c_str(), KelvoOs::LastErrorText().c_str());
    }

    CTlModule(const CTlModule&) = delete;
    CTlModule& operator=(const CTlModule&) = delete;

    const std::string& GetPath() const noexcept { return m_path; }

    // The records the module offers; empty (with a log line) when it offers none or throws.
    TlInfoList GetTlInfoList() const {
        TlInfoList list;
        try {
            if (m_getTlInfoList(list, false))
                return list;
        } catch (...) {
            LogTrace(Category(), kLogFailure, "GetTLInfoList of '%s' failed: %s", m_path.c_str(),
                     DescribeCurrentException().c_str());
        }
        return {};
    }

    ITransportLayer* Create(const CTlInfo& info) const { return m_create(info); }

    // Never throws: a failing Destroy is logged.
    void Destroy(ITransportLayer* tl) const noexcept {
        try {
            m_destroy(tl);
        } catch (...) {
            LogTrace(Category(), kLogFailure, "Destroy of '%s' failed: %s", m_path.c_str(), DescribeCurrentException().c_str());
        }
    }

private:
    CTlModule(std::string path, KelvoOs::ModuleHandle handle) : m_path(std::move(path)), m_handle(handle) {}

    // The export, or null with its name added to `missing`.
    template <class Fn>
    Fn Resolve(const char* name, std::string& missing) {
        void* symbol = KelvoOs::GetSymbol(m_handle, name);
        if (!symbol)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        return reinterpret_cast<Fn>(symbol);
    }

    std::string m_path;
    KelvoOs::ModuleHandle m_handle;
    GetTLInfoListFn m_getTlInfoList = nullptr;
    CreateTlFn m_create = nullptr;
    DestroyTlFn m_destroy = nullptr;
};

// One transport layer a module offers.
struct TlEntry {
    CTlInfo info;
    gcstring deviceClass;
    const CTlModule* module = nullptr;
    ITransportLayer* tl = nullptr;          // null until first use and after Destroy
    ITransportLayerPrivate* counts = nullptr; // its reference counts; null when it has none
    uint32_t ownCount = 0;                  // the factory's count for a layer without counts
    uint32_t handedOut = 0;                 // references held by CreateTl callers
    bool ownReference = false;              // the factory's own reference
};

// The folders to search, in order, each once.
std::vector<std::filesystem::path> SearchFolders() {
    std::vector<std::string> folders;
    if (auto path = KelvoOs::GetEnvironmentVariableFull(kTlPathVariable)) {
        size_t start = 0;
        while (start <= path->size()) {
            size_t end = path->find(':', start);
            if (end == std::string::npos)
                end = path->size();
            if (end > start)
                folders.push_back(path->substr(start, end - start));
            start = end + 1;
        }
    }
    // The built-in folder lies beside this library, in the build tree as in an installed one.
    const gcstring builtIn = getKelvoFolderPath(KelvoFolder_TransportLayers);
    if (!builtIn.empty())
        folders.push_back(builtIn.str());

    std::vector<std::filesystem::path> result;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
        if (error || !std::filesystem::is_directory(canonical, error))
            continue;
        if (std::find(result.begin(), result.end(), canonical) == result.end())
            result.push_back(canonical);
    }
    return result;
}

// The plug-in candidates of one folder (*.so), sorted by name so that the order is repeatable.
std::vector<std::string> PluginFiles(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() == ".so" && it->is_regular_file(error))
            files.push_back(path.string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// True when some filter entry can match a device of `deviceClass`: one without a DeviceClass or
// with that one.
bool FilterMayMatch(const DeviceInfoList& filter, const gcstring& deviceClass) {
    for (const CDeviceInfo& entry : filter) {
        if (!entry.IsDeviceClassAvailable() || entry.GetDeviceClass() == deviceClass)
            return true;
    }
    return false;
}

} // namespace

struct CTlFactory::Impl {
    std::atomic<bool> started{false}; // the first scan is done and the exit clean-up registered
    bool startBegun = false;
    bool scanned = false;
    bool closed = false; // after the exit clean-up: everything is a no-op
    std::vector<std::unique_ptr<CTlModule>> modules;
    std::vector<TlEntry> entries; // never resized except by Scan and Shutdown
    std::map<IKelvoDevice*, size_t> devices; // devices created through the factory, to their entry
    const ITransportLayer* destroying = nullptr; // the layer whose Destroy is running

    void EnsureScanned() {
        if (!scanned && !closed)
            Scan();
    }

    void Scan() {
        scanned = true;
        for (const std::filesystem::path& folder : SearchFolders()) {
            for (const std::string& file : PluginFiles(folder))
                LoadModule(file);
        }
    }

    void LoadModule(const std::string& path) {
        std::unique_ptr<CTlModule> module = CTlModule::Load(path);
        if (!module)
            return;
        bool offersSome = false;
        for (CTlInfo& info : module->GetTlInfoList()) {
            gcstring deviceClass = info.GetDeviceClass();
            if (deviceClass.empty()) {
                LogTrace(Category(), kLogOddity, "'%s' offers a transport layer without a device class; ignored", path.c_str());
                continue;
            }
            if (const TlEntry* earlier = Find(deviceClass)) {
                LogTrace(Category(), kLogOddity, "The device class %s of '%s' is already offered by '%s'; ignored",
                         deviceClass.c_str(), path.c_str(), earlier->module->GetPath().c_str());
                continue;
            }
            if (!info.IsFileNameAvailable())
                info.SetFileName(path);
            TlEntry entry;
            entry.info = info;
            entry.deviceClass = deviceClass;
            entry.module = module.get();
            entries.push_back(std::move(entry));
            offersSome = true;
        }
        if (!offersSome) {
            LogTrace(Category(), kLogDecision, "'%s' offers no transport layer; unloaded", path.c_str());
            return;
        }
        LogTrace(Category(), kLogDecision, "Loaded transport-layer plug-in '%s'", path.c_str());
        modules.push_back(std::move(module));
    }

    TlEntry* Find(const gcstring& deviceClass) {
        for (TlEntry& entry : entries) {
            if (entry.deviceClass == deviceClass)
                return &entry;
        }
        return nullptr;
    }

    TlEntry* FindByTl(const ITransportLayer* tl) {
        for (TlEntry& entry : entries) {
            if (tl && entry.tl == tl)
                return &entry;
        }
        return nullptr;
    }

    size_t IndexOf(const TlEntry& entry) const { return static_cast<size_t>(&entry - entries.data()); }

    // The entry's transport layer, created on first use; null when Create returns none.
    // Exceptions of Create pass through.
    ITransportLayer* Instantiate(TlEntry& entry) {
        if (entry.tl)
            return entry.tl;
        ITransportLayer* tl = entry.module->Create(entry.info);
        if (!tl) {
            LogTrace(Category(), kLogFailure, "'%s' created no transport layer for the device class %s",
                     entry.module->GetPath().c_str(), entry.deviceClass.c_str());
            return nullptr;
        }
        entry.tl = tl;
        entry.counts = dynamic_cast<ITransportLayerPrivate*>(tl);
        entry.ownCount = 0;
        entry.handedOut = 0;
        entry.ownReference = false;
        return tl;
    }

    void AddReference(TlEntry& entry) {
        if (entry.counts)
            entry.counts->AddRefTL();
        else
            ++entry.ownCount;
    }

    // Gives one reference back; destroys the layer when nothing uses it any more.
    void ReleaseReference(TlEntry& entry) {
        uint32_t remaining = 0;
        if (entry.counts)
            remaining = entry.counts->ReleaseTL();
        else if (entry.ownCount > 0)
            remaining = --entry.ownCount;
        if (remaining == 0 && entry.tl)
            DestroyTl(entry);
    }

    // The layer for the factory's own use (enumeration, device creation): instantiated and held.
    ITransportLayer* Hold(TlEntry& entry) {
        ITransportLayer* tl = Instantiate(entry);
        if (tl && !entry.ownReference) {
            AddReference(entry);
            entry.ownReference = true;
        }
        return tl;
    }

    void DestroyTl(TlEntry& entry) {
        ITransportLayer* tl = entry.tl;
        entry.tl = nullptr;
        entry.counts = nullptr;
        entry.ownCount = 0;
        entry.handedOut = 0;
        entry.ownReference = false;
        const size_t index = IndexOf(entry);
        std::erase_if(devices, [index](const auto& device) { return device.second == index; });

        const ITransportLayer* previous = destroying;
        destroying = tl;
        entry.module->Destroy(tl);
        destroying = previous;
    }

    // Appends the devices of every transport layer that may match `filter`; a failing layer is
    // logged and skipped. Returns how many were added; the new entries are sorted.
    int Enumerate(DeviceInfoList& list, const DeviceInfoList& filter) {
        const size_t start = list.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!filter.empty() && !FilterMayMatch(filter, entries[i].deviceClass))
                continue;
            try {
                if (ITransportLayer* tl = Hold(entries[i]))
                    tl->EnumerateDevices(list, filter, true);
            } catch (...) {
                LogTrace(Category(), kLogFailure, "Enumerating the devices of the device class %s failed: %s",
                         entries[i].deviceClass.c_str(), DescribeCurrentException().c_str());
            }
        }
        // One transport layer already hands back sorted records; sorting is needed only across several.
        const auto first = list.begin() + static_cast<std::ptrdiff_t>(start);
        if (!std::is_sorted(first, list.end()))
            std::sort(first, list.end());
        return static_cast<int>(list.size() - start);
    }

    // The record to hand to a transport layer and the entry of its class. A record without a
    // DeviceClass is resolved by enumeration first: exactly one match, or the first with
    // `takeFirst`.
    TlEntry& Route(const CDeviceInfo& info, bool takeFirst, CDeviceInfo& target) {
        target = info;
        if (!info.IsDeviceClassAvailable()) {
            DeviceInfoList found;
            const int count = Enumerate(found, DeviceInfoList{info});
            if (count == 0) {
                LogTrace(Category(), kLogFailure, "No device is available or no device contains the provided device info properties");
                GC_THROW(RuntimeException, kSource, "No device is available or no device contains the provided device info properties");
            }
            if (count > 1 && !takeFirst) {
                LogTrace(Category(), kLogFailure, "Too many devices (%d) match the provided device info properties, don't know which device to use.", count);
                GC_THROW(RuntimeException, kSource,
                         "Too many devices (%d) match the provided device info properties, don't know which device to use.", count);
            }
            target = found[0];
        }
        const gcstring deviceClass = target.GetDeviceClass();
        TlEntry* entry = Find(deviceClass);
        if (!entry) {
            LogTrace(Category(), kLogFailure, "No transport layer supports the device class %s.", deviceClass.c_str());
            GC_THROW(RuntimeException, kSource, "No transport layer supports the device class %s.", deviceClass.c_str());
        }
        return *entry;
    }

    IKelvoDevice* Create(const CDeviceInfo& info, const gcstring_vector& injectedXml, bool takeFirst) {
        CDeviceInfo target;
        TlEntry& entry = Route(info, takeFirst, target);
        const size_t index = IndexOf(entry);
        ITransportLayer* tl = Hold(entry);
        if (!tl)
            GC_THROW(RuntimeException, kSource, "The transport layer of the device class %s could not be created.",
                     entry.deviceClass.c_str());
        IKelvoDevice* device = takeFirst ? tl->CreateFirstDevice(target, injectedXml) : tl->CreateDevice(target, injectedXml);
        if (device)
            devices[device] = index;
        return device;
    }

    // Destroys what the factory created and unloads every module. Never throws.
    void Shutdown() noexcept {
        for (size_t i = entries.size(); i-- > 0;) {
            TlEntry& entry = entries[i];
            // Devices first: a transport layer only lets go once its devices are gone.
            for (auto it = devices.begin(); it != devices.end();) {
                if (it->second != i || !entry.tl) {
                    ++it;
                    continue;
                }
                IKelvoDevice* device = it->first;
                devices.erase(it);
                try {
                    entry.tl->DestroyDevice(device);
                } catch (...) {
                    LogTrace(Category(), kLogFailure, "Destroying a device of the device class %s failed: %s",
                             entry.deviceClass.c_str(), DescribeCurrentException().c_str());
                }
                it = devices.begin();
            }
            uint32_t references = entry.handedOut + (entry.ownReference ? 1u : 0u);
            entry.handedOut = 0;
            entry.ownReference = false;
            try {
                while (entry.tl && references-- > 0)
                    ReleaseReference(entry);
            } catch (...) {
                LogTrace(Category(), kLogFailure, "Releasing the transport layer of the device class %s failed: %s",
                         entry.deviceClass.c_str(), DescribeCurrentException().c_str());
            }
            if (entry.tl) {
                LogTrace(Category(), kLogOddity, "The transport layer of the device class %s is still in use; destroying it",
                         entry.deviceClass.c_str());
                DestroyTl(entry);
            }
        }
        devices.clear();
        entries.clear();
        while (!modules.empty())
            modules.pop_back();
        scanned = false;
    }
};

CTlFactory::CTlFactory() : m_impl(std::make_unique<Impl>()) {
    // Whatever the exit clean-up uses must be constructed before it is registered, so that it is
    // destroyed after the clean-up has run.
    Category();
}

CTlFactory::~CTlFactory() = default;

CTlFactory& CTlFactory::GetInstance() {
    // Never deleted: a plug-in's hand-back or an application's static destructor may still reach
    // the factory after the exit clean-up, which leaves it closed and empty.
    static CTlFactory* const instance = new CTlFactory();
    Impl& impl = *instance->m_impl;
    if (!impl.started.load(std::memory_order_acquire)) {
        GenApi::AutoLock guard(instance->m_lock);
        // A plug-in that reaches the factory while the first scan loads it lands here on the
        // same thread and gets the factory as far as it is.
        if (!impl.startBegun) {
            impl.startBegun = true;
            impl.Scan();
            // Registered after the first scan, so it runs before the destructors of whatever the
            // plug-ins built while being loaded.
            std::atexit([] {
                GenApi::AutoLock exitGuard(instance->m_lock);
                instance->m_impl->Shutdown();
                instance->m_impl->closed = true;
            });
            impl.started.store(true, std::memory_order_release);
        }
    }
    return *instance;
}

int CTlFactory::EnumerateTls(TlInfoList& list) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    list.clear();
    for (const TlEntry& entry : m_impl->entries)
        list.push_back(entry.info);
    return static_cast<int>(list.size());
}

ITransportLayer* CTlFactory::CreateTl(const CTlInfo& info) {
    return CreateTl(info.GetDeviceClass());
}

ITransportLayer* CTlFactory::CreateTl(const gcstring& deviceClass) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    TlEntry* entry = m_impl->Find(deviceClass);
    if (!entry) {
        LogTrace(Category(), kLogOddity, "No transport layer supports the device class %s.", deviceClass.c_str());
        return nullptr;
    }
    ITransportLayer* tl = m_impl->Instantiate(*entry);
    if (!tl)
        return nullptr;
    m_impl->AddReference(*entry);
    ++entry->handedOut;
    return tl;
}

void CTlFactory::ReleaseTl(const ITransportLayer* tl) {
    GenApi::AutoLock guard(m_lock);
    if (!tl || m_impl->closed)
        return;
    // The hand-back of a layer whose destruction is under way: it goes anyway.
    if (tl == m_impl->destroying)
        return;
    TlEntry* entry = m_impl->FindByTl(tl);
    if (!entry) {
        LogTrace(Category(), kLogOddity, "ReleaseTl called for a transport layer (%p) this factory did not create; ignored",
                 static_cast<const void*>(tl));
        return;
    }
    if (entry->handedOut > 0)
        --entry->handedOut;
    // A hand-back (the layer's last device gone after its last holder) arrives with no reference
    // handed out, and its release brings the count to 0.
    try {
        m_impl->ReleaseReference(*entry);
    } catch (...) {
        LogTrace(Category(), kLogFailure, "Releasing the transport layer of the device class %s failed: %s",
                 entry->deviceClass.c_str(), DescribeCurrentException().c_str());
    }
}

int CTlFactory::EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    if (!append)
        list.clear();
    return m_impl->Enumerate(list, filter);
}

int CTlFactory::EnumerateDevices(DeviceInfoList& list, bool append) {
    return EnumerateDevices(list, DeviceInfoList(), append);
}

IKelvoDevice* CTlFactory::CreateDevice(const gcstring& fullName) {
    GenApi::AutoLock guard(m_lock);
    DeviceInfoList list;
    EnumerateDevices(list);
    for (const CDeviceInfo& info : list) {
        if (info.GetFullName() == fullName)
            return CreateDevice(info);
    }
    return nullptr;
}

IKelvoDevice* CTlFactory::CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    return m_impl->Create(info, injectedXml, false);
}

IKelvoDevice* CTlFactory::CreateDevice(const CDeviceInfo& info) {
    return CreateDevice(info, gcstring_vector());
}

IKelvoDevice* CTlFactory::CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    return m_impl->Create(info, injectedXml, true);
}

IKelvoDevice* CTlFactory::CreateFirstDevice(const CDeviceInfo& info) {
    return CreateFirstDevice(info, gcstring_vector());
}

IKelvoDevice* CTlFactory::CreateFirstDevice() {
    return CreateFirstDevice(CDeviceInfo());
}

void CTlFactory::DestroyDevice(IKelvoDevice* device) {
    GenApi::AutoLock guard(m_lock);
    if (m_impl->closed)
        return;
    auto it = m_impl->devices.find(device);
    if (it == m_impl->devices.end()) {
        LogTrace(Category(), kLogFailure, "Trying to destroy device which hasn't been created by me");
        GC_THROW(LogicalErrorException, kSource, "Trying to destroy device which hasn't been created by me");
    }
    ITransportLayer* tl = m_impl->entries[it->second].tl;
    m_impl->devices.erase(it);
    // The layer may hand itself back, and be destroyed, before this call returns.
    tl->DestroyDevice(device);
}

bool CTlFactory::IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo) {
    GenApi::AutoLock guard(m_lock);
    m_impl->EnsureScanned();
    if (accessInfo)
        *accessInfo = 0;
    CDeviceInfo target;
    TlEntry& entry = m_impl->Route(info, false, target);
    ITransportLayer* tl = m_impl->Hold(entry);
    if (!tl)
        return false;
    // A record resolved by enumeration goes on as the layer produced it.
    return tl->IsDeviceAccessible(target, mode, accessInfo);
}

void CTlFactory::Reset() {
    GenApi::AutoLock guard(m_lock);
    if (m_impl->closed)
        return;
    m_impl->Shutdown();
}

} // namespace Kelvo
