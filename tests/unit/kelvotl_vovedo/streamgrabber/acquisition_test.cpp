// The acquisition thread through a camera node map and the grabber: continuous and single-frame
// acquisitions, software trigger, stops during the waits, closing while grabbing, the thread's name
// and priority, and its failure handling (per buffer, and fatal).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <genapi/exceptions.h>
#include <logcapture/logcapture.h>

#include "dravikvovedostreamgrabbertestimage.h"
#include "grabsession.h"
#include "threadprobe.h"

namespace {

using Kelvo::GrabResult;
using VovEdo::CDravikVovEdoStreamGrabber;
using VovEdoTest::CGrabSession;
using VovEdoTest::LogCapture;

class AcquisitionTest : public testing::Test {
protected:
    Kelvo::IStreamGrabber& stream() { return session.Stream(); }
    CGrabSession session;
};

// A single-use gate a test opens for a waiting thread.
class CGate {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [this] { return m_open; });
    }
    bool WaitFor(unsigned ms) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A picture source a test controls: it draws like the generator, and can hold a fill (or the
// acquisition start) until a gate opens, or throw.
class CScriptedSource : public VovEdo::IImageSource {
public:
    void StartAcquisition(const VovEdo::SAcquisitionSetup& setup) override {
        ++Starts;
        if (HoldStart) {
            InStart.Open();
            ReleaseStart.Wait();
        }
        if (ThrowAtStart)
            throw std::runtime_error("the folder cannot be listed");
        m_generator.StartAcquisition(setup);
    }
    void EndAcquisition() noexcept override { Ended.Open(); }
    bool Produce(const VovEdo::SFrameInputs& inputs, VovEdo::CFrame& frame, VovEdo::SFrameFailure& failure) override {
        ++Fills;
        if (HoldFill) {
            InFill.Open();
            ReleaseFill.Wait();
        }
        if (ThrowInFill)
            throw std::runtime_error("no memory for the picture");
        return m_generator.Produce(inputs, frame, failure);
    }

    std::atomic<int> Starts{0};
    std::atomic<int> Fills{0};
    bool ThrowAtStart = false;
    std::atomic<bool> ThrowInFill{false};
    bool HoldStart = false;
    bool HoldFill = false;
    CGate InStart, ReleaseStart, InFill, ReleaseFill, Ended;

private:
    VovEdo::CTestImageSource m_generator;
};

CScriptedSource& Script(CGrabSession& session) {
    auto source = std::make_unique<CScriptedSource>();
    CScriptedSource& script = *source;
    session.Grabber->ReplaceImageSource(CDravikVovEdoStreamGrabber::EImageSource::TestImages, std::move(source));
    return script;
}

// ---- continuous and single frame -----------------------------------------------------------

TEST_F(AcquisitionTest, ContinuousFillsEveryQueuedBufferAndKeepsGoingWhenRequeued) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Integer("OffsetX").SetValue(3);
    session.Integer("OffsetY").SetValue(2);
    session.Prepare(3);
    session.QueueAll();
    session.Start();
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < 3; ++i) {
            const GrabResult r = session.NextOrFail();
            EXPECT_EQ(r.Status, Kelvo::Grabbed);
            EXPECT_EQ(r.PixelType, 0x01080001u);
            EXPECT_EQ(r.SizeX, 64u);
            EXPECT_EQ(r.SizeY, 16u);
            EXPECT_EQ(r.OffsetX, 3u);
            EXPECT_EQ(r.OffsetY, 2u);
            EXPECT_EQ(r.PayloadSize, 64u * 16u);
            EXPECT_EQ(r.ErrorCode, 0u);
            EXPECT_EQ(r.Reserved1, 0u);
            EXPECT_EQ(r.Reserved2, 0u);
            EXPECT_EQ(r.Reserved4, 0u);
            EXPECT_EQ(r.Reserved5, 0u);
            EXPECT_EQ(r.Reserved6, ~uint64_t{0});
            EXPECT_EQ(r.Handle, session.Handles[CGrabSession::IndexOf(r)]);
            stream().QueueBuffer(r.Handle, r.Context);
        }
    }
    session.End();
}

