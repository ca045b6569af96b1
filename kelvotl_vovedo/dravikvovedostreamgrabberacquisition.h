#pragma once
// The acquisition thread of an open stream grabber. It plays the camera: waits for an acquisition
// start, for a queued buffer, for a software trigger or the frame-rate timer, and for the exposure
// time; then, under the grabber's lock, fills one buffer and moves it to the output queue.
//
// Each thread has its own terminate event and stop request, so a thread that Close is still
// joining never mixes with one that a later Open starts.

#include <atomic>
#include <thread>

#include <kelvo/waitobject.h>

namespace VovEdo {

class CDravikVovEdoStreamGrabber;

class CAcquisitionThread {
public:
    // Starts the thread; std::system_error when the system cannot create one.
    explicit CAcquisitionThread(CDravikVovEdoStreamGrabber& grabber);
    // Joins a thread that was not joined yet (after RequestStop).
    ~CAcquisitionThread();
    CAcquisitionThread(const CAcquisitionThread&) = delete;
    CAcquisitionThread& operator=(const CAcquisitionThread&) = delete;

    // Ends every wait of the thread at once; it then ends without filling another buffer.
    void RequestStop();
    bool IsStopRequested() const noexcept { return m_stopRequested.load(); }
    // Waits for the thread to end. Never call it holding a lock the thread takes.
    void Join();

private:
    void Run() noexcept;

    CDravikVovEdoStreamGrabber& m_grabber;
    Kelvo::WaitObjectEx m_terminate;
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread; // last, so that it starts with everything above in place
};

} // namespace VovEdo
