#include "dravikvovedostreamgrabberacquisition.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>

#include <genapi/genapi.h>
#include <kelvo/log.h>
#include <kelvobase/waitabletimer.h>
#include <os/thread.h>

#include "dravikvovedostreamgrabber.h"
#include "dravikvovedostreamgrabberlog.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/dravikvovedostreamgrabber";
// The name debuggers show; Linux keeps 15 bytes of a thread name.
constexpr const char* kThreadName = "VovEdoImageAcq";
constexpr uint32_t kInfinite = Kelvo::kWaitForever;
constexpr unsigned kTimedOut = ~0u;

// Members of the wait groups, by position: terminate first everywhere, then acquisition start
// (idle) or acquisition stop (all waits inside an acquisition), then what the wait is for.
constexpr unsigned kTerminated = 0;
constexpr unsigned kStarted = 1;
constexpr unsigned kStopped = 1;
constexpr unsigned kWaitedFor = 2;

// The index that ended the wait, or kTimedOut (with an infinite timeout: the wait failed).
unsigned WaitAny(const Kelvo::WaitObjects& group, uint32_t timeoutMs) {
    unsigned index = 0;
    return group.WaitForAny(timeoutMs, &index) ? index : kTimedOut;
}

// The exposure wait in whole milliseconds (the feature is in µs); finite, so that it never turns
// into an endless wait.
uint32_t ExposureMilliseconds(double microseconds) {
    const double ms = std::trunc(microseconds / 1000.0);
    if (!(ms > 0.0))
        return 0;
    return ms >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(ms);
}

// The camera features the thread reads, bound once per acquisition, each as the kind it must be;
// a missing, unreadable or other node gives the default.
class CCameraFeatures {
public:
    void Bind(GenApi::INodeMap* map) {
        *this = CCameraFeatures();
        if (!map)
            return;
        AcquisitionMode.Bind(map->GetNode("AcquisitionMode"));
        ImageFilename.Bind(map->GetNode("ImageFilename"));
        ImageFileMode.Bind(map->GetNode("ImageFileMode"));
        FrameRateEnable = dynamic_cast<GenApi::IBoolean*>(map->GetNode("AcquisitionFrameRateEnable"));
        FrameRate = dynamic_cast<GenApi::IFloat*>(map->GetNode("AcquisitionFrameRateAbs"));
        Exposure = dynamic_cast<GenApi::IFloat*>(map->GetNode("ExposureTimeAbs"));
        Gain = dynamic_cast<GenApi::IInteger*>(map->GetNode("GainRaw"));
    }

    // An enumeration's current entry name or a string's value.
    struct CText {
        GenApi::IEnumeration* Enumeration = nullptr;
        GenApi::IString* String = nullptr;
        void Bind(GenApi::INode* node) {
            Enumeration = dynamic_cast<GenApi::IEnumeration*>(node);
            String = Enumeration ? nullptr : dynamic_cast<GenApi::IString*>(node);
        }
        std::string Read() const {
            try {
                if (Enumeration && GenApi::IsReadable(Enumeration)) {
                    GenApi::IEnumEntry* entry = Enumeration->GetCurrentEntry();
                    return entry ? entry->GetSymbolic().str() : std::string();
                }
                if (String && GenApi::IsReadable(String))
                    return String->GetValue().str();
            } catch (const GenICam::GenericException&) {
            }
            return std::string();
        }
    };

    template <class Node, class Value>
    static Value Read(Node* node, Value fallback) {
        try {
            if (node && GenApi::IsReadable(node))
                return node->GetValue();
        } catch (const GenICam::GenericException&) {
        }
        return fallback;
    }

    static double Minimum(GenApi::IFloat* node, double fallback) {
        try {
            if (node && GenApi::IsReadable(node))
                return node->GetMin();
        } catch (const GenICam::GenericException&) {
        }
        return fallback;
    }

    CText AcquisitionMode;
    CText ImageFilename;
    CText ImageFileMode;
    GenApi::IBoolean* FrameRateEnable = nullptr;
    GenApi::IFloat* FrameRate = nullptr;
    GenApi::IFloat* Exposure = nullptr;
    GenApi::IInteger* Gain = nullptr;
};

} // namespace

