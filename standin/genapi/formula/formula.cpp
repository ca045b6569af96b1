#include "formula.h"

#include <genapi/exceptions.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace GenApi {
namespace Formula {

namespace {

constexpr const char* kSource = "genapi/formula";
// Error messages quote the formula; longer texts are cut so the position still fits.
constexpr size_t kQuotedLength = 80;

enum Op : uint8_t {
    OpEnd,
    OpConst,
    OpVar,
    OpAdd,
    OpSub,
    OpMul,
    OpDiv,
    OpMod,
    OpPow,
    OpAnd,
    OpOr,
    OpXor,
    OpShl,
    OpShr,
    OpEq,
    OpNe,
    OpLt,
    OpGt,
    OpLe,
    OpGe,
    OpNeg,
    OpNot,
    OpLogicalNot,
    OpBool,
    OpJumpIfZero, // pops the condition
    OpAndJump,    // top == 0: leave 0 and jump; else pop
    OpOrJump,     // top != 0: leave 1 and jump; else pop
    OpJump,
    OpSgn,
    OpAbs,
    OpExp,
    OpLn,
    OpLg,
    OpSqrt,
    OpSin,
    OpCos,
    OpTan,
    OpAsin,
    OpAcos,
    OpAtan,
    OpTrunc,
    OpFloor,
    OpCeil,
    OpRound,
    OpRoundDigits,
};

// A binary operator whose right operand is a variable or a constant takes it from the instruction
// instead of the stack: one dispatch less per operand, which is most of the cost of short formulas.
constexpr uint8_t kWithVariable = 64;
constexpr uint8_t kWithConstant = 128;
static_assert(OpRoundDigits < kWithVariable);

bool IsBinary(uint8_t op) { return op >= OpAdd && op <= OpGe; }

struct Function {
    const char* name;
    uint8_t op;     // with one argument
    uint8_t opTwo;  // with two arguments, OpEnd when not allowed
    bool floatOnly;
};

constexpr Function kFunctions[] = {
    {"SGN", OpSgn, OpEnd, false},     {"NEG", OpNeg, OpEnd, false},     {"ABS", OpAbs, OpEnd, true},
    {"EXP", OpExp, OpEnd, true},      {"LN", OpLn, OpEnd, true},        {"LG", OpLg, OpEnd, true},
    {"SQRT", OpSqrt, OpEnd, true},    {"SIN", OpSin, OpEnd, true},      {"COS", OpCos, OpEnd, true},
    {"TAN", OpTan, OpEnd, true},      {"ASIN", OpAsin, OpEnd, true},    {"ACOS", OpAcos, OpEnd, true},
    {"ATAN", OpAtan, OpEnd, true},    {"TRUNC", OpTrunc, OpEnd, true},  {"FLOOR", OpFloor, OpEnd, true},
    {"CEIL", OpCeil, OpEnd, true},    {"ROUND", OpRound, OpRoundDigits, true},
};

// Truncates toward zero, saturating at the int64 limits; NaN gives 0.
int64_t ToInteger(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

template <class T, class V>
T Convert(V value) {
    if constexpr (std::is_same_v<T, int64_t> && std::is_same_v<V, double>)
        return ToInteger(value);
    else
        return static_cast<T>(value);
}

// Two's-complement wrapping, done on uint64 where overflow is defined.
int64_t WrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t WrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t WrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// The same saturating at the int64 limits, for evaluations that must not fold a range over.
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
int64_t SaturateAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b < 0 ? kIntMin : kIntMax) : r;
}
int64_t SaturateSub(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? kIntMax : kIntMin) : r;
}
int64_t SaturateMul(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? kIntMin : kIntMax) : r;
}

int64_t ShiftLeft(int64_t value, int64_t count);

int64_t ShiftRight(int64_t value, int64_t count) {
    if (count < 0)
        return count <= -64 ? 0 : ShiftLeft(value, -count);
    if (count >= 64)
        return value < 0 ? -1 : 0;
    return value >> count;
}

