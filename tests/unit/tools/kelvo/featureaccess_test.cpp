// Features as `kelvo features`, `get` and `set` show and change them, on a node map of an
// inline document: the Feature=Value form, values, ranges, the one-line errors and the tree.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

#include "featureaccess.h"

using namespace KelvoCli;

namespace {

const char* const kDocument = R"(
<Category Name="Root"><pFeature>Controls</pFeature><pFeature>Info</pFeature></Category>
<Category Name="Controls">
  <pFeature>Gain</pFeature><pFeature>Width</pFeature><pFeature>Exposure</pFeature><pFeature>Mode</pFeature>
  <pFeature>Enable</pFeature><pFeature>Start</pFeature><pFeature>Binning</pFeature>
</Category>
<Category Name="Info">
  <pFeature>Name</pFeature><pFeature>Model</pFeature><pFeature>Hidden</pFeature><pFeature>Secret</pFeature>
  <pFeature>Controls</pFeature><pFeature>Info</pFeature>
</Category>
<Integer Name="Gain"><Value>192</Value><Min>192</Min><Max>1023</Max></Integer>
<Integer Name="Width"><pIsLocked>Locked</pIsLocked><Value>64</Value><Min>4</Min><Max>4096</Max><Inc>4</Inc><Unit>px</Unit></Integer>
<Float Name="Exposure"><Value>10000</Value><Min>100</Min><Max>3000000</Max><Unit>us</Unit></Float>
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Gone"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>
  <Value>0</Value>
</Enumeration>
<Boolean Name="Enable"><Value>1</Value></Boolean>
<Command Name="Start"><pValue>Started</pValue><CommandValue>1</CommandValue></Command>
<Integer Name="Binning"><Value>1</Value><ValidValueSet>1;2;4</ValidValueSet></Integer>
<String Name="Name"><Value>cam</Value></String>
<String Name="Model"><ImposedAccessMode>RO</ImposedAccessMode><Value>VovEdo</Value></String>
<Integer Name="Hidden"><pIsAvailable>Zero</pIsAvailable><Value>5</Value></Integer>
<Integer Name="Secret"><ImposedAccessMode>WO</ImposedAccessMode><Value>7</Value></Integer>
<Integer Name="Started"><Value>0</Value></Integer>
<Integer Name="Locked"><Value>0</Value><Min>0</Min><Max>1</Max></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
)";

// ---- Feature=Value arguments ------------------------------------------------------------------

struct AssignmentCase {
    const char* name;
    std::string text;
    bool valid;
    std::string feature;
    std::string value;
};

