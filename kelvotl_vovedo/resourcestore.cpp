/*
 * Serves named byte blocks from a data area linked into the module and counts their use through
 * module references. A fetch looks up the module's own exported lookup function, calls it, and
 * records the returned pointer with the module reference taken for it. Giving the pointer back
 * removes one such record and releases its reference, so each successful fetch needs its own free.
 * The records sit in one mutex-guarded list, and whatever is still there when the module's statics
 * are destroyed is reported and released.
 */
#include "resourcestore.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include <os/debugoutput.h>
#include <os/error.h>

// The resource data area, generated from the camera description at build time.
extern const char VovEdoResourceData[];
extern const std::size_t VovEdoResourceData_size;

namespace VovEdo {
namespace {

const ResourceEntry kResourceTable[] = {
    {"DravikCameraEmu", 0, VovEdoResourceData_size},
};
constexpr size_t kResourceCount = sizeof(kResourceTable) / sizeof(kResourceTable[0]);

// One record stands for one fetch and owns one module reference; the bytes stay in the module's
// data area and are not freed.
struct LoadedResource {
    const void* data;
    KelvoOs::ModuleHandle module;
};

// Resources handed out and not yet given back. Devices are created from several host threads at
// once, and each creation fetches and frees the camera description, so every access is locked.
class LoadedResourceList {
public:
    void Add(const void* data, KelvoOs::ModuleHandle module) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back({data, module});
    }
    // Unlinks the newest record for `data`; false when there is none.
    bool Remove(const void* data, KelvoOs::ModuleHandle& module) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Repeated fetches of one resource return the same pointer, so the list can hold
        // duplicates; after two fetches, one call removes one record and leaves the other.
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            if (it->data == data) {
                module = it->module;
                // A reverse iterator's base() points one element past it, so stepping on first
                // yields the forward iterator to the matched record that erase needs.
                m_records.erase(std::next(it).base());
                return true;
            }
        }
        return false;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records.size();
    }
    // Takes every record, newest first.
    std::list<LoadedResource> TakeAllNewestFirst() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::list<LoadedResource> taken;
        // Swapping empties the shared list in one step, so the caller can release modules without
        // holding the lock.
        taken.swap(m_records);
        taken.reverse();
        return taken;
    }

private:
    std::mutex m_mutex;
    std::list<LoadedResource> m_records;
};

// Constructed before the exit check, so it is destroyed after the check has run.
LoadedResourceList g_loaded;

struct ExitCheck {
    ~ExitCheck() { ReleaseLeftoverResources(); }
} g_exitCheck;

} // namespace

void DebugMessage(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit and still zero-terminated.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    KelvoOs::OutputDebugText(buffer);
    KelvoOs::OutputDebugText("\n");
}

bool FreeResourceModule(KelvoOs::ModuleHandle module) {
    if (module == nullptr)
        return false;
    if (!KelvoOs::ReleaseLibrary(module)) {
        DebugMessage("FreeLibrary failed: %#x", static_cast<unsigned>(KelvoOs::LastErrorCode()));
        return false;
    }
    return true;
}

const char* LoadResourceFromModule(const char* name, size_t* size) {
    if (size == nullptr || name == nullptr)
        return nullptr;
    // Any address inside this module finds it; the lookup adds the reference FreeResource gives back.
    KelvoOs::ModuleHandle module = KelvoOs::GetModuleFromAddress(reinterpret_cast<const void*>(&LoadResourceFromModule));
    if (module == nullptr) {
        DebugMessage("LoadLibrary '%s' failed: %#x", "", static_cast<unsigned>(KelvoOs::LastErrorCode()));
        *size = 0;
        return nullptr;
    }
    // The lookup by plain name works because the export has C linkage, which leaves its name
    // unmangled.
    auto load = reinterpret_cast<const void* (*)(const char*, size_t*)>(KelvoOs::GetSymbol(module, "LoadResourceData"));
    if (load == nullptr) {
        DebugMessage("Symbol '%s' not found", "LoadResourceData");
        FreeResourceModule(module);
        *size = 0;
        return nullptr;
    }
    size_t stored = 0;
    const char* data = static_cast<const char*>(load(name, &stored));
    if (data == nullptr) {
        FreeResourceModule(module);
        *size = 0;
        return nullptr;
    }
    // From here the record owns the module reference; the failure paths above release it
    // themselves.
    g_loaded.Add(data, module);
    if (stored != 0 && data[stored - 1] != '\0')
        DebugMessage("resource '%s' without trailing zero!", name);
    *size = stored != 0 ? stored - 1 : 0;
    return data;
}

bool FreeResource(const void* data) {
    if (data == nullptr)
        return false;
    KelvoOs::ModuleHandle module = nullptr;
    // Unlinking comes before the release, so of two threads freeing a pointer fetched once, just
    // one gets the reference. A failed release does not put the record back.
    if (!g_loaded.Remove(data, module))
        return false;
    if (module == nullptr)
        return false;
    return FreeResourceModule(module);
}

size_t GetLoadedResourceCount() {
    return g_loaded.Count();
}

void ReleaseLeftoverResources() {
    // Taking the records empties the list, so a second call finds nothing and stays silent.
    std::list<LoadedResource> leftovers = g_loaded.TakeAllNewestFirst();
    if (leftovers.empty())
        return;
    const unsigned count = static_cast<unsigned>(leftovers.size());
    DebugMessage("Freeing %u resource%s before exiting. Did you forget to call FreeResource?", count,
                 count == 1 ? "" : "s");
    for (const LoadedResource& record : leftovers) {
        if (record.module != nullptr)
            FreeResourceModule(record.module);
    }
}

} // namespace VovEdo

const void* LoadResourceData(const char* name, size_t* size) {
    if (name != nullptr) {
        for (size_t i = 0; i < VovEdo::kResourceCount; ++i) {
            const VovEdo::ResourceEntry& entry = VovEdo::kResourceTable[i];
            if (std::strcmp(name, entry.name) == 0) {
                if (size != nullptr)
                    *size = static_cast<size_t>(entry.size);
                // The pointer leads straight into the data area, with no copy made; an offset of 0
                // gives its first byte.
                return VovEdoResourceData + entry.offset;
            }
        }
    }
    if (size != nullptr)
        *size = 0;
    return nullptr;
}