TEST_F(AcquisitionTest, SingleFrameFillsOneBufferPerStart) {
    session.Enumeration("AcquisitionMode").FromString("SingleFrame");
    session.Prepare(3);
    session.QueueAll();
    for (size_t i = 0; i < 3; ++i) {
        session.Start();
        const GrabResult r = session.NextOrFail();
        EXPECT_EQ(r.Status, Kelvo::Grabbed);
        EXPECT_EQ(CGrabSession::IndexOf(r), i);
        // The acquisition stopped with the fill: nothing else is in the output queue.
        GrabResult none;
        EXPECT_FALSE(stream().RetrieveResult(none));
    }
    stream().CancelGrab();
    GrabResult none;
    EXPECT_FALSE(stream().RetrieveResult(none));
    session.End();
}

TEST_F(AcquisitionTest, SingleFrameLeavesTheOtherBuffersQueuedForCancel) {
    session.Enumeration("AcquisitionMode").FromString("SingleFrame");
    session.Prepare(3);
    session.QueueAll();
    session.Start();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Grabbed);
    stream().CancelGrab();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    session.End();
}

TEST_F(AcquisitionTest, StopEndsATriggerWaitAndLeavesTheBufferQueued) {
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(session.AwaitTriggerWait());
    session.Stop();
    stream().CancelGrab();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
}

// ---- trigger -----------------------------------------------------------------------------

TEST_F(AcquisitionTest, SoftwareTriggerDeliversOneFramePerTrigger) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(2);
    session.QueueAll();
    session.Start();
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(session.AwaitTriggerWait()) << "frame " << frame;
        GrabResult none;
        EXPECT_FALSE(stream().RetrieveResult(none));
        session.Command("TriggerSoftware").Execute();
        const GrabResult r = session.NextOrFail();
        EXPECT_EQ(r.Status, Kelvo::Grabbed);
        EXPECT_EQ(CGrabSession::IndexOf(r), static_cast<size_t>(frame));
    }
    // No buffer left: the thread waits for one, not for a trigger.
    EXPECT_FALSE(session.Boolean("AcquisitionStatus").GetValue());
    session.End();
}

TEST_F(AcquisitionTest, TriggerModeOffReleasesTheWaitingFrame) {
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(session.AwaitTriggerWait());
    session.Enumeration("TriggerMode").FromString("Off");
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Grabbed);
    EXPECT_FALSE(session.Boolean("AcquisitionStatus").GetValue());
    session.End();
}

TEST_F(AcquisitionTest, TriggerWithoutAWaitingFrameIsDropped) {
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(1);
    session.Start();
    session.Command("TriggerSoftware").Execute(); // nobody waits: dropped
    session.QueueAll();
    ASSERT_TRUE(session.AwaitTriggerWait());
    GrabResult none;
    EXPECT_FALSE(stream().RetrieveResult(none));
    session.Command("TriggerSoftware").Execute();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Grabbed);
    session.End();
}

TEST_F(AcquisitionTest, FinishGrabEndsATriggerWaitAndCancelsTheBuffer) {
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(session.AwaitTriggerWait());
    stream().FinishGrab();
    EXPECT_FALSE(session.Boolean("AcquisitionStatus").GetValue());
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    stream().Close();
}

// ---- stops during the long waits ------------------------------------------------------------

TEST_F(AcquisitionTest, StopEndsAnEndlessPacingWait) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Boolean("AcquisitionFrameRateEnable").SetValue(true);
    session.Float("AcquisitionFrameRateAbs").SetValue(0.01); // one frame every 100000 ms
    session.Prepare(2);
    session.QueueAll();
    session.Start();
    // The first frame of an acquisition is not delayed; the second waits for the period.
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Grabbed);
    session.Stop();
    stream().CancelGrab();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    session.End();
}

TEST_F(AcquisitionTest, StopDuringALongExposureLeavesTheBufferQueued) {
    session.Float("ExposureTimeAbs").SetValue(3000000); // 3000 ms
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    session.Stop();
    stream().CancelGrab();
    const GrabResult r = session.NextOrFail();
    EXPECT_EQ(r.Status, Kelvo::Canceled);
    session.End();
}

// ---- closing while grabbing --------------------------------------------------------------

