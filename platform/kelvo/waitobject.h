#pragma once
// Host wait objects: manual-reset events and wait groups, each object backed by a file descriptor
// (an eventfd, or any readable descriptor such as a waitable timer's), so that one group can wait
// on events and timers together and an application can hand the descriptor to its own poll loop.

#include <cstdint>
#include <memory>
#include <vector>

namespace Kelvo {

// Timeout that never runs out; the other timeout callers pass is 0 (test only).
inline constexpr unsigned int kWaitForever = 0xFFFFFFFFu;

// Something that can be waited on. Copies refer to the same object (as duplicated handles do);
// the descriptor is closed once, when the last owning copy goes.
class WaitObject {
public:
    // An invalid object: IsValid() is false and Wait() returns false.
    WaitObject() = default;
    // Wraps a descriptor. duplicate = true: the object duplicates `fd` and owns the duplicate
    // (invalid when that fails).
    // duplicate = false: the object borrows `fd` as is and never closes it, so the descriptor's
    // owner (for example a waitable timer) must outlive every copy.
    explicit WaitObject(int fd, bool duplicate = true);
    explicit WaitObject(bool) = delete; // WaitObject(false) would silently wrap descriptor 0

    WaitObject(const WaitObject&) = default;
    WaitObject& operator=(const WaitObject&) = default;
    ~WaitObject() = default;

    bool IsValid() const noexcept { return m_fd >= 0; }
    // True when signalled within timeoutMs; false on timeout, on an invalid object or a failed wait.
    bool Wait(unsigned int timeoutMs) const;
    // The descriptor; readable while the object is signalled. -1 when invalid.
    int GetFd() const noexcept { return m_fd; }

protected:
    // Takes ownership of an already created descriptor (shared by all copies).
    static WaitObject Adopt(int fd);

private:
    int m_fd = -1;
    std::shared_ptr<const void> m_owner; // null for a borrowed descriptor
};

// A manual-reset event: signalled from Signal() until Reset().
class WaitObjectEx : public WaitObject {
public:
    WaitObjectEx() = default;
    // See WaitObject(int, bool). Signal and Reset act on the wrapped descriptor: on an event they
    // behave as on one made by Create; on a timer, Reset consumes the expiry and Signal fails.
    explicit WaitObjectEx(int fd, bool duplicate = true);
    explicit WaitObjectEx(bool) = delete; // use Create(bool)

    // A new event, signalled or not. Throws RuntimeException when the system refuses one.
    static WaitObjectEx Create(bool initiallySignalled = false);

    // No effect on an invalid object.
    void Signal();
    void Reset();

private:
    explicit WaitObjectEx(const WaitObject& object) : WaitObject(object) {}
};

// A group of wait objects, numbered 0, 1, 2, ... in order of addition. The group keeps copies,
// so an owned object stays open as long as the group does.
class WaitObjects {
public:
    WaitObjects() = default;
    WaitObjects(const WaitObjects&) = default;
    WaitObjects& operator=(const WaitObjects&) = default;

    // Adds a copy of `object` and returns its index. Throws InvalidArgumentException when the
    // object is invalid.
    unsigned int Add(const WaitObject& object);
    void RemoveAll();
    size_t GetCount() const noexcept { return m_objects.size(); }

    // True when one object was signalled within timeoutMs; *index (when given) is then the lowest
    // signalled index. False on timeout, on an empty group or a failed wait (with kWaitForever a
    // false result therefore means the wait failed). Nothing is reset by waiting.
    bool WaitForAny(unsigned int timeoutMs, unsigned int* index = nullptr) const;
    // True when every object was signalled at once within timeoutMs. False as for WaitForAny.
    bool WaitForAll(unsigned int timeoutMs) const;

private:
    std::vector<WaitObject> m_objects;
    std::vector<int> m_fds; // parallel to m_objects: waiting needs no allocation
};

} // namespace Kelvo
