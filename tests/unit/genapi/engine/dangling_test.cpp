// Descriptions with a reference to a node they do not have: the document loads, the node with the
// dangling link is not implemented (a category just leaves the entry out), one line naming both
// nodes is logged, and every other node works.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <genapi/log.h>
#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CFakeRegisterPort;
using GenApiTest::Document;

namespace {

// Collects what the GenICam libraries log while it lives.
class CLogLines {
public:
    // Installs the capturing sink from within a member initializer, and SetLogSink hands back the
    // sink it replaces. The lambda holds this object's address, so the object must stay where it
    // is until the destructor has taken the sink out again.
    CLogLines()
        : m_previous(SetLogSink([this](const char*, const std::string& text) {
              // The sink and Lines() share this mutex, so a line logged on another thread cannot
              // change the vector while a test copies it.
              std::lock_guard<std::mutex> guard(m_mutex);
              m_lines.push_back(text);
          })) {}
    // The body of a destructor runs before the members go, so the earlier sink is back in place
    // while the mutex and the vector still exist.
    ~CLogLines() { SetLogSink(m_previous); }
    // A copy would put the previous sink back a second time, and the installed lambda would still
    // write to the first object.
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    // Returns a copy made under the lock, so a test can index and print the lines while later ones
    // are still being added.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

private:
    // Mutable because Lines() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Has to stay the last member. Members are initialized in the order of their declaration, and
    // initializing this one installs the sink, which may be called at once and needs the mutex and
    // the vector to be there already.
    LogSink m_previous;
};

// A map of a document whose registers sit on the port "Cam": "Device" exists only when the body
// has it, so that a register without <pPort> may lack its default port.
class CMap {
public:
    // Appends the Cam port to the body, so a case need not declare it. The text is kept in a
    // member because the factory gets just a pointer and a size: m_xml is initialized before the
    // constructor's body runs and lasts as long as the map.
    explicit CMap(const std::string& body) : m_xml(Document(body + "<Port Name=\"Cam\"/>", false)) {
        // The factory is a local and ends with the constructor. The map it creates lives on and
        // belongs to this object.
        CNodeMapFactory factory(ContentType_Xml, m_xml.data(), m_xml.size());
        m_map = factory.CreateNodeMap();
        // Ties the fake port to the node Cam, so registers whose pPort is Cam read and write the
        // fake's memory. The map is given the address of the member, which is another reason why
        // this object cannot be copied.
        m_map->Connect(&port, "Cam");
    }
    // The map is released through its IDestroy interface, not with delete. This happens in the
    // destructor's body, while the port and the XML text still exist.
    ~CMap() { dynamic_cast<IDestroy*>(m_map)->Destroy(); }
    // A copy would hold the same map pointer and destroy the map twice.
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    INodeMap* operator->() const { return m_map; }
    // Gives null for a name the document lacks, which the tests use to show that a missing node
    // stays missing. Check the result before using it where absence is possible.
    INode* Node(const std::string& name) const { return m_map->GetNode(name.c_str()); }

    // Public so that a test can fill registers behind the node map's back, look at what a write
    // left there, and count the reads that reached the port.
    CFakeRegisterPort port;

private:
    std::string m_xml;
    INodeMap* m_map = nullptr;
};

// Around each case's Subject: a feature over a register, and the nodes the cases use as working
// inputs. Root lists Good and Subject (when there is one).
const char* kAround = R"(
<Integer Name="Good"><pValue>GoodReg</pValue></Integer>
<IntReg Name="GoodReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Cam</pPort></IntReg>
<Integer Name="One"><Value>1</Value></Integer>
)";

// One row of the table below. Where the subject goes depends on the referrer: for "Root" it is a
// run of pFeature entries placed inside the category, for any other name it is a complete node
// placed beside the working ones.
struct DanglingCase {
    const char* name;
    const char* subject;   // the node with the dangling link to Gone (or the extra Root entries)
    const char* referrer;  // the node that has the link
    bool notImplemented;   // the referrer is NI; else it works without the link
    // Searched for as a substring, so a row may give the start of the message and leave out its
    // ending.
    const char* logLine;   // what the one log line holds
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const DanglingCase& c, std::ostream* out) { *out << c.name; }

