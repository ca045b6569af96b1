// Float, Enumeration, Boolean, Command, String, Category and formula nodes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

const char* kNodes = R"(
<Category Name="Root"><pFeature>Mode</pFeature><pFeature>Controls</pFeature></Category>
<Category Name="Controls"><pFeature>Exposure</pFeature><pFeature>Enable</pFeature></Category>
<Float Name="Exposure"><Value>10000</Value><Min>100</Min><Max>3000000</Max><Unit>us</Unit></Float>
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value><NumericValue>1.5</NumericValue><DisplayName>Switched on</DisplayName></EnumEntry>
  <EnumEntry Name="Hidden"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>
  <EnumEntry Name="Absent"><pIsImplemented>Zero</pIsImplemented><Value>3</Value></EnumEntry>
  <pValue>ModeReg</pValue>
</Enumeration>
<IntReg Name="ModeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Zero"><Value>0</Value></Integer>
<Boolean Name="Enable"><pValue>EnableRaw</pValue><OnValue>23</OnValue><OffValue>42</OffValue></Boolean>
<Integer Name="EnableRaw"><Value>42</Value></Integer>
<Boolean Name="Floating"><Value>true</Value></Boolean>
<Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x90</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
<Command Name="Fail"><pValue>Remaining</pValue><pCommandValue>Count</pCommandValue></Command>
<Integer Name="Remaining"><Value>0</Value></Integer>
<Integer Name="Count"><Value>100</Value></Integer>
<Command Name="Trigger"><pValue>TriggerReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="TriggerReg"><Address>0x110</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
<String Name="UserId"><Value></Value></String>
<String Name="Alias"><pValue>UserId</pValue></String>
<Integer Name="W"><Value>640</Value></Integer>
<Integer Name="H"><Value>480</Value></Integer>
<IntSwissKnife Name="Payload"><pVariable Name="WIDTH">W</pVariable><pVariable Name="HEIGHT">H</pVariable>
  <pVariable Name="BPP">Mode</pVariable><Formula>WIDTH*HEIGHT*(BPP+1)</Formula></IntSwissKnife>
<IntSwissKnife Name="Unlocked"><pVariable Name="L">W</pVariable><Formula>(L = 640) ? 1 : 0</Formula></IntSwissKnife>
<SwissKnife Name="MidRange"><pVariable Name="E.Min">Exposure</pVariable><pVariable Name="E.Max">Exposure</pVariable>
  <Constant Name="HALF">0.5</Constant><Expression Name="SUM">E.Min + E.Max</Expression><Formula>SUM * HALF</Formula></SwissKnife>
<SwissKnife Name="EntryValue"><pVariable Name="M.Entry.On">Mode</pVariable><Formula>M.Entry.On * 10</Formula></SwissKnife>
<Converter Name="GainDb"><pValue>GainRaw</pValue><FormulaTo>FROM * 10</FormulaTo><FormulaFrom>TO / 10</FormulaFrom></Converter>
<Integer Name="GainRaw"><Value>50</Value><Min>0</Min><Max>200</Max></Integer>
<Float Name="ModeAsFloat"><pValue>Mode</pValue></Float>
<Converter Name="Huge"><pValue>GainRaw</pValue><FormulaTo>FROM * 1e30</FormulaTo><FormulaFrom>TO</FormulaFrom></Converter>
<IntConverter Name="Inverted"><pValue>GainRaw</pValue><FormulaTo>200 - FROM</FormulaTo><FormulaFrom>200 - TO</FormulaFrom></IntConverter>)";

class ValueNodes : public ::testing::Test {
protected:
    CInlineNodeMap map{kNodes};
};

TEST_F(ValueNodes, FloatValueLimitsUnitAndText) {
    CFloatPtr e = map.Float("Exposure");
    EXPECT_EQ(e->GetValue(), 10000.0);
    EXPECT_EQ(e->ToString(), "10000");
    EXPECT_EQ(e->GetUnit(), "us");
    EXPECT_FALSE(e->HasInc());
    e->FromString("250.5");
    EXPECT_EQ(e->GetValue(), 250.5);
    e->SetValue(3000000);
    EXPECT_EQ(e->ToString(), "3000000");
    try {
        e->SetValue(50);
        FAIL();
    } catch (const OutOfRangeException& ex) {
        EXPECT_STREQ(ex.GetDescription(), "[Exposure] value 50 out of range 100..3000000");
    }
    EXPECT_THROW(e->FromString("fast"), InvalidArgumentException);
}

