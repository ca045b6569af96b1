// The stream grabber's interface: states and the accepted-state table, buffer registration and
// both queues, the result record, cancel and forced failures, pending errors, closing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <genapi/exceptions.h>
#include <logcapture/logcapture.h>

#include "grabsession.h"

namespace {

using Kelvo::GrabResult;
using VovEdoTest::CGrabSession;
using VovEdoTest::LogCapture;

std::string HandleText(Kelvo::StreamBufferHandle handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    return text;
}

// The description of what `call` throws as E; empty when it throws nothing or something else.
template <class E>
std::string Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.GetDescription();
    } catch (...) {
        return "<other exception>";
    }
    return "<nothing thrown>";
}

class GrabberTest : public testing::Test {
protected:
    Kelvo::IStreamGrabber& stream() { return session.Stream(); }
    CGrabSession session;
};

// ---- the accepted-state table ------------------------------------------------------------

enum class EKind { Logical, Runtime, None };

struct StateCase {
    const char* Name;
    int State; // 0 closed, 1 open, 2 prepared, 3 queued
    const char* Operation;
    EKind Kind; // what the operation throws in that state
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.Name;
}

class GrabberState : public GrabberTest, public testing::WithParamInterface<StateCase> {
protected:
    void Enter(int state) {
        if (state >= 1) {
            stream().Open();
            buffer.resize(static_cast<size_t>(session.Integer("PayloadSize").GetValue()));
            handle = stream().RegisterBuffer(buffer.data(), buffer.size());
        }
        if (state >= 2)
            stream().PrepareGrab();
        if (state >= 3)
            stream().QueueBuffer(handle);
    }
    void Call(const std::string& operation) {
        GrabResult result;
        if (operation == "Open")
            stream().Open();
        else if (operation == "RegisterBuffer")
            stream().RegisterBuffer(&result, 1);
        else if (operation == "DeregisterBuffer")
            stream().DeregisterBuffer(handle + 1000000);
        else if (operation == "PrepareGrab")
            stream().PrepareGrab();
        else if (operation == "FinishGrab")
            stream().FinishGrab();
        else if (operation == "QueueBuffer")
            stream().QueueBuffer(handle);
        else if (operation == "CancelGrab")
            stream().CancelGrab();
        else if (operation == "RetrieveResult")
            stream().RetrieveResult(result);
    }
    std::vector<uint8_t> buffer;
    Kelvo::StreamBufferHandle handle = 0;
};

TEST_P(GrabberState, IsAcceptedOrRefusedWithTheStateMessage) {
    const StateCase& c = GetParam();
    Enter(c.State);
    const std::string operation = c.Operation;
    const std::string expected = (operation == "RetrieveResult" ? "Invalid streamgrabber state (" : "Invalid stream grabber state (") +
                                 std::to_string(c.State) + ") in " + operation;
    const auto call = [&] { Call(operation); };
    switch (c.Kind) {
        case EKind::Logical:
            EXPECT_EQ(Thrown<GenICam::LogicalErrorException>(call), expected);
            break;
        case EKind::Runtime:
            EXPECT_EQ(Thrown<GenICam::RuntimeException>(call), expected);
            break;
        case EKind::None:
            try {
                call();
            } catch (const GenICam::GenericException& e) {
                // Accepted in this state: anything thrown is about the arguments, not the state.
                EXPECT_EQ(std::string(e.GetDescription()).find("state"), std::string::npos) << e.GetDescription();
            }
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrabberState,
    testing::Values(StateCase{"OpenWhenOpen", 1, "Open", EKind::Logical},
                    StateCase{"OpenWhenPrepared", 2, "Open", EKind::Logical},
                    StateCase{"RegisterWhenClosed", 0, "RegisterBuffer", EKind::Runtime},
                    StateCase{"RegisterWhenOpen", 1, "RegisterBuffer", EKind::None},
                    StateCase{"RegisterWhenQueued", 3, "RegisterBuffer", EKind::None},
                    StateCase{"DeregisterWhenClosed", 0, "DeregisterBuffer", EKind::Logical},
                    StateCase{"DeregisterWhenPrepared", 2, "DeregisterBuffer", EKind::None},
                    StateCase{"PrepareWhenClosed", 0, "PrepareGrab", EKind::Logical},
                    StateCase{"PrepareWhenPrepared", 2, "PrepareGrab", EKind::Logical},
                    StateCase{"FinishWhenClosed", 0, "FinishGrab", EKind::Logical},
                    StateCase{"FinishWhenOpen", 1, "FinishGrab", EKind::Logical},
                    StateCase{"FinishWhenQueued", 3, "FinishGrab", EKind::None},
                    StateCase{"QueueWhenOpen", 1, "QueueBuffer", EKind::Runtime},
                    StateCase{"QueueWhenQueued", 3, "QueueBuffer", EKind::None},
                    StateCase{"CancelWhenClosed", 0, "CancelGrab", EKind::Runtime},
                    StateCase{"CancelWhenOpen", 1, "CancelGrab", EKind::Runtime},
                    StateCase{"CancelWhenPrepared", 2, "CancelGrab", EKind::None},
                    StateCase{"RetrieveWhenClosed", 0, "RetrieveResult", EKind::Runtime},
                    StateCase{"RetrieveWhenOpen", 1, "RetrieveResult", EKind::None}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GrabberTest, OpenNeedsTheDeviceOpenAndLogsWhenItIsNot) {
    LogCapture log;
    session.SetDeviceOpen(false);
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().Open(); }),
              "Device not open when opening stream grabber.");
    EXPECT_TRUE(log.Contains("Device not open when opening stream grabber.", 0x100));
    EXPECT_FALSE(stream().IsOpen());
    session.SetDeviceOpen(true);
    stream().Open();
    EXPECT_TRUE(stream().IsOpen());
}