class DanglingReference : public ::testing::TestWithParam<DanglingCase> {};

// Builds a document with one broken link, then checks in turn the log, the referrer, the remaining
// nodes and the contents of Root. The order matters: the log is copied before any node is used, so
// the count covers what loading reported.
TEST_P(DanglingReference, CostsTheReferrerOnlyAndIsLoggedOnce) {
    const DanglingCase& c = GetParam();
    // Picks between the two document shapes. CategoryEntry gives a Root with Good, Gone and One
    // and no extra node; Selected gives a Root with Good and S, and the Integer S follows after
    // the shared nodes.
    const bool structuralRoot = std::string(c.referrer) == "Root";
    // The entry added to Root is the referrer's name, which need not be the name of the subject's
    // outer node: EntryIsAvailable defines the enumeration E, but Root lists EnumEntry_E_B.
    std::string root = std::string("<Category Name=\"Root\"><pFeature>Good</pFeature>") +
                       (structuralRoot ? c.subject : "<pFeature>" + std::string(c.referrer) + "</pFeature>") +
                       "</Category>";
    // Must come before the map, since the broken link is reported while the map's constructor
    // loads the document.
    CLogLines log;
    CMap map(root + kAround + (structuralRoot ? "" : c.subject));
    // Fills the register behind GoodReg before any node has read it, so the 41 expected further
    // down can have come only from the port.
    map.port.SetU32(0, 41);

    const std::vector<std::string> lines = log.Lines();
    // An assertion, not an expectation, because the next check indexes the first line. The message
    // guards against an empty list for the same reason.
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
    EXPECT_NE(lines[0].find(c.logLine), std::string::npos) << lines[0];

    // The broken link must not remove the node that has it; the pointer is used below, so a null
    // ends the test here.
    INode* referrer = map.Node(c.referrer);
    ASSERT_NE(referrer, nullptr);
    EXPECT_EQ(map.Node("Gone"), nullptr) << "no node is made up";
    if (c.notImplemented) {
        EXPECT_EQ(referrer->GetAccessMode(), NI);
        EXPECT_FALSE(IsImplemented(referrer));
        EXPECT_FALSE(IsWritable(referrer));
        // (An enumeration entry's text is its name, whatever its mode.)
        CValuePtr value = referrer;
        // The pointer is empty for a node without a value interface, so such a node is left out of
        // the check that reading throws.
        if (value && referrer->GetPrincipalInterfaceType() != intfIEnumEntry) {
            EXPECT_THROW(value->ToString(), AccessException);
        }
    } else {
        // Reached by the rows whose lost link is structural: the node gives up the link and keeps
        // working.
        EXPECT_TRUE(IsImplemented(referrer));
    }

    // Every other node works: implemented, and readable ones read.
    NodeList_t nodes;
    // Walks the whole map, the port and the category included, so damage that spreads beyond the
    // referrer shows up even in nodes the case does not mention.
    map->GetNodes(nodes);
    for (INode* node : nodes) {
        // The referrer has been judged above. In EntryIsAvailable this skips entry B alone, so the
        // enumeration E and its entry A must still be implemented.
        if (node == referrer) continue;
        SCOPED_TRACE(node->GetName().str());
        EXPECT_TRUE(IsImplemented(node));
        CValuePtr value = node;
        // Nodes without a value, such as the port, and nodes that cannot be read at present are
        // checked for being implemented and no further.
        if (value && IsReadable(node)) {
            EXPECT_NO_THROW(value->ToString());
        }
    }
    EXPECT_EQ(CIntegerPtr(map.Node("Good"))->GetValue(), 41);
    // Goes the other way through the same chain, from Good over GoodReg to address 0, and the
    // port's own memory is then read to prove that the write arrived.
    CIntegerPtr(map.Node("Good"))->SetValue(42);
    EXPECT_EQ(map.port.GetU32(0), 42u);

    // Root lists what exists.
    FeatureList_t features;
    // A feature that is not implemented is still listed: Root drops a name that has no node, not a
    // node that cannot be used. In the case Min the expected list is therefore Good, S.
    CCategoryPtr(map.Node("Root"))->GetFeatures(features);
    std::vector<std::string> names;
    for (IValue* f : features) names.push_back(f->GetNode()->GetName().str());
    std::vector<std::string> expected{"Good"};
    // Here the entry Gone stood between Good and One, so finding Good, One also shows that the
    // entries after the missing one survive in their order.
    if (structuralRoot)
        expected.push_back("One");
    else
        expected.push_back(c.referrer);
    EXPECT_EQ(names, expected);
}

