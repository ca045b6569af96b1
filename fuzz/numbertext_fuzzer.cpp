// Whatever the text, the parsers read all of it as a number within the rule or refuse it: an
// accepted integer reads back from its decimal and hexadecimal forms, a plain decimal text gets
// strtoll's verdict, and an accepted float is finite and reads back from its shortest form.
#include <genapi/numbertext.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using GenICam::ENumberStatus;

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Blanks, an optional sign, decimal digits not starting a 0x prefix, blanks.
bool PlainDecimal(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void CheckInteger(std::string_view text) {
    int64_t value = 0;
    const ENumberStatus status = GenICam::ParseInteger(text, value);
    if (status == ENumberStatus::Ok) {
        int64_t again = 1;
        if (GenICam::ParseInteger(std::to_string(value), again) != ENumberStatus::Ok || again != value) std::abort();
        char hex[24] = "0x";
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        char* end = std::to_chars(hex + 2, hex + sizeof hex, magnitude, 16).ptr;
        const std::string spelled = (value < 0 ? "-" : "") + std::string(hex, static_cast<size_t>(end - hex));
        if (GenICam::ParseInteger(spelled, again) != ENumberStatus::Ok || again != value) std::abort();
    }
    if (PlainDecimal(text)) {
        const std::string copy(text);
        errno = 0;
        const long long reference = std::strtoll(copy.c_str(), nullptr, 10);
        const ENumberStatus expected = errno == ERANGE ? ENumberStatus::OutOfRange : ENumberStatus::Ok;
        if (status != expected || (status == ENumberStatus::Ok && value != reference)) std::abort();
    }
    const GenICam::SIntegerRule mask{.Min = 0, .Max = UINT32_MAX, .HexWithoutPrefix = true};
    if (GenICam::ParseInteger(text, value, mask) == ENumberStatus::Ok && (value < 0 || value > UINT32_MAX))
        std::abort();
    // The message quotes a bounded piece of the text, whatever its length.
    if (GenICam::IntegerTextError(status, text).size() > 128) std::abort();
}

void CheckFloat(std::string_view text) {
    for (bool infinity : {false, true}) {
        double value = 0;
        if (GenICam::ParseFloat(text, value, {.AllowInfinity = infinity}) != ENumberStatus::Ok) continue;
        if (std::isnan(value) || (!infinity && std::isinf(value))) std::abort();
        if (std::isinf(value)) continue;
        char buffer[64];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        double again = 0;
        if (GenICam::ParseFloat(std::string_view(buffer, static_cast<size_t>(end - buffer)), again) != ENumberStatus::Ok ||
            std::memcmp(&again, &value, sizeof value) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckInteger(text);
    CheckFloat(text);
    return 0;
}
