#include "sendingrate.h"

#include <algorithm>
#include <cmath>

namespace KelvoGige {

void CSendingRate::Restart(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rate = kStart;
    m_slowStart = true;
    m_updated = now;
    m_backedOffAt = m_sent;
    m_reached = 0;
    m_windowBytes = 0;
    m_windowBusy = {};
    m_lastSent = now;
}

double CSendingRate::Current(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    const double seconds = std::chrono::duration<double>(now - m_updated).count();
    if (seconds > 0) {
        const double doublings = seconds / std::chrono::duration<double>(kDoubling).count();
        double grown = m_slowStart ? m_rate * std::exp2(doublings) : m_rate + kGrowth * seconds;
        if (m_reached > 0)
            grown = std::min(grown, std::max(m_rate, kHeadroom * m_reached));
        m_rate = std::min(grown, kMax);
        m_updated = now;
    }
    return m_rate;
}

void CSendingRate::Resume(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_updated = std::max(m_updated, now);
    m_lastSent = std::max(m_lastSent, now);
}

void CSendingRate::Sent(uint64_t position, size_t bytes, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sent = std::max(m_sent, position);
    if (now > m_lastSent)
        m_windowBusy += now - m_lastSent;
    m_lastSent = std::max(m_lastSent, now);
    m_windowBytes += static_cast<double>(bytes);
    if (m_windowBusy >= kWindow) {
        m_reached = m_windowBytes / std::chrono::duration<double>(m_windowBusy).count();
        m_windowBytes = 0;
        m_windowBusy = {};
    }
}

bool CSendingRate::OnLoss(uint64_t position) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (position < m_backedOffAt)
        return false;
    const double from = m_reached > 0 ? std::min(m_rate, m_reached) : m_rate;
    m_rate = std::max(from * kBackOff, kMin);
    m_slowStart = false;
    m_backedOffAt = m_sent + 1;
    return true;
}

bool CSendingRate::InSlowStart() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_slowStart;
}

} // namespace KelvoGige
