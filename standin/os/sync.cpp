#include <os/sync.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "errorstate.h"

namespace KelvoOs {
namespace {

using Clock = std::chrono::steady_clock;

// Most groups are small (the acquisition thread waits on two or three objects): those are waited
// on without allocating.
constexpr size_t kInlinePollCount = 16;

class PollSet {
public:
    explicit PollSet(size_t capacity) {
        if (capacity > kInlinePollCount) {
            m_heap.resize(capacity);
            m_entries = m_heap.data();
        } else {
            m_entries = m_inline.data();
        }
    }
    PollSet(const int* fds, size_t count) : PollSet(count) {
        for (size_t i = 0; i < count; ++i)
            Add(fds[i]);
    }
    void Add(int fd) noexcept { m_entries[m_count++] = pollfd{fd, POLLIN, 0}; }
    void Clear() noexcept { m_count = 0; }
    pollfd* Entries() noexcept { return m_entries; }
    size_t Count() const noexcept { return m_count; }

private:
    std::array<pollfd, kInlinePollCount> m_inline;
    std::vector<pollfd> m_heap;
    pollfd* m_entries;
    size_t m_count = 0;
};

// Milliseconds left until `deadline` as a poll timeout; waits beyond INT_MAX ms are split.
int PollTimeout(uint32_t timeoutMs, Clock::time_point deadline) {
    if (timeoutMs == kInfinite)
        return -1;
    if (timeoutMs == 0)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// One poll over the set, repeated after signal interruptions with the time that is left.
// Returns poll's count of ready entries, 0 on timeout, -1 on failure (recorded).
int PollWithRetry(PollSet& set, uint32_t timeoutMs, Clock::time_point deadline) {
    for (;;) {
        const int timeout = PollTimeout(timeoutMs, deadline);
        const int ready = ::poll(set.Entries(), set.Count(), timeout);
        if (ready > 0)
            return ready;
        if (ready == 0) {
            // A long finite wait is polled in INT_MAX pieces; go on until the deadline.
            if (timeoutMs != 0 && timeoutMs != kInfinite && Clock::now() < deadline)
                continue;
            return 0;
        }
        if (errno != EINTR) {
            Detail::RecordErrno(errno, "poll");
            return -1;
        }
    }
}

bool ValidateFds(const int* fds, size_t count) {
    if (fds == nullptr || count == 0) {
        Detail::RecordErrno(EINVAL, "wait: no descriptors");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // poll would silently skip a negative descriptor, and that object could never end a wait.
        if (fds[i] < 0) {
            Detail::RecordErrno(EBADF, "wait: invalid descriptor");
            return false;
        }
    }
    return true;
}

Clock::time_point DeadlineFor(uint32_t timeoutMs) {
    return timeoutMs == kInfinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool AnyClosed(PollSet& set) {
    for (size_t i = 0; i < set.Count(); ++i) {
        if (set.Entries()[i].revents & POLLNVAL) {
            Detail::RecordErrno(EBADF, "wait: closed descriptor");
            return true;
        }
    }
    return false;
}

bool IsReadable(int fd) {
    return fd >= 0 && WaitForAnyFd(&fd, 1, 0) == 0;
}

timespec ToTimespec(uint64_t microseconds) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(microseconds / 1000000u);
    value.tv_nsec = static_cast<long>((microseconds % 1000000u) * 1000u);
    return value;
}

} // namespace

uint32_t WaitForAnyFd(const int* fds, size_t count, uint32_t timeoutMs) {
    if (!ValidateFds(fds, count))
        return kWaitFailed;
    PollSet set(fds, count);
    const int ready = PollWithRetry(set, timeoutMs, DeadlineFor(timeoutMs));
    if (ready < 0)
        return kWaitFailed;
    if (ready == 0)
        return kWaitTimeout;
    if (AnyClosed(set))
        return kWaitFailed;
    // poll reports every ready entry; the lowest index wins, as on the host platform.
    for (size_t i = 0; i < count; ++i) {
        if (set.Entries()[i].revents & POLLIN)
            return static_cast<uint32_t>(i);
    }
    // Ready without POLLIN: an error condition on the descriptor.
    Detail::RecordErrno(EIO, "wait: descriptor error");
    return kWaitFailed;
}

uint32_t WaitForAllFd(const int* fds, size_t count, uint32_t timeoutMs) {
    if (!ValidateFds(fds, count))
        return kWaitFailed;
    const Clock::time_point deadline = DeadlineFor(timeoutMs);
    PollSet all(fds, count);
    PollSet pending(count);
    for (;;) {
        // The objects are manual-reset and may be reset by others meanwhile, so success is only
        // reported when one check sees every one signalled.
        if (PollWithRetry(all, 0, deadline) < 0 || AnyClosed(all))
            return kWaitFailed;
        pending.Clear();
        for (size_t i = 0; i < count; ++i) {
            if (!(all.Entries()[i].revents & POLLIN))
                pending.Add(fds[i]);
        }
        if (pending.Count() == 0)
            return 0;
        if (timeoutMs == 0 || (timeoutMs != kInfinite && Clock::now() >= deadline))
            return kWaitTimeout;
        // Sleep until one of the missing ones is signalled, then check all again.
        const int ready = PollWithRetry(pending, timeoutMs, deadline);
        if (ready < 0 || (ready > 0 && AnyClosed(pending)))
            return kWaitFailed;
        if (ready == 0)
            return kWaitTimeout;
    }
}

int CreateEventFd(bool signalled) {
    const int fd = ::eventfd(signalled ? 1u : 0u, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        Detail::RecordErrno(errno, "eventfd");
    return fd;
}

bool SignalFd(int fd) {
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        return true;
    // EAGAIN: the counter is at its limit, so the event is signalled already.
    if (errno == EAGAIN)
        return true;
    Detail::RecordErrno(errno, "signal event");
    return false;
}

bool ResetFd(int fd) {
    // An eventfd read returns the whole counter and zeroes it; a timerfd read consumes the
    // expiries. Either leaves the descriptor unreadable.
    uint64_t value = 0;
    if (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        return true;
    if (errno == EAGAIN)
        return true; // not signalled
    Detail::RecordErrno(errno, "reset event");
    return false;
}

int DuplicateFd(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        Detail::RecordErrno(errno, "duplicate descriptor");
    return copy;
}

void CloseFd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

Event::Event(bool signalled) : m_fd(CreateEventFd(signalled)) {}

Event::~Event() {
    CloseFd(m_fd);
}

void Event::Signal() {
    if (m_fd >= 0)
        SignalFd(m_fd);
}

void Event::Reset() {
    if (m_fd >= 0)
        ResetFd(m_fd);
}

bool Event::IsSignalled() const {
    return IsReadable(m_fd);
}

bool Event::Wait(uint32_t timeoutMs) const {
    return m_fd >= 0 && WaitForAnyFd(&m_fd, 1, timeoutMs) == 0;
}

WaitableTimer::WaitableTimer() : m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (m_fd < 0)
        Detail::RecordErrno(errno, "timerfd_create");
}

WaitableTimer::~WaitableTimer() {
    CloseFd(m_fd);
}

bool WaitableTimer::Arm(uint64_t dueMicroseconds) {
    if (m_fd < 0) {
        Detail::RecordErrno(EBADF, "arm timer");
        return false;
    }
    itimerspec setting{};
    // A zero expiry would disarm the timer; the shortest due time fires at once instead.
    setting.it_value = dueMicroseconds == 0 ? timespec{0, 1} : ToTimespec(dueMicroseconds);
    // Setting the time discards expiries not yet read, so the timer is unsignalled until it fires.
    if (::timerfd_settime(m_fd, 0, &setting, nullptr) != 0) {
        Detail::RecordErrno(errno, "timerfd_settime");
        return false;
    }
    return true;
}

bool WaitableTimer::Cancel() {
    if (m_fd < 0) {
        Detail::RecordErrno(EBADF, "cancel timer");
        return false;
    }
    const itimerspec disarmed{};
    if (::timerfd_settime(m_fd, 0, &disarmed, nullptr) != 0) {
        Detail::RecordErrno(errno, "timerfd_settime");
        return false;
    }
    return true;
}

bool WaitableTimer::IsSignalled() const {
    return IsReadable(m_fd);
}

bool WaitableTimer::Wait(uint32_t timeoutMs) const {
    return m_fd >= 0 && WaitForAnyFd(&m_fd, 1, timeoutMs) == 0;
}

} // namespace KelvoOs
