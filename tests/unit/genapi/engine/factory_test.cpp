// Loading, merging, extracting and refusing camera descriptions.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <files/filekinds.h>
#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::Document;

namespace {

// Exercises the path a description takes: text, a ZIP archive or a named file goes into a
// CNodeMapFactory, which hands out node maps that the tests read, write and destroy themselves.
// Small documents are built in memory by wrapping node snippets, and refusals are checked by the
// text of the RuntimeException, not just its type. Many tests share this snippet, whose map has
// four nodes: Root, A, B and the Device port that the wrapper adds. A change to its values or node
// count therefore breaks expectations further down.
const char* kTwoIntegers = R"(
<Category Name="Root"><pFeature>A</pFeature></Category>
<Integer Name="A"><Value>1</Value></Integer>
<Integer Name="B"><Value>2</Value></Integer>)";

// A ZIP archive in memory holding the given members.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
    // The archive is written into a growable libzip buffer source instead of a file, then read
    // back out of that same source once the archive is closed.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its reference to the source. This extra reference keeps the
    // buffer alive for the read-back, and the zip_source_free at the end releases it.
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (const auto& [name, text] : members) {
        // The final 0 tells libzip not to free the text. It does not copy it either: the bytes are
        // read when the archive is closed, so the members must outlive zip_close.
        zip_source_t* member = zip_source_buffer(archive, text.data(), text.size(), 0);
        zip_file_add(archive, name.c_str(), member, ZIP_FL_OVERWRITE);
    }
    // The archive bytes are produced here, so the size and content can be taken only after this
    // call.
    zip_close(archive);
    zip_source_open(out);
    // The size is found by seeking to the end and asking for the position; the second seek goes
    // back to the start so that the read covers the whole archive.
    zip_source_seek(out, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    std::string bytes(static_cast<size_t>(size), '\0');
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}

// Builds a new map for each call and destroys it again, so one factory can be asked repeatedly and
// nothing carries over between reads. A missing node gives -1, so expected values should be other
// than -1 for the two to be told apart.
int64_t ReadInteger(CNodeMapFactory& factory, const char* name) {
    INodeMap* map = factory.CreateNodeMap();
    CIntegerPtr node = map->GetNode(name);
    int64_t v = node.IsValid() ? node->GetValue() : -1;
    dynamic_cast<IDestroy*>(map)->Destroy();
    return v;
}

TEST(Factory, LoadsPlainTextFromMemoryIncludingATerminatingZero) {
    std::string xml = Document(kTwoIntegers);
    // The zero is part of the string's size, so the factory is handed it as the last byte of the
    // document.
    xml.push_back('\0');
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    EXPECT_FALSE(factory.IsEmpty());
    EXPECT_FALSE(factory.IsPreprocessed());
    // Preprocessing ahead of time is optional: other tests create maps without it. Here the map is
    // built afterwards, to show that the document is still usable.
    factory.Preprocess();
    EXPECT_TRUE(factory.IsPreprocessed());
    EXPECT_EQ(ReadInteger(factory, "B"), 2);
}

TEST(Factory, LoadsTheXmlMemberOfAZipArchive) {
    // The text member comes first on purpose: a loader that simply took the first member would
    // fail here.
    std::string zip = Zip({{"readme.txt", "not this"}, {"camera.xml", Document(kTwoIntegers)}});
    CNodeMapFactory factory(ContentType_ZippedXml, zip.data(), zip.size());
    EXPECT_EQ(ReadInteger(factory, "A"), 1);
}

TEST(Factory, LoadsFromAFile) {
    // The process id keeps test processes that run at the same time from sharing, and deleting,
    // one file.
    std::string path = ::testing::TempDir() + "genapi_factory_test-" + std::to_string(::getpid()) + ".xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the factory opens it.
    std::ofstream(path) << Document(kTwoIntegers);
    CNodeMapFactory factory(ContentType_Xml, gcstring(path.c_str()));
    EXPECT_EQ(ReadInteger(factory, "B"), 2);
    std::remove(path.c_str());
    // With the file gone, the constructor itself must throw; the error is not put off until a map
    // is created.
    EXPECT_THROW(CNodeMapFactory(ContentType_Xml, gcstring(path.c_str())), RuntimeException);
}

// A file name that points at anything but a bounded regular file is refused at once, never read
// without end (a device) or waited on (a FIFO).
class FactoryFileRefuses : public ::testing::TestWithParam<VovEdoTest::FileKindCase> {
protected:
    // GoogleTest constructs the fixture anew for each case, so no two cases share this folder
    // object.
    VovEdoTest::ScratchFolder m_folder{"genapi-factory-file"};
};

TEST_P(FactoryFileRefuses, NamingTheFileAndWhy) {
    const std::string path = GetParam().make(m_folder.Path());
    // A try block is used instead of EXPECT_THROW because the message is inspected: it must hold
    // the quoted path and the reason belonging to this kind of file. An exception of another type
    // is not caught here and fails the test.
    try {
        CNodeMapFactory factory(ContentType_Xml, gcstring(path.c_str()));
        ADD_FAILURE() << "file accepted";
    } catch (const RuntimeException& e) {
        const std::string description = e.GetDescription();
        EXPECT_NE(description.find("'" + path + "'"), std::string::npos) << description;
        EXPECT_NE(description.find(GetParam().reason), std::string::npos) << description;
    }
}

// The oversized case takes its limit from the factory's own constant, so it follows when that
// limit changes.
INSTANTIATE_TEST_SUITE_P(
    Files, FactoryFileRefuses,
    ::testing::Values(VovEdoTest::FolderKind(), VovEdoTest::FifoKind(), VovEdoTest::EndlessDeviceKind(),
                      VovEdoTest::DanglingLinkKind(),
                      VovEdoTest::TooLargeKind(CNodeMapFactory::kDescriptionFileLimit, Document(kTwoIntegers))),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Factory, DefaultIsEmptyAndCannotCreateAMap) {
    CNodeMapFactory factory;
    EXPECT_TRUE(factory.IsEmpty());
    EXPECT_THROW(factory.CreateNodeMap(), RuntimeException);
}

TEST(Factory, CopiesShareTheDocumentAndEachMapIsIndependent) {
    std::string xml = Document(kTwoIntegers);
    CNodeMapFactory original(ContentType_Xml, xml.data(), xml.size());
    CNodeMapFactory copy(original);
    // Preprocessing the copy must show in the original, which proves that both refer to one
    // document.
    copy.Preprocess();
    EXPECT_TRUE(original.IsPreprocessed());
    INodeMap* first = original.CreateNodeMap();
    INodeMap* second = copy.CreateNodeMap("Other");
    // Values live in the map, not in the shared document: writing 7 in the first map leaves A at 1
    // in the second.
    CIntegerPtr(first->GetNode("A"))->SetValue(7);
    EXPECT_EQ(CIntegerPtr(second->GetNode("A"))->GetValue(), 1);
    EXPECT_EQ(second->GetDeviceName(), "Other");
    // Root, A, B and the Device port.
    EXPECT_EQ(first->GetNumNodes(), 4u);
    dynamic_cast<IDestroy*>(first)->Destroy();
    dynamic_cast<IDestroy*>(second)->Destroy();
}

TEST(Factory, InjectionAddsNodesReplacesNodesOfTheSameNameAndShowsInToXml) {
    std::string main = Document(kTwoIntegers);
    std::string extra = Document(R"(<Integer Name="B"><Value>20</Value></Integer>
                                    <Integer Name="C"><Value>30</Value></Integer>)", false);
    CNodeMapFactory factory(ContentType_Xml, main.data(), main.size());
    CNodeMapFactory injection(ContentType_Xml, extra.data(), extra.size());
    // The injection is added before any map is created, and the maps made afterwards show the
    // merge: A stays 1, B goes from 2 to 20 and C appears with 30.
    factory.AddInjectionData(injection);
    EXPECT_EQ(ReadInteger(factory, "A"), 1);
    EXPECT_EQ(ReadInteger(factory, "B"), 20);
    EXPECT_EQ(ReadInteger(factory, "C"), 30);
    std::string text = factory.ToXml().str();
    EXPECT_NE(text.find("<Value>30</Value>"), std::string::npos);
    // The closing tag matters in this search: B's new <Value>20</Value> does not contain
    // <Value>2</Value>, so a match could only be the replaced node.
    EXPECT_EQ(text.find("<Value>2</Value>"), std::string::npos);
    // The merged text loads again as the same document.
    CNodeMapFactory reloaded(ContentType_Xml, text.data(), text.size());
    EXPECT_EQ(ReadInteger(reloaded, "C"), 30);
}

