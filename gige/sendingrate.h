#pragma once
// The rate at which a stream channel sends, adapted to what the client takes (bytes per second).
// A client on UDP shows its limit only by losing packets and asking for them again, so the rate
// probes upwards over time and backs off at a loss, as TCP's congestion control does:
// - slow start: each acquisition starts low, because a client sizes its receive buffer only when
//   the first packets of a block arrive, and doubles every kDoubling until the first loss;
// - then it grows by kGrowth per second and falls to kBackOff of itself at a loss.
// Only a loss of a packet sent after the last back-off backs off again: a client reads its
// backlog, and asks for a lost packet again, long after the rate was lowered for it.
// The sender may fall short of the rate (its own CPU is the limit); the rate actually reached is
// measured over kWindow of sending, a back-off starts from it, and the rate grows no further than
// kHeadroom times it, so that a back-off always slows the sending down.
//
// Positions are the sender's own order of packets (any increasing number). Thread-safe: the
// sender thread reads the rate and reports what it sent, the control thread reports losses.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace KelvoGige {

class CSendingRate {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kStart = 50e6;
    static constexpr double kMin = 20e6;
    static constexpr double kMax = 8e9;
    static constexpr double kBackOff = 0.7;
    static constexpr double kGrowth = 1e9; // bytes per second, per second
    static constexpr std::chrono::milliseconds kDoubling{40};
    static constexpr std::chrono::milliseconds kWindow{5};
    static constexpr double kHeadroom = 2;

    // Starts again from kStart, in slow start.
    void Restart(Clock::time_point now);
    // The rate now; grows with the time since the last call or Resume.
    double Current(Clock::time_point now);
    // Sending starts again after a pause: the pause does not count as time sent without loss.
    void Resume(Clock::time_point now);
    // Everything up to `position` has been sent, `bytes` of it since the last call or Resume.
    void Sent(uint64_t position, size_t bytes, Clock::time_point now);
    // The client lost the packet at `position`; true when the rate backed off for it.
    bool OnLoss(uint64_t position);

    bool InSlowStart();

private:
    std::mutex m_lock;
    double m_rate = kStart;
    bool m_slowStart = true;
    Clock::time_point m_updated{};
    uint64_t m_sent = 0;
    uint64_t m_backedOffAt = 0; // what had been sent at the last back-off
    // The rate reached: bytes over time spent sending in the current window, the last result.
    double m_reached = 0;
    double m_windowBytes = 0;
    Clock::duration m_windowBusy{};
    Clock::time_point m_lastSent{};
};

} // namespace KelvoGige
