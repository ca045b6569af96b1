#pragma once
// A stream grabber wired the way its device wires it: the camera node map built from the embedded
// camera description, the grabber connected to its port "StreamGrabber" and handed the map, and
// the device reported open. The port "Device" is a fake, which the grabber never uses. A test may
// merge a document of its own into the description, as a user extension would.
#include <genapi/genapi.h>
#include <genapitest/fakeregisterport.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "dravikvovedostreamgrabber.h"

extern const char EmbeddedCameraDescription[];
extern const size_t EmbeddedCameraDescription_size;

namespace VovEdoTest {

class CGrabberCamera {
public:
    explicit CGrabberCamera(bool deviceOpen = true, const std::string& extension = {}) {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, EmbeddedCameraDescription,
                                        EmbeddedCameraDescription_size - 1);
        if (!extension.empty()) {
            GenApi::CNodeMapFactory merged(GenApi::ContentType_Xml, extension.data(), extension.size());
            factory.AddInjectionData(merged);
        }
        Map = factory.CreateNodeMap("Device");
        if (!Map->Connect(&DevicePort, "Device") ||
            !Map->Connect(static_cast<GenApi::IPort*>(Grabber.get()), "StreamGrabber"))
            throw std::runtime_error("camera description lacks a port");
        Grabber->SetCameraNodeMap(Map, dynamic_cast<GenApi::IInteger*>(Map->GetNode("TLParamsLocked")));
        if (deviceOpen)
            SetDeviceOpen(true);
    }
    // The grabber goes first, as in the device, whose node map outlives its members.
    ~CGrabberCamera() {
        Grabber.reset();
        dynamic_cast<GenApi::IDestroy*>(Map)->Destroy();
    }
    CGrabberCamera(const CGrabberCamera&) = delete;
    CGrabberCamera& operator=(const CGrabberCamera&) = delete;

    // As the device does: tell the grabber, then let the map see the port's new access mode.
    void SetDeviceOpen(bool open) {
        Grabber->SetDeviceOpen(open);
        Node("StreamGrabber").InvalidateNode();
    }

    GenApi::INode& Node(const char* name) const { return Get<GenApi::INode>(name); }
    GenApi::IInteger& Integer(const char* name) const { return Get<GenApi::IInteger>(name); }
    GenApi::IFloat& Float(const char* name) const { return Get<GenApi::IFloat>(name); }
    GenApi::IEnumeration& Enumeration(const char* name) const { return Get<GenApi::IEnumeration>(name); }
    GenApi::ICommand& Command(const char* name) const { return Get<GenApi::ICommand>(name); }
    GenApi::IBoolean& Boolean(const char* name) const { return Get<GenApi::IBoolean>(name); }
    std::string EnumText(const char* name) const { return Enumeration(name).ToString().c_str(); }

    // A 32-bit register read straight from the grabber's port.
    uint32_t Register(int64_t address) const {
        uint32_t value = 0;
        Grabber->Read(&value, address, 4);
        return value;
    }

    GenApiTest::CFakeRegisterPort DevicePort;
    std::unique_ptr<VovEdo::CDravikVovEdoStreamGrabber> Grabber = std::make_unique<VovEdo::CDravikVovEdoStreamGrabber>();
    GenApi::INodeMap* Map = nullptr;

private:
    template <class T>
    T& Get(const char* name) const {
        T* node = dynamic_cast<T*>(Map->GetNode(name));
        if (!node)
            throw std::runtime_error(std::string("no node ") + name + " of the expected type");
        return *node;
    }
};

} // namespace VovEdoTest