TEST_F(GrabberTest, NullBufferIsRefusedBeforeTheState) {
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().RegisterBuffer(nullptr, 100); }),
              "Invalid Buffer passed to RegisterBuffer");
}

TEST_F(GrabberTest, HandlesComeFromOneCounterForEveryGrabber) {
    CGrabSession other;
    stream().Open();
    other.Stream().Open();
    uint8_t memory[4] = {};
    const Kelvo::StreamBufferHandle first = stream().RegisterBuffer(memory, 4);
    const Kelvo::StreamBufferHandle second = other.Stream().RegisterBuffer(memory, 4);
    const Kelvo::StreamBufferHandle third = stream().RegisterBuffer(memory, 4);
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
}

TEST_F(GrabberTest, RegisteredRecordHasTheFreshValues) {
    session.Prepare(1, 100);
    session.QueueAll();
    stream().CancelGrab();
    GrabResult result;
    ASSERT_TRUE(stream().RetrieveResult(result));
    EXPECT_EQ(result.Handle, session.Handles[0]);
    EXPECT_EQ(result.Buffer, session.Memory[0].data());
    EXPECT_EQ(result.Context, CGrabSession::Context(0));
    EXPECT_EQ(result.Status, Kelvo::Canceled);
    EXPECT_EQ(result.Reserved1, 0u);
    EXPECT_EQ(result.Reserved2, 0xFFFFFFFFu);
    EXPECT_EQ(result.PixelType, 0xFFFFFFFFu);
    EXPECT_EQ(result.Reserved3, 0u);
    EXPECT_EQ(result.SizeX, 0xFFFFFFFFu);
    EXPECT_EQ(result.SizeY, 0xFFFFFFFFu);
    EXPECT_EQ(result.OffsetX, 0xFFFFFFFFu);
    EXPECT_EQ(result.OffsetY, 0xFFFFFFFFu);
    EXPECT_EQ(result.Reserved4, 0xFFFFFFFFu);
    EXPECT_EQ(result.Reserved5, 0xFFFFFFFFu);
    EXPECT_EQ(result.PayloadSize, 100u);
    EXPECT_EQ(result.ErrorCode, 0xCAC1ED00u);
    EXPECT_EQ(std::string(result.ErrorDescription.c_str()), "The buffer was canceled.");
    EXPECT_EQ(result.Reserved6, ~uint64_t{0});
}

TEST_F(GrabberTest, EmptyOutputQueueLeavesTheResultUntouched) {
    session.Prepare(1);
    GrabResult result;
    result.SizeX = 1234;
    EXPECT_FALSE(stream().RetrieveResult(result));
    EXPECT_EQ(result.SizeX, 1234u);
    EXPECT_FALSE(stream().GetWaitObject().Wait(0));
}

// ---- cancel ------------------------------------------------------------------------------