int64_t ShiftLeft(int64_t value, int64_t count) {
    if (count < 0)
        return count <= -64 ? (value < 0 ? -1 : 0) : ShiftRight(value, -count);
    if (count >= 64)
        return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(value) << count);
}

// value * 2^count, saturating; a negative count shifts right, where nothing can overflow.
int64_t SaturateShiftLeft(int64_t value, int64_t count) {
    if (count < 0 || value == 0)
        return ShiftLeft(value, count);
    const int64_t limit = value < 0 ? kIntMin : kIntMax;
    if (count >= 64 || (value < 0 ? value < (kIntMin >> count) : value > (kIntMax >> count)))
        return limit;
    return ShiftLeft(value, count);
}

// The binary operators of both modes; the bitwise ones work on the truncated integer values.
// S: integer arithmetic saturates instead of wrapping.
template <class T, bool S> T Add(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>) return S ? SaturateAdd(a, b) : WrapAdd(a, b); else return a + b;
}
template <class T, bool S> T Subtract(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>) return S ? SaturateSub(a, b) : WrapSub(a, b); else return a - b;
}
template <class T, bool S> T Multiply(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>) return S ? SaturateMul(a, b) : WrapMul(a, b); else return a * b;
}
template <class T, bool> T BitAnd(T a, T b) { return static_cast<T>(Convert<int64_t>(a) & Convert<int64_t>(b)); }
template <class T, bool> T BitOr(T a, T b) { return static_cast<T>(Convert<int64_t>(a) | Convert<int64_t>(b)); }
template <class T, bool> T BitXor(T a, T b) { return static_cast<T>(Convert<int64_t>(a) ^ Convert<int64_t>(b)); }
template <class T, bool S> T Shl(T a, T b) {
    const int64_t value = Convert<int64_t>(a), count = Convert<int64_t>(b);
    return static_cast<T>(S ? SaturateShiftLeft(value, count) : ShiftLeft(value, count));
}
template <class T, bool S> T Shr(T a, T b) {
    const int64_t value = Convert<int64_t>(a), count = Convert<int64_t>(b);
    if (S && count < 0)
        return static_cast<T>(SaturateShiftLeft(value, count <= -64 ? 64 : -count));
    return static_cast<T>(ShiftRight(value, count));
}
template <class T, bool> T Equal(T a, T b) { return a == b ? 1 : 0; }
template <class T, bool> T NotEqual(T a, T b) { return a != b ? 1 : 0; }
template <class T, bool> T Less(T a, T b) { return a < b ? 1 : 0; }
template <class T, bool> T Greater(T a, T b) { return a > b ? 1 : 0; }
template <class T, bool> T LessEqual(T a, T b) { return a <= b ? 1 : 0; }
template <class T, bool> T GreaterEqual(T a, T b) { return a >= b ? 1 : 0; }

// Thrown by the integer operators and turned into a RuntimeException naming the formula, so that
// the operators stay free functions.
struct DivisionByZero {};

template <class T, bool S>
T Divide(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>) {
        if (b == 0)
            throw DivisionByZero();
        // INT64_MIN / -1 overflows; it wraps back to INT64_MIN like the other operators.
        if (b == -1)
            return S ? SaturateSub(0, a) : WrapSub(0, a);
        return a / b;
    } else {
        return a / b;
    }
}

template <class T, bool>
T Remainder(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>) {
        if (b == 0)
            throw DivisionByZero();
        return b == -1 ? 0 : a % b;
    } else {
        return std::fmod(a, b);
    }
}

