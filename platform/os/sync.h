#pragma once
// Waitable primitives: manual-reset events and a one-shot waitable timer, each backed by a file
// descriptor, so that a group can be waited on together (and handed to poll/epoll).
// Failures record LastErrorCode() (an errno value, os/error.h).

#include <cstddef>
#include <cstdint>

#include <os/error.h>

namespace KelvoOs {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitTimeout = 0xFFFFFFFFu; // WaitForAny result when nothing was signalled
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFEu;

// A manual-reset event: signalled from Signal() until Reset().
class Event {
public:
    explicit Event(bool signalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False only when the system refused the descriptor.
    bool IsValid() const noexcept { return m_fd >= 0; }
    void Signal();
    void Reset();
    bool IsSignalled() const;
    // True when signalled within timeoutMs (0: test only; kInfinite: no limit).
    bool Wait(uint32_t timeoutMs) const;
    int Fd() const noexcept { return m_fd; }

private:
    int m_fd;
};

// A one-shot waitable timer on the monotonic clock. After it fires it stays signalled until it is
// armed again (or cancelled); arming clears the signal.
class WaitableTimer {
public:
    WaitableTimer();
    ~WaitableTimer();
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // False only when the system refused the descriptor.
    bool IsValid() const noexcept { return m_fd >= 0; }
    // Arms the timer to fire once after `dueMicroseconds` (0 fires at once). Clears the signal.
    bool Arm(uint64_t dueMicroseconds);
    // Stops the timer and clears the signal.
    bool Cancel();
    bool IsSignalled() const;
    bool Wait(uint32_t timeoutMs) const;
    int Fd() const noexcept { return m_fd; }

private:
    int m_fd;
};

// Waits until one of the descriptors is readable (signalled). Returns the lowest signalled index,
// kWaitTimeout when the time ran out, kWaitFailed on error (no descriptors, a negative or closed
// one). Nothing is consumed: the objects stay signalled.
uint32_t WaitForAnyFd(const int* fds, size_t count, uint32_t timeoutMs);
// Waits until all descriptors are readable at the same moment. Returns 0, kWaitTimeout or
// kWaitFailed as WaitForAnyFd does.
uint32_t WaitForAllFd(const int* fds, size_t count, uint32_t timeoutMs);

// Descriptor-level event services, for wait objects that wrap a descriptor they did not create.
// A new event descriptor (close-on-exec, non-blocking), or -1.
int CreateEventFd(bool signalled);
// Signals an event descriptor. False on failure (a timer descriptor cannot be signalled).
bool SignalFd(int fd);
// Clears an event descriptor, or consumes a fired timer's expiry. True when it is now clear.
bool ResetFd(int fd);
// A second descriptor for the same object (close-on-exec), or -1.
int DuplicateFd(int fd);
void CloseFd(int fd);

} // namespace KelvoOs