// The first four rows expect the referrer to keep working, all later ones expect it to be NI. The
// last argument makes each row's name part of the test's name, so a new row needs a unique name of
// letters and digits. A new row must also cause exactly one log line, and any other node it brings
// along has to be implemented, since the test body checks both.
INSTANTIATE_TEST_SUITE_P(
    LinkKinds, DanglingReference,
    ::testing::Values(
        // Structure: the link goes, the node stays.
        DanglingCase{"CategoryEntry", "<pFeature>Gone</pFeature><pFeature>One</pFeature>", "Root", false,
                     "[Root] <pFeature> refers to missing node 'Gone': the category leaves it out"},
        DanglingCase{"Selected", "<Integer Name=\"S\"><Value>0</Value><pSelected>Gone</pSelected></Integer>", "S", false,
                     "[S] <pSelected> refers to missing node 'Gone': the link is dropped"},
        DanglingCase{"Invalidator", "<Integer Name=\"S\"><pValue>One</pValue><pInvalidator>Gone</pInvalidator></Integer>",
                     "S", false, "[S] <pInvalidator> refers to missing node 'Gone'"},
        DanglingCase{"ElementTheEngineDoesNotRead", "<Integer Name=\"S\"><Value>3</Value><pAlias>Gone</pAlias></Integer>",
                     "S", false, "[S] <pAlias> refers to missing node 'Gone': the link is dropped"},
        // Value links.
        DanglingCase{"IntegerValue", "<Integer Name=\"S\"><pValue>Gone</pValue></Integer>", "S", true,
                     "[S] <pValue> refers to missing node 'Gone': the node is not implemented"},
        DanglingCase{"IntegerValueCopy", "<Integer Name=\"S\"><pValue>One</pValue><pValueCopy>Gone</pValueCopy></Integer>",
                     "S", true, "[S] <pValueCopy> refers to missing node 'Gone'"},
        DanglingCase{"IntegerIndex",
                     "<Integer Name=\"S\"><pIndex>Gone</pIndex><ValueIndexed Index=\"1\">5</ValueIndexed>"
                     "<ValueDefault>6</ValueDefault></Integer>",
                     "S", true, "[S] <pIndex> refers to missing node 'Gone'"},
        DanglingCase{"IntegerValueIndexed",
                     "<Integer Name=\"S\"><pIndex>One</pIndex><pValueIndexed Index=\"2\">Gone</pValueIndexed>"
                     "<ValueDefault>6</ValueDefault></Integer>",
                     "S", true, "[S] <pValueIndexed> refers to missing node 'Gone'"},
        DanglingCase{"IntegerValueDefault",
                     "<Integer Name=\"S\"><pIndex>One</pIndex><ValueIndexed Index=\"1\">5</ValueIndexed>"
                     "<pValueDefault>Gone</pValueDefault></Integer>",
                     "S", true, "[S] <pValueDefault> refers to missing node 'Gone'"},
        DanglingCase{"FloatValue", "<Float Name=\"S\"><pValue>Gone</pValue></Float>", "S", true,
                     "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"EnumerationValue",
                     "<Enumeration Name=\"S\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry><pValue>Gone</pValue>"
                     "</Enumeration>",
                     "S", true, "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"EnumerationEntryByHand",
                     "<Enumeration Name=\"S\"><pEnumEntry>Gone</pEnumEntry><Value>0</Value></Enumeration>", "S", true,
                     "[S] <pEnumEntry> refers to missing node 'Gone'"},
        DanglingCase{"BooleanValue", "<Boolean Name=\"S\"><pValue>Gone</pValue></Boolean>", "S", true,
                     "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"CommandValue", "<Command Name=\"S\"><pValue>Gone</pValue><CommandValue>1</CommandValue></Command>",
                     "S", true, "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"CommandCommandValue",
                     "<Command Name=\"S\"><pValue>One</pValue><pCommandValue>Gone</pCommandValue></Command>", "S", true,
                     "[S] <pCommandValue> refers to missing node 'Gone'"},
        DanglingCase{"StringValue", "<String Name=\"S\"><pValue>Gone</pValue></String>", "S", true,
                     "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"EmptyReference", "<Integer Name=\"S\"><Value>3</Value><pMin></pMin></Integer>", "S", true,
                     "[S] <pMin> refers to missing node '': the node is not implemented"},
        // Limits, flags and formulas.
        DanglingCase{"Min", "<Integer Name=\"S\"><Value>3</Value><pMin>Gone</pMin></Integer>", "S", true,
                     "[S] <pMin> refers to missing node 'Gone'"},
        DanglingCase{"Max", "<Float Name=\"S\"><Value>3</Value><pMax>Gone</pMax></Float>", "S", true,
                     "[S] <pMax> refers to missing node 'Gone'"},
        DanglingCase{"Inc", "<Integer Name=\"S\"><Value>3</Value><pInc>Gone</pInc></Integer>", "S", true,
                     "[S] <pInc> refers to missing node 'Gone'"},
        DanglingCase{"IsImplemented", "<Integer Name=\"S\"><Value>3</Value><pIsImplemented>Gone</pIsImplemented></Integer>",
                     "S", true, "[S] <pIsImplemented> refers to missing node 'Gone'"},
        DanglingCase{"IsAvailable", "<Integer Name=\"S\"><Value>3</Value><pIsAvailable>Gone</pIsAvailable></Integer>", "S",
                     true, "[S] <pIsAvailable> refers to missing node 'Gone'"},
        DanglingCase{"IsLocked", "<Integer Name=\"S\"><Value>3</Value><pIsLocked>Gone</pIsLocked></Integer>", "S", true,
                     "[S] <pIsLocked> refers to missing node 'Gone'"},
        DanglingCase{"EntryIsAvailable",
                     "<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
                     "<EnumEntry Name=\"B\"><Value>1</Value><pIsAvailable>Gone</pIsAvailable></EnumEntry>"
                     "<Value>0</Value></Enumeration>",
                     "EnumEntry_E_B", true, "[EnumEntry_E_B] <pIsAvailable> refers to missing node 'Gone'"},
        DanglingCase{"IntSwissKnifeVariable",
                     "<IntSwissKnife Name=\"S\"><pVariable Name=\"A\">Gone</pVariable><Formula>A + 1</Formula></IntSwissKnife>",
                     "S", true, "[S] <pVariable> refers to missing node 'Gone'"},
        DanglingCase{"SwissKnifeEntryVariable",
                     "<SwissKnife Name=\"S\"><pVariable Name=\"A.Entry.On\">Gone</pVariable><Formula>A.Entry.On</Formula>"
                     "</SwissKnife>",
                     "S", true, "[S] <pVariable> refers to missing node 'Gone'"},
        DanglingCase{"ConverterValue",
                     "<Converter Name=\"S\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Gone</pValue>"
                     "</Converter>",
                     "S", true, "[S] <pValue> refers to missing node 'Gone'"},
        DanglingCase{"IntConverterVariable",
                     "<IntConverter Name=\"S\"><pVariable Name=\"K\">Gone</pVariable><FormulaTo>FROM / K</FormulaTo>"
                     "<FormulaFrom>TO * K</FormulaFrom><pValue>One</pValue></IntConverter>",
                     "S", true, "[S] <pVariable> refers to missing node 'Gone'"},
        // Registers.
        DanglingCase{"Port", "<IntReg Name=\"S\"><Address>4</Address><Length>4</Length><pPort>Gone</pPort></IntReg>", "S",
                     true, "[S] <pPort> refers to missing node 'Gone'"},
        DanglingCase{"StringRegPort",
                     "<StringReg Name=\"S\"><Address>8</Address><Length>16</Length><AccessMode>RW</AccessMode>"
                     "<pPort>Gone</pPort></StringReg>",
                     "S", true, "[S] <pPort> refers to missing node 'Gone'"},
        DanglingCase{"Address",
                     "<IntReg Name=\"S\"><pAddress>Gone</pAddress><Length>4</Length><pPort>Cam</pPort></IntReg>", "S", true,
                     "[S] <pAddress> refers to missing node 'Gone'"},
        DanglingCase{"Length",
                     "<Register Name=\"S\"><Address>4</Address><pLength>Gone</pLength><pPort>Cam</pPort></Register>", "S",
                     true, "[S] <pLength> refers to missing node 'Gone'"},
        DanglingCase{"Index",
                     "<MaskedIntReg Name=\"S\"><Address>4</Address><pIndex Offset=\"4\">Gone</pIndex><Length>4</Length>"
                     "<Bit>3</Bit><pPort>Cam</pPort></MaskedIntReg>",
                     "S", true, "[S] <pIndex> refers to missing node 'Gone'"},
        DanglingCase{"IndexOffset",
                     "<FloatReg Name=\"S\"><Address>4</Address><pIndex pOffset=\"Gone\">One</pIndex><Length>4</Length>"
                     "<pPort>Cam</pPort></FloatReg>",
                     "S", true, "[S] <pIndex> pOffset refers to missing node 'Gone'"}),
    [](const ::testing::TestParamInfo<DanglingCase>& info) { return std::string(info.param.name); });

