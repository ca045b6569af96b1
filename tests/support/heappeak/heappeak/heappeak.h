#pragma once
// The bytes this process holds on the heap, counted over every thread and every library (the codec
// libraries included), and the most it held since the last ResetHeapPeak(). heappeak.cpp must be
// linked into the executable: without a sanitizer it takes over malloc and its kin and forwards to the
// C library's own; under AddressSanitizer or ThreadSanitizer it installs the sanitizer's hooks.

#include <cstdint>

namespace VovEdoTest {

int64_t HeapInUse();
int64_t HeapPeak();
// From now on the peak counts from what is in use.
void ResetHeapPeak();

} // namespace VovEdoTest
