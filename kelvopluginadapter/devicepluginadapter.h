#pragma once
// CDevicePluginAdapter<IKelvoDevice, TStreamGrabberAdapter>: what the host receives instead of a
// device the interception plug-in follows. It behaves as the wrapped device, except that the
// plug-in hears of opening and closing, stream grabbers are wrapped when the plug-in asks for it,
// removal callbacks name this adapter, and the creating transport layer's private slots do nothing.
//
// The lock guards only the stream-grabber map; calls into the wrapped device and the plug-in are
// made without it. Every operation may run on any host thread.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <genapi/gcstring.h>
#include <genapi/lock.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/log.h>
#include <kelvo/streamgrabber.h>
#include <kelvoplugin/interceptionplugin.h>

#include "pluginadapterdiagnostics.h"

namespace Kelvo {

template <class TDevice, class TStreamGrabberAdapter>
class CDevicePluginAdapter : public TDevice, public IKelvoDevicePrivate {
public:
    // Neither pointer is owned: the transport-layer adapter destroys the plug-in object after this
    // adapter, and the device after that.
    CDevicePluginAdapter(TDevice* wrapped, IDevicePlugin* plugin) : m_wrapped(wrapped), m_plugin(plugin) {}
    CDevicePluginAdapter(const CDevicePluginAdapter&) = delete;
    CDevicePluginAdapter& operator=(const CDevicePluginAdapter&) = delete;

    // --- IKelvoDevice ---

    // OnOpening with `mode`, the wrapped Open with a copy of the set as the plug-in left it, then
    // OnOpened if the device reports that it is open. Exceptions go on; after a failed Open there
    // is no OnOpened.
    void Open(AccessModeSet mode) override { // slot 0
        m_plugin->OnOpening(mode);
        const AccessModeSet copy(mode);
        m_wrapped->Open(copy);
        if (m_wrapped->IsOpen())
            m_plugin->OnOpened();
    }

    // OnClosing, the wrapped Close, OnClosed; the plug-in's exceptions are swallowed. A failing
    // Close still ends with OnClosed when the device then reports that it is closed, and its
    // exception goes on. The device closes its stream grabbers from below, so their adapters end
    // their sessions first, as their own Close does.
    void Close() override { // slot 1
        try {
            m_plugin->OnClosing();
        } catch (...) {
            PluginAdapter::LogPluginFailure("OnClosing");
        }
        EndStreamGrabberSessions();
        try {
            m_wrapped->Close();
        } catch (...) {
            bool closed = false;
            try {
                closed = !m_wrapped->IsOpen();
            } catch (...) {
            }
            if (closed)
                NotifyClosed();
            throw;
        }
        NotifyClosed();
    }

    bool IsOpen() const override { // slot 2
        return m_wrapped->IsOpen();
    }
    AccessModeSet GetAccessModeSet() const override { // slot 3
        return m_wrapped->GetAccessModeSet();
    }
    const CDeviceInfo& GetDeviceInfo() const override { // slot 4
        return m_wrapped->GetDeviceInfo();
    }
    uint32_t GetStreamGrabberCount() const override { // slot 5
        return m_wrapped->GetStreamGrabberCount();
    }

    // One adapter per index, made on the first request the plug-in accepts; null when the device
    // has no such grabber, the plain grabber when the plug-in declines (it is asked again next
    // time). Two threads asking at once for a grabber without an adapter both build one; the first
    // registered is the one both get, and the other goes back with its plug-in object, never
    // having been used.
    IStreamGrabber* GetStreamGrabber(uint32_t index) override { // slot 6
        if (TStreamGrabberAdapter* existing = FindStreamGrabber(index))
            return existing;
        IStreamGrabber* grabber = m_wrapped->GetStreamGrabber(index);
        if (grabber == nullptr)
            return nullptr;
        IStreamGrabberPlugin* grabberPlugin = m_plugin->CreateStreamGrabberPlugin(index);
        if (grabberPlugin == nullptr)
            return grabber;
        std::unique_ptr<TStreamGrabberAdapter> adapter;
        TStreamGrabberAdapter* registered = nullptr;
        try {
            adapter = std::make_unique<TStreamGrabberAdapter>(grabber, grabberPlugin);
            // Attached before it is registered, so that the plug-in hears of it before any host call.
            try {
                grabberPlugin->AttachStreamGrabber(adapter.get());
            } catch (...) {
                PluginAdapter::LogPluginFailure("AttachStreamGrabber");
            }
            std::lock_guard<GenApi::CLock> lock(m_lock);
            registered = m_streamGrabbers.emplace(index, adapter.get()).first->second;
            if (registered == adapter.get())
                return adapter.release();
        } catch (...) {
            adapter.reset();
            DestroyStreamGrabberPluginQuietly(grabberPlugin);
            throw;
        }
        adapter.reset();
        DestroyStreamGrabberPluginQuietly(grabberPlugin);
        return registered;
    }