// A register without <pPort> reads the port "Device"; a document without one leaves the register
// not implemented and says so, naming the register and the port.
TEST(DanglingReference, RegisterWithoutPortInADocumentWithoutDeviceIsNotImplemented) {
    CLogLines log;
    // R has no pPort and the body declares no Device, so the default port is missing, although the
    // document does have a port, Cam. R must not fall back to that one.
    CMap map("<Category Name=\"Root\"><pFeature>R</pFeature><pFeature>Good</pFeature></Category>" + std::string(kAround) +
             "<IntReg Name=\"R\"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>");
    // Stops here if the count is off, because the next check indexes the first line.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("[R] register without <pPort> refers to missing node 'Device'"), std::string::npos)
        << log.Lines()[0];
    EXPECT_EQ(map.Node("R")->GetAccessMode(), NI);
    EXPECT_EQ(map->GetNode("Device"), nullptr);
    // Connect answers false for a port name the map does not have. The earlier connection to Cam
    // is untouched, as the read of Good below shows.
    EXPECT_FALSE(map->Connect(&map.port, "Device")) << "no port to connect is made up";
    // This test puts nothing into the port, so the working register reads as 0, unlike the 41
    // stored in the parameterized test.
    EXPECT_EQ(CIntegerPtr(map.Node("Good"))->GetValue(), 0);
}

