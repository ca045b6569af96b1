#pragma once
// Numbers from text, with one rule for documents, settings, feature files and user input: the whole
// text, blanks around it aside, is the number, and a number the type cannot hold is refused, never
// wrapped, clamped or cut. The parsers do not depend on the locale.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace GenICam {

enum class ENumberStatus { Ok, Malformed, OutOfRange };

struct SIntegerRule {
    int64_t Min = std::numeric_limits<int64_t>::min();
    int64_t Max = std::numeric_limits<int64_t>::max();
    // The digits are hexadecimal even without 0x.
    bool HexWithoutPrefix = false;
};

struct SFloatRule {
    // Accept "inf" / "infinity" (any case, with a sign), as XML Schema doubles allow.
    bool AllowInfinity = false;
};

// Blanks, an optional sign, then decimal digits (leading zeros stay decimal) or 0x / 0X and
// hexadecimal digits, then blanks. A value outside [rule.Min, rule.Max] is OutOfRange.
// `value` is written only on Ok.
ENumberStatus ParseInteger(std::string_view text, int64_t& value, const SIntegerRule& rule = {});

// Blanks, an optional sign, then a decimal number with optional fraction and exponent, or 0x / 0X
// and a hexadecimal one (optional fraction and p exponent), then blanks. A magnitude too large for a
// double, or so small that it would vanish, is OutOfRange; NaN is Malformed, and so is infinity
// unless the rule allows it. `value` is written only on Ok.
ENumberStatus ParseFloat(std::string_view text, double& value, const SFloatRule& rule = {});

// Why a text was refused, for a message that names its subject first: "'12x' is not an integer",
// "'-18446744073709551615' out of range -9223372036854775808..9223372036854775807",
// "'fast' is not a number", "'1e999' does not fit in a double". Long texts are cut.
std::string IntegerTextError(ENumberStatus status, std::string_view text, const SIntegerRule& rule = {});
std::string FloatTextError(ENumberStatus status, std::string_view text);

} // namespace GenICam
