#pragma once
// Host interface of a stream grabber and its grab-result record. Slot numbers are the positions
// in the host's table.

#include <cstddef>
#include <cstdint>

#include <genapi/gcstring.h>
#include <kelvo/waitobject.h>

namespace GenApi {
struct INodeMap;
}

namespace Kelvo {

// A registered buffer; handles come from one process-wide counter starting at 1.
typedef uint64_t StreamBufferHandle;

enum EGrabStatus : int32_t {
    Idle = 0,     // registered, not queued
    Queued = 1,   // waiting to be filled
    Grabbed = 2,  // filled
    Canceled = 3, // taken back by CancelGrab
    Failed = 4    // filling failed; see ErrorCode and ErrorDescription
};

// The result of one buffer, as RetrieveResult copies it out. Field order is the host's; the
// reserved fields carry values only the host interprets. The defaults are those of a freshly
// registered buffer.
struct GrabResult {
    const void* Context = nullptr;   // as passed to QueueBuffer
    StreamBufferHandle Handle = 0;
    void* Buffer = nullptr;          // the registered memory
    EGrabStatus Status = Idle;
    uint32_t Reserved1 = 0;
    uint32_t Reserved2 = 0xFFFFFFFFu;
    uint32_t PixelType = 0xFFFFFFFFu;
    uint64_t Reserved3 = 0;
    uint32_t SizeX = 0xFFFFFFFFu;
    uint32_t SizeY = 0xFFFFFFFFu;
    uint32_t OffsetX = 0xFFFFFFFFu;
    uint32_t OffsetY = 0xFFFFFFFFu;
    uint32_t Reserved4 = 0xFFFFFFFFu;
    uint32_t Reserved5 = 0xFFFFFFFFu;
    uint64_t PayloadSize = 0;        // the registered size, also when the image is smaller
    uint32_t ErrorCode = 0;
    GenICam::gcstring ErrorDescription;
    uint64_t Reserved6 = ~uint64_t{0};
};

class IStreamGrabber {
public:
    // Opens the grabber (starts acquiring into queued buffers once prepared).
    virtual void Open() = 0; // slot 0
    virtual void Close() = 0; // slot 1
    virtual bool IsOpen() const = 0; // slot 2
    // Registers memory the application keeps owning; returns its handle.
    virtual StreamBufferHandle RegisterBuffer(void* buffer, size_t size) = 0; // slot 3
    // Returns the registered memory.
    virtual void* DeregisterBuffer(StreamBufferHandle handle) = 0; // slot 4
    virtual void PrepareGrab() = 0; // slot 5
    virtual void FinishGrab() = 0; // slot 6
    // `context` comes back in the buffer's GrabResult.
    virtual void QueueBuffer(StreamBufferHandle handle, const void* context = nullptr) = 0; // slot 7
    // Moves every queued buffer to the output queue as canceled.
    virtual void CancelGrab() = 0; // slot 8
    // Copies the oldest result out; false when none is waiting.
    virtual bool RetrieveResult(GrabResult& result) = 0; // slot 9
    // Signalled while results are waiting.
    virtual WaitObject& GetWaitObject() = 0; // slot 10
    // The grabber's parameter node map; null when it could not be built.
    virtual GenApi::INodeMap* GetNodeMap() = 0; // slot 11
    virtual void SetPendingError(const GenICam::gcstring& message) = 0; // slot 12
    virtual ~IStreamGrabber(); // after the last slot
};

} // namespace Kelvo
