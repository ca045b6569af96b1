#pragma once
// The register of the devices a transport layer created, ordered by pointer value. Each
// registered device holds one internal reference on its transport layer, reached through the
// back pointer's ITransportLayerPrivate.
//
// The registry lock guards only the set. A device is taken out under it and destroyed after it is
// released: a device's Destroy may join a thread that calls back into the transport layer (to
// enumerate, create or destroy devices, or release a reference), and the internal reference it
// gives back may hand the transport layer to the host's factory. The only call made under the
// lock is the internal reference a registration takes; the count lock is a leaf below it.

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

    // Adds a created device and takes its internal reference. Both under the lock, so that a
    // removal that finds the device always finds its reference too.
    void Register(IKelvoDevice* device) {
        GenApi::AutoLock guard(m_lock);
        m_devices.insert(device);
        AddRefOwner();
    }

    // The pointer is only compared, never used.
    bool Contains(IKelvoDevice* device) {
        GenApi::AutoLock guard(m_lock);
        return m_devices.find(device) != m_devices.end();
    }

    // Unregisters `device`, destroys it through IKelvoDevicePrivate and gives its internal
    // reference back. Returns what its Destroy threw: the device is unregistered and its
    // reference back either way. A device no longer registered (a concurrent removal won) is only
    // logged.
    std::exception_ptr Remove(IKelvoDevice* device) {
        bool found = false;
        {
            GenApi::AutoLock guard(m_lock);
            found = m_devices.erase(device) != 0;
        }
        if (!found) {
            LogTrace(TransportLayerLogCategory(), kLogFailure, "DestroyDevice called for non-existing device.");
            return nullptr;
        }
        return DestroyTaken(device);
    }

    // Destroys every registered device, first in pointer order, until none is left: devices
    // registered meanwhile (from a Destroy's thread, say) go too. A device whose Destroy fails is
    // logged, and the others still go.
    void DestroyAll() {
        IKelvoDevice* device = TakeFirst();
        // With no device, no release is due and none may hand back.
        if (device == nullptr)
            return;
        // An extra internal reference across the loop, so that the hand-back the last device's
        // release would trigger (which may delete the transport layer, and this registry) comes
        // only after the loop. Taken while the device just taken still holds its own, so it never
        // raises the count from 0.
        AddRefOwner();
        do {
            if (DestroyTaken(device))
                LogTrace(TransportLayerLogCategory(), kLogFailure, "DestroyAllDevices(): destroying a device failed");
        } while ((device = TakeFirst()) != nullptr);
        ReleaseOwner();
    }

private:
    IKelvoDevice* TakeFirst() {
        GenApi::AutoLock guard(m_lock);
        if (m_devices.empty())
            return nullptr;
        IKelvoDevice* device = *m_devices.begin();
        m_devices.erase(m_devices.begin());
        return device;
    }

    // Destroys a device already taken out of the set; outside the lock. A device without
    // IKelvoDevicePrivate cannot be destroyed here and keeps its reference.
    std::exception_ptr DestroyTaken(IKelvoDevice* device) {
        auto* privateDevice = dynamic_cast<IKelvoDevicePrivate*>(device);
        if (privateDevice == nullptr)
            return nullptr;
        std::exception_ptr failure;
        try {
            privateDevice->Destroy();
        } catch (...) {
            failure = std::current_exception();
        }
        ReleaseOwner();
        return failure;
    }

    void AddRefOwner() {
        if (ITransportLayerPrivate* owner = OwnerPrivate())
            owner->AddRefInternal();
    }

    void ReleaseOwner() {
        if (ITransportLayerPrivate* owner = OwnerPrivate())
            owner->ReleaseInternal();
    }

    ITransportLayerPrivate* OwnerPrivate() { return dynamic_cast<ITransportLayerPrivate*>(m_owner); }

    std::set<IKelvoDevice*> m_devices;
    GenApi::CLock m_lock;
    ITransportLayer* m_owner;
};

} // namespace Internal
} // namespace Kelvo