// The thread's body: waits without the grabber's lock, fills under it.
class CAcquisitionLoop {
public:
    CAcquisitionLoop(CDravikVovEdoStreamGrabber& grabber, const CAcquisitionThread& thread,
                     const Kelvo::WaitObjectEx& terminate)
        : m_grabber(grabber), m_thread(thread), m_registers(grabber.m_registers) {
        CAcquisitionEvents& events = grabber.m_events;
        m_idle.Add(terminate);
        m_idle.Add(events.StartEvent());
        m_bufferWait.Add(terminate);
        m_bufferWait.Add(events.StopEvent());
        m_bufferWait.Add(grabber.m_bufferQueued);
        m_triggerWait.Add(terminate);
        m_triggerWait.Add(events.StopEvent());
        m_triggerWait.Add(events.TriggerEvent());
        // Fired long before the first frame: the first frame of an acquisition is not delayed.
        m_frameTimer.Create();
        m_frameTimer.Set(1);
        m_pacing.Add(terminate);
        m_pacing.Add(events.StopEvent());
        m_pacing.Add(m_frameTimer.GetWaitObject());
        m_exposureWait.Add(terminate);
        m_exposureWait.Add(events.StopEvent());
    }

    // Returns when the thread is to end; throws on an error that ends it.
    void Run() {
        SetPriority();
        while (WaitAny(m_idle, kInfinite) == kStarted)
            RunAcquisition();
    }

private:
    void SetPriority() {
        int64_t priority = 0;
        if (m_grabber.m_threadPriority) {
            priority = m_grabber.m_threadPriority->GetValue();
            if (priority < -15 || priority > 15) {
                Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogOddity,
                                "ThreadPriority %s out of bounds. Must be between %i..%i! Using Normal",
                                m_grabber.m_threadPriority->ToString().c_str(), -15, 15);
                priority = 0;
            }
        }
        // A value the system does not know leaves the priority as it is.
        KelvoOs::SetCurrentThreadPriority(static_cast<int>(priority));
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogThread, "Setting ImageAquisitionThread (%u) priority to %i",
                        static_cast<unsigned>(KelvoOs::GetCurrentThreadId()), static_cast<int>(priority));
    }

    // One acquisition, from its start to the stop (or terminate) that ends its frame loop.
    void RunAcquisition() {
        GenApi::INodeMap* cameraNodeMap = nullptr;
        {
            std::lock_guard<CGrabberLock> guard(m_grabber.m_lock);
            cameraNodeMap = m_grabber.m_cameraNodeMap;
        }
        // Outside the grabber's lock: this thread never waits for the node map's lock holding it.
        m_features.Bind(cameraNodeMap);
        SAcquisitionSetup setup;
        setup.Continuous = m_features.AcquisitionMode.Read() == "Continuous";
        setup.ImageFilename = m_features.ImageFilename.Read();
        setup.Width = m_registers.Width.load();
        setup.Height = m_registers.Height.load();
        setup.PixelFormat = static_cast<Kelvo::EPixelType>(m_registers.PixelFormat.load());
        m_grabber.m_converter.Configure(setup.PixelFormat);

        struct CSourcesStarted {
            CDravikVovEdoStreamGrabber& grabber;
            ~CSourcesStarted() {
                grabber.m_testImages->EndAcquisition();
                grabber.m_imageFiles->EndAcquisition();
            }
        } started{m_grabber};
        m_grabber.m_testImages->StartAcquisition(setup);
        m_grabber.m_imageFiles->StartAcquisition(setup);

        for (;;) {
            if (!AwaitFrame())
                return;
            SFrameInputs inputs;
            inputs.Width = setup.Width;
            inputs.Height = setup.Height;
            inputs.Selector = m_registers.TestImageSelector.load();
            inputs.Exposure = m_exposure;
            CDravikVovEdoStreamGrabber::SFillChoice choice;
            // Read before taking the lock, so that a fill never waits for the node map's lock.
            choice.FromFiles = inputs.Selector == 0 && m_features.ImageFileMode.Read() == "On";
            if (inputs.Selector == 0 && !choice.FromFiles) {
                inputs.ExposureMin = CCameraFeatures::Minimum(m_features.Exposure, 0.0);
                inputs.Gain = CCameraFeatures::Read(m_features.Gain, int64_t{1});
            }
            choice.SingleFrame = m_features.AcquisitionMode.Read() == "SingleFrame";
            // Loading a file can take longer than a frame: done here, so that the application's calls
            // do not wait for it behind the grabber's lock.
            if (choice.FromFiles)
                m_grabber.m_imageFiles->Prepare();
            if (!m_grabber.FillNextBuffer(m_thread, inputs, choice))
                return;
        }
    }

    // Waits for a buffer, then a trigger or the frame rate, then the exposure time. False when a
    // stop or terminate ends the acquisition; the buffer then stays queued.
    bool AwaitFrame() {
        unsigned index = WaitAny(m_bufferWait, kInfinite);
        if (index == kTerminated || index == kStopped)
            return false;
        if (index != kWaitedFor)
            GC_THROW(RuntimeException, kSourceName, "Error waiting for VovEdo input buffer.");

        if (m_registers.TriggerMode.load() == 1) {
            // A trigger only counts while the status shows the wait, so this reset loses none;
            // it drops a release left over from switching the trigger off and on again.
            m_grabber.m_events.TriggerEvent().Reset();
            m_registers.AcquisitionStatus.store(1);
            // A switch to Off between the mode test and the reset signalled before the reset: seen here.
            index = m_registers.TriggerMode.load() == 1 ? WaitAny(m_triggerWait, kInfinite) : kWaitedFor;
            m_registers.AcquisitionStatus.store(0);
            if (index == kTerminated || index == kStopped)
                return false;
            if (index != kWaitedFor)
                GC_THROW(RuntimeException, kSourceName, "Error waiting for VovEdo trigger.");
        } else if (CCameraFeatures::Read(m_features.FrameRateEnable, false)) {
            if (!Pace())
                return false;
        }
        // A trigger counts for one frame only.
        m_grabber.m_events.TriggerEvent().Reset();

        m_exposure = CCameraFeatures::Read(m_features.Exposure, 0.0);
        index = WaitAny(m_exposureWait, ExposureMilliseconds(m_exposure));
        return index != kTerminated && index != kStopped;
    }

    // The frame-rate wait: until the frame timer fires, at most one period. The timer is re-armed
    // each time the wait ends, for the next point of a grid one period apart, so that the time the
    // thread takes to wake up does not add up from frame to frame: a camera at 100 fps delivers 100
    // frames a second, not a few less. A thread that fell a whole period behind (the first frame of
    // an acquisition, slow frames) starts a new grid from now instead of catching up in a burst.
    bool Pace() {
        const double fps = CCameraFeatures::Read(m_features.FrameRate, 10000.0);
        const double period = (1.0 / fps) * 1000.0;
        uint32_t timeout = 0;
        if (period >= 4294967295.0)
            timeout = kInfinite;
        else if (period > 0.0)
            timeout = static_cast<uint32_t>(period);
        const unsigned index = WaitAny(m_pacing, timeout);
        if (index == kTimedOut) {
            if (timeout == kInfinite)
                GC_THROW(RuntimeException, kSourceName, "Error waiting for VovEdo trigger.");
            m_frameTimer.Cancel();
            ArmFrameTimer(timeout, false);
            return true;
        }
        m_registers.AcquisitionStatus.store(0);
        if (index == kTerminated || index == kStopped) {
            m_frameTimer.Cancel();
            return false;
        }
        if (index == kWaitedFor) {
            ArmFrameTimer(timeout, true);
            return true;
        }
        m_frameTimer.Cancel();
        GC_THROW(RuntimeException, kSourceName, "Error waiting for VovEdo trigger.");
    }

    void ArmFrameTimer(uint32_t periodMs, bool onGrid) {
        if (periodMs == kInfinite) {
            m_frameTimer.Set(Kelvo::CWaitableTimer::kNever);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto period = std::chrono::milliseconds(periodMs);
        m_nextFrame = onGrid ? m_nextFrame + period : now + period;
        if (m_nextFrame <= now)
            m_nextFrame = now + period;
        m_frameTimer.SetMicroseconds(static_cast<uint64_t>(
            std::chrono::ceil<std::chrono::microseconds>(m_nextFrame - now).count()));
    }

    CDravikVovEdoStreamGrabber& m_grabber;
    const CAcquisitionThread& m_thread;
    CStreamGrabberRegisters& m_registers;
    Kelvo::CWaitableTimer m_frameTimer;
    Kelvo::WaitObjects m_idle;         // terminate, acquisition start
    Kelvo::WaitObjects m_bufferWait;   // terminate, acquisition stop, buffer queued
    Kelvo::WaitObjects m_triggerWait;  // terminate, acquisition stop, trigger
    Kelvo::WaitObjects m_pacing;       // terminate, acquisition stop, frame timer
    Kelvo::WaitObjects m_exposureWait; // terminate, acquisition stop
    CCameraFeatures m_features;
    double m_exposure = 0.0;
    std::chrono::steady_clock::time_point m_nextFrame; // when the frame timer fires next
};