void PrintTo(const AssignmentCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseAssignmentTest : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(ParseAssignmentTest, SplitsAtTheFirstEquals) {
    const AssignmentCase& c = GetParam();
    const auto assignment = ParseAssignment(c.text);
    ASSERT_EQ(assignment.has_value(), c.valid);
    if (assignment) {
        EXPECT_EQ(assignment->feature, c.feature);
        EXPECT_EQ(assignment->value, c.value);
    }
}

const std::string kHuge(1 << 20, '9');

INSTANTIATE_TEST_SUITE_P(
    Kelvo, ParseAssignmentTest,
    ::testing::Values(AssignmentCase{"Plain", "GainRaw=500", true, "GainRaw", "500"},
                      AssignmentCase{"EqualsInValue", "DeviceUserID=a=b", true, "DeviceUserID", "a=b"},
                      AssignmentCase{"EmptyValue", "DeviceUserID=", true, "DeviceUserID", ""},
                      AssignmentCase{"BlankName", " =1", true, " ", "1"},
                      AssignmentCase{"HugeValue", "GainRaw=" + kHuge, true, "GainRaw", kHuge},
                      AssignmentCase{"NoEquals", "GainRaw", false, "", ""},
                      AssignmentCase{"EmptyName", "=500", false, "", ""},
                      AssignmentCase{"OnlyEquals", "==", false, "", ""},
                      AssignmentCase{"Empty", "", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writes -----------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::vector<std::string> assignments; // written in order; only the last may fail
    std::string error;                    // empty: all succeed
    std::string feature;                  // read back afterwards when there is no error
    std::string value;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFeatureTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFeatureTest, WritesOrSaysWhyNotInOneLineNamingTheFeature) {
    const WriteCase& c = GetParam();
    GenApiTest::CInlineNodeMap map(kDocument);
    std::string error;
    for (const std::string& text : c.assignments) {
        try {
            WriteFeature(*map.Map(), *ParseAssignment(text));
        } catch (const CFeatureError& e) {
            error = e.what();
            break;
        }
    }
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    if (c.error.empty()) {
        EXPECT_EQ(ReadFeature(*map.Map(), c.feature), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kelvo, WriteFeatureTest,
    ::testing::Values(
        WriteCase{"Integer", {"Gain=500"}, "", "Gain", "500"},
        WriteCase{"HexInteger", {"Gain=0x200"}, "", "Gain", "512"},
        WriteCase{"InOrder", {"Gain=300", "Gain=400"}, "", "Gain", "400"},
        WriteCase{"Float", {"Exposure=2.5e4"}, "", "Exposure", "25000"},
        WriteCase{"Entry", {"Mode=On"}, "", "Mode", "On"},
        WriteCase{"Boolean", {"Enable=0"}, "", "Enable", "0"},
        WriteCase{"CommandExecutes", {"Start=1"}, "", "Started", "1"},
        WriteCase{"ValidValue", {"Binning=4"}, "", "Binning", "4"},
        WriteCase{"TextWithEquals", {"Name=a=b"}, "", "Name", "a=b"},
        WriteCase{"EmptyText", {"Name="}, "", "Name", ""},
        WriteCase{"HugeText", {"Name=" + kHuge}, "", "Name", kHuge},
        WriteCase{"UnlockedWidth", {"Width=128"}, "", "Width", "128"},
        WriteCase{"Unknown", {"Nope=1"}, "unknown feature 'Nope'", "", ""},
        WriteCase{"UnknownBlank", {" =1"}, "unknown feature ' '", "", ""},
        WriteCase{"UnknownTrailingBlank", {"Gain =1"}, "unknown feature 'Gain '", "", ""},
        WriteCase{"Category", {"Controls=1"}, "Controls is a category and has no value", "", ""},
        WriteCase{"Port", {"Device=1"}, "Device has no value", "", ""},
        WriteCase{"BelowMin", {"Gain=1"}, "Gain: 1 is out of range 192..1023", "", ""},
        WriteCase{"AboveMax", {"Gain=1024"}, "Gain: 1024 is out of range 192..1023", "", ""},
        WriteCase{"OffTheSteps", {"Width=66"}, "Width: 66 is out of range 4..4096 in steps of 4 px", "", ""},
        WriteCase{"NotInValueList", {"Binning=3"}, "Binning: 3 is out of range 1, 2, 4", "", ""},
        WriteCase{"FloatBelowMin", {"Exposure=5"}, "Exposure: 5 is out of range 100..3000000 us", "", ""},
        WriteCase{"NotAnInteger", {"Gain=abc"}, "Gain: 'abc' is not an integer", "", ""},
        WriteCase{"EmptyInteger", {"Gain="}, "Gain: '' is not an integer", "", ""},
        WriteCase{"HugeInteger", {"Gain=" + kHuge}, "Gain: '" + kHuge.substr(0, 40) + "...' is not an integer", "", ""},
        WriteCase{"HugeOutOfRange", {"Gain=" + std::string(100, '0') + "1"},
                  "Gain: " + std::string(40, '0') + "... is out of range 192..1023", "", ""},
        WriteCase{"HugeNotAnEntryCutAtACharacter", {"Mode=" + std::string(39, 'x') + "\xc3\xa9"},
                  "Mode: '" + std::string(39, 'x') + "...' is not one of Off, On", "", ""},
        WriteCase{"IntegerPastInt64", {"Gain=9223372036854775808"}, "Gain: '9223372036854775808' is not an integer", "", ""},
        WriteCase{"NotANumber", {"Exposure=fast"}, "Exposure: 'fast' is not a number", "", ""},
        WriteCase{"NotABoolean", {"Enable=maybe"}, "Enable: 'maybe' is not a boolean", "", ""},
        WriteCase{"NotAnEntry", {"Mode=Auto"}, "Mode: 'Auto' is not one of Off, On", "", ""},
        WriteCase{"EntryInOtherCase", {"Mode=on"}, "Mode: 'on' is not one of Off, On", "", ""},
        WriteCase{"UnavailableEntry", {"Mode=Gone"}, "Mode: entry 'Gone' is not available now", "", ""},
        WriteCase{"ReadOnly", {"Model=x"}, "Model is not writable (read-only)", "", ""},
        WriteCase{"NotAvailable", {"Hidden=1"}, "Hidden is not writable (not available)", "", ""},
        WriteCase{"Locked", {"Locked=1", "Width=128"}, "Width is locked by Locked", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reads ------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* feature;
    std::string result; // the value, or the error
    bool fails;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadFeatureTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFeatureTest, ReadsTextOrSaysWhyNot) {
    const ReadCase& c = GetParam();
    GenApiTest::CInlineNodeMap map(kDocument);
    try {
        EXPECT_EQ(ReadFeature(*map.Map(), c.feature), c.result);
        EXPECT_FALSE(c.fails);
    } catch (const CFeatureError& e) {
        EXPECT_EQ(e.what(), c.result);
        EXPECT_TRUE(c.fails);
    }
}

INSTANTIATE_TEST_SUITE_P(Kelvo, ReadFeatureTest,
                         ::testing::Values(ReadCase{"Integer", "Gain", "192", false},
                                           ReadCase{"Entry", "Mode", "Off", false},
                                           ReadCase{"Text", "Model", "VovEdo", false},
                                           ReadCase{"NodeOutsideTheTree", "Locked", "0", false},
                                           ReadCase{"Unknown", "Nope", "unknown feature 'Nope'", true},
                                           ReadCase{"EmptyName", "", "unknown feature ''", true},
                                           ReadCase{"Category", "Info", "Info is a category and has no value", true},
                                           ReadCase{"NotAvailable", "Hidden", "Hidden is not readable (not available)", true},
                                           ReadCase{"WriteOnly", "Secret", "Secret is not readable (write-only)", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the tree ---------------------------------------------------------------------------------

TEST(FeatureTreeTest, ShowsEachCategoryOnceWithValuesAccessAndRanges) {
    GenApiTest::CInlineNodeMap map(kDocument);
    std::ostringstream out;
    PrintFeatureTree(FeatureTree(*map.Map()), out);
    EXPECT_EQ(out.str(),
              "Feature     Value      Access  Range\n"
              "Controls\n"
              "  Gain      192        RW      192..1023\n"
              "  Width     64         RW      4..4096 in steps of 4 px\n"
              "  Exposure  10000      RW      100..3000000 us\n"
              "  Mode      Off        RW      Off, On\n"
              "  Enable    1          RW      0, 1\n"
              "  Start     (command)  RW\n"
              "  Binning   1          RW      1, 2, 4\n"
              "Info\n"
              "  Name      cam        RW\n"
              "  Model     VovEdo     RO\n"
              "  Hidden               NA\n"
              "  Secret               WO\n"
              "  Controls\n"
              "  Info\n");
}

TEST(FeatureTreeTest, ReadFailureShowsInTheValueColumn) {
    GenApiTest::CInlineNodeMap map(R"(
<Category Name="Root"><pFeature>Value</pFeature><pFeature>After</pFeature></Category>
<IntReg Name="Value"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="After"><Value>1</Value></Integer>
)");
    map.port.failNext = true;
    const std::vector<SFeatureRow> rows = FeatureTree(*map.Map());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "(error: read failed at 0x0)");
    EXPECT_EQ(rows[1].value, "1") << "one failure does not end the listing";
}

TEST(FeatureTreeTest, NoRootNoRows) {
    GenApiTest::CInlineNodeMap map(R"(<Integer Name="Alone"><Value>1</Value></Integer>)");
    EXPECT_TRUE(FeatureTree(*map.Map()).empty());
}

// Categories nested deeper than any stack would hold a recursive walk.
TEST(FeatureTreeTest, DeepNestingIsWalkedWithoutRecursion) {
    constexpr int kDepth = 20000;
    std::string body = R"(<Category Name="Root"><pFeature>C0</pFeature></Category>)";
    for (int i = 0; i < kDepth; ++i) {
        body += "<Category Name=\"C" + std::to_string(i) + "\">";
        if (i + 1 < kDepth)
            body += "<pFeature>C" + std::to_string(i + 1) + "</pFeature>";
        body += "</Category>";
    }
    GenApiTest::CInlineNodeMap map(body);
    const std::vector<SFeatureRow> rows = FeatureTree(*map.Map());
    ASSERT_EQ(rows.size(), static_cast<size_t>(kDepth));
    EXPECT_EQ(rows.back().depth, kDepth - 1);
}

} // namespace