// base ** n with wrapping (or saturating); a negative n gives the truncated reciprocal.
int64_t IntegerPower(int64_t base, int64_t n, bool saturate) {
    if (n < 0) {
        if (base == 0)
            throw DivisionByZero();
        return base == 1 ? 1 : base == -1 ? ((n & 1) ? -1 : 1) : 0;
    }
    if (saturate) {
        // The sign comes in with the lowest bit of n; the squares after it are positive.
        int64_t result = 1;
        int64_t factor = base;
        for (uint64_t e = static_cast<uint64_t>(n); e; e >>= 1) {
            if (e & 1)
                result = SaturateMul(result, factor);
            if (e > 1)
                factor = SaturateMul(factor, factor);
        }
        return result;
    }
    uint64_t result = 1;
    uint64_t factor = static_cast<uint64_t>(base);
    for (uint64_t e = static_cast<uint64_t>(n); e; e >>= 1) {
        if (e & 1)
            result *= factor;
        factor *= factor;
    }
    return static_cast<int64_t>(result);
}

template <class T, bool S>
T Power(T a, T b) {
    if constexpr (std::is_same_v<T, int64_t>)
        return IntegerPower(a, b, S);
    else
        return std::pow(a, b);
}

// Rounds half away from zero to `digits` decimals (negative: to tens, hundreds, ...).
double RoundDigits(double value, double digits) {
    if (!std::isfinite(value))
        return value;
    // Beyond +-308 the scale would overflow or vanish; no double has digits left there anyway.
    double d = std::clamp(std::trunc(std::isnan(digits) ? 0.0 : digits), -308.0, 308.0);
    // Dividing by an exact power of ten keeps ROUND(1250, -2) from landing just below the half.
    if (d < 0) {
        double unit = std::pow(10.0, -d);
        return std::round(value / unit) * unit;
    }
    double scale = std::pow(10.0, d);
    double scaled = value * scale;
    if (!std::isfinite(scaled))
        return value;
    return std::round(scaled) / scale;
}

// The decimal exponent of the leading digit of a literal ("123" 2, "0.05" -2, "1e5" 5), to tell
// an overflowing literal from a vanishing one.
int64_t DecimalOrder(const std::string& literal) {
    size_t exponentAt = literal.find_first_of("eE");
    std::string mantissa = literal.substr(0, exponentAt);
    int64_t exponent = 0;
    if (exponentAt != std::string::npos) {
        const char* first = literal.data() + exponentAt + 1;
        const char* last = literal.data() + literal.size();
        bool negative = *first == '-';
        if (*first == '+' || *first == '-')
            ++first;
        if (std::from_chars(first, last, exponent).ec == std::errc::result_out_of_range)
            exponent = std::numeric_limits<int32_t>::max();
        exponent = std::min<int64_t>(exponent, std::numeric_limits<int32_t>::max());
        if (negative)
            exponent = -exponent;
    }
    size_t point = std::min(mantissa.find('.'), mantissa.size());
    size_t nonZero = mantissa.find_first_of("123456789");
    if (nonZero == std::string::npos)
        return std::numeric_limits<int64_t>::min();
    int64_t order = nonZero < point ? static_cast<int64_t>(point - nonZero) - 1
                                    : static_cast<int64_t>(point) - static_cast<int64_t>(nonZero);
    return order + exponent;
}

// The compiler: a recursive-descent parser that emits postfix code as it goes.
struct Token {
    enum Kind { End, Number, Name, Operator, LParen, RParen, Comma, Question, Colon } kind = End;
    size_t begin = 0;
    size_t end = 0;
    uint8_t op = OpEnd; // Operator: the binary opcode; unary-capable ones are recognised by text
    bool isFloat = false;
    int64_t integer = 0;
    double real = 0;
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

class Compiler {
public:
    Compiler(CompiledFormula& out, const std::vector<std::string>& names)
        : m_out(out), m_text(out.m_text), m_names(names) {}

    void Run() {
        m_out.m_uses.assign(m_names.size(), false);
        Next();
        if (m_token.kind == Token::End)
            Fail(m_token.begin, "empty formula");
        ParseConditional();
        if (m_token.kind != Token::End)
            Fail(m_token.begin, "unexpected '%s'", TokenText().c_str());
        Emit(OpEnd);
        m_out.m_code.shrink_to_fit();
    }

private:
    using Instruction = CompiledFormula::Instruction;