CAcquisitionThread::CAcquisitionThread(CDravikVovEdoStreamGrabber& grabber)
    : m_grabber(grabber), m_terminate(Kelvo::WaitObjectEx::Create(false)), m_thread([this] { Run(); }) {}

CAcquisitionThread::~CAcquisitionThread() {
    if (m_thread.joinable()) {
        RequestStop();
        m_thread.join();
    }
}

void CAcquisitionThread::RequestStop() {
    m_stopRequested.store(true);
    m_terminate.Signal();
}

void CAcquisitionThread::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void CAcquisitionThread::Run() noexcept {
    KelvoOs::SetCurrentThreadName(kThreadName);
    Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogThread, "ImageAcquisitionThread starts");
    std::string failure;
    try {
        CAcquisitionLoop loop(m_grabber, *this, m_terminate);
        loop.Run();
        Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogThread, "ImageAcquisitionThread terminating");
        return;
    } catch (const GenICam::GenericException& e) {
        failure = GenICam::FormatDescription("Exception in ImageAcquisitionThread. Thread terminating! (%s)",
                                             e.GetDescription());
    } catch (const std::exception& e) {
        failure =
            GenICam::FormatDescription("Exception in ImageAcquisitionThread. Thread terminating! (%s)", e.what());
    } catch (...) {
        failure = "Unknown exception in ImageAcquisitionThread. Thread terminating!";
    }
    Kelvo::LogTraceText(StreamLogCategory(), Kelvo::kLogFailure, failure.c_str());
    try {
        m_grabber.ReportThreadFailure(*this, GenICam::gcstring(failure.c_str()));
    } catch (...) {
        // Out of memory for the message: the log line above is all that is left.
    }
}

