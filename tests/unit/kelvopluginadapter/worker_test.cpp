// The worker between a wrapped stream grabber and the host, against a fake grabber: order and
// completeness of results, flushes, what a failing grabber does to it, and plug-in calls that
// come back into the adapter from the worker itself.
#include <kelvopluginadapter/streamgrabberworkerthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kelvopluginadapter/streamgrabberpluginadapter.h>

#include "fakegrabber.h"

namespace {

using Kelvo::CStreamGrabberWorkerThread;
using Kelvo::GrabResult;
using PluginAdapterTest::FakeGrabber;
using PluginAdapterTest::FakeGrabberPlugin;

constexpr unsigned kBoundMs = 10000; // keeps a broken worker from hanging a test; never a measured time

class Worker : public ::testing::Test {
protected:
    void SetUp() override { worker = std::make_unique<CStreamGrabberWorkerThread>(&grabber, &plugin); }
    void TearDown() override { worker.reset(); }

    // The next result the host can retrieve; false when none came within the bound.
    bool Next(GrabResult& result) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (worker->GetWaitObject().Wait(100) && worker->RetrieveResult(result))
                return true;
        }
        return false;
    }
    Kelvo::StreamBufferHandle NextHandle() {
        GrabResult result;
        EXPECT_TRUE(Next(result)) << "no result within the bound";
        return result.Handle;
    }
    // Waits until the host's event says something is queued.
    bool AwaitQueued() { return worker->GetWaitObject().Wait(kBoundMs); }

    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    std::unique_ptr<CStreamGrabberWorkerThread> worker;
};

TEST_F(Worker, ResultsPassThePluginInOrderAndOnlyTheCopyChanges) {
    std::vector<Kelvo::EGrabStatus> seen;
    plugin.onResult = [&](const GrabResult& retrieved, GrabResult& delivered) {
        seen.push_back(retrieved.Status);
        if (delivered.Handle == 2) {
            delivered.Status = Kelvo::Failed;
            delivered.ErrorDescription = "injected";
        }
    };
    worker->Start();
    for (Kelvo::StreamBufferHandle handle = 1; handle <= 5; ++handle)
        grabber.Deliver(handle);
    for (Kelvo::StreamBufferHandle handle = 1; handle <= 5; ++handle) {
        GrabResult result;
        ASSERT_TRUE(Next(result));
        EXPECT_EQ(result.Handle, handle);
        EXPECT_EQ(result.Status, handle == 2 ? Kelvo::Failed : Kelvo::Grabbed);
    }
    worker->Stop();
    EXPECT_EQ(seen, std::vector<Kelvo::EGrabStatus>(5, Kelvo::Grabbed));
}

TEST_F(Worker, AnEmptyQueueAnswersFalseWithTheEventReset) {
    worker->Start();
    GrabResult result;
    EXPECT_FALSE(worker->RetrieveResult(result));
    EXPECT_FALSE(worker->GetWaitObject().Wait(0));
    grabber.Deliver(1);
    ASSERT_TRUE(AwaitQueued());
    EXPECT_TRUE(worker->RetrieveResult(result));
    EXPECT_FALSE(worker->GetWaitObject().Wait(0)) << "reset by the retrieval that emptied the queue";
}

TEST_F(Worker, WithoutAWorkerNothingIsCanceledOrStopped) {
    worker->Flush();
    worker->Stop();
    EXPECT_EQ(grabber.cancelCalls.load(), 0);
    EXPECT_FALSE(worker->IsRunning());
}

TEST_F(Worker, AFlushReturnsWithEveryCanceledResultQueued) {
    worker->Start();
    for (Kelvo::StreamBufferHandle handle = 1; handle <= 50; ++handle)
        grabber.QueueBuffer(handle);
    worker->Flush();
    for (Kelvo::StreamBufferHandle handle = 1; handle <= 50; ++handle) {
        GrabResult result;
        ASSERT_TRUE(worker->RetrieveResult(result)) << "handle " << handle << " not yet queued";
        EXPECT_EQ(result.Handle, handle);
        EXPECT_EQ(result.Status, Kelvo::Canceled);
    }
    EXPECT_EQ(grabber.cancelCalls.load(), 1);
}

TEST_F(Worker, NoResultIsDroppedHoweverManyWait) {
    worker->Start();
    constexpr Kelvo::StreamBufferHandle kCount = 5000;
    for (Kelvo::StreamBufferHandle handle = 1; handle <= kCount; ++handle)
        grabber.Deliver(handle);
    // Stopping drains what the grabber still holds.
    worker->Stop();
    for (Kelvo::StreamBufferHandle handle = 1; handle <= kCount; ++handle) {
        GrabResult result;
        ASSERT_TRUE(worker->RetrieveResult(result));
        ASSERT_EQ(result.Handle, handle);
    }
    GrabResult none;
    EXPECT_FALSE(worker->RetrieveResult(none));
}

