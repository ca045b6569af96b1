#include "formula/formula.h"

#include <genapi/exceptions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using GenApi::Formula::CompiledFormula;
using GenApi::Formula::Mode;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kPi = 3.14159265358979323846;

// The variables every table formula may use; F differs between the modes (2.5 is 2 as an integer).
const std::vector<std::string> kNames = {"A", "B", "C", "Gain.Max", "N", "F", "Big"};
const int64_t kIntegerValues[] = {3, 4, 5, 100, -7, 2, kMax};
const double kFloatValues[] = {3, 4, 5, 100, -7, 2.5, 9.2e18};

struct Case {
    const char* name;
    const char* text;
    std::optional<int64_t> integer; // expected in integer mode; none: not an integer formula
    std::optional<double> real;     // expected in float mode; none: not a float formula
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormulaValue : public testing::TestWithParam<Case> {};

TEST_P(FormulaValue, EvaluatesInEachMode) {
    const Case& c = GetParam();
    if (c.integer) {
        CompiledFormula f = CompiledFormula::Compile(c.text, kNames, Mode::Integer);
        EXPECT_EQ(f.EvaluateInteger(kIntegerValues), *c.integer) << "integer mode";
    }
    if (c.real) {
        CompiledFormula f = CompiledFormula::Compile(c.text, kNames, Mode::Float);
        double got = f.EvaluateFloat(kFloatValues);
        if (std::isinf(*c.real))
            EXPECT_EQ(got, *c.real) << "float mode";
        else
            EXPECT_NEAR(got, *c.real, 1e-12 * std::max(1.0, std::fabs(*c.real))) << "float mode";
    }
}

constexpr std::nullopt_t kNone = std::nullopt;

const Case kCases[] = {
    // Arithmetic, precedence and associativity.
    {"Add", "10+2", 12, 12},
    {"Parentheses", "(24+2)*2", 52, 52},
    {"MulBeforeAdd", "24+2*8", 40, 40},
    {"SubIsLeftAssociative", "10-4-3", 3, 3},
    {"DivIsLeftAssociative", "100/10/5", 2, 2},
    {"DivisionTruncatesInIntegerMode", "10/4", 2, 2.5},
    {"DivisionTruncatesTowardZero", "-7/2", -3, -3.5},
    {"Remainder", "10%3", 1, 1},
    {"RemainderTakesDividendSign", "-7%3", -1, -1},
    {"FloatRemainder", "7.5%2", 1, 1.5},
    {"RemainderBeforeAdd", "1+7%4", 4, 4},
    {"Power", "2**10", 1024, 1024},
    {"PowerBeforeMul", "2**10*2", 2048, 2048},
    {"PowerIsRightAssociative", "2**3**2", 512, 512},
    {"UnaryMinusBindsTighterThanPower", "-2**2", 4, 4},
    {"PowerOfNegativeExponent", "2**-1", 0, 0.5},
    {"PowerMinusOneNegativeExponent", "(-1)**-3", -1, -1},
    {"PowerZeroZero", "0**0", 1, 1},
    {"UnaryMinus", "-1", -1, -1},
    {"MulByUnaryMinus", "4*-3", -12, -12},
    {"MulByUnaryPlus", "4*+3", 12, 12},
    {"DoubleUnaryMinus", "- -5", 5, 5},
    {"SubtractNegative", "3--2", 5, 5},
    {"FloatLiteralsTruncatedInIntegerMode", "10.1-8.1", 2, 2.0},
    {"FloatLiteralTimesInteger", "2.5*4", 8, 10},
    {"FloatLiteralDivision", "10.0/4", 2, 2.5},
    {"Whitespace", " \t1 +\r\n2 ", 3, 3},
    // Literals.
    {"Hex", "0x10", 16, 16},
    {"HexMixedCase", "0XfF", 255, 255},
    {"LeadingZeroIsDecimal", "0x10 + 010", 26, 26},
    {"HexSixtyFourBits", "0xFFFFFFFFFFFFFFFF", -1, -1},
    {"HexLeadingZerosDoNotCount", "0x0000000000000000001", 1, 1},
    {"Exponent", "1e3", 1000, 1000},
    {"ExponentWithSign", "1.5E+2", 150, 150},
    {"NegativeExponent", "25e-1", 2, 2.5},
    {"LeadingDot", ".5*4", 0, 2},
    {"HexTimesFloat", "0x10 * 1.5", 16, 24},
    {"LargestInteger", "9223372036854775807", kMax, 9223372036854775807.0},
    {"SmallestInteger", "-9223372036854775808", kMin, -9223372036854775808.0},
    {"HugeFloatLiteralSaturates", "1e400", kMax, std::numeric_limits<double>::infinity()},
    {"TinyFloatLiteralIsZero", "1e-400", 0, 0},
    // Integer overflow wraps.
    {"AddWraps", "9223372036854775807+1", kMin, kNone},
    {"MulWraps", "0x4000000000000000*4", 0, kNone},
    {"NegateMinimumWraps", "-(-9223372036854775807-1)", kMin, kNone},
    {"DivideMinimumByMinusOneWraps", "(-9223372036854775807-1)/-1", kMin, kNone},
    {"RemainderByMinusOne", "(-9223372036854775807-1)%-1", 0, kNone},
    {"PowerWraps", "3**64", 8733086111712066817, kNone},
    // Relations.
    {"Greater", "2>1", 1, 1},
    {"GreaterEqualOperands", "2>2", 0, 0},
    {"Less", "1<2", 1, 1},
    {"LessEqualOperands", "2<2", 0, 0},
    {"NotEqual", "1<>2", 1, 1},
    {"NotEqualSame", "1<>1", 0, 0},
    {"NotEqualAlias", "1!=1", 0, 0},
    {"Equal", "1=1", 1, 1},
    {"EqualAlias", "1==1", 1, 1},
    {"EqualDifferent", "1=2", 0, 0},
    {"GreaterEqual", "2>=2", 1, 1},
    {"GreaterEqualFalse", "1>=2", 0, 0},
    {"LessEqual", "2<=2", 1, 1},
    {"LessEqualFalse", "2<=1", 0, 0},
    {"FractionMattersOnlyInFloatMode", "2.1<>2", 0, 1},
    {"FractionEqualInIntegerMode", "2.1=2", 1, 0},
    {"FractionGreaterEqual", "2>=2.1", 1, 0},
    {"RelationBeforeEquality", "2=2<3", 0, 0},
    {"EqualityBeforeBitAnd", "4 & 2=2", 0, 0},
    {"AddBeforeShift", "1<<2+1", 8, 8},
    {"ShiftBeforeRelation", "1<<3 < 9", 1, 1},
    // Bitwise operators.
    {"BitAnd", "255 & 8", 8, 8},
    {"BitOr", "128 | 8", 136, 136},
    {"BitXor", "3 ^ 1", 2, 2},
    {"BitNot", "~255", -256, -256},
    {"AndBeforeXorBeforeOr", "1 | 6 ^ 3 & 5", 7, 7},
    {"BitNotBindsTighterThanOr", "(~(~0xC2000221|0xFEFFFFFF)) ? 2:0", 0, 0},
    {"FloatBitAndTruncates", "5.9 & 3", 1, 1},
    {"ShiftLeft", "1<<4", 16, 16},
    {"ShiftRight", "16>>4", 1, 1},
    {"ShiftRightIsArithmetic", "-16>>2", -4, -4},
    {"ShiftIntoSignBit", "1<<63", kMin, -9223372036854775808.0},
    {"ShiftLeftBy64IsZero", "1<<64", 0, 0},
    {"ShiftRightBy64KeepsSign", "-1>>64", -1, -1},
    {"NegativeShiftLeftShiftsRight", "8<<-2", 2, 2},
    {"NegativeShiftRightShiftsLeft", "8>>-2", 32, 32},
    {"FloatShift", "2.5 << 2", 8, 8},
    // Logic and the conditional.
    {"LogicalAnd", "(2=2)&&(1=1)", 1, 1},
    {"LogicalAndFalse", "(2=2)&&(1=2)", 0, 0},
    {"LogicalOr", "(2=2)||(1=2)", 1, 1},
    {"LogicalOrFalse", "(1=2)||(0=2)", 0, 0},
    {"LogicalAndYieldsOne", "5 && 7", 1, 1},
    {"LogicalOrYieldsOne", "0 || 9", 1, 1},
    {"AndBeforeOr", "1 || 0 && 0", 1, 1},
    {"BitOrBeforeLogicalAnd", "2 && 1 | 0", 1, 1},
    {"AndSkipsRightOperand", "0 && 1/0", 0, 0},
    {"OrSkipsRightOperand", "1 || 1/0", 1, 1},
    {"LogicalNot", "!0", 1, 1},
    {"LogicalNotOfNonZero", "!5", 0, 0},
    {"LogicalNotBindsTighterThanAdd", "!1+1", 1, 1},
    {"ConditionalTrue", "1=1?1:0", 1, 1},
    {"ConditionalFalse", "1=0?1:0", 0, 0},
    {"ConditionalNested", "(0 & 1)=0?((0 & 1)+2):1", 2, 2},
    {"ConditionalIsRightAssociative", "0 ? 1 : 0 ? 2 : 3", 3, 3},
    {"ConditionalInThenBranch", "1 ? 0 ? 4 : 5 : 6", 5, 5},
    {"ConditionalElseTakesWholeSum", "0 ? 2 : 3 + 4", 7, 7},
    {"ConditionalBelowOr", "0 || 1 ? 10 : 20", 10, 10},
    {"ConditionalSkipsUntakenBranch", "A = 3 ? 1 : 1/0", 1, 1},
    {"ConditionalInsideSum", "1 + (A > 2 ? 10 : 20)", 11, 11},
    // Variables.
    {"Product", "A*B*C", 60, 60},
    {"ProductCompare", "A*B*C > 59", 1, 1},
    {"NameWithDot", "Gain.Max - A", 97, 97},
    {"PayloadSize", "A*B*((C+7)/8)", 12, 18},
    {"NegatedFlag", "(N = 0) ? 1 : 0", 0, 0},
    {"NegativeVariable", "N/2", -3, -3.5},
    {"VariableDiffersByMode", "F*2", 4, 5},
    {"LargestIntegerVariable", "Big", kMax, 9.2e18},
    // Functions; SGN and NEG exist in both modes.
    {"SgnPositive", "SGN(2)", 1, 1},
    {"SgnNegative", "SGN(-2.5)", -1, -1},
    {"SgnZero", "SGN(0)", 0, 0},
    {"NegOfNegative", "NEG(-1)", 1, 1},
    {"NegOfFraction", "NEG(-2.5)", 2, 2.5},
    {"FunctionNamesIgnoreCase", "sgn(-3) + Neg(1)", -2, -2},
    {"FunctionOfExpression", "SGN(A - B*C)", -1, -1},
    {"Ln", "LN(E)", kNone, 1},
    {"Lg", "LG(1000)", kNone, 3},
    {"Sqrt", "SQRT(A*A+B*B)", kNone, 5},
    {"Exp", "EXP(1)", kNone, 2.71828182845904523536},
    {"Tan", "TAN(0)", kNone, 0},
    {"Atan", "ATAN(1)", kNone, kPi / 4},
    {"Cos", "COS(PI)", kNone, -1},
    {"Sin", "SIN(-PI/2)", kNone, -1},
    {"Acos", "ACOS(1)", kNone, 0},
    {"Asin", "ASIN(1)", kNone, kPi / 2},
    {"Abs", "ABS(-10.3)", kNone, 10.3},
    {"AbsLarge", "ABS(-10000000000)", kNone, 1e10},
    {"Trunc", "TRUNC(10.7)", kNone, 10},
    {"TruncNegative", "TRUNC(-11.9)", kNone, -11},
    {"Floor", "FLOOR(10.7)", kNone, 10},
    {"FloorNegative", "FLOOR(-11.9)", kNone, -12},
    {"Ceil", "CEIL(10.7)", kNone, 11},
    {"CeilNegative", "CEIL(-11.9)", kNone, -11},
    {"RoundDown", "ROUND(10.1)", kNone, 10},
    {"RoundUp", "ROUND(10.9)", kNone, 11},
    {"RoundNegative", "ROUND(-20.9)", kNone, -21},
    {"RoundHalfAwayFromZero", "ROUND(-2.5) * 10 + ROUND(2.5)", kNone, -27},
    {"RoundToOneDecimal", "ROUND(10.11, 1)", kNone, 10.1},
    {"RoundToOneDecimalCarries", "ROUND(-20.99, 1)", kNone, -21},
    {"RoundToHundreds", "ROUND(1250, -2)", kNone, 1300},
    {"RoundDigitsFromExpression", "ROUND(PI, A+1)", kNone, 3.1416},
    {"NestedFunctions", "ABS(FLOOR(-2.5))", kNone, 3},
    {"Pi", "PI", kNone, kPi},
    {"FloatDivisionByZeroIsInfinite", "1/0", kNone, std::numeric_limits<double>::infinity()},
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, FormulaValue, testing::ValuesIn(kCases), CaseName);

// --- Compile errors: each names the formula, the problem and its 1-based position. ---

struct ErrorCase {
    const char* name;
    std::string text;
    Mode mode;
    size_t position;
    const char* problem;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormulaError : public testing::TestWithParam<ErrorCase> {};

TEST_P(FormulaError, NamesProblemAndPosition) {
    const ErrorCase& c = GetParam();
    try {
        CompiledFormula::Compile(c.text, kNames, c.mode);
        FAIL() << "compiled";
    } catch (const GenICam::RuntimeException& e) {
        std::string description = e.GetDescription();
        EXPECT_NE(description.find(c.problem), std::string::npos) << description;
        EXPECT_NE(description.find("at position " + std::to_string(c.position)), std::string::npos) << description;
    }
}

const ErrorCase kErrors[] = {
    {"Empty", "", Mode::Integer, 1, "empty formula"},
    {"OnlyBlanks", "   ", Mode::Float, 4, "empty formula"},
    {"OpenBracket", "(", Mode::Integer, 2, "operand expected"},
    {"MissingOperand", "1+", Mode::Integer, 3, "operand expected"},
    {"DoubleOperator", "1 = = 1", Mode::Integer, 5, "operand expected"},
    {"UnclosedBracket", "(1", Mode::Integer, 3, "')' expected"},
    {"ExtraBracket", "1)", Mode::Integer, 2, "unexpected ')'"},
    {"TwoOperands", "1 2", Mode::Float, 3, "unexpected '2'"},
    {"MissingColon", "1 ? 2", Mode::Integer, 6, "':' expected"},
    {"BadCharacter", "1 $ 2", Mode::Integer, 3, "unexpected character '$'"},
    {"ControlByte", "1 +\x01", Mode::Float, 4, "unexpected byte 0x01"},
    {"Utf8Byte", "A \xC3\x97 B", Mode::Float, 3, "unexpected byte 0xC3"},
    {"UnknownVariable", "A + X", Mode::Integer, 5, "unknown variable 'X'"},
    {"VariablesAreCaseSensitive", "a", Mode::Float, 1, "unknown variable 'a'"},
    {"UnknownFunction", "UNKNOWN(", Mode::Float, 1, "unknown function 'UNKNOWN'"},
    {"FloatFunctionInIntegerMode", "1 + SQRT(4)", Mode::Integer, 5, "SQRT is only available in float"},
    {"PiInIntegerMode", "2*PI", Mode::Integer, 3, "PI is only available in float"},
    {"TooManyArguments", "ROUND(1,2,3)", Mode::Float, 10, "too many arguments to ROUND"},
    {"SecondArgumentNotAllowed", "SGN(1,2)", Mode::Integer, 6, "too many arguments to SGN"},
    {"NoArgument", "SGN()", Mode::Integer, 5, "operand expected"},
    {"HexWithoutDigits", "1+0x", Mode::Integer, 3, "hexadecimal digits expected"},
    {"HexTooLong", "0x1FFFFFFFFFFFFFFFF", Mode::Integer, 1, "exceeds 64 bits"},
    {"IntegerTooLong", "18446744073709551616", Mode::Integer, 1, "exceeds 64 bits"},
    {"LettersAfterNumber", "12abc", Mode::Integer, 1, "malformed number"},
    {"ExponentWithoutDigits", "2E", Mode::Float, 1, "malformed number"},
    {"TwoDecimalPoints", "1.2.3", Mode::Float, 1, "malformed number"},
    {"NestedTooDeeply", std::string(101, '(') + "1" + std::string(101, ')'), Mode::Integer, 101,
     "nested too deeply"},
};

std::string ErrorName(const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, FormulaError, testing::ValuesIn(kErrors), ErrorName);

// --- Hostile nesting: refused with an exception, never a stack overflow. ---

struct NestingCase {
    const char* name;
    const char* open;  // repeated before the operand
    const char* close; // repeated after it
};

class FormulaNesting : public testing::TestWithParam<NestingCase> {
protected:
    static std::string Nest(const NestingCase& c, int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += c.open;
        text += "1";
        for (int i = 0; i < depth; ++i)
            text += c.close;
        return text;
    }
};

TEST_P(FormulaNesting, DepthLimitHolds) {
    const NestingCase& c = GetParam();
    CompiledFormula ok =
        CompiledFormula::Compile(Nest(c, CompiledFormula::kMaxNesting), {}, Mode::Float);
    EXPECT_TRUE(std::isfinite(ok.EvaluateFloat(nullptr)));
    EXPECT_THROW(CompiledFormula::Compile(Nest(c, CompiledFormula::kMaxNesting + 1), {}, Mode::Float),
                 GenICam::RuntimeException);
    EXPECT_THROW(CompiledFormula::Compile(Nest(c, 200000), {}, Mode::Float), GenICam::RuntimeException);
}

const NestingCase kNesting[] = {
    {"Brackets", "(", ")"},
    {"UnaryMinus", "-", ""},
    {"LogicalNot", "!", ""},
    {"PowerChain", "1**", ""},
    {"ConditionalChain", "0?0:", ""},
    {"FunctionCalls", "SGN(", ")"},
    {"BracketedSums", "1+(", ")"},
};

std::string NestingName(const testing::TestParamInfo<NestingCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, FormulaNesting, testing::ValuesIn(kNesting), NestingName);

TEST(Formula, LongFlatChainNeedsNoNesting) {
    std::string text = "0";
    for (int i = 0; i < 100000; ++i)
        text += "+1";
    EXPECT_EQ(CompiledFormula::Compile(text, {}, Mode::Integer).EvaluateInteger(nullptr), 100000);
}

TEST(Formula, TooManyPendingValuesIsRefused) {
    // Every level leaves nine operands waiting for their right-hand side.
    auto nest = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "1|1^1&1=1<1<<1+1*1**(";
        return text + "1" + std::string(depth, ')');
    };
    EXPECT_EQ(CompiledFormula::Compile(nest(20), {}, Mode::Integer).EvaluateInteger(nullptr), 1);
    try {
        CompiledFormula::Compile(nest(40), {}, Mode::Integer);
        FAIL() << "compiled";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("too complex"), std::string::npos) << e.GetDescription();
    }
}