TEST_F(ValueNodes, EnumerationBySymbolAndByValue) {
    CEnumerationPtr mode = map.Enumeration("Mode");
    *mode = "On";
    EXPECT_EQ(map.port.GetU32(0x100), 1u);
    EXPECT_EQ(mode->ToString(), "On");
    EXPECT_EQ(mode->GetCurrentEntry()->GetSymbolic(), "On");
    EXPECT_EQ(mode->GetEntryByName("On")->GetNumericValue(), 1.5);
    EXPECT_EQ(mode->GetEntryByName("On")->GetNode()->GetDisplayName(), "Switched on");
    EXPECT_EQ(mode->GetEntryByName("Off")->GetNode()->GetDisplayName(), "Off");
    mode->SetIntValue(0);
    EXPECT_EQ(mode->GetIntValue(), 0);
    EXPECT_EQ(mode->GetEntry(1)->GetSymbolic(), "On");
    EXPECT_EQ(mode->GetEntryByName("Nope"), nullptr);
}

TEST_F(ValueNodes, EnumerationRefusesUnknownAndUnavailableEntriesAndWritesNothing) {
    CEnumerationPtr mode = map.Enumeration("Mode");
    int writes = map.port.writes;
    EXPECT_THROW(mode->FromString("Nope"), InvalidArgumentException);
    EXPECT_THROW(mode->SetIntValue(7), InvalidArgumentException);
    EXPECT_THROW(mode->FromString("Hidden"), AccessException);
    EXPECT_THROW(mode->SetIntValue(3), AccessException);
    EXPECT_EQ(map.port.writes, writes);
    gcstring_vector symbolics;
    mode->GetSymbolics(symbolics);
    EXPECT_EQ(symbolics, (gcstring_vector{"Off", "On"}));
    NodeList_t entries;
    mode->GetEntries(entries);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3]->GetAccessMode(), NI);
    // A register value that matches no entry has no text.
    map.port.SetU32(0x100, 9);
    map.Node("ModeReg")->InvalidateNode();
    EXPECT_THROW(mode->ToString(), OutOfRangeException);
    EXPECT_EQ(mode->GetCurrentEntry(), nullptr);
}

TEST_F(ValueNodes, BooleanMapsOnAndOffValues) {
    CBooleanPtr enable = map.Boolean("Enable");
    EXPECT_FALSE(enable->GetValue());
    *enable = true;
    EXPECT_EQ(map.Integer("EnableRaw")->GetValue(), 23);
    EXPECT_EQ(enable->ToString(), "1");
    enable->FromString("False");
    EXPECT_EQ(map.Integer("EnableRaw")->GetValue(), 42);
    // A value equal to neither reads as false.
    map.Integer("EnableRaw")->SetValue(5);
    EXPECT_FALSE(enable->GetValue());
    EXPECT_THROW(enable->FromString("2"), InvalidArgumentException);
    EXPECT_TRUE(map.Boolean("Floating")->GetValue());
}

TEST_F(ValueNodes, CommandExecutesAndIsDoneReadsTheDevice) {
    CCommandPtr start = map.Command("Start");
    start->Execute();
    EXPECT_EQ(map.port.GetU32(0x90), 1u);
    EXPECT_FALSE(start->IsDone());
    map.port.SetU32(0x90, 0); // the device finished
    EXPECT_TRUE(start->IsDone());
    // A write-only target cannot tell: always done.
    map.Command("Trigger")->Execute();
    EXPECT_EQ(map.port.GetU32(0x110), 1u);
    EXPECT_TRUE(map.Command("Trigger")->IsDone());
}