TEST_F(Worker, AFailingGrabberReachesTheHostAndTheWorkerGoesOn) {
    worker->Start();
    grabber.throwing = true;
    grabber.Deliver(1);
    ASSERT_TRUE(AwaitQueued());
    GrabResult result;
    try {
        worker->RetrieveResult(result);
        ADD_FAILURE() << "the grabber's exception did not reach the host";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "the grabber is closed");
    }
    // The grabber stays signalled and keeps failing: the worker rests between attempts instead of
    // spinning, and the failures since the host last looked wait as one error.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(grabber.retrieveCalls.load(), 50);
    // A flush ends although the grabber fails.
    worker->Flush();
    grabber.throwing = false;
    int errors = 0;
    for (;;) {
        try {
            ASSERT_TRUE(Next(result));
            break;
        } catch (const GenICam::RuntimeException&) {
            ++errors;
        }
    }
    // The one waiting, and at most one from an attempt under way when the grabber recovered.
    EXPECT_LE(errors, 2);
    EXPECT_EQ(result.Handle, 1u);
    grabber.Deliver(2);
    EXPECT_EQ(NextHandle(), 2u);
}

TEST_F(Worker, AFlushNeverWaitsForAWorkerThatHasEnded) {
    // A grabber without a usable wait object ends the worker at once.
    grabber.invalidWaitObject = true;
    worker->Start();
    ASSERT_TRUE(AwaitQueued());
    worker->Flush();
    worker->Flush();
    GrabResult result;
    EXPECT_THROW(worker->RetrieveResult(result), GenICam::InvalidArgumentException);
    worker->Stop();
    EXPECT_FALSE(worker->IsRunning());
}

TEST_F(Worker, APendingErrorComesFirstAndOnce) {
    worker->Start();
    grabber.Deliver(1);
    ASSERT_TRUE(AwaitQueued());
    worker->SetPendingError("set by the host");
    GrabResult result;
    try {
        worker->RetrieveResult(result);
        ADD_FAILURE() << "no pending error";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_STREQ(e.GetDescription(), "set by the host");
    }
    EXPECT_TRUE(worker->RetrieveResult(result));
    EXPECT_EQ(result.Handle, 1u);
}

TEST_F(Worker, ACancelFromThePluginDoesNotWaitForItself) {
    grabber.QueueBuffer(10);
    grabber.QueueBuffer(11);
    plugin.onResult = [&](const GrabResult& retrieved, GrabResult&) {
        if (retrieved.Handle == 1)
            worker->Flush();
    };
    worker->Start();
    grabber.Deliver(1);
    EXPECT_EQ(NextHandle(), 1u);
    EXPECT_EQ(NextHandle(), 10u);
    EXPECT_EQ(NextHandle(), 11u);
}

TEST_F(Worker, AStopFromThePluginEndsTheWorkerWithoutJoiningItself) {
    plugin.onResult = [&](const GrabResult&, GrabResult&) { worker->Stop(); };
    worker->Start();
    grabber.Deliver(1);
    EXPECT_EQ(NextHandle(), 1u);
    EXPECT_FALSE(worker->IsRunning());
    // The next grab joins the old worker first and starts a new one.
    plugin.onResult = nullptr;
    worker->Start();
    grabber.Deliver(2);
    EXPECT_EQ(NextHandle(), 2u);
    worker->Stop();
    EXPECT_EQ(plugin.workersStarted.load(), 2);
}

TEST_F(Worker, FlushesFromSeveralThreadsAllReturnAndLoseNothing) {
    worker->Start();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                grabber.QueueBuffer(static_cast<Kelvo::StreamBufferHandle>(t * kRounds + i + 1));
                worker->Flush();
            }
        });
    }
    std::thread deliverer([&] {
        for (int i = 0; i < kRounds; ++i)
            grabber.Deliver(100000 + i);
    });
    for (std::thread& thread : threads)
        thread.join();
    deliverer.join();
    worker->Stop();
    int count = 0;
    GrabResult result;
    while (worker->RetrieveResult(result))
        ++count;
    EXPECT_EQ(count, kThreads * kRounds + kRounds);
}

TEST_F(Worker, EachStartAfterAStopIsANewThread) {
    worker->Start();
    worker->Start();
    worker->Stop();
    EXPECT_EQ(plugin.workersStarted.load(), 1);
    worker->Start();
    worker->Stop();
    EXPECT_EQ(plugin.workersStarted.load(), 2);
}

// --- the adapter's use of the worker ---

