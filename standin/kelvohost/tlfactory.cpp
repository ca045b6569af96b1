// The host's transport-layer factory.
//
// Every plug-in module is owned by one CTlModule; each transport layer a module offers is one
// entry of the table, created on first use. The factory holds a reference of its own on each
// transport layer it instantiated for enumeration or device creation, so that enumerated records
// and created devices keep meeting the same object; references handed out by CreateTl are given
// back by ReleaseTl. Transport layers call ReleaseTl themselves when their last device goes after
// the last holder (the hand-back).
//
// Locking: one mutex guards the tables, and it is never held across a call into a plug-in
// (GetTLInfoList, Create, Destroy, any method of a transport layer), nor across loading or
// unloading a module. So a plug-in may call back into the factory from any thread, and a Destroy
// may join a thread that uses the factory. What the lock held before is kept by state instead:
// - each entry counts the calls in progress into its layer (inUse); a layer whose last reference
//   is gone takes no new calls and is destroyed by the thread whose call leaves it last;
// - the factory's AddRefTL and ReleaseTL on one layer take turns, so that no reference is taken
//   on a layer whose count another thread has just brought to 0;
// - a scan, Reset and the exit clean-up keep other threads' operations out until they are done.
// Operations that need a layer being destroyed wait for its Destroy, except enumeration (it skips
// the layer) and a thread inside a call into that layer or running its Destroy (it gets none).

#include <kelvo/tlfactory.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

// One transport layer a module offers, and what keeps calls into it and its Destroy apart.
struct TlEntry {
    CTlInfo info;
    gcstring deviceClass;
    const CTlModule* module = nullptr;
    ITransportLayer* tl = nullptr;            // null until first use and after Destroy
    ITransportLayerPrivate* counts = nullptr; // its reference counts; null when it has none
    uint32_t ownCount = 0;                    // the factory's count for a layer without counts
    uint32_t handedOut = 0;                   // references held by CreateTl callers
    bool ownReference = false;                // the factory's own reference

    uint32_t inUse = 0;        // calls into the layer through the factory, on any thread
    bool creating = false;     // Create is running
    bool retiring = false;     // no reference is left: no new calls, Destroy once inUse is 0
    bool destroying = false;   // Destroy is running
    bool refTurnTaken = false; // an AddRefTL or ReleaseTL of the factory is running
    std::thread::id creator, destroyer, refTurnOwner;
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
    const size_t fromVariable = folders.size();
    // The built-in folder lies beside this library, in the build tree as in an installed one.
    const gcstring builtIn = getKelvoFolderPath(KelvoFolder_TransportLayers);
    if (!builtIn.empty())
        folders.push_back(builtIn.str());

    std::vector<std::filesystem::path> result;
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        std::error_code error;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
        const std::filesystem::file_status status = error ? std::filesystem::file_status() : std::filesystem::status(canonical, error);
        if (!std::filesystem::is_directory(status)) {
            // The built-in folders need not exist; a folder the user named is worth a line.
            const char* why = status.type() == std::filesystem::file_type::not_found ? "no such folder"
                              : error                                              ? nullptr
                                                                                   : "not a folder";
            if (i < fromVariable)
                LogTrace(Category(), kLogOddity, "Skipping the %s folder '%s': %s", kTlPathVariable, folder.c_str(),
                         why ? why : error.message().c_str());
            continue;
        }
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
        if (path.extension() != ".so")
            continue;
        // Only a regular file is handed to the loader: opening a FIFO would block.
        std::error_code statusError;
        const std::filesystem::file_status status = it->status(statusError);
        if (!statusError && std::filesystem::is_regular_file(status)) {
            files.push_back(path.string());
            continue;
        }
        const char* what = statusError || !std::filesystem::exists(status) ? "a dangling link"
                           : std::filesystem::is_directory(status)          ? "a folder"
                                                                            : "not a regular file";
        LogTrace(Category(), kLogOddity, "Skipping '%s': %s, not a plug-in", path.c_str(), what);
    }
    if (error)
        LogTrace(Category(), kLogOddity, "Cannot read the plug-in folder '%s' to the end: %s", folder.c_str(),
                 error.message().c_str());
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

