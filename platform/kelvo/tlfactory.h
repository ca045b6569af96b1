#pragma once
// The host's transport-layer factory: finds transport-layer plug-ins, loads them, keeps the
// reference protocol of their transport layers and enumerates and creates devices across all of
// them. One instance per process, shared by the application, the tools and the plug-ins.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <genapi/gcstring.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/transportlayer.h>

namespace Kelvo {

// The exports of a transport-layer plug-in, plain C names.
// GetTLInfoList: appends one record per transport layer the module offers (clears the list first
// unless `append`); false when it offers none, the list then untouched.
typedef bool (*GetTLInfoListFn)(TlInfoList& list, bool append);
// Create: the transport layer for a record GetTLInfoList reported; null for any other record.
typedef ITransportLayer* (*CreateTlFn)(const CTlInfo& info);
// Destroy: deletes a transport layer Create returned.
typedef void (*DestroyTlFn)(ITransportLayer* tl);
// LoadResourceData: a named resource of the module (never freed by the caller) and its size;
// null and size 0 when there is none. Not needed by the factory.
typedef const void* (*LoadResourceDataFn)(const char* name, size_t* size);

inline constexpr const char* kGetTLInfoListExport = "GetTLInfoList";
inline constexpr const char* kCreateTlExport = "Create";
inline constexpr const char* kDestroyTlExport = "Destroy";
inline constexpr const char* kLoadResourceDataExport = "LoadResourceData";

// Folders searched for plug-ins (*.so), before the built-in ones; separated by ':'.
inline constexpr const char* kTlPathVariable = "KELVO_TL_PATH";

// The factory. Plug-ins are looked for on first use in the folders of KELVO_TL_PATH, then in the
// build tree's plug-in folder, then in <prefix>/lib/kelvo/tl. A file that cannot be loaded or lacks
// an export is skipped with a log line; a device class already offered by an earlier module is not
// offered again, so earlier folders take precedence. All operations are thread-safe. The factory's
// lock is never held while it calls into a plug-in, so plug-ins may call any operation from any
// thread (the hand-back of a transport layer through ReleaseTl, an acquisition thread enumerating),
// and a module's Destroy may wait for threads that use the factory. A transport layer is never
// destroyed while another call of the factory is inside it: its Destroy waits for the last one.
class CTlFactory : public IDeviceFactory {
public:
    using IDeviceFactory::CreateDevice;
    using IDeviceFactory::CreateFirstDevice;
    using IDeviceFactory::EnumerateDevices;

    // The one instance. It stays usable until the process ends; at exit the transport layers it
    // created are destroyed and the modules unloaded.
    static CTlFactory& GetInstance();

    CTlFactory(const CTlFactory&) = delete;
    CTlFactory& operator=(const CTlFactory&) = delete;

    // Fills `list` (cleared first) with the record of every available transport layer, in
    // search order; returns their number.
    int EnumerateTls(TlInfoList& list);

    // The transport layer of `info`'s device class, created on first use; each call takes one
    // reference that ReleaseTl gives back. Null when no module offers the class or its Create
    // returns null; exceptions of the module's Create pass through.
    ITransportLayer* CreateTl(const CTlInfo& info);
    ITransportLayer* CreateTl(const gcstring& deviceClass);

    // Gives back one reference; when the transport layer reports that nothing uses it any more,
    // the module's Destroy deletes it, at once or, while another thread's call through the factory
    // is inside the layer, when that call leaves it. A pointer this factory never handed out is
    // logged and ignored.
    void ReleaseTl(const ITransportLayer* tl);

    // IDeviceFactory over every transport layer. Enumeration appends the devices of all
    // transport layers (a failing one is logged and skipped, one being destroyed is left out; one
    // list may be both target and filter) and sorts the new entries with
    // CDeviceInfo::operator<. Creation routes by the record's DeviceClass; a hand-filled record
    // without one is resolved by enumeration first. DestroyDevice routes to the transport layer
    // that created the device. A layer the factory instantiates for these keeps a reference of the
    // factory's own until Reset or exit, so records and devices keep meeting the same object.
    int EnumerateDevices(DeviceInfoList& list, const DeviceInfoList& filter, bool append = false) override; // slot 0
    int EnumerateDevices(DeviceInfoList& list, bool append = false) override; // slot 1
    IKelvoDevice* CreateDevice(const gcstring& fullName) override; // slot 2
    IKelvoDevice* CreateDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override; // slot 3
    IKelvoDevice* CreateDevice(const CDeviceInfo& info) override; // slot 4
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info, const gcstring_vector& injectedXml) override; // slot 5
    IKelvoDevice* CreateFirstDevice(const CDeviceInfo& info) override; // slot 6
    void DestroyDevice(IKelvoDevice* device) override; // slot 7
    bool IsDeviceAccessible(const CDeviceInfo& info, AccessModeSet mode, uint32_t* accessInfo = nullptr) override; // slot 8

    // The first device of all transport layers, in enumeration order.
    IKelvoDevice* CreateFirstDevice();

    // Destroys every device and transport layer this factory created and unloads all modules;
    // the next use searches the folders again (KELVO_TL_PATH is read anew). For tests and for
    // applications that want to end before exit. Waits for the other threads' operations in
    // progress; called from inside one of the factory's own calls (a plug-in), it is ignored.
    void Reset();

private:
    CTlFactory();
    ~CTlFactory();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Kelvo
