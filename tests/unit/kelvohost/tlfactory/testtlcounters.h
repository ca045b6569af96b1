#pragma once
// What the test transport layers record. The counters live in the test program, which exports
// TestTlCountersFor; a plug-in finds it at load time (a weak reference, null elsewhere), so the
// numbers survive the module's unloading.

struct TestTlCounters {
    int creates = 0;      // transport layers constructed
    int destroys = 0;     // transport layers destroyed
    int addRefs = 0;      // AddRefTL calls
    int releases = 0;     // ReleaseTL calls
    int handBacks = 0;    // hand-backs to CTlFactory::ReleaseTl
    int enumerations = 0; // EnumerateDevices calls
    int liveDevices = 0;  // devices alive now
};

// The counters of the variant with this label; null for an unknown label.
extern "C" __attribute__((weak)) TestTlCounters* TestTlCountersFor(const char* label);
