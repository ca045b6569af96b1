#include "dravikvovedostreamgrabber.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

#include <genapi/exceptions.h>
#include <genapi/nodemapfactory.h>
#include <kelvo/log.h>

#include "dravikvovedostreamgrabberacquisition.h"
#include "dravikvovedostreamgrabberimagefile.h"
#include "dravikvovedostreamgrabberlog.h"
#include "dravikvovedostreamgrabbertestimage.h"

extern const char VovEdoStreamGrabberDocument[];
extern const size_t VovEdoStreamGrabberDocument_size;

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/dravikvovedostreamgrabber";

// The states, as bits for the accepted-state sets.
constexpr unsigned kClosed = 1u << 0;
constexpr unsigned kOpen = 1u << 1;
constexpr unsigned kPrepared = 1u << 2;
constexpr unsigned kQueued = 1u << 3;

// Handles of every grabber in the process: grabbers of different cameras register under different
// locks, so the counter itself is atomic. The first handle is 1; none is ever used twice.
std::atomic<uint64_t> g_lastHandle{0};

// A handle as messages print it: a pointer-sized hexadecimal number.
void* AsPointer(Kelvo::StreamBufferHandle handle) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

// The parameter document, parsed once for every grabber of the process (a failed parse is tried
// again by the next grabber). Preprocessed here, so that grabbers constructed on several threads
// at once only read the shared parse.
GenApi::CNodeMapFactory& ParameterDocument() {
    static GenApi::CNodeMapFactory factory = [] {
        GenApi::CNodeMapFactory loaded(GenApi::ContentType_Xml, VovEdoStreamGrabberDocument,
                                       VovEdoStreamGrabberDocument_size - 1, GenApi::CacheUsage_Automatic, false);
        loaded.Preprocess();
        return loaded;
    }();
    return factory;
}

// A camera value PrepareGrab checks: it must fit a signed 32-bit integer.
void CheckInt32(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX)
        GC_THROW(OutOfRangeException, kSourceName, "Value %lli out of range (%i..%i)", static_cast<long long>(value),
                 INT32_MIN, INT32_MAX);
}

// ExposureTimeAbs truncated to a whole number, saturated where int64 ends (NaN as 0).
int64_t TruncateToInt64(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return INT64_MAX;
    if (value <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

} // namespace

CDravikVovEdoStreamGrabber::CDravikVovEdoStreamGrabber()
    : m_resultAvailable(Kelvo::WaitObjectEx::Create(false)),
      m_bufferQueued(Kelvo::WaitObjectEx::Create(false)),
      m_testImages(std::make_unique<CTestImageSource>()),
      m_imageFiles(std::make_unique<CImageFileSource>()) {
    try {
        _LoadXMLFromFactory(ParameterDocument());
        m_maxNumBuffer = _GetNode("MaxNumBuffer");
        m_maxBufferSize = _GetNode("MaxBufferSize");
        m_threadPriority = _GetNode("ThreadPriority");
        if (m_maxNumBuffer)
            m_maxNumBufferValue = m_maxNumBuffer->GetValue();
        if (m_maxBufferSize)
            m_maxBufferSizeValue = m_maxBufferSize->GetValue();
    } catch (const GenICam::GenericException& e) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure,
                        "Error parsing stream grabber XML or accessing its nodes (%s)", e.GetDescription());
    } catch (const std::exception& e) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure,
                        "Error parsing stream grabber XML or accessing its nodes (%s)", e.what());
    }
}

CDravikVovEdoStreamGrabber::~CDravikVovEdoStreamGrabber() {
    try {
        std::lock_guard<CGrabberLock> guard(m_lock);
        // A Close on another thread may still be joining: the members must outlive it.
        m_lock.WaitUntil([this] { return m_closing == 0; });
        if (m_state != 0) {
            Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogOddity, "Stream still open on destruction");
            Close();
        }
    } catch (const std::exception& e) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "Closing the stream grabber on destruction failed (%s)",
                        e.what());
    } catch (...) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "Closing the stream grabber on destruction failed");
    }
}

template <class E>
void CDravikVovEdoStreamGrabber::CheckState(unsigned acceptedStates, const char* operation) const {
    if ((acceptedStates & (1u << m_state)) == 0)
        GenICam::ThrowException<E>(kSourceName, __LINE__, "Invalid stream grabber state (%i) in %s",
                                   static_cast<int>(m_state), operation);
}

