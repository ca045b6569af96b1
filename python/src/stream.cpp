#include "stream.h"

#include <chrono>
#include <cstdlib>
#include <new>

#include <genapi/exceptions.h>
#include <genapi/genapi.h>
#include <kelvo/device.h>

#include "camera.h"

namespace KelvoPython {
namespace {

constexpr const char* kSource = "python/kelvo";
constexpr size_t kPage = 4096;

template <class Pointer>
Pointer Feature(GenApi::INodeMap* map, const char* name, const Kelvo::CDeviceInfo& info) {
    Pointer node = map ? map->GetNode(name) : nullptr;
    if (!node)
        GC_THROW(LogicalErrorException, kSource, "The camera %s has no feature %s",
                 info.GetSerialNumber().c_str(), name);
    return node;
}

// Runs `step`, keeping the first error for later: a teardown goes on after a failing step.
template <class Step>
void Try(std::exception_ptr& error, Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
}

}  // namespace

CBufferMemory::CBufferMemory(size_t size) : m_size(size) {
    // Whole pages: the image rows of the converter's wide stores never share a page with other data.
    const size_t rounded = (size + kPage - 1) / kPage * kPage;
    m_data = std::aligned_alloc(kPage, rounded == 0 ? kPage : rounded);
    if (!m_data) throw std::bad_alloc();
}

CBufferMemory::~CBufferMemory() {
    std::free(m_data);
}

void CReturns::Push(size_t slot) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lent.fetch_sub(1);
    if (m_requeue && !m_closed) m_slots.push_back(slot);
}

std::vector<size_t> CReturns::Take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<size_t> slots;
    slots.swap(m_slots);
    return slots;
}

void CReturns::Close() noexcept {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closed = true;
    m_slots.clear();
}

CLease::~CLease() {
    try {
        m_returns->Push(m_slot);
    } catch (...) {
        // Only the list's growth can fail; the buffer then stays out of the queue, which is safe.
    }
}

CStream::CStream(std::shared_ptr<CCamera> camera, bool requeue)
    : m_camera(std::move(camera)),
      m_returns(std::make_shared<CReturns>(requeue)),
      m_stop(Kelvo::WaitObjectEx::Create(false)) {}

std::shared_ptr<CStream> CStream::Start(const std::shared_ptr<CCamera>& camera,
                                        const SStreamOptions& options) {
    if (options.Buffers < 1)
        GC_THROW(InvalidArgumentException, kSource, "A stream needs at least one buffer");
    std::shared_ptr<CStream> stream(new CStream(camera, options.Requeue));
    camera->Attach(stream);
    try {
        stream->Setup(options);
    } catch (...) {
        std::exception_ptr ignored;  // the first failure is the one to report
        stream->m_closed.store(true);
        stream->TearDown(ignored);
        camera->Detach(stream.get());
        throw;
    }
    return stream;
}

void CStream::Setup(const SStreamOptions& options) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_camera->Use([&](Kelvo::IKelvoDevice& device) {
        const Kelvo::CDeviceInfo& info = m_camera->Info();
        GenApi::INodeMap* map = device.GetNodeMap();
        if (options.AcquisitionMode)
            Feature<GenApi::CEnumerationPtr>(map, "AcquisitionMode", info)
                ->FromString(options.AcquisitionMode->c_str());
        // PayloadSize shows a new PixelFormat only once PixelFormat has been read.
        if (GenApi::CEnumerationPtr format = map ? map->GetNode("PixelFormat") : nullptr) format->ToString();
        const int64_t payload = Feature<GenApi::CIntegerPtr>(map, "PayloadSize", info)->GetValue();
        if (payload <= 0)
            GC_THROW(LogicalErrorException, kSource, "The camera %s reports a PayloadSize of %lld",
                     info.GetSerialNumber().c_str(), static_cast<long long>(payload));
        m_grabber = device.GetStreamGrabber(0);
        if (!m_grabber)
            GC_THROW(LogicalErrorException, kSource, "The camera %s has no stream grabber",
                     info.GetSerialNumber().c_str());
        m_grabber->Open();
        m_grabberOpen = true;
        m_slots.reserve(options.Buffers);
        for (size_t i = 0; i < options.Buffers; ++i) {
            SSlot slot;
            slot.Memory = std::make_shared<CBufferMemory>(static_cast<size_t>(payload));
            slot.Handle = m_grabber->RegisterBuffer(slot.Memory->Data(), slot.Memory->Size());
            m_slots.push_back(std::move(slot));
        }
        m_grabber->PrepareGrab();
        m_prepared = true;
        for (const SSlot& slot : m_slots) {
            m_grabber->QueueBuffer(slot.Handle);
            m_queued.fetch_add(1);
        }
        m_waits.Add(m_grabber->GetWaitObject());
        m_waits.Add(m_stop);
        if (options.Start) {
            Feature<GenApi::CCommandPtr>(map, "AcquisitionStart", info)->Execute();
            m_started.store(true);
        }
    });
}

