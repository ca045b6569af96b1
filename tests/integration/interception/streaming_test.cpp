// Grabbing through the stream-grabber adapter with the real emulation: what the plug-in's
// OnResult does to what the host receives, cancellation, the preparation and finishing of grabs
// and their worker threads, and a grab that gives exactly what the plain emulation gives.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;

class GrabThroughAdapter : public Interception {
protected:
    void SetUp() override {
        Interception::SetUp();
        Kelvo::IKelvoDevice* device = CreateDevice();
        ASSERT_NE(device, nullptr);
        camera = std::make_unique<Camera>(device);
    }
    void TearDown() override {
        if (camera) {
            Kelvo::IKelvoDevice* device = &camera->Device();
            camera.reset();
            Factory().DestroyDevice(device);
        }
        Interception::TearDown();
    }
    Kelvo::GrabResult NextOrFail() {
        Kelvo::GrabResult result;
        EXPECT_TRUE(camera->Next(result)) << "no result within the bound";
        return result;
    }

    std::unique_ptr<Camera> camera;
};

TEST_F(GrabThroughAdapter, OnResultDecidesWhatTheHostReceivesAndTheGrabberGoesOn) {
    std::vector<Kelvo::EGrabStatus> retrievedStatuses;
    int count = 0;
    P().behaviour.onResult = [&](const Kelvo::GrabResult& retrieved, Kelvo::GrabResult& delivered) {
        retrievedStatuses.push_back(retrieved.Status);
        if (++count % 2 == 0) {
            delivered.Status = Kelvo::Failed;
            delivered.ErrorCode = 0xE1FA0001u;
            delivered.ErrorDescription = "injected";
        }
    };
    camera->Prepare(2);
    camera->QueueAll();
    camera->Start();
    for (int frame = 1; frame <= 8; ++frame) {
        const Kelvo::GrabResult result = NextOrFail();
        EXPECT_EQ(result.Status, frame % 2 == 0 ? Kelvo::Failed : Kelvo::Grabbed) << "frame " << frame;
        if (frame % 2 == 0) {
            EXPECT_EQ(std::string(result.ErrorDescription.c_str()), "injected");
        }
        // The grabber takes a buffer back whatever the plug-in made of its result.
        camera->Stream().QueueBuffer(result.Handle);
    }
    camera->End();
    ASSERT_GE(retrievedStatuses.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(retrievedStatuses[i], Kelvo::Grabbed) << "the wrapped grabber delivered result " << i << " unchanged";
}

TEST_F(GrabThroughAdapter, AThrowingOnResultLetsTheCopyThroughAsItWasLeft) {
    P().behaviour.onResult = [](const Kelvo::GrabResult&, Kelvo::GrabResult& delivered) {
        delivered.ErrorCode = 77;
        throw std::runtime_error("the plug-in fails");
    };
    camera->Prepare(1);
    camera->QueueAll();
    camera->Start();
    const Kelvo::GrabResult result = NextOrFail();
    EXPECT_EQ(result.Status, Kelvo::Grabbed);
    EXPECT_EQ(result.ErrorCode, 77u);
    EXPECT_NE(result.Buffer, nullptr);
    camera->End();
}

TEST_F(GrabThroughAdapter, EveryCanceledBufferIsQueuedWhenCancelGrabReturns) {
    camera->Prepare(8);
    camera->QueueAll();
    camera->Stream().CancelGrab();
    // No waiting: every result is there.
    for (size_t i = 0; i < 8; ++i) {
        Kelvo::GrabResult result;
        ASSERT_TRUE(camera->Stream().RetrieveResult(result)) << "result " << i;
        EXPECT_EQ(result.Status, Kelvo::Canceled);
        EXPECT_EQ(result.Handle, camera->Handles()[i]);
    }
    Kelvo::GrabResult none;
    EXPECT_FALSE(camera->Stream().RetrieveResult(none));
    EXPECT_FALSE(camera->Stream().GetWaitObject().Wait(0));
    camera->End();
}

TEST_F(GrabThroughAdapter, CancelGrabBeforePrepareGrabDoesNothing) {
    camera->Stream().Open();
    camera->Stream().CancelGrab();
    EXPECT_EQ(J().Count("OnWorkerStarted"), 0u);
    camera->Stream().Close();
}

TEST_F(GrabThroughAdapter, AThrowingOnGrabPreparedLeavesTheGrabFinished) {
    P().behaviour.onGrabPrepared = [] { GC_THROW(RuntimeException, "probe", "not ready"); };
    try {
        camera->Prepare(2);
        ADD_FAILURE() << "PrepareGrab did not fail";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "not ready");
    }
    EXPECT_EQ(J().Only({"OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished", "OnWorkerStarted"}),
              (std::vector<std::string>{"OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished"}));
    // The grabber is back to open: buffers cannot be queued, and the grab can be prepared again.
    EXPECT_THROW(camera->Stream().QueueBuffer(camera->Handles()[0]), GenICam::RuntimeException);
    P().behaviour.onGrabPrepared = nullptr;
    camera->Stream().PrepareGrab();
    camera->QueueAll();
    camera->Start();
    EXPECT_EQ(NextOrFail().Status, Kelvo::Grabbed);
    camera->End();
}