// A worker that never gets a thread, as when the system refuses one.
class RefusingWorker : public CStreamGrabberWorkerThread {
public:
    using CStreamGrabberWorkerThread::CStreamGrabberWorkerThread;
    void Start() { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
};

TEST(StreamGrabberAdapter, AWorkerThatCannotStartLeavesTheGrabFinished) {
    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, RefusingWorker> adapter(&grabber, &plugin);
    EXPECT_THROW(adapter.PrepareGrab(), std::system_error);
    EXPECT_EQ(grabber.prepareCalls.load(), 1);
    EXPECT_EQ(grabber.finishCalls.load(), 1);
    EXPECT_EQ(plugin.Calls(),
              (std::vector<std::string>{"OnPreparingGrab", "OnGrabPrepared", "OnFinishingGrab", "OnGrabFinished"}));
}

TEST(StreamGrabberAdapter, AFailingFlushStillFinishesTheGrab) {
    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, CStreamGrabberWorkerThread> adapter(&grabber, &plugin);
    adapter.PrepareGrab();
    grabber.cancelThrows = true;
    EXPECT_THROW(adapter.FinishGrab(), GenICam::RuntimeException);
    EXPECT_EQ(grabber.finishCalls.load(), 1);
    EXPECT_EQ(plugin.Calls().back(), "OnGrabFinished");
    // The worker was stopped: the next grab has a new one.
    grabber.cancelThrows = false;
    adapter.PrepareGrab();
    adapter.FinishGrab();
    EXPECT_EQ(plugin.workersStarted.load(), 2);
}

TEST(StreamGrabberAdapter, AFinishedGrabLeavesNoResultInTheGrabber) {
    // The wrapped grabber took buffers while no grab was prepared here (its state went its own
    // way): FinishGrab still brings their results to the host.
    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, CStreamGrabberWorkerThread> adapter(&grabber, &plugin);
    grabber.Deliver(1, Kelvo::Canceled);
    grabber.Deliver(2, Kelvo::Canceled);
    adapter.FinishGrab();
    GrabResult result;
    ASSERT_TRUE(adapter.RetrieveResult(result));
    EXPECT_EQ(result.Handle, 1u);
    ASSERT_TRUE(adapter.RetrieveResult(result));
    EXPECT_EQ(result.Handle, 2u);
    EXPECT_EQ(plugin.results.load(), 2) << "they passed the plug-in";
    EXPECT_EQ(plugin.workersStarted.load(), 0);
}

TEST(StreamGrabberAdapter, CloseEndsTheSessionSoNothingOfItReachesTheNext) {
    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, CStreamGrabberWorkerThread> adapter(&grabber,
                                                                                                  &plugin);
    adapter.Open();
    adapter.PrepareGrab();
    adapter.QueueBuffer(2);
    grabber.Deliver(1);
    ASSERT_TRUE(adapter.GetWaitObject().Wait(kBoundMs)) << "the worker took the first result";
    // Closed mid-grab: the worker must be gone before the grabber closes under it.
    adapter.Close();
    EXPECT_FALSE(adapter.GetWaitObject().Wait(0));
    GrabResult result;
    EXPECT_FALSE(adapter.RetrieveResult(result)) << "handle " << result.Handle << " of the closed session";

    adapter.Open();
    adapter.PrepareGrab();
    grabber.Deliver(3);
    ASSERT_TRUE(adapter.GetWaitObject().Wait(kBoundMs));
    ASSERT_TRUE(adapter.RetrieveResult(result));
    EXPECT_EQ(result.Handle, 3u);
    EXPECT_FALSE(adapter.RetrieveResult(result));
    // OnWorkerStarted comes first on a worker, so it has been called by now.
    EXPECT_EQ(plugin.workersStarted.load(), 2) << "the next session has a worker of its own";
    adapter.FinishGrab();
}

TEST(StreamGrabberAdapter, APrepareGrabDuringAFinishGrabKeepsItsWorker) {
    FakeGrabber grabber;
    FakeGrabberPlugin plugin;
    Kelvo::CStreamGrabberPluginAdapter<Kelvo::IStreamGrabber, CStreamGrabberWorkerThread> adapter(&grabber, &plugin);
    adapter.PrepareGrab();
    // Another host thread prepares the grab again just after the wrapped grab was finished and
    // before the finishing thread stops the worker: the new grab needs that worker.
    grabber.onFinishGrab = [&] { std::thread([&] { adapter.PrepareGrab(); }).join(); };
    adapter.FinishGrab();
    grabber.onFinishGrab = nullptr;
    grabber.Deliver(1);
    ASSERT_TRUE(adapter.GetWaitObject().Wait(kBoundMs)) << "no worker took the new grab's result";
    GrabResult result;
    EXPECT_TRUE(adapter.RetrieveResult(result));
    EXPECT_EQ(result.Handle, 1u);
    EXPECT_EQ(plugin.workersStarted.load(), 1);
    adapter.FinishGrab();
}

} // namespace
