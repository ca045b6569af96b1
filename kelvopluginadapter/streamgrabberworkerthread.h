#pragma once
// CStreamGrabberWorkerThread: the thread between a wrapped stream grabber and the host. While a
// grab is prepared it takes every result the grabber delivers, shows it to the plug-in's OnResult,
// and queues the result the plug-in leaves for the host, which retrieves it from here and waits on
// this object's result-available event instead of the grabber's.
//
// Threads and locks. Host threads call every public operation; each started worker runs Run. The
// worker lock guards the running flag and the current and retired workers; the queue lock guards
// the result queue and the pending error. Both are leaves: neither is held across a call into the
// wrapped grabber or the plug-in, across a join, or while waiting for the worker, and the worker
// thread never takes the worker lock. Each worker has its own stop and flush-request events, so a
// stop can never be undone by a later start. A plug-in may call the adapter from OnResult: a
// CancelGrab there does not wait for the worker (which is busy in that very call) and a FinishGrab
// there does not join it (it ends once the plug-in returns); only destroying the grabber's device
// from there is not possible.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <genapi/gcstring.h>
#include <genapi/lock.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/waitobject.h>
#include <kelvoplugin/interceptionplugin.h>

namespace Kelvo {

class CStreamGrabberWorkerThread {
public:
    // Neither pointer is owned; both must outlive this object.
    CStreamGrabberWorkerThread(IStreamGrabber* wrapped, IStreamGrabberPlugin* plugin);
    // Stops a running worker (its final drain included); results still queued are discarded.
    ~CStreamGrabberWorkerThread();
    CStreamGrabberWorkerThread(const CStreamGrabberWorkerThread&) = delete;
    CStreamGrabberWorkerThread& operator=(const CStreamGrabberWorkerThread&) = delete;

    // Starts a worker unless one runs; first waits for a stop still joining on another thread.
    // Each call counts (see GetStartCount), also when a worker already runs. Throws
    // std::system_error when no thread can be started (the worker then stays stopped).
    void Start();
    // Stops the running worker: signals it, waits until it has taken what the wrapped grabber
    // still holds, and joins it. From the worker itself (a plug-in call) it only signals.
    void Stop();
    // How often Start was called. A FinishGrab reads it before it finishes the wrapped grab and
    // passes it to StopUnlessRestarted, so that a PrepareGrab on another thread that prepared the
    // wrapped grabber again in between keeps the worker its grab needs.
    uint64_t GetStartCount() const;
    // Stop, unless Start was called since GetStartCount returned `startCount`.
    void StopUnlessRestarted(uint64_t startCount);
    // Without a running worker, takes what the wrapped grabber still holds, on the calling thread
    // (OnResult included). For the end of FinishGrab: a grabber whose state went its own way (it
    // may take buffers while no grab is prepared here) must not keep results from the host.
    void DrainLeftovers();
    // The wrapped grabber's CancelGrab, then waits until every result it then holds has passed the
    // plug-in into the queue, or until the worker has ended. Nothing at all without a worker. From
    // the worker itself it does not wait: the loop takes those results as soon as the plug-in returns.
    void Flush();
    // For the host's Close, before it reaches the wrapped grabber: a flush (a failing one is
    // logged), a stop, and every queued result and error discarded. Results of a closed grabber
    // name buffers the host may free, and its errors belong to no later session.
    void EndSession();
    bool IsRunning() const;

    // The oldest queued result; false (with the event reset) when none. Throws a pending error
    // first, then, in queue order, what the wrapped RetrieveResult threw on the worker.
    bool RetrieveResult(GrabResult& result);
    // Signalled while results (or errors) wait in the queue.
    WaitObject& GetWaitObject() { return m_resultAvailable; }
    // The next RetrieveResult throws `message` once, as a RuntimeException.
    void SetPendingError(const GenICam::gcstring& message);

private:
    struct SRun;
    // One queue entry: a result, or what the wrapped grabber threw in its place.
    struct SQueued {
        GrabResult result;
        std::exception_ptr error;
    };
    enum class ETake { Taken, None, Failed };

    // Stop's work; `startCount` null stops unconditionally.
    void StopWorker(const uint64_t* startCount);
    void Run(SRun& run);
    ETake TakeOne() noexcept;
    // Takes results while the wrapped wait object is signalled; stops at the first that fails.
    void DrainSignalled(const WaitObject& source) noexcept;
    void Append(GrabResult&& result) noexcept;
    // Called outside the handler that caught `error`, with the worker's only reference: once queued
    // the host owns the exception alone, and destroys it on its own thread. (A handler still open
    // here would drop its reference through the runtime's uninstrumented count, which a race
    // detector cannot see order the host's reads before the worker's destruction.)
    void QueueError(std::exception_ptr error) noexcept;
    // Joins the workers that stopped themselves, except the calling one.
    void JoinRetired();

    mutable GenApi::CLock m_workerLock;
    GenApi::CLock m_queueLock;
    std::deque<SQueued> m_queue;
    std::shared_ptr<SRun> m_run; // the running worker
    WaitObjectEx m_resultAvailable;
    IStreamGrabber* m_wrapped;
    IStreamGrabberPlugin* m_plugin;
    bool m_running = false;
    uint64_t m_startCount = 0;
    // Workers that were stopped from their own thread and are joined later, and the number of
    // joins in progress, which Start and Stop wait for.
    std::vector<std::shared_ptr<SRun>> m_retired;
    unsigned m_joining = 0;
    std::condition_variable_any m_joined;
    GenICam::gcstring m_pendingError;
};

} // namespace Kelvo