TEST(Factory, ExtractSubtreeKeepsTheNodeAndWhatItRefersTo) {
    std::string xml = Document(R"(
<Category Name="Root"><pFeature>Other</pFeature><pFeature>ChunkData</pFeature></Category>
<Category Name="ChunkData"><pFeature>ChunkWidth</pFeature></Category>
<Integer Name="ChunkWidth"><pValue>ChunkWidthReg</pValue></Integer>
<IntReg Name="ChunkWidthReg"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Other"><Value>5</Value></Integer>)");
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    // References are followed downwards: ChunkData leads to ChunkWidth, then ChunkWidthReg, then
    // Device. Other is named only by Root, which nothing on that path refers to, so it must be
    // dropped.
    CNodeMapFactory chunk = factory.ExtractSubtree("ChunkData", true);
    INodeMap* map = chunk.CreateNodeMap();
    EXPECT_NE(map->GetNode("ChunkWidth"), nullptr);
    EXPECT_NE(map->GetNode("ChunkWidthReg"), nullptr);
    EXPECT_NE(map->GetNode("Device"), nullptr);
    EXPECT_EQ(map->GetNode("Other"), nullptr);
    EXPECT_TRUE(map->GetNode("ChunkWidth")->IsFeature());
    dynamic_cast<IDestroy*>(map)->Destroy();
    EXPECT_THROW(factory.ExtractSubtree("Missing", true), RuntimeException);
}

TEST(Factory, ExtractSubtreeKeepsOffsetsAndTheDefaultPort) {
    // Lane names no port, and Stride is named only in an attribute, so an extraction that followed
    // just the text of reference elements would lose both Stride and Device.
    std::string xml = Document(R"(
<Category Name="Root"><pFeature>Lane</pFeature></Category>
<IntReg Name="Lane"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pIndex pOffset="Stride">Index</pIndex></IntReg>
<Integer Name="Index"><Value>2</Value></Integer>
<Integer Name="Stride"><Value>0x10</Value></Integer>)");
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    CNodeMapFactory lane = factory.ExtractSubtree("Lane", true);
    INodeMap* map = lane.CreateNodeMap();
    // The port is a local that stays alive until the function returns, after the map connected to
    // it has been destroyed.
    GenApiTest::CFakeRegisterPort port;
    ASSERT_TRUE(map->Connect(&port, "Device"));
    CIntegerPtr(map->GetNode("Lane"))->SetValue(5);
    // The address is 0 plus Index times Stride: 2 * 0x10 = 0x20. Any other address means that the
    // index or its offset was lost in the extraction.
    EXPECT_EQ(port.lastWriteAddress, 0x20);
    dynamic_cast<IDestroy*>(map)->Destroy();
}

TEST(Factory, SupportedSchemaVersions) {
    gcstring_vector versions;
    CNodeMapFactory::GetSupportedSchemaVersions(versions);
    // An ASSERT, because the next line indexes the second element.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[1], "1.1");
}

TEST(Factory, LoadsTheCameraDescription) {
    std::ifstream in(VOVEDO_CAMERA_DESCRIPTION, std::ios::binary);
    // Without the description file the test is reported as skipped, not failed.
    if (!in) GTEST_SKIP() << "camera description not present";
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    CNodeMapFactory factory(ContentType_Xml, xml.data(), xml.size());
    INodeMap* map = factory.CreateNodeMap();
    GenApiTest::CFakeRegisterPort device, stream;
    EXPECT_TRUE(map->Connect(&device, "Device"));
    EXPECT_TRUE(map->Connect(&stream, "StreamGrabber"));
    NodeList_t nodes;
    map->GetNodes(nodes);
    // Every readable value has a text form.
    for (INode* n : nodes) {
        // The pointer is empty for nodes that have no value interface, so those are passed over.
        // Enumerations are left out too, since the number a fake port returns need not match any
        // entry.
        CValuePtr value = n;
        if (value && IsReadable(n) && !dynamic_cast<IEnumeration*>(n)) {
            EXPECT_NO_THROW(value->ToString()) << n->GetName();
        }
    }
    EXPECT_EQ(CIntegerPtr(map->GetNode("WidthMax"))->GetValue(), 4096);
    EXPECT_EQ(CIntegerPtr(map->GetNode("GainRaw"))->GetValue(), 192);
    dynamic_cast<IDestroy*>(map)->Destroy();
}

// A thousand times more nested groups than any description has, around one node.
std::string DeepGroups() {
    // The document element is level 1 and the first group level 2, so the 64th group sits at level
    // 65 and is the first to break the limit of 64. The tags are balanced, so depth is the only
    // thing wrong with the document.
    std::string groups;
    for (int i = 0; i < 300000; ++i) groups += "<Group>";
    groups += "<Integer Name=\"A\"><Value>1</Value></Integer>";
    for (int i = 0; i < 300000; ++i) groups += "</Group>";
    return Document(groups);
}

