#pragma once
// Lookup of devices: by full name, and the outcomes of resolving a hand-filled record into one
// enumerated device, each failure with its message. The transport layer's FindDevice runs the
// steps; the decisions and messages live here.

#include <genapi/gcbase.h>
#include <kelvo/info.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/list.h>
#include <kelvo/log.h>

namespace Kelvo {
namespace Internal {

// The first record whose FullName is exactly `fullName`; null when none.
inline const CDeviceInfo* FindByFullName(const DeviceInfoList& devices, const gcstring& fullName) {
    for (const CDeviceInfo& device : devices) {
        if (device.GetFullName() == fullName)
            return &device;
    }
    return nullptr;
}

[[noreturn]] inline void ThrowLookupRestricted() {
    GC_THROW(RuntimeException, kTransportLayerSource,
             "Device not accessible. Transport layer is restricted by the environment");
}

// A device-specific discovery found a record that lacks some of the requested properties.
[[noreturn]] inline void ThrowDiscoveredDeviceMismatch() {
    GC_THROW(RuntimeException, kTransportLayerSource,
             "The found device does not contain all the provided device info properties.");
}

// Logs and throws that `requested` is not `supported`; the text may hold '%', so it is logged as
// plain text.
[[noreturn]] inline void ThrowDeviceClassNotSupported(const gcstring& requested, const gcstring& supported) {
    const gcstring message = "The device class " + requested +
                             " is not supported by this transport layer. This transport layer supports " +
                             supported + ".";
    LogTraceText(TransportLayerLogCategory(), kLogFailure, message.c_str());
    GenICam::ThrowExceptionText<GenICam::RuntimeException>(kTransportLayerSource, __LINE__, message.str());
}

// The record a lookup settles on among the `count` matches enumerated into `found`: the first.
// Logs and throws when there is none, or several and `takeFirst` is false.
inline const CDeviceInfo& SelectFoundDevice(const DeviceInfoList& found, int count, bool takeFirst) {
    if (count == 0 || found.empty()) {
        LogTrace(TransportLayerLogCategory(), kLogFailure,
                 "No device is available or no device contains the provided device info properties");
        GC_THROW(RuntimeException, kTransportLayerSource,
                 "No device is available or no device contains the provided device info properties");
    }
    if (count > 1 && !takeFirst) {
        LogTrace(TransportLayerLogCategory(), kLogFailure,
                 "Too many devices (%d) match the provided device info properties, don't know which device to use.",
                 count);
        GC_THROW(RuntimeException, kTransportLayerSource,
                 "Too many devices (%d) match the provided device info properties, don't know which device to use.",
                 count);
    }
    return found[0];
}

} // namespace Internal
} // namespace Kelvo