// Something that still reads a node without its input gets an AccessException naming the missing
// node, never a made-up value: here a register whose address comes from a node with a dangling
// value link (the register itself is implemented: its own links are fine).
TEST(DanglingReference, ReadingThroughTheNotImplementedNodeFailsNamingTheMissingOne) {
    // No check looks at these lines; the capture takes them in place of the previous sink.
    CLogLines log;
    // Two links in a row: R takes its address from A, which exists, and A takes its value from
    // Gone, which does not. The failure therefore lies one step away from the node being read.
    CMap map("<Integer Name=\"A\"><pValue>Gone</pValue></Integer>"
             "<IntReg Name=\"R\"><pAddress>A</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Cam</pPort>"
             "</IntReg>");
    // The access mode of R does not reflect that its address cannot be worked out; that comes out
    // when the value is read.
    EXPECT_EQ(map.Node("R")->GetAccessMode(), RW);
    // Written out instead of EXPECT_THROW because the text of the exception is checked too: it has
    // to name Gone, where the chain breaks, and not A or R. An exception of another type leaves
    // the test body and fails the test.
    try {
        CIntegerPtr(map.Node("R"))->GetValue();
        FAIL() << "read a register at an address nobody knows";
    } catch (const AccessException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("[Gone] the description has no such node"), std::string::npos)
            << e.GetDescription();
    }
    // The read must fail before it reaches the port. A count above 0 would mean that some address
    // had been made up and used.
    EXPECT_EQ(map.port.reads, 0);
}

