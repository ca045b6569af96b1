#pragma once
// The register of the devices a transport layer created, ordered by pointer value. Each
// registered device holds one internal reference on its transport layer, reached through the
// back pointer's ITransportLayerPrivate. The registry lock guards only the set.

#include <exception>
#include <set>

#include <genapi/lock.h>
#include <kelvo/device.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/log.h>
#include <kelvo/transportlayer.h>

namespace Kelvo {
namespace Internal {

class DeviceRegistry {
public:
    explicit DeviceRegistry(ITransportLayer* owner) : m_owner(owner) {}

    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Adds a created device and takes its internal reference.
    void Register(IKelvoDevice* device) {
        GenApi::AutoLock guard(m_lock);
        m_devices.insert(device);
        if (ITransportLayerPrivate* owner = OwnerPrivate())
            owner->AddRefInternal();
    }

    // The pointer is only compared, never used.
    bool Contains(IKelvoDevice* device) {
        GenApi::AutoLock guard(m_lock);
        return m_devices.find(device) != m_devices.end();
    }

    // Erases `device` and destroys it through IKelvoDevicePrivate; true when it was handed to
    // Destroy, so its internal reference must be given back. An exception from Destroy lands
    // in `failure`: the device is unregistered either way.
    bool Remove(IKelvoDevice* device, std::exception_ptr& failure) {
        GenApi::AutoLock guard(m_lock);
        auto it = m_devices.find(device);
        if (it == m_devices.end()) {
            LogTrace(TransportLayerLogCategory(), kLogFailure, "DestroyDevice called for non-existing device.");
            return false;
        }
        m_devices.erase(it);
        auto* privateDevice = dynamic_cast<IKelvoDevicePrivate*>(device);
        if (privateDevice == nullptr)
            return false;
        try {
            privateDevice->Destroy();
        } catch (...) {
            failure = std::current_exception();
        }
        return true;
    }

    // Destroys every registered device, first in pointer order, until none is left.
    void DestroyAll() {
        // An extra internal reference across the loop: a hand-back that the last device would
        // trigger (which may delete the transport layer) happens only after the registry lock is
        // released. Taken only when there are devices: with none, no release is due and none may
        // hand back.
        bool holding = false;
        {
            GenApi::AutoLock guard(m_lock);
            if (!m_devices.empty()) {
                if (ITransportLayerPrivate* owner = OwnerPrivate())
                    owner->AddRefInternal();
                holding = true;
            }
            // A clean-up path: a device whose Destroy fails is logged, and the others still go.
            while (!m_devices.empty()) {
                std::exception_ptr failure;
                if (Remove(*m_devices.begin(), failure))
                    ReleaseOwner();
                if (failure)
                    LogTrace(TransportLayerLogCategory(), kLogFailure,
                             "DestroyAllDevices(): destroying a device failed");
            }
        }
        if (holding)
            ReleaseOwner();
    }

    // Gives one internal reference back to the transport layer.
    void ReleaseOwner() {
        if (ITransportLayerPrivate* owner = OwnerPrivate())
            owner->ReleaseInternal();
    }

private:
    ITransportLayerPrivate* OwnerPrivate() { return dynamic_cast<ITransportLayerPrivate*>(m_owner); }

    std::set<IKelvoDevice*> m_devices;
    GenApi::CLock m_lock;
    ITransportLayer* m_owner;
};

} // namespace Internal
} // namespace Kelvo
