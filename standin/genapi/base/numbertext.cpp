#include <genapi/numbertext.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace GenICam {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
// Messages quote at most this much of a text, so the rest of the message survives the 255-character cut.
constexpr size_t kQuotedLength = 64;

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The text with its blanks, sign and base prefix taken off.
struct SNumberText {
    bool Negative = false;
    bool Hex = false;
    std::string_view Digits;
};

SNumberText Split(std::string_view text, bool hex) {
    SNumberText s;
    text = Trim(text);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        s.Negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text.remove_prefix(2);
    }
    s.Hex = hex;
    s.Digits = text;
    return s;
}

std::string Quoted(std::string_view text) {
    if (text.size() > kQuotedLength) return "'" + std::string(text.substr(0, kQuotedLength - 3)) + "...'";
    return "'" + std::string(text) + "'";
}

} // namespace

ENumberStatus ParseInteger(std::string_view text, int64_t& value, const SIntegerRule& rule) {
    const SNumberText s = Split(text, rule.HexWithoutPrefix);
    const char* end = s.Digits.data() + s.Digits.size();
    // Parsing into an unsigned type refuses a second sign.
    uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.Digits.data(), end, magnitude, s.Hex ? 16 : 10);
    if (ec == std::errc::invalid_argument || ptr != end) return ENumberStatus::Malformed;
    if (ec == std::errc::result_out_of_range) return ENumberStatus::OutOfRange;
    constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > kLargest + (s.Negative ? 1 : 0)) return ENumberStatus::OutOfRange;
    // 0 - magnitude on uint64 is defined, and gives INT64_MIN for 2^63.
    const int64_t v = static_cast<int64_t>(s.Negative ? 0 - magnitude : magnitude);
    if (v < rule.Min || v > rule.Max) return ENumberStatus::OutOfRange;
    value = v;
    return ENumberStatus::Ok;
}

ENumberStatus ParseFloat(std::string_view text, double& value, const SFloatRule& rule) {
    const SNumberText s = Split(text, false);
    const char* end = s.Digits.data() + s.Digits.size();
    if (s.Digits.empty() || s.Digits[0] == '-' || s.Digits[0] == '+') return ENumberStatus::Malformed;
    // from_chars would read "0xinf" and "0xnan" as words.
    if (s.Hex && !IsHexDigit(s.Digits[0]) && s.Digits[0] != '.') return ENumberStatus::Malformed;
    double v = 0;
    const auto [ptr, ec] =
        std::from_chars(s.Digits.data(), end, v, s.Hex ? std::chars_format::hex : std::chars_format::general);
    if (ec == std::errc::invalid_argument || ptr != end) return ENumberStatus::Malformed;
    if (ec == std::errc::result_out_of_range) return ENumberStatus::OutOfRange;
    // Not-a-number would pass no range check and means no value.
    if (std::isnan(v) || (std::isinf(v) && !rule.AllowInfinity)) return ENumberStatus::Malformed;
    value = s.Negative ? -v : v;
    return ENumberStatus::Ok;
}

std::string IntegerTextError(ENumberStatus status, std::string_view text, const SIntegerRule& rule) {
    if (status == ENumberStatus::OutOfRange)
        return Quoted(text) + " out of range " + std::to_string(rule.Min) + ".." + std::to_string(rule.Max);
    return Quoted(text) + " is not an integer";
}

std::string FloatTextError(ENumberStatus status, std::string_view text) {
    if (status == ENumberStatus::OutOfRange) return Quoted(text) + " does not fit in a double";
    return Quoted(text) + " is not a number";
}

} // namespace GenICam