struct BadDocument {
    const char* name;
    // Passed on with its size, so ZIP bytes containing zeros stay whole. A plain literal converted
    // to this string ends at its first zero, so such bytes must come from a std::string.
    std::string bytes;
    EContentType type;
    const char* message; // a piece of the description
};

// Constants may reach the ends of their types, in either spelling; a float limit may be infinite
// as XML Schema doubles are, and is then reported as the largest double.
TEST(Factory, ConstantsReachTheEndsOfTheirTypes) {
    // The lower integer limit is the delicate one: 0x8000000000000000 alone is one more than
    // INT64_MAX and fits only together with its minus sign.
    GenApiTest::CInlineNodeMap m(
        "<Integer Name=\"I\"><Value>0</Value><Min>-0x8000000000000000</Min><Max>9223372036854775807</Max></Integer>"
        "<Float Name=\"F\"><Value>1</Value><Min>-INF</Min><Max>INF</Max></Float>");
    EXPECT_EQ(m.Integer("I")->GetMin(), INT64_MIN);
    EXPECT_EQ(m.Integer("I")->GetMax(), INT64_MAX);
    EXPECT_EQ(m.Float("F")->GetMin(), -DBL_MAX);
    EXPECT_EQ(m.Float("F")->GetMax(), DBL_MAX);
}

class FactoryRefuses : public ::testing::TestWithParam<BadDocument> {};

TEST_P(FactoryRefuses, WithARuntimeExceptionNamingTheProblem) {
    const BadDocument& bad = GetParam();
    try {
        // Some problems may surface while loading and others while building the map, so both steps
        // stand inside the try block and either may throw.
        CNodeMapFactory factory(bad.type, bad.bytes.data(), bad.bytes.size());
        INodeMap* map = factory.CreateNodeMap();
        dynamic_cast<IDestroy*>(map)->Destroy();
        FAIL() << "document accepted";
    } catch (const RuntimeException& e) {
        // Only a piece of the message has to match, so a short piece such as [K] checks just that
        // the node is named.
        EXPECT_NE(std::string(e.GetDescription()).find(bad.message), std::string::npos) << e.GetDescription();
    }
}

