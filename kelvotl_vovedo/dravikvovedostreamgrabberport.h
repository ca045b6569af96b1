#pragma once
// The stream grabber's register block: the image-format, area-of-interest, test-image, trigger and
// acquisition-control registers of the camera description's port "StreamGrabber", and the events
// that writes to them raise for the acquisition thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include <kelvo/waitobject.h>

namespace VovEdo {

// The acquisition-start and -stop events always change as a pair, so that a start and a stop
// racing each other never leave both signalled (which would make the acquisition thread spin).
// The trigger event releases a frame waiting for a software trigger.
class CAcquisitionEvents {
public:
    // Creates the three events, not signalled. Throws RuntimeException when the system refuses one.
    CAcquisitionEvents();
    CAcquisitionEvents(const CAcquisitionEvents&) = delete;
    CAcquisitionEvents& operator=(const CAcquisitionEvents&) = delete;

    // Signals start and resets stop.
    void Start();
    // Resets start and signals stop.
    void Stop();

    const Kelvo::WaitObjectEx& StartEvent() const noexcept { return m_start; }
    const Kelvo::WaitObjectEx& StopEvent() const noexcept { return m_stop; }
    Kelvo::WaitObjectEx& TriggerEvent() noexcept { return m_trigger; }

private:
    std::mutex m_pairLock; // a leaf lock: nothing else is taken while it is held
    Kelvo::WaitObjectEx m_start;
    Kelvo::WaitObjectEx m_stop;
    Kelvo::WaitObjectEx m_trigger;
};

// The registers, each one atomic 32-bit value, so that the port (any thread using the node map)
// and the acquisition thread see either the old or the new value of a register, never a mixture.
// The port takes no lock of the grabber. Transfers are little-endian.
class CStreamGrabberRegisters {
public:
    explicit CStreamGrabberRegisters(CAcquisitionEvents& events) : m_events(events) {}
    CStreamGrabberRegisters(const CStreamGrabberRegisters&) = delete;
    CStreamGrabberRegisters& operator=(const CStreamGrabberRegisters&) = delete;

    // Copies `length` bytes of the register at `address` into `buffer`. A transfer longer than the
    // 4-byte register gets the register and then zeros; unmapped and write-only addresses read as
    // zeros. 0x10 copies only for length 4 (or 8, sign-extended). The pixel size and dynamic range
    // are derived from the pixel format as it is at the read. A negative length throws
    // OutOfRangeException.
    void Read(void* buffer, int64_t address, int64_t length);
    // Takes at most 4 bytes from `buffer` (never more than `length`) and applies them: the
    // read-write registers take the bytes given over their low end; 0x10, 0x90 and 0x110 take the
    // value over a 32-bit zero. Read-only and unmapped addresses ignore writes. A negative length
    // throws OutOfRangeException.
    void Write(const void* buffer, int64_t address, int64_t length);

    // The registers derived from the current pixel format: PayloadSize and the buffers sized from it
    // follow a new format as soon as it is written.
    uint32_t PixelSize() const noexcept;
    uint32_t DynamicRangeMax() const noexcept;

    std::atomic<uint32_t> PixelFormat{0x01080001};  // Mono8
    std::atomic<uint32_t> TestImageSelector{2}; // 0 Off, 1 Testimage1, 2 Testimage2
    std::atomic<uint32_t> TriggerMode{0};
    std::atomic<uint32_t> AcquisitionStatus{0}; // 1 while the acquisition thread waits for a trigger
    std::atomic<uint32_t> Width{1024};
    std::atomic<uint32_t> Height{1040};
    std::atomic<uint32_t> OffsetX{0};
    std::atomic<uint32_t> OffsetY{0};

private:
    CAcquisitionEvents& m_events;
};

} // namespace VovEdo
