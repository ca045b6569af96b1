#pragma once
// CStreamGrabberPluginAdapter<IStreamGrabber, TWorker>: what the host receives instead of a stream
// grabber the interception plug-in follows. Buffers go straight to the wrapped grabber; results
// travel through the worker (CStreamGrabberWorkerThread), which shows each one to the plug-in and
// queues it for the host. The plug-in also hears of PrepareGrab and FinishGrab.
//
// The adapter holds no lock of its own: the worker's locks cover what is shared. Plug-in calls run
// on the host's thread, except OnResult and OnWorkerStarted, which run on the worker.

#include <cstddef>
#include <exception>

#include <kelvo/log.h>
#include <kelvo/streamgrabber.h>
#include <kelvoplugin/interceptionplugin.h>

#include "pluginadapterdiagnostics.h"

namespace Kelvo {

template <class TStreamGrabber, class TWorker>
class CStreamGrabberPluginAdapter : public TStreamGrabber {
public:
    // Neither pointer is owned: the device adapter destroys the plug-in object after this adapter,
    // and the wrapped grabber belongs to its device.
    CStreamGrabberPluginAdapter(TStreamGrabber* wrapped, IStreamGrabberPlugin* plugin)
        : m_worker(wrapped, plugin), m_wrapped(wrapped), m_plugin(plugin) {}
    CStreamGrabberPluginAdapter(const CStreamGrabberPluginAdapter&) = delete;
    CStreamGrabberPluginAdapter& operator=(const CStreamGrabberPluginAdapter&) = delete;

    void Open() override { // slot 0
        m_wrapped->Open();
    }
    // Ends the session here before the wrapped grabber closes: the worker flushed and stopped, and
    // its queue emptied. Otherwise a worker still running meets the closing grabber (its refusal
    // would reach the next session as an error), and a result it already took names a buffer the
    // application may free once Close returns.
    void Close() override { // slot 1
        EndSession();
        m_wrapped->Close();
    }
    bool IsOpen() const override { // slot 2
        return m_wrapped->IsOpen();
    }
    StreamBufferHandle RegisterBuffer(void* buffer, size_t size) override { // slot 3
        return m_wrapped->RegisterBuffer(buffer, size);
    }
    void* DeregisterBuffer(StreamBufferHandle handle) override { // slot 4
        return m_wrapped->DeregisterBuffer(handle);
    }

    // OnPreparingGrab, the wrapped PrepareGrab, OnGrabPrepared, then a worker unless one runs. When
    // OnGrabPrepared throws or no worker can be started, the grab is finished again before the
    // exception goes on, so the grabber is left as it was.
    void PrepareGrab() override { // slot 5
        m_plugin->OnPreparingGrab();
        m_wrapped->PrepareGrab();
        try {
            m_plugin->OnGrabPrepared();
            m_worker.Start();
        } catch (...) {
            try {
                FinishGrab();
            } catch (...) {
                LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Finishing a refused grab failed (%s)",
                         PluginAdapter::DescribeCurrentException().c_str());
            }
            throw;
        }
    }

    // OnFinishingGrab, a flush, the wrapped FinishGrab, the worker stopped, OnGrabFinished. When it
    // returns, every result the wrapped grabber holds is in this adapter's queue. When the wrapped
    // FinishGrab throws, the worker keeps running and OnGrabFinished still comes; a failed flush is
    // reported after the grab was finished.
    void FinishGrab() override { // slot 6
        try {
            m_plugin->OnFinishingGrab();
        } catch (...) {
            PluginAdapter::LogPluginFailure("OnFinishingGrab");
        }
        std::exception_ptr flushFailure;
        try {
            m_worker.Flush();
        } catch (...) {
            flushFailure = std::current_exception();
        }
        // Read before the wrapped grab is finished: a PrepareGrab on another thread that prepares
        // it again before the worker is stopped keeps the worker.
        const uint64_t startCount = m_worker.GetStartCount();
        try {
            m_wrapped->FinishGrab();
        } catch (...) {
            NotifyGrabFinished();
            throw;
        }
        try {
            m_worker.StopUnlessRestarted(startCount);
            m_worker.DrainLeftovers();
        } catch (...) {
            LogTrace(PluginAdapter::LogCategory(), kLogFailure, "Stopping the plug-in worker thread failed (%s)",
                     PluginAdapter::DescribeCurrentException().c_str());
        }
        NotifyGrabFinished();
        if (flushFailure)
            std::rethrow_exception(flushFailure);
    }

    void QueueBuffer(StreamBufferHandle handle, const void* context = nullptr) override { // slot 7
        m_wrapped->QueueBuffer(handle, context);
    }
    // When it returns, every buffer it canceled is in this adapter's queue. Without a running
    // worker nothing is done, not even the wrapped CancelGrab.
    void CancelGrab() override { // slot 8
        m_worker.Flush();
    }
    // From the adapter's own queue, in the order the worker took the results.
    bool RetrieveResult(GrabResult& result) override { // slot 9
        return m_worker.RetrieveResult(result);
    }
    // The adapter's result-available event.
    WaitObject& GetWaitObject() override { // slot 10
        return m_worker.GetWaitObject();
    }
    GenApi::INodeMap* GetNodeMap() override { // slot 11
        return m_wrapped->GetNodeMap();
    }
    // The host retrieves from this adapter, so the error is kept here: its next RetrieveResult
    // throws it.
    void SetPendingError(const GenICam::gcstring& message) override { // slot 12
        m_worker.SetPendingError(message);
    }

    // Stops the worker; the wrapped grabber is neither finished nor closed.
    ~CStreamGrabberPluginAdapter() override = default;

    // What Close does before it forwards, for the device adapter: the device's Close closes the
    // wrapped grabber from below.
    void EndSession() noexcept {
        try {
            m_worker.EndSession();
        } catch (...) {
            LogTrace(PluginAdapter::LogCategory(), kLogFailure,
                     "Stopping the plug-in worker thread failed (%s)",
                     PluginAdapter::DescribeCurrentException().c_str());
        }
    }

    TStreamGrabber* GetWrappedStreamGrabber() const noexcept { return m_wrapped; }
    IStreamGrabberPlugin* GetPlugin() const noexcept { return m_plugin; }

private:
    void NotifyGrabFinished() noexcept {
        try {
            m_plugin->OnGrabFinished();
        } catch (...) {
            PluginAdapter::LogPluginFailure("OnGrabFinished");
        }
    }

    TWorker m_worker;
    TStreamGrabber* m_wrapped;
    IStreamGrabberPlugin* m_plugin;
};

} // namespace Kelvo