TEST_F(GrabThroughAdapter, EachPreparedGrabHasAWorkerOfItsOwn) {
    camera->Prepare(1);
    camera->Stream().FinishGrab();
    camera->Stream().PrepareGrab();
    camera->QueueAll();
    camera->Start();
    EXPECT_EQ(NextOrFail().Status, Kelvo::Grabbed);
    camera->End();
    EXPECT_EQ(J().Count("OnWorkerStarted"), 2u);
    EXPECT_EQ(P().WorkerThreads().size(), 2u);
    for (const std::thread::id& worker : P().WorkerThreads())
        EXPECT_NE(worker, std::this_thread::get_id()) << "OnWorkerStarted runs on the worker";
    EXPECT_EQ(J().Only({"OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished"}),
              (std::vector<std::string>{"OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished",
                                        "OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished"}));
}

// Closing the grabber, or its device, in the middle of a grab, again and again, as an application
// that is stopped does: each next session sees its own buffers only, and no error of the one
// closed before it.
class GrabThroughAdapterClosed : public GrabThroughAdapter, public testing::WithParamInterface<bool> {};

TEST_P(GrabThroughAdapterClosed, MidGrabEndsTheSessionAndTheNextStartsClean) {
    const bool deviceCloses = GetParam();
    Kelvo::IStreamGrabber& stream = camera->Stream();
    const auto size = static_cast<size_t>(Integer(camera->Device(), "PayloadSize"));
    for (int session = 0; session < 50; ++session) {
        std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(size));
        std::set<Kelvo::StreamBufferHandle> mine;
        stream.Open();
        for (std::vector<uint8_t>& buffer : memory)
            mine.insert(stream.RegisterBuffer(buffer.data(), buffer.size()));
        stream.PrepareGrab();
        for (Kelvo::StreamBufferHandle handle : mine) stream.QueueBuffer(handle);
        camera->Start();
        for (int frame = 0; frame < 2; ++frame) {
            Kelvo::GrabResult result;
            try {
                ASSERT_TRUE(camera->Next(result)) << "session " << session << ": no result within the bound";
            } catch (const GenICam::GenericException& e) {
                FAIL() << "session " << session << " got an error: " << e.GetDescription();
            }
            ASSERT_EQ(mine.count(result.Handle), 1u)
                << "session " << session << " got a buffer of an earlier one";
            EXPECT_EQ(result.Status, Kelvo::Grabbed);
            stream.QueueBuffer(result.Handle);
        }
        // Neither FinishGrab nor deregistration: Close drops them; the memory goes with this loop.
        if (deviceCloses) {
            camera->Device().Close();
            camera->Device().Open(Kelvo::Control);
        } else {
            stream.Close();
        }
        Kelvo::GrabResult result;
        EXPECT_FALSE(stream.RetrieveResult(result)) << "session " << session;
    }
    // A grab that was closed is not finished for the plug-in; FinishGrab on the closed grabber
    // fails as without the adapter, and the plug-in hears of it.
    EXPECT_THROW(camera->Stream().FinishGrab(), GenICam::LogicalErrorException);
    EXPECT_EQ(J().Only({"OnFinishingGrab", "OnGrabFinished"}), (std::vector<std::string>{"OnFinishingGrab", "OnGrabFinished"}));
}

INSTANTIATE_TEST_SUITE_P(Closer, GrabThroughAdapterClosed, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Device" : "StreamGrabber");
});

// --- the same grab with and without a plug-in that changes nothing ---

struct Frame {
    size_t buffer;
    Kelvo::EGrabStatus status;
    uint32_t errorCode;
    std::string error;
    uint64_t payload;
    uint32_t sizeX, sizeY, pixelType;
    std::vector<uint8_t> pixels;

