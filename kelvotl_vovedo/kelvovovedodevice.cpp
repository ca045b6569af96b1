#include "kelvovovedodevice.h"

#include <exception>
#include <utility>

#include <genapi/callback.h>
#include <genapi/exceptions.h>
#include <genapi/integer.h>
#include <genapi/pointer.h>
#include <kelvo/log.h>

#include "kelvovovedodevicesettings.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/kelvovovedodevice";
// The lines these errors report; fixed, so that reports keep naming the same place.
constexpr unsigned kAlreadyOpenLine = 195;
constexpr unsigned kNotOpenLine = 261;
constexpr unsigned kDeregisterClosedLine = 410;

constexpr const char* kPnPValueNode = "FirePnPCallbackValue";
constexpr const char* kDevicePortNode = "Device";
constexpr const char* kStreamGrabberPortNode = "StreamGrabber";

constexpr GenApi::CallbackHandleType kNoCallback = ~GenApi::CallbackHandleType{0};

// Removal-callback handles of every device in the process: the first is 1, none is reused.
std::atomic<Kelvo::DeviceCallbackHandle> g_lastRemovalHandle{0};

uint64_t StreamLogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    return category;
}

} // namespace

CKelvoVovEdoDevice::CKelvoVovEdoDevice(const Kelvo::CDeviceInfo& info)
    : GenApi::CNodeMapRef("Device"), m_deviceInfo(info), m_port(this) {}

CKelvoVovEdoDevice::~CKelvoVovEdoDevice() {
    if (!m_open.load())
        return;
    try {
        Close();
    } catch (...) {
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogFailure,
                        "Exception in CKelvoVovEdoDevice::~CKelvoVovEdoDevice() for Device '%s'.", FriendlyName().c_str());
    }
}

void CKelvoVovEdoDevice::Open(Kelvo::AccessModeSet mode) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_open.load()) {
        const GenICam::gcstring name = FriendlyName();
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogFailure,
                        "Device '%s' is already open and cannot be opened again.", name.c_str());
        GenICam::ThrowException<GenICam::LogicalErrorException>(
            kSourceName, kAlreadyOpenLine, "Device '%s' is already open and cannot be opened again.", name.c_str());
    }
    // A description without its ports could never be invalidated at the end: refuse before
    // anything has changed rather than fail with the device half open.
    CheckPorts();
    if (GenApi::INode* port = _GetNode(_GetDeviceName()))
        port->InvalidateNode();

    // Fired outside the node map's lock: a removal callback may then call into the stream
    // grabber while the acquisition thread holds the grabber's lock and waits for the node map.
    GenApi::INode* pnpValue = _GetNode(kPnPValueNode);
    if (pnpValue != nullptr)
        m_pnpCallback = GenApi::Register(pnpValue, *this, &CKelvoVovEdoDevice::OnFirePnPCallbackValueChanged,
                                         GenApi::cbPostOutsideLock);
    // The node map keeps a port's access mode until the port is invalidated, also one it was asked
    // for while the camera was closed (as any feature browser does). So both ports are invalidated
    // before the settings load, which would otherwise find their features unavailable and skip
    // them, and again however Open ends.
    try {
        try {
            Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogDeviceOpen, "Device '%s' opened.",
                            FriendlyName().c_str());
            m_accessModeBits.store(mode.to_ulong());
            m_streamGrabber.SetDeviceOpen(true);
        } catch (...) {
            // Not open after all: the next Open registers the callback again.
            if (m_pnpCallback != kNoCallback) {
                GenApi::Deregister(m_pnpCallback);
                m_pnpCallback = kNoCallback;
            }
            throw;
        }
        m_open.store(true);
        InvalidatePorts();
        LoadSettings(*this, &m_settingsFile);
    } catch (...) {
        InvalidatePorts();
        throw;
    }
    InvalidatePorts();
}

void CKelvoVovEdoDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open.load()) {
        const GenICam::gcstring name = FriendlyName();
        Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogOddity, "Device '%s' is not open and cannot be closed.",
                        name.c_str());
        GenICam::ThrowException<GenICam::RuntimeException>(kSourceName, kNotOpenLine,
                                                           "Device '%s' is not open and cannot be closed.", name.c_str());
    }
    if (m_pnpCallback != kNoCallback && _GetNode(kPnPValueNode) != nullptr) {
        GenApi::Deregister(m_pnpCallback);
        m_pnpCallback = kNoCallback;
    }
    ClearRemovalCallbacks();
    // A failing save is reported once the camera is closed: left open, with its grabber still
    // grabbing, every further Close would only fail again.
    std::exception_ptr saveFailure;
    try {
        SaveSettings(*this, m_settingsFile);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    m_streamGrabber.SetDeviceOpen(false);
    m_open.store(false);
    InvalidatePorts();
    if (saveFailure) std::rethrow_exception(saveFailure);
}

bool CKelvoVovEdoDevice::IsOpen() const {
    return m_open.load();
}

Kelvo::AccessModeSet CKelvoVovEdoDevice::GetAccessModeSet() const {
    const uint32_t bits = m_accessModeBits.load();
    Kelvo::AccessModeSet set;
    for (uint32_t mode = 0; mode < 32; ++mode) {
        if ((bits & (uint32_t{1} << mode)) != 0)
            set.set(static_cast<Kelvo::EDeviceAccessMode>(mode));
    }
    return set;
}

const Kelvo::CDeviceInfo& CKelvoVovEdoDevice::GetDeviceInfo() const {
    return m_deviceInfo;
}