// The shapes of a description written elsewhere that has a few such slips: a category entry that
// does not exist, a register without a port in a document without "Device", a string register on a
// port that does not exist; around them limits, booleans and formulas with constants, expressions
// and long conditionals, which must all still hold their values.
const char* kSlips = R"(
<Category Name="Root">
  <pFeature>Exposure</pFeature><pFeature>Gain</pFeature><pFeature>Flip</pFeature><pFeature>Mode</pFeature>
  <pFeature>ChunkTemperature</pFeature><pFeature>Counter</pFeature><pFeature>Label</pFeature>
  <pFeature>Serial</pFeature>
</Category>
<Float Name="Exposure"><Value>2.5</Value><Min>-10.0</Min><Max>10.0</Max></Float>
<Float Name="ExposureMin"><Value>-20.0</Value></Float>
<Float Name="ExposureMax"><Value>20.0</Value></Float>
<Float Name="ExposureInc"><Value>0.5</Value></Float>
<Float Name="ExposureWide"><pValue>Exposure</pValue><pMin>ExposureMin</pMin><pMax>ExposureMax</pMax><pInc>ExposureInc</pInc></Float>
<Integer Name="Gain"><Value>4</Value><Min>0</Min><Max>40</Max><Inc>4</Inc></Integer>
<Integer Name="GainMin"><Value>-8</Value></Integer>
<Integer Name="GainMax"><Value>80</Value></Integer>
<Integer Name="GainInc"><Value>2</Value></Integer>
<Integer Name="GainWide"><pValue>Gain</pValue><pMin>GainMin</pMin><pMax>GainMax</pMax><pInc>GainInc</pInc></Integer>
<Integer Name="FlipRaw"><Value>17</Value></Integer>
<Boolean Name="Flip"><pValue>FlipRaw</pValue><OnValue>17</OnValue><OffValue>9</OffValue></Boolean>
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Single"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Burst"><Value>2</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry>
  <EnumEntry Name="Test"><Value>3</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry>
  <pValue>ModeValue</pValue>
</Enumeration>
<Integer Name="ModeValue"><Value>1</Value></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
<IntSwissKnife Name="Masked"><Formula>(0x0F0F &amp; 0x33CC) | 0x10</Formula></IntSwissKnife>
<IntSwissKnife Name="Either"><Formula>(0 &amp;&amp; 1) ? 2 : 3</Formula></IntSwissKnife>
<IntSwissKnife Name="Stepped">
  <pVariable Name="G">Gain</pVariable>
  <Constant Name="STEP">3</Constant>
  <Expression Name="GPLUS">STEP + G</Expression>
  <Formula>STEP * GPLUS</Formula>
