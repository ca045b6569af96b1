#pragma once
// One camera of the viewer: the device opened through the host API, a grab thread that owns the
// stream grabber, and an encoding thread that turns the newest delivered image into JPEG for the
// browsers.
//
// Threads and locks. HTTP threads change the camera through SetRunning and WriteFeature; both take
// the control lock, which orders every use of the node map by the viewer. The grab thread takes it
// only to start or stop the acquisition, never while it waits for or copies an image, and gives the
// buffer back at once, so no browser and no encoding can hold up the grab. The removal callback
// runs on whatever thread fired it, possibly inside a write holding the control lock, so it only
// records the removal and wakes the grab thread, which does the rest.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <kelvo/device.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/waitobject.h>
#include <nlohmann/json.hpp>

#include "deviceselection.h"
#include "viewfeatures.h"
#include "viewframes.h"

namespace KelvoView {

enum class ECameraState { Stopped, Grabbing, Unplugged };

struct SCameraStatus {
    ECameraState state = ECameraState::Stopped;
    std::string error;        // why the last start, stop or encoding failed; empty when it did not
    uint64_t delivered = 0;   // images delivered since the viewer started
    uint64_t failed = 0;      // failed buffers since the viewer started
    std::string lastFailure;  // the description of the last failed buffer
    double fps = 0.0;         // delivered images per second over the last two seconds
};

const char* StateName(ECameraState state);

class CViewCamera {
public:
    // Opens the device and asks for a continuous acquisition; starts no thread yet. Throws as the
    // host does when the device cannot be opened.
    CViewCamera(size_t index, std::unique_ptr<KelvoCli::CSelectedDevice> device, CFrameHub& hub);
    // Stops the threads and closes the device.
    ~CViewCamera();
    CViewCamera(const CViewCamera&) = delete;
    CViewCamera& operator=(const CViewCamera&) = delete;

    // Starts the grab and encoding threads, then the acquisition; returns the start's error, or "".
    std::string Run();
    // Stops both threads; the acquisition ends and the device closes. Safe to call more than once.
    void Shutdown();

    size_t Index() const noexcept { return m_index; }
    const std::string& Serial() const noexcept { return m_serial; }
    // Index, serial number, model, vendor, user-defined name, and whether the page may emulate an unplug.
    nlohmann::json Description() const;

    // Starts or stops the acquisition on the grab thread and waits for it; returns "" or why it failed.
    std::string SetRunning(bool run);
    SCameraStatus Status() const;

    // The feature rows (see FeatureRows); an empty list once the camera is unplugged.
    nlohmann::json Features();
    // Writes one feature (see WriteFeatureValue); 409 once the camera is unplugged.
    SWriteOutcome WriteFeature(const std::string& name, const nlohmann::json& value);

    // The delivered image `id` while it is among the few kept, else the newest; null before the first.
    std::shared_ptr<const SRawFrame> Frame(uint64_t id) const;

    // Wakes the encoding thread: the number of browsers watching changed.
    void WakeEncoder();

private:
    struct SGrab;  // buffers of one running acquisition

    void GrabLoop();
    void EncodeLoop();
    void StartGrab();
    void StopGrab() noexcept;
    void StopGrabLocked() noexcept;  // with m_control held
    void CloseUnplugged();
    void Drain();
    void Deliver(const Kelvo::GrabResult& result);
    void OnRemoved(Kelvo::IKelvoDevice* device);

    const size_t m_index;
    std::unique_ptr<KelvoCli::CSelectedDevice> m_device;
    CFrameHub& m_hub;
    std::string m_serial;
    nlohmann::json m_description;
    Kelvo::DeviceCallbackHandle m_removalHandle = 0;

    // Orders the viewer's use of the node map and the device.
    std::mutex m_control;

    // Requests to the grab thread (leaf lock).
    mutable std::mutex m_requestMutex;
    std::condition_variable m_applied;
    Kelvo::WaitObjectEx m_wake;
    bool m_quit = false;
    bool m_removed = false;
    bool m_wantRunning = false;
    uint64_t m_requested = 0;     // requests made
    uint64_t m_appliedCount = 0;  // requests the grab thread has acted on
    std::string m_applyError;     // of the last request acted on
    ECameraState m_state = ECameraState::Stopped;
    std::string m_error;        // of the last start or stop
    std::string m_encodeError;  // of the last frame, while it could not be shown

    // Owned by the grab thread.
    std::unique_ptr<SGrab> m_grab;

    // Delivered images and their counts (leaf lock, never held while calling out).
    mutable std::mutex m_frameMutex;
    std::condition_variable m_frameChanged;
    std::deque<std::shared_ptr<SRawFrame>> m_recent;  // newest last
    std::deque<int64_t> m_deliveryTimesUs;            // steady clock, for the frame rate
    uint64_t m_delivered = 0;
    uint64_t m_failed = 0;
    std::string m_lastFailure;
    uint64_t m_encodedId = 0;
    bool m_encoderQuit = false;

    std::thread m_grabThread;
    std::thread m_encodeThread;
};

}  // namespace KelvoView