TEST_F(GrabberTest, CancelPutsTheQueuedBuffersBehindWaitingResultsInQueueOrder) {
    session.Enumeration("AcquisitionMode").FromString("SingleFrame");
    session.Prepare(4);
    stream().QueueBuffer(session.Handles[0], CGrabSession::Context(0));
    session.Start();
    // SingleFrame: one buffer is filled, then the acquisition stops.
    ASSERT_TRUE(stream().GetWaitObject().Wait(VovEdoTest::kResultBoundMs));
    for (size_t i : {3u, 1u, 2u})
        stream().QueueBuffer(session.Handles[i], CGrabSession::Context(i));
    stream().CancelGrab();
    EXPECT_TRUE(stream().GetWaitObject().Wait(0));
    std::vector<size_t> order;
    GrabResult result;
    while (stream().RetrieveResult(result)) {
        order.push_back(CGrabSession::IndexOf(result));
        if (order.size() == 1) {
            EXPECT_EQ(result.Status, Kelvo::Grabbed);
            EXPECT_EQ(result.ErrorCode, 0u);
        } else {
            EXPECT_EQ(result.Status, Kelvo::Canceled);
            EXPECT_EQ(result.ErrorCode, 0xCAC1ED00u);
            EXPECT_EQ(std::string(result.ErrorDescription.c_str()), "The buffer was canceled.");
        }
    }
    EXPECT_EQ(order, (std::vector<size_t>{0, 3, 1, 2}));
    EXPECT_FALSE(stream().GetWaitObject().Wait(0));
}

// ---- deregistration ----------------------------------------------------------------------

TEST_F(GrabberTest, DeregisterRefusesBuffersInEitherQueueAndUnknownHandles) {
    session.Prepare(2);
    const Kelvo::StreamBufferHandle queued = session.Handles[0];
    const Kelvo::StreamBufferHandle waiting = session.Handles[1];
    stream().QueueBuffer(waiting);
    stream().CancelGrab(); // now waiting to be retrieved
    stream().QueueBuffer(queued);
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().DeregisterBuffer(queued); }),
              "Buffer h=" + HandleText(queued) + " waiting to be filled and cannot be deregistred now.");
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().DeregisterBuffer(waiting); }),
              "Buffer h=" + HandleText(waiting) + " currently waiting to be retrieved and cannot be deregistred now");
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().DeregisterBuffer(queued + 1000); }),
              "Invalid buffer handle " + HandleText(queued + 1000) + " passed");
    // Both stay registered and where they were.
    stream().CancelGrab();
    GrabResult result;
    ASSERT_TRUE(stream().RetrieveResult(result));
    EXPECT_EQ(result.Handle, waiting);
    ASSERT_TRUE(stream().RetrieveResult(result));
    EXPECT_EQ(result.Handle, queued);
    EXPECT_EQ(stream().DeregisterBuffer(queued), session.Memory[0].data());
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().DeregisterBuffer(queued); }),
              "Invalid buffer handle " + HandleText(queued) + " passed");
}

TEST_F(GrabberTest, QueueRefusesAnUnknownHandle) {
    session.Prepare(1);
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().QueueBuffer(session.Handles[0] + 77); }),
              "Invalid Bufferhandle " + HandleText(session.Handles[0] + 77) + " passed");
}

// A buffer is in one place at a time: queued again, it would be filled twice, or filled while the
// application may still be reading the image it holds.
TEST_F(GrabberTest, QueueRefusesABufferStillQueuedOrNotYetRetrieved) {
    session.Enumeration("AcquisitionMode").FromString("SingleFrame");
    session.Prepare(3);
    const Kelvo::StreamBufferHandle grabbed = session.Handles[0];
    const Kelvo::StreamBufferHandle canceled = session.Handles[1];
    const Kelvo::StreamBufferHandle queued = session.Handles[2];
    stream().QueueBuffer(grabbed);
    session.Start();
    // SingleFrame: this one buffer is filled, then the acquisition stops.
    ASSERT_TRUE(stream().GetWaitObject().Wait(VovEdoTest::kResultBoundMs));
    stream().QueueBuffer(canceled);
    stream().CancelGrab();
    stream().QueueBuffer(queued);
    const std::string notRetrieved = " currently waiting to be retrieved and cannot be queued again.";
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().QueueBuffer(grabbed); }),
              "Buffer h=" + HandleText(grabbed) + notRetrieved);
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().QueueBuffer(canceled); }),
              "Buffer h=" + HandleText(canceled) + notRetrieved);
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().QueueBuffer(queued); }),
              "Buffer h=" + HandleText(queued) + " waiting to be filled and cannot be queued again.");

    // Each comes back once; retrieved, it may be queued again.
    stream().CancelGrab();
    std::vector<Kelvo::StreamBufferHandle> order;
    GrabResult result;
    while (stream().RetrieveResult(result)) order.push_back(result.Handle);
    EXPECT_EQ(order, (std::vector<Kelvo::StreamBufferHandle>{grabbed, canceled, queued}));
    for (Kelvo::StreamBufferHandle handle : order) EXPECT_NO_THROW(stream().QueueBuffer(handle));
}