uint32_t CKelvoVovEdoDevice::GetStreamGrabberCount() const {
    return 1;
}

Kelvo::IStreamGrabber* CKelvoVovEdoDevice::GetStreamGrabber(uint32_t index) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (index == 0)
        return &m_streamGrabber;
    Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogOddity, "Invalid StreamIndex %u must be 1!", index);
    return nullptr;
}

void* CKelvoVovEdoDevice::AuxQuery7() {
    return nullptr;
}

GenApi::INodeMap* CKelvoVovEdoDevice::GetNodeMap() {
    return _Ptr();
}

void* CKelvoVovEdoDevice::AuxQuery9() {
    return nullptr;
}

void* CKelvoVovEdoDevice::AuxCreate10() {
    return nullptr;
}

void CKelvoVovEdoDevice::AuxDestroy11(void*) {}

void* CKelvoVovEdoDevice::AuxCreate12() {
    return nullptr;
}

void CKelvoVovEdoDevice::AuxDestroy13(void*) {}

void* CKelvoVovEdoDevice::AuxCreate14() {
    return nullptr;
}

void CKelvoVovEdoDevice::AuxDestroy15(void*) {}

Kelvo::DeviceCallbackHandle CKelvoVovEdoDevice::RegisterRemovalCallback(Kelvo::DeviceCallback& callback) {
    auto copy = std::make_shared<const Kelvo::DeviceCallback>(callback);
    std::lock_guard<std::mutex> guard(m_callbackLock);
    const Kelvo::DeviceCallbackHandle handle = ++g_lastRemovalHandle;
    m_removalCallbacks.emplace(handle, std::move(copy));
    return handle;
}

bool CKelvoVovEdoDevice::DeregisterRemovalCallback(Kelvo::DeviceCallbackHandle handle) {
    if (!m_open.load()) {
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure,
                        "Camera object must not be closed (DeregisterRemovalCallback)");
        GenICam::ThrowException<GenICam::LogicalErrorException>(
            kSourceName, kDeregisterClosedLine, "Camera object must not be closed (DeregisterRemovalCallback)");
    }
    std::shared_ptr<const Kelvo::DeviceCallback> removed;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        auto it = m_removalCallbacks.find(handle);
        if (it == m_removalCallbacks.end())
            return false;
        removed = std::move(it->second);
        m_removalCallbacks.erase(it);
    }
    // The copy goes here, outside the table's lock, unless a dispatch still runs it.
    return true;
}

void CKelvoVovEdoDevice::CreateNodeMapFromXml(const std::vector<uint8_t>& document,
                                              const GenICam::gcstring_vector& injected, bool chunkSupport) {
    GenApi::CNodeMapFactory factory = LoadMergedDocument(document, injected);
    _LoadXMLFromFactory(factory);
    ExtractChunkSubtree(factory, *_Ptr(), chunkSupport);
    _Connect(&m_port);
    _Connect(static_cast<GenApi::IPort*>(&m_streamGrabber), kStreamGrabberPortNode);
    m_streamGrabber.SetCameraNodeMap(_Ptr(), GenApi::CIntegerPtr(_GetNode("TLParamsLocked")));
}

void CKelvoVovEdoDevice::Destroy() {
    delete this;
}

void CKelvoVovEdoDevice::OnFirePnPCallbackValueChanged(GenApi::INode* node) {
    GenApi::CIntegerPtr value(node);
    if (!value || value->GetValue() != 1)
        return;
    value->SetValue(0);

    std::vector<std::pair<Kelvo::DeviceCallbackHandle, std::shared_ptr<const Kelvo::DeviceCallback>>> snapshot;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        snapshot.assign(m_removalCallbacks.begin(), m_removalCallbacks.end());
    }
    for (const auto& [handle, callback] : snapshot) {
        // An earlier callback may have deregistered this one, or closed the device.
        if (!IsRemovalCallbackRegistered(handle, callback))
            continue;
        try {
            (*callback)(static_cast<Kelvo::IKelvoDevice*>(this));
        } catch (const std::exception& e) {
            Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogFailure, "Removal callback %llu of device '%s' failed: %s",
                            static_cast<unsigned long long>(handle), FriendlyName().c_str(), e.what());
        } catch (...) {
            Kelvo::LogTrace(DeviceLogCategory(), Kelvo::kLogFailure, "Removal callback %llu of device '%s' failed.",
                            static_cast<unsigned long long>(handle), FriendlyName().c_str());
        }
    }
}

void CKelvoVovEdoDevice::InvalidatePorts() {
    GenApi::CNodePtr(_GetNode(kDevicePortNode))->InvalidateNode();
    GenApi::CNodePtr(_GetNode(kStreamGrabberPortNode))->InvalidateNode();
}

void CKelvoVovEdoDevice::CheckPorts() const {
    *GenApi::CNodePtr(_GetNode(kDevicePortNode));
    *GenApi::CNodePtr(_GetNode(kStreamGrabberPortNode));
}

void CKelvoVovEdoDevice::ClearRemovalCallbacks() {
    CallbackTable removed;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        removed.swap(m_removalCallbacks);
    }
}

bool CKelvoVovEdoDevice::IsRemovalCallbackRegistered(Kelvo::DeviceCallbackHandle handle,
                                                     const std::shared_ptr<const Kelvo::DeviceCallback>& callback) {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    auto it = m_removalCallbacks.find(handle);
    return it != m_removalCallbacks.end() && it->second == callback;
}

GenICam::gcstring CKelvoVovEdoDevice::FriendlyName() const {
    return m_deviceInfo.GetFriendlyName();
}

} // namespace VovEdo
