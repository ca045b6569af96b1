// Features as the page sees and changes them, on a node map of an inline document: what each
// control needs, and the status and words of every refused write.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

#include "viewfeatures.h"

using namespace KelvoView;
using nlohmann::json;

namespace {

// Controls lists ten features, and with its own row that makes the eleven rows the first test
// counts, so a feature added there changes that number. Started, Locked and Zero are in no
// category and get no row. They work behind the others: Started receives what the Start command
// writes, Locked at 1 locks Width, and Zero at 0 makes the entry Gone and the feature Hidden
// unavailable.
const char* const kDocument = R"(
<Category Name="Root"><pFeature>Controls</pFeature></Category>
<Category Name="Controls">
  <DisplayName>All controls</DisplayName>
  <pFeature>Gain</pFeature><pFeature>Width</pFeature><pFeature>Exposure</pFeature><pFeature>Mode</pFeature>
  <pFeature>Enable</pFeature><pFeature>Start</pFeature><pFeature>Binning</pFeature><pFeature>Name</pFeature>
  <pFeature>Model</pFeature><pFeature>Hidden</pFeature>
</Category>
<Integer Name="Gain"><ToolTip>Amplification.</ToolTip><Value>192</Value><Min>192</Min><Max>1023</Max></Integer>
<Integer Name="Width"><pIsLocked>Locked</pIsLocked><Value>64</Value><Min>4</Min><Max>4096</Max><Inc>4</Inc><Unit>px</Unit></Integer>
<Float Name="Exposure"><Value>10000</Value><Min>100</Min><Max>3000000</Max><Unit>us</Unit></Float>
<Enumeration Name="Mode">
  <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><DisplayName>Switched on</DisplayName><Value>1</Value></EnumEntry>
  <EnumEntry Name="Gone"><pIsAvailable>Zero</pIsAvailable><Value>2</Value></EnumEntry>
  <Value>0</Value>
</Enumeration>
<Boolean Name="Enable"><Value>1</Value></Boolean>
<Command Name="Start"><pValue>Started</pValue><CommandValue>1</CommandValue></Command>
<Integer Name="Binning"><Value>1</Value><ValidValueSet>1;2;4</ValidValueSet></Integer>
<String Name="Name"><Value>cam</Value></String>
<String Name="Model"><ImposedAccessMode>RO</ImposedAccessMode><Value>VovEdo</Value></String>
<Integer Name="Hidden"><Visibility>Invisible</Visibility><pIsAvailable>Zero</pIsAvailable><Value>5</Value></Integer>
<Integer Name="Started"><Value>0</Value></Integer>
<Integer Name="Locked"><Value>1</Value><Min>0</Min><Max>1</Max></Integer>
<Integer Name="Zero"><Value>0</Value></Integer>
)";

// Searches by name, so the checks do not depend on the order of the rows. The fatal gtest macros
// need a function returning void; ADD_FAILURE records the missing row here and lets the function
// still return an object.
json RowOf(const json& rows, const std::string& name) {
    for (const json& row : rows) {
        if (row["name"] == name) return row;
    }
    ADD_FAILURE() << "no row " << name;
    return json::object();
}

TEST(FeatureRowsTest, GiveEachControlWhatItNeeds) {
    GenApiTest::CInlineNodeMap map(kDocument);
    const json rows = FeatureRows(*map.Map());
    // Fatal, because the next check reads rows[0]. Root gets no row of its own: the first one is
    // Controls, at depth 0.
    ASSERT_EQ(rows.size(), 11u);
    // Comparing the whole object also proves what is absent: a category row with a value, access
    // or writable key would fail here.
    EXPECT_EQ(rows[0], json({{"name", "Controls"},
                             {"depth", 0},
                             {"type", "category"},
                             {"displayName", "All controls"},
                             {"tooltip", ""},
                             {"visibility", "Beginner"}}));

    const json gain = RowOf(rows, "Gain");
    EXPECT_EQ(gain["type"], "integer");
    EXPECT_EQ(gain["depth"], 1);
    EXPECT_EQ(gain["value"], 192);
    EXPECT_EQ(gain["min"], 192);
    EXPECT_EQ(gain["max"], 1023);
    // The document gives Gain no Inc, so the row has to supply the step of 1 itself.
    EXPECT_EQ(gain["inc"], 1);
    EXPECT_EQ(gain["tooltip"], "Amplification.");
    EXPECT_EQ(gain["writable"], true);

    // Locked: shown with its value and range, but not writable now.
    const json width = RowOf(rows, "Width");
    // Width has no access mode of its own in the document; RO comes only from Locked holding 1.
    EXPECT_EQ(width["access"], "RO");
    EXPECT_EQ(width["writable"], false);
    EXPECT_EQ(width["value"], 64);
    EXPECT_EQ(width["inc"], 4);
    EXPECT_EQ(width["unit"], "px");

    const json exposure = RowOf(rows, "Exposure");
    EXPECT_EQ(exposure["type"], "float");
    EXPECT_EQ(exposure["value"], 10000.0);
    EXPECT_EQ(exposure["unit"], "us");
    // Exposure has no Inc either, but a float then goes without the key, where the integer Gain
    // reports 1.
    EXPECT_FALSE(exposure.contains("inc"));

    // Only the entries available now.
    EXPECT_EQ(
        RowOf(rows, "Mode")["entries"],
        json::parse(R"([{"name":"Off","displayName":"Off"},{"name":"On","displayName":"Switched on"}])"));
    // An enumeration's value is the name of its entry, not the number 0 stored in the document. In
    // the list above, Off has no DisplayName and shows its name instead, and Gone is missing
    // because Zero holds 0.
    EXPECT_EQ(RowOf(rows, "Mode")["value"], "Off");
    EXPECT_EQ(RowOf(rows, "Enable")["value"], true);
    EXPECT_EQ(RowOf(rows, "Start")["type"], "command");
    // A command has nothing to read, so the key is left out altogether and not sent as null.
    EXPECT_FALSE(RowOf(rows, "Start").contains("value"));
    EXPECT_EQ(RowOf(rows, "Binning")["validValues"], json({1, 2, 4}));
    EXPECT_EQ(RowOf(rows, "Name")["value"], "cam");
    EXPECT_EQ(RowOf(rows, "Model")["writable"], false);
    // An unavailable feature keeps its row, with access and visibility, and loses only the value
    // that cannot be read.
    const json hidden = RowOf(rows, "Hidden");
    EXPECT_EQ(hidden["access"], "NA");
    EXPECT_EQ(hidden["visibility"], "Invisible");
    EXPECT_FALSE(hidden.contains("value"));
}