// ---- forced failures ---------------------------------------------------------------------

TEST_F(GrabberTest, ForcedFailuresCutGrabbedResultsToATenthAndCountDown) {
    session.Integer("Width").SetValue(100);
    session.Integer("Height").SetValue(10);
    session.Enumeration("TestImageSelector").FromString("Testimage1");
    session.Enumeration("AcquisitionMode").FromString("Continuous");
    session.Integer("ForceFailedBufferCount").SetValue(2);
    session.Prepare(3, 1000);
    session.Command("ForceFailedBuffer").Execute();
    EXPECT_EQ(session.Integer("ForcedFailedBuffersRemaining").GetValue(), 2);
    session.QueueAll();
    session.Start();
    std::vector<GrabResult> results;
    for (int i = 0; i < 3; ++i)
        results.push_back(session.NextOrFail());
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const GrabResult& r = results[i];
        EXPECT_EQ(r.Status, Kelvo::Failed);
        EXPECT_EQ(r.PayloadSize, 100u);
        EXPECT_EQ(r.ErrorCode, 0u);
        EXPECT_EQ(std::string(r.ErrorDescription.c_str()), "The buffer was incompletely grabbed.");
        const uint8_t* pixels = session.Pixels(r);
        EXPECT_EQ(pixels[99], 99 % 100 + 0); // row 0, x = 99: still the ramp
        EXPECT_EQ(std::vector<uint8_t>(pixels + 100, pixels + 1000), std::vector<uint8_t>(900, 0));
    }
    EXPECT_EQ(results[2].Status, Kelvo::Grabbed);
    EXPECT_EQ(results[2].PayloadSize, 1000u);
    EXPECT_EQ(session.Pixels(results[2])[101], 2); // row 1, x = 1
    EXPECT_EQ(session.Integer("ForcedFailedBuffersRemaining").GetValue(), 0);
}

TEST_F(GrabberTest, CanceledResultsAlsoUseUpAForcedFailure) {
    session.Prepare(2);
    session.Command("ForceFailedBuffer").Execute();
    session.QueueAll();
    stream().CancelGrab();
    GrabResult result;
    ASSERT_TRUE(stream().RetrieveResult(result));
    EXPECT_EQ(result.Status, Kelvo::Canceled);
    EXPECT_EQ(std::string(result.ErrorDescription.c_str()), "The buffer was canceled.");
    EXPECT_EQ(session.Integer("ForcedFailedBuffersRemaining").GetValue(), 99);
}

// ---- pending errors ---------------------------------------------------------------------

TEST_F(GrabberTest, PendingErrorIsThrownOnceByRetrieveResult) {
    session.Prepare(1);
    stream().SetPendingError("the camera is on fire");
    GrabResult result;
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().RetrieveResult(result); }), "the camera is on fire");
    EXPECT_FALSE(stream().RetrieveResult(result));
}

// ---- closing ---------------------------------------------------------------------------

TEST_F(GrabberTest, CloseForgetsRegistrationsAndLogsThem) {
    session.Prepare(2);
    session.QueueAll();
    LogCapture log;
    stream().Close();
    EXPECT_TRUE(log.Contains("Invalid stream grabber state (3) in Close", 0x80));
    EXPECT_TRUE(log.Contains("Still 2 buffers registred when calling Close()", 0x80));
    EXPECT_FALSE(stream().IsOpen());
    stream().Open();
    for (Kelvo::StreamBufferHandle handle : session.Handles)
        EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().DeregisterBuffer(handle); }),
                  "Invalid buffer handle " + HandleText(handle) + " passed");
}

TEST_F(GrabberTest, CloseOnAClosedGrabberOnlyLogsAndResetsTheWaitObject) {
    LogCapture log;
    stream().Close();
    EXPECT_TRUE(log.Contains("Invalid stream grabber state (0) in Close", 0x80));
    EXPECT_FALSE(stream().GetWaitObject().Wait(0));
}