void CDravikVovEdoStreamGrabber::Open() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    // An Open that meets a Close still joining its thread waits for the join, so that two threads
    // never run for one grabber.
    if (m_closing != 0)
        m_lock.WaitUntil([this] { return m_closing == 0; });
    CheckState<GenICam::LogicalErrorException>(kClosed, "Open");
    if (!m_deviceOpen.load()) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "Device not open when opening stream grabber.");
        GC_THROW(RuntimeException, kSourceName, "Device not open when opening stream grabber.");
    }
    if (!m_thread) {
        m_events.Stop();
        m_events.TriggerEvent().Reset();
        m_thread = std::make_unique<CAcquisitionThread>(*this);
    }
    m_state = 1;
}

void CDravikVovEdoStreamGrabber::Close() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    if (m_state != 1)
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogOddity, "Invalid stream grabber state (%i) in %s",
                        static_cast<int>(m_state), "Close");
    // Queued buffers get no result.
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_bufferQueued.Reset();
    if (!m_buffers.empty()) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogOddity, "Still %u buffers registred when calling Close()",
                        static_cast<unsigned>(m_buffers.size()));
        m_buffers.clear();
    }
    if (m_pendingErrorFromThread) {
        m_pendingError = GenICam::gcstring();
        m_pendingErrorFromThread = false;
    }
    // A grab closed without FinishGrab must not leave the image format locked for the next one.
    ReleaseFormatLock();
    std::unique_ptr<CAcquisitionThread> thread = std::move(m_thread);
    m_state = 0;
    if (thread) {
        // Stop: signal, release every level of the lock (the thread may need it to finish a
        // fill), join, take the lock back.
        thread->RequestStop();
        ++m_closing;
        const unsigned depth = m_lock.UnlockAll();
        thread->Join();
        m_lock.RelockAll(depth);
        --m_closing;
    }
    m_resultAvailable.Reset();
}

bool CDravikVovEdoStreamGrabber::IsOpen() const {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return m_state != 0;
}

Kelvo::StreamBufferHandle CDravikVovEdoStreamGrabber::RegisterBuffer(void* buffer, size_t size) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    if (buffer == nullptr)
        GC_THROW(RuntimeException, kSourceName, "Invalid Buffer passed to RegisterBuffer");
    CheckState<GenICam::RuntimeException>(kOpen | kPrepared | kQueued, "RegisterBuffer");
    // Neither size nor count is limited; a buffer too small for an image becomes a failed result.
    SBuffer record;
    record.Result.Handle = g_lastHandle.fetch_add(1) + 1;
    record.Result.Buffer = buffer;
    record.Result.PayloadSize = size;
    const Kelvo::StreamBufferHandle handle = record.Result.Handle;
    m_buffers.emplace(handle, std::move(record));
    return handle;
}

void* CDravikVovEdoStreamGrabber::DeregisterBuffer(Kelvo::StreamBufferHandle handle) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    CheckState<GenICam::LogicalErrorException>(kOpen | kPrepared | kQueued, "DeregisterBuffer");
    const auto it = m_buffers.find(handle);
    if (it == m_buffers.end())
        GC_THROW(RuntimeException, kSourceName, "Invalid buffer handle %p passed", AsPointer(handle));
    if (it->second.Place == EPlace::InputQueue)
        GC_THROW(RuntimeException, kSourceName, "Buffer h=%p waiting to be filled and cannot be deregistred now.",
                 AsPointer(handle));
    if (it->second.Place == EPlace::OutputQueue)
        GC_THROW(RuntimeException, kSourceName,
                 "Buffer h=%p currently waiting to be retrieved and cannot be deregistred now", AsPointer(handle));
    void* buffer = it->second.Result.Buffer;
    m_buffers.erase(it);
    return buffer;
}

