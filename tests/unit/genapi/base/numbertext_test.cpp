// Numbers from text: what the one parser of documents, settings, feature files and user input
// accepts, and the hostile texts it refuses instead of wrapping, clamping or reading in part.
#include <genapi/numbertext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using GenICam::ENumberStatus;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const char* StatusName(ENumberStatus status) {
    switch (status) {
        case ENumberStatus::Ok: return "Ok";
        case ENumberStatus::Malformed: return "Malformed";
        case ENumberStatus::OutOfRange: return "OutOfRange";
    }
    return "?";
}

template <class T>
struct TextCase {
    const char* name;
    std::string text;
    ENumberStatus status;
    T value;  // when Ok
};

// The parser's verdict on the case's text; a refused text leaves the value alone.
template <class T, class Rule>
void ExpectParsed(ENumberStatus (*parse)(std::string_view, T&, const Rule&), const TextCase<T>& c) {
    T value = 7;
    EXPECT_STREQ(StatusName(parse(c.text, value, Rule{})), StatusName(c.status));
    EXPECT_EQ(value, c.status == ENumberStatus::Ok ? c.value : 7);
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

using IntegerCase = TextCase<int64_t>;
class IntegerText : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, IsReadWholeOrRefused) { ExpectParsed(&GenICam::ParseInteger, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerText,
    testing::Values(
        IntegerCase{"Decimal", "1234", ENumberStatus::Ok, 1234},
        IntegerCase{"Negative", "-17", ENumberStatus::Ok, -17},
        IntegerCase{"Plus", "+17", ENumberStatus::Ok, 17},
        IntegerCase{"MinusZero", "-0", ENumberStatus::Ok, 0},
        IntegerCase{"Hex", "0x1F", ENumberStatus::Ok, 31},
        IntegerCase{"HexUpperPrefix", "0XfF", ENumberStatus::Ok, 255},
        IntegerCase{"NegativeHex", "-0x10", ENumberStatus::Ok, -16},
        IntegerCase{"LeadingZerosStayDecimal", "010", ENumberStatus::Ok, 10},
        IntegerCase{"ManyLeadingZeros", std::string(500, '0') + "42", ENumberStatus::Ok, 42},
        IntegerCase{"BlanksAround", " \t42\r\n", ENumberStatus::Ok, 42},
        IntegerCase{"Int64Max", "9223372036854775807", ENumberStatus::Ok, kMax},
        IntegerCase{"Int64Min", "-9223372036854775808", ENumberStatus::Ok, kMin},
        IntegerCase{"Int64MinInHex", "-0x8000000000000000", ENumberStatus::Ok, kMin},
        IntegerCase{"Int64MaxInHex", "0x7FFFFFFFFFFFFFFF", ENumberStatus::Ok, kMax},
        // Beyond int64: refused, never wrapped into range.
        IntegerCase{"JustAboveMax", "9223372036854775808", ENumberStatus::OutOfRange, 0},
        IntegerCase{"JustBelowMin", "-9223372036854775809", ENumberStatus::OutOfRange, 0},
        IntegerCase{"MinusUint64Max", "-18446744073709551615", ENumberStatus::OutOfRange, 0},
        IntegerCase{"Uint64Max", "18446744073709551615", ENumberStatus::OutOfRange, 0},
        IntegerCase{"Beyond64Bits", "18446744073709551616", ENumberStatus::OutOfRange, 0},
        IntegerCase{"HexAllOnes", "0xFFFFFFFFFFFFFFFF", ENumberStatus::OutOfRange, 0},
        IntegerCase{"HexSignBit", "0x8000000000000000", ENumberStatus::OutOfRange, 0},
        IntegerCase{"HexBeyond64Bits", "0x10000000000000000", ENumberStatus::OutOfRange, 0},
        IntegerCase{"ThousandDigits", std::string(1000, '9'), ENumberStatus::OutOfRange, 0},
        // Not wholly a number.
        IntegerCase{"Empty", "", ENumberStatus::Malformed, 0},
        IntegerCase{"OnlyBlanks", " \t ", ENumberStatus::Malformed, 0},
        IntegerCase{"OnlySign", "-", ENumberStatus::Malformed, 0},
        IntegerCase{"TwoSigns", "--1", ENumberStatus::Malformed, 0},
        IntegerCase{"PlusMinus", "+-1", ENumberStatus::Malformed, 0},
        IntegerCase{"BlankAfterSign", "- 1", ENumberStatus::Malformed, 0},
        IntegerCase{"BarePrefix", "0x", ENumberStatus::Malformed, 0},
        IntegerCase{"SignAfterPrefix", "0x-1", ENumberStatus::Malformed, 0},
        IntegerCase{"PrefixTwice", "0x0x1", ENumberStatus::Malformed, 0},
        IntegerCase{"HexDigitsWithoutPrefix", "1F", ENumberStatus::Malformed, 0},
        IntegerCase{"TrailingGarbage", "12x", ENumberStatus::Malformed, 0},
        IntegerCase{"OverflowThenGarbage", "99999999999999999999x", ENumberStatus::Malformed, 0},
        IntegerCase{"InnerBlank", "1 2", ENumberStatus::Malformed, 0},
        IntegerCase{"Fraction", "0.4", ENumberStatus::Malformed, 0},
        IntegerCase{"Exponent", "1e3", ENumberStatus::Malformed, 0},
        IntegerCase{"DigitSeparator", "1,000", ENumberStatus::Malformed, 0},
        IntegerCase{"EmbeddedNul", std::string("1\0" "2", 3), ENumberStatus::Malformed, 0},
        IntegerCase{"NonAsciiDigit", "\xD9\xA3", ENumberStatus::Malformed, 0},
        IntegerCase{"Word", "ten", ENumberStatus::Malformed, 0}),
    kCaseName);

TEST(IntegerText, TheRuleNarrowsTheRangeAndMayMakeHexTheDefault) {
    const GenICam::SIntegerRule mask{.Min = 0, .Max = UINT32_MAX, .HexWithoutPrefix = true};
    int64_t value = 0;
    EXPECT_EQ(GenICam::ParseInteger("1e0", value, mask), ENumberStatus::Ok);
    EXPECT_EQ(value, 0x1e0);
    EXPECT_EQ(GenICam::ParseInteger("0x1e0", value, mask), ENumberStatus::Ok);
    EXPECT_EQ(GenICam::ParseInteger("ffffffff", value, mask), ENumberStatus::Ok);
    EXPECT_EQ(value, 0xffffffff);
    // One bit more is refused, not cut down to 32 bits.
    EXPECT_EQ(GenICam::ParseInteger("1000001e0", value, mask), ENumberStatus::OutOfRange);
    EXPECT_EQ(GenICam::ParseInteger("-1", value, mask), ENumberStatus::OutOfRange);
    EXPECT_EQ(value, 0xffffffff);
}

using FloatCase = TextCase<double>;
class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsReadWholeOrRefused) { ExpectParsed(&GenICam::ParseFloat, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Texts, FloatText,
    testing::Values(
        FloatCase{"Integer", "42", ENumberStatus::Ok, 42},
        FloatCase{"Fraction", "-2.5", ENumberStatus::Ok, -2.5},
        FloatCase{"Plus", "+2.5", ENumberStatus::Ok, 2.5},
        FloatCase{"Exponent", "1.5e3", ENumberStatus::Ok, 1500},
        FloatCase{"NoLeadingDigit", ".5", ENumberStatus::Ok, 0.5},
        FloatCase{"NoTrailingDigit", "5.", ENumberStatus::Ok, 5},
        FloatCase{"BlanksAround", "\t0.1 \r\n", ENumberStatus::Ok, 0.1},
        FloatCase{"LargestDouble", "1.7976931348623157e308", ENumberStatus::Ok, 1.7976931348623157e308},
        FloatCase{"Subnormal", "1e-310", ENumberStatus::Ok, 1e-310},
        FloatCase{"SmallestSubnormal", "4.9406564584124654e-324", ENumberStatus::Ok, 4.9406564584124654e-324},
        FloatCase{"HexInteger", "0x10", ENumberStatus::Ok, 16},
        FloatCase{"HexFloat", "-0x1.8p1", ENumberStatus::Ok, -3},
        FloatCase{"HexBeyondInt64IsStillADouble", "0xFFFFFFFFFFFFFFFF", ENumberStatus::Ok, 18446744073709551615.0},
        FloatCase{"LongFraction", "0." + std::string(1000, '0') + "1e1000", ENumberStatus::Ok, 0.1},
        // Beyond what a double holds.
        FloatCase{"Overflow", "1e309", ENumberStatus::OutOfRange, 0},
        FloatCase{"NegativeOverflow", "-1e309", ENumberStatus::OutOfRange, 0},
        FloatCase{"ThousandDigits", std::string(1000, '9'), ENumberStatus::OutOfRange, 0},
        FloatCase{"Underflow", "1e-400", ENumberStatus::OutOfRange, 0},
        FloatCase{"HugeExponent", "1e99999999999999999999", ENumberStatus::OutOfRange, 0},
        FloatCase{"HexOverflow", "0x1p2000", ENumberStatus::OutOfRange, 0},
        // Not wholly a finite number.
        FloatCase{"Empty", "", ENumberStatus::Malformed, 0},
        FloatCase{"OnlySign", "+", ENumberStatus::Malformed, 0},
        FloatCase{"TwoSigns", "--1", ENumberStatus::Malformed, 0},
        FloatCase{"PlusMinus", "+-1", ENumberStatus::Malformed, 0},
        FloatCase{"OpenExponent", "1e", ENumberStatus::Malformed, 0},
        FloatCase{"CommaDecimal", "1,5", ENumberStatus::Malformed, 0},
        FloatCase{"TrailingGarbage", "2.5x", ENumberStatus::Malformed, 0},
        FloatCase{"BarePrefix", "0x", ENumberStatus::Malformed, 0},
        FloatCase{"HexOpenExponent", "0x1p", ENumberStatus::Malformed, 0},
        FloatCase{"HexInfinity", "0xinf", ENumberStatus::Malformed, 0},
        FloatCase{"NotANumber", "nan", ENumberStatus::Malformed, 0},
        FloatCase{"NotANumberWithPayload", "nan(1)", ENumberStatus::Malformed, 0},
        FloatCase{"InfinityWhenNotAllowed", "inf", ENumberStatus::Malformed, 0},
        FloatCase{"EmbeddedNul", std::string("1\0" "5", 3), ENumberStatus::Malformed, 0},
        FloatCase{"Word", "fast", ENumberStatus::Malformed, 0}),
    kCaseName);

TEST(FloatText, InfinityOnlyWhenTheRuleAllowsIt) {
    const GenICam::SFloatRule schema{.AllowInfinity = true};
    double value = 0;
    EXPECT_EQ(GenICam::ParseFloat("INF", value, schema), ENumberStatus::Ok);
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(GenICam::ParseFloat("-infinity", value, schema), ENumberStatus::Ok);
    EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
    // Still no NaN, and an overflowing number is not taken for infinity.
    EXPECT_EQ(GenICam::ParseFloat("NaN", value, schema), ENumberStatus::Malformed);
    EXPECT_EQ(GenICam::ParseFloat("1e999", value, schema), ENumberStatus::OutOfRange);
}

TEST(NumberTextError, NamesTheTextAndTheRange) {
    EXPECT_EQ(GenICam::IntegerTextError(ENumberStatus::Malformed, "12x"), "'12x' is not an integer");
    EXPECT_EQ(GenICam::IntegerTextError(ENumberStatus::OutOfRange, "-18446744073709551615"),
              "'-18446744073709551615' out of range -9223372036854775808..9223372036854775807");
    EXPECT_EQ(GenICam::IntegerTextError(ENumberStatus::OutOfRange, "5000", {.Min = 0, .Max = 4095}),
              "'5000' out of range 0..4095");
    EXPECT_EQ(GenICam::FloatTextError(ENumberStatus::Malformed, "fast"), "'fast' is not a number");
    EXPECT_EQ(GenICam::FloatTextError(ENumberStatus::OutOfRange, "1e999"), "'1e999' does not fit in a double");
}

TEST(NumberTextError, CutsALongTextSoTheRangeSurvives) {
    const std::string message = GenICam::IntegerTextError(ENumberStatus::OutOfRange, std::string(5000, '9'));
    EXPECT_EQ(message, "'" + std::string(61, '9') + "...' out of range -9223372036854775808..9223372036854775807");
}

}  // namespace