// Several numbers would look harmless if wrapped: 4294967297 is 2^32 + 1 and would become schema
// version 1, and -18446744073709551615 would become a minimum of 1. MaskOutsideRegister misses by
// one bit: 2 bytes hold bits 0..15 and MSB is 16. In DefaultPortCycle, R names no port and falls
// back to Device, whose availability reads R again. The generator runs at test registration, so
// the deep and zipped documents are built even when a filter leaves their cases out.
INSTANTIATE_TEST_SUITE_P(
    BadDocuments, FactoryRefuses,
    ::testing::Values(
        BadDocument{"MalformedXml", "<RegisterDescription><Integer Name=\"A\">", ContentType_Xml, "malformed XML"},
        BadDocument{"Empty", "", ContentType_Xml, "empty"},
        BadDocument{"WrongRoot", "<Other/>", ContentType_Xml, "not <RegisterDescription>"},
        BadDocument{"ZipWithoutXml", Zip({{"a.txt", "x"}, {"b.txt", "y"}}), ContentType_ZippedXml, "no XML"},
        BadDocument{"NotAZip", "PK\x03\x04garbage", ContentType_ZippedXml, "not a ZIP"},
        BadDocument{"UnknownNodeType", Document("<Gizmo Name=\"G\"/>"), ContentType_Xml, "[G] unknown node type <Gizmo>"},
        BadDocument{"ReferenceCycle",
                    Document("<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>A</pValue></Integer>"),
                    ContentType_Xml, "reference cycle"},
        BadDocument{"DeepGroups", DeepGroups(), ContentType_Xml, "elements nest deeper than 64 levels (<Group> at"},
        BadDocument{"DeepGroupsZipped", Zip({{"camera.xml", DeepGroups()}}), ContentType_ZippedXml,
                    "elements nest deeper than 64 levels"},
        BadDocument{"OffsetCycle",
                    Document("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
                             "<pIndex pOffset=\"R\">I</pIndex></IntReg><Integer Name=\"I\"><Value>1</Value></Integer>"),
                    ContentType_Xml, "[R] reference cycle through 'R'"},
        BadDocument{"DefaultPortCycle",
                    Document("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>"
                             "<Port Name=\"Device\"><pIsAvailable>R</pIsAvailable></Port>",
                             false),
                    ContentType_Xml, "reference cycle"},
        BadDocument{"SelfLock", Document("<Integer Name=\"A\"><pIsLocked>A</pIsLocked><Value>1</Value></Integer>"),
                    ContentType_Xml, "[A] reference cycle"},
        BadDocument{"FormulaDoesNotParse",
                    Document("<IntSwissKnife Name=\"K\"><Formula>1 + (</Formula></IntSwissKnife>"), ContentType_Xml,
                    "[K] <Formula> does not compile"},
        BadDocument{"FormulaUnknownVariable",
                    Document("<IntSwissKnife Name=\"K\"><Formula>X + 1</Formula></IntSwissKnife>"), ContentType_Xml,
                    "[K]"},
        BadDocument{"DuplicateName",
                    Document("<Integer Name=\"A\"><Value>1</Value></Integer><Float Name=\"A\"><Value>1</Value></Float>"),
                    ContentType_Xml, "[A] duplicate node name"},
        BadDocument{"IntegerWithoutValue", Document("<Integer Name=\"A\"/>"), ContentType_Xml, "[A] has neither"},
        BadDocument{"ValueNotANumber", Document("<Integer Name=\"A\"><Value>ten</Value></Integer>"), ContentType_Xml,
                    "[A] <Value> 'ten' is not an integer"},
        // Numbers their type cannot hold are refused, never wrapped into range.
        BadDocument{"MinBeyondInt64",
                    Document("<Integer Name=\"A\"><Value>1</Value><Min>-18446744073709551615</Min></Integer>"),
                    ContentType_Xml,
                    "[A] <Min> '-18446744073709551615' out of range -9223372036854775808..9223372036854775807"},
        BadDocument{"HexMaxBeyondInt64",
                    Document("<Integer Name=\"A\"><Value>1</Value><Max>0xFFFFFFFFFFFFFFFF</Max></Integer>"),
                    ContentType_Xml, "[A] <Max> '0xFFFFFFFFFFFFFFFF' out of range"},
        BadDocument{"AddressBeyondInt64",
                    Document("<IntReg Name=\"R\"><Address>9223372036854775808</Address><Length>4</Length>"
                             "<pPort>Device</pPort></IntReg>"),
                    ContentType_Xml, "[R] <Address> '9223372036854775808' out of range"},
        BadDocument{"IndexBeyondInt64",
                    Document("<Integer Name=\"T\"><pIndex>S</pIndex><ValueIndexed Index=\"18446744073709551615\">1"
                             "</ValueIndexed><ValueDefault>0</ValueDefault></Integer><Integer Name=\"S\"><Value>0</Value>"
                             "</Integer>"),
                    ContentType_Xml, "[T] <Index> '18446744073709551615' out of range"},
        BadDocument{"FloatBeyondDouble", Document("<Float Name=\"F\"><Value>1</Value><Max>1e999</Max></Float>"),
                    ContentType_Xml, "[F] <Max> '1e999' does not fit in a double"},
        BadDocument{"SchemaVersionBeyondInt",
                    "<RegisterDescription SchemaMajorVersion=\"4294967297\"><Port Name=\"Device\"/></RegisterDescription>",
                    ContentType_Xml, "<RegisterDescription> SchemaMajorVersion '4294967297' out of range 0..2147483647"},
        BadDocument{"PortOfWrongType",
                    Document("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>X</pPort></IntReg>"
                             "<Integer Name=\"X\"><Value>1</Value></Integer>"),
                    ContentType_Xml, "[R] register has no <pPort> naming a Port node"},
        BadDocument{"MaskOutsideRegister",
                    Document("<MaskedIntReg Name=\"M\"><Address>0</Address><Length>2</Length><pPort>Device</pPort>"
                             "<LSB>3</LSB><MSB>16</MSB></MaskedIntReg>"),
                    ContentType_Xml, "[M] bits 3..16 lie outside the register"},
        BadDocument{"RegisterTooLong",
                    Document("<Register Name=\"R\"><Address>0</Address><Length>99999999</Length><pPort>Device</pPort></Register>"),
                    ContentType_Xml, "[R] register length 99999999 is invalid"},
        BadDocument{"PointerToCategory",
                    Document("<Integer Name=\"A\"><pValue>C</pValue></Integer><Category Name=\"C\"/>"), ContentType_Xml,
                    "[A] <pValue> 'C' is not a numeric node"}),
    [](const ::testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.name); });

} // namespace