void CDravikVovEdoStreamGrabber::PrepareGrab() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    CheckState<GenICam::LogicalErrorException>(kOpen, "PrepareGrab");
    try {
        // Counted as set before the write: a write that fails half-way is undone as well.
        m_formatLocked = true;
        m_tlParamsLocked->SetValue(1, true);
        GenApi::CIntegerPtr width = m_cameraNodeMap ? m_cameraNodeMap->GetNode("Width") : nullptr;
        GenApi::CIntegerPtr height = m_cameraNodeMap ? m_cameraNodeMap->GetNode("Height") : nullptr;
        GenApi::CFloatPtr exposure = m_cameraNodeMap ? m_cameraNodeMap->GetNode("ExposureTimeAbs") : nullptr;
        // Checked only; the acquisition thread reads the registers itself.
        CheckInt32(width->GetValue());
        CheckInt32(height->GetValue());
        CheckInt32(TruncateToInt64(exposure->GetValue()));
        if (m_maxNumBuffer) m_maxNumBufferValue = m_maxNumBuffer->GetValue();
        if (m_maxBufferSize) m_maxBufferSizeValue = m_maxBufferSize->GetValue();
        m_forcedFailedBuffersRemaining = m_cameraNodeMap->GetNode("ForcedFailedBuffersRemaining");
    } catch (...) {
        // The grab was not prepared: nothing may stay locked by it.
        ReleaseFormatLock();
        throw;
    }
    m_state = 2;
}

void CDravikVovEdoStreamGrabber::FinishGrab() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    // Stops a running acquisition whatever the state; the thread sees it at its next wait.
    m_events.Stop();
    m_events.TriggerEvent().Reset();
    m_registers.AcquisitionStatus.store(0);
    if (((kPrepared | kQueued) & (1u << m_state)) == 0) {
        // No grab to finish, but a lock this grabber still holds (its release failed before) goes.
        ReleaseFormatLock();
        CheckState<GenICam::LogicalErrorException>(kPrepared | kQueued, "FinishGrab");
    }
    CancelGrab();
    m_state = 1;
    m_tlParamsLocked->SetValue(0, true);
    m_formatLocked = false;
}

void CDravikVovEdoStreamGrabber::QueueBuffer(Kelvo::StreamBufferHandle handle, const void* context) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    CheckState<GenICam::RuntimeException>(kPrepared | kQueued, "QueueBuffer");
    const auto it = m_buffers.find(handle);
    if (it == m_buffers.end())
        GC_THROW(RuntimeException, kSourceName, "Invalid Bufferhandle %p passed", AsPointer(handle));
    // Queued twice, a buffer would be filled twice, the second time while the application may be
    // reading the first image.
    if (it->second.Place == EPlace::InputQueue)
        GC_THROW(RuntimeException, kSourceName,
                 "Buffer h=%p waiting to be filled and cannot be queued again.", AsPointer(handle));
    if (it->second.Place == EPlace::OutputQueue)
        GC_THROW(RuntimeException, kSourceName,
                 "Buffer h=%p currently waiting to be retrieved and cannot be queued again.",
                 AsPointer(handle));
    m_inputQueue.push_back(handle);
    it->second.Result.Context = context;
    it->second.Result.Status = Kelvo::Queued;
    it->second.Place = EPlace::InputQueue;
    m_state = 3;
    m_bufferQueued.Signal();
}

void CDravikVovEdoStreamGrabber::CancelGrab() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    CheckState<GenICam::RuntimeException>(kPrepared | kQueued, "CancelGrab");
    m_outputQueue.insert(m_outputQueue.end(), m_inputQueue.begin(), m_inputQueue.end());
    for (const Kelvo::StreamBufferHandle handle : m_inputQueue) {
        const auto it = m_buffers.find(handle);
        if (it == m_buffers.end())
            continue;
        it->second.Result.Status = Kelvo::Canceled;
        it->second.Result.ErrorCode = kCanceledErrorCode;
        it->second.Result.ErrorDescription = "The buffer was canceled.";
        it->second.Place = EPlace::OutputQueue;
    }
    m_inputQueue.clear();
    // An empty input queue must not leave the thread a buffer-queued signal to spin on.
    m_bufferQueued.Reset();
    m_resultAvailable.Signal();
    m_state = 2;
}

bool CDravikVovEdoStreamGrabber::RetrieveResult(Kelvo::GrabResult& result) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    if (!m_pendingError.empty()) {
        const GenICam::gcstring message = m_pendingError;
        m_pendingError = GenICam::gcstring();
        m_pendingErrorFromThread = false;
        GenICam::ThrowExceptionText<GenICam::RuntimeException>(kSourceName, __LINE__, message.str());
    }
    if (((kOpen | kPrepared | kQueued) & (1u << m_state)) == 0)
        GC_THROW(RuntimeException, kSourceName, "Invalid streamgrabber state (%i) in %s", static_cast<int>(m_state),
                 "RetrieveResult");
    if (m_outputQueue.empty()) {
        m_resultAvailable.Reset();
        return false;
    }
    const Kelvo::StreamBufferHandle handle = m_outputQueue.front();
    m_outputQueue.pop_front();
    const auto it = m_buffers.find(handle);
    if (it == m_buffers.end())
        GC_THROW(RuntimeException, kSourceName, "Buffer with handle %p not found", AsPointer(handle));
    it->second.Place = EPlace::Application;
    result = it->second.Result;
    ApplyForcedFailure(result);
    if (m_outputQueue.empty()) {
        m_resultAvailable.Reset();
        // Only a prepared grab goes back to "prepared": the results FinishGrab canceled leave the
        // grabber open, ready for the next PrepareGrab.
        if (m_state == 3) m_state = 2;
    }
    return true;
}

