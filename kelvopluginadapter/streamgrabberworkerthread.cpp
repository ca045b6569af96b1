#include "streamgrabberworkerthread.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <genapi/exceptions.h>
#include <kelvo/log.h>
#include <os/thread.h>

#include "pluginadapterdiagnostics.h"

namespace Kelvo {
namespace {

// How long the worker rests after the wrapped RetrieveResult threw, before it looks at the grabber
// again: a grabber that keeps failing while it stays signalled must not make the loop spin. Stop
// and flush requests still end the rest at once.
constexpr unsigned kRetryDelayMs = 10;

} // namespace

// One started worker: its thread, its own stop and flush-request events, and the count of flushes
// asked for and done, with which Flush waits (the flush-done event of the loop).
struct CStreamGrabberWorkerThread::SRun {
    WaitObjectEx stop = WaitObjectEx::Create(false);
    WaitObjectEx flushRequest = WaitObjectEx::Create(false);
    std::mutex flushMutex;
    std::condition_variable flushDone;
    uint64_t flushRequested = 0; // under flushMutex, as the two below
    uint64_t flushCompleted = 0;
    bool ended = false;
    std::thread thread;
};

namespace {

// The worker the calling thread runs, if it is one: a plug-in's call from OnResult must not wait
// for, or join, its own thread.
thread_local const void* t_currentRun = nullptr;

} // namespace

CStreamGrabberWorkerThread::CStreamGrabberWorkerThread(IStreamGrabber* wrapped, IStreamGrabberPlugin* plugin)
    : m_resultAvailable(WaitObjectEx::Create(false)), m_wrapped(wrapped), m_plugin(plugin) {}

CStreamGrabberWorkerThread::~CStreamGrabberWorkerThread() {
    try {
        Stop();
    } catch (...) {
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Stopping the plug-in worker thread failed (%s)",
                 PluginAdapter::DescribeCurrentException().c_str());
    }
    for (const std::shared_ptr<SRun>& run : m_retired) {
        if (!run->thread.joinable())
            continue;
        if (run.get() == t_currentRun) {
            // Destroyed from its own worker (a plug-in destroying the device from OnResult): it
            // cannot be joined, and it must not take the process down either.
            LogTrace(PluginAdapter::LogCategory(), kLogFailure,
                     "A stream-grabber adapter was destroyed from its own worker thread");
            run->thread.detach();
        } else {
            run->thread.join();
        }
    }
}

void CStreamGrabberWorkerThread::Start() {
    JoinRetired();
    std::unique_lock<GenApi::CLock> lock(m_workerLock);
    // Two workers never serve one grabber, except when a plug-in call on the worker being stopped
    // starts the next grab: that worker is only waiting for the call to return.
    if (t_currentRun == nullptr)
        m_joined.wait(lock, [this] { return m_joining == 0; });
    ++m_startCount;
    if (m_running)
        return;
    auto run = std::make_shared<SRun>();
    // The thread holds its own reference: a worker detached on destruction keeps its state.
    run->thread = std::thread([this, run] { Run(*run); });
    m_run = std::move(run);
    m_running = true;
}

void CStreamGrabberWorkerThread::Stop() {
    StopWorker(nullptr);
}

uint64_t CStreamGrabberWorkerThread::GetStartCount() const {
    std::lock_guard<GenApi::CLock> lock(m_workerLock);
    return m_startCount;
}

void CStreamGrabberWorkerThread::StopUnlessRestarted(uint64_t startCount) {
    StopWorker(&startCount);
}

void CStreamGrabberWorkerThread::DrainLeftovers() {
    if (IsRunning())
        return;
    // Usually the grabber is signalled with nothing left (its FinishGrab signals in any case):
    // one retrieval here finds that out and resets it.
    DrainSignalled(m_wrapped->GetWaitObject());
}