    bool operator==(const Frame& other) const = default;
};

// A fixed script over one camera, whose every result is determined: free-running frames requeued
// one by one (the first two forced to fail) until the last buffers come back unrequeued, then
// buffers canceled, then SingleFrame acquisitions and the buffers FinishGrab cancels.
std::vector<Frame> GrabScript(Kelvo::IKelvoDevice* device) {
    std::vector<Frame> frames;
    Camera camera(device, 96, 64);
    constexpr size_t kBuffers = 4;
    const auto record = [&](const Kelvo::GrabResult& r) {
        const auto* pixels = static_cast<const uint8_t*>(r.Buffer);
        const size_t size = r.Status == Kelvo::Grabbed ? static_cast<size_t>(r.SizeX) * r.SizeY : 0;
        frames.push_back(Frame{camera.IndexOf(r.Handle), r.Status, r.ErrorCode, r.ErrorDescription.c_str(), r.PayloadSize,
                               r.SizeX, r.SizeY, r.PixelType, std::vector<uint8_t>(pixels, pixels + size)});
    };
    const auto next = [&] {
        Kelvo::GrabResult result;
        if (!camera.Next(result))
            ADD_FAILURE() << "no result after " << frames.size();
        record(result);
        return result;
    };
    const auto drain = [&] {
        Kelvo::GrabResult result;
        while (camera.Stream().RetrieveResult(result))
            record(result);
    };

    Set<GenApi::IInteger>(*device, "ForceFailedBufferCount", 2);
    camera.Prepare(kBuffers);
    // Forced while nothing waits: the first two results retrieved fail.
    Execute(*device, "ForceFailedBuffer");
    camera.QueueAll();
    camera.Start();
    for (int i = 0; i < 24; ++i) {
        const Kelvo::GrabResult result = next();
        if (i < 24 - static_cast<int>(kBuffers))
            camera.Stream().QueueBuffer(result.Handle);
    }
    camera.Stop();
    camera.QueueAll();
    camera.Stream().CancelGrab();
    drain();
    camera.Stream().FinishGrab();
    drain();

    SetEnum(*device, "AcquisitionMode", "SingleFrame");
    camera.Stream().PrepareGrab();
    camera.QueueAll();
    for (int start = 0; start < 2; ++start) {
        camera.Start();
        next();
    }
    camera.Stream().FinishGrab();
    drain();
    for (Kelvo::StreamBufferHandle handle : camera.Handles())
        camera.Stream().DeregisterBuffer(handle);
    camera.Stream().Close();
    device->Close();
    return frames;
}

TEST_F(Interception, AGrabThroughAPassThroughPluginIsTheGrabWithout) {
    m_env.Unset(kSetting);
    Kelvo::IKelvoDevice* plain = CreateDevice();
    ASSERT_NE(plain, nullptr);
    const std::vector<Frame> without = GrabScript(plain);
    Factory().DestroyDevice(plain);
    Factory().Reset();
    ASSERT_EQ(J().Count("CreateTransportLayerPlugin"), 0u);

    m_env.Set(kSetting, kProbeName);
    Kelvo::IKelvoDevice* wrapped = CreateDevice();
    ASSERT_NE(wrapped, nullptr);
    const std::vector<Frame> with = GrabScript(wrapped);
    Factory().DestroyDevice(wrapped);
    ASSERT_GE(J().Count("OnResult"), with.size()) << "every frame passed the plug-in";

    ASSERT_EQ(without.size(), 32u);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(with[i].buffer, without[i].buffer) << "frame " << i;
        EXPECT_EQ(with[i].status, without[i].status) << "frame " << i;
        EXPECT_EQ(with[i].errorCode, without[i].errorCode) << "frame " << i;
        EXPECT_EQ(with[i].error, without[i].error) << "frame " << i;
        EXPECT_EQ(with[i].payload, without[i].payload) << "frame " << i;
        EXPECT_TRUE(with[i].pixels == without[i].pixels) << "frame " << i << " has other pixels";
        EXPECT_TRUE(with[i] == without[i]) << "frame " << i;
    }
    // The script met every kind of result.
    size_t failed = 0, canceled = 0, grabbed = 0;
    for (const Frame& frame : without) {
        failed += frame.status == Kelvo::Failed;
        canceled += frame.status == Kelvo::Canceled;
        grabbed += frame.status == Kelvo::Grabbed;
    }
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(canceled, 6u);
    EXPECT_EQ(grabbed, 24u);
}

} // namespace
