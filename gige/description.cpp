#include "description.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "gvcpdevice.h"

namespace KelvoGige {

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters other than white space have no place in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

const char* VisibilityText(GenApi::EVisibility visibility) {
    switch (visibility) {
    case GenApi::Expert: return "Expert";
    case GenApi::Guru: return "Guru";
    case GenApi::Invisible: return "Invisible";
    default: return "Beginner";
    }
}

const char* RepresentationText(GenApi::ERepresentation representation) {
    switch (representation) {
    case GenApi::Logarithmic: return "Logarithmic";
    case GenApi::Boolean: return "Boolean";
    case GenApi::PureNumber: return "PureNumber";
    case GenApi::HexNumber: return "HexNumber";
    case GenApi::IPV4Address: return "IPV4Address";
    case GenApi::MACAddress: return "MACAddress";
    default: return "Linear";
    }
}

const char* AccessText(GenApi::EAccessMode mode) { return mode == GenApi::RO ? "RO" : mode == GenApi::WO ? "WO" : "RW"; }

class CWriter {
public:
    void Open(const std::string& element, const std::string& name, const char* nameSpace = nullptr) {
        m_out << "  <" << element << " Name=\"" << Escaped(name) << "\"";
        if (nameSpace)
            m_out << " NameSpace=\"" << nameSpace << "\"";
        m_out << ">\n";
    }
    void Close(const std::string& element) { m_out << "  </" << element << ">\n"; }
    void Child(const std::string& element, const std::string& text) {
        m_out << "    <" << element << ">" << Escaped(text) << "</" << element << ">\n";
    }
    // The texts people see, taken from the camera's own node.
    void Texts(GenApi::INode& node) {
        const std::string tip = node.GetToolTip().str();
        const std::string description = node.GetDescription().str();
        if (!tip.empty())
            Child("ToolTip", tip);
        if (!description.empty())
            Child("Description", description);
        Child("DisplayName", node.GetDisplayName().str());
        Child("Visibility", VisibilityText(node.GetVisibility()));
    }
    // A register of the port "Device".
    void Register(const std::string& element, const std::string& name, uint32_t address, uint32_t length,
                  const char* access, bool integer, bool isSigned = false) {
        Open(element, name);
        Child("Visibility", "Invisible");
        Child("Address", Hex(address));
        Child("Length", std::to_string(length));
        Child("AccessMode", access);
        Child("pPort", "Device");
        Child("Cachable", "NoCache");
        if (integer)
            Child("Sign", isSigned ? "Signed" : "Unsigned");
        if (element != "StringReg")
            Child("Endianess", "BigEndian");
        Close(element);
    }
    void Raw(const std::string& text) { m_out << text; }
    std::string Text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

const char* NameSpaceOf(GenApi::INode& node) { return node.GetNameSpace() == GenApi::Standard ? "Standard" : "Custom"; }

void WriteFeature(CWriter& w, const SFeatureSlot& slot) {
    GenApi::INode& node = *slot.node;
    const std::string value = slot.name + "_GevValue";
    const std::string available = slot.name + "_GevAvailable";
    const std::string locked = slot.name + "_GevLocked";
    const char* access = AccessText(slot.access);
    const auto status = [&] {
        w.Child("pIsAvailable", available);
        if (slot.access != GenApi::RO)
            w.Child("pIsLocked", locked);
    };
    switch (slot.kind) {
    case EFeatureKind::Integer: {
        auto& integer = dynamic_cast<GenApi::IInteger&>(node);
        w.Open("Integer", slot.name, NameSpaceOf(node));
        w.Texts(node);
        status();
        w.Child("pValue", value);
        w.Child("pMin", slot.name + "_GevMin");
        w.Child("pMax", slot.name + "_GevMax");
        w.Child("pInc", slot.name + "_GevInc");
        if (!integer.GetUnit().empty())
            w.Child("Unit", integer.GetUnit().str());
        w.Child("Representation", RepresentationText(integer.GetRepresentation()));
        w.Close("Integer");
        w.Register("IntReg", value, slot.address, 8, access, true, true);
        w.Register("IntReg", slot.name + "_GevMin", slot.address + CFeatureWindow::kMinOffset, 8, "RO", true, true);
        w.Register("IntReg", slot.name + "_GevMax", slot.address + CFeatureWindow::kMaxOffset, 8, "RO", true, true);
        w.Register("IntReg", slot.name + "_GevInc", slot.address + CFeatureWindow::kIncOffset, 8, "RO", true, true);
        break;
    }
    case EFeatureKind::Float: {
        auto& number = dynamic_cast<GenApi::IFloat&>(node);
        w.Open("Float", slot.name, NameSpaceOf(node));
        w.Texts(node);
        status();
        w.Child("pValue", value);
        w.Child("pMin", slot.name + "_GevMin");
        w.Child("pMax", slot.name + "_GevMax");
        if (!number.GetUnit().empty())
            w.Child("Unit", number.GetUnit().str());
        w.Child("Representation", RepresentationText(number.GetRepresentation()));
        w.Close("Float");
        w.Register("FloatReg", value, slot.address, 8, access, false);
        w.Register("FloatReg", slot.name + "_GevMin", slot.address + CFeatureWindow::kMinOffset, 8, "RO", false);
        w.Register("FloatReg", slot.name + "_GevMax", slot.address + CFeatureWindow::kMaxOffset, 8, "RO", false);
        break;
    }
    case EFeatureKind::Enumeration: {
        auto& enumeration = dynamic_cast<GenApi::IEnumeration&>(node);
        w.Open("Enumeration", slot.name, NameSpaceOf(node));
        w.Texts(node);
        status();
        GenApi::NodeList_t entries;
        enumeration.GetEntries(entries);
        for (GenApi::INode* entryNode : entries) {
            auto* entry = dynamic_cast<GenApi::IEnumEntry*>(entryNode);
            if (entry == nullptr || !GenApi::IsImplemented(entryNode->GetAccessMode()))
                continue;
            w.Raw("    <EnumEntry Name=\"" + Escaped(entry->GetSymbolic().str()) + "\" NameSpace=\"" +
                  NameSpaceOf(*entryNode) + "\">\n");
            w.Raw("      <DisplayName>" + Escaped(entryNode->GetDisplayName().str()) + "</DisplayName>\n");
            w.Raw("      <Value>" + std::to_string(entry->GetValue()) + "</Value>\n");
            w.Raw("    </EnumEntry>\n");
        }
        w.Child("pValue", value);
        w.Close("Enumeration");
        w.Register("IntReg", value, slot.address, 8, access, true, true);
        break;
    }
    case EFeatureKind::Boolean:
        w.Open("Boolean", slot.name, NameSpaceOf(node));
        w.Texts(node);
        status();
        w.Child("pValue", value);
        w.Child("OnValue", "1");
        w.Child("OffValue", "0");
        w.Close("Boolean");
        w.Register("IntReg", value, slot.address, 8, access, true, true);
        break;
    case EFeatureKind::Command:
        w.Open("Command", slot.name, NameSpaceOf(node));
        w.Texts(node);
        w.Child("pIsAvailable", available);
        w.Child("pValue", value);
        w.Child("CommandValue", "1");
        w.Close("Command");
        w.Register("IntReg", value, slot.address, 8, access, true, true);
        break;
    case EFeatureKind::String:
        w.Open("StringReg", slot.name, NameSpaceOf(node));
        w.Texts(node);
        status();
        w.Child("Address", Hex(slot.address));
        w.Child("Length", std::to_string(slot.valueLength));
        w.Child("AccessMode", access);
        w.Child("pPort", "Device");
        w.Child("Cachable", "NoCache");
        w.Close("StringReg");
        break;
    }
    w.Register("IntReg", available, slot.address + CFeatureWindow::kAvailableOffset, 4, "RO", true);
    if (slot.access != GenApi::RO && slot.kind != EFeatureKind::Command)
        w.Register("IntReg", locked, slot.address + CFeatureWindow::kLockedOffset, 4, "RO", true);
}

// A transport feature on a bootstrap register.
struct STransportFeature {
    const char* name;
    const char* displayName;
    const char* element; // Integer, Boolean, Enumeration or StringReg
    uint32_t address;
    uint32_t length;
    const char* access;
    const char* extra; // further children of the feature, as XML
    int maskBit = -1;  // a one-bit or 16-bit field (-2: bits 15..0) of the register
};

namespace B = Bootstrap;

const STransportFeature kTransportFeatures[] = {
    {"DeviceSerialNumber", "Device Serial Number", "StringReg", B::kSerialNumber, 16, "RO", ""},
    {"GevFirstURL", "First URL", "StringReg", B::kFirstUrl, 512, "RO", ""},
    {"GevCurrentIPAddress", "Current IP Address", "Integer", B::kCurrentIp, 4, "RO",
     "    <Representation>IPV4Address</Representation>\n"},
    {"GevCurrentSubnetMask", "Current Subnet Mask", "Integer", B::kCurrentSubnet, 4, "RO",
     "    <Representation>IPV4Address</Representation>\n"},
    {"GevStreamChannelCount", "Stream Channel Count", "Integer", B::kStreamChannelCount, 4, "RO", ""},
    {"GevTimestampTickFrequency", "Timestamp Tick Frequency", "Integer", B::kTickFrequencyHigh, 8, "RO",
     "    <Unit>Hz</Unit>\n"},
    {"GevHeartbeatTimeout", "Heartbeat Timeout", "Integer", B::kHeartbeatTimeout, 4, "RW",
     "    <Min>500</Min>\n    <Max>600000</Max>\n    <Unit>ms</Unit>\n"},
    {"GevCCP", "Control Channel Privilege", "Enumeration", B::kControlPrivilege, 4, "RW",
     "    <EnumEntry Name=\"OpenAccess\"><Value>0</Value></EnumEntry>\n"
     "    <EnumEntry Name=\"ExclusiveAccess\"><Value>1</Value></EnumEntry>\n"
     "    <EnumEntry Name=\"ControlAccess\"><Value>2</Value></EnumEntry>\n"},
    {"GevSCPHostPort", "Stream Channel Host Port", "Integer", B::kStreamPort, 4, "RW",
     "    <Min>0</Min>\n    <Max>65535</Max>\n"},
    {"GevSCPSPacketSize", "Stream Channel Packet Size", "Integer", B::kStreamPacketSize, 4, "RW",
     "    <Min>220</Min>\n    <Max>65532</Max>\n    <Inc>4</Inc>\n    <Unit>B</Unit>\n", -2},
    {"GevSCPSDoNotFragment", "Do Not Fragment", "Boolean", B::kStreamPacketSize, 4, "RW", "", 1},
    {"GevSCPSBigEndian", "Big Endian Pixels", "Boolean", B::kStreamPacketSize, 4, "RW", "", 2},
    {"GevSCPD", "Stream Channel Packet Delay", "Integer", B::kStreamPacketDelay, 4, "RW",
     "    <Min>0</Min>\n    <Max>4294967295</Max>\n"},
    {"GevSCDA", "Stream Channel Destination Address", "Integer", B::kStreamDestination, 4, "RW",
     "    <Representation>IPV4Address</Representation>\n"},
    {"GevSCSP", "Stream Channel Source Port", "Integer", B::kStreamSourcePort, 4, "RO", ""},
};

void WriteTransportFeature(CWriter& w, const STransportFeature& f) {
    const std::string reg = std::string(f.name) + "_GevReg";
    const std::string element = f.element;
    if (element == "StringReg") {
        w.Open("StringReg", f.name, "Standard");
        w.Child("DisplayName", f.displayName);
        w.Child("Address", Hex(f.address));
        w.Child("Length", std::to_string(f.length));
        w.Child("AccessMode", f.access);
        w.Child("pPort", "Device");
        w.Child("Cachable", "NoCache");
        w.Close("StringReg");
        return;
    }
    w.Open(element, f.name, "Standard");
    w.Child("DisplayName", f.displayName);
    if (element == "Enumeration") {
        w.Raw(f.extra);
        w.Child("pValue", reg);
    } else {
        w.Child("pValue", reg);
        if (element == "Boolean") {
            w.Child("OnValue", "1");
            w.Child("OffValue", "0");
        }
        w.Raw(f.extra);
    }
    w.Close(element);
    if (f.maskBit == -1) {
        w.Register("IntReg", reg, f.address, f.length, f.access, true);
        return;
    }
    // Bits of a big-endian register are numbered from its most significant bit.
    w.Open("MaskedIntReg", reg);
    w.Child("Visibility", "Invisible");
    w.Child("Address", Hex(f.address));
    w.Child("Length", "4");
    w.Child("AccessMode", f.access);
    w.Child("pPort", "Device");
    w.Child("Cachable", "NoCache");
    w.Child("LSB", f.maskBit == -2 ? "31" : std::to_string(f.maskBit));
    w.Child("MSB", f.maskBit == -2 ? "16" : std::to_string(f.maskBit));
    w.Child("Sign", "Unsigned");
    w.Child("Endianess", "BigEndian");
    w.Close("MaskedIntReg");
}

constexpr const char* kTransportCategory = "GevTransportLayerControl";

} // namespace

std::string ServedDescription(const CFeatureWindow& window, const SDescriptionNames& names) {
    std::set<std::string> taken;
    for (const SFeatureSlot& slot : window.Slots())
        taken.insert(slot.name);
    for (const SCategory& category : window.Categories())
        taken.insert(category.node->GetName().str());

    CWriter w;
    w.Raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    w.Raw("<RegisterDescription ModelName=\"" + Escaped(names.model) + "\" VendorName=\"" + Escaped(names.vendor) +
          "\" ToolTip=\"" + Escaped(names.model) +
          " served as a GigE Vision device\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" "
          "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
          "SubMinorVersion=\"0\" ProductGuid=\"6F0C4C5E-2B1A-4E0B-9C57-3A2E5D1B7F10\" "
          "VersionGuid=\"0D8E9A31-6C2F-4B7D-8E15-94A0C3F2B6D4\" "
          "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
          "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n");
    for (const SCategory& category : window.Categories()) {
        GenApi::INode& node = *category.node;
        const bool root = &category == &window.Categories().front();
        w.Open("Category", root ? "Root" : node.GetName().str(), NameSpaceOf(node));
        if (!root)
            w.Texts(node);
        for (const std::string& member : category.members)
            w.Child("pFeature", member);
        if (root && !taken.count(kTransportCategory))
            w.Child("pFeature", kTransportCategory);
        w.Close("Category");
    }
    for (const SFeatureSlot& slot : window.Slots())
        WriteFeature(w, slot);
    if (!taken.count(kTransportCategory)) {
        w.Open("Category", kTransportCategory, "Standard");
        w.Child("DisplayName", "GigE Vision Transport Layer");
        for (const STransportFeature& feature : kTransportFeatures) {
            if (!taken.count(feature.name))
                w.Child("pFeature", feature.name);
        }
        w.Close("Category");
        for (const STransportFeature& feature : kTransportFeatures) {
            if (!taken.count(feature.name))
                WriteTransportFeature(w, feature);
        }
    }
    w.Open("Port", "Device", "Standard");
    w.Child("ToolTip", "The device's register space, reached over GVCP");
    w.Close("Port");
    w.Raw("</RegisterDescription>\n");
    return w.Text();
}

std::string DescriptionUrl(const std::string& fileName, size_t size) {
    char text[128];
    std::snprintf(text, sizeof text, ";%x;%zx", kDescriptionAddress, size);
    return "Local:" + fileName + text;
}

} // namespace KelvoGige
