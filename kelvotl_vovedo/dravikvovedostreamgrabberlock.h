#pragma once
// The stream grabber's recursive lock. Unlike std::recursive_mutex it can release every level the
// owner holds and take them back, and wait with all levels released: Close must never join the
// acquisition thread while holding the lock at any depth (SetDeviceOpen and FinishGrab call into
// the grabber with the lock already held), because the thread takes it to fill a buffer.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace VovEdo {

class CGrabberLock {
public:
    CGrabberLock() = default;
    CGrabberLock(const CGrabberLock&) = delete;
    CGrabberLock& operator=(const CGrabberLock&) = delete;

    // BasicLockable, so that std::lock_guard and std::unique_lock work.
    void lock() {
        std::unique_lock<std::mutex> guard(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return;
        }
        m_released.wait(guard, [this] { return m_depth == 0; });
        m_owner = self;
        m_depth = 1;
    }
    void unlock() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (--m_depth == 0) {
            m_owner = std::thread::id();
            m_released.notify_all();
        }
    }

    // Releases every level the calling thread (the owner) holds; returns how many.
    unsigned UnlockAll() {
        std::lock_guard<std::mutex> guard(m_mutex);
        const unsigned depth = m_depth;
        m_depth = 0;
        m_owner = std::thread::id();
        m_released.notify_all();
        return depth;
    }
    // Takes the lock back at the depth UnlockAll returned.
    void RelockAll(unsigned depth) {
        if (depth == 0)
            return;
        std::unique_lock<std::mutex> guard(m_mutex);
        m_released.wait(guard, [this] { return m_depth == 0; });
        m_owner = std::this_thread::get_id();
        m_depth = depth;
    }

    // The owner waits, with every level released, until `ready()` holds while the lock is free;
    // it then holds the lock at its old depth. `ready` must read only state that is changed under
    // this lock: it is tested whenever the lock becomes free.
    template <class Predicate>
    void WaitUntil(Predicate ready) {
        std::unique_lock<std::mutex> guard(m_mutex);
        const unsigned depth = m_depth;
        m_depth = 0;
        m_owner = std::thread::id();
        m_released.notify_all();
        m_released.wait(guard, [&] { return m_depth == 0 && ready(); });
        m_owner = std::this_thread::get_id();
        m_depth = depth;
    }
private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

} // namespace VovEdo
