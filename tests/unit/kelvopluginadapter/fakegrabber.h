#pragma once
// Stand-ins for the worker's two partners: a stream grabber whose results a test hands in (and
// whose RetrieveResult can be made to throw; a closed one refuses as the real one does), and a
// stream-grabber plug-in whose OnResult runs a test's function.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <genapi/exceptions.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/waitobject.h>
#include <kelvoplugin/interceptionplugin.h>

namespace PluginAdapterTest {

class FakeGrabber : public Kelvo::IStreamGrabber {
public:
    // A result for `handle`, ready to be retrieved.
    void Deliver(Kelvo::StreamBufferHandle handle, Kelvo::EGrabStatus status = Kelvo::Grabbed) {
        Kelvo::GrabResult result;
        result.Handle = handle;
        result.Status = status;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.push_back(result);
        m_event.Signal();
    }
    // Queued buffers come back as canceled on CancelGrab.
    void QueueBuffer(Kelvo::StreamBufferHandle handle, const void* = nullptr) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.push_back(handle);
    }
    void CancelGrab() override {
        ++cancelCalls;
        if (cancelThrows.load())
            GC_THROW(RuntimeException, "fakegrabber", "cannot cancel");
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Kelvo::StreamBufferHandle handle : m_input) {
            Kelvo::GrabResult result;
            result.Handle = handle;
            result.Status = Kelvo::Canceled;
            m_output.push_back(result);
        }
        m_input.clear();
        if (!m_output.empty())
            m_event.Signal();
    }
    // Throws while `throwing` is set, leaving the event signalled (a grabber that keeps failing).
    bool RetrieveResult(Kelvo::GrabResult& result) override {
        ++retrieveCalls;
        if (throwing.load() || closed.load())
            GC_THROW(RuntimeException, "fakegrabber", "the grabber is closed");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_output.empty()) {
            m_event.Reset();
            return false;
        }
        result = m_output.front();
        m_output.pop_front();
        if (m_output.empty())
            m_event.Reset();
        return true;
    }
    Kelvo::WaitObject& GetWaitObject() override { return invalidWaitObject ? m_invalid : m_event; }

    void Open() override { closed = false; }
    // Drops whatever waits, as the real grabber does.
    void Close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        closed = true;
        m_output.clear();
        m_input.clear();
        m_event.Reset();
    }
    bool IsOpen() const override { return true; }
    Kelvo::StreamBufferHandle RegisterBuffer(void*, size_t) override { return 0; }
    void* DeregisterBuffer(Kelvo::StreamBufferHandle) override { return nullptr; }
    void PrepareGrab() override { ++prepareCalls; }
    void FinishGrab() override {
        ++finishCalls;
        if (onFinishGrab)
            onFinishGrab();
    }
    GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    void SetPendingError(const GenICam::gcstring&) override {}

    std::atomic<bool> throwing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> cancelThrows{false};
    bool invalidWaitObject = false;
    std::atomic<int> retrieveCalls{0};
    std::atomic<int> cancelCalls{0};
    std::atomic<int> prepareCalls{0};
    std::atomic<int> finishCalls{0};
    // Runs inside FinishGrab, on the caller's thread.
    std::function<void()> onFinishGrab;

private:
    std::mutex m_mutex;
    std::deque<Kelvo::GrabResult> m_output;
    std::vector<Kelvo::StreamBufferHandle> m_input;
    Kelvo::WaitObjectEx m_event = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObject m_invalid;
};

class FakeGrabberPlugin : public Kelvo::IStreamGrabberPlugin {
public:
    void AttachStreamGrabber(Kelvo::IStreamGrabber* grabber) override { attached = grabber; }
    void OnResult(const Kelvo::GrabResult& retrieved, Kelvo::GrabResult& delivered) override {
        ++results;
        if (onResult)
            onResult(retrieved, delivered);
    }
    void OnPreparingGrab() override { Note("OnPreparingGrab"); }
    void OnGrabPrepared() override { Note("OnGrabPrepared"); }
    void OnFinishingGrab() override { Note("OnFinishingGrab"); }
    void OnGrabFinished() override { Note("OnGrabFinished"); }
    void OnWorkerStarted() override { ++workersStarted; }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // Set before the worker starts; runs on the worker.
    std::function<void(const Kelvo::GrabResult&, Kelvo::GrabResult&)> onResult;
    Kelvo::IStreamGrabber* attached = nullptr;
    std::atomic<int> results{0};
    std::atomic<int> workersStarted{0};

private:
    void Note(const char* call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace PluginAdapterTest
