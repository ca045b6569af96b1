#pragma once
// CKelvoVovEdoDevice: one emulated camera as the host sees it. It owns the device register port
// and the stream grabber, binds both to its node map, tells the grabber when the camera opens and
// closes, loads and saves the camera's settings file, and fires the removal callbacks when an
// application executes FirePnPCallback.
//
// Locks, outermost first: the device lock (recursive) around Open, Close and GetStreamGrabber;
// then the stream grabber's lock; then the node map's lock. The removal-callback table has a
// leaf lock of its own, held only to change or copy the table and never while a callback runs,
// so a callback may register, deregister, or close the device, and Register/Deregister never wait
// for the device lock. Removal callbacks are fired after the node map's lock is released.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <genapi/gcstring.h>
#include <genapi/node.h>
#include <genapi/nodemapref.h>
#include <genapi/types.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/internal/kelvodeviceprivateimpl.h>
#include <kelvo/streamgrabber.h>

#include "dravikvovedostreamgrabber.h"
#include "kelvovovedodevicesettings.h"
#include "kelvovovedoport.h"

namespace VovEdo {

class CKelvoVovEdoDevice : public Kelvo::CKelvoDevicePrivateImpl<Kelvo::IKelvoDevice>, public GenApi::CNodeMapRef {
public:
    // A closed device without a node map; CreateNodeMapFromXml builds it.
    explicit CKelvoVovEdoDevice(const Kelvo::CDeviceInfo& info);
    // Closes an open device first; a failing Close is logged, never thrown.
    ~CKelvoVovEdoDevice() override;

    CKelvoVovEdoDevice(const CKelvoVovEdoDevice&) = delete;
    CKelvoVovEdoDevice& operator=(const CKelvoVovEdoDevice&) = delete;

    // --- IKelvoDevice ---

    // Throws LogicalErrorException when already open or when the description lacks a port node,
    // leaving the device as it was. A failing settings load (when such failures are reported)
    // throws with the device open.
    void Open(Kelvo::AccessModeSet mode) override; // slot 0
    // Throws RuntimeException when not open. A failing settings save (when reported) throws after
    // the device and its stream grabber have been closed.
    void Close() override; // slot 1
    bool IsOpen() const override; // slot 2
    Kelvo::AccessModeSet GetAccessModeSet() const override; // slot 3
    const Kelvo::CDeviceInfo& GetDeviceInfo() const override; // slot 4
    uint32_t GetStreamGrabberCount() const override; // slot 5
    // The stream grabber for index 0, open or closed; null (and a log line) for any other index.
    Kelvo::IStreamGrabber* GetStreamGrabber(uint32_t index) override; // slot 6
    void* AuxQuery7() override; // slot 7
    // Null before CreateNodeMapFromXml.
    GenApi::INodeMap* GetNodeMap() override; // slot 8
    void* AuxQuery9() override; // slot 9
    void* AuxCreate10() override; // slot 10
    void AuxDestroy11(void* object) override; // slot 11
    void* AuxCreate12() override; // slot 12
    void AuxDestroy13(void* object) override; // slot 13
    void* AuxCreate14() override; // slot 14
    void AuxDestroy15(void* object) override; // slot 15
    // Stores a clone of `callback` until it is deregistered or the device closes; allowed while
    // closed. Returns a handle unique in the process.
    Kelvo::DeviceCallbackHandle RegisterRemovalCallback(Kelvo::DeviceCallback& callback) override; // slot 16
    // True when the handle was registered; throws LogicalErrorException while closed.
    bool DeregisterRemovalCallback(Kelvo::DeviceCallbackHandle handle) override; // slot 17

    // --- IKelvoDevicePrivate ---

    // Builds the node map from `document` with `injected` merged into it and binds both ports and
    // the stream grabber to it. Called once, before the device is shared.
    void CreateNodeMapFromXml(const std::vector<uint8_t>& document, const GenICam::gcstring_vector& injected,
                              bool chunkSupport) override; // slot 0
    // Deletes the device.
    void Destroy() override; // slot 3

    // Fires the removal callbacks when FirePnPCallbackValue became 1, and sets it back to 0. Runs
    // on the thread that wrote the node, after the node map's lock is released.
    void OnFirePnPCallbackValueChanged(GenApi::INode* node);

private:
    using CallbackTable = std::map<Kelvo::DeviceCallbackHandle, std::shared_ptr<const Kelvo::DeviceCallback>>;

    // Invalidates the port nodes "Device" and "StreamGrabber"; throws LogicalErrorException
    // "NULL pointer dereferenced" for a missing one.
    void InvalidatePorts();
    // Checks that both port nodes exist, with the same error as InvalidatePorts.
    void CheckPorts() const;
    // Removes every removal callback; their copies are destroyed outside the table's lock.
    void ClearRemovalCallbacks();
    bool IsRemovalCallbackRegistered(Kelvo::DeviceCallbackHandle handle,
                                     const std::shared_ptr<const Kelvo::DeviceCallback>& callback);
    GenICam::gcstring FriendlyName() const;

    Kelvo::CDravikVovEdoDeviceInfo m_deviceInfo;
    // The bits of the set passed to the last Open; read without the device lock.
    std::atomic<uint32_t> m_accessModeBits{0};
    // Read by the ports' access modes without the device lock.
    std::atomic<bool> m_open{false};
    // What Close may do with the settings file, as the last Open found it.
    ESettingsFile m_settingsFile = ESettingsFile::Replace;
    CKelvoVovEdoPort m_port;
    CDravikVovEdoStreamGrabber m_streamGrabber;
    GenApi::CallbackHandleType m_pnpCallback = ~GenApi::CallbackHandleType{0};
    std::recursive_mutex m_lock;
    std::mutex m_callbackLock;
    CallbackTable m_removalCallbacks;
};

} // namespace VovEdo