// --- Division by zero in integer mode throws at evaluation. ---

struct DivisionCase {
    const char* name;
    const char* text;
};

void PrintTo(const DivisionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormulaDivisionByZero : public testing::TestWithParam<DivisionCase> {};

TEST_P(FormulaDivisionByZero, Throws) {
    const DivisionCase& c = GetParam();
    CompiledFormula f = CompiledFormula::Compile(c.text, kNames, Mode::Integer);
    try {
        f.EvaluateInteger(kIntegerValues);
        FAIL() << "evaluated";
    } catch (const GenICam::RuntimeException& e) {
        std::string description = e.GetDescription();
        EXPECT_NE(description.find("division by zero"), std::string::npos) << description;
        EXPECT_NE(description.find(c.text), std::string::npos) << description;
    }
}

const DivisionCase kDivisions[] = {
    {"Literal", "1/0"},
    {"Remainder", "5%0"},
    {"ByVariables", "A/(B-4)"},
    {"ByTruncatedQuotient", "4/(20/10000)"},
    {"ZeroToNegativePower", "0**-1"},
    {"AfterFailedShortCircuit", "0 || A%0"},
    {"InTakenBranch", "A = 3 ? 1/0 : 1"},
};

std::string DivisionName(const testing::TestParamInfo<DivisionCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, FormulaDivisionByZero, testing::ValuesIn(kDivisions), DivisionName);

// --- Saturating integer evaluation: what limits are mapped with, so the ends cannot wrap. ---

struct SaturationCase {
    const char* name;
    const char* text;
    int64_t wrapping;    // EvaluateInteger
    int64_t saturating;  // EvaluateIntegerSaturating
};

void PrintTo(const SaturationCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormulaSaturation : public testing::TestWithParam<SaturationCase> {};

TEST_P(FormulaSaturation, SaturatesWhereIntegerModeWraps) {
    const SaturationCase& c = GetParam();
    CompiledFormula f = CompiledFormula::Compile(c.text, kNames, Mode::Integer);
    EXPECT_EQ(f.EvaluateInteger(kIntegerValues), c.wrapping);
    EXPECT_EQ(f.EvaluateIntegerSaturating(kIntegerValues), c.saturating);
}

// Big is INT64_MAX, N is -7.
const SaturationCase kSaturations[] = {
    {"Add", "Big + 1", kMin, kMax},
    {"AddNegative", "0 - Big - 2 + N", kMax - 7, kMin},
    {"Subtract", "N - Big - 2", kMax - 7, kMin},
    {"Multiply", "Big * 100", -100, kMax},
    {"MultiplyNegative", "Big * N", kMin + 7, kMin},
    {"Negate", "-(0 - Big - 1)", kMin, kMax},
    {"DivideMinByMinusOne", "(0 - Big - 1) / -1", kMin, kMax},
    {"Power", "2 ** 64", 0, kMax},
    {"PowerOfNegativeOddExponent", "(0 - 2) ** 63", kMin, kMin},
    {"PowerOfNegativeBeyond", "(0 - 3) ** 41", 420491770248316829, kMin},
    {"ShiftLeft", "A << 62", kMin + (int64_t{1} << 62), kMax},
    {"ShiftLeftNegative", "N << 61", int64_t{1} << 61, kMin},
    {"ShiftLeftFar", "A << 64", 0, kMax},
    {"ShiftRightByNegative", "A >> -63", kMin, kMax},
    {"SaturatedThenDivided", "Big * 100 / 1000", 0, kMax / 1000},
    {"InRangeIsExact", "A * 100 - B << 2", 1184, 1184},
    {"MinusOneShiftedIntoTheSignBit", "(0 - 1) << 63", kMin, kMin},
};

std::string SaturationName(const testing::TestParamInfo<SaturationCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, FormulaSaturation, testing::ValuesIn(kSaturations), SaturationName);

TEST(Formula, FloatModeDividesWhereIntegerModeFails) {
    EXPECT_DOUBLE_EQ(CompiledFormula::Compile("4/(20/10000)", {}, Mode::Float).EvaluateFloat(nullptr), 2000);
}

// --- Variables, modes and the object itself. ---

TEST(Formula, UsesMarksReferencedVariables) {
    CompiledFormula f = CompiledFormula::Compile("A + C*C + (0 ? Gain.Max : 1)", kNames, Mode::Integer);
    std::vector<bool> expected = {true, false, true, true, false, false, false};
    EXPECT_EQ(f.Uses(), expected);
}

TEST(Formula, VariableHidesConstant) {
    const double values[] = {1.5, 10};
    CompiledFormula f = CompiledFormula::Compile("PI*2 + E", {"PI", "E"}, Mode::Float);
    EXPECT_DOUBLE_EQ(f.EvaluateFloat(values), 13);
    const int64_t integers[] = {2, 10};
    EXPECT_EQ(CompiledFormula::Compile("PI*E", {"PI", "E"}, Mode::Integer).EvaluateInteger(integers), 20);
}

TEST(Formula, FirstOfDuplicateNamesWins) {
    const int64_t values[] = {1, 2};
    CompiledFormula f = CompiledFormula::Compile("X", {"X", "X"}, Mode::Integer);
    EXPECT_EQ(f.EvaluateInteger(values), 1);
    EXPECT_EQ(f.Uses(), (std::vector<bool>{true, false}));
}

TEST(Formula, ExactIntegerVariable) {
    const int64_t values[] = {kMax, kMin};
    CompiledFormula f = CompiledFormula::Compile("A_1", {"A_1"}, Mode::Integer);
    EXPECT_EQ(f.EvaluateInteger(values), kMax);
    EXPECT_EQ(CompiledFormula::Compile("B - 1", {"A", "B"}, Mode::Integer).EvaluateInteger(values), kMax);
}

TEST(Formula, IntegerFormulaEvaluatedWithFloats) {
    CompiledFormula f = CompiledFormula::Compile("A/2", {"A"}, Mode::Integer);
    const double seven[] = {7.9};
    EXPECT_EQ(f.EvaluateFloat(seven), 3.0); // 7.9 enters as 7
    const double huge[] = {1e300};
    EXPECT_EQ(f.EvaluateFloat(huge), static_cast<double>(kMax / 2)); // saturates on the way in
    const double nan[] = {std::nan("")};
    EXPECT_EQ(f.EvaluateFloat(nan), 0.0);
}

TEST(Formula, FloatFormulaEvaluatedWithIntegers) {
    const int64_t seven[] = {7};
    EXPECT_EQ(CompiledFormula::Compile("A/2", {"A"}, Mode::Float).EvaluateInteger(seven), 3);
    EXPECT_EQ(CompiledFormula::Compile("-A/2", {"A"}, Mode::Float).EvaluateInteger(seven), -3);
    EXPECT_EQ(CompiledFormula::Compile("1e300", {}, Mode::Float).EvaluateInteger(nullptr), kMax);
    EXPECT_EQ(CompiledFormula::Compile("-1e300", {}, Mode::Float).EvaluateInteger(nullptr), kMin);
    EXPECT_EQ(CompiledFormula::Compile("0/0", {}, Mode::Float).EvaluateInteger(nullptr), 0);
}

TEST(Formula, KeepsTextAndModeAndCopies) {
    CompiledFormula f = CompiledFormula::Compile("WIDTH_MAX-WIDTH", {"WIDTH_MAX", "WIDTH"}, Mode::Integer);
    EXPECT_EQ(f.Text(), "WIDTH_MAX-WIDTH");
    EXPECT_EQ(f.GetMode(), Mode::Integer);
    EXPECT_TRUE(f.IsCompiled());
    CompiledFormula copy = f;
    f = CompiledFormula::Compile("0", {}, Mode::Float);
    const int64_t values[] = {4096, 1000};
    EXPECT_EQ(copy.EvaluateInteger(values), 3096);
    EXPECT_EQ(f.GetMode(), Mode::Float);
}

TEST(Formula, EmptyObjectRefusesToEvaluate) {
    CompiledFormula f;
    EXPECT_FALSE(f.IsCompiled());
    EXPECT_THROW(f.EvaluateInteger(nullptr), GenICam::LogicalErrorException);
    EXPECT_THROW(f.EvaluateFloat(nullptr), GenICam::LogicalErrorException);
}

TEST(Formula, LongFormulaIsShortenedInMessages) {
    std::string text = std::string(300, '1') + "+";
    try {
        CompiledFormula::Compile(text, {}, Mode::Float);
        FAIL() << "compiled";
    } catch (const GenICam::RuntimeException& e) {
        std::string description = e.GetDescription();
        EXPECT_NE(description.find("...\": operand expected"), std::string::npos) << description;
        EXPECT_NE(description.find("at position 302"), std::string::npos) << description;
    }
}

} // namespace
