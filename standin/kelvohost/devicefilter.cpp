#include <kelvo/devicefilter.h>

#include <memory>
#include <mutex>

namespace Kelvo {
namespace {

std::mutex g_filterMutex;
std::unique_ptr<DeviceInfoList> g_filter;

} // namespace

DeviceInfoList* GetGlobalDeviceFilterInstance() {
    std::lock_guard<std::mutex> guard(g_filterMutex);
    return g_filter.get();
}

void SetGlobalDeviceFilter(const DeviceInfoList* filter) {
    std::unique_ptr<DeviceInfoList> installed;
    if (filter != nullptr)
        installed = std::make_unique<DeviceInfoList>(*filter);
    std::unique_ptr<DeviceInfoList> previous;
    std::lock_guard<std::mutex> guard(g_filterMutex);
    previous = std::move(g_filter);
    g_filter = std::move(installed);
}

void ClearGlobalDeviceFilter() { SetGlobalDeviceFilter(nullptr); }

} // namespace Kelvo
