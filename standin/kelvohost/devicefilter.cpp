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

// What GetGlobalDeviceFilterInstance handed to this thread.
struct ThreadCopy {
    uint64_t generation = 0;
    std::unique_ptr<DeviceInfoList> list;
};
thread_local ThreadCopy t_copy;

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
        t_copy = ThreadCopy();
        return nullptr;
    }
    if (t_copy.list == nullptr || t_copy.generation != generation) {
        t_copy.list = std::make_unique<DeviceInfoList>(*current);
        t_copy.generation = generation;
    }
    return t_copy.list.get();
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
