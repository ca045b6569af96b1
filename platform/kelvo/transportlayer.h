#pragma once
// Host interfaces of a transport layer: the device factory, the transport layer itself, the
// private channel the host's factory uses for reference counting, and the creation observer.
//
// Slot numbers are the positions in the host's tables. Base interfaces of a chain have no
// virtual destructor, so that the derived table continues where theirs ends; the most derived
// interface declares it, out of line in KelvoBase, which also anchors the type information that
// dynamic_cast across the plug-in boundary needs.

#include <cstddef>
#include <cstdint>

#include <genapi/gcstring.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/info.h>
#include <kelvo/list.h>

namespace GenApi {
struct INodeMap;
}

namespace Kelvo {

class IKelvoDevice;

using GenICam::gcstring;
using GenICam::gcstring_vector;

// Enumerates and creates devices. Implemented by every transport layer and by CTlFactory.
class IDeviceFactory {
public:
    // Adds the devices that match any entry of `filter` (all devices when it is empty) and
    // returns how many were added; without `append` the list is cleared first.
    virtual int EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append = false) = 0; // slot 0
    // Slot 0 with an empty filter.
    virtual int EnumerateDevices(DeviceInfoList& list, bool append = false) = 0; // slot 1
    // The device whose FullName is exactly `fullName`; null when none.
    virtual IKelvoDevice* CreateDevice(const gcstring& fullName) = 0; // slot 2
    // Creates the device `info` names, merging `injectedXml` (texts or "file://" references)
    // into its node map. A hand-filled info must match exactly one device.
    virtual IKelvoDevice* CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) = 0; // slot 3
    virtual IKelvoDevice* CreateDevice(const CDeviceInfo& info) = 0; // slot 4
    // As slot 3, but a hand-filled info that matches several devices takes the first of them.
    virtual IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) = 0; // slot 5
    virtual IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info) = 0; // slot 6
    // Destroys a device this factory created; throws LogicalErrorException for any other.
    virtual void DestroyDevice(IKelvoDevice* device) = 0; // slot 7
    // True when the device can be opened with `mode`; `accessInfo` (optional) receives the code.
    virtual bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo = nullptr) = 0; // slot 8

protected:
    ~IDeviceFactory() = default;
};

// A transport layer: a device factory for one device class.
class ITransportLayer : public IDeviceFactory {
public:
    using IDeviceFactory::CreateDevice;
    using IDeviceFactory::CreateFirstDevice;
    using IDeviceFactory::EnumerateDevices;

    // The transport layer's own record (device class, names).
    virtual CTlInfo GetTlInfo() = 0; // slot 9
    // An empty device record of this transport layer's class, for the caller to fill in.
    virtual CDeviceInfo CreateDeviceInfo() = 0; // slot 10
    // The transport layer's parameter node map; give it back with ReleaseNodeMap.
    virtual GenApi::INodeMap* GetNodeMap() = 0; // slot 11
    virtual void ReleaseNodeMap(GenApi::INodeMap* nodeMap) = 0; // slot 12
    // Only the module's Destroy export deletes a transport layer.
    virtual ~ITransportLayer(); // slot 13
};

// Receives the working device record and the list of documents to merge before a device is
// constructed; it may change both.
class IDeviceCreationObserver {
public:
    virtual void OnDeviceCreation(CDeviceInfo& info, gcstring_vector& injectedXml) = 0; // slot 0
    virtual ~IDeviceCreationObserver(); // after the last slot
};

// The host factory's channel into a transport layer: two reference counts and numeric properties.
// Reached by dynamic_cast from ITransportLayer.
class ITransportLayerPrivate {
public:
    // Takes an external reference; returns the new external count.
    virtual uint32_t AddRefTL() = 0; // slot 0
    // Gives one back; returns 0 only when nothing (no holder, no live device) uses the transport
    // layer any more, and the factory may then destroy it.
    virtual uint32_t ReleaseTL() = 0; // slot 1
    // One internal reference per live device; returns the new internal count.
    virtual uint32_t AddRefInternal() = 0; // slot 2
    // Returns the remaining internal count. The release that leaves both counts at 0 hands the
    // transport layer back to CTlFactory::ReleaseTl.
    virtual uint32_t ReleaseInternal() = 0; // slot 3
    // Returns the previous observer. The observer is not owned.
    virtual IDeviceCreationObserver* SetDeviceCreationObserver(IDeviceCreationObserver* observer) = 0; // slot 4
    virtual void SetProperty(uint32_t id, const void* data, size_t size) = 0; // slot 5
    // With `data` null only reports the needed size in `*size`.
    virtual void GetProperty(uint32_t id, void* data, size_t* size) = 0; // slot 6
    virtual ~ITransportLayerPrivate(); // after the last slot
};

} // namespace Kelvo
