#pragma once
// Host interfaces of a camera device: the device as applications use it (IDevice, IKelvoDevice),
// the removal callbacks it fires, and the private channel of its transport layer
// (IKelvoDevicePrivate). Slot numbers are the positions in the host's tables.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <genapi/gcstring.h>
#include <kelvo/accessmodeset.h>
#include <kelvo/info.h>

namespace GenApi {
struct INodeMap;
}

namespace Kelvo {

class IKelvoDevice;
class IStreamGrabber;

// The polymorphic part of a removal callback. A device keeps its own clone of it.
class DeviceCallbackFunction {
public:
    virtual ~DeviceCallbackFunction(); // slot 0 (deleting destructor)
    virtual void operator()(IKelvoDevice* device) const = 0; // slot 1
    virtual DeviceCallbackFunction* Clone() const = 0; // slot 2
};

// A removal callback as passed to RegisterRemovalCallback: refers to a function object it owns;
// copies clone it. An empty callback does nothing when invoked.
class DeviceCallback {
public:
    DeviceCallback() = default;
    // Takes ownership of `function`.
    explicit DeviceCallback(DeviceCallbackFunction* function) : m_function(function) {}
    DeviceCallback(const DeviceCallback& other) : m_function(other.m_function ? other.m_function->Clone() : nullptr) {}
    DeviceCallback(DeviceCallback&&) noexcept = default;
    DeviceCallback& operator=(const DeviceCallback& other) {
        if (this != &other)
            m_function.reset(other.m_function ? other.m_function->Clone() : nullptr);
        return *this;
    }
    DeviceCallback& operator=(DeviceCallback&&) noexcept = default;
    ~DeviceCallback() = default;

    bool IsValid() const noexcept { return m_function != nullptr; }
    void operator()(IKelvoDevice* device) const {
        if (m_function)
            (*m_function)(device);
    }
    const DeviceCallbackFunction* GetFunction() const noexcept { return m_function.get(); }

private:
    std::unique_ptr<DeviceCallbackFunction> m_function;
};

// A callback from any callable taking an IKelvoDevice* (a function pointer, a lambda).
template <class Callable>
DeviceCallback MakeDeviceCallback(Callable callable) {
    class Function : public DeviceCallbackFunction {
    public:
        explicit Function(Callable c) : m_callable(std::move(c)) {}
        void operator()(IKelvoDevice* device) const override { m_callable(device); }
        DeviceCallbackFunction* Clone() const override { return new Function(m_callable); }

    private:
        Callable m_callable;
    };
    return DeviceCallback(new Function(std::move(callable)));
}

// A callback to a member function of `client`, which must outlive the registration.
template <class Client>
DeviceCallback MakeDeviceCallback(Client& client, void (Client::*member)(IKelvoDevice*)) {
    Client* target = &client;
    return MakeDeviceCallback([target, member](IKelvoDevice* device) { (target->*member)(device); });
}

typedef uint64_t DeviceCallbackHandle;

// A camera device: open and close, its node map and its stream grabbers. Its table continues
// in IKelvoDevice.
class IDevice {
public:
    // Opens the device; throws when it is already open.
    virtual void Open(AccessModeSet mode) = 0; // slot 0
    // Throws when it is not open.
    virtual void Close() = 0; // slot 1
    virtual bool IsOpen() const = 0; // slot 2
    // The set passed to the last Open; the default set before the first.
    virtual AccessModeSet GetAccessModeSet() const = 0; // slot 3
    virtual const CDeviceInfo& GetDeviceInfo() const = 0; // slot 4
    virtual uint32_t GetStreamGrabberCount() const = 0; // slot 5
    // Null for an index at or above the count.
    virtual IStreamGrabber* GetStreamGrabber(uint32_t index) = 0; // slot 6
    virtual void* AuxQuery7() = 0; // slot 7
    // The camera's node map; null before the transport layer has built it.
    virtual GenApi::INodeMap* GetNodeMap() = 0; // slot 8
    virtual void* AuxQuery9() = 0; // slot 9
    virtual void* AuxCreate10() = 0; // slot 10
    virtual void AuxDestroy11(void* object) = 0; // slot 11
    virtual void* AuxCreate12() = 0; // slot 12
    virtual void AuxDestroy13(void* object) = 0; // slot 13
    virtual void* AuxCreate14() = 0; // slot 14
    virtual void AuxDestroy15(void* object) = 0; // slot 15

protected:
    ~IDevice() = default;
};

// The host's device interface: IDevice plus removal callbacks. Devices are destroyed by their
// transport layer (IDeviceFactory::DestroyDevice), never through this interface.
class IKelvoDevice : public IDevice {
public:
    // Stores a clone of `callback`, fired with this device when the device reports its removal;
    // returns a handle unique in the process (never 0).
    virtual DeviceCallbackHandle RegisterRemovalCallback(DeviceCallback& callback) = 0; // slot 16
    // False when the handle is not registered.
    virtual bool DeregisterRemovalCallback(DeviceCallbackHandle handle) = 0; // slot 17
    virtual ~IKelvoDevice(); // after the last slot
};

// The transport layer's channel into a device it creates. Reached by dynamic_cast.
class IKelvoDevicePrivate {
public:
    // Builds the node map from `document` (plain or zipped XML, or "file://" + path) merged
    // with `injected`; `chunkSupport` allows a chunk node map.
    virtual void CreateNodeMapFromXml(const std::vector<uint8_t>& document, const GenICam::gcstring_vector& injected, bool chunkSupport) = 0; // slot 0
    virtual bool IsChunkNodeMapSupported() = 0; // slot 1
    virtual bool IsChunkNodeMapAvailable() = 0; // slot 2
    // Deletes the device.
    virtual void Destroy() = 0; // slot 3

protected:
    // No virtual destructor here: the device template continues this table at slot 4.
    ~IKelvoDevicePrivate() = default;
};

} // namespace Kelvo