    struct Nesting {
        explicit Nesting(Compiler& c) : compiler(c) {
            if (++compiler.m_nesting > CompiledFormula::kMaxNesting)
                compiler.Fail(compiler.m_token.begin, "formula nested too deeply");
        }
        ~Nesting() { --compiler.m_nesting; }
        Compiler& compiler;
    };

    [[noreturn]] void Fail(size_t position, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        std::string problem = GenICam::FormatDescriptionV(format, args);
        va_end(args);
        std::string quoted = m_text.size() > kQuotedLength ? m_text.substr(0, kQuotedLength) + "..." : m_text;
        GC_THROW(RuntimeException, kSource, "Formula \"%s\": %s at position %zu", quoted.c_str(), problem.c_str(),
                 position + 1);
    }

    std::string TokenText() const {
        std::string text = m_text.substr(m_token.begin, std::min<size_t>(m_token.end - m_token.begin, 40));
        return m_token.kind == Token::End ? std::string("end of formula") : text;
    }

    // --- Lexer ---

    void Next() {
        size_t p = m_pos;
        while (p < m_text.size() && IsSpace(m_text[p]))
            ++p;
        m_token = Token{};
        m_token.begin = p;
        if (p >= m_text.size()) {
            m_token.end = m_pos = p;
            return;
        }
        char c = m_text[p];
        if (IsDigit(c) || (c == '.' && p + 1 < m_text.size() && IsDigit(m_text[p + 1]))) {
            m_pos = LexNumber(p);
            return;
        }
        if (IsNameStart(c)) {
            size_t e = p + 1;
            while (e < m_text.size() && IsNameChar(m_text[e]))
                ++e;
            m_token.kind = Token::Name;
            m_token.end = m_pos = e;
            return;
        }
        char n = p + 1 < m_text.size() ? m_text[p + 1] : '\0';
        size_t length = 1;
        Token::Kind kind = Token::Operator;
        uint8_t op = OpEnd;
        switch (c) {
        case '(': kind = Token::LParen; break;
        case ')': kind = Token::RParen; break;
        case ',': kind = Token::Comma; break;
        case '?': kind = Token::Question; break;
        case ':': kind = Token::Colon; break;
        case '+': op = OpAdd; break;
        case '-': op = OpSub; break;
        case '/': op = OpDiv; break;
        case '%': op = OpMod; break;
        case '^': op = OpXor; break;
        case '~': op = OpNot; break;
        case '*':
            if (n == '*') { op = OpPow; length = 2; } else op = OpMul;
            break;
        case '&':
            if (n == '&') { op = OpAndJump; length = 2; } else op = OpAnd;
            break;
        case '|':
            if (n == '|') { op = OpOrJump; length = 2; } else op = OpOr;
            break;
        case '=':
            op = OpEq;
            length = n == '=' ? 2 : 1;
            break;
        case '!':
            if (n == '=') { op = OpNe; length = 2; } else op = OpLogicalNot;
            break;
        case '<':
            if (n == '>') { op = OpNe; length = 2; }
            else if (n == '=') { op = OpLe; length = 2; }
            else if (n == '<') { op = OpShl; length = 2; }
            else op = OpLt;
            break;
        case '>':
            if (n == '=') { op = OpGe; length = 2; }
            else if (n == '>') { op = OpShr; length = 2; }
            else op = OpGt;
            break;
        default:
            if (c > ' ' && c < 0x7f)
                Fail(p, "unexpected character '%c'", c);
            Fail(p, "unexpected byte 0x%02X", static_cast<unsigned char>(c));
        }
        m_token.kind = kind;
        m_token.op = op;
        m_token.end = m_pos = p + length;
    }

