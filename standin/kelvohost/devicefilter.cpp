#include <kelvo/devicefilter.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Kelvo {
namespace {

// An installed filter is never changed, only replaced: a thread copies it without the lock once it
// holds a reference.
std::mutex g_filterMutex;
std::shared_ptr<const DeviceInfoList> g_filter;
uint64_t g_generation = 0; // counts installations, so that a thread sees when its copy is stale

// What GetGlobalDeviceFilterInstance handed to this thread. Plain values, so that a call after the
// thread's thread-local objects are gone (static destructors run after the main thread's) still
// works; the owner frees the copy when the thread ends.
thread_local DeviceInfoList* t_copy = nullptr;
thread_local uint64_t t_copyGeneration = 0;

void SetThreadCopy(DeviceInfoList* copy, uint64_t generation);

struct ThreadCopyOwner {
    bool armed = false;
    ~ThreadCopyOwner() {
        if (armed)
            SetThreadCopy(nullptr, 0);
    }
};
thread_local ThreadCopyOwner t_copyOwner;

void SetThreadCopy(DeviceInfoList* copy, uint64_t generation) {
    delete t_copy;
    t_copy = copy;
    t_copyGeneration = generation;
}

} // namespace

DeviceInfoList* GetGlobalDeviceFilterInstance() {
    std::shared_ptr<const DeviceInfoList> current;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(g_filterMutex);
        current = g_filter;
        generation = g_generation;
    }
    if (current == nullptr) {
        SetThreadCopy(nullptr, 0);
        return nullptr;
    }
    if (t_copy == nullptr || t_copyGeneration != generation) {
        t_copyOwner.armed = true; // the first copy of this thread sets up its owner
        auto copy = std::make_unique<DeviceInfoList>(*current);
        SetThreadCopy(copy.release(), generation);
    }
    return t_copy;
}

void SetGlobalDeviceFilter(const DeviceInfoList* filter) {
    std::shared_ptr<const DeviceInfoList> installed;
    if (filter != nullptr)
        installed = std::make_shared<const DeviceInfoList>(*filter);
    std::shared_ptr<const DeviceInfoList> previous;
    std::lock_guard<std::mutex> guard(g_filterMutex);
    previous = std::move(g_filter);
    g_filter = std::move(installed);
    ++g_generation;
}

void ClearGlobalDeviceFilter() { SetGlobalDeviceFilter(nullptr); }

} // namespace Kelvo