TEST_F(ValueNodes, CommandTurningDoneFiresItsCallbacksOnce) {
    struct Counter {
        int calls = 0;
        void OnChange(INode*) { ++calls; }
    } counter;
    Register(map.Node("Start"), counter, &Counter::OnChange);
    map.Command("Start")->Execute();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_FALSE(map.Command("Start")->IsDone());
    map.port.SetU32(0x90, 0);
    EXPECT_TRUE(map.Command("Start")->IsDone());
    EXPECT_TRUE(map.Command("Start")->IsDone());
    EXPECT_EQ(counter.calls, 2);
}

TEST_F(ValueNodes, CommandValueFromANode) {
    map.Integer("Count")->SetValue(7);
    map.Command("Fail")->Execute();
    EXPECT_EQ(map.Integer("Remaining")->GetValue(), 7);
}

TEST_F(ValueNodes, StringOwnAndForwarded) {
    map.String("Alias")->SetValue("camera one");
    EXPECT_EQ(map.String("UserId")->GetValue(), "camera one");
    EXPECT_EQ(map.String("Alias")->ToString(), "camera one");
}

TEST_F(ValueNodes, IntSwissKnifeFollowsItsVariables) {
    CIntegerPtr payload = map.Integer("Payload");
    EXPECT_EQ(payload->GetValue(), 640 * 480);
    map.Integer("W")->SetValue(100);
    *map.Enumeration("Mode") = "On";
    EXPECT_EQ(payload->GetValue(), 100 * 480 * 2);
    EXPECT_EQ(payload->GetAccessMode(), RO);
    EXPECT_THROW(payload->SetValue(1), AccessException);
    EXPECT_EQ(map.Integer("Unlocked")->GetValue(), 0);
}

TEST(SwissKnifeChain, EachKnifeKeepsItsResultSoSharedInputsAreReadOnce) {
    // Forty knives, each reading the previous one twice: 2^40 evaluations without kept results.
    std::string body = "<Integer Name=\"K0\"><Value>1</Value></Integer>";
    for (int i = 1; i <= 40; ++i) {
        std::string prev = "K" + std::to_string(i - 1);
        body += "<IntSwissKnife Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"A\">" + prev +
                "</pVariable><pVariable Name=\"B\">" + prev + "</pVariable><Formula>(A + B) % 1000</Formula></IntSwissKnife>";
    }
    CInlineNodeMap map(body);
    int64_t expected = 1;
    for (int i = 1; i <= 40; ++i) expected = (2 * expected) % 1000;
    EXPECT_EQ(map.Integer("K40")->GetValue(), expected);
    map.Integer("K0")->SetValue(2);
    EXPECT_EQ(map.Integer("K40")->GetValue(), (expected * 2) % 1000);
}

TEST_F(ValueNodes, SwissKnifeSuffixesConstantsAndExpressions) {
    EXPECT_DOUBLE_EQ(map.Float("MidRange")->GetValue(), (100 + 3000000) * 0.5);
    EXPECT_DOUBLE_EQ(map.Float("EntryValue")->GetValue(), 10);
}

TEST_F(ValueNodes, ConverterMapsBothWaysAndConvertsLimits) {
    CFloatPtr db = map.Float("GainDb");
    EXPECT_DOUBLE_EQ(db->GetValue(), 5);
    db->SetValue(12);
    EXPECT_EQ(map.Integer("GainRaw")->GetValue(), 120);
    EXPECT_DOUBLE_EQ(db->GetMax(), 20);
    CIntegerPtr inverted = map.Integer("Inverted");
    EXPECT_EQ(inverted->GetValue(), 80);
    inverted->SetValue(150);
    EXPECT_EQ(map.Integer("GainRaw")->GetValue(), 50);
    EXPECT_EQ(inverted->GetMin(), 0);
    EXPECT_EQ(inverted->GetMax(), 200);
}

TEST_F(ValueNodes, ConverterResultBeyondTheIntegerRangeIsRefusedNotWrapped) {
    EXPECT_THROW(map.Float("Huge")->SetValue(1), OutOfRangeException);
    EXPECT_EQ(map.Integer("GainRaw")->GetValue(), 50);
}

