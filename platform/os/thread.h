#pragma once
// Thread services: naming, relative priority, id, sleep.

#include <cstdint>

namespace KelvoOs {

// Names the calling thread; Linux keeps at most 15 bytes, so a longer name is cut there (never
// inside a UTF-8 character).
void SetCurrentThreadName(const char* name);

// Relative priority -15..15 of the host platform, mapped to a nice value: -15→19, -2→10, -1→5,
// 0→0, 1→-5, 2→-10, 15→-20. Any other value is refused (false, priority unchanged); failures of the
// system call are ignored (true).
bool SetCurrentThreadPriority(int relativePriority);
// The nice value a relative priority maps to, or false for a refused value.
bool MapThreadPriority(int relativePriority, int& niceValue);

uint64_t GetCurrentThreadId();

void SleepMilliseconds(uint32_t ms);

} // namespace KelvoOs
