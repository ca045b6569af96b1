#pragma once
// The host's global device filter: when set, every transport layer's enumeration keeps only the
// devices that match one of its entries. It may be set, replaced or cleared at any time, from any
// thread, while other threads enumerate.

#include <kelvo/list.h>

namespace Kelvo {

// The filter, or null when none is set. The list is the calling thread's own copy: reading it needs
// no lock, another thread's SetGlobalDeviceFilter does not disturb it, and changing it changes
// the filter for nobody else. It stays valid until the same thread calls this function again or
// ends.
DeviceInfoList* GetGlobalDeviceFilterInstance();

// Installs a copy of `filter`; null clears it. An empty list is a filter that admits nothing.
void SetGlobalDeviceFilter(const DeviceInfoList* filter);
void ClearGlobalDeviceFilter();

} // namespace Kelvo
