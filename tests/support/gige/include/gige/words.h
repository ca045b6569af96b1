#pragma once
// Big-endian 32-bit words as the bytes of a GVCP payload.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gige/gvcp.h>

namespace VovEdoTest {

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t at = 0;
    for (uint32_t word : words) {
        KelvoGige::Put32(&bytes[at], word);
        at += 4;
    }
    return bytes;
}

} // namespace VovEdoTest
