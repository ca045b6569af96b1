// Whatever the file holds, a found value is one trimmed line.
#include <kelvo/settings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const GenICam::gcstring name(std::string(input.substr(0, newline)));
    GenICam::gcstring value;
    if (Kelvo::CKelvoSettings::FindSettingInText(input.substr(newline + 1), name, value)) {
        const std::string& text = value.str();
        if (text.find('\n') != std::string::npos)
            std::abort();
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                              text.back() == '\t' || text.back() == '\r'))
            std::abort();
    }
    return 0;
}