void CStreamGrabberWorkerThread::StopWorker(const uint64_t* startCount) {
    std::shared_ptr<SRun> joining;
    {
        std::lock_guard<GenApi::CLock> lock(m_workerLock);
        if (m_running && (startCount == nullptr || *startCount == m_startCount)) {
            std::shared_ptr<SRun> run = std::move(m_run);
            m_running = false;
            run->stop.Signal();
            if (run.get() == t_currentRun) {
                m_retired.push_back(std::move(run));
            } else {
                ++m_joining;
                joining = std::move(run);
            }
        }
    }
    // Signal, release the lock, join.
    if (joining) {
        joining->thread.join();
        {
            std::lock_guard<GenApi::CLock> lock(m_workerLock);
            --m_joining;
        }
        m_joined.notify_all();
    } else if (t_currentRun == nullptr) {
        // Another thread's stop may still be joining: a stop returns once no worker runs.
        std::unique_lock<GenApi::CLock> lock(m_workerLock);
        m_joined.wait(lock, [this] { return m_joining == 0; });
    }
    JoinRetired();
}

void CStreamGrabberWorkerThread::Flush() {
    std::shared_ptr<SRun> run;
    {
        std::lock_guard<GenApi::CLock> lock(m_workerLock);
        if (!m_running)
            return;
        run = m_run;
    }
    m_wrapped->CancelGrab();
    if (run.get() == t_currentRun)
        return;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(run->flushMutex);
        ticket = ++run->flushRequested;
    }
    run->flushRequest.Signal();
    // A worker that ends (stopped, or failed) takes what is signalled before it goes: no flush
    // waits for one that is gone.
    std::unique_lock<std::mutex> lock(run->flushMutex);
    run->flushDone.wait(lock, [&] { return run->flushCompleted >= ticket || run->ended; });
}

void CStreamGrabberWorkerThread::EndSession() {
    try {
        Flush();
    } catch (...) {
        LogTrace(PluginAdapter::LogCategory(), kLogOddity, "Canceling the grab before Close failed (%s)",
                 PluginAdapter::DescribeCurrentException().c_str());
    }
    Stop();
    std::deque<SQueued> discarded;
    {
        std::lock_guard<GenApi::CLock> lock(m_queueLock);
        discarded.swap(m_queue);
        m_resultAvailable.Reset();
    }
    // The discarded errors go here, outside the queue lock.
}

bool CStreamGrabberWorkerThread::IsRunning() const {
    std::lock_guard<GenApi::CLock> lock(m_workerLock);
    return m_running;
}

bool CStreamGrabberWorkerThread::RetrieveResult(GrabResult& result) {
    std::exception_ptr error;
    {
        std::lock_guard<GenApi::CLock> lock(m_queueLock);
        if (!m_pendingError.empty()) {
            const GenICam::gcstring message = std::move(m_pendingError);
            m_pendingError = GenICam::gcstring();
            GenICam::ThrowExceptionText<GenICam::RuntimeException>(PluginAdapter::kSource, __LINE__, message.str());
        }
        if (m_queue.empty()) {
            m_resultAvailable.Reset();
            return false;
        }
        SQueued front = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_queue.empty())
            m_resultAvailable.Reset();
        if (!front.error) {
            result = std::move(front.result);
            return true;
        }
        error = std::move(front.error);
    }
    std::rethrow_exception(error);
}

void CStreamGrabberWorkerThread::SetPendingError(const GenICam::gcstring& message) {
    std::lock_guard<GenApi::CLock> lock(m_queueLock);
    m_pendingError = message;
}