// Per thread: the factory operations in progress, and the entries it is calling into (innermost
// last). Plain values only: the exit clean-up runs after the main thread's thread-local objects
// are gone. Calls nested deeper than the array are counted but not recorded.
thread_local int t_depth = 0;
thread_local const TlEntry* t_inside[32];
thread_local size_t t_insideCount = 0;

bool IsInside(const TlEntry& entry) {
    const size_t recorded = std::min(t_insideCount, std::size(t_inside));
    return std::find(t_inside, t_inside + recorded, &entry) != t_inside + recorded;
}

void EnterCall(const TlEntry& entry) {
    if (t_insideCount < std::size(t_inside))
        t_inside[t_insideCount] = &entry;
    ++t_insideCount;
}

// Calls leave in the reverse order they entered.
void LeaveCall() {
    --t_insideCount;
}

// Runs `call` with the lock released and takes it again afterwards, also when `call` throws.
template <class Call>
decltype(auto) Unlocked(std::unique_lock<std::mutex>& lock, Call&& call) {
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
    } relock{lock};
    lock.unlock();
    return call();
}

} // namespace

struct CTlFactory::Impl {
    std::mutex mutex;
    std::condition_variable changed; // any state below that someone may wait for

    std::atomic<bool> started{false}; // the first scan is done and the exit clean-up registered
    bool startBegun = false;
    bool scanned = false;
    bool closed = false; // after the exit clean-up: everything is a no-op
    bool scanning = false;
    bool shuttingDown = false; // Reset or the exit clean-up is under way: no layer is created or held
    std::thread::id scanner;
    int activeOps = 0; // operations in progress that began outside a shutdown, on all threads

    std::vector<std::unique_ptr<CTlModule>> modules;
    std::vector<std::unique_ptr<TlEntry>> entries; // changed only by Scan and Shutdown
    std::map<IKelvoDevice*, TlEntry*> devices;     // devices created through the factory

    // What Acquire does with a layer on its way out, and whether it may create one.
    enum class Wait {
        ForDestroy,   // wait until it is gone, then create a fresh one
        Skip,         // leave it out; create one if there is none
        ExistingOnly, // leave it out; never create one
    };

    // Marks one public operation. The outermost one on a thread waits while another thread scans;
    // nested ones (a plug-in calling back) never wait here. Nothing waits for a shutdown: the
    // threads a Destroy joins must get through.
    class Operation {
    public:
        Operation(Impl& impl, std::unique_lock<std::mutex>& lock) : m_impl(impl), m_lock(lock) {
            const std::thread::id self = std::this_thread::get_id();
            if (t_depth == 0)
                impl.changed.wait(lock, [&] { return !impl.scanning || impl.scanner == self; });
            // A shutdown waits only for what began before it; what begins during it can create or
            // hold no layer, and so never keeps a table entry across a call.
            m_counted = !impl.shuttingDown;
            if (m_counted)
                ++impl.activeOps;
            ++t_depth;
        }
        ~Operation() {
            if (!m_lock.owns_lock())
                m_lock.lock();
            --t_depth;
            if (m_counted && --m_impl.activeOps == 0)
                m_impl.changed.notify_all();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        Impl& m_impl;
        std::unique_lock<std::mutex>& m_lock;
        bool m_counted = false;
    };

    // One call into an entry's layer, counted from Acquire on; leaving it may destroy the layer.
    class Use {
    public:
        Use(Impl& impl, std::unique_lock<std::mutex>& lock, TlEntry& entry) : m_impl(impl), m_lock(lock), m_entry(entry) {}
        ~Use() {
            if (!m_lock.owns_lock())
                m_lock.lock();
            m_impl.Leave(m_lock, m_entry);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Impl& m_impl;
        std::unique_lock<std::mutex>& m_lock;
        TlEntry& m_entry;
    };