</IntSwissKnife>
<IntSwissKnife Name="Pick">
  <pVariable Name="W">PickW</pVariable><pVariable Name="H">PickH</pVariable><pVariable Name="P">PickP</pVariable>
  <Formula>(((W%2) = 0) &amp;&amp; ((H%2) = 0) &amp;&amp; (P = 0)) ? 0 : ((((W%2) = 0) &amp;&amp; ((H%2) = 1) &amp;&amp; (P = 1)) ? 1 :
    ((((W%2) = 1) &amp;&amp; ((H%2) = 0) &amp;&amp; (P = 2)) ? 2 : ((((W%2) = 1) &amp;&amp; ((H%2) = 1) &amp;&amp; (P = 3)) ? 3 :
    ((((W%2) = 0) &amp;&amp; ((H%2) = 1) &amp;&amp; (P = 0)) ? 4 : ((((W%2) = 1) &amp;&amp; ((H%2) = 0) &amp;&amp; (P = 3)) ? 5 : 6)))))</Formula>
</IntSwissKnife>
<Integer Name="PickW"><Value>6</Value></Integer>
<Integer Name="PickH"><Value>3</Value></Integer>
<Integer Name="PickP"><Value>0</Value></Integer>
<SwissKnife Name="Half"><pVariable Name="E">Exposure</pVariable><Formula>E / 2 + PI * 0</Formula></SwissKnife>
<IntReg Name="Counter"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><Cachable>NoCache</Cachable></IntReg>
<StringReg Name="Label"><Address>0x200</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Host</pPort></StringReg>
<StringReg Name="Serial"><Address>0x300</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Cam</pPort></StringReg>
)";

