#include "viewcamera.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include <genapi/exceptions.h>
#include <kelvo/image.h>

#include "featureaccess.h"

namespace KelvoView {

namespace {

// Enough for the camera to fill one buffer while the viewer copies another out.
constexpr unsigned kBuffers = 4;
// Delivered images kept for snapshots: the page shows one that is a frame or two old.
constexpr size_t kKeptFrames = 4;
// The frame rate counts the images of this span.
constexpr int64_t kRateWindowUs = 2'000'000;
// The longest a request waits for the grab thread (a start allocates and opens the grabber).
constexpr auto kRequestTimeout = std::chrono::seconds(20);

int64_t NowUs(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const char* StateName(ECameraState state) {
    switch (state) {
        case ECameraState::Grabbing:
            return "grabbing";
        case ECameraState::Unplugged:
            return "unplugged";
        default:
            return "stopped";
    }
}

struct CViewCamera::SGrab {
    Kelvo::IStreamGrabber* stream = nullptr;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<Kelvo::StreamBufferHandle> handles;
    bool prepared = false;
    Kelvo::WaitObjects waits;  // the wake event, then the grabber's results
};

CViewCamera::CViewCamera(size_t index, std::unique_ptr<KelvoCli::CSelectedDevice> device, CFrameHub& hub)
    : m_index(index), m_device(std::move(device)), m_hub(hub), m_wake(Kelvo::WaitObjectEx::Create()) {
    Kelvo::IKelvoDevice& camera = **m_device;
    const Kelvo::CDeviceInfo& info = camera.GetDeviceInfo();
    m_serial = info.GetSerialNumber().str();
    camera.Open(Kelvo::Control);
    GenApi::INodeMap& map = KelvoCli::NodeMapOf(camera);
    // A live view wants images until it is stopped; a camera that refuses keeps its own mode.
    try {
        KelvoCli::WriteFeature(map, {"AcquisitionMode", "Continuous"});
    } catch (const std::exception&) {
    }
    m_description = {{"index", index},
                     {"serial", m_serial},
                     {"model", info.GetModelName().str()},
                     {"vendor", info.GetVendorName().str()},
                     {"userName", info.GetUserDefinedName().str()},
                     {"canUnplug", map.GetNode("FirePnPCallback") != nullptr}};
    Kelvo::DeviceCallback callback = Kelvo::MakeDeviceCallback(*this, &CViewCamera::OnRemoved);
    m_removalHandle = camera.RegisterRemovalCallback(callback);
}

CViewCamera::~CViewCamera() {
    Shutdown();
    try {
        Kelvo::IKelvoDevice& camera = **m_device;
        if (m_removalHandle != 0) camera.DeregisterRemovalCallback(m_removalHandle);
        if (camera.IsOpen()) camera.Close();
    } catch (...) {
        // The device goes with m_device; nothing is left to report to.
    }
}

std::string CViewCamera::Run() {
    m_grabThread = std::thread([this] { GrabLoop(); });
    m_encodeThread = std::thread([this] { EncodeLoop(); });
    return SetRunning(true);
}

void CViewCamera::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        m_quit = true;
    }
    m_wake.Signal();
    m_applied.notify_all();
    if (m_grabThread.joinable()) m_grabThread.join();
    {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        m_encoderQuit = true;
    }
    m_frameChanged.notify_all();
    if (m_encodeThread.joinable()) m_encodeThread.join();
}

nlohmann::json CViewCamera::Description() const {
    return m_description;
}

std::string CViewCamera::SetRunning(bool run) {
    std::unique_lock<std::mutex> lock(m_requestMutex);
    if (m_removed || m_state == ECameraState::Unplugged) return m_serial + " was unplugged";
    if (m_quit) return "the viewer is stopping";
    m_wantRunning = run;
    const uint64_t ticket = ++m_requested;
    m_wake.Signal();
    if (!m_applied.wait_for(lock, kRequestTimeout, [&] { return m_appliedCount >= ticket || m_quit; }))
        return "the camera did not answer in time";
    if (m_appliedCount < ticket) return "the viewer is stopping";
    return m_applyError;
}

SCameraStatus CViewCamera::Status() const {
    SCameraStatus status;
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        status.state = m_state;
        status.error = m_error.empty() || m_encodeError.empty() ? m_error + m_encodeError
                                                                : m_error + "; " + m_encodeError;
    }
    std::lock_guard<std::mutex> guard(m_frameMutex);
    status.delivered = m_delivered;
    status.failed = m_failed;
    status.lastFailure = m_lastFailure;
    const int64_t now = SteadyUs();
    if (m_deliveryTimesUs.size() >= 2 && now - m_deliveryTimesUs.back() < kRateWindowUs) {
        const int64_t span = m_deliveryTimesUs.back() - m_deliveryTimesUs.front();
        if (span > 0)
            status.fps = static_cast<double>(m_deliveryTimesUs.size() - 1) * 1e6 / static_cast<double>(span);
    }
    return status;
}