    // The factory's turn for a reference operation on an entry; the same thread may nest.
    class RefTurn {
    public:
        RefTurn(Impl& impl, std::unique_lock<std::mutex>& lock, TlEntry& entry) : m_impl(impl), m_lock(lock), m_entry(entry) {
            const std::thread::id self = std::this_thread::get_id();
            impl.changed.wait(lock, [&] { return !entry.refTurnTaken || entry.refTurnOwner == self; });
            m_nested = entry.refTurnTaken;
            entry.refTurnTaken = true;
            entry.refTurnOwner = self;
        }
        ~RefTurn() {
            if (!m_lock.owns_lock())
                m_lock.lock();
            if (m_nested)
                return;
            m_entry.refTurnTaken = false;
            m_entry.refTurnOwner = std::thread::id();
            m_impl.changed.notify_all();
        }
        RefTurn(const RefTurn&) = delete;
        RefTurn& operator=(const RefTurn&) = delete;

    private:
        Impl& m_impl;
        std::unique_lock<std::mutex>& m_lock;
        TlEntry& m_entry;
        bool m_nested = false;
    };

    // Scans on first use (and after Reset); another thread's scan is waited for, a scan of this
    // thread's own (a plug-in reaching the factory while being loaded) gives the tables so far.
    void EnsureScanned(std::unique_lock<std::mutex>& lock) {
        const std::thread::id self = std::this_thread::get_id();
        changed.wait(lock, [&] { return !scanning || scanner == self; });
        if (scanned || closed || shuttingDown)
            return;
        scanned = true;
        scanning = true;
        scanner = self;
        struct EndScan {
            Impl& impl;
            ~EndScan() {
                impl.scanning = false;
                impl.scanner = std::thread::id();
                impl.changed.notify_all();
            }
        } endScan{*this};
        const std::vector<std::filesystem::path> folders = Unlocked(lock, [] { return SearchFolders(); });
        for (const std::filesystem::path& folder : folders) {
            const std::vector<std::string> files = Unlocked(lock, [&] { return PluginFiles(folder); });
            for (const std::string& file : files)
                LoadModule(lock, file);
        }
    }

    void LoadModule(std::unique_lock<std::mutex>& lock, const std::string& path) {
        // Loading runs the module's initialisers, which may reach the factory.
        std::unique_ptr<CTlModule> module = Unlocked(lock, [&] { return CTlModule::Load(path); });
        if (!module)
            return;
        TlInfoList offered = Unlocked(lock, [&] { return module->GetTlInfoList(); });
        bool offersSome = false;
        for (CTlInfo& info : offered) {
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
            auto entry = std::make_unique<TlEntry>();
            entry->info = info;
            entry->deviceClass = deviceClass;
            entry->module = module.get();
            entries.push_back(std::move(entry));
            offersSome = true;
        }
        if (!offersSome) {
            LogTrace(Category(), kLogDecision, "'%s' offers no transport layer; unloaded", path.c_str());
            Unlocked(lock, [&] { module.reset(); });
            return;
        }
        LogTrace(Category(), kLogDecision, "Loaded transport-layer plug-in '%s'", path.c_str());
        modules.push_back(std::move(module));
    }

    TlEntry* Find(const gcstring& deviceClass) {
        for (const auto& entry : entries) {
            if (entry->deviceClass == deviceClass)
                return entry.get();
        }
        return nullptr;
    }

    TlEntry* FindByTl(const ITransportLayer* tl) {
        for (const auto& entry : entries) {
            if (tl && entry->tl == tl)
                return entry.get();
        }
        return nullptr;
    }

    // Starts a call into the entry's layer, creating the layer on first use: the layer, counted in
    // inUse until Leave, or null when there is none to call. A layer on its way out is skipped or
    // waited for; this thread never waits for itself. During a shutdown only calls into existing
    // layers start (devices destroyed, references given back). Exceptions of Create pass through.
    ITransportLayer* Acquire(std::unique_lock<std::mutex>& lock, TlEntry& entry, Wait wait) {
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            if (wait == Wait::ExistingOnly ? !entry.tl : shuttingDown)
                return nullptr;
            if (entry.retiring || entry.destroying) {
                if (wait != Wait::ForDestroy)
                    return nullptr;
                if (IsInside(entry) || entry.destroyer == self) {
                    LogTrace(Category(), kLogOddity,
                             "The transport layer of the device class %s is being destroyed by this thread; not used",
                             entry.deviceClass.c_str());
                    return nullptr;
                }
                changed.wait(lock);
                continue;
            }
            if (entry.creating) {
                if (entry.creator == self)
                    return nullptr;
                changed.wait(lock);
                continue;
            }
            if (!entry.tl && !Create(lock, entry))
                return nullptr;
            ++entry.inUse;
            EnterCall(entry);
            return entry.tl;
        }
    }