TEST_F(AcquisitionTest, CloseWhileGrabbingEndsTheThreadAndDropsRegistrations) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Integer("Width").SetValue(1024);
    session.Integer("Height").SetValue(1024);
    session.Prepare(4);
    session.QueueAll();
    session.Start();
    for (int i = 0; i < 3; ++i) {
        const GrabResult r = session.NextOrFail();
        stream().QueueBuffer(r.Handle);
    }
    stream().Close();
    EXPECT_FALSE(stream().IsOpen());
    EXPECT_TRUE(VovEdoTest::ThreadsNamed("VovEdoImageAcq").empty());
    stream().Open();
    EXPECT_THROW(stream().DeregisterBuffer(session.Handles[0]), GenICam::RuntimeException);
    stream().Close();
}

// The device closes with its own lock held and the grabber's taken by SetDeviceOpen. The thread,
// failing at the acquisition start, needs the grabber's lock to report it while Close joins it:
// Close must have released every level of that lock by then.
TEST_F(AcquisitionTest, DeviceCloseWhileTheThreadNeedsTheLockClosesTheGrabber) {
    CScriptedSource& script = Script(session);
    script.HoldStart = true;
    script.ThrowAtStart = true;
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(script.InStart.WaitFor(VovEdoTest::kResultBoundMs));
    std::thread closer([&] { session.Grabber->SetDeviceOpen(false); });
    // Once the closer joins, the grabber's lock is free and shows the grabber closed.
    CGate joining;
    std::thread prober([&] {
        while (stream().IsOpen())
            std::this_thread::yield();
        joining.Open();
    });
    EXPECT_TRUE(joining.WaitFor(VovEdoTest::kResultBoundMs)) << "Close holds the grabber's lock while it joins";
    script.ReleaseStart.Open(); // the thread now fails and takes the lock to report it
    closer.join();
    prober.join();
    EXPECT_TRUE(VovEdoTest::ThreadsNamed("VovEdoImageAcq").empty());
    EXPECT_THROW(stream().Open(), GenICam::RuntimeException);
    // A thread stopped by Close reports nothing to a later session.
    session.Grabber->SetDeviceOpen(true);
    stream().Open();
    GrabResult none;
    EXPECT_FALSE(stream().RetrieveResult(none));
    stream().Close();
}

// An Open that arrives while Close joins the old thread waits for that thread to end, so that two
// acquisition threads never serve one grabber.
TEST_F(AcquisitionTest, OpenDuringCloseWaitsForTheOldThread) {
    CScriptedSource& script = Script(session);
    script.HoldStart = true;
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(script.InStart.WaitFor(VovEdoTest::kResultBoundMs));
    std::thread closer([&] { stream().Close(); }); // joins a thread stuck in the acquisition start
    // Let the closer reach its join; an Open now must wait for it.
    while (stream().IsOpen())
        std::this_thread::yield();
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        stream().Open();
        opened = true;
    });
    EXPECT_FALSE(script.Ended.WaitFor(50));
    EXPECT_FALSE(opened.load());
    script.ReleaseStart.Open();
    closer.join();
    opener.join();
    EXPECT_TRUE(opened.load());
    EXPECT_EQ(VovEdoTest::AwaitThreadsNamed("VovEdoImageAcq", 1).size(), 1u);
    stream().Close();
}

// ---- the thread itself ---------------------------------------------------------------------

TEST_F(AcquisitionTest, ThreadIsNamedAndStartsAtTheConfiguredPriority) {
    LogCapture log;
    dynamic_cast<GenApi::IInteger*>(stream().GetNodeMap()->GetNode("ThreadPriority"))->SetValue(-15);
    stream().Open();
    const std::vector<int> tids = VovEdoTest::AwaitThreadsNamed("VovEdoImageAcq", 1);
    ASSERT_EQ(tids.size(), 1u);
    VovEdoTest::SThreadInfo info;
    // The thread sets its priority right after it names itself.
    for (int i = 0; i < 200000 && ReadThread(tids[0], info) && info.Nice != 19; ++i)
        std::this_thread::yield();
    EXPECT_EQ(info.Nice, 19);
    stream().Close();
    EXPECT_TRUE(log.Contains("ImageAcquisitionThread starts", 0x10));
    EXPECT_TRUE(log.Contains("Setting ImageAquisitionThread (" + std::to_string(tids[0]) + ") priority to -15", 0x10));
    EXPECT_TRUE(log.Contains("ImageAcquisitionThread terminating", 0x10));
}