// Loads one larger document with three broken references, then reads the values around them. Later
// checks build on earlier writes: the value given to Gain feeds Stepped, and the changes to PickP
// and PickW add up, so the steps cannot be reordered freely.
TEST(DanglingReference, DescriptionWithTheSlipsOfAPeersLoadsWithEveryValue) {
    CLogLines log;
    CMap map(kSlips);
    // The explicit length keeps the closing zero byte: seven characters and the zero make the 8
    // bytes of Serial's register. Without the length the string would end before the zero.
    map.port.SetBytes(0x300, std::string("SN-0042\0", 8));

    const std::vector<std::string> lines = log.Lines();
    // One line for each slip, expected in the order in which the referring nodes stand in the
    // document: Root, Counter, Label.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Root] <pFeature> refers to missing node 'ChunkTemperature'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[Counter] register without <pPort> refers to missing node 'Device'"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("[Label] <pPort> refers to missing node 'Host'"), std::string::npos) << lines[2];

    // The slips: not implemented, or left out.
    EXPECT_EQ(map.Node("Counter")->GetAccessMode(), NI);
    // Label names a port that does not exist, while Serial, also a string register, sits on Cam
    // and is read at the end of the test.
    EXPECT_EQ(map.Node("Label")->GetAccessMode(), NI);
    FeatureList_t features;
    CCategoryPtr(map.Node("Root"))->GetFeatures(features);
    std::vector<std::string> names;
    for (IValue* f : features) names.push_back(f->GetNode()->GetName().str());
    // Root has eight entries and seven remain. Counter and Label stay listed although they are NI;
    // ChunkTemperature goes because there is no node to list.
    EXPECT_EQ(names, (std::vector<std::string>{"Exposure", "Gain", "Flip", "Mode", "Counter", "Label", "Serial"}));

    // Everything else.
    CFloatPtr exposure = map.Node("Exposure"), wide = map.Node("ExposureWide");
    // Exact comparison of floating-point values is fine here, as 2.5, 0.5 and the whole numbers
    // have exact binary forms.
    EXPECT_EQ(exposure->GetValue(), 2.5);
    EXPECT_EQ(exposure->GetMin(), -10.0);
    EXPECT_EQ(exposure->GetMax(), 10.0);
    // ExposureWide takes its value from Exposure but its limits from its own pMin and pMax, so it
    // reports -20 to 20 and not the narrower -10 to 10 of the node behind it.
    EXPECT_EQ(wide->GetValue(), 2.5);
    EXPECT_EQ(wide->GetMin(), -20.0);
    EXPECT_EQ(wide->GetMax(), 20.0);
    EXPECT_EQ(wide->GetInc(), 0.5);
    CIntegerPtr gain = map.Node("Gain"), gainWide = map.Node("GainWide");
    EXPECT_EQ(gain->GetValue(), 4);
    // The same split for integers: GainWide reports -8 to 80 in steps of 2, although Gain itself
    // allows 0 to 40 in steps of 4.
    EXPECT_EQ(gainWide->GetMin(), -8);
    EXPECT_EQ(gainWide->GetMax(), 80);
    EXPECT_EQ(gainWide->GetInc(), 2);
    // 6 lies within 0 to 40, but counting from the minimum 0 in steps of 4 gives 4 and then 8, so
    // the range check alone would let it through.
    EXPECT_THROW(gain->SetValue(6), OutOfRangeException) << "off Gain's own grid of 4";
    gain->SetValue(8);
    // GainWide stores no value of its own and must follow the write to Gain.
    EXPECT_EQ(gainWide->GetValue(), 8);

    CBooleanPtr flip = map.Node("Flip");
    // FlipRaw starts at 17, which is the OnValue, so the boolean reads as true.
    EXPECT_TRUE(flip->GetValue());
    flip->SetValue(false);
    // Writing false stores the OffValue 9, not 0.
    EXPECT_EQ(CIntegerPtr(map.Node("FlipRaw"))->GetValue(), 9);
    EXPECT_FALSE(flip->GetValue());

    CEnumerationPtr mode = map.Node("Mode");
    EXPECT_EQ(mode->ToString(), "Single");
    gcstring_vector symbolics;
    mode->GetSymbolics(symbolics);
    // Two of the four entries remain: Zero makes Burst unavailable and Test not implemented, and
    // GetSymbolics leaves out both. The assertion protects the indexing below.
    ASSERT_EQ(symbolics.size(), 2u);
    EXPECT_EQ(symbolics[0], "Off");
    EXPECT_EQ(symbolics[1], "Single");
    // Burst is a known entry that cannot be used now, so choosing it is an access error.
    EXPECT_THROW(mode->FromString("Burst"), AccessException);

    // 0x0F0F & 0x33CC is 0x030C, and | 0x10 makes it 0x031C. The operator is written as an entity
    // in the XML, so this also shows that it is decoded before the formula is parsed.
    EXPECT_EQ(CIntegerPtr(map.Node("Masked"))->GetValue(), 0x031C);
    // 0 && 1 is false, so the conditional takes its second branch, 3.
    EXPECT_EQ(CIntegerPtr(map.Node("Either"))->GetValue(), 3);
    // G is 8 after the write to Gain above, so GPLUS is 3 + 8 = 11 and the result is 33. With
    // Gain's first value of 4 it would be 21.
    EXPECT_EQ(CIntegerPtr(map.Node("Stepped"))->GetValue(), 3 * (3 + 8));
    CIntegerPtr pick = map.Node("Pick");
    // With W = 6, H = 3 and P = 0 the first condition fails on H, the second on P, and the third
    // and fourth on W; the fifth holds.
    EXPECT_EQ(pick->GetValue(), 4); // W even, H odd, P 0
    CIntegerPtr(map.Node("PickP"))->SetValue(1);
    // The second condition now holds: W even, H odd, P 1. The pointer is the same as before, so
    // the result worked out earlier must not be returned again.
    EXPECT_EQ(pick->GetValue(), 1);
    CIntegerPtr(map.Node("PickW"))->SetValue(7);
    // W = 7 and H = 3 are both odd, which calls for P = 3, but P is still 1; no condition holds
    // and the final 6 is left.
    EXPECT_EQ(pick->GetValue(), 6);
    // 2.5 / 2 is 1.25 and PI * 0 adds nothing; the term is there to show that PI is understood
    // without a pVariable defining it.
    EXPECT_EQ(CFloatPtr(map.Node("Half"))->GetValue(), 1.25);
    // The zero byte stored at the end of the register is not part of the string that comes back.
    EXPECT_EQ(CStringPtr(map.Node("Serial"))->GetValue(), "SN-0042");
}

} // namespace