    // Runs the module's Create for the entry; false (with a log line) when it returns none.
    bool Create(std::unique_lock<std::mutex>& lock, TlEntry& entry) {
        entry.creating = true;
        entry.creator = std::this_thread::get_id();
        struct EndCreate {
            Impl& impl;
            TlEntry& entry;
            ~EndCreate() {
                entry.creating = false;
                entry.creator = std::thread::id();
                impl.changed.notify_all();
            }
        } endCreate{*this, entry};
        ITransportLayer* tl = Unlocked(lock, [&] { return entry.module->Create(entry.info); });
        if (!tl) {
            LogTrace(Category(), kLogFailure, "'%s' created no transport layer for the device class %s",
                     entry.module->GetPath().c_str(), entry.deviceClass.c_str());
            return false;
        }
        entry.tl = tl;
        entry.counts = dynamic_cast<ITransportLayerPrivate*>(tl);
        entry.ownCount = 0;
        entry.handedOut = 0;
        entry.ownReference = false;
        return true;
    }

    // Ends a call Acquire started; the last call to leave a retiring layer destroys it.
    void Leave(std::unique_lock<std::mutex>& lock, TlEntry& entry) {
        --entry.inUse;
        LeaveCall();
        if (entry.inUse == 0 && entry.retiring && !entry.destroying)
            Destroy(lock, entry);
    }

    void Destroy(std::unique_lock<std::mutex>& lock, TlEntry& entry) {
        entry.destroying = true;
        entry.destroyer = std::this_thread::get_id();
        ITransportLayer* tl = entry.tl;
        // The layer takes its devices with it.
        std::erase_if(devices, [&entry](const auto& device) { return device.second == &entry; });
        // Until Destroy returns, entry.tl still names the layer, so that its hand-back is recognised.
        Unlocked(lock, [&] { entry.module->Destroy(tl); });
        entry.tl = nullptr;
        entry.counts = nullptr;
        entry.ownCount = 0;
        entry.handedOut = 0;
        entry.ownReference = false;
        entry.retiring = false;
        entry.destroying = false;
        entry.destroyer = std::thread::id();
        changed.notify_all();
    }

    // Takes one reference; the caller holds the entry's turn and a call into it.
    void AddReference(std::unique_lock<std::mutex>& lock, TlEntry& entry) {
        if (entry.counts)
            Unlocked(lock, [&] { entry.counts->AddRefTL(); });
        else
            ++entry.ownCount;
    }

    // Gives one reference back (the caller holds a call into the entry); a layer nothing uses any
    // more retires, and goes when the last call leaves it.
    void ReleaseReference(std::unique_lock<std::mutex>& lock, TlEntry& entry) {
        RefTurn turn(*this, lock, entry);
        if (entry.retiring)
            return;
        uint32_t remaining = 0;
        if (entry.counts)
            remaining = Unlocked(lock, [&] { return entry.counts->ReleaseTL(); });
        else if (entry.ownCount > 0)
            remaining = --entry.ownCount;
        if (remaining == 0)
            entry.retiring = true;
    }

    // The layer for the factory's own use (enumeration, device creation): instantiated, holding the
    // factory's reference, and counted in inUse until Leave. Null when there is none to use.
    ITransportLayer* Hold(std::unique_lock<std::mutex>& lock, TlEntry& entry, Wait wait) {
        for (;;) {
            ITransportLayer* tl = Acquire(lock, entry, wait);
            if (!tl)
                return nullptr;
            bool held = false;
            try {
                RefTurn turn(*this, lock, entry);
                if (!entry.retiring) {
                    if (!entry.ownReference) {
                        // Set before the call, so that no other thread takes the reference twice.
                        entry.ownReference = true;
                        try {
                            AddReference(lock, entry);
                        } catch (...) {
                            entry.ownReference = false;
                            throw;
                        }
                    }
                    held = true;
                }
            } catch (...) {
                Leave(lock, entry);
                throw;
            }
            if (held)
                return tl;
            // Its last reference went while this thread waited for its turn.
            Leave(lock, entry);
            if (wait == Wait::Skip)
                return nullptr;
        }
    }