    size_t LexNumber(size_t p) {
        const char* text = m_text.data();
        size_t e = p;
        m_token.kind = Token::Number;
        if (text[p] == '0' && p + 1 < m_text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
            e = p + 2;
            uint64_t value = 0;
            int significant = 0;
            while (e < m_text.size() && std::isxdigit(static_cast<unsigned char>(text[e]))) {
                char d = text[e];
                unsigned digit = IsDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10;
                if (significant > 0 || digit != 0)
                    ++significant;
                if (significant > 16)
                    Fail(p, "hexadecimal literal exceeds 64 bits");
                value = value << 4 | digit;
                ++e;
            }
            if (e == p + 2)
                Fail(p, "hexadecimal digits expected");
            m_token.integer = static_cast<int64_t>(value);
            m_token.real = static_cast<double>(m_token.integer);
        } else {
            while (e < m_text.size() && IsDigit(text[e]))
                ++e;
            if (e < m_text.size() && text[e] == '.') {
                m_token.isFloat = true;
                ++e;
                while (e < m_text.size() && IsDigit(text[e]))
                    ++e;
            }
            if (e < m_text.size() && (text[e] == 'e' || text[e] == 'E')) {
                size_t x = e + 1;
                if (x < m_text.size() && (text[x] == '+' || text[x] == '-'))
                    ++x;
                if (x < m_text.size() && IsDigit(text[x])) {
                    m_token.isFloat = true;
                    e = x;
                    while (e < m_text.size() && IsDigit(text[e]))
                        ++e;
                }
            }
            // from_chars reads no leading '.', so parse ".5" as "0.5".
            std::string digits = text[p] == '.' ? "0" + m_text.substr(p, e - p) : m_text.substr(p, e - p);
            const char* first = digits.data();
            const char* last = first + digits.size();
            auto realResult = std::from_chars(first, last, m_token.real);
            if (realResult.ec == std::errc::result_out_of_range)
                m_token.real = DecimalOrder(digits) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
            if (m_token.isFloat) {
                m_token.integer = ToInteger(m_token.real);
            } else {
                uint64_t value = 0;
                auto intResult = std::from_chars(first, last, value);
                if (intResult.ec == std::errc::result_out_of_range && m_out.m_mode == Mode::Integer)
                    Fail(p, "integer literal exceeds 64 bits");
                m_token.integer = static_cast<int64_t>(value);
            }
        }
        if (e < m_text.size() && IsNameChar(text[e]))
            Fail(p, "malformed number");
        m_token.end = e;
        return e;
    }

    // --- Code generation ---

    static int StackEffect(uint8_t op) {
        switch (op) {
        case OpConst:
        case OpVar: return 1;
        case OpEnd:
        case OpNeg:
        case OpNot:
        case OpLogicalNot:
        case OpBool:
        case OpJump:
        case OpSgn:
        case OpAbs:
        case OpExp:
        case OpLn:
        case OpLg:
        case OpSqrt:
        case OpSin:
        case OpCos:
        case OpTan:
        case OpAsin:
        case OpAcos:
        case OpAtan:
        case OpTrunc:
        case OpFloor:
        case OpCeil:
        case OpRound: return 0;
        default: return -1; // binary operators and the conditional jumps (on their fall-through path)
        }
    }

    size_t Emit(uint8_t op, int32_t arg = 0, int64_t integer = 0, double real = 0) {
        std::vector<Instruction>& code = m_out.m_code;
        // Fusing is wrong when a jump lands between the operand and the operator: the jumping
        // path would skip the operator.
        if (IsBinary(op) && !code.empty() && m_label != code.size() &&
            (code.back().op == OpVar || code.back().op == OpConst)) {
            code.back().op = static_cast<uint8_t>(op + (code.back().op == OpVar ? kWithVariable : kWithConstant));
            m_stack += StackEffect(op);
            return code.size() - 1;
        }
        Instruction instruction;
        instruction.op = op;
        instruction.arg = arg;
        instruction.integer = integer;
        instruction.real = real;
        m_out.m_code.push_back(instruction);
        m_stack += StackEffect(op);
        if (m_stack > CompiledFormula::kMaxStack)
            Fail(m_token.begin, "formula too complex");
        return m_out.m_code.size() - 1;
    }

    void PatchToHere(size_t jump) {
        m_label = m_out.m_code.size();
        m_out.m_code[jump].arg = static_cast<int32_t>(m_label);
    }

