#pragma once
// CDravikVovEdoStreamGrabber: the only stream channel of an emulated camera. To the application
// an ordinary IStreamGrabber (buffers registered, queued, filled and retrieved); to the camera node
// map the port "StreamGrabber" that serves the image-format, area-of-interest, test-image,
// trigger and acquisition-control registers; and the owner of a parameter node map of its own.
//
// The device holds it as a member: it connects the grabber (as IPort) to its node map's port
// "StreamGrabber", hands over that node map with SetCameraNodeMap, and reports its own open state
// through SetDeviceOpen.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include <genapi/nodemapref.h>
#include <genapi/pointer.h>
#include <genapi/port.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/waitobject.h>

#include "dravikvovedostreamgrabberconvert.h"
#include "dravikvovedostreamgrabberimagesource.h"
#include "dravikvovedostreamgrabberlock.h"
#include "dravikvovedostreamgrabberport.h"

namespace VovEdo {

class CAcquisitionThread;
class CAcquisitionLoop;

// Error codes of failed results besides the image file's (7): the buffer cannot hold the image,
// and producing or converting the image failed.
inline constexpr uint32_t kBufferTooSmallErrorCode = 0xE1000001u;
inline constexpr uint32_t kFillFailedErrorCode = 0xE1000002u;
// The error code of a canceled result.
inline constexpr uint32_t kCanceledErrorCode = 0xCAC1ED00u;

class CDravikVovEdoStreamGrabber : public Kelvo::IStreamGrabber, public GenApi::IPort, public GenApi::CNodeMapRef {
public:
    // Builds the parameter node map; a failure there is logged and leaves GetNodeMap() null.
    CDravikVovEdoStreamGrabber();
    // Closes the grabber first when it is still open (logged).
    ~CDravikVovEdoStreamGrabber() override;
    CDravikVovEdoStreamGrabber(const CDravikVovEdoStreamGrabber&) = delete;
    CDravikVovEdoStreamGrabber& operator=(const CDravikVovEdoStreamGrabber&) = delete;

    // ---- IStreamGrabber; each call holds the grabber's lock ----

    // Starts the acquisition thread; needs the device open.
    void Open() override; // slot 0
    // Drops queued buffers and registrations, then joins the thread with the lock released.
    void Close() override; // slot 1
    bool IsOpen() const override; // slot 2
    Kelvo::StreamBufferHandle RegisterBuffer(void* buffer, size_t size) override; // slot 3
    void* DeregisterBuffer(Kelvo::StreamBufferHandle handle) override; // slot 4
    // Sets TLParamsLocked, which locks the image-format features.
    void PrepareGrab() override; // slot 5
    // Stops a running acquisition (also when it then throws for the state), cancels, unlocks.
    void FinishGrab() override; // slot 6
    void QueueBuffer(Kelvo::StreamBufferHandle handle, const void* context = nullptr) override; // slot 7
    void CancelGrab() override; // slot 8
    bool RetrieveResult(Kelvo::GrabResult& result) override; // slot 9
    Kelvo::WaitObject& GetWaitObject() override; // slot 10
    GenApi::INodeMap* GetNodeMap() override; // slot 11
    // The next RetrieveResult throws `message` once.
    void SetPendingError(const GenICam::gcstring& message) override; // slot 12

    // ---- IPort: the register block; takes no lock of the grabber ----

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;
    // RW while the device is open, NA otherwise.
    GenApi::EAccessMode GetAccessMode() const override;

    // ---- called by the device ----

    // The device opened (true) or closed (false); closing closes an open grabber.
    void SetDeviceOpen(bool open);
    // Hands over the camera node map and its TLParamsLocked node (null when the map has none),
    // under the grabber's lock. Both must outlive the grabber, or be replaced before they go.
    void SetCameraNodeMap(GenApi::INodeMap* nodeMap, GenApi::IInteger* tlParamsLocked);

