#pragma once
// A running acquisition of one camera into buffers this package owns. A delivered buffer is lent
// out as a CLease; it goes back into the grabber's queue only once every holder of the lease (the
// frame, the arrays over its pixels) has let go, so Python never reads memory the camera writes.
// The memory itself outlives the grabber: a lease still held after the stream closed keeps it.
// Nothing here knows Python; the calls are made without the interpreter's lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kelvo/streamgrabber.h>
#include <kelvo/waitobject.h>

namespace KelvoPython {

class CCamera;

// Page-aligned memory of one buffer.
class CBufferMemory {
public:
    explicit CBufferMemory(size_t size);
    ~CBufferMemory();
    CBufferMemory(const CBufferMemory&) = delete;
    CBufferMemory& operator=(const CBufferMemory&) = delete;

    void* Data() const noexcept { return m_data; }
    size_t Size() const noexcept { return m_size; }

private:
    void* m_data;
    size_t m_size;
};

// Buffers whose last lease went, waiting to be queued again by the stream's next wait. Shared by
// the stream and its leases, so that a lease may end after the stream.
class CReturns {
public:
    // requeue false: returned buffers are only counted, never queued again (grab).
    explicit CReturns(bool requeue) : m_requeue(requeue) {}

    void Lend() noexcept { m_lent.fetch_add(1); }
    void Push(size_t slot);
    std::vector<size_t> Take();
    void Close() noexcept;
    size_t Lent() const noexcept { return m_lent.load(); }

private:
    const bool m_requeue;
    std::atomic<size_t> m_lent{0};
    std::mutex m_mutex;  // a leaf: held for the list alone
    std::vector<size_t> m_slots;
    bool m_closed = false;
};

// One delivered buffer, held by its frame and the arrays over it.
class CLease {
public:
    CLease(std::shared_ptr<CBufferMemory> memory, std::shared_ptr<CReturns> returns, size_t slot)
        : m_memory(std::move(memory)), m_returns(std::move(returns)), m_slot(slot) {}
    ~CLease();
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;

    void* Data() const noexcept { return m_memory->Data(); }

private:
    std::shared_ptr<CBufferMemory> m_memory;
    std::shared_ptr<CReturns> m_returns;
    size_t m_slot;
};

// One result as the stream delivered it.
struct SDelivery {
    Kelvo::GrabResult Result;
    uint64_t Id = 0;        // results delivered by this stream before this one
    int64_t Timestamp = 0;  // CLOCK_MONOTONIC nanoseconds when the result was retrieved
    std::shared_ptr<CLease> Lease;
};

struct SStreamOptions {
    size_t Buffers = 8;
    std::optional<std::string> AcquisitionMode;  // written before the start when set
    bool Start = true;                           // execute AcquisitionStart at once
    bool Requeue = true;                         // false: a delivered buffer is never queued again
};

class CStream {
public:
    // Opens the camera's stream grabber, registers and queues `options.Buffers` buffers of
    // PayloadSize bytes and starts the acquisition. Throws LogicalErrorException while another
    // stream of the camera runs, and whatever the host throws (everything set up is undone first).
    static std::shared_ptr<CStream> Start(const std::shared_ptr<CCamera>& camera,
                                          const SStreamOptions& options);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Queues the returned buffers again, then waits up to timeoutMs for the next result. Empty on
    // timeout. Throws LogicalErrorException once the stream is closed (also when Close ends the
    // wait from another thread).
    std::optional<SDelivery> Next(unsigned timeoutMs);

    // Stops the acquisition, takes every buffer back and closes the grabber; later calls do
    // nothing. Ends a wait of another thread at once. Errors of the host are thrown after
    // everything has been let go.
    void Close();
    bool IsOpen() const noexcept { return !m_closed.load(); }

    // Execute AcquisitionStart / AcquisitionStop (SingleFrame mode starts once per frame).
    void StartAcquisition();
    void StopAcquisition();

    // The memory registered with the grabber, in registration order.
    std::vector<uintptr_t> BufferAddresses() const;
    // Buffers in the grabber's queue now.
    size_t Queued() const noexcept { return m_queued.load(); }
    size_t BufferCount() const noexcept { return m_slots.size(); }
    // Buffers lent out to frames and arrays.
    size_t Lent() const noexcept { return m_returns->Lent(); }

private:
    struct SSlot {
        std::shared_ptr<CBufferMemory> Memory;
        Kelvo::StreamBufferHandle Handle = 0;
    };

    CStream(std::shared_ptr<CCamera> camera, bool requeue);
    void Setup(const SStreamOptions& options);
    // Everything Close does but the checks; collects the first error into `error`.
    void TearDown(std::exception_ptr& error) noexcept;
    void Requeue(Kelvo::IStreamGrabber& grabber);

    std::shared_ptr<CCamera> m_camera;
    std::shared_ptr<CReturns> m_returns;
    std::vector<SSlot> m_slots;
    Kelvo::IStreamGrabber* m_grabber = nullptr;
    bool m_grabberOpen = false, m_prepared = false;
    std::atomic<bool> m_started{false};
    Kelvo::WaitObjectEx m_stop;  // signalled by Close: ends a wait in Next
    Kelvo::WaitObjects m_waits;  // the grabber's results, m_stop
    std::mutex m_mutex;          // one caller of Next/Close at a time; taken before the camera's lock
    std::atomic<bool> m_closed{false};
    std::atomic<size_t> m_queued{0};
    uint64_t m_delivered = 0;
};

}  // namespace KelvoPython