void CStream::Requeue(Kelvo::IStreamGrabber& grabber) {
    std::vector<size_t> slots = m_returns->Take();
    for (size_t i = 0; i < slots.size(); ++i) {
        try {
            grabber.QueueBuffer(m_slots[slots[i]].Handle);
        } catch (...) {
            // The rest wait for the next call; this one stays out, as a lent buffer would.
            for (size_t j = i + 1; j < slots.size(); ++j) {
                m_returns->Lend();
                m_returns->Push(slots[j]);
            }
            throw;
        }
        m_queued.fetch_add(1);
    }
}

std::optional<SDelivery> CStream::Next(unsigned timeoutMs) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed.load()) GC_THROW(LogicalErrorException, kSource, "The stream is closed");
    return m_camera->Use([&](Kelvo::IKelvoDevice&) -> std::optional<SDelivery> {
        Requeue(*m_grabber);
        using Clock = std::chrono::steady_clock;
        const bool forever = timeoutMs == Kelvo::kWaitForever;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
        for (;;) {
            SDelivery delivery;
            if (m_grabber->RetrieveResult(delivery.Result)) {
                size_t slot = 0;
                while (slot < m_slots.size() && m_slots[slot].Handle != delivery.Result.Handle) ++slot;
                // Nothing else registers buffers here; still, what is not ours is never lent out.
                if (slot == m_slots.size()) continue;
                m_queued.fetch_sub(1);
                m_returns->Lend();
                delivery.Lease = std::make_shared<CLease>(m_slots[slot].Memory, m_returns, slot);
                delivery.Id = m_delivered++;
                delivery.Timestamp =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                        .count();
                return delivery;
            }
            unsigned wait = Kelvo::kWaitForever;
            if (!forever) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return std::nullopt;
                wait = static_cast<unsigned>(left);
            }
            unsigned index = 0;
            if (!m_waits.WaitForAny(wait, &index)) {
                // A timeout is seen at the deadline above; without one, false means the wait failed.
                if (forever) GC_THROW(RuntimeException, kSource, "Waiting for a frame failed");
                continue;
            }
            if (index == 1)
                GC_THROW(LogicalErrorException, kSource, "The stream was closed while waiting for a frame");
        }
    });
}

void CStream::Close() {
    m_stop.Signal();  // ends a wait in Next, which holds m_mutex
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_closed.exchange(true)) return;
    std::exception_ptr error;
    TearDown(error);
    m_camera->Detach(this);
    if (error) std::rethrow_exception(error);
}

void CStream::TearDown(std::exception_ptr& error) noexcept {
    m_returns->Close();
    if (!m_grabber) return;
    Try(error, [&] {
        m_camera->Use([&](Kelvo::IKelvoDevice& device) {
            GenApi::INodeMap* map = device.GetNodeMap();
            if (m_started.exchange(false))
                Try(error, [&] {
                    Feature<GenApi::CCommandPtr>(map, "AcquisitionStop", m_camera->Info())->Execute();
                });
            if (m_prepared) {
                // FinishGrab gives back every queued buffer as a result; take them all before deregistering.
                Try(error, [&] { m_grabber->FinishGrab(); });
                Try(error, [&] {
                    Kelvo::GrabResult left;
                    while (m_grabber->RetrieveResult(left)) {
                    }
                });
                m_prepared = false;
                m_queued.store(0);
            }
            // Lent buffers too: their memory stays with the leases, the grabber forgets it.
            for (SSlot& slot : m_slots) {
                if (slot.Handle != 0) Try(error, [&] { m_grabber->DeregisterBuffer(slot.Handle); });
                slot.Handle = 0;
            }
            if (m_grabberOpen) {
                Try(error, [&] { m_grabber->Close(); });
                m_grabberOpen = false;
            }
        });
    });
    m_grabber = nullptr;
}

// Without m_mutex: another thread may be waiting in Next for the frame this start releases.
void CStream::StartAcquisition() {
    if (m_closed.load()) GC_THROW(LogicalErrorException, kSource, "The stream is closed");
    m_camera->Use([&](Kelvo::IKelvoDevice& device) {
        Feature<GenApi::CCommandPtr>(device.GetNodeMap(), "AcquisitionStart", m_camera->Info())->Execute();
    });
    m_started.store(true);
}

void CStream::StopAcquisition() {
    if (m_closed.load()) GC_THROW(LogicalErrorException, kSource, "The stream is closed");
    m_camera->Use([&](Kelvo::IKelvoDevice& device) {
        Feature<GenApi::CCommandPtr>(device.GetNodeMap(), "AcquisitionStop", m_camera->Info())->Execute();
    });
    m_started.store(false);
}

std::vector<uintptr_t> CStream::BufferAddresses() const {
    std::vector<uintptr_t> addresses;
    for (const SSlot& slot : m_slots) addresses.push_back(reinterpret_cast<uintptr_t>(slot.Memory->Data()));
    return addresses;
}

CStream::~CStream() {
    try {
        Close();
    } catch (...) {
    }
}

}  // namespace KelvoPython