nlohmann::json CViewCamera::Features() {
    std::lock_guard<std::mutex> guard(m_control);
    if (!(*m_device)->IsOpen()) return nlohmann::json::array();
    return FeatureRows(KelvoCli::NodeMapOf(**m_device));
}

SWriteOutcome CViewCamera::WriteFeature(const std::string& name, const nlohmann::json& value) {
    std::lock_guard<std::mutex> guard(m_control);
    if (!(*m_device)->IsOpen()) return {kStatusNotWritable, m_serial + " was unplugged"};
    return WriteFeatureValue(KelvoCli::NodeMapOf(**m_device), name, value);
}

std::shared_ptr<const SRawFrame> CViewCamera::Frame(uint64_t id) const {
    std::lock_guard<std::mutex> guard(m_frameMutex);
    for (const auto& frame : m_recent) {
        if (frame->id == id) return frame;
    }
    return m_recent.empty() ? nullptr : m_recent.back();
}

void CViewCamera::WakeEncoder() {
    // Taking the lock orders the wake after a waiter's check of the stream count.
    { std::lock_guard<std::mutex> guard(m_frameMutex); }
    m_frameChanged.notify_all();
}

void CViewCamera::OnRemoved(Kelvo::IKelvoDevice*) {
    {
        std::lock_guard<std::mutex> guard(m_requestMutex);
        m_removed = true;
    }
    m_wake.Signal();
}

// The grab thread: acts on requests, and while grabbing copies each delivered image out and
// gives the buffer back. It waits on the wake event and the grabber's results together.
void CViewCamera::GrabLoop() {
    Kelvo::WaitObjects idle;
    idle.Add(m_wake);
    bool unplugged = false;
    for (;;) {
        const Kelvo::WaitObjects& waits = m_grab ? m_grab->waits : idle;
        waits.WaitForAny(Kelvo::kWaitForever);
        // Reset before reading the requests: one made after this read signals again.
        m_wake.Reset();
        bool quit, removed, want;
        uint64_t requested, applied;
        {
            std::lock_guard<std::mutex> guard(m_requestMutex);
            quit = m_quit;
            removed = m_removed;
            want = m_wantRunning;
            requested = m_requested;
            applied = m_appliedCount;
        }
        if (quit) {
            StopGrab();
            return;
        }
        if (removed && !unplugged) {
            unplugged = true;
            StopGrab();
            CloseUnplugged();
        }
        if (applied < requested) {
            std::string error;
            if (unplugged) {
                error = m_serial + " was unplugged";
            } else if (want && !m_grab) {
                try {
                    StartGrab();
                } catch (const std::exception& e) {
                    error = ErrorText(e);
                }
            } else if (!want && m_grab) {
                StopGrab();
            }
            std::lock_guard<std::mutex> guard(m_requestMutex);
            m_appliedCount = requested;
            m_applyError = error;
            if (!unplugged) m_error = error;
        }
        {
            std::lock_guard<std::mutex> guard(m_requestMutex);
            m_state = unplugged ? ECameraState::Unplugged
                      : m_grab  ? ECameraState::Grabbing
                                : ECameraState::Stopped;
        }
        m_applied.notify_all();
        if (m_grab) Drain();
    }
}

// The device is gone: it is closed, and its removal callback with it.
void CViewCamera::CloseUnplugged() {
    std::lock_guard<std::mutex> control(m_control);
    try {
        (*m_device)->DeregisterRemovalCallback(m_removalHandle);
        m_removalHandle = 0;
        (*m_device)->Close();
    } catch (const std::exception& e) {
        std::cerr << "kelvo view: " << m_serial << ": closing the unplugged camera: " << ErrorText(e) << '\n';
    }
}

void CViewCamera::StartGrab() {
    std::lock_guard<std::mutex> control(m_control);
    Kelvo::IKelvoDevice& camera = **m_device;
    GenApi::INodeMap& map = KelvoCli::NodeMapOf(camera);
    // PayloadSize follows a new pixel format only once the format has been read.
    KelvoCli::ReadFeature(map, "PixelFormat");
    const auto payload = static_cast<size_t>(std::stoull(KelvoCli::ReadFeature(map, "PayloadSize")));
    auto grab = std::make_unique<SGrab>();
    grab->stream = camera.GetStreamGrabber(0);
    if (!grab->stream) throw KelvoCli::CFeatureError("the device has no stream grabber");
    grab->memory.assign(kBuffers, std::vector<uint8_t>(payload));
    grab->stream->Open();
    m_grab = std::move(grab);
    try {
        for (std::vector<uint8_t>& buffer : m_grab->memory)
            m_grab->handles.push_back(m_grab->stream->RegisterBuffer(buffer.data(), buffer.size()));
        m_grab->stream->PrepareGrab();
        m_grab->prepared = true;
        for (Kelvo::StreamBufferHandle handle : m_grab->handles) m_grab->stream->QueueBuffer(handle);
        KelvoCli::WriteFeature(map, {"AcquisitionStart", "1"});
        m_grab->waits.Add(m_wake);
        m_grab->waits.Add(m_grab->stream->GetWaitObject());
    } catch (...) {
        StopGrabLocked();
        throw;
    }
}