TEST_F(AcquisitionTest, PriorityOutOfBoundsRunsAtNormal) {
    LogCapture log;
    dynamic_cast<GenApi::IInteger*>(stream().GetNodeMap()->GetNode("ThreadPriority"))->SetValue(20, false);
    stream().Open();
    stream().Close();
    EXPECT_TRUE(log.Contains("ThreadPriority 20 out of bounds. Must be between -15..15! Using Normal", 0x80));
    EXPECT_TRUE(log.ContainsPart("priority to 0"));
}

// After CancelGrab the buffer-queued signal has nothing behind it; the thread must sleep, not spin
// over an empty queue. A spinning thread would be seen running.
TEST_F(AcquisitionTest, ThreadSleepsAfterCancelWithAStaleQueueSignal) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Enumeration("TriggerMode").FromString("On");
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(session.AwaitTriggerWait());
    stream().CancelGrab();
    session.Enumeration("TriggerMode").FromString("Off"); // releases the wait with no buffer left
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    const std::vector<int> tids = VovEdoTest::AwaitThreadsNamed("VovEdoImageAcq", 1);
    ASSERT_EQ(tids.size(), 1u);
    // The release leaves the thread runnable until it is back in its buffer wait, which on a loaded
    // machine takes a few scheduler slices: the samples start once it sleeps. A spinning thread
    // never sleeps, or is seen running again right after.
    ASSERT_TRUE(VovEdoTest::AwaitThreadAsleep(tids[0])) << "the acquisition thread never goes to sleep";
    int running = 0;
    for (int sample = 0; sample < 200; ++sample) {
        VovEdoTest::SThreadInfo info;
        ASSERT_TRUE(ReadThread(tids[0], info));
        running += info.State == 'R';
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(running, 2) << "the acquisition thread keeps running with nothing to do";
    session.End();
}

// ---- failures ---------------------------------------------------------------------------

TEST_F(AcquisitionTest, BufferTooSmallFailsAloneAndTheNextOneIsGrabbed) {
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Prepare(0);
    std::vector<uint8_t> small(64 * 16 - 1, 0xA5), fitting(64 * 16, 0xA5);
    const Kelvo::StreamBufferHandle tooSmall = stream().RegisterBuffer(small.data(), small.size());
    const Kelvo::StreamBufferHandle good = stream().RegisterBuffer(fitting.data(), fitting.size());
    stream().QueueBuffer(tooSmall);
    stream().QueueBuffer(good);
    session.Start();
    const GrabResult failed = session.NextOrFail();
    EXPECT_EQ(failed.Handle, tooSmall);
    EXPECT_EQ(failed.Status, Kelvo::Failed);
    EXPECT_EQ(failed.ErrorCode, VovEdo::kBufferTooSmallErrorCode);
    EXPECT_EQ(std::string(failed.ErrorDescription.c_str()),
              "Buffer too small: a 64x16 Mono8 image needs 1024 bytes, the buffer has 1023");
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xA5)) << "nothing may be written into a buffer too small";
    const GrabResult grabbed = session.NextOrFail();
    EXPECT_EQ(grabbed.Handle, good);
    EXPECT_EQ(grabbed.Status, Kelvo::Grabbed);
    session.Stop();
    stream().FinishGrab();
    stream().Close();
}

// Only the port takes a width of 0 (the node map keeps it at 1 or more): such a frame has no pixels
// to deliver, and its rows are not walked one by one under the grabber's lock.
TEST_F(AcquisitionTest, ImageWithoutPixelsFailsTheBuffer) {
    session.Prepare(1);
    const uint32_t zero = 0, tall = 0xFFFFFFFFu;
    session.Grabber->Write(&zero, 0x200, 4);
    session.Grabber->Write(&tall, 0x210, 4);
    session.QueueAll();
    session.Start();
    const GrabResult r = session.NextOrFail();
    EXPECT_EQ(r.Status, Kelvo::Failed);
    EXPECT_EQ(r.ErrorCode, VovEdo::kFillFailedErrorCode);
    EXPECT_EQ(std::string(r.ErrorDescription.c_str()), "Cannot deliver an image of 0x4294967295 pixels");
    session.End();
}

