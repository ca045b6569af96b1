#pragma once
// CKelvoDevicePrivateImpl<IKelvoDevice>: the device behaviour that does not depend on the kind of
// camera. It answers the chunk slots of IKelvoDevicePrivate and builds the node-map factory a
// device's CreateNodeMapFromXml starts from: the camera description (plain or zipped XML, or a
// "file://" reference to either) with the injected documents merged into it.
//
// Injected documents are merged as they are. A merge replaces a node of the same name, so the
// document decides what it overrides; no names are reserved.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <genapi/exceptions.h>
#include <genapi/gcstring.h>
#include <genapi/nodemapfactory.h>
#include <genapi/nodemapref.h>
#include <kelvo/device.h>

namespace Kelvo {
namespace Internal {

inline constexpr const char* kDevicePrivateSource = "include/kelvo/internal/kelvodeviceprivateimpl";
// The line a too short document reports; fixed, so that reports keep naming the same place.
inline constexpr unsigned kShortDocumentLine = 186;

inline constexpr const char kFilePrefix[] = "file://";
inline constexpr size_t kFilePrefixLength = sizeof(kFilePrefix) - 1;

// True when `size` bytes at `data` begin with `prefix`, ignoring ASCII letter case.
inline bool StartsWithNoCase(const void* data, size_t size, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (size < length)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = bytes[i];
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

inline bool StartsWithNoCase(const gcstring& text, const char* prefix) {
    return StartsWithNoCase(text.c_str(), text.size(), prefix);
}

// The ZIP local-file signature "PK\3\4", its letters compared without regard to case.
inline bool IsZipSignature(const void* data, size_t size) {
    return StartsWithNoCase(data, size, "PK\x03\x04");
}

// A factory for a "file://" reference: zipped XML when the name ends in ".zip" (any case).
inline GenApi::CNodeMapFactory LoadReferencedDocument(const char* name, size_t size) {
    const gcstring fileName(name, size);
    const bool zipped = size > 4 && StartsWithNoCase(name + size - 4, 4, ".zip");
    return GenApi::CNodeMapFactory(zipped ? GenApi::ContentType_ZippedXml : GenApi::ContentType_Xml, fileName,
                                   GenApi::CacheUsage_Automatic, false);
}

} // namespace Internal

template <class TInterface>
class CKelvoDevicePrivateImpl;

template <>
class CKelvoDevicePrivateImpl<IKelvoDevice> : public IKelvoDevicePrivate, public IKelvoDevice {
public:
    CKelvoDevicePrivateImpl() = default;
    CKelvoDevicePrivateImpl(const CKelvoDevicePrivateImpl&) = delete;
    CKelvoDevicePrivateImpl& operator=(const CKelvoDevicePrivateImpl&) = delete;

    // --- IKelvoDevicePrivate (slots 0 and 3 are the concrete device's) ---

    // Whether this kind of device extracts a chunk node map from its description; none does here.
    bool IsChunkNodeMapSupported() override { // slot 1
        return false;
    }

    bool IsChunkNodeMapAvailable() override { // slot 2
        return IsChunkNodeMapSupported() && m_chunkFactory.IsPreprocessed();
    }

    // A new chunk node map under the device name "Device", or an empty pointer when none is available.
    virtual std::shared_ptr<GenApi::CNodeMapRef> CreateChunkNodeMap() { // slot 4
        if (!IsChunkNodeMapAvailable())
            return {};
        auto chunkMap = std::make_shared<GenApi::CNodeMapRef>("Device");
        chunkMap->_LoadXMLFromFactory(m_chunkFactory);
        return chunkMap;
    }

    ~CKelvoDevicePrivateImpl() override = default;

protected:
    // The factory for a camera description: the ZIP signature picks zipped XML held in memory,
    // "file://" (any case) a file named by the rest, anything else plain XML text. Throws
    // RuntimeException "Create Nodemap from XML data failed." for fewer than 5 bytes, and passes on
    // the factory's exception for a document that does not load.
    static GenApi::CNodeMapFactory LoadDocument(const std::vector<uint8_t>& document) {
        if (document.size() < 5)
            GenICam::ThrowException<GenICam::RuntimeException>(Internal::kDevicePrivateSource, Internal::kShortDocumentLine,
                                                               "Create Nodemap from XML data failed.");
        const uint8_t* bytes = document.data();
        if (Internal::IsZipSignature(bytes, document.size()))
            return GenApi::CNodeMapFactory(GenApi::ContentType_ZippedXml, bytes, document.size(),
                                           GenApi::CacheUsage_Automatic, false);
        if (Internal::StartsWithNoCase(bytes, document.size(), Internal::kFilePrefix))
            return Internal::LoadReferencedDocument(reinterpret_cast<const char*>(bytes) + Internal::kFilePrefixLength,
                                                    document.size() - Internal::kFilePrefixLength);
        return GenApi::CNodeMapFactory(GenApi::ContentType_Xml, bytes, document.size(), GenApi::CacheUsage_Automatic,
                                       false);
    }

    // The factory for an injected document: a "file://" reference (any case) or plain XML text;
    // injected documents are never taken as zipped data.
    static GenApi::CNodeMapFactory LoadInjectedDocument(const gcstring& text) {
        if (Internal::StartsWithNoCase(text, Internal::kFilePrefix))
            return Internal::LoadReferencedDocument(text.c_str() + Internal::kFilePrefixLength,
                                                    text.size() - Internal::kFilePrefixLength);
        return GenApi::CNodeMapFactory(GenApi::ContentType_Xml, text.c_str(), text.size(),
                                       GenApi::CacheUsage_Automatic, false);
    }

    // The camera description with every injected document merged into it, in list order.
    static GenApi::CNodeMapFactory LoadMergedDocument(const std::vector<uint8_t>& document,
                                                      const gcstring_vector& injected) {
        GenApi::CNodeMapFactory factory = LoadDocument(document);
        for (const gcstring& text : injected) {
            GenApi::CNodeMapFactory injection = LoadInjectedDocument(text);
            factory.AddInjectionData(injection);
        }
        return factory;
    }

    // The description's ChunkData subtree, when the device supports chunks and `nodeMap` has one.
    void ExtractChunkSubtree(GenApi::CNodeMapFactory& factory, GenApi::INodeMap& nodeMap, bool chunkSupport) {
        if (chunkSupport && IsChunkNodeMapSupported() && nodeMap.GetNode("ChunkData") != nullptr)
            m_chunkFactory = factory.ExtractSubtree("ChunkData", true);
    }

private:
    // The ChunkData subtree of the description, when extracted.
    GenApi::CNodeMapFactory m_chunkFactory;
};

} // namespace Kelvo
