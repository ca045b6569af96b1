#pragma once
// The SwissKnife / Converter formula language, compiled once into flat postfix code that evaluates
// with no parsing, no allocation and no recursion.
//
// Language (C-like, lowest to highest precedence):
//   c ? a : b (right) | || | && | "|" | ^ | & | = == <> != | < > <= >= | << >> | + - | * / % |
//   ** (right) | unary - + ~ ! | function call, literal, variable, ( ).
// Unary operators bind tighter than **, so -2**2 is 4. Relations and logic yield 0 or 1; && || and ?:
// evaluate only the operand they need, so "X = 0 ? 0 : 100 / X" never divides by zero.
// Literals: decimal integers (leading zeros stay decimal; in integer mode up to 64 bits, wrapping into
// int64), 0x hexadecimal (up to 64 bits, wrapping in both modes: 0xFFFFFFFFFFFFFFFF is -1), and floats
// with '.' and/or an exponent. Names: a letter or '_' followed by letters, digits, '_' and '.', so
// "Gain.Max" is one name. Variables are case-sensitive, function names are not.
//
// Integer mode: 64-bit two's-complement arithmetic that wraps on overflow; float literals are
// truncated toward zero; / and % truncate toward zero and throw on a zero divisor; x ** n with n < 0
// gives the truncated reciprocal (0 ** n throws); only SGN and NEG are available.
// Float mode: double arithmetic (IEEE results for x / 0); % is the floating remainder; & | ^ ~ << >>
// work on the operands truncated (saturating) to 64-bit integers; every function and the constants
// PI and E (a variable of the same name wins) are available.
// Shifts: a negative count shifts the other way; a count of 64 or more gives 0 (<<) or the sign (>>,
// arithmetic).
// Functions: SGN NEG ABS EXP LN LG SQRT SIN COS TAN ASIN ACOS ATAN TRUNC FLOOR CEIL ROUND(x[, digits]);
// ROUND rounds half away from zero to the given number of decimals (default 0).

#include <cstdint>
#include <string>
#include <vector>

namespace GenApi {
namespace Formula {

enum class Mode { Integer, Float };

class CompiledFormula {
public:
    // Nesting of brackets, calls, unary operators and right-associative chains beyond this is refused.
    static constexpr int kMaxNesting = 100;
    // Values held at once during evaluation; a formula needing more is refused at compile time.
    static constexpr int kMaxStack = 256;

    // An empty formula; evaluating it throws LogicalErrorException.
    CompiledFormula() = default;

    // Parses and compiles; throws RuntimeException naming the formula, the problem and its 1-based
    // position when the text does not parse, names an unknown variable or function, or nests too deep.
    static CompiledFormula Compile(const std::string& text, const std::vector<std::string>& variableNames,
                                   Mode mode);

    // Evaluates with the variables in the order of variableNames. Either call works in either mode:
    // the formula computes in its own mode, converting variables and result at the edges (a float
    // becomes an integer by truncation toward zero, saturating, NaN giving 0).
    // Throws RuntimeException on an integer division or remainder by zero. Evaluation changes
    // nothing, so one formula may be evaluated from several threads at once.
    int64_t EvaluateInteger(const int64_t* variables) const;
    double EvaluateFloat(const double* variables) const;
    // EvaluateInteger with integer arithmetic that saturates at the int64 limits instead of wrapping,
    // so that the ends of a range mapped through the formula stay in order.
    int64_t EvaluateIntegerSaturating(const int64_t* variables) const;

    const std::string& Text() const noexcept { return m_text; }
    Mode GetMode() const noexcept { return m_mode; }
    bool IsCompiled() const noexcept { return !m_code.empty(); }
    // Uses()[i] tells whether variableNames[i] occurs in the formula (for dependency tracking).
    const std::vector<bool>& Uses() const noexcept { return m_uses; }

private:
    // One postfix instruction.
    struct Instruction {
        uint8_t op = 0;
        int32_t arg = 0;     // variable index or jump target
        int64_t integer = 0; // constant in integer mode
        double real = 0;     // constant in float mode
    };

    // S: integer arithmetic saturates instead of wrapping.
    template <class T, bool S = false, class V>
    T Run(const V* variables) const;
    template <bool S>
    int64_t IntegerResult(const int64_t* variables) const;
    [[noreturn]] void ThrowDivisionByZero() const;

    std::string m_text;
    Mode m_mode = Mode::Integer;
    std::vector<Instruction> m_code;
    std::vector<bool> m_uses;
    friend class Compiler;
};

} // namespace Formula
} // namespace GenApi
