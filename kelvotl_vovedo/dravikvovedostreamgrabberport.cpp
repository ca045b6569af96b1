#include "dravikvovedostreamgrabberport.h"

#include <algorithm>
#include <cstring>

#include <genapi/exceptions.h>
#include <kelvo/pixeltype.h>
#include <os/thread.h>

#include "vovedoregisters.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/dravikvovedostreamgrabber";
constexpr size_t kRegisterBytes = 4;

// The register's bytes, then zeros up to `length`: never more than the register is read.
void CopyOut(uint32_t value, void* buffer, int64_t length) {
    const size_t n = static_cast<size_t>(length);
    const size_t copied = std::min(n, kRegisterBytes);
    std::memcpy(buffer, &value, copied);
    if (n > copied)
        std::memset(static_cast<char*>(buffer) + copied, 0, n - copied);
}

// Up to four of the caller's bytes laid over `base`: never more than the caller passed.
uint32_t Overlay(uint32_t base, const void* buffer, int64_t length) {
    if (length > 0)
        std::memcpy(&base, buffer, std::min(static_cast<size_t>(length), kRegisterBytes));
    return base;
}

// Applies a short write to a register as one atomic change of the whole 32-bit value.
uint32_t StoreBytes(std::atomic<uint32_t>& reg, const void* buffer, int64_t length) {
    if (length >= static_cast<int64_t>(kRegisterBytes)) {
        const uint32_t value = Overlay(0, buffer, length);
        reg.store(value);
        return value;
    }
    uint32_t old = reg.load();
    uint32_t value = Overlay(old, buffer, length);
    while (!reg.compare_exchange_weak(old, value))
        value = Overlay(old, buffer, length);
    return value;
}

} // namespace

CAcquisitionEvents::CAcquisitionEvents()
    : m_start(Kelvo::WaitObjectEx::Create(false)),
      m_stop(Kelvo::WaitObjectEx::Create(false)),
      m_trigger(Kelvo::WaitObjectEx::Create(false)) {}

void CAcquisitionEvents::Start() {
    std::lock_guard<std::mutex> guard(m_pairLock);
    m_start.Signal();
    m_stop.Reset();
}

void CAcquisitionEvents::Stop() {
    std::lock_guard<std::mutex> guard(m_pairLock);
    m_start.Reset();
    m_stop.Signal();
}

uint32_t CStreamGrabberRegisters::PixelSize() const noexcept {
    return Kelvo::BitPerPixel(static_cast<Kelvo::EPixelType>(PixelFormat.load()));
}

uint32_t CStreamGrabberRegisters::DynamicRangeMax() const noexcept {
    const uint32_t depth = Kelvo::BitDepth(static_cast<Kelvo::EPixelType>(PixelFormat.load()));
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1u;
}

void CStreamGrabberRegisters::Read(void* buffer, int64_t address, int64_t length) {
    namespace R = VovEdoRegisters;
    if (length < 0)
        GC_THROW(OutOfRangeException, kSourceName, "Length %lld out of range (read at %lld)",
                 static_cast<long long>(length), static_cast<long long>(address));
    if (length == 0)
        return;
    switch (address) {
        case R::PixelFormat: {
            const uint32_t value = PixelFormat.load();
            if (length == 4) {
                std::memcpy(buffer, &value, 4);
            } else if (length == 8) {
                const int64_t wide = static_cast<int32_t>(value);
                std::memcpy(buffer, &wide, 8);
            }
            return;
        }
        case R::PixelSize:
            return CopyOut(PixelSize(), buffer, length);
        case R::PixelDynamicRangeMin:
            return CopyOut(0, buffer, length);
        case R::PixelDynamicRangeMax:
            return CopyOut(DynamicRangeMax(), buffer, length);
        case R::TestImageSelector:
            return CopyOut(TestImageSelector.load(), buffer, length);
        case R::TriggerMode:
            return CopyOut(TriggerMode.load(), buffer, length);
        case R::AcquisitionStatus: {
            const uint32_t status = AcquisitionStatus.load();
            CopyOut(status, buffer, length);
            // Throttles an application that polls the status while it waits to send a trigger.
            if (status != 0 && TriggerMode.load() == 1)
                KelvoOs::SleepMilliseconds(1);
            return;
        }
        case R::Width:
            return CopyOut(Width.load(), buffer, length);
        case R::Height:
            return CopyOut(Height.load(), buffer, length);
        case R::OffsetX:
            return CopyOut(OffsetX.load(), buffer, length);
        case R::OffsetY:
            return CopyOut(OffsetY.load(), buffer, length);
        // The right and bottom edge of the area of interest: WidthMax and HeightMax cannot go below.
        case R::WidthMaxMin:
            return CopyOut(OffsetX.load() + Width.load(), buffer, length);
        case R::HeightMaxMin:
            return CopyOut(OffsetY.load() + Height.load(), buffer, length);
        default:
            // The write-only registers (start/stop, software trigger) and unmapped addresses.
            std::memset(buffer, 0, static_cast<size_t>(length));
            return;
    }
}

void CStreamGrabberRegisters::Write(const void* buffer, int64_t address, int64_t length) {
    namespace R = VovEdoRegisters;
    if (length < 0)
        GC_THROW(OutOfRangeException, kSourceName, "Length %lld out of range (write at %lld)",
                 static_cast<long long>(length), static_cast<long long>(address));
    switch (address) {
        case R::PixelFormat:
            // The derived registers are computed from it at each read.
            PixelFormat.store(Overlay(0, buffer, length));
            return;
        case R::TestImageSelector:
            StoreBytes(TestImageSelector, buffer, length);
            return;
        case R::AcquisitionStartStop:
            // The running state lives in the two events; a zero-length write counts as 0.
            if (Overlay(0, buffer, length) != 0)
                m_events.Start();
            else
                m_events.Stop();
            return;
        case R::TriggerMode:
            // Switching the trigger off releases a frame that waits for one.
            if (StoreBytes(TriggerMode, buffer, length) == 0)
                m_events.TriggerEvent().Signal();
            return;
        case R::TriggerSoftware:
            // Only a waiting thread in trigger mode takes a trigger; any other is dropped.
            if (Overlay(0, buffer, length) == 1 && TriggerMode.load() == 1 && AcquisitionStatus.load() != 0)
                m_events.TriggerEvent().Signal();
            return;
        case R::Width:
            StoreBytes(Width, buffer, length);
            return;
        case R::Height:
            StoreBytes(Height, buffer, length);
            return;
        case R::OffsetX:
            StoreBytes(OffsetX, buffer, length);
            return;
        case R::OffsetY:
            StoreBytes(OffsetY, buffer, length);
            return;
        default:
            // Read-only and unmapped registers ignore writes.
            return;
    }
}

} // namespace VovEdo