void CStreamGrabberWorkerThread::Run(SRun& run) {
    t_currentRun = &run;
    KelvoOs::SetCurrentThreadName("KelvoPluginWork");
    if (m_plugin != nullptr) {
        try {
            m_plugin->OnWorkerStarted();
        } catch (...) {
            PluginAdapter::LogPluginFailure("OnWorkerStarted");
        }
    }
    std::optional<WaitObject> source;
    std::exception_ptr failure;
    try {
        source = m_wrapped->GetWaitObject();
        WaitObjects all;
        all.Add(run.stop);         // 0
        all.Add(run.flushRequest); // 1
        all.Add(*source);          // 2
        WaitObjects control;
        control.Add(run.stop);
        control.Add(run.flushRequest);
        for (;;) {
            unsigned index = 0;
            if (!all.WaitForAny(kWaitForever, &index))
                GC_THROW(RuntimeException, PluginAdapter::kSource, "The plug-in worker thread could not wait for results");
            if (index == 2) {
                if (TakeOne() == ETake::Failed)
                    control.WaitForAny(kRetryDelayMs);
            } else if (index == 1) {
                // Reset before the count is read: a request counted later signals again.
                run.flushRequest.Reset();
                uint64_t target = 0;
                {
                    std::lock_guard<std::mutex> lock(run.flushMutex);
                    target = run.flushRequested;
                }
                DrainSignalled(*source);
                {
                    std::lock_guard<std::mutex> lock(run.flushMutex);
                    run.flushCompleted = target;
                }
                run.flushDone.notify_all();
            } else {
                break;
            }
        }
    } catch (...) {
        // The worker ends; the host learns why at its next RetrieveResult.
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "The plug-in worker thread ends: %s",
                 PluginAdapter::DescribeCurrentException().c_str());
        failure = std::current_exception();
    }
    if (failure)
        QueueError(std::move(failure));
    if (source)
        DrainSignalled(*source);
    {
        std::lock_guard<std::mutex> lock(run.flushMutex);
        run.ended = true;
    }
    run.flushDone.notify_all();
    t_currentRun = nullptr;
}

CStreamGrabberWorkerThread::ETake CStreamGrabberWorkerThread::TakeOne() noexcept {
    GrabResult retrieved;
    std::exception_ptr failure;
    try {
        if (!m_wrapped->RetrieveResult(retrieved))
            return ETake::None;
    } catch (...) {
        // For example after the host closed the grabber while this worker ran.
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "RetrieveResult of the wrapped stream grabber failed (%s)",
                 PluginAdapter::DescribeCurrentException().c_str());
        failure = std::current_exception();
    }
    if (failure) {
        QueueError(std::move(failure));
        return ETake::Failed;
    }
    try {
        GrabResult delivered(retrieved);
        if (m_plugin != nullptr) {
            try {
                m_plugin->OnResult(retrieved, delivered);
            } catch (...) {
                PluginAdapter::LogPluginFailure("OnResult");
            }
        }
        Append(std::move(delivered));
    } catch (...) {
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "A grab result was dropped: it could not be copied");
    }
    return ETake::Taken;
}

void CStreamGrabberWorkerThread::DrainSignalled(const WaitObject& source) noexcept {
    while (source.Wait(0)) {
        if (TakeOne() != ETake::Taken)
            break;
    }
}

void CStreamGrabberWorkerThread::Append(GrabResult&& result) noexcept {
    try {
        std::lock_guard<GenApi::CLock> lock(m_queueLock);
        m_queue.push_back(SQueued{std::move(result), nullptr});
        m_resultAvailable.Signal();
    } catch (...) {
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "A grab result was dropped: the queue could not grow");
    }
}

void CStreamGrabberWorkerThread::QueueError(std::exception_ptr error) noexcept {
    try {
        std::lock_guard<GenApi::CLock> lock(m_queueLock);
        // An error the host has not seen yet stands for those behind it.
        if (m_queue.empty() || !m_queue.back().error)
            m_queue.push_back(SQueued{GrabResult(), std::move(error)});
        m_resultAvailable.Signal();
    } catch (...) {
        LogTrace(PluginAdapter::LogCategory(), kLogFailure, "An error of the worker thread was dropped: the queue could not grow");
    }
}

void CStreamGrabberWorkerThread::JoinRetired() {
    std::vector<std::shared_ptr<SRun>> joinable;
    {
        std::lock_guard<GenApi::CLock> lock(m_workerLock);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if (it->get() == t_currentRun) {
                ++it;
                continue;
            }
            joinable.push_back(std::move(*it));
            it = m_retired.erase(it);
        }
    }
    for (const std::shared_ptr<SRun>& run : joinable)
        run->thread.join();
}

} // namespace Kelvo
