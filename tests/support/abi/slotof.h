#pragma once
// SlotOf: the vtable slot of a virtual member function, so that tests can pin the slot order the
// host fixes. On the Itanium C++ ABI a pointer to a virtual member holds one plus the slot's byte
// offset. A virtual destructor takes two entries (complete and deleting): probe the slot after it
// with the first virtual of a derived struct.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace VovEdoTest {

template <class Member>
size_t SlotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "Itanium ABI member pointer expected");
    uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    return (raw[0] - 1) / sizeof(void*);
}

// One row of a slot table: the slot the host fixes and the entry SlotOf found; named after the member.
struct SlotCase {
    const char* name;
    size_t slot;
    size_t entry;
};

inline void PrintTo(const SlotCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace VovEdoTest
