// The two embedded documents, checked at the XML level: storage (line ends, declaration), root
// attributes, every top-level node with its values and links, enumeration entries, the texts that
// state behaviour, references, the category tree and the element order the schema prescribes.
#include "documentfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace DocumentTest;

namespace {
// The function-local static loads and parses the file on first use and shares it with every later
// test, read-only. If the file cannot be opened, ReadBytes throws and the static stays unset, so
// the next caller tries again and fails in the same way.
const CDocument& Camera() {
    static const CDocument document(CameraDescriptionFile);
    return document;
}

const CDocument& StreamGrabber() {
    static const CDocument document(StreamGrabberDocumentFile);
    return document;
}

// Any name other than the camera description's selects the stream grabber's document, so a third
// document would need a branch here and in CaseName.
const CDocument& ByFile(const std::string& file) {
    return file == CameraDescriptionFile ? Camera() : StreamGrabber();
}

// GoogleTest allows letters, digits and underscores in a test name, and the file names contain a
// dot, so the suffix is built from a plain word instead.
std::string CaseName(const std::string& file) {
    return file == CameraDescriptionFile ? "Camera" : "StreamGrabber";
}

// The separator is put before each part once there is some text, so {"Value 0", "Min 0"} becomes
// "Value 0; Min 0" and an empty list becomes an empty string, as the rows for ports expect.
std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

// A node's definition in a compact text form: its child elements in document order, except the
// texts and visibility (checked separately), with the enumeration entries as one "entries" item.
std::string Definition(pugi::xml_node node) {
    std::vector<std::string> parts;
    bool entries = false;
    for (pugi::xml_node child : node.children()) {
        // Comments are parsed into the tree too, so everything that is not an element is passed
        // over.
        if (child.type() != pugi::node_element) continue;
        const std::string tag = child.name();
        if (tag == "ToolTip" || tag == "Description" || tag == "DisplayName" || tag == "Visibility") continue;
        // The first entry leaves one "entries" marker at its place and the later ones leave
        // nothing. PixelFormat therefore reads "pIsLocked TLParamsLocked; Streamable Yes; entries;
        // pValue PixelFormat_Reg", while EnumerationEntries compares the entries themselves.
        if (tag == "EnumEntry") {
            if (!entries) parts.push_back("entries");
            entries = true;
            continue;
        }
        // child_value is an empty string for an element without text. Such an element is written
        // as "Value empty", which keeps it apart from an element that is absent.
        const std::string text = child.child_value();
        // The variable's name sits in an attribute and is needed to understand the formula, so it
        // goes into the text, as in "pVariable V=AcquisitionFrameRateAbs".
        if (tag == "pVariable")
            parts.push_back(tag + " " + child.attribute("Name").value() + "=" + text);
        else
            parts.push_back(tag + " " + (text.empty() ? "empty" : text));
    }
    return Join(parts);
}

// Produces the text that Definition gives for a category, for example "pFeature GainRaw". The
// order of the names matters, since Definition keeps document order.
std::string Features(const std::vector<std::string>& names) {
    std::vector<std::string> parts;
    for (const auto& name : names) parts.push_back("pFeature " + name);
    return Join(parts);
}

// ---------------------------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------------------------

TEST(CameraDescriptionStorage, IsAsciiWithCrLfLineEndsOnly) {
    const std::string& bytes = Camera().Bytes;
    // Fatal because the last check takes size() - 2, which would wrap around for an empty file.
    ASSERT_FALSE(bytes.empty());
    size_t lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and then a byte of 0x80 or more would be negative and pass the
        // comparison below.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        ASSERT_LT(c, 0x80u) << "non-ASCII byte at offset " << i;
        ASSERT_NE(c, 0u) << "zero byte at offset " << i;
        if (c == '\n') {
            // Together with the CR check further down this forces strict pairs: an LF needs a CR
            // before it and a CR needs an LF after it. The index tests keep both lookups inside
            // the string.
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "LF without CR at offset " << i;
            ++lines;
        }
        if (c == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "CR without LF at offset " << i;
        }
    }
    // A floor rather than an exact count, so a line may come or go; a document squeezed onto a few
    // lines would fail.
    EXPECT_GT(lines, 80u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

// rfind with position 0 tries a match at the start alone, so 0 means "begins with" and npos means
// it does not. The CR LF belongs to the prefix, so the declaration has to fill the first line by
// itself.
TEST(CameraDescriptionStorage, DeclaresUtf8) {
    EXPECT_EQ(Camera().Bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u);
}

// This document spells the encoding in capitals, and no line end is required after the
// declaration; the CR LF rule is tested for the camera description alone.
TEST(StreamGrabberDocumentStorage, BeginsWithTheUtf8Declaration) {
    EXPECT_EQ(StreamGrabber().Bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
}

// The parameter is a document's file name. More tests join this suite further down, next to the
// tables and helpers they use, and the one instantiation below covers them as well.
class DocumentParse : public testing::TestWithParam<std::string> {};

TEST_P(DocumentParse, IsWellFormedWithOneRegisterDescription) {
    const CDocument& document = ByFile(GetParam());
    // CDocument keeps the parse result without acting on it, so this is where malformed XML is
    // reported with its reason and offset. Elsewhere it would merely look like missing nodes.
    ASSERT_TRUE(document.Result) << document.Result.description() << " at " << document.Result.offset;
    size_t roots = 0;
    // Comments can also stand at document level, so only elements are counted; the comparison adds
    // 1 or 0.
    for (pugi::xml_node child : document.Xml.children()) roots += child.type() == pugi::node_element;
    EXPECT_EQ(roots, 1u);
    EXPECT_STREQ(document.Root().name(), "RegisterDescription");
}

TEST_P(DocumentParse, NodeNamesAreUniqueIdentifiers) {
    const std::regex identifier("[A-Za-z][A-Za-z0-9_]*");
    std::set<std::string> names;
    for (pugi::xml_node node : ByFile(GetParam()).Root().children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string name = node.attribute("Name").value();
        // regex_match has to cover the whole name. A node without a Name attribute yields an empty
        // string, which fails because at least one letter is required.
        EXPECT_TRUE(std::regex_match(name, identifier)) << "'" << name << "'";
        // CDocument::Node returns the first match, so a second node of the same name would stay
        // hidden from every lookup by name; the failed insertion brings it to light.
        EXPECT_TRUE(names.insert(name).second) << name << " appears twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentParse,
                         testing::Values(CameraDescriptionFile, StreamGrabberDocumentFile),
                         [](const auto& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------------------------
// Root element
// ---------------------------------------------------------------------------------------------

struct AttributeCase {
    std::string File;
    std::string Attribute;
    std::string Value;
};

void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.File << " " << c.Attribute;
}

// One test per root attribute, so a wrong value does not hide the state of the others.
class RootAttribute : public testing::TestWithParam<AttributeCase> {};

TEST_P(RootAttribute, HasItsValue) {
    const auto& c = GetParam();
    pugi::xml_attribute attribute = ByFile(c.File).Root().attribute(c.Attribute.c_str());
    // value() is an empty string for a missing attribute too, so absence is caught here first and
    // reported in its own words.
    ASSERT_TRUE(attribute) << c.Attribute << " missing";
    EXPECT_EQ(std::string(attribute.value()), c.Value);
}

// Values are compared as text, which makes the spelling count: the product GUID mixes upper and
// lower case, and the schema version of the two documents differs in its minor part, 1 for the
// camera and 0 for the stream grabber.
std::vector<AttributeCase> RootAttributes() {
    // Local short names, because the namespace-wide cam and sg are declared further down and
    // cannot be used yet.
    const std::string cam = CameraDescriptionFile;
    const std::string sg = StreamGrabberDocumentFile;
    return {
        {cam, "xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
        {cam, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {cam, "ModelName", "DravikVovEdo"},
        {cam, "VendorName", "Dravik"},
        {cam, "ToolTip", "Dravik VovEdo interface"},
        {cam, "SchemaMajorVersion", "1"},
        {cam, "SchemaMinorVersion", "1"},
        {cam, "SchemaSubMinorVersion", "0"},
        {cam, "StandardNameSpace", "None"},
        {cam, "MajorVersion", "1"},
        {cam, "MinorVersion", "0"},
        {cam, "SubMinorVersion", "0"},
        {cam, "ProductGuid", "B97DE549-CB9A-44f8-937D-64C48BDECFA3"},
        {cam, "VersionGuid", "A2DCDE14-73E4-408a-AFA8-81852ECB5D9A"},
        {sg, "xmlns", "http://www.genicam.org/GenApi/Version_1_0"},
        {sg, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {sg, "SchemaMajorVersion", "1"},
        {sg, "SchemaMinorVersion", "0"},
        {sg, "SchemaSubMinorVersion", "0"},
        {sg, "MajorVersion", "0"},
        {sg, "MinorVersion", "0"},
        {sg, "SubMinorVersion", "0"},
        {sg, "VendorName", "Dravik"},
        {sg, "ModelName", "VovEdoStreamGrabber"},
        {sg, "StandardNameSpace", "None"},
        {sg, "ProductGuid", "F7355D57-5D3F-4102-A956-16306CE5FC66"},
        {sg, "VersionGuid", "ED8256A1-5099-4096-A451-2D392B502F3E"},
        {sg, "ToolTip", "Interface to the Virazu Zar stream parameters"},
    };
}

INSTANTIATE_TEST_SUITE_P(Documents, RootAttribute, testing::ValuesIn(RootAttributes()), [](const auto& info) {
    // The colon in "xmlns:xsi" is not allowed in a test name, so that case becomes
    // Camera_xmlns_xsi.
    std::string attribute = info.param.Attribute;
    std::replace(attribute.begin(), attribute.end(), ':', '_');
    return CaseName(info.param.File) + "_" + attribute;
});

// The attribute pairs a namespace with the schema file, separated by white space. The blank at the
// end of the expected prefix makes the namespace stop there, so a longer version number would not
// match.
TEST(CameraDescriptionRoot, SchemaLocationNamesTheVersion11Schema) {
    const std::string location = Camera().Root().attribute("xsi:schemaLocation").value();
    EXPECT_EQ(location.rfind("http://www.genicam.org/GenApi/Version_1_1 ", 0), 0u) << location;
    EXPECT_NE(location.find("GenApiSchema_Version_1_1.xsd"), std::string::npos) << location;
}

// Looks at the shape alone, 8-4-4-4-12 hexadecimal digits in either case; the exact values are
// held by RootAttribute. This test still guards the format if those values are ever replaced.
TEST(CameraDescriptionRoot, GuidsHaveTheShapeSchema11Requires) {
    const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    for (const char* attribute : {"ProductGuid", "VersionGuid"})
        EXPECT_TRUE(std::regex_match(Camera().Root().attribute(attribute).value(), guid)) << attribute;
}

// ---------------------------------------------------------------------------------------------
// Top-level nodes: kind, namespace, display name, visibility and definition of every one
// ---------------------------------------------------------------------------------------------

struct NodeCase {
    std::string File;
    std::string Name;
    // The name of the XML element, such as Integer or IntReg.
    std::string Kind;
    std::string NameSpace;  // empty: attribute absent
    // nullopt means the element is missing. An element that is present but empty gives an empty
    // string instead, and the two do not compare equal.
    std::optional<std::string> DisplayName;
    std::optional<std::string> Visibility;
    // The text that Definition must return, with the child elements in document order.
    std::string Definition;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.File << " " << c.Name;
}

// String copies of the file-name constants, kept short for the many rows of NodeCases and
// QuotedTexts and for the row helpers below.
const std::string cam = CameraDescriptionFile;
const std::string sg = StreamGrabberDocumentFile;
// Stands for "element absent" in the rows; it converts to an empty optional string.
const std::nullopt_t none = std::nullopt;
const std::string invisible = "Invisible";
const std::string expert = "Expert";

// Rows for the camera's categories, which have no Visibility element. An empty feature list would
// give an empty definition.
NodeCase Category(const std::string& name, const std::string& ns, std::optional<std::string> displayName,
                  const std::vector<std::string>& features) {
    return {cam, name, "Category", ns, displayName, none, Features(features)};
}

// A 4-byte register of the stream grabber's port.
NodeCase GrabberRegister(const std::string& name, const std::string& address, const std::string& access,
                         bool noCache, const std::string& invalidator = "") {
    // The pieces are appended in document order, since Definition does not sort. PixelSize_Reg,
    // for instance, becomes "Address 0x0020; Length 4; AccessMode RO; pPort StreamGrabber;
    // Cachable NoCache; pInvalidator PixelFormat_Reg; Sign Unsigned; Endianess LittleEndian".
    std::string definition =
        "Address " + address + "; Length 4; AccessMode " + access + "; pPort StreamGrabber";
    if (noCache) definition += "; Cachable NoCache";
    if (!invalidator.empty()) definition += "; pInvalidator " + invalidator;
    definition += "; Sign Unsigned; Endianess LittleEndian";
    return {cam, name, "IntReg", "Custom", none, invisible, definition};
}

// A string register of the device port.
NodeCase DeviceRegister(const std::string& name, const std::string& displayName, const std::string& address,
                        int length, const std::string& access, bool hidden) {
    // The hidden flag changes two things at once: the register is marked Streamable, and its
    // visibility becomes Invisible. The two registers that use it, DummyRegister and
    // FirmwareVersionOverride, are also the writable ones.
    std::string definition = hidden ? "Streamable Yes; " : "";
    // The address is carried over as text and compared that way, so the case of its hexadecimal
    // digits has to match the document.
    definition += "Address " + address + "; Length " + std::to_string(length) + "; AccessMode " + access +
                  "; pPort Device";
    return {cam,       name, "StringReg", "Standard", displayName, hidden ? std::optional(invisible) : none,
            definition};
}

// Formula nodes have no NameSpace attribute and are always Invisible; what differs is the kind,
// since IntSwissKnife computes in integers and SwissKnife in floating point.
NodeCase Formula(const std::string& name, const std::string& kind, const std::string& definition) {
    return {cam, name, kind, "", none, invisible, definition};
}

// The one description of both documents that the tests share: TopLevelNode checks each row against
// its node, and HoldsExactlyTheDescribedNodes checks that rows and nodes match up. A node added,
// renamed or removed in a document needs the same change here and, for the camera, in the counts
// by kind.
std::vector<NodeCase> NodeCases() {
    return {
        // Categories
        Category("Root", "Standard", none,
                 {"AnalogControls", "ImageFormat", "AOI", "AcquisitionTrigger", "DeviceInformation",
                  "TransportLayer"}),
        Category("AnalogControls", "Standard", "Analog Controls", {"GainRaw"}),
        Category("ImageFormat", "Standard", "Image Format Controls",
                 {"PixelFormat", "PixelSize", "PixelDynamicRangeMin", "PixelDynamicRangeMax",
                  "TestImageSelector", "ImageFilename", "ImageFileMode"}),
        Category("AOI", "Custom", "AOI Controls",
                 {"SensorWidth", "SensorHeight", "WidthMax", "HeightMax", "Width", "Height", "OffsetX",
                  "OffsetY"}),
        Category("AcquisitionTrigger", "Standard", "Acquisition Controls",
                 {"ExposureTimeAbs", "ExposureTimeBaseAbs", "ExposureTimeRaw", "AcquisitionMode",
                  "AcquisitionStart", "AcquisitionStop", "TriggerSelector", "TriggerMode", "TriggerSoftware",
                  "TriggerSource", "ExposureMode", "AcquisitionFrameRateEnable", "AcquisitionFrameRateAbs",
                  "ResultingFrameRateAbs", "AcquisitionStatusSelector", "AcquisitionStatus"}),
        Category("DeviceInformation", "Standard", "Device Information",
                 {"DeviceVendorName", "DeviceModelName", "DeviceManufacturerInfo", "DeviceVersion",
                  "DeviceFirmwareVersion", "DeviceUserID", "UserSetSelector", "ChunkModeActive"}),
        Category("TransportLayer", "Standard", "Transport Layer",
                 {"PayloadSize", "ForceFailedBufferCount", "ForceFailedBuffer"}),

        // Feature and auxiliary nodes
        {cam, "GainRaw", "Integer", "Standard", "Gain (Raw)", none,
         "Streamable Yes; Value 192; Min 192; Max 1023; Representation Linear"},
        {cam, "PixelFormat", "Enumeration", "Standard", "Pixel Format", none,
         "pIsLocked TLParamsLocked; Streamable Yes; entries; pValue PixelFormat_Reg"},
        {cam, "PixelSize", "Enumeration", "Standard", "Pixel Size", none, "entries; pValue PixelSize_Reg"},
        {cam, "PixelDynamicRangeMin", "Integer", "Standard", "Dynamic Range Min", none,
         "pValue PixelDynamicRangeMin_Reg; Representation PureNumber"},
        {cam, "PixelDynamicRangeMax", "Integer", "Standard", "Dynamic Range Max", none,
         "pValue PixelDynamicRangeMax_Reg; Representation PureNumber"},
        {cam, "TestImageSelector", "Enumeration", "Standard", "Test Image Selector", none,
         "Streamable Yes; entries; pValue TestImageSelector_Reg"},
        {cam, "ImageFilename", "String", "Standard", "Image Filename", none,
         "pIsLocked TLParamsLocked; Streamable Yes; Value empty"},
        {cam, "ImageFileMode", "Enumeration", "Standard", "Image File Mode", none,
         "Streamable Yes; entries; Value 0"},
        {cam, "SensorWidth", "Integer", "Standard", "Sensor Width", none,
         "ImposedAccessMode RO; pValue WidthMax; Representation PureNumber"},
        {cam, "SensorHeight", "Integer", "Standard", "Sensor Height", none,
         "ImposedAccessMode RO; pValue HeightMax; Representation PureNumber"},
        {cam, "WidthMax", "Integer", "Standard", "Max Width", none,
         "pIsLocked TLParamsLocked; Streamable Yes; Value 4096; pMin WidthMaxMin_Reg; Max 32768; "
         "Representation PureNumber"},
        {cam, "HeightMax", "Integer", "Standard", "Max Height", none,
         "pIsLocked TLParamsLocked; Streamable Yes; Value 4096; pMin HeightMaxMin_Reg; Max 32768; "
         "Representation PureNumber"},
        {cam, "Width", "Integer", "Standard", "Width", none,
         "pIsLocked TLParamsLocked; Streamable Yes; pValue Width_Reg; Min 1; pMax WidthMax; Representation "
         "Linear"},
        {cam, "Height", "Integer", "Standard", "Height", none,
         "pIsLocked TLParamsLocked; Streamable Yes; pValue Height_Reg; Min 1; pMax HeightMax; Representation "
         "Linear"},
        {cam, "OffsetX", "Integer", "Standard", "X Offset", none,
         "Streamable Yes; pValue OffsetX_Reg; Min 0; pMax OffsetXMax; Inc 1; Representation Linear"},
        {cam, "OffsetY", "Integer", "Standard", "Y Offset", none,
         "Streamable Yes; pValue OffsetY_Reg; Min 0; pMax OffsetYMax; Inc 1; Representation Linear"},
        {cam, "ExposureTimeAbs", "Float", "Standard", "Exposure Time (Abs)", none,
         "Streamable Yes; Value 10000; Min 100; Max 3000000; Representation Linear"},
        {cam, "ExposureTimeBaseAbs", "Float", "Standard", "Exposure Timebase", none,
         "Streamable Yes; Value 1; Min 1; Max 100; Representation Linear"},
        {cam, "ExposureTimeRaw", "Integer", "Standard", "Exposure Time (Raw)", none,
         "Streamable Yes; Value 10000; Min 100; Max 3000000; Representation Linear"},
        {cam, "AcquisitionMode", "Enumeration", "Standard", "Acquisition Mode", none,
         "pIsLocked TLParamsLocked; Streamable Yes; entries; Value 0"},
        {cam, "AcquisitionStart", "Command", "Standard", "Acquisition Start", none,
         "pIsLocked NOT_TLParamsLocked; pValue AcquisitionStartStop_Reg; CommandValue 1"},
        {cam, "AcquisitionStop", "Command", "Standard", "Acquisition Stop", none,
         "pIsLocked NOT_TLParamsLocked; pValue AcquisitionStartStop_Reg; CommandValue 0"},
        {cam, "TriggerSelector", "Enumeration", "Standard", "Trigger Selector", none,
         "Streamable Yes; entries; Value 0; pSelected TriggerMode"},
        {cam, "TriggerMode", "Enumeration", "Standard", "Trigger Mode", none,
         "Streamable Yes; entries; pValue TriggerMode_Reg"},
        {cam, "TriggerSoftware", "Command", "Standard", "Generate Software Trigger", none,
         "ImposedAccessMode WO; pValue TriggerSoftware_Reg; CommandValue 1"},
        {cam, "TriggerSource", "Enumeration", "Standard", "Trigger Source", none,
         "Streamable Yes; entries; Value 0"},
        {cam, "AcquisitionStatusSelector", "Enumeration", "Standard", "Acquisition Status Selector", expert,
         "Streamable Yes; entries; Value 3; pSelected AcquisitionStatus"},
        {cam, "AcquisitionStatus", "Boolean", "Standard", "Acquisition Status", expert,
         "pValue AcquisitionStatus_Reg"},
        {cam, "ExposureMode", "Enumeration", "Standard", "Exposure Mode", none,
         "Streamable Yes; entries; Value 0"},
        {cam, "AcquisitionFrameRateEnable", "Boolean", "", "Enable Acquisition Frame Rate", none,
         "Streamable Yes; Value 1; OnValue 1; OffValue 0"},
        {cam, "AcquisitionFrameRateAbs", "Float", "Standard", "Frame Rate (Abs)", none,
         "Streamable Yes; Value 10.0; Min 0.01; Max 10000; Representation PureNumber"},
        {cam, "ResultingFrameRateAbs", "Float", "Standard", "Resulting Frame Rate (Abs)", none,
         "Streamable Yes; pValue ResultingFrameRateAbs_CtrlValueFao; Representation PureNumber"},
        {cam, "FirmwareVersion", "Float", "", none, none, "Value 1.0"},
        {cam, "DeviceUserID", "String", "Standard", "Device User ID", none, "Streamable Yes; Value empty"},
        {cam, "PayloadSize", "Integer", "Standard", none, none,
         "pValue PayloadSize_CtrlValueFao; Representation PureNumber"},
        {cam, "ForceFailedBufferCount", "Integer", "", "Failed Buffer Count", none,
         "Streamable Yes; Value 100; Min 1; Max 1024; Representation Linear"},
        {cam, "ForceFailedBuffer", "Command", "Standard", "Force Failed Buffer", expert,
         "ImposedAccessMode WO; pValue ForcedFailedBuffersRemaining; pCommandValue ForceFailedBufferCount"},
        {cam, "ForcedFailedBuffersRemaining", "Integer", "", none, invisible, "Value 0"},
        {cam, "TLParamsLocked", "Integer", "", none, invisible, "Value 0; Min 0; Max 1"},
        {cam, "UserSetSelector", "Enumeration", "", none, invisible,
         "pIsAvailable UserSetSelectorAvail; entries; Value 0"},
        {cam, "ChunkModeActive", "Boolean", "", none, invisible, "Value 0"},
        {cam, "UserSetSelectorAvail", "Integer", "Custom", none, none, "Value 0"},
        {cam, "FirePnPCallback", "Command", "Custom", "Fire PnP Callback", none,
         "pValue FirePnPCallbackValue; CommandValue 1"},
        {cam, "FirePnPCallbackValue", "Integer", "Custom", none, none, "Value 0; Min 0; Max 1"},

        // Formula nodes
        Formula("OffsetXMax", "IntSwissKnife",
                "pVariable WIDTH_MAX=WidthMax; pVariable WIDTH=Width; Formula WIDTH_MAX-WIDTH"),
        Formula("OffsetYMax", "IntSwissKnife",
                "pVariable HEIGHT_MAX=HeightMax; pVariable HEIGHT=Height; Formula HEIGHT_MAX-HEIGHT"),
        Formula("ResultingFrameRateAbs_CtrlValueFao", "SwissKnife",
                "pVariable V=AcquisitionFrameRateAbs; Formula V"),
        Formula("PayloadSize_CtrlValueFao", "IntSwissKnife",
                "pVariable WIDTH=Width; pVariable HEIGHT=Height; pVariable PIXEL_SIZE=PixelSize_Reg; "
                "Formula WIDTH*HEIGHT*((PIXEL_SIZE+7)/8)"),
        Formula("NOT_TLParamsLocked", "IntSwissKnife",
                "pVariable TLPL=TLParamsLocked; Formula (TLPL = 0) ? 1 : 0"),

        // Registers of the port Device
        DeviceRegister("DeviceVendorName", "Vendor Name", "0x0048", 32, "RO", false),
        DeviceRegister("DeviceModelName", "Model Name", "0x0068", 32, "RO", false),
        DeviceRegister("DeviceVersion", "Device Version", "0x0088", 32, "RO", false),
        DeviceRegister("DeviceManufacturerInfo", "Manufacturer Info", "0x00a8", 48, "RO", false),
        DeviceRegister("DummyRegister", "Dummy register", "0x00B8", 32, "RW", true),
        DeviceRegister("DeviceFirmwareVersion", "Device Firmware Version", "0xfffff2f01014", 32, "RO", false),
        DeviceRegister("FirmwareVersionOverride", "Firmware Version Override", "0xfffff2f01014", 32, "RW",
                       true),

        // Registers of the port StreamGrabber
        GrabberRegister("PixelFormat_Reg", "0x0010", "RW", true),
        GrabberRegister("PixelSize_Reg", "0x0020", "RO", true, "PixelFormat_Reg"),
        GrabberRegister("PixelDynamicRangeMin_Reg", "0x0030", "RO", true, "PixelFormat_Reg"),
        GrabberRegister("PixelDynamicRangeMax_Reg", "0x0040", "RO", true, "PixelFormat_Reg"),
        GrabberRegister("TestImageSelector_Reg", "0x0050", "RW", false),
        GrabberRegister("AcquisitionStartStop_Reg", "0x0090", "WO", false),
        GrabberRegister("TriggerMode_Reg", "0x0100", "RW", false),
        GrabberRegister("TriggerSoftware_Reg", "0x0110", "WO", false),
        GrabberRegister("AcquisitionStatus_Reg", "0x0120", "RO", true),
        GrabberRegister("Width_Reg", "0x0200", "RW", false),
        GrabberRegister("Height_Reg", "0x0210", "RW", false),
        GrabberRegister("OffsetX_Reg", "0x0220", "RW", false),
        GrabberRegister("OffsetY_Reg", "0x0230", "RW", false),
        GrabberRegister("WidthMaxMin_Reg", "0x0240", "RO", true),
        GrabberRegister("HeightMaxMin_Reg", "0x0250", "RO", true),

        // Ports
        {cam, "Device", "Port", "Standard", none, none, ""},
        {cam, "StreamGrabber", "Port", "Custom", none, none, ""},

        // The stream grabber's parameter document
        {sg, "Root", "Category", "", none, none,
         Features({"MaxNumBuffer", "MaxBufferSize", "StreamGrabber"})},
        {sg, "OutputThread", "Category", "", none, expert, Features({"ThreadPriority"})},
        {sg, "StreamGrabber", "Category", "", none, none, Features({"OutputThread"})},
        {sg, "MaxNumBuffer", "Integer", "", none, none, "Value 10; Min 1"},
        {sg, "MaxBufferSize", "Integer", "", none, none, "Value 5760000; Min 1"},
        {sg, "ThreadPriority", "Integer", "", none, expert, "Value 0; Min -15; Max 15"},
    };
}

class TopLevelNode : public testing::TestWithParam<NodeCase> {};

// A missing node ends the test at once, because the lookups that follow would return empty values
// and report a string of misleading differences.
TEST_P(TopLevelNode, IsAsDescribed) {
    const NodeCase& c = GetParam();
    pugi::xml_node node = ByFile(c.File).Node(c.Name);
    ASSERT_TRUE(node) << c.Name << " missing";
    EXPECT_EQ(std::string(node.name()), c.Kind);
    // A missing attribute reads as an empty string, which is how the rows express "no NameSpace".
    EXPECT_EQ(std::string(node.attribute("NameSpace").value()), c.NameSpace);
    // The child is tested before its text is read, since child_value alone gives an empty string
    // both for a missing and for an empty element.
    pugi::xml_node displayName = node.child("DisplayName");
    EXPECT_EQ(displayName ? std::optional<std::string>(displayName.child_value()) : std::nullopt,
              c.DisplayName);
    pugi::xml_node visibility = node.child("Visibility");
    EXPECT_EQ(visibility ? std::optional<std::string>(visibility.child_value()) : std::nullopt, c.Visibility);
    EXPECT_EQ(Definition(node), c.Definition);
}

// The document goes into the name because Root and StreamGrabber exist in both: they become
// Camera_Root and StreamGrabber_Root.
INSTANTIATE_TEST_SUITE_P(Documents, TopLevelNode, testing::ValuesIn(NodeCases()),
                         [](const auto& info) { return CaseName(info.param.File) + "_" + info.param.Name; });

// The table above covers each document completely: no node more, none less.
TEST_P(DocumentParse, HoldsExactlyTheDescribedNodes) {
    // Multisets, so that a node that occurs twice shows up as a difference; a plain set would
    // swallow the second one.
    std::multiset<std::string> expected;
    for (const NodeCase& c : NodeCases())
        if (c.File == GetParam()) expected.insert(c.Name);
    std::multiset<std::string> actual;
    for (pugi::xml_node node : ByFile(GetParam()).Root().children())
        if (node.type() == pugi::node_element) actual.insert(node.attribute("Name").value());
    EXPECT_EQ(actual, expected);
}

// Sorts each top-level element into one of five groups by its kind, with everything that is not a
// category, register, formula or port counted as a feature. The groups must agree with the total:
// 7 + 44 + 22 + 5 + 2 = 80.
TEST(CameraDescriptionNodes, CountsByKindAddUpTo80) {
    std::map<std::string, int> byGroup;
    int total = 0;
    for (pugi::xml_node node : Camera().Root().children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string kind = node.name();
        ++total;
        if (kind == "Category")
            ++byGroup["categories"];
        else if (IsRegisterKind(kind))
            ++byGroup["registers"];
        else if (kind == "SwissKnife" || kind == "IntSwissKnife")
            ++byGroup["formulas"];
        else if (kind == "Port")
            ++byGroup["ports"];
        else
            ++byGroup["features"];
    }
    EXPECT_EQ(total, 80);
    // The whole map is compared, so a failure prints every group and shows which one moved.
    EXPECT_EQ(byGroup,
              (std::map<std::string, int>{
                  {"categories", 7}, {"features", 44}, {"registers", 22}, {"formulas", 5}, {"ports", 2}}));
}

TEST(CameraDescriptionNodes, PortsCloseTheDocument) {
    std::vector<std::string> last;
    for (pugi::xml_node node : Camera().Root().children())
        if (node.type() == pugi::node_element) last.push_back(node.name());
    // Fatal, because size() - 2 would wrap around with fewer than two nodes and the lookup below
    // would leave the vector.
    ASSERT_GE(last.size(), 2u);
    EXPECT_EQ(last[last.size() - 2], "Port");
    EXPECT_EQ(last[last.size() - 1], "Port");
}

// ---------------------------------------------------------------------------------------------
// Enumeration entries
// ---------------------------------------------------------------------------------------------

struct EnumCase {
    std::string Enumeration;
    // Numbers keep the document's spelling, decimal or hexadecimal: 0x01080001 and 17301505 are
    // the same value but not the same text here.
    std::string Entries;  // "Name=Value" as written, " (Custom)" for a Custom entry
};

void PrintTo(const EnumCase& c, std::ostream* os) {
    *os << c.Enumeration;
}

class EnumerationEntries : public testing::TestWithParam<EnumCase> {};

// Rebuilds the entries as one line in document order and compares that line, so a missing, extra,
// renamed or moved entry fails alike.
TEST_P(EnumerationEntries, AreInDocumentOrderWithTheirValues) {
    pugi::xml_node enumeration = Camera().Node(GetParam().Enumeration);
    ASSERT_TRUE(enumeration);
    std::vector<std::string> entries;
    for (pugi::xml_node entry : enumeration.children("EnumEntry")) {
        const std::string ns = entry.attribute("NameSpace").value();
        // Every entry has to state its NameSpace; a missing attribute reads as an empty string and
        // fails here, with the entry's name in the message.
        EXPECT_TRUE(ns == "Standard" || ns == "Custom") << entry.attribute("Name").value();
        // A Custom entry gets a suffix, as in "Bpp24=24 (Custom)", while a Standard one stays
        // bare.
        entries.push_back(std::string(entry.attribute("Name").value()) + "=" +
                          entry.child("Value").child_value() + (ns == "Custom" ? " (Custom)" : ""));
    }
    std::string joined;
    for (const auto& entry : entries) joined += (joined.empty() ? "" : ", ") + entry;
    EXPECT_EQ(joined, GetParam().Entries);
}

INSTANTIATE_TEST_SUITE_P(
    CameraDescription, EnumerationEntries,
    testing::Values(EnumCase{"PixelFormat",
                             "Mono8=0x01080001, Mono16=17825799, BGRA8Packed=35651607, BGR8Packed=35127317, "
                             "RGB8Packed=0x02180014, RGB16Packed=36700211"},
                    EnumCase{"PixelSize", "Bpp8=8, Bpp16=16, Bpp24=24 (Custom), Bpp32=32 (Custom), Bpp48=48"},
                    EnumCase{"TestImageSelector", "Off=0, Testimage1=1, Testimage2=2"},
                    EnumCase{"ImageFileMode", "Off=0, On=1"},
                    EnumCase{"AcquisitionMode", "SingleFrame=0, Continuous=1"},
                    EnumCase{"TriggerSelector", "AcquisitionStart=0"}, EnumCase{"TriggerMode", "Off=0, On=1"},
                    EnumCase{"TriggerSource", "Software=0"},
                    EnumCase{"AcquisitionStatusSelector", "FrameTriggerWait=3"},
                    EnumCase{"ExposureMode", "Timed=0"}, EnumCase{"UserSetSelector", "Default=0"}),
    [](const auto& info) { return info.param.Enumeration; });

// Bits 16 to 23 of a GigE Vision pixel-format code are its bits per pixel; the stream grabber
// derives the pixel size from them.
TEST(CameraDescriptionPixelFormats, CodesCarryTheirBitsPerPixel) {
    // The expected bits come from what each format holds: three channels of 16 bits make 48 for
    // RGB16Packed, four of 8 bits make 32 for BGRA8Packed.
    const std::map<std::string, int64_t> bitsPerPixel = {{"Mono8", 8},        {"Mono16", 16},
                                                         {"BGRA8Packed", 32}, {"BGR8Packed", 24},
                                                         {"RGB8Packed", 24},  {"RGB16Packed", 48}};
    // Filled from the document, whose codes are partly hexadecimal and partly decimal;
    // ParseInteger takes both. Mono16's 17825799 is 0x01100007, shifted right by 16 it is 0x0110,
    // and masking with 0xFF leaves 0x10 = 16. Comparing whole maps also catches a format that was
    // added or dropped.
    std::map<std::string, int64_t> actual;
    for (pugi::xml_node entry : Camera().Node("PixelFormat").children("EnumEntry"))
        actual[entry.attribute("Name").value()] =
            (ParseInteger(entry.child("Value").child_value()) >> 16) & 0xFF;
    EXPECT_EQ(actual, bitsPerPixel);
}

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

struct TextCase {
    std::string File;
    std::string Node;
    // The child element that holds the text: ToolTip or Description in the rows below.
    std::string Element;
    std::string Text;
    // Set for texts of which just the beginning is fixed, such as "Dummy: "; the wording after it
    // may change without failing the test.
    bool PrefixOnly = false;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.File << " " << c.Node << " " << c.Element;
}

class QuotedText : public testing::TestWithParam<TextCase> {};

TEST_P(QuotedText, IsWrittenExactly) {
    const TextCase& c = GetParam();
    pugi::xml_node node = ByFile(c.File).Node(c.Node);
    ASSERT_TRUE(node) << c.Node;
    // Without this check a missing element would read as empty text, and the message would not say
    // that the element itself is absent.
    ASSERT_TRUE(node.child(c.Element.c_str())) << c.Node << " has no " << c.Element;
    // This is the text as the parser delivers it, with entities resolved and line ends turned into
    // LF, not the raw bytes of the file.
    const std::string text = node.child(c.Element.c_str()).child_value();
    if (c.PrefixOnly)
        EXPECT_EQ(text.rfind(c.Text, 0), 0u) << "'" << text << "' does not begin with '" << c.Text << "'";
    else
        EXPECT_EQ(text, c.Text);
}

// Texts that tell a user how a feature behaves, so a change of wording has to be made on purpose
// in both places. Neighbouring string literals are joined by the compiler; the blank at the end of
// a piece is part of the text.
std::vector<TextCase> QuotedTexts() {
    const std::string exposure = "Controls the emulated absolute exposure time in microseconds (us).";
    const std::string resulting = "Dummy framerate feature.";
    return {
        {cam, "ExposureTimeAbs", "ToolTip", exposure},
        {cam, "ExposureTimeAbs", "Description", exposure},
        {cam, "ExposureTimeBaseAbs", "ToolTip", "Dummy: ", true},
        {cam, "ExposureTimeBaseAbs", "Description", "Dummy: ", true},
        {cam, "ExposureTimeRaw", "ToolTip", "Dummy: ", true},
        {cam, "ExposureTimeRaw", "Description", "Dummy: ", true},
        {cam, "ResultingFrameRateAbs", "ToolTip", resulting},
        {cam, "ResultingFrameRateAbs", "Description",
         "Dummy framerate feature. Does not correspond to the real transferred frame rate."},
        {cam, "ImageFilename", "ToolTip",
         "Enter the name of an image filename or a path to a directory containing image files."},
        {cam, "ImageFilename", "Description",
         "Enter the name of an image filename in a format supported by kelvo or the path to a directory "
         "containing image files."},
        {cam, "TLParamsLocked", "ToolTip", "Indicates whether a live grab is in progress."},
        {cam, "ForceFailedBuffer", "ToolTip", "Marks the next buffer as failed."},
        {cam, "ForceFailedBufferCount", "ToolTip", "Number of failed buffers to generate."},
        {cam, "FirePnPCallback", "ToolTip", "Fires a PnP Removal callback."},
        {cam, "FirePnPCallback", "Description",
         "The callback(s) will be fired, the state of the device remains unchanged though."},
        {cam, "DummyRegister", "ToolTip", "Invisible dummy register for unit test purposes."},
        {cam, "FirmwareVersionOverride", "ToolTip",
         "Invisible override for the device's firmware and software."},
        {cam, "StreamGrabber", "ToolTip",
         "Settings directed to the VovEdo stream grabber that emulates the camera behavior correspondingly."},
        {sg, "Root", "ToolTip", "VovEdo stream parameters"},
        {sg, "Root", "Description", "Change following values to adopt driver resources."},
        {sg, "OutputThread", "ToolTip", "Parameter of the output thread."},
        {sg, "StreamGrabber", "ToolTip", "Stream Grabber related features"},
        {sg, "MaxNumBuffer", "ToolTip", "Number of buffers to be used."},
        {sg, "MaxNumBuffer", "Description",
         "Maximum number of Buffers that are going to be used simultaneously. Raising this value may cause "
         "higher "
         "resource demands on a subsequent PrepareGrab call."},
        {sg, "MaxBufferSize", "ToolTip", "Buffer size in bytes"},
        {sg, "MaxBufferSize", "Description",
         "Size of the greatest buffer to be used. Unit is bytes. Raising this value may cause higher "
         "resource "
         "demands on a subsequent PrepareGrab call."},
        {sg, "ThreadPriority", "ToolTip", "Priority value of the output thread (default=0)."},
        {sg, "ThreadPriority", "Description",
         "When the stream grabber is opened the output thread is started. Non-zero values are used to set "
         "the "
         "thread priority. It is not changed until the stream grabber is re-opened again."},
    };
}

INSTANTIATE_TEST_SUITE_P(Documents, QuotedText, testing::ValuesIn(QuotedTexts()), [](const auto& info) {
    // File, node and element together form the test's name, as in Camera_ExposureTimeAbs_ToolTip,
    // so a table may not hold two rows with the same three.
    return CaseName(info.param.File) + "_" + info.param.Node + "_" + info.param.Element;
});

// Comparing the full list of child elements with one ToolTip shows both that it is there and that
// nothing else is, which is also why the ports have empty definitions in NodeCases.
TEST(CameraDescriptionTexts, PortsCarryOnlyATooltip) {
    for (const char* name : {"Device", "StreamGrabber"}) {
        std::vector<std::string> children;
        for (pugi::xml_node child : Camera().Node(name).children())
            if (child.type() == pugi::node_element) children.push_back(child.name());
        EXPECT_EQ(children, std::vector<std::string>{"ToolTip"}) << name;
    }
}

// Categories, the features they list and all enumeration entries carry a tooltip and a description.
TEST(CameraDescriptionTexts, FeaturesAndEntriesAreDocumented) {
    // Nodes are gathered first and checked in one loop at the end. A category that Root lists is
    // gathered twice, once as a category and once as a feature, which merely repeats its check.
    std::vector<pugi::xml_node> documented;
    for (pugi::xml_node category : Camera().Root().children("Category")) {
        documented.push_back(category);
        for (pugi::xml_node feature : category.children("pFeature"))
            documented.push_back(Camera().Node(feature.child_value()));
    }
    for (pugi::xml_node node : Camera().Root().children("Enumeration"))
        for (pugi::xml_node entry : node.children("EnumEntry")) documented.push_back(entry);
    for (pugi::xml_node node : documented) {
        // A pFeature that names no node puts an empty handle into the list, and this fatal check
        // stops there.
        ASSERT_TRUE(node);
        // A missing element and an empty one both read as "", so this one comparison rules out
        // both.
        EXPECT_STRNE(node.child("ToolTip").child_value(), "") << node.attribute("Name").value();
        EXPECT_STRNE(node.child("Description").child_value(), "") << node.attribute("Name").value();
    }
}

// ---------------------------------------------------------------------------------------------
// Links and the category tree
// ---------------------------------------------------------------------------------------------

// Every p-element (pValue, pMin, pFeature, pVariable, pPort, ...) names a node of the same document;
// pPort names a Port and pFeature never does.
TEST_P(DocumentParse, EveryLinkNamesANode) {
    const CDocument& document = ByFile(GetParam());
    size_t links = 0;
    // The XPath expression selects every element below the root at any depth, so links nested
    // inside other elements are followed too.
    for (pugi::xpath_node hit : document.Root().select_nodes(".//*")) {
        const std::string tag = hit.node().name();
        // A link is told by its spelling, a small p followed by a capital letter: pValue and pPort
        // count, while Value or a tag of one letter does not. The length is tested first so that
        // tag[1] exists.
        if (tag.size() < 2 || tag[0] != 'p' || tag[1] < 'A' || tag[1] > 'Z') continue;
        ++links;
        const std::string target = hit.node().child_value();
        pugi::xml_node node = document.Node(target);
        // Document.Node searches the top level alone, so a link to a nested element would fail
        // here. The message names the parent, since the same target may be linked from several
        // nodes.
        ASSERT_TRUE(node) << tag << " of " << hit.node().parent().attribute("Name").value() << " names '"
                          << target << "', which does not exist";
        if (tag == "pPort")
            EXPECT_STREQ(node.name(), "Port") << target;
        else
            EXPECT_STRNE(node.name(), "Port") << tag << " " << target;
    }
    // Keeps the test from passing with nothing checked, for example if the document were empty or
    // the tag test matched no element.
    EXPECT_GT(links, 0u);
}

TEST(CameraDescriptionTree, NodesOutsideTheCategoriesAreReachedByNameOnly) {
    // Root is put in by hand: it is the top of the tree and no category lists it, so it would
    // otherwise turn up among the nodes outside. Insertion then fails for a feature that is listed
    // a second time.
    std::set<std::string> categorized = {"Root"};
    for (pugi::xml_node category : Camera().Root().children("Category"))
        for (pugi::xml_node feature : category.children("pFeature"))
            EXPECT_TRUE(categorized.insert(feature.child_value()).second)
                << feature.child_value() << " is in two categories";

    // The stream grabber's registers and the formulas serve features; they are never features themselves.
    std::set<std::string> outside;
    for (pugi::xml_node node : Camera().Root().children()) {
        const std::string kind = node.name();
        // Passes over comments, formulas, ports and every node whose pPort is StreamGrabber. The
        // device port's registers stay in, which is why FirmwareVersionOverride and DummyRegister
        // appear in the expected set.
        if (node.type() != pugi::node_element || kind == "SwissKnife" || kind == "IntSwissKnife" ||
            kind == "Port" || std::string(node.child("pPort").child_value()) == "StreamGrabber")
            continue;
        if (!categorized.count(node.attribute("Name").value()))
            outside.insert(node.attribute("Name").value());
    }
    // The exact set is compared, so a new feature that is left out of the categories by accident
    // fails here; one that is left out on purpose has to be added.
    EXPECT_EQ(outside,
              (std::set<std::string>{"FirmwareVersion", "FirmwareVersionOverride", "DummyRegister",
                                     "ForcedFailedBuffersRemaining", "TLParamsLocked", "FirePnPCallback",
                                     "FirePnPCallbackValue", "UserSetSelectorAvail"}));

    // Of the registers, only the five device-information strings are features.
    std::set<std::string> categorizedRegisters;
    // Uses the same categorized set from the other side: it keeps the registers that a category
    // lists directly, without a feature node in between.
    for (pugi::xml_node node : Camera().Root().children())
        if (IsRegisterKind(node.name()) && categorized.count(node.attribute("Name").value()))
            categorizedRegisters.insert(node.attribute("Name").value());
    EXPECT_EQ(categorizedRegisters,
              (std::set<std::string>{"DeviceVendorName", "DeviceModelName", "DeviceManufacturerInfo",
                                     "DeviceVersion", "DeviceFirmwareVersion"}));
}

TEST(CameraDescriptionTree, RootCommentsNameCategoriesThatDoNotExist) {
    std::string comments;
    // These comments exist in the tree because CDocument parses with parse_comments; with the
    // default options alone the collected text would be empty. The line break keeps words of
    // neighbouring comments from running together.
    for (pugi::xml_node child : Camera().Node("Root").children())
        if (child.type() == pugi::node_comment) comments += std::string(child.value()) + "\n";
    for (const char* name : {"DigitalIO", "TimerControls", "LUTControls", "ChunkDataStreams", "ChunkData",
                             "EventsGeneration", "UserSets", "FileAccess"}) {
        EXPECT_NE(comments.find(name), std::string::npos) << name << " not named in Root's comments";
        // A node of this name fails whatever its kind, so whoever adds one of these categories has
        // to take its name out of the list.
        EXPECT_FALSE(Camera().Node(name)) << name << " must not exist";
    }
}

// ---------------------------------------------------------------------------------------------
// Element order and required elements, as the GenApi schema prescribes them
// ---------------------------------------------------------------------------------------------

// The child elements a node kind allows, in schema order; alternatives of one choice share a rank.
using Ranks = std::map<std::string, int>;

// Gives each group the next number and each name in it the number of its group: {{"Min", "pMin"},
// {"Max", "pMax"}} ranks Min and pMin 0, Max and pMax 1. If a name stood in two groups, the later
// rank would win.
Ranks RanksOf(const std::vector<std::vector<std::string>>& groups) {
    Ranks ranks;
    int rank = 0;
    for (const auto& group : groups) {
        for (const auto& element : group) ranks[element] = rank;
        ++rank;
    }
    return ranks;
}

// The elements that every node kind shares, each in a group of its own because their order is
// fixed. Registers place pInvalidator later, behind their polling time, so for them it is left out
// here and added by SchemaOrder.
std::vector<std::vector<std::string>> NodeElements(bool withInvalidator) {
    std::vector<std::vector<std::string>> groups = {
        {"Extension"},         {"ToolTip"},      {"Description"},  {"DisplayName"},
        {"Visibility"},        {"DocuURL"},      {"IsDeprecated"}, {"EventID"},
        {"pIsImplemented"},    {"pIsAvailable"}, {"pIsLocked"},    {"pBlockPolling"},
        {"ImposedAccessMode"}, {"pError"},       {"pAlias"},       {"pCastAlias"}};
    if (withInvalidator) groups.push_back({"pInvalidator"});
    return groups;
}

// Builds the list for one kind as the shared elements followed by that kind's own, then ranks it.
// A kind without a branch keeps the shared elements, so CheckOrder reports anything beyond them as
// not allowed.
Ranks SchemaOrder(const std::string& kind) {
    auto groups = NodeElements(!IsRegisterKind(kind));
    // Works on the groups by reference and appends at the end, so the order of the calls is the
    // order of the schema. That is how an IntReg gets its own elements behind those of all
    // registers.
    auto add = [&groups](std::vector<std::vector<std::string>> more) {
        groups.insert(groups.end(), more.begin(), more.end());
    };
    // One group and so one rank: these may follow each other in any order and repeat, as an
    // indexed value with a default needs. Integer and Float share it.
    const std::vector<std::string> valueSource = {"Value",        "pValueCopy",   "pValue",
                                                  "pIndex",       "ValueIndexed", "pValueIndexed",
                                                  "ValueDefault", "pValueDefault"};
    if (kind == "Category")
        add({{"pFeature"}});
    else if (kind == "Integer")
        add({{"Streamable"},
             valueSource,
             {"Min", "pMin"},
             {"Max", "pMax"},
             {"Inc", "pInc", "ValidValueSet"},
             {"Unit"},
             {"Representation"},
             {"pSelected"}});
    else if (kind == "Float")
        add({{"Streamable"},
             valueSource,
             {"Min", "pMin"},
             {"Max", "pMax"},
             {"Inc", "pInc"},
             {"Unit"},
             {"Representation"},
             {"DisplayNotation"},
             {"DisplayPrecision"}});
    else if (kind == "Boolean")
        add({{"Streamable"}, {"Value", "pValue"}, {"OnValue"}, {"OffValue"}, {"pSelected"}});
    else if (kind == "Command")
        add({{"Value", "pValue"}, {"CommandValue", "pCommandValue"}, {"PollingTime"}});
    else if (kind == "String")
        add({{"Streamable"}, {"Value", "pValue"}});
    else if (kind == "Enumeration")
        add({{"Streamable"}, {"EnumEntry"}, {"Value", "pValue"}, {"pSelected"}, {"PollingTime"}});
    else if (kind == "EnumEntry")
        add({{"Value"}, {"NumericValue"}, {"Symbolic"}, {"IsSelfClearing"}});
    else if (kind == "IntSwissKnife")
        add({{"pVariable"}, {"Constant"}, {"Expression"}, {"Formula"}, {"Unit"}, {"Representation"}});
    else if (kind == "SwissKnife")
        add({{"pVariable"},
             {"Constant"},
             {"Expression"},
             {"Formula"},
             {"Unit"},
             {"Representation"},
             {"DisplayNotation"},
             {"DisplayPrecision"}});
    else if (kind == "Port")
        add({{"ChunkID", "pChunkID"}, {"SwapEndianess"}, {"CacheChunkData"}});
    else if (IsRegisterKind(kind)) {
        // The second group lists every way to give an address, including a formula nested in the
        // register, which is why IntSwissKnife appears here as a child element.
        add({{"Streamable"},
             {"Address", "IntSwissKnife", "pAddress", "pIndex"},
             {"Length", "pLength"},
             {"AccessMode"},
             {"pPort"},
             {"Cachable"},
             {"PollingTime"},
             {"pInvalidator"}});
        // Sign and Endianess come after pInvalidator, the same order in which GrabberRegister
        // builds its expected text.
        if (kind == "IntReg") add({{"Sign"}, {"Endianess"}, {"Unit"}, {"Representation"}, {"pSelected"}});
    }
    return RanksOf(groups);
}

// Elements without which a node of the kind is invalid.
std::vector<std::string> RequiredElements(const std::string& kind) {
    // Presence is all that is asked for here; the order comes from SchemaOrder and the content
    // from NodeCases.
    if (IsRegisterKind(kind)) return {"Address", "Length", "AccessMode", "pPort"};
    if (kind == "IntSwissKnife" || kind == "SwissKnife") return {"Formula"};
    if (kind == "Enumeration") return {"EnumEntry"};
    if (kind == "EnumEntry") return {"Value"};
    // Kinds such as Integer or Category have no element that this check insists on.
    return {};
}

// Walks the children once and requires ranks that never fall. In an Integer, Min has rank 19 and
// Max rank 20, so a Min behind a Max fails, while a row of pFeature elements passes because equal
// ranks are allowed.
void CheckOrder(pugi::xml_node node) {
    const std::string kind = node.name();
    const Ranks ranks = SchemaOrder(kind);
    ASSERT_FALSE(ranks.empty()) << "unknown node kind " << kind;
    const std::string name = node.attribute("Name").value();
    // Below the lowest rank, 0, so the first child always passes.
    int previous = -1;
    std::set<std::string> seen;
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const auto found = ranks.find(child.name());
        // Fatal because the rank is read through the iterator next. It ends this call alone,
        // leaving the node's remaining children unchecked, and the caller goes on with the next
        // node.
        ASSERT_NE(found, ranks.end()) << child.name() << " is not allowed in " << kind << " " << name;
        EXPECT_GE(found->second, previous)
            << child.name() << " out of schema order in " << kind << " " << name;
        // Follows the element just seen even if it was out of order, so the next ones are measured
        // against it and not against the highest rank so far.
        previous = found->second;
        seen.insert(child.name());
        // Entries have a schema order and a required Value of their own, so they go through the
        // same check as a node; the elements nested in other children are not descended into.
        if (std::string(child.name()) == "EnumEntry") CheckOrder(child);
    }
    // Runs after the loop, when the names of all children have been collected.
    for (const auto& required : RequiredElements(kind))
        EXPECT_TRUE(seen.count(required)) << kind << " " << name << " lacks " << required;
}

// The same order is applied to both documents, although they declare different minor versions of
// the schema. Comments between the nodes are skipped, since they have no kind to look up.
TEST_P(DocumentParse, ChildElementsFollowTheSchemaOrder) {
    for (pugi::xml_node node : ByFile(GetParam()).Root().children())
        if (node.type() == pugi::node_element) CheckOrder(node);
}
}  // namespace
