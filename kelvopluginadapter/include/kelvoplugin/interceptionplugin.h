#pragma once
// The interface of an interception plug-in: a library that the host setting
// TransportLayerPluginX64 names, loaded by the emulation transport layer, which then routes its
// transport layer, its devices and their stream grabbers through adapters that call the objects
// declared here. A plug-in author compiles against this header and the platform headers alone.
//
// The library exports two C functions:
//   CreateTransportLayerPlugin()      its transport-layer object, or null for no plug-in;
//   DestroyTransportLayerPlugin(obj)  releases that object.
// Every other object is created and destroyed through the object that made it. The adapters never
// delete a plug-in object themselves, so the interfaces have no virtual destructor and their slots
// are exactly the ones numbered below. Which thread calls what is written beside each slot; see
// docs/interception-plugins.md for the whole call order.

#include <cstdint>

#include <genapi/gcstring.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>

namespace Kelvo {

// Follows one stream grabber. Results of its slots are never used.
class IStreamGrabberPlugin {
public:
    // Once, right after the adapter was created: the adapter the host now uses.
    virtual void AttachStreamGrabber(IStreamGrabber* grabber) = 0; // slot 0
    // On the adapter's worker thread, for every result, before the host can retrieve it:
    // `retrieved` is what the stream grabber delivered; `delivered` starts as its copy and is what
    // the host receives, in whatever state this leaves it (also when this throws). The buffer
    // memory both point to is the application's.
    virtual void OnResult(const GrabResult& retrieved, GrabResult& delivered) = 0; // slot 1
    // Host thread, before the stream grabber's PrepareGrab; throwing refuses the grab.
    virtual void OnPreparingGrab() = 0; // slot 2
    // Host thread, after PrepareGrab succeeded; throwing finishes the grab again and fails it.
    virtual void OnGrabPrepared() = 0; // slot 3
    // Host thread, at the start of FinishGrab.
    virtual void OnFinishingGrab() = 0; // slot 4
    // Host thread, at the end of FinishGrab, also when it failed.
    virtual void OnGrabFinished() = 0; // slot 5
    // First thing on each new worker thread (one per grab, from PrepareGrab to FinishGrab).
    virtual void OnWorkerStarted() = 0; // slot 6

protected:
    ~IStreamGrabberPlugin() = default;
};

// Follows one device.
class IDevicePlugin {
public:
    // Once, right after the adapter was created: the device the host now uses.
    virtual void AttachDevice(IKelvoDevice* device) = 0; // slot 0
    // The first time the host asks for stream grabber `index`; null leaves it unwrapped (and the
    // next request asks again).
    virtual IStreamGrabberPlugin* CreateStreamGrabberPlugin(uint32_t index) = 0; // slot 1
    // After the adapter of that grabber was destroyed, or when wrapping it failed.
    virtual void DestroyStreamGrabberPlugin(IStreamGrabberPlugin* plugin) = 0; // slot 2
    // Before the device is opened; the device is opened with `mode` as this leaves it. Throwing
    // refuses the open.
    virtual void OnOpening(AccessModeSet& mode) = 0; // slot 3
    // After opening, if the device then reports that it is open.
    virtual void OnOpened() = 0; // slot 4
    virtual void OnClosing() = 0; // slot 5
    // After closing; also after a Close that failed with the device closed.
    virtual void OnClosed() = 0; // slot 6

protected:
    ~IDevicePlugin() = default;
};

// The plug-in's transport-layer object. Its slots may be called from any host thread.
class ITransportLayerPlugin {
public:
    // After a device was created; null leaves that device unwrapped. Throwing destroys the device
    // and fails the creation.
    virtual IDevicePlugin* CreateDevicePlugin(const CDeviceInfo& info) = 0; // slot 0
    // After a device adapter was destroyed (before the device itself), or when wrapping failed.
    virtual void DestroyDevicePlugin(IDevicePlugin* plugin) = 0; // slot 1
    // During device creation, before the device object is built: the working record and the
    // documents to merge into its node map ("file://" URLs or document text), both changeable. A
    // record changed here must be given ClearAccessFlags(), or the creation refuses it. Throwing
    // fails the creation.
    virtual void OnDeviceCreation(CDeviceInfo& info, gcstring_vector& injectedXml) = 0; // slot 2
    // After every enumeration: the records found, to remove, change or add to. Records changed
    // here should be given ClearAccessFlags(), or the host can neither test nor create them.
    virtual void OnDevicesEnumerated(DeviceInfoList& devices) = 0; // slot 3

protected:
    ~ITransportLayerPlugin() = default;
};

} // namespace Kelvo

// The two exports, plain C names. KELVO_INTERCEPTION_PLUGIN_EXPORT keeps them visible in a library
// built with hidden visibility.
#define KELVO_INTERCEPTION_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

KELVO_INTERCEPTION_PLUGIN_EXPORT Kelvo::ITransportLayerPlugin* CreateTransportLayerPlugin();
KELVO_INTERCEPTION_PLUGIN_EXPORT void DestroyTransportLayerPlugin(Kelvo::ITransportLayerPlugin* plugin);

namespace Kelvo {

typedef ITransportLayerPlugin* (*CreateTransportLayerPluginFn)();
typedef void (*DestroyTransportLayerPluginFn)(ITransportLayerPlugin* plugin);

inline constexpr const char* kCreateTransportLayerPluginExport = "CreateTransportLayerPlugin";
inline constexpr const char* kDestroyTransportLayerPluginExport = "DestroyTransportLayerPlugin";

} // namespace Kelvo