// A converter's limits hold every value it can show: the target's limits mapped through
// FormulaFrom saturate at the type's limits instead of wrapping, a decreasing formula swaps them,
// and an end that maps to no number opens the range. A valid write then passes the range check.
template <class T>
struct ConverterCase {
    const char* name;
    const char* target;  // the elements of target node T
    const char* from;
    const char* to;
    T min;
    T max;
    T write;
    T targetAfter;
};

// Target T and converter C of the value type's node kinds, from the case's formulas.
template <class T, class Pointer>
void ExpectLimitsHoldEveryValue(const ConverterCase<T>& c) {
    constexpr bool kInteger = std::is_same_v<T, int64_t>;
    const std::string target = kInteger ? "Integer" : "Float";
    const std::string converter = kInteger ? "IntConverter" : "Converter";
    CInlineNodeMap m("<" + target + " Name=\"T\">" + c.target + "</" + target + "><" + converter +
                     " Name=\"C\"><pValue>T</pValue><FormulaTo>" + c.to + "</FormulaTo><FormulaFrom>" + c.from +
                     "</FormulaFrom></" + converter + ">");
    Pointer node = m.Node("C");
    EXPECT_EQ(node->GetMin(), c.min);
    EXPECT_EQ(node->GetMax(), c.max);
    EXPECT_LE(node->GetMin(), node->GetValue());
    EXPECT_GE(node->GetMax(), node->GetValue());
    node->SetValue(c.write);
    Pointer written = m.Node("T");
    if constexpr (kInteger)
        EXPECT_EQ(written->GetValue(), c.targetAfter);
    else
        EXPECT_DOUBLE_EQ(written->GetValue(), c.targetAfter);
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

class IntConverterLimits : public ::testing::TestWithParam<ConverterCase<int64_t>> {};

TEST_P(IntConverterLimits, HoldEveryValueTheConverterCanTake) {
    ExpectLimitsHoldEveryValue<int64_t, CIntegerPtr>(GetParam());
}

using IntCase = ConverterCase<int64_t>;
constexpr int64_t kIntMin = INT64_MIN;
constexpr int64_t kIntMax = INT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Formulas, IntConverterLimits,
    ::testing::Values(
        IntCase{"ScaledUnboundedTarget", "<Value>100</Value>", "TO * 100", "FROM / 100", kIntMin, kIntMax, 20000, 200},
        IntCase{"NegatedUnboundedTarget", "<Value>100</Value>", "0 - TO * 100", "(0 - FROM) / 100", -kIntMax, kIntMax,
                -30000, 300},
        IntCase{"ShiftedUnboundedTarget", "<Value>10</Value>", "TO &lt;&lt; 4", "FROM &gt;&gt; 4", kIntMin, kIntMax,
                320, 20},
        IntCase{"OnlyTheOverflowingEndSaturates", "<Value>0</Value><Min>-10</Min><Max>100000000000000000</Max>",
                "TO * 100", "FROM / 100", -1000, kIntMax, 5000, 50},
        IntCase{"DecreasingSwapsTheEnds", "<Value>0</Value><Min>-10</Min><Max>20</Max>", "5 - TO", "5 - FROM", -15, 15,
                -15, 20}),
    kCaseName);

class ConverterLimits : public ::testing::TestWithParam<ConverterCase<double>> {};

TEST_P(ConverterLimits, HoldEveryValueTheConverterCanTake) { ExpectLimitsHoldEveryValue<double, CFloatPtr>(GetParam()); }

using FloatCase = ConverterCase<double>;
constexpr double kDoubleMax = 1.7976931348623157e308;

INSTANTIATE_TEST_SUITE_P(
    Formulas, ConverterLimits,
    ::testing::Values(
        FloatCase{"InfiniteEndsBecomeTheLargestDouble", "<Value>1</Value>", "TO * 1e300", "FROM / 1e300", -kDoubleMax,
                  kDoubleMax, 2e300, 2},
        FloatCase{"NotANumberAtAnEndOpensTheRange", "<Value>4</Value><Min>-1</Min><Max>100</Max>", "SQRT(TO)",
                  "FROM * FROM", -kDoubleMax, kDoubleMax, 3, 9},
        FloatCase{"DecreasingSwapsTheEnds", "<Value>0</Value><Min>-1</Min><Max>100</Max>", "10 - TO", "10 - FROM", -90,
                  11, -50, 60}),
    kCaseName);

