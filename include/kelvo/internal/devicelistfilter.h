#pragma once
// Filtering of enumerated devices: the caller's filter list and the host's global device filter.
// A filter entry is a sparsely filled record; whether a device matches it is the transport
// layer's decision, passed in as `match(device, filterEntry)`.

#include <algorithm>
#include <cstddef>

#include <genapi/gcstring.h>
#include <kelvo/devicefilter.h>
#include <kelvo/info.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/list.h>
#include <kelvo/log.h>

namespace Kelvo {
namespace Internal {

// Adds each source entry that matches a filter entry to `target`, at most once; returns how many.
template <class Match>
int ApplyDeviceFilter(const DeviceInfoList& source, const DeviceInfoList& filter, DeviceInfoList& target,
                      Match&& match) {
    int count = 0;
    for (const CDeviceInfo& entry : source) {
        for (const CDeviceInfo& filterEntry : filter) {
            if (match(entry, filterEntry)) {
                target.push_back(entry);
                ++count;
                break;
            }
        }
    }
    if (!source.empty())
        LogTrace(TransportLayerLogCategory(), kLogDecision,
                 "Filter applied to device list, count of devices before filter step = %d, after filter step = %d.",
                 static_cast<int>(source.size()), count);
    return count;
}

// Appends to `list` what `discover(found)` finds and both the global device filter and `filter`
// (when not empty) admit; returns how many were added. A filter none of whose entries could name
// this transport layer's device class (`isClassSupported`) discovers nothing. `filter` must not
// be `list`.
template <class Discover, class IsClassSupported, class Match>
int DiscoverFiltered(DeviceInfoList& list, const DeviceInfoList& filter, Discover&& discover,
                     IsClassSupported&& isClassSupported, Match&& match) {
    const DeviceInfoList* globalFilter = GetGlobalDeviceFilterInstance();
    if (filter.empty()) {
        if (globalFilter == nullptr)
            return discover(list);
        DeviceInfoList discovered;
        discover(discovered);
        return ApplyDeviceFilter(discovered, *globalFilter, list, match);
    }
    const bool anyEntryForUs = std::any_of(filter.begin(), filter.end(), [&](const CDeviceInfo& entry) {
        return !entry.IsDeviceClassAvailable() || isClassSupported(entry.GetDeviceClass());
    });
    if (!anyEntryForUs)
        return 0;
    DeviceInfoList discovered;
    discover(discovered);
    if (globalFilter == nullptr)
        return ApplyDeviceFilter(discovered, filter, list, match);
    DeviceInfoList allowed;
    ApplyDeviceFilter(discovered, *globalFilter, allowed, match);
    return ApplyDeviceFilter(allowed, filter, list, match);
}

// Sorts the entries from `start` on; those before keep their places.
inline void SortFrom(DeviceInfoList& list, size_t start) {
    // Records copy their property maps on every move, and discovery usually delivers them in order
    // already: check before sorting.
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(start);
    if (!std::is_sorted(first, list.end()))
        std::sort(first, list.end());
}

} // namespace Internal
} // namespace Kelvo
