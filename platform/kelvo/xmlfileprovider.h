#pragma once
// The XML provider of a transport layer: serves a device's camera description document.
// Reached by dynamic_cast from the transport layer.

#include <cstdint>
#include <vector>

#include <genapi/gcstring.h>
#include <kelvo/info.h>

namespace Kelvo {

class IXmlFileProvider {
public:
    // True when the transport layer can serve a document for the device.
    virtual bool HasXmlFile(const CDeviceInfo& deviceInfo) = 0; // slot 0
    // The document as text in `second` (a zipped document is unpacked); `first` is left empty.
    // Throws RuntimeException when no usable document comes back.
    virtual void GetXmlFile(const CDeviceInfo& deviceInfo, GenICam::gcstring& first, GenICam::gcstring& second) = 0; // slot 1

protected:
    ~IXmlFileProvider() = default;
};

class IXmlFileProviderPrivate : public IXmlFileProvider {
public:
    // Replaces `bytes` with the document's raw bytes (plain or zipped XML, no terminating zero).
    virtual bool ReadXmlFile(const CDeviceInfo& deviceInfo, std::vector<uint8_t>& bytes) = 0; // slot 2
    virtual ~IXmlFileProviderPrivate(); // after the last slot
};

} // namespace Kelvo
