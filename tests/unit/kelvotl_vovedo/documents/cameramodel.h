// The camera node map built from the embedded camera description on two small register models:
// the device registers (identity strings, writable texts, the firmware register) and the stream
// grabber's image-format registers, each with its defaults and side effects. The models stand in
// for the plug-in's ports, so the description's behaviour can be tested without them.
#pragma once

#include <genapi/genapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

extern const char EmbeddedCameraDescription[];
extern const size_t EmbeddedCameraDescription_size;

namespace CameraModel {

inline void CheckLength(int64_t address, int64_t length) {
    if (length < 0)
        GC_THROW(OutOfRangeException, "tests/cameramodel", "Length %lld out of range (read at %lld)",
                 static_cast<long long>(length), static_cast<long long>(address));
}

// The port "Device": constant identity texts, two writable texts and the firmware register.
class CDevicePortModel : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return Mode; }

    void Read(void* buffer, int64_t address, int64_t length) override {
        CheckLength(address, length);
        if (length == 0) return;
        char* out = static_cast<char*>(buffer);
        switch (address) {
            case 0x48:
                return CopyText("Dravik", out, length);
            case 0x68:
                return CopyText("VovEdo", out, length);
            case 0x88:
                return CopyText("5.1.0.12681", out, length);
            case 0xA8:
                return CopyStored(Manufacturer, out, length);
            case 0xB8:
                return CopyStored(Dummy, out, length);
            case 0xFFFFF2F01014:
                return CopyStored(Firmware, out, length);
            default:
                std::memset(out, 0, static_cast<size_t>(length));
        }
    }

    void Write(const void* buffer, int64_t address, int64_t length) override {
        CheckLength(address, length);
        const char* in = static_cast<const char*>(buffer);
        const std::string bytes(in, static_cast<size_t>(length));
        if (address == 0xA8) Manufacturer = bytes + '\0';
        if (address == 0xB8) Dummy = bytes + '\0';
        if (address == 0xFFFFF2F01014) Firmware = std::string(bytes.c_str());
    }

    GenApi::EAccessMode Mode = GenApi::RW;
    std::string Manufacturer = "none";
    std::string Dummy = "none";
    std::string Firmware = "1.1";

private:
    // strncpy over the whole length: the text, then zeros.
    static void CopyText(const char* text, char* out, int64_t length) {
        std::strncpy(out, text, static_cast<size_t>(length));
    }
    // strncpy over at most the stored length; the rest of the buffer stays as it was.
    static void CopyStored(const std::string& text, char* out, int64_t length) {
        const size_t n = std::min(static_cast<size_t>(length), text.size());
        std::strncpy(out, text.c_str(), n);
    }
};

// The port "StreamGrabber": 32-bit registers with their start values and side effects.
class CStreamGrabberPortModel : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return Mode; }

    void Read(void* buffer, int64_t address, int64_t length) override {
        CheckLength(address, length);
        if (length == 0) return;
        ++Reads[address];
        if (address == 0x10) {
            if (length == 4) std::memcpy(buffer, &PixelFormat, 4);
            return;
        }
        uint32_t value = 0;
        switch (address) {
            // Derived from the pixel format as it is now.
            case 0x20:
                value = BitsPerPixel(PixelFormat);
                break;
            case 0x30:
                value = 0;
                break;
            case 0x40:
                value = (1u << BitDepth(PixelFormat)) - 1;
                break;
            case 0x50:
                value = TestImageSelector;
                break;
            case 0x100:
                value = TriggerMode;
                break;
            case 0x120:
                value = AcquisitionStatus;
                break;
            case 0x200:
                value = Width;
                break;
            case 0x210:
                value = Height;
                break;
            case 0x220:
                value = OffsetX;
                break;
            case 0x230:
                value = OffsetY;
                break;
            case 0x240:
                value = OffsetX + Width;
                break;
            case 0x250:
                value = OffsetY + Height;
                break;
            default:
                break;
        }
        std::memset(buffer, 0, static_cast<size_t>(length));
        std::memcpy(buffer, &value, std::min<size_t>(4, static_cast<size_t>(length)));
    }

    void Write(const void* buffer, int64_t address, int64_t length) override {
        CheckLength(address, length);
        uint32_t value = 0;
        std::memcpy(&value, buffer, std::min<size_t>(4, static_cast<size_t>(length)));
        ++Writes[address];
        switch (address) {
            case 0x10:
                PixelFormat = value;
                break;
            case 0x50:
                TestImageSelector = value;
                break;
            case 0x90:
                (value ? Starts : Stops) += 1;
                break;
            case 0x100:
                TriggerMode = value;
                break;
            case 0x110:
                Triggers += value == 1 && TriggerMode == 1 && AcquisitionStatus != 0;
                break;
            case 0x200:
                Width = value;
                break;
            case 0x210:
                Height = value;
                break;
            case 0x220:
                OffsetX = value;
                break;
            case 0x230:
                OffsetY = value;
                break;
            default:
                break;
        }
    }

    static uint32_t BitsPerPixel(uint32_t format) { return (format >> 16) & 0xFF; }
    // Significant bits of one channel: 16 for the 16-bit formats, 8 for the others.
    static uint32_t BitDepth(uint32_t format) {
        return format == 0x01100007 || format == 0x02300033 ? 16 : 8;
    }

    GenApi::EAccessMode Mode = GenApi::RW;
    uint32_t PixelFormat = 0x01080001;
    uint32_t TestImageSelector = 2;
    uint32_t TriggerMode = 0;
    uint32_t AcquisitionStatus = 0;
    uint32_t Width = 1024;
    uint32_t Height = 1040;
    uint32_t OffsetX = 0;
    uint32_t OffsetY = 0;
    int Starts = 0;
    int Stops = 0;
    int Triggers = 0;
    std::map<int64_t, int> Reads;
    std::map<int64_t, int> Writes;
};

// A node map of the camera description with both models connected. Ports outlive the map.
class CCameraNodeMap {
public:
    CCameraNodeMap() {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, EmbeddedCameraDescription,
                                        EmbeddedCameraDescription_size - 1);
        Map = factory.CreateNodeMap("Device");
        if (!Map->Connect(&Device, "Device") || !Map->Connect(&Grabber, "StreamGrabber"))
            throw std::runtime_error("camera description lacks a port");
    }
    ~CCameraNodeMap() { dynamic_cast<GenApi::IDestroy*>(Map)->Destroy(); }
    CCameraNodeMap(const CCameraNodeMap&) = delete;
    CCameraNodeMap& operator=(const CCameraNodeMap&) = delete;

    // The node as T; throws when it is missing or of another type, so a test fails loudly.
    template <class T>
    T& Get(const char* name) const {
        T* node = dynamic_cast<T*>(Map->GetNode(name));
        if (!node) throw std::runtime_error(std::string("no node ") + name + " of the expected type");
        return *node;
    }

    CDevicePortModel Device;
    CStreamGrabberPortModel Grabber;
    GenApi::INodeMap* Map = nullptr;
};

}  // namespace CameraModel
