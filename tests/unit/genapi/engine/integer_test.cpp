// Integer nodes: value sources, limits, range errors and text forms.

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;
using GenApiTest::CInlineNodeMap;

namespace {

const char* kAoi = R"(
<Integer Name="WidthMax"><Value>4096</Value><Min>16</Min><Max>8192</Max></Integer>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>1</Min><pMax>WidthMax</pMax><Inc>1</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>
<Integer Name="Step"><Value>10</Value><Min>10</Min><Max>50</Max><Inc>4</Inc></Integer>
<Integer Name="Listed"><Value>2</Value><ValidValueSet>1;2;4;8;64</ValidValueSet><Max>16</Max></Integer>
<Integer Name="Forwarding"><pValue>Step</pValue></Integer>
<Integer Name="Copying"><pValue>CopyA</pValue><pValueCopy>CopyB</pValueCopy></Integer>
<Integer Name="CopyA"><Value>0</Value></Integer>
<Integer Name="CopyB"><Value>0</Value></Integer>
<Integer Name="Selector"><Value>0</Value></Integer>
<Integer Name="Table"><pIndex>Selector</pIndex><ValueIndexed Index="1">100</ValueIndexed>
  <pValueIndexed Index="2">CopyA</pValueIndexed><ValueDefault>600</ValueDefault></Integer>)";

class IntegerTest : public ::testing::Test {
protected:
    CInlineNodeMap map{kAoi};
};

TEST_F(IntegerTest, RegisterBackedValueGoesToThePort) {
    map.Integer("Width")->SetValue(640);
    EXPECT_EQ(map.port.GetU32(0x200), 640u);
    map.port.SetU32(0x200, 800);
    map.Node("WidthReg")->InvalidateNode();
    EXPECT_EQ(map.Integer("Width")->GetValue(), 800);
}

TEST_F(IntegerTest, OutOfRangeNamesNodeValueAndLimitsAndWritesNothing) {
    map.Integer("Width")->SetValue(100);
    int writes = map.port.writes;
    try {
        map.Integer("Width")->SetValue(5000);
        FAIL();
    } catch (const OutOfRangeException& e) {
        EXPECT_STREQ(e.GetDescription(), "[Width] value 5000 out of range 1..4096");
    }
    EXPECT_EQ(map.port.writes, writes);
    EXPECT_EQ(map.Integer("Width")->GetValue(), 100);
    // Without verification the range is not checked.
    map.Integer("Width")->SetValue(5000, false);
    EXPECT_EQ(map.port.GetU32(0x200), 5000u);
}

TEST_F(IntegerTest, PointerLimitFollowsItsNode) {
    map.Integer("WidthMax")->SetValue(2048);
    EXPECT_EQ(map.Integer("Width")->GetMax(), 2048);
    EXPECT_THROW(map.Integer("Width")->SetValue(3000), OutOfRangeException);
}

TEST_F(IntegerTest, IncrementGridIsCheckedFromMin) {
    CIntegerPtr step = map.Integer("Step");
    EXPECT_EQ(step->GetInc(), 4);
    step->SetValue(18);
    EXPECT_EQ(step->GetValue(), 18);
    EXPECT_THROW(step->SetValue(20), OutOfRangeException);
    EXPECT_EQ(step->GetValue(), 18);
}

TEST_F(IntegerTest, ValidValueSetIsAListIncrement) {
    CIntegerPtr listed = map.Integer("Listed");
    EXPECT_EQ(listed->GetIncMode(), listIncrement);
    EXPECT_EQ(listed->GetListOfValidValues(), (int64_autovector_t{1, 2, 4, 8}));
    EXPECT_EQ(listed->GetListOfValidValues(false).size(), 5u);
    listed->SetValue(8);
    EXPECT_THROW(listed->SetValue(3), OutOfRangeException);
}

TEST_F(IntegerTest, ForwardingNodeTakesTheTargetsLimits) {
    CIntegerPtr f = map.Integer("Forwarding");
    EXPECT_EQ(f->GetMin(), 10);
    EXPECT_EQ(f->GetMax(), 50);
    EXPECT_EQ(f->GetInc(), 4);
    f->SetValue(14);
    EXPECT_EQ(map.Integer("Step")->GetValue(), 14);
}

TEST_F(IntegerTest, ImposedLimitsNarrow) {
    CIntegerPtr step = map.Integer("Step");
    step->ImposeMax(30);
    step->ImposeMin(5);
    EXPECT_EQ(step->GetMax(), 30);
    EXPECT_EQ(step->GetMin(), 10);
    EXPECT_THROW(step->SetValue(34), OutOfRangeException);
}

TEST_F(IntegerTest, ValueCopiesAreWrittenTogether) {
    map.Integer("Copying")->SetValue(9);
    EXPECT_EQ(map.Integer("CopyA")->GetValue(), 9);
    EXPECT_EQ(map.Integer("CopyB")->GetValue(), 9);
}

TEST_F(IntegerTest, IndexedTableSelectsByIndexAndFallsBackToTheDefault) {
    CIntegerPtr table = map.Integer("Table");
    EXPECT_EQ(table->GetValue(), 600);
    map.Integer("Selector")->SetValue(1);
    EXPECT_EQ(table->GetValue(), 100);
    table->SetValue(150);
    map.Integer("Selector")->SetValue(-1);
    EXPECT_EQ(table->GetValue(), 600);
    map.Integer("Selector")->SetValue(1);
    EXPECT_EQ(table->GetValue(), 150);
    map.Integer("Selector")->SetValue(2);
    table->SetValue(77);
    EXPECT_EQ(map.Integer("CopyA")->GetValue(), 77);
}

struct TextCase {
    const char* name;
    const char* text;
    int64_t value; // expected, when ok
    bool ok;
};

class IntegerFromString : public ::testing::TestWithParam<TextCase> {};

TEST_P(IntegerFromString, ParsesDecimalAndHexOrRefuses) {
    CInlineNodeMap map("<Integer Name=\"I\"><Value>0</Value></Integer>");
    CIntegerPtr i = map.Integer("I");
    const TextCase& c = GetParam();
    if (c.ok) {
        i->FromString(c.text);
        EXPECT_EQ(i->GetValue(), c.value);
        EXPECT_EQ(i->ToString(), std::to_string(c.value).c_str());
    } else {
        EXPECT_THROW(i->FromString(c.text), InvalidArgumentException);
        EXPECT_EQ(i->GetValue(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, IntegerFromString,
                         ::testing::Values(TextCase{"Decimal", "1234", 1234, true},
                                           TextCase{"Negative", "-17", -17, true},
                                           TextCase{"Hex", "0x1F", 31, true},
                                           TextCase{"Blanks", "  42 ", 42, true},
                                           TextCase{"LeadingZeroIsDecimal", "010", 10, true},
                                           TextCase{"Int64Min", "-9223372036854775808", INT64_MIN, true},
                                           TextCase{"Overflow", "9223372036854775808", 0, false},
                                           TextCase{"Int64MinInHex", "-0x8000000000000000", INT64_MIN, true},
                                           TextCase{"HexBeyondInt64", "0x8000000000000000", 0, false},
                                           TextCase{"MinusUint64Max", "-18446744073709551615", 0, false},
                                           TextCase{"TwoSigns", "--1", 0, false},
                                           TextCase{"Fraction", "0.4", 0, false},
                                           TextCase{"Word", "ten", 0, false},
                                           TextCase{"Empty", "", 0, false},
                                           TextCase{"BareHexPrefix", "0x", 0, false}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace
