#include "dravikvovedostreamgrabber.h"

#include <exception>
#include <mutex>

#include <genapi/exceptions.h>
#include <genapi/nodemapfactory.h>
#include <kelvo/log.h>

extern const char VovEdoStreamGrabberDocument[];
extern const size_t VovEdoStreamGrabberDocument_size;

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/dravikvovedostreamgrabber";

uint64_t StreamLogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    return category;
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

[[noreturn]] void ThrowNotYet() {
    GC_THROW(RuntimeException, kSourceName, "Streaming is not implemented yet.");
}

} // namespace

CDravikVovEdoStreamGrabber::CDravikVovEdoStreamGrabber() : m_resultAvailable(Kelvo::WaitObjectEx::Create(false)) {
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

CDravikVovEdoStreamGrabber::~CDravikVovEdoStreamGrabber() = default;

void CDravikVovEdoStreamGrabber::Open() {
    ThrowNotYet();
}

void CDravikVovEdoStreamGrabber::Close() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    m_state = 0;
    m_resultAvailable.Reset();
}

bool CDravikVovEdoStreamGrabber::IsOpen() const {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return m_state != 0;
}

Kelvo::StreamBufferHandle CDravikVovEdoStreamGrabber::RegisterBuffer(void*, size_t) {
    ThrowNotYet();
}

void* CDravikVovEdoStreamGrabber::DeregisterBuffer(Kelvo::StreamBufferHandle) {
    ThrowNotYet();
}

void CDravikVovEdoStreamGrabber::PrepareGrab() {
    ThrowNotYet();
}

void CDravikVovEdoStreamGrabber::FinishGrab() {
    ThrowNotYet();
}

void CDravikVovEdoStreamGrabber::QueueBuffer(Kelvo::StreamBufferHandle, const void*) {
    ThrowNotYet();
}

void CDravikVovEdoStreamGrabber::CancelGrab() {
    ThrowNotYet();
}

bool CDravikVovEdoStreamGrabber::RetrieveResult(Kelvo::GrabResult&) {
    ThrowNotYet();
}

Kelvo::WaitObject& CDravikVovEdoStreamGrabber::GetWaitObject() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return m_resultAvailable;
}

GenApi::INodeMap* CDravikVovEdoStreamGrabber::GetNodeMap() {
    std::lock_guard<CGrabberLock> guard(m_lock);
    return _Ptr();
}

void CDravikVovEdoStreamGrabber::SetPendingError(const GenICam::gcstring&) {
    ThrowNotYet();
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
    if (!open && m_state != 0)
        Close();
    m_deviceOpen.store(open);
}

void CDravikVovEdoStreamGrabber::SetCameraNodeMap(GenApi::INodeMap* nodeMap, GenApi::IInteger* tlParamsLocked) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    m_cameraNodeMap = nodeMap;
    m_tlParamsLocked = tlParamsLocked;
}

} // namespace VovEdo
