#pragma once
// The host's global device filter: when set, every transport layer's enumeration keeps only the
// devices that match one of its entries. Meant to be set up by an application, tool or test before
// it enumerates; the list must not be replaced while another thread enumerates.

#include <kelvo/list.h>

namespace Kelvo {

// The filter, or null when none is set. The list stays valid until the filter is set or cleared.
DeviceInfoList* GetGlobalDeviceFilterInstance();

// Installs a copy of `filter`; null clears it. An empty list is a filter that admits nothing.
void SetGlobalDeviceFilter(const DeviceInfoList* filter);
void ClearGlobalDeviceFilter();

} // namespace Kelvo