// PayloadSize follows a new pixel format only once the format is read: a buffer sized from the
// stale value is too small and must fail, not overflow.
TEST_F(AcquisitionTest, StalePayloadSizeAfterAFormatChangeFailsTheBuffer) {
    const int64_t mono8Payload = session.Integer("PayloadSize").GetValue();
    session.Enumeration("PixelFormat").SetIntValue(0x01100007); // Mono16, not read back
    session.Prepare(1, static_cast<size_t>(mono8Payload));
    session.QueueAll();
    session.Start();
    const GrabResult r = session.NextOrFail();
    EXPECT_EQ(r.Status, Kelvo::Failed);
    EXPECT_EQ(r.ErrorCode, VovEdo::kBufferTooSmallErrorCode);
    EXPECT_EQ(std::string(r.ErrorDescription.c_str()),
              "Buffer too small: a 64x16 Mono16 image needs 2048 bytes, the buffer has 1024");
    session.End();
}

TEST_F(AcquisitionTest, ThrowingPictureSourceFailsThatBufferAndTheThreadGoesOn) {
    CScriptedSource& script = Script(session);
    script.ThrowInFill = true;
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Prepare(2);
    session.QueueAll();
    session.Start();
    for (int i = 0; i < 2; ++i) {
        const GrabResult failed = session.NextOrFail();
        EXPECT_EQ(failed.Status, Kelvo::Failed);
        EXPECT_EQ(failed.ErrorCode, VovEdo::kFillFailedErrorCode);
        EXPECT_EQ(std::string(failed.ErrorDescription.c_str()), "Producing the image failed (no memory for the picture)");
    }
    script.ThrowInFill = false;
    stream().QueueBuffer(session.Handles[0]);
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Grabbed);
    session.End();
}

TEST_F(AcquisitionTest, FatalThreadErrorWakesTheApplicationThroughRetrieveResult) {
    CScriptedSource& script = Script(session);
    script.ThrowAtStart = true;
    LogCapture log;
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    ASSERT_TRUE(stream().GetWaitObject().Wait(VovEdoTest::kResultBoundMs));
    const std::string message = "Exception in ImageAcquisitionThread. Thread terminating! (the folder cannot be listed)";
    try {
        GrabResult result;
        stream().RetrieveResult(result);
        ADD_FAILURE() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_EQ(std::string(e.GetDescription()), message);
    }
    EXPECT_TRUE(log.Contains(message, 0x100));
    // The grabber stays open; the queued buffer comes back through CancelGrab.
    EXPECT_TRUE(stream().IsOpen());
    stream().CancelGrab();
    EXPECT_EQ(session.NextOrFail().Status, Kelvo::Canceled);
    session.End();
}

TEST_F(AcquisitionTest, ImageFileModeFailsEveryBufferNamingTheFile) {
    session.Enumeration("TestImageSelector").FromString("Off");
    session.Enumeration("ImageFileMode").FromString("On");
    dynamic_cast<GenApi::IString&>(session.Node("ImageFilename")).SetValue("/no/such/picture.png");
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    const GrabResult r = session.NextOrFail();
    EXPECT_EQ(r.Status, Kelvo::Failed);
    EXPECT_EQ(r.ErrorCode, 7u);
    EXPECT_EQ(std::string(r.ErrorDescription.c_str()).rfind("Failed to load image file: /no/such/picture.png", 0), 0u)
        << r.ErrorDescription.c_str();
    session.End();
}

// The node map offers only formats the converter writes; the register port takes any value.
TEST_F(AcquisitionTest, FormatWithoutAConversionFailsTheBuffer) {
    session.Prepare(1, 64 * 16 * 2);
    const uint32_t mono12 = 0x01100005;
    session.Grabber->Write(&mono12, 0x10, 4);
    session.QueueAll();
    session.Start();
    const GrabResult r = session.NextOrFail();
    EXPECT_EQ(r.Status, Kelvo::Failed);
    EXPECT_EQ(std::string(r.ErrorDescription.c_str()), "Conversion from Mono8 to Mono12 is not available");
    session.End();
}

} // namespace
