#pragma once
// CWaitableTimer: a thin owner of the OS layer's one-shot waitable timer, usable in a wait group
// beside events. A fired timer stays signalled until it is set again.

#include <cstdint>
#include <memory>

#include <kelvo/waitobject.h>

namespace KelvoOs {
class WaitableTimer;
}

namespace Kelvo {

class CWaitableTimer {
public:
    // Never fires: Set(kNever) leaves the timer armed for no expiry at all.
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    // Not created yet; Create makes the timer.
    CWaitableTimer();
    ~CWaitableTimer();
    CWaitableTimer(const CWaitableTimer&) = delete;
    CWaitableTimer& operator=(const CWaitableTimer&) = delete;

    // Makes an unnamed, non-signalled timer (a second call replaces it). Throws RuntimeException
    // "Error 0x%08x creating waitable timer %#010x" when the system refuses one.
    void Create();
    bool IsCreated() const noexcept { return m_timer != nullptr; }

    // Arms the timer once, `ms` milliseconds from now, and clears its signal; kNever disarms it.
    // Throws RuntimeException "Error 0x%08x setting waitable timer %#010x" on failure (also when
    // the timer was never created).
    void Set(uint32_t ms);
    // The same with a due time in microseconds, for pacing finer than whole milliseconds.
    void SetMicroseconds(uint64_t us);
    // Stops a pending expiry; a timer that has fired stays signalled. A timer that was never
    // created is left alone. Throws RuntimeException "Error 0x%08x canceling waitable timer
    // %#010x" on failure.
    void Cancel();

    // The timer as a wait object; it refers to this timer's descriptor, so the timer must
    // outlive every copy. Invalid before Create.
    WaitObject GetWaitObject() const;
    // The descriptor, or -1 before Create.
    int GetHandle() const noexcept;

private:
    std::unique_ptr<KelvoOs::WaitableTimer> m_timer;
};

} // namespace Kelvo