    enum class EImageSource { TestImages, ImageFiles };
    // Replaces one of the two picture sources (tests plug in their own); only while closed, else
    // LogicalErrorException.
    void ReplaceImageSource(EImageSource which, std::unique_ptr<IImageSource> source);

private:
    friend class CAcquisitionThread;
    friend class CAcquisitionLoop;

    // What the acquisition thread decided before it took the lock for one buffer.
    struct SFillChoice {
        bool FromFiles = false;   // the image-file source draws this frame
        bool SingleFrame = false; // AcquisitionMode "SingleFrame": the acquisition stops after it
    };

    // Where a registered buffer is: a buffer is in one place at a time, so that it is never filled
    // twice, nor while the application may still be reading its last image.
    enum class EPlace { Application, InputQueue, OutputQueue };
    struct SBuffer {
        Kelvo::GrabResult Result;
        EPlace Place = EPlace::Application;
    };

    template <class E>
    void CheckState(unsigned acceptedStates, const char* operation) const;
    void ApplyForcedFailure(Kelvo::GrabResult& result);
    // Sets TLParamsLocked back to 0 when this grabber set it; a failure is logged, never thrown.
    void ReleaseFormatLock() noexcept;

    // Acquisition thread, under the lock: takes the front buffer and fills it. False when the
    // thread is to end (its stop was requested).
    bool FillNextBuffer(const CAcquisitionThread& thread, SFrameInputs inputs, const SFillChoice& choice);
    void FillBuffer(Kelvo::GrabResult& record, const SFrameInputs& inputs, bool fromFiles);
    // Acquisition thread: the thread ends on an error it cannot pin on one buffer; the application
    // learns of it through its next RetrieveResult.
    void ReportThreadFailure(const CAcquisitionThread& thread, const GenICam::gcstring& message);

    // The parameter node map's nodes, bound at construction.
    GenApi::CIntegerPtr m_maxNumBuffer;
    GenApi::CIntegerPtr m_maxBufferSize;
    GenApi::CIntegerPtr m_threadPriority;
    // Signalled while results wait in the output queue.
    Kelvo::WaitObjectEx m_resultAvailable;
    std::atomic<bool> m_deviceOpen{false}; // read by the port without the lock
    GenApi::INodeMap* m_cameraNodeMap = nullptr;
    GenApi::CIntegerPtr m_tlParamsLocked;
    bool m_formatLocked = false;  // this grabber set TLParamsLocked and has not released it yet
    uint32_t m_state = 0; // 0 closed, 1 open, 2 grab prepared, 3 buffers queued
    mutable CGrabberLock m_lock;
    GenApi::CIntegerPtr m_forcedFailedBuffersRemaining; // bound by PrepareGrab
    std::map<Kelvo::StreamBufferHandle, SBuffer> m_buffers;  // the registry
    std::deque<Kelvo::StreamBufferHandle> m_inputQueue;  // waiting to be filled
    std::deque<Kelvo::StreamBufferHandle> m_outputQueue; // waiting to be retrieved
    std::unique_ptr<CAcquisitionThread> m_thread;          // from Open to Close
    unsigned m_closing = 0; // Close calls joining a thread with the lock released
    int64_t m_maxNumBufferValue = 0;
    int64_t m_maxBufferSizeValue = 0;
    GenICam::gcstring m_pendingError;
    bool m_pendingErrorFromThread = false; // set by a failing acquisition thread; Close drops it
    CAcquisitionEvents m_events;           // acquisition start, stop and trigger
    CStreamGrabberRegisters m_registers{m_events};
    Kelvo::WaitObjectEx m_bufferQueued;
    std::unique_ptr<IImageSource> m_testImages;
    std::unique_ptr<IImageSource> m_imageFiles;
    CFrameConverter m_converter;
    CFrame m_frame; // the acquisition thread's picture, reused from frame to frame
};

} // namespace VovEdo