    // Appends the devices of every transport layer that may match `filter`; a failing layer is
    // logged and skipped, one on its way out is left out. Returns how many were added; the new
    // entries are sorted.
    int Enumerate(std::unique_lock<std::mutex>& lock, DeviceInfoList& list, const DeviceInfoList& filter) {
        const size_t start = list.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            TlEntry& entry = *entries[i];
            if (!filter.empty() && !FilterMayMatch(filter, entry.deviceClass))
                continue;
            try {
                ITransportLayer* tl = Hold(lock, entry, Wait::Skip);
                if (!tl)
                    continue;
                Use use(*this, lock, entry);
                Unlocked(lock, [&] { tl->EnumerateDevices(list, filter, true); });
            } catch (...) {
                LogTrace(Category(), kLogFailure, "Enumerating the devices of the device class %s failed: %s",
                         entry.deviceClass.c_str(), DescribeCurrentException().c_str());
            }
        }
        // One transport layer already hands back sorted records; sorting is needed only across several.
        Unlocked(lock, [&] {
            const auto first = list.begin() + static_cast<std::ptrdiff_t>(start);
            if (!std::is_sorted(first, list.end()))
                std::sort(first, list.end());
        });
        return static_cast<int>(list.size() - start);
    }

    // The record to hand to a transport layer and the entry of its class. A record without a
    // DeviceClass is resolved by enumeration first: exactly one match, or the first with
    // `takeFirst`.
    TlEntry& Route(std::unique_lock<std::mutex>& lock, const CDeviceInfo& info, bool takeFirst, CDeviceInfo& target) {
        target = info;
        if (!info.IsDeviceClassAvailable()) {
            DeviceInfoList found;
            const int count = Enumerate(lock, found, DeviceInfoList{info});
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

    IKelvoDevice* CreateDevice(std::unique_lock<std::mutex>& lock, const CDeviceInfo& info, const gcstring_vector& injectedXml,
                               bool takeFirst) {
        CDeviceInfo target;
        TlEntry& entry = Route(lock, info, takeFirst, target);
        ITransportLayer* tl = Hold(lock, entry, Wait::ForDestroy);
        if (!tl && shuttingDown)
            GC_THROW(RuntimeException, kSource, "No device can be created while the transport-layer factory shuts down.");
        if (!tl)
            GC_THROW(RuntimeException, kSource, "The transport layer of the device class %s could not be created.",
                     entry.deviceClass.c_str());
        Use use(*this, lock, entry);
        IKelvoDevice* device = Unlocked(lock, [&] {
            return takeFirst ? tl->CreateFirstDevice(target, injectedXml) : tl->CreateDevice(target, injectedXml);
        });
        if (device)
            devices[device] = &entry;
        return device;
    }

    // Destroys what the factory created and unloads every module. Waits for the operations in
    // progress first; those that begin meanwhile find no layer to create or hold, while devices may
    // still be destroyed and references given back (a Destroy may join threads that do so), and
    // are never waited for. Never throws.
    void Shutdown(std::unique_lock<std::mutex>& lock) noexcept {
        changed.wait(lock, [&] { return !scanning && !shuttingDown; });
        shuttingDown = true;
        changed.wait(lock, [&] { return activeOps == 0; });
        for (size_t i = entries.size(); i-- > 0;) {
            TlEntry& entry = *entries[i];
            // Devices first: a transport layer only lets go once its devices are gone.
            for (auto it = devices.begin(); it != devices.end();) {
                if (it->second != &entry) {
                    ++it;
                    continue;
                }
                IKelvoDevice* device = it->first;
                devices.erase(it);
                if (ITransportLayer* tl = Acquire(lock, entry, Wait::ExistingOnly)) {
                    Use use(*this, lock, entry);
                    try {
                        Unlocked(lock, [&] { tl->DestroyDevice(device); });
                    } catch (...) {
                        LogTrace(Category(), kLogFailure, "Destroying a device of the device class %s failed: %s",
                                 entry.deviceClass.c_str(), DescribeCurrentException().c_str());
                    }
                }
                it = devices.begin();
            }
            uint32_t references = entry.handedOut + (entry.ownReference ? 1u : 0u);
            entry.handedOut = 0;
            entry.ownReference = false;
            while (references-- > 0) {
                if (!Acquire(lock, entry, Wait::ExistingOnly))
                    break;
                Use use(*this, lock, entry);
                try {
                    ReleaseReference(lock, entry);
                } catch (...) {
                    LogTrace(Category(), kLogFailure, "Releasing the transport layer of the device class %s failed: %s",
                             entry.deviceClass.c_str(), DescribeCurrentException().c_str());
                }
            }
            if (entry.tl && !entry.retiring && !entry.destroying) {
                LogTrace(Category(), kLogOddity, "The transport layer of the device class %s is still in use; destroying it",
                         entry.deviceClass.c_str());
                entry.retiring = true;
                if (entry.inUse == 0)
                    Destroy(lock, entry);
            }
            // A call of another thread still inside the layer destroys it as it leaves.
            changed.wait(lock, [&] { return entry.tl == nullptr; });
        }
        // No call is inside any layer now, and no operation keeps an entry across an unlock.
        devices.clear();
        entries.clear();
        // Unloading runs the modules' finalisers, which may reach the factory.
        std::vector<std::unique_ptr<CTlModule>> unloading = std::move(modules);
        modules.clear();
        Unlocked(lock, [&] {
            while (!unloading.empty())
                unloading.pop_back();
        });
        scanned = false;
        shuttingDown = false;
        changed.notify_all();
    }

    // Reset and the exit clean-up. From inside an operation of this thread (a plug-in calling back)
    // nothing can be torn down: that operation would wait for itself.
    bool ShutdownFromOutside(std::unique_lock<std::mutex>& lock) noexcept {
        if (t_depth > 0) {
            LogTrace(Category(), kLogFailure, "The factory cannot be reset from inside one of its own calls; ignored");
            return false;
        }
        Shutdown(lock);
        return true;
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
        std::unique_lock<std::mutex> lock(impl.mutex);
        // A plug-in that reaches the factory while the first scan loads it lands here on the same
        // thread and gets the factory as far as it is; another thread's operations wait for the
        // scan.
        if (!impl.startBegun) {
            impl.startBegun = true;
            {
                Impl::Operation operation(impl, lock);
                impl.EnsureScanned(lock);
            }
            // Registered after the first scan, so it runs before the destructors of whatever the
            // plug-ins built while being loaded.
            std::atexit([] {
                Impl& exitImpl = *instance->m_impl;
                std::unique_lock<std::mutex> exitLock(exitImpl.mutex);
                if (!exitImpl.closed)
                    exitImpl.ShutdownFromOutside(exitLock);
                exitImpl.closed = true;
            });
            impl.started.store(true, std::memory_order_release);
        }
    }
    return *instance;
}

int CTlFactory::EnumerateTls(TlInfoList& list) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    TlInfoList result;
    for (const auto& entry : m_impl->entries)
        result.push_back(entry->info);
    lock.unlock();
    list = std::move(result);
    return static_cast<int>(list.size());
}

ITransportLayer* CTlFactory::CreateTl(const CTlInfo& info) {
    return CreateTl(info.GetDeviceClass());
}

ITransportLayer* CTlFactory::CreateTl(const gcstring& deviceClass) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    TlEntry* entry = m_impl->Find(deviceClass);
    if (!entry) {
        LogTrace(Category(), kLogOddity, "No transport layer supports the device class %s.", deviceClass.c_str());
        return nullptr;
    }
    for (;;) {
        ITransportLayer* tl = m_impl->Acquire(lock, *entry, Impl::Wait::ForDestroy);
        if (!tl)
            return nullptr;
        Impl::Use use(*m_impl, lock, *entry);
        Impl::RefTurn turn(*m_impl, lock, *entry);
        // Its last reference went while this thread waited: the next round meets a fresh layer.
        if (entry->retiring)
            continue;
        m_impl->AddReference(lock, *entry);
        ++entry->handedOut;
        return tl;
    }
}

