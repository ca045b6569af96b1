#include <kelvo/waitobject.h>

#include <genapi/exceptions.h>
#include <os/sync.h>

namespace Kelvo {
namespace {

constexpr const char* kSourceName = "kelvobase/waitobject";

// Closes an owned descriptor when the last copy of its wait object goes. Only the shared owner
// closes it, never a temporary: the descriptor is held by value and closed by the deleter.
std::shared_ptr<const void> OwnDescriptor(int fd) {
    try {
        return std::shared_ptr<const int>(new int(fd), [](const int* owned) {
            KelvoOs::CloseFd(*owned);
            delete owned;
        });
    } catch (...) {
        KelvoOs::CloseFd(fd);
        throw;
    }
}

} // namespace

WaitObject::WaitObject(int fd, bool duplicate) {
    if (fd < 0)
        return;
    if (!duplicate) {
        m_fd = fd;
        return;
    }
    const int copy = KelvoOs::DuplicateFd(fd);
    if (copy >= 0)
        *this = Adopt(copy);
}

WaitObject WaitObject::Adopt(int fd) {
    WaitObject object;
    object.m_owner = OwnDescriptor(fd);
    object.m_fd = fd;
    return object;
}

bool WaitObject::Wait(unsigned int timeoutMs) const {
    return m_fd >= 0 && KelvoOs::WaitForAnyFd(&m_fd, 1, timeoutMs) == 0;
}

WaitObjectEx::WaitObjectEx(int fd, bool duplicate) : WaitObject(fd, duplicate) {}

WaitObjectEx WaitObjectEx::Create(bool initiallySignalled) {
    const int fd = KelvoOs::CreateEventFd(initiallySignalled);
    if (fd < 0)
        GC_THROW(RuntimeException, kSourceName, "Error 0x%08lx creating event: %s", KelvoOs::LastErrorCode(),
                 KelvoOs::LastErrorText().c_str());
    return WaitObjectEx(Adopt(fd));
}

void WaitObjectEx::Signal() {
    if (IsValid())
        KelvoOs::SignalFd(GetFd());
}

void WaitObjectEx::Reset() {
    if (IsValid())
        KelvoOs::ResetFd(GetFd());
}

unsigned int WaitObjects::Add(const WaitObject& object) {
    if (!object.IsValid())
        GC_THROW(InvalidArgumentException, kSourceName, "Invalid wait object added to a wait group at index %zu",
                 m_objects.size());
    m_objects.push_back(object);
    m_fds.push_back(object.GetFd());
    return static_cast<unsigned int>(m_objects.size() - 1);
}

void WaitObjects::RemoveAll() {
    m_objects.clear();
    m_fds.clear();
}

bool WaitObjects::WaitForAny(unsigned int timeoutMs, unsigned int* index) const {
    if (m_fds.empty())
        return false;
    const uint32_t result = KelvoOs::WaitForAnyFd(m_fds.data(), m_fds.size(), timeoutMs);
    if (result == KelvoOs::kWaitTimeout || result == KelvoOs::kWaitFailed)
        return false;
    if (index != nullptr)
        *index = result;
    return true;
}

bool WaitObjects::WaitForAll(unsigned int timeoutMs) const {
    return !m_fds.empty() && KelvoOs::WaitForAllFd(m_fds.data(), m_fds.size(), timeoutMs) == 0;
}

} // namespace Kelvo