// ForceFailedBuffer loads ForcedFailedBuffersRemaining; each retrieved result uses up one count,
// and a grabbed one is handed out cut to a tenth, the rest zeroed. Only the caller's copy changes.
// A node that fails is logged and leaves the result as it is: the buffer is never lost over it.
void CDravikVovEdoStreamGrabber::ApplyForcedFailure(Kelvo::GrabResult& result) {
    if (!m_forcedFailedBuffersRemaining)
        return;
    try {
        const int64_t remaining = m_forcedFailedBuffersRemaining->GetValue();
        if (remaining <= 0)
            return;
        if (result.Status == Kelvo::Grabbed) {
            const auto cut = static_cast<uint64_t>(static_cast<double>(result.PayloadSize) * 0.1);
            if (result.PayloadSize > cut)
                std::memset(static_cast<uint8_t*>(result.Buffer) + cut, 0, static_cast<size_t>(result.PayloadSize - cut));
            result.Status = Kelvo::Failed;
            result.ErrorDescription = "The buffer was incompletely grabbed.";
            result.PayloadSize = cut;
        }
        m_forcedFailedBuffersRemaining->SetValue(remaining - 1, true);
    } catch (const GenICam::GenericException& e) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "ForcedFailedBuffersRemaining not usable (%s)",
                        e.GetDescription());
    }
}

void CDravikVovEdoStreamGrabber::ReleaseFormatLock() noexcept {
    if (!m_formatLocked) return;
    m_formatLocked = false;
    try {
        if (m_tlParamsLocked) m_tlParamsLocked->SetValue(0, true);
    } catch (const GenICam::GenericException& e) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "TLParamsLocked could not be released (%s)",
                        e.GetDescription());
    } catch (...) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "TLParamsLocked could not be released");
    }
}

Kelvo::WaitObject& CDravikVovEdoStreamGrabber::GetWaitObject() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return m_resultAvailable;
}

GenApi::INodeMap* CDravikVovEdoStreamGrabber::GetNodeMap() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return _Ptr();
}

void CDravikVovEdoStreamGrabber::SetPendingError(const GenICam::gcstring& message) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    m_pendingError = message;
    m_pendingErrorFromThread = false;
}

void CDravikVovEdoStreamGrabber::Read(void* buffer, int64_t address, int64_t length) {
    m_registers.Read(buffer, address, length);
}

void CDravikVovEdoStreamGrabber::Write(const void* buffer, int64_t address, int64_t length) {
    m_registers.Write(buffer, address, length);
}

GenApi::EAccessMode CDravikVovEdoStreamGrabber::GetAccessMode() const {
    return m_deviceOpen.load() ? GenApi::RW : GenApi::NA;
}

void CDravikVovEdoStreamGrabber::SetDeviceOpen(bool open) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    // Close joins with every level of the lock released, so the caller's level is no obstacle.
    if (!open && m_state != 0)
        Close();
    m_deviceOpen.store(open);
}

void CDravikVovEdoStreamGrabber::SetCameraNodeMap(GenApi::INodeMap* nodeMap, GenApi::IInteger* tlParamsLocked) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    m_cameraNodeMap = nodeMap;
    m_tlParamsLocked = tlParamsLocked;
    m_forcedFailedBuffersRemaining = nullptr;
}

void CDravikVovEdoStreamGrabber::ReplaceImageSource(EImageSource which, std::unique_ptr<IImageSource> source) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    if (m_state != 0 || m_thread || m_closing != 0)
        GC_THROW(LogicalErrorException, kSourceName, "Image sources can only be replaced while the stream grabber is closed");
    if (!source)
        GC_THROW(InvalidArgumentException, kSourceName, "No image source given");
    (which == EImageSource::TestImages ? m_testImages : m_imageFiles) = std::move(source);
}

} // namespace VovEdo