void CTlFactory::ReleaseTl(const ITransportLayer* tl) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    if (!tl || m_impl->closed)
        return;
    TlEntry* entry = m_impl->FindByTl(tl);
    if (!entry) {
        LogTrace(Category(), kLogOddity, "ReleaseTl called for a transport layer (%p) this factory did not create; ignored",
                 static_cast<const void*>(tl));
        return;
    }
    // The hand-back of a layer whose destruction is under way: it goes anyway.
    if (entry->retiring || entry->destroying)
        return;
    if (!m_impl->Acquire(lock, *entry, Impl::Wait::ExistingOnly))
        return;
    Impl::Use use(*m_impl, lock, *entry);
    if (entry->handedOut > 0)
        --entry->handedOut;
    // A hand-back (the layer's last device gone after its last holder) arrives with no reference
    // handed out, and its release brings the count to 0.
    try {
        m_impl->ReleaseReference(lock, *entry);
    } catch (...) {
        LogTrace(Category(), kLogFailure, "Releasing the transport layer of the device class %s failed: %s",
                 entry->deviceClass.c_str(), DescribeCurrentException().c_str());
    }
}

int CTlFactory::EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append) {
    // One list as target and filter: filter by the entries given, never read a list being appended to.
    if (&filter == &list) {
        const DeviceInfoList ownFilter(filter);
        return EnumerateDevices(list, ownFilter, append);
    }
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    if (!append)
        list.clear();
    return m_impl->Enumerate(lock, list, filter);
}