// Float text from a user: the whole text is one finite number; anything else is refused even
// without verification, so no write can store NaN or infinity.
struct FloatTextCase {
    const char* name;
    const char* text;
    bool ok;
    double value;
};

class FloatFromString : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatFromString, ParsesFiniteNumbersOrRefuses) {
    CInlineNodeMap m("<Float Name=\"F\"><Value>0.5</Value></Float>");
    CFloatPtr f = m.Float("F");
    const FloatTextCase& c = GetParam();
    if (c.ok) {
        f->FromString(c.text);
        EXPECT_EQ(f->GetValue(), c.value);
    } else {
        EXPECT_THROW(f->FromString(c.text), InvalidArgumentException);
        EXPECT_THROW(f->FromString(c.text, false), InvalidArgumentException);
        EXPECT_EQ(f->GetValue(), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, FloatFromString,
                         ::testing::Values(FloatTextCase{"Decimal", "-2.5e3", true, -2500},
                                           FloatTextCase{"Blanks", " 1.25 ", true, 1.25},
                                           FloatTextCase{"Hex", "0x10", true, 16},
                                           FloatTextCase{"Subnormal", "1e-310", true, 1e-310},
                                           FloatTextCase{"Overflow", "1e999", false, 0},
                                           FloatTextCase{"Infinity", "inf", false, 0},
                                           FloatTextCase{"NotANumber", "nan", false, 0},
                                           FloatTextCase{"CommaDecimal", "2,5", false, 0},
                                           FloatTextCase{"TwoSigns", "+-1", false, 0}),
                         kCaseName);

TEST_F(ValueNodes, EnumerationThroughAFloatUsesNumericValues) {
    CFloatPtr f = map.Float("ModeAsFloat");
    *map.Enumeration("Mode") = "On";
    EXPECT_EQ(f->GetValue(), 1.5);
    f->SetValue(0.2); // nearest available entry: Off
    EXPECT_EQ(map.Enumeration("Mode")->ToString(), "Off");
}

TEST_F(ValueNodes, CategoriesListFeaturesAndMarkThem) {
    CCategoryPtr controls = map.Map()->GetNode("Controls");
    FeatureList_t features;
    controls->GetFeatures(features);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]->GetNode()->GetName(), "Exposure");
    EXPECT_TRUE(map.Node("Exposure")->IsFeature());
    EXPECT_FALSE(map.Node("ModeReg")->IsFeature());
    EXPECT_EQ(map.Node("Controls")->GetPrincipalInterfaceType(), intfICategory);
}

TEST_F(ValueNodes, CommonElementsAndProperties) {
    CInlineNodeMap m(R"(<Integer Name="G" NameSpace="Standard"><ToolTip>tip</ToolTip><Description>long</Description>
      <Visibility>Guru</Visibility><Streamable>Yes</Streamable><Value>1</Value></Integer>)");
    INode* g = m.Node("G");
    EXPECT_EQ(g->GetToolTip(), "tip");
    EXPECT_EQ(g->GetDescription(), "long");
    EXPECT_EQ(g->GetDisplayName(), "G");
    EXPECT_EQ(g->GetVisibility(), Guru);
    EXPECT_TRUE(g->IsStreamable());
    EXPECT_EQ(g->GetNameSpace(), Standard);
    EXPECT_EQ(g->GetName(true), "Std::G");
    EXPECT_EQ(g->GetDeviceName(), "Device");
    gcstring value, attribute;
    EXPECT_TRUE(g->GetProperty("ToolTip", value, attribute));
    EXPECT_EQ(value, "tip");
    EXPECT_FALSE(g->GetProperty("Unit", value, attribute));
}

} // namespace