    void Expect(Token::Kind kind, const char* what) {
        if (m_token.kind != kind)
            Fail(m_token.begin, "%s expected instead of '%s'", what, TokenText().c_str());
        Next();
    }

    // --- Parser: recursive descent, binary operators by precedence climbing ---

    void ParseConditional() {
        ParseBinary(0);
        if (m_token.kind != Token::Question)
            return;
        Nesting nesting(*this);
        Next();
        size_t toElse = Emit(OpJumpIfZero);
        int base = m_stack;
        ParseConditional();
        Expect(Token::Colon, "':'");
        size_t toEnd = Emit(OpJump);
        PatchToHere(toElse);
        m_stack = base;
        ParseConditional();
        PatchToHere(toEnd);
    }

    // Left-associative levels, lowest first; -1 for an operator of none (or no operator).
    static int LevelOf(const Token& token) {
        if (token.kind != Token::Operator)
            return -1;
        switch (token.op) {
        case OpOrJump: return 0;
        case OpAndJump: return 1;
        case OpOr: return 2;
        case OpXor: return 3;
        case OpAnd: return 4;
        case OpEq: case OpNe: return 5;
        case OpLt: case OpGt: case OpLe: case OpGe: return 6;
        case OpShl: case OpShr: return 7;
        case OpAdd: case OpSub: return 8;
        case OpMul: case OpDiv: case OpMod: return 9;
        default: return -1;
        }
    }

    // Operators of level minLevel and above, by precedence climbing: one frame per level actually
    // used rather than one per level that exists, so a bracket costs a few frames of stack.
    void ParseBinary(int minLevel) {
        ParsePower();
        for (int level = LevelOf(m_token); level >= minLevel; level = LevelOf(m_token)) {
            uint8_t op = m_token.op;
            Next();
            if (op == OpAndJump || op == OpOrJump) {
                size_t jump = Emit(op);
                ParseBinary(level + 1);
                Emit(OpBool);
                PatchToHere(jump);
            } else {
                ParseBinary(level + 1);
                Emit(op);
            }
        }
    }

    void ParsePower() {
        ParseUnary();
        if (m_token.kind == Token::Operator && m_token.op == OpPow) {
            Nesting nesting(*this);
            Next();
            ParsePower();
            Emit(OpPow);
        }
    }

    void ParseUnary() {
        if (m_token.kind == Token::Operator &&
            (m_token.op == OpAdd || m_token.op == OpSub || m_token.op == OpNot || m_token.op == OpLogicalNot)) {
            uint8_t op = m_token.op;
            Nesting nesting(*this);
            Next();
            ParseUnary();
            if (op == OpSub)
                Emit(OpNeg);
            else if (op != OpAdd)
                Emit(op);
            return;
        }
        ParsePrimary();
    }

    void ParsePrimary() {
        switch (m_token.kind) {
        case Token::Number:
            Emit(OpConst, 0, m_token.integer, m_token.real);
            Next();
            return;
        case Token::LParen: {
            Nesting nesting(*this);
            Next();
            ParseConditional();
            Expect(Token::RParen, "')'");
            return;
        }
        case Token::Name: {
            Token name = m_token;
            Next();
            if (m_token.kind == Token::LParen)
                ParseCall(name);
            else
                EmitName(name);
            return;
        }
        case Token::End: Fail(m_token.begin, "operand expected at end of formula");
        default: Fail(m_token.begin, "operand expected instead of '%s'", TokenText().c_str());
        }
    }

    void EmitName(const Token& name) {
        std::string_view text(m_text.data() + name.begin, name.end - name.begin);
        for (size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == text) {
                m_out.m_uses[i] = true;
                Emit(OpVar, static_cast<int32_t>(i));
                return;
            }
        }
        bool pi = text == "PI";
        if (pi || text == "E") {
            if (m_out.m_mode != Mode::Float)
                Fail(name.begin, "constant %s is only available in float formulas", pi ? "PI" : "E");
            double value = pi ? 3.14159265358979323846 : 2.71828182845904523536;
            Emit(OpConst, 0, ToInteger(value), value);
            return;
        }
        std::string shown(text.substr(0, 60));
        Fail(name.begin, "unknown variable '%s'", shown.c_str());
    }