void CViewCamera::StopGrab() noexcept {
    if (!m_grab) return;
    std::lock_guard<std::mutex> control(m_control);
    StopGrabLocked();
}

// Stop, finish, drain, deregister, close: every queued buffer comes back before its memory goes.
void CViewCamera::StopGrabLocked() noexcept {
    Kelvo::IStreamGrabber& stream = *m_grab->stream;
    try {
        if (m_grab->prepared) {
            try {
                KelvoCli::WriteFeature(KelvoCli::NodeMapOf(**m_device), {"AcquisitionStop", "1"});
            } catch (const std::exception&) {
                // An acquisition that already ended (SingleFrame) has nothing to stop.
            }
            stream.CancelGrab();
            stream.FinishGrab();
            Kelvo::GrabResult drained;
            while (stream.RetrieveResult(drained)) {
            }
        }
        for (Kelvo::StreamBufferHandle handle : m_grab->handles) stream.DeregisterBuffer(handle);
        stream.Close();
    } catch (const std::exception& e) {
        std::cerr << "kelvo view: " << m_serial << ": stopping the acquisition: " << ErrorText(e) << '\n';
    }
    m_grab.reset();
}

void CViewCamera::Drain() {
    Kelvo::IStreamGrabber& stream = *m_grab->stream;
    Kelvo::GrabResult result;
    try {
        while (stream.RetrieveResult(result)) {
            Deliver(result);
            stream.QueueBuffer(result.Handle);
        }
    } catch (const std::exception& e) {
        // The grabber refused its own buffer back: this acquisition cannot go on.
        const std::string error = "grabbing: " + ErrorText(e);
        StopGrab();
        std::lock_guard<std::mutex> guard(m_requestMutex);
        m_error = error;
        m_state = ECameraState::Stopped;
        m_wantRunning = false;
    }
}

void CViewCamera::Deliver(const Kelvo::GrabResult& result) {
    const int64_t timestamp = NowUs(std::chrono::system_clock::now());
    if (result.Status == Kelvo::Canceled) return;
    uint64_t bytes = 0;
    const auto type = Kelvo::EPixelType(result.PixelType);
    const bool fits = result.Status == Kelvo::Grabbed &&
                      Kelvo::ImageBytes(type, result.SizeX, result.SizeY, bytes) &&
                      bytes <= result.PayloadSize && result.Buffer != nullptr;
    if (!fits) {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        ++m_failed;
        m_lastFailure = result.Status == Kelvo::Grabbed ? "the image does not fit its buffer"
                                                        : std::string(result.ErrorDescription.c_str());
        return;
    }
    // A kept frame nobody else holds any more is reused, so that its memory is not allocated anew.
    std::shared_ptr<SRawFrame> frame;
    {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        if (m_recent.size() >= kKeptFrames && m_recent.front().use_count() == 1) {
            frame = std::move(m_recent.front());
            m_recent.pop_front();
        }
    }
    if (!frame) frame = std::make_shared<SRawFrame>();
    frame->timestampUs = timestamp;
    frame->pixelType = type;
    frame->width = result.SizeX;
    frame->height = result.SizeY;
    frame->pixels.resize(static_cast<size_t>(bytes));
    std::memcpy(frame->pixels.data(), result.Buffer, static_cast<size_t>(bytes));
    {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        frame->id = ++m_delivered;
        m_recent.push_back(std::move(frame));
        while (m_recent.size() > kKeptFrames) m_recent.pop_front();
        const int64_t now = SteadyUs();
        m_deliveryTimesUs.push_back(now);
        while (!m_deliveryTimesUs.empty() && now - m_deliveryTimesUs.front() > kRateWindowUs)
            m_deliveryTimesUs.pop_front();
    }
    m_frameChanged.notify_all();
}

// The encoding thread: the newest image, whenever a browser watches; images delivered while it
// encodes are skipped.
void CViewCamera::EncodeLoop() {
    CFrameEncoder encoder;
    bool failing = false;
    for (;;) {
        std::shared_ptr<const SRawFrame> frame;
        {
            std::unique_lock<std::mutex> lock(m_frameMutex);
            m_frameChanged.wait(lock, [&] {
                return m_encoderQuit ||
                       (!m_recent.empty() && m_recent.back()->id != m_encodedId && m_hub.Streams() > 0);
            });
            if (m_encoderQuit) return;
            frame = m_recent.back();
            m_encodedId = frame->id;
        }
        std::string error;
        try {
            m_hub.Publish(encoder.Encode(m_index, *frame));
        } catch (const std::exception& e) {
            error = ErrorText(e);
        }
        // A frame that cannot be shown says why until one can.
        if (!error.empty() || failing) {
            failing = !error.empty();
            std::lock_guard<std::mutex> guard(m_requestMutex);
            m_encodeError = error;
        }
    }
}

}  // namespace KelvoView
