#pragma once
// The pieces of the device-creation pipeline (CTransportLayerBase::CreateDeviceImpl): which
// documents are merged into a new device's node map, which camera description it is built from,
// and where the device's record says they came from.
//
// The description is chosen in a fixed order: a document the caller supplies when the record
// carries the XML override marker; else the transport layer's download when the configuration
// registry asks for it; else the file the registry binds to the device.

#include <cstdint>
#include <exception>
#include <vector>

#include <genapi/boolean.h>
#include <genapi/exceptions.h>
#include <genapi/gcstring.h>
#include <genapi/nodemap.h>
#include <genapi/pointer.h>
#include <kelvo/configfileregistry.h>
#include <kelvo/device.h>
#include <kelvo/info.h>
#include <kelvo/internal/kelvodeviceprivateimpl.h>
#include <kelvo/internal/devicemarkers.h>
#include <kelvo/internal/transportlayerdiagnostics.h>
#include <kelvo/log.h>
#include <kelvo/xmlfileprovider.h>

namespace Kelvo {
namespace Internal {

inline constexpr const char kCommentFilePrefix[] = "<!--file://";
inline constexpr size_t kCommentFilePrefixLength = sizeof(kCommentFilePrefix) - 1;

// True when `info` carries the XML override marker. The marker is the second pass-through property
// of lookup, so a caller can put it on the record it fills in. The unscrambled name lives only for
// the test.
inline bool HasOverrideMarker(const CDeviceInfo& info) {
    gcstring name = Unscramble(kScrambledPassThroughName);
    const bool present = info.GetPropertyAvailable(name);
    WipeText(name);
    return present;
}

// The name in a leading "<!--file://name-->" comment (prefix in any case); false when the text has
// no such comment or the name would be empty.
inline bool CommentedFileName(const gcstring& text, gcstring& name) {
    if (!StartsWithNoCase(text, kCommentFilePrefix))
        return false;
    const size_t end = text.find("-->");
    if (end == gcstring::npos || end <= kCommentFilePrefixLength)
        return false;
    name = text.substr(kCommentFilePrefixLength, end - kCommentFilePrefixLength);
    return true;
}

// What one creation merges and where its description comes from.
struct SDocumentPlan {
    gcstring_vector mergeList;  // "file://" + path entries or XML texts
    gcstring_vector mergeNames; // recorded as XMLExtensionSource_1, _2, ...
    gcstring sourceLabel;       // recorded as XMLSource
    bool downloadWanted = false;
    bool overrideMarker = false;
    gcstring mainDocument; // the caller's own description, when the marker is present
    bool mainIsPath = false;
    bool hasXmlFile = false; // a file bound to the device by the registry
    gcstring xmlFile;
};

// Gathers the documents of the binding and of `injected` in order. With the override marker the
// first injected entry is the description itself and the download is off.
inline SDocumentPlan PlanDocuments(const CBinding& binding, bool overrideMarker, const gcstring_vector& injected) {
    SDocumentPlan plan;
    plan.downloadWanted = binding.GetDownload();
    plan.overrideMarker = overrideMarker;
    plan.hasXmlFile = binding.HasXmlFile();
    if (plan.hasXmlFile)
        plan.xmlFile = binding.GetXmlFile();
    if (binding.HasExtensionFiles()) {
        for (const gcstring& path : binding.GetExtensionFiles()) {
            LogTrace(TransportLayerLogCategory(), kLogDecision, "About to merge file '%s' into xml.", path.c_str());
            plan.mergeList.push_back(kFilePrefix + path);
            plan.mergeNames.push_back(path);
        }
    }
    for (size_t i = 0; i < injected.size(); ++i) {
        const gcstring& text = injected[i];
        const bool main = overrideMarker && i == 0;
        if (StartsWithNoCase(text, kFilePrefix)) {
            if (main) {
                plan.mainDocument = text;
                plan.mainIsPath = true;
                plan.downloadWanted = false;
            } else {
                plan.mergeNames.push_back(text.substr(kFilePrefixLength));
                plan.mergeList.push_back(text);
            }
            continue;
        }
        gcstring name;
        const bool named = CommentedFileName(text, name);
        if (main) {
            plan.mainDocument = text;
            plan.mainIsPath = false;
            plan.downloadWanted = false;
            plan.sourceLabel = named ? name : gcstring("user provided");
            continue;
        }
        if (named) {
            plan.mergeNames.push_back(name);
            LogTrace(TransportLayerLogCategory(), kLogDecision, "About to merge file '%s' into xml.", name.c_str());
        }
        plan.mergeList.push_back(text);
    }
    return plan;
}

// The transport layer's ChunkNodeMapSupportEnable, when its node map has it as a readable Boolean.
inline bool ReadChunkFlag(GenApi::INodeMap* tlNodeMap) {
    if (tlNodeMap == nullptr)
        return false;
    GenApi::CBooleanPtr flag(tlNodeMap->GetNode("ChunkNodeMapSupportEnable"));
    if (!flag || !GenApi::IsReadable(flag->GetAccessMode()))
        return false;
    return flag->GetValue(false, false);
}

inline std::vector<uint8_t> TextBytes(const gcstring& text) {
    return std::vector<uint8_t>(text.c_str(), text.c_str() + text.size());
}

[[noreturn]] inline void ThrowNoDocument(const CDeviceInfo& info) {
    const gcstring fullName = info.GetFullName();
    LogTrace(TransportLayerLogCategory(), kLogFailure,
             "Device creation failed. Don't know what XML configuration file to use for the device %s", fullName.c_str());
    GenICam::ThrowException<GenICam::RuntimeException>(
        kTransportLayerSource, __LINE__,
        "Device creation failed. Don't know what XML configuration file to use for the device %s", fullName.c_str());
}

// Downloads the description through `provider` and builds the node map from it; false when the
// provider has none. Failures are logged and passed on.
inline bool BuildFromDownload(IKelvoDevice& device, IKelvoDevicePrivate& devicePrivate, SDocumentPlan& plan,
                              IXmlFileProviderPrivate* provider, GenApi::INodeMap* tlNodeMap) {
    const CDeviceInfo& info = device.GetDeviceInfo();
    const gcstring fullName = info.GetFullName();
    try {
        if (provider == nullptr || !provider->HasXmlFile(info))
            return false;
        std::vector<uint8_t> bytes;
        provider->ReadXmlFile(info, bytes);
        LogTrace(TransportLayerLogCategory(), kLogDecision, "Downloaded XML from device '%s' length %d", fullName.c_str(),
                 static_cast<int>(bytes.size()));
        devicePrivate.CreateNodeMapFromXml(bytes, plan.mergeList, ReadChunkFlag(tlNodeMap));
        plan.sourceLabel = "Device";
        return true;
    } catch (const GenICam::GenericException& e) {
        LogTrace(TransportLayerLogCategory(), kLogDecision, "Error downloading XML from device '%s': %s", fullName.c_str(),
                 e.GetDescription());
        throw;
    } catch (const std::exception& e) {
        LogTrace(TransportLayerLogCategory(), kLogDecision, "Error downloading XML from device '%s': %s", fullName.c_str(),
                 e.what());
        throw;
    } catch (...) {
        LogTrace(TransportLayerLogCategory(), kLogDecision, "Error downloading XML from device '%s'", fullName.c_str());
        throw;
    }
}

// Chooses the description and has the device build its node map from it. Every branch ends in a
// node map or an exception: with the override marker but nothing downloaded there is no
// description to use, which fails like a device without any document source.
inline void BuildDeviceNodeMap(IKelvoDevice& device, IKelvoDevicePrivate& devicePrivate, SDocumentPlan& plan,
                               IXmlFileProviderPrivate* provider, GenApi::INodeMap* tlNodeMap) {
    const CDeviceInfo& info = device.GetDeviceInfo();
    if (plan.downloadWanted) {
        if (BuildFromDownload(device, devicePrivate, plan, provider, tlNodeMap))
            return;
        if (plan.overrideMarker)
            ThrowNoDocument(info);
    } else if (plan.overrideMarker) {
        if (plan.mainIsPath)
            LogTrace(TransportLayerLogCategory(), kLogDecision, "Using XML from path '%s' for device '%s'",
                     plan.mainDocument.c_str(), info.GetFullName().c_str());
        else
            LogTrace(TransportLayerLogCategory(), kLogDecision, "Using XML (%s) for device '%s'", plan.sourceLabel.c_str(),
                     info.GetFullName().c_str());
        devicePrivate.CreateNodeMapFromXml(TextBytes(plan.mainDocument), plan.mergeList, ReadChunkFlag(tlNodeMap));
        // A description of the caller's own does not describe this device's registers: its
        // default port is detached.
        GenApi::INodeMap* nodeMap = device.GetNodeMap();
        if (nodeMap != nullptr && nodeMap->GetNumNodes() > 3)
            nodeMap->Connect(nullptr);
        return;
    }
    if (!plan.hasXmlFile)
        ThrowNoDocument(info);
    LogTrace(TransportLayerLogCategory(), kLogDecision, "Using XML from path '%s' for device '%s'", plan.xmlFile.c_str(),
             info.GetFullName().c_str());
    devicePrivate.CreateNodeMapFromXml(TextBytes(kFilePrefix + plan.xmlFile), plan.mergeList, ReadChunkFlag(tlNodeMap));
    plan.sourceLabel = plan.xmlFile;
}

// Writes XMLSource and XMLExtensionSource_n into the device's own record and leaves it unmodified.
inline void RecordDocumentSources(IKelvoDevice& device, const SDocumentPlan& plan) {
    // The device keeps its record as a modifiable member; the interface only hands it out const.
    auto& info = const_cast<CDeviceInfo&>(device.GetDeviceInfo());
    info.SetPropertyValue(Key::XMLSource, plan.sourceLabel);
    for (size_t i = 0; i < plan.mergeNames.size(); ++i)
        info.SetPropertyValue(GenICam::FormatDescription(Key::XMLExtensionSourceFormat, static_cast<int>(i + 1)),
                              plan.mergeNames[i]);
    info.ClearAccessFlags();
}

} // namespace Internal
} // namespace Kelvo