// ---- the grabber's side of a fill; the acquisition thread calls these ----

bool CDravikVovEdoStreamGrabber::FillNextBuffer(const CAcquisitionThread& thread, SFrameInputs inputs,
                                                const SFillChoice& choice) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    // Close may have emptied the queues while this thread waited for the lock.
    if (thread.IsStopRequested())
        return false;
    if (m_inputQueue.empty()) {
        // A stale buffer-queued signal (after CancelGrab): reset it, or the thread would spin.
        m_bufferQueued.Reset();
        return true;
    }
    const Kelvo::StreamBufferHandle handle = m_inputQueue.front();
    m_inputQueue.pop_front();
    if (m_inputQueue.empty())
        m_bufferQueued.Reset();
    const auto it = m_buffers.find(handle);
    if (it == m_buffers.end())
        GC_THROW(RuntimeException, kSourceName, "Invalid buffer handle %p passed",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    // Back with the application until its result is queued: a result lost for want of memory
    // leaves the buffer usable.
    it->second.Place = EPlace::Application;
    inputs.OffsetX = m_registers.OffsetX.load();
    inputs.OffsetY = m_registers.OffsetY.load();
    FillBuffer(it->second.Result, inputs, choice.FromFiles);
    m_outputQueue.push_back(handle);
    it->second.Place = EPlace::OutputQueue;
    if (choice.SingleFrame)
        m_events.Stop();
    // Signalled under the lock, so that a RetrieveResult emptying the queue cannot be followed by
    // a stale signal.
    m_resultAvailable.Signal();
    return true;
}

namespace {

// A fill that could not deliver (not a file the file source could not use: that is its result).
void LogFailedFill(const Kelvo::GrabResult& record) {
    Kelvo::LogTrace(StreamLogCategory(), Kelvo::kLogFailure, "Buffer h=%p failed (%s)",
                    reinterpret_cast<void*>(static_cast<uintptr_t>(record.Handle)), record.ErrorDescription.c_str());
}

} // namespace

