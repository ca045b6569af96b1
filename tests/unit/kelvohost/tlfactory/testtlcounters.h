#pragma once
// What the test transport layers record, and what a test can make them do. The counters live in
// the test program, which exports TestTlCountersFor; a plug-in finds it at load time (a weak
// reference, null elsewhere), so the numbers survive the module's unloading. Layers are called
// from several threads at once, so the numbers are atomic.

#include <atomic>
#include <functional>

struct TestTlCounters {
    std::atomic<int> creates{0};      // transport layers constructed
    std::atomic<int> destroys{0};     // transport layers destroyed
    std::atomic<int> addRefs{0};      // AddRefTL calls
    std::atomic<int> releases{0};     // ReleaseTL calls
    std::atomic<int> handBacks{0};    // hand-backs to CTlFactory::ReleaseTl
    std::atomic<int> enumerations{0}; // EnumerateDevices calls
    std::atomic<int> liveDevices{0};  // devices alive now
    std::atomic<int> inside{0};       // EnumerateDevices calls in progress
    std::atomic<int> destroyedWhileInside{0}; // Destroy calls that met a call in progress

    // Set by a test before the layer is used. `whileEnumerating` runs inside EnumerateDevices;
    // `destroyThread` runs on a thread that the module's Destroy starts and joins before it deletes
    // the layer, as a layer owning worker threads does.
    std::function<void()> whileEnumerating;
    std::function<void()> destroyThread;
};

// The counters of the variant with this label; null for an unknown label.
extern "C" __attribute__((weak)) TestTlCounters* TestTlCountersFor(const char* label);
