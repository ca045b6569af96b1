#pragma once
// XmlFileProviderPrivateImpl: GetXmlFile for every transport layer, on top of the concrete
// transport layer's ReadXmlFile. A zipped document is unpacked into its XML text.

#include <cctype>
#include <cstdint>
#include <vector>

#include <genapi/gcbase.h>
#include <genapi/nodemapfactory.h>
#include <genapi/types.h>
#include <kelvo/info.h>
#include <kelvo/xmlfileprovider.h>

namespace Kelvo {

class XmlFileProviderPrivateImpl : public IXmlFileProviderPrivate {
public:
    // `first` is always empty; `second` gets the document's text. Throws RuntimeException when
    // the provider returned 4 bytes or fewer.
    void GetXmlFile(const CDeviceInfo& deviceInfo, gcstring& first, gcstring& second) override { // slot 1
        std::vector<uint8_t> bytes;
        ReadXmlFile(deviceInfo, bytes);
        first = gcstring();
        second = gcstring();
        if (bytes.size() <= 4)
            GC_THROW(RuntimeException, "include/kelvo/internal/xmlfileproviderprivateimpl", "Failed to get XML from Device");
        if (IsZipSignature(bytes)) {
            GenApi::CNodeMapFactory factory(GenApi::ContentType_ZippedXml, bytes.data(), bytes.size(),
                                            GenApi::CacheUsage_Automatic, false);
            factory.Preprocess();
            second = factory.ToXml();
        } else {
            second = gcstring(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }

private:
    // The ZIP local-file signature "PK" 3 4, the letters in either case.
    static bool IsZipSignature(const std::vector<uint8_t>& bytes) {
        return std::tolower(bytes[0]) == 'p' && std::tolower(bytes[1]) == 'k' && bytes[2] == 0x03 && bytes[3] == 0x04;
    }
};

} // namespace Kelvo