void CDravikVovEdoStreamGrabber::FillBuffer(Kelvo::GrabResult& record, const SFrameInputs& inputs, bool fromFiles) {
    bool failed = false;
    const auto fail = [&record, &failed](uint32_t code, const std::string& description) {
        // Only these change, as for a file that cannot be used.
        failed = true;
        record.Status = Kelvo::Failed;
        record.ErrorCode = code;
        record.ErrorDescription = GenICam::gcstring(description.c_str());
    };
    const Kelvo::EPixelType format = m_converter.GetOutputFormat();
    // Checked before a byte is written, in 64 bits: RegisterBuffer takes any size, and PayloadSize
    // shows a new pixel format only once the format has been read.
    const auto fits = [&](uint32_t width, uint32_t height) {
        uint64_t bytes = 0;
        // The node map keeps Width and Height at 1 or more; the port alone takes 0.
        if (width == 0 || height == 0) {
            fail(kFillFailedErrorCode, GenICam::FormatDescription("Cannot deliver an image of %ux%u pixels", width, height));
            return false;
        }
        if (!CFrame::ImageBytes(format, width, height, bytes)) {
            fail(kFillFailedErrorCode, GenICam::FormatDescription("Cannot deliver a %ux%u image in pixel format 0x%08x",
                                                                  width, height, static_cast<unsigned>(format)));
            return false;
        }
        if (bytes > record.PayloadSize) {
            const char* name = Kelvo::GetPixelTypeName(format);
            fail(kBufferTooSmallErrorCode,
                 GenICam::FormatDescription("Buffer too small: a %ux%u %s image needs %llu bytes, the buffer has %llu",
                                            width, height, name ? name : "image", static_cast<unsigned long long>(bytes),
                                            static_cast<unsigned long long>(record.PayloadSize)));
            return false;
        }
        return true;
    };
    IImageSource& source = fromFiles ? *m_imageFiles : *m_testImages;
    try {
        // The generator always draws the acquisition's size: refuse before drawing anything.
        if (!fromFiles && !fits(inputs.Width, inputs.Height))
            return LogFailedFill(record);
        // Where no conversion is needed the picture is drawn straight into the buffer.
        m_frame.Lend(record.Buffer, record.PayloadSize, format);
        SFrameFailure failure;
        const bool produced = source.Produce(inputs, m_frame, failure);
        const bool inPlace = m_frame.IsInLentMemory();
        m_frame.EndLoan();
        if (!produced) {
            fail(failure.ErrorCode, failure.Description);
            failed = false; // the source's own result, not a fault of the fill
            return;
        }
        if (!inPlace) {
            if (!fits(m_frame.GetWidth(), m_frame.GetHeight()))
                return LogFailedFill(record);
            m_converter.Convert(m_frame, record.Buffer, record.PayloadSize);
        }
    } catch (const GenICam::GenericException& e) {
        m_frame.EndLoan();
        fail(kFillFailedErrorCode, e.GetDescription());
    } catch (const std::exception& e) {
        m_frame.EndLoan();
        fail(kFillFailedErrorCode, GenICam::FormatDescription("Producing the image failed (%s)", e.what()));
    } catch (...) {
        m_frame.EndLoan();
        fail(kFillFailedErrorCode, "Producing the image failed");
    }
    if (failed)
        return LogFailedFill(record);
    record.Status = Kelvo::Grabbed;
    record.Reserved1 = 0;
    record.Reserved2 = 0;
    record.PixelType = format; // what the buffer holds
    record.Reserved3 = 0;
    record.SizeX = m_frame.GetWidth();
    record.SizeY = m_frame.GetHeight();
    record.OffsetX = inputs.OffsetX;
    record.OffsetY = inputs.OffsetY;
    record.Reserved4 = 0;
    record.Reserved5 = 0;
    record.ErrorCode = 0;
    record.ErrorDescription = GenICam::gcstring();
}

void CDravikVovEdoStreamGrabber::ReportThreadFailure(const CAcquisitionThread& thread,
                                                     const GenICam::gcstring& message) {
    std::lock_guard<CGrabberLock> guard(m_lock);
    m_registers.AcquisitionStatus.store(0);
    // A thread being closed reports nothing: the next session must not see its error.
    if (thread.IsStopRequested())
        return;
    m_pendingError = message;
    m_pendingErrorFromThread = true;
    m_resultAvailable.Signal();
}

} // namespace VovEdo