    void* AuxQuery7() override { // slot 7
        return m_wrapped->AuxQuery7();
    }
    GenApi::INodeMap* GetNodeMap() override { // slot 8
        return m_wrapped->GetNodeMap();
    }
    void* AuxQuery9() override { // slot 9
        return m_wrapped->AuxQuery9();
    }
    void* AuxCreate10() override { // slot 10
        return m_wrapped->AuxCreate10();
    }
    void AuxDestroy11(void* object) override { // slot 11
        m_wrapped->AuxDestroy11(object);
    }
    void* AuxCreate12() override { // slot 12
        return m_wrapped->AuxCreate12();
    }
    void AuxDestroy13(void* object) override { // slot 13
        m_wrapped->AuxDestroy13(object);
    }
    void* AuxCreate14() override { // slot 14
        return m_wrapped->AuxCreate14();
    }
    void AuxDestroy15(void* object) override { // slot 15
        m_wrapped->AuxDestroy15(object);
    }

    // Registered with the wrapped device, which fires it with this adapter: the host only knows
    // the adapter, and must be able to compare, use and destroy the device it is given.
    DeviceCallbackHandle RegisterRemovalCallback(DeviceCallback& callback) override { // slot 16
        auto target = std::make_shared<const DeviceCallback>(callback);
        IKelvoDevice* self = this;
        DeviceCallback relay = MakeDeviceCallback([target, self](IKelvoDevice*) { (*target)(self); });
        return m_wrapped->RegisterRemovalCallback(relay);
    }
    bool DeregisterRemovalCallback(DeviceCallbackHandle handle) override { // slot 17
        return m_wrapped->DeregisterRemovalCallback(handle);
    }

    // Closes an open device through Close (the plug-in hears of it), then destroys the stream-grabber
    // adapters in index order, each followed by its plug-in object. The wrapped device stays.
    ~CDevicePluginAdapter() override { // slot 18
        if (m_wrapped != nullptr && m_plugin != nullptr) {
            try {
                if (m_wrapped->IsOpen())
                    Close();
            } catch (...) {
                LogTrace(PluginAdapter::LogCategory(), kLogOddity, "Closing a device adapter on destruction failed (%s)",
                         PluginAdapter::DescribeCurrentException().c_str());
            }
        }
        std::map<uint32_t, TStreamGrabberAdapter*> grabbers;
        {
            std::lock_guard<GenApi::CLock> lock(m_lock);
            grabbers.swap(m_streamGrabbers);
        }
        for (const auto& entry : grabbers) {
            IStreamGrabberPlugin* grabberPlugin = entry.second->GetPlugin();
            delete entry.second;
            DestroyStreamGrabberPluginQuietly(grabberPlugin);
        }
    }

    // --- IKelvoDevicePrivate ---

    // The creating transport layer built the wrapped device's node map before this adapter existed.
    void CreateNodeMapFromXml(const std::vector<uint8_t>& document, const GenICam::gcstring_vector& injected,
                              bool chunkSupport) override { // slot 0
        (void)document;
        (void)injected;
        (void)chunkSupport;
    }
    // The wrapped device's answer; false when it has no private interface.
    bool IsChunkNodeMapSupported() override { // slot 1
        auto* wrappedPrivate = dynamic_cast<IKelvoDevicePrivate*>(m_wrapped);
        return wrappedPrivate != nullptr && wrappedPrivate->IsChunkNodeMapSupported();
    }
    bool IsChunkNodeMapAvailable() override { // slot 2
        auto* wrappedPrivate = dynamic_cast<IKelvoDevicePrivate*>(m_wrapped);
        return wrappedPrivate != nullptr && wrappedPrivate->IsChunkNodeMapAvailable();
    }
    // Only the transport-layer adapter destroys a device adapter.
    void Destroy() override { // slot 3
    }

    TDevice* GetWrappedDevice() const noexcept { return m_wrapped; }
    IDevicePlugin* GetPlugin() const noexcept { return m_plugin; }

private:
    TStreamGrabberAdapter* FindStreamGrabber(uint32_t index) {
        std::lock_guard<GenApi::CLock> lock(m_lock);
        const auto it = m_streamGrabbers.find(index);
        return it != m_streamGrabbers.end() ? it->second : nullptr;
    }
    void EndStreamGrabberSessions() noexcept {
        std::vector<TStreamGrabberAdapter*> grabbers;
        try {
            std::lock_guard<GenApi::CLock> lock(m_lock);
            for (const auto& entry : m_streamGrabbers) grabbers.push_back(entry.second);
        } catch (...) {
            LogTrace(PluginAdapter::LogCategory(), kLogFailure,
                     "The stream grabbers' sessions could not be ended");
        }
        for (TStreamGrabberAdapter* grabber : grabbers) grabber->EndSession();
    }
    void NotifyClosed() noexcept {
        try {
            m_plugin->OnClosed();
        } catch (...) {
            PluginAdapter::LogPluginFailure("OnClosed");
        }
    }
    void DestroyStreamGrabberPluginQuietly(IStreamGrabberPlugin* grabberPlugin) noexcept {
        try {
            m_plugin->DestroyStreamGrabberPlugin(grabberPlugin);
        } catch (...) {
            PluginAdapter::LogPluginFailure("DestroyStreamGrabberPlugin");
        }
    }

    GenApi::CLock m_lock;
    std::map<uint32_t, TStreamGrabberAdapter*> m_streamGrabbers;
    TDevice* m_wrapped;
    IDevicePlugin* m_plugin;
};

} // namespace Kelvo
