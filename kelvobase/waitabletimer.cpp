#include "waitabletimer.h"

#include <genapi/exceptions.h>
#include <os/error.h>
#include <os/sync.h>

namespace Kelvo {
namespace {

constexpr const char* kSourceName = "kelvobase/waitabletimer";

// The codes are the OS layer's (errno values); %#010x prints the handle as the host prints its handles.
[[noreturn]] void ThrowTimerError(const char* action, unsigned long code, int handle) {
    GC_THROW(RuntimeException, kSourceName, "Error 0x%08x %s waitable timer %#010x", static_cast<unsigned>(code),
             action, static_cast<unsigned>(handle));
}

} // namespace

CWaitableTimer::CWaitableTimer() = default;
CWaitableTimer::~CWaitableTimer() = default;

void CWaitableTimer::Create() {
    auto timer = std::make_unique<KelvoOs::WaitableTimer>();
    if (!timer->IsValid())
        ThrowTimerError("creating", KelvoOs::LastErrorCode(), 0);
    m_timer = std::move(timer);
}

void CWaitableTimer::Set(uint32_t ms) {
    if (!m_timer)
        ThrowTimerError("setting", KelvoOs::kErrorInvalidHandle, 0);
    // A disarmed timer never fires and is not signalled, which is what an infinite due time means.
    const bool ok = ms == kNever ? m_timer->Cancel() : m_timer->Arm(uint64_t{ms} * 1000u);
    if (!ok)
        ThrowTimerError("setting", KelvoOs::LastErrorCode(), m_timer->Fd());
}

void CWaitableTimer::SetMicroseconds(uint64_t us) {
    if (!m_timer)
        ThrowTimerError("setting", KelvoOs::kErrorInvalidHandle, 0);
    if (!m_timer->Arm(us))
        ThrowTimerError("setting", KelvoOs::LastErrorCode(), m_timer->Fd());
}

void CWaitableTimer::Cancel() {
    if (!m_timer)
        return;
    // A timer that has fired has nothing pending and keeps its signal, as the host's timers do;
    // the OS layer's Cancel would clear it.
    if (m_timer->IsSignalled())
        return;
    if (!m_timer->Cancel())
        ThrowTimerError("canceling", KelvoOs::LastErrorCode(), m_timer->Fd());
}

WaitObject CWaitableTimer::GetWaitObject() const {
    return m_timer ? WaitObject(m_timer->Fd(), false) : WaitObject();
}

int CWaitableTimer::GetHandle() const noexcept {
    return m_timer ? m_timer->Fd() : -1;
}

} // namespace Kelvo
