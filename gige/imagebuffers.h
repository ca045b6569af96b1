#pragma once
// The image buffers a stream channel grabs into, and how many it keeps.
//
// Each buffer is a mapping of its own: freed, its memory goes back to the system at once, not to
// an allocator that may keep it for the process (a pool of large blocks freed by one thread and
// allocated by another is what an allocator keeps). Every mapped byte is counted process-wide, so
// that many cameras together stay within a budget beyond what each needs to stream at all.
//
// A channel needs a buffer for the block it sends, one for each block it keeps for resend
// requests, and a few queued for the camera to fill next; how many it keeps follows the frame rate
// (a block is kept for a fixed time). CBufferDemand turns what the channel held over the last
// moments into the pool size it wants: grown at once when the camera would run short, shrunk
// when the demand has fallen for a while.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace KelvoGige {

class CMappedBuffer {
public:
    // Maps `size` bytes (zero, faulted in when written) if the process-wide count stays within
    // `budget` bytes with them; check Data() for failure (refused, or the system had none).
    CMappedBuffer(size_t size, size_t budget);
    ~CMappedBuffer();
    CMappedBuffer(const CMappedBuffer&) = delete;
    CMappedBuffer& operator=(const CMappedBuffer&) = delete;

    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

    // Bytes mapped by every buffer of the process now.
    static size_t ProcessBytes() { return s_processBytes.load(); }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    static std::atomic<size_t> s_processBytes;
};

class CBufferDemand {
public:
    using Clock = std::chrono::steady_clock;
    // Queued for the camera at any time: one to fill now, one for the next frame.
    static constexpr size_t kMinQueued = 2;
    // How long a fall in demand lasts before the pool shrinks for it.
    static constexpr std::chrono::milliseconds kWindow{1000};

    // The channel holds `out` buffers now (being sent or kept).
    void Note(size_t out, Clock::time_point now);
    // The pool size the demand of the last one to two windows asks for: the most held at once,
    // plus kMinQueued.
    size_t Wanted(Clock::time_point now) const;
    void Reset();

private:
    Clock::time_point m_since{};
    size_t m_current = 0, m_previous = 0;
};

}  // namespace KelvoGige