    void ParseCall(const Token& name) {
        std::string upper(m_text.data() + name.begin, name.end - name.begin);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Function* function = nullptr;
        for (const Function& f : kFunctions)
            if (upper == f.name)
                function = &f;
        if (!function)
            Fail(name.begin, "unknown function '%s'", upper.substr(0, 60).c_str());
        if (function->floatOnly && m_out.m_mode != Mode::Float)
            Fail(name.begin, "function %s is only available in float formulas", function->name);
        Nesting nesting(*this);
        Next(); // '('
        int count = 0;
        for (;;) {
            ParseConditional();
            ++count;
            if (m_token.kind != Token::Comma)
                break;
            if (count == 2 || function->opTwo == OpEnd)
                Fail(m_token.begin, "too many arguments to %s", function->name);
            Next();
        }
        Expect(Token::RParen, "')'");
        Emit(count == 2 ? function->opTwo : function->op);
    }

    CompiledFormula& m_out;
    const std::string& m_text;
    const std::vector<std::string>& m_names;
    Token m_token;
    size_t m_pos = 0;
    int m_nesting = 0;
    int m_stack = 0;
    size_t m_label = static_cast<size_t>(-1); // the latest jump target
};

CompiledFormula CompiledFormula::Compile(const std::string& text, const std::vector<std::string>& variableNames,
                                         Mode mode) {
    CompiledFormula formula;
    formula.m_text = text;
    formula.m_mode = mode;
    Compiler(formula, variableNames).Run();
    return formula;
}

void CompiledFormula::ThrowDivisionByZero() const {
    std::string quoted = m_text.size() > kQuotedLength ? m_text.substr(0, kQuotedLength) + "..." : m_text;
    GC_THROW(RuntimeException, kSource, "Formula \"%s\": division by zero", quoted.c_str());
}

namespace {
template <class T, class Instruction>
T Constant(const Instruction& in) {
    if constexpr (std::is_same_v<T, int64_t>)
        return in.integer;
    else
        return in.real;
}
} // namespace

