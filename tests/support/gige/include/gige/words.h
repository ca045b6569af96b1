#pragma once
// Big-endian 32-bit words as the bytes of a GVCP payload, and whole GVCP commands.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gige/gvcp.h>

namespace VovEdoTest {

inline std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t at = 0;
    for (uint32_t word : words) {
        KelvoGige::Put32(&bytes[at], word);
        at += 4;
    }
    return bytes;
}
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) { return Words(std::vector<uint32_t>(words)); }

// A GVCP command: the header with the payload's length, then the payload.
inline std::vector<uint8_t> Datagram(uint8_t flags, uint16_t command, const std::vector<uint8_t>& payload,
                                     uint16_t id) {
    std::vector<uint8_t> datagram(8 + payload.size());
    datagram[0] = KelvoGige::kGvcpKey;
    datagram[1] = flags;
    KelvoGige::Put16(&datagram[2], command);
    KelvoGige::Put16(&datagram[4], static_cast<uint16_t>(payload.size()));
    KelvoGige::Put16(&datagram[6], id);
    for (size_t i = 0; i < payload.size(); ++i)
        datagram[8 + i] = payload[i];
    return datagram;
}

} // namespace VovEdoTest