TEST_F(GrabberTest, DestroyingAnOpenGrabberClosesIt) {
    session.Prepare(1);
    LogCapture log;
    session.Grabber.reset();
    EXPECT_TRUE(log.Contains("Stream still open on destruction", 0x80));
    EXPECT_TRUE(log.Contains("Still 1 buffers registred when calling Close()", 0x80));
}

TEST_F(GrabberTest, PrepareLocksAndFinishUnlocksTheImageFormat) {
    session.Prepare(1);
    EXPECT_EQ(session.Integer("TLParamsLocked").GetValue(), 1);
    EXPECT_FALSE(GenApi::IsWritable(&session.Node("Width")));
    stream().FinishGrab();
    EXPECT_EQ(session.Integer("TLParamsLocked").GetValue(), 0);
    EXPECT_TRUE(GenApi::IsWritable(&session.Node("Width")));
}

// Closed without FinishGrab (the device closing while grabbing does so too): the next grab must
// find the image format free.
TEST_F(GrabberTest, CloseUnlocksTheImageFormatOfAGrabNotFinished) {
    session.Prepare(1);
    session.QueueAll();
    session.Start();
    stream().Close();
    EXPECT_EQ(session.Integer("TLParamsLocked").GetValue(), 0);
    EXPECT_TRUE(GenApi::IsWritable(&session.Node("Width")));
    stream().Open();
    stream().PrepareGrab();
    EXPECT_EQ(session.Integer("TLParamsLocked").GetValue(), 1);
    stream().FinishGrab();
}

// The results FinishGrab canceled, retrieved afterwards as examples/grab.cpp does, leave the
// grabber open and ready for the next grab.
TEST_F(GrabberTest, DrainingAfterFinishGrabLeavesTheGrabberReadyForTheNextGrab) {
    session.Prepare(2);
    session.QueueAll();
    stream().FinishGrab();
    GrabResult result;
    int drained = 0;
    while (stream().RetrieveResult(result)) ++drained;
    EXPECT_EQ(drained, 2);
    EXPECT_NO_THROW(stream().PrepareGrab());
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { stream().QueueBuffer(session.Handles[0] + 77); }),
              "Invalid Bufferhandle " + HandleText(session.Handles[0] + 77) + " passed")
        << "prepared again, queueing is accepted";
    stream().FinishGrab();
}

TEST(GrabberFormatLock, APrepareGrabThatFailsLeavesTheImageFormatUnlocked) {
    // An exposure beyond what PrepareGrab accepts, as a user extension can make it.
    VovEdoTest::CGrabberCamera camera(true,
                                      "<RegisterDescription ModelName=\"Extension\" VendorName=\"Test\">"
                                      "<Float Name=\"ExposureTimeAbs\"><Value>5e9</Value><Min>100</Min>"
                                      "<Max>1e12</Max></Float></RegisterDescription>");
    Kelvo::IStreamGrabber& grabber = *camera.Grabber;
    grabber.Open();
    EXPECT_THROW(grabber.PrepareGrab(), GenICam::OutOfRangeException);
    EXPECT_EQ(camera.Integer("TLParamsLocked").GetValue(), 0);
    EXPECT_TRUE(GenApi::IsWritable(&camera.Node("Width")));
    // Still open and unprepared; fixed, the grab prepares and finishes as usual.
    EXPECT_EQ(Thrown<GenICam::LogicalErrorException>([&] { grabber.FinishGrab(); }),
              "Invalid stream grabber state (1) in FinishGrab");
    camera.Float("ExposureTimeAbs").SetValue(1000);
    grabber.PrepareGrab();
    EXPECT_EQ(camera.Integer("TLParamsLocked").GetValue(), 1);
    grabber.FinishGrab();
    EXPECT_EQ(camera.Integer("TLParamsLocked").GetValue(), 0);
}

TEST(GrabberWithoutCamera, PrepareWithoutACameraNodeMapThrowsAndStaysOpen) {
    VovEdo::CDravikVovEdoStreamGrabber grabber;
    grabber.SetDeviceOpen(true);
    grabber.Open();
    EXPECT_EQ(Thrown<GenICam::LogicalErrorException>([&] { grabber.PrepareGrab(); }), "NULL pointer dereferenced");
    EXPECT_EQ(Thrown<GenICam::RuntimeException>([&] { grabber.QueueBuffer(1); }),
              "Invalid stream grabber state (1) in QueueBuffer");
}

} // namespace