template <class T, bool S, class V>
T CompiledFormula::Run(const V* variables) const {
    constexpr bool kInteger = std::is_same_v<T, int64_t>;
    // The topmost value lives in `top`, the ones under it in `stack`, so that most instructions
    // touch no memory but their own.
    // The first push stores the unused initial `top`, so the stack never holds more than the
    // kMaxStack values the compiler allows.
    T stack[kMaxStack];
    T* next = stack; // where the next push stores `top`
    T top = 0;
    const Instruction* code = m_code.data();
    for (size_t pc = 0;; ++pc) {
        const Instruction& in = code[pc];
        switch (in.op) {
        case OpEnd: return top;
        case OpConst:
            *next++ = top;
            top = Constant<T>(in);
            break;
        case OpVar:
            *next++ = top;
            top = Convert<T>(variables[in.arg]);
            break;
#define VOVEDO_BINARY(op, function)                                                                                \
    case op: top = function<T, S>(*--next, top); break;                                                          \
    case op + kWithVariable: top = function<T, S>(top, Convert<T>(variables[in.arg])); break;                     \
    case op + kWithConstant: top = function<T, S>(top, Constant<T>(in)); break;
            VOVEDO_BINARY(OpAdd, Add)
            VOVEDO_BINARY(OpSub, Subtract)
            VOVEDO_BINARY(OpMul, Multiply)
            VOVEDO_BINARY(OpDiv, Divide)
            VOVEDO_BINARY(OpMod, Remainder)
            VOVEDO_BINARY(OpPow, Power)
            VOVEDO_BINARY(OpAnd, BitAnd)
            VOVEDO_BINARY(OpOr, BitOr)
            VOVEDO_BINARY(OpXor, BitXor)
            VOVEDO_BINARY(OpShl, Shl)
            VOVEDO_BINARY(OpShr, Shr)
            VOVEDO_BINARY(OpEq, Equal)
            VOVEDO_BINARY(OpNe, NotEqual)
            VOVEDO_BINARY(OpLt, Less)
            VOVEDO_BINARY(OpGt, Greater)
            VOVEDO_BINARY(OpLe, LessEqual)
            VOVEDO_BINARY(OpGe, GreaterEqual)
#undef VOVEDO_BINARY
        case OpNeg:
            if constexpr (kInteger)
                top = S ? SaturateSub(0, top) : WrapSub(0, top);
            else
                top = -top;
            break;
        case OpNot: top = static_cast<T>(~Convert<int64_t>(top)); break;
        case OpLogicalNot: top = top == 0 ? 1 : 0; break;
        case OpBool: top = top != 0 ? 1 : 0; break;
        case OpJumpIfZero: {
            bool zero = top == 0;
            top = *--next;
            if (zero)
                pc = in.arg - 1;
            break;
        }
        case OpAndJump:
            if (top == 0) {
                top = 0; // also turns -0.0 into 0
                pc = in.arg - 1;
            } else {
                top = *--next;
            }
            break;
        case OpOrJump:
            if (top != 0) {
                top = 1;
                pc = in.arg - 1;
            } else {
                top = *--next;
            }
            break;
        case OpJump: pc = in.arg - 1; break;
        case OpSgn: top = top > 0 ? 1 : top < 0 ? -1 : 0; break;
        // Only float formulas reach the remaining functions.
#define VOVEDO_MATH(op, function)                                                                                  \
    case op: top = Convert<T>(function(static_cast<double>(top))); break;
            VOVEDO_MATH(OpAbs, std::fabs)
            VOVEDO_MATH(OpExp, std::exp)
            VOVEDO_MATH(OpLn, std::log)
            VOVEDO_MATH(OpLg, std::log10)
            VOVEDO_MATH(OpSqrt, std::sqrt)
            VOVEDO_MATH(OpSin, std::sin)
            VOVEDO_MATH(OpCos, std::cos)
            VOVEDO_MATH(OpTan, std::tan)
            VOVEDO_MATH(OpAsin, std::asin)
            VOVEDO_MATH(OpAcos, std::acos)
            VOVEDO_MATH(OpAtan, std::atan)
            VOVEDO_MATH(OpTrunc, std::trunc)
            VOVEDO_MATH(OpFloor, std::floor)
            VOVEDO_MATH(OpCeil, std::ceil)
            VOVEDO_MATH(OpRound, std::round)
#undef VOVEDO_MATH
        case OpRoundDigits:
            top = Convert<T>(RoundDigits(static_cast<double>(*--next), static_cast<double>(top)));
            break;
        }
    }
}

template <bool S>
int64_t CompiledFormula::IntegerResult(const int64_t* variables) const {
    if (m_code.empty())
        GC_THROW(LogicalErrorException, kSource, "Formula not compiled");
    try {
        if (m_mode == Mode::Integer)
            return Run<int64_t, S>(variables);
        return ToInteger(Run<double>(variables));
    } catch (const DivisionByZero&) {
        ThrowDivisionByZero();
    }
}

int64_t CompiledFormula::EvaluateInteger(const int64_t* variables) const { return IntegerResult<false>(variables); }

int64_t CompiledFormula::EvaluateIntegerSaturating(const int64_t* variables) const {
    return IntegerResult<true>(variables);
}

double CompiledFormula::EvaluateFloat(const double* variables) const {
    if (m_code.empty())
        GC_THROW(LogicalErrorException, kSource, "Formula not compiled");
    try {
        if (m_mode == Mode::Float)
            return Run<double>(variables);
        return static_cast<double>(Run<int64_t>(variables));
    } catch (const DivisionByZero&) {
        ThrowDivisionByZero();
    }
}

} // namespace Formula
} // namespace GenApi