// One write and its expected outcome. The name becomes the suffix of the test's name, so it must
// be unique in the table and made of letters, digits or underscores. An accepted write has status
// 200 and an empty error.
struct WriteCase {
    const char* name;
    std::string feature;
    json value;
    int status;
    std::string error;  // the whole message
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of WriteCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

// Each case builds a new map from the document, so an accepted write cannot affect the next case.
TEST_P(WriteTest, TakesOrRefusesWithTheCamerasWords) {
    const WriteCase& c = GetParam();
    GenApiTest::CInlineNodeMap map(kDocument);
    // Taken before the write, as the reference for the check that a refusal leaves every row as it
    // was.
    const json before = FeatureRows(*map.Map());
    const SWriteOutcome outcome = WriteFeatureValue(*map.Map(), c.feature, c.value);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    if (c.status != 200) {
        EXPECT_EQ(FeatureRows(*map.Map()), before) << "a refused write changed the map";
    }
}

// Accepted writes come first, then the refusals. The text 0x1f4 is 500 in hexadecimal, inside
// 192..1023, while 5000 is above it. Null is accepted for Start, which ignores the value, but
// gives 400 for Gain. Gone exists and is refused as unavailable, whereas Sideways is unknown and
// its message lists just the entries available now, Off and On.
INSTANTIATE_TEST_SUITE_P(
    View, WriteTest,
    ::testing::Values(
        WriteCase{"IntegerAsNumber", "Gain", 500, 200, ""},
        WriteCase{"IntegerAsText", "Gain", "0x1f4", 200, ""},
        WriteCase{"FloatWithFraction", "Exposure", 2500.5, 200, ""},
        WriteCase{"Entry", "Mode", "On", 200, ""}, WriteCase{"Boolean", "Enable", false, 200, ""},
        WriteCase{"Text", "Name", "left", 200, ""},
        WriteCase{"CommandIgnoresTheValue", "Start", nullptr, 200, ""},
        WriteCase{"OutOfRange", "Gain", 5000, kStatusRefused, "Gain: 5000 is out of range 192..1023"},
        WriteCase{"NotANumber", "Gain", "many", kStatusRefused, "Gain: 'many' is not an integer"},
        WriteCase{"UnavailableEntry", "Mode", "Gone", kStatusRefused,
                  "Mode: entry 'Gone' is not available now"},
        WriteCase{"UnknownEntry", "Mode", "Sideways", kStatusRefused,
                  "Mode: 'Sideways' is not one of Off, On"},
        WriteCase{"Locked", "Width", 128, kStatusNotWritable, "Width is locked by Locked"},
        WriteCase{"ReadOnly", "Model", "x", kStatusNotWritable, "Model is not writable (read-only)"},
        WriteCase{"NotAvailable", "Hidden", 1, kStatusNotWritable, "Hidden is not writable (not available)"},
        WriteCase{"Unknown", "Nothing", 1, kStatusUnknownFeature, "unknown feature 'Nothing'"},
        WriteCase{"EmptyName", "", 1, kStatusUnknownFeature, "unknown feature ''"},
        WriteCase{"CategoryHasNoValue", "Controls", 1, kStatusNotWritable,
                  "Controls is a category and has no value"},
        WriteCase{"ValueAnObject", "Gain", json::object(), 400,
                  "the value of Gain must be a string, a number or a boolean"},
        WriteCase{"ValueMissing", "Gain", nullptr, 400,
                  "the value of Gain must be a string, a number or a boolean"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A plain TEST can share this suite name because the parameterized cases are registered under
// View/WriteTest. The table above checks only the status of accepted writes; this test checks that
// the values arrive.
TEST(WriteTest, WrittenValuesReadBack) {
    GenApiTest::CInlineNodeMap map(kDocument);
    ASSERT_EQ(WriteFeatureValue(*map.Map(), "Gain", 500).status, 200);
    ASSERT_EQ(WriteFeatureValue(*map.Map(), "Exposure", 2500.5).status, 200);
    ASSERT_EQ(WriteFeatureValue(*map.Map(), "Enable", false).status, 200);
    ASSERT_EQ(WriteFeatureValue(*map.Map(), "Start", nullptr).status, 200);
    const json rows = FeatureRows(*map.Map());
    EXPECT_EQ(RowOf(rows, "Gain")["value"], 500);
    EXPECT_EQ(RowOf(rows, "Exposure")["value"], 2500.5);
    EXPECT_EQ(RowOf(rows, "Enable")["value"], false);
    // Started has no row, so the node is read directly. It goes from 0 to 1, the CommandValue of
    // Start, which shows that the command really ran.
    EXPECT_EQ(map.Integer("Started")->GetValue(), 1);
}

}  // namespace