int CTlFactory::EnumerateDevices(DeviceInfoList& list, bool append) {
    return EnumerateDevices(list, DeviceInfoList(), append);
}

IKelvoDevice* CTlFactory::CreateDevice(const gcstring& fullName) {
    DeviceInfoList list;
    EnumerateDevices(list);
    for (const CDeviceInfo& info : list) {
        if (info.GetFullName() == fullName)
            return CreateDevice(info);
    }
    return nullptr;
}

IKelvoDevice* CTlFactory::CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    return m_impl->CreateDevice(lock, info, injectedXml, false);
}

IKelvoDevice* CTlFactory::CreateDevice(const CDeviceInfo& info) {
    return CreateDevice(info, gcstring_vector());
}

IKelvoDevice* CTlFactory::CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    return m_impl->CreateDevice(lock, info, injectedXml, true);
}

IKelvoDevice* CTlFactory::CreateFirstDevice(const CDeviceInfo& info) {
    return CreateFirstDevice(info, gcstring_vector());
}

IKelvoDevice* CTlFactory::CreateFirstDevice() {
    return CreateFirstDevice(CDeviceInfo());
}

void CTlFactory::DestroyDevice(IKelvoDevice* device) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    if (m_impl->closed)
        return;
    auto it = m_impl->devices.find(device);
    if (it == m_impl->devices.end()) {
        LogTrace(Category(), kLogFailure, "Trying to destroy device which hasn't been created by me");
        GC_THROW(LogicalErrorException, kSource, "Trying to destroy device which hasn't been created by me");
    }
    TlEntry& entry = *it->second;
    m_impl->devices.erase(it);
    // A device keeps its layer's count above 0, so the layer is there to take the call.
    ITransportLayer* tl = m_impl->Acquire(lock, entry, Impl::Wait::ExistingOnly);
    if (!tl)
        return;
    Impl::Use use(*m_impl, lock, entry);
    // The layer may hand itself back during the call; it is destroyed once the call has left it.
    Unlocked(lock, [&] { tl->DestroyDevice(device); });
}

bool CTlFactory::IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    Impl::Operation operation(*m_impl, lock);
    m_impl->EnsureScanned(lock);
    if (accessInfo)
        *accessInfo = 0;
    CDeviceInfo target;
    TlEntry& entry = m_impl->Route(lock, info, false, target);
    ITransportLayer* tl = m_impl->Hold(lock, entry, Impl::Wait::ForDestroy);
    if (!tl)
        return false;
    Impl::Use use(*m_impl, lock, entry);
    // A record resolved by enumeration goes on as the layer produced it.
    return Unlocked(lock, [&] { return tl->IsDeviceAccessible(target, mode, accessInfo); });
}

void CTlFactory::Reset() {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    if (m_impl->closed)
        return;
    m_impl->ShutdownFromOutside(lock);
}

} // namespace Kelvo
