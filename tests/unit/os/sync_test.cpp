#include <os/sync.h>

#include <atomic>
#include <csignal>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kLongMs = 60 * 60 * 1000; // a finite wait that a test never sits out
constexpr uint64_t kHourUs = 3600ull * 1000 * 1000;

TEST(Event, ManualResetStaysSignalledUntilReset) {
    KelvoOs::Event event;
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_FALSE(event.Wait(0));

    event.Signal();
    // Waiting consumes nothing: every waiter sees it until someone resets it.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(kLongMs));
    EXPECT_TRUE(event.IsSignalled());

    event.Signal(); // twice signalled is still one reset away from clear
    event.Reset();
    EXPECT_FALSE(event.IsSignalled());
    event.Reset(); // resetting a clear event is harmless
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, InitiallySignalled) {
    KelvoOs::Event event(true);
    EXPECT_TRUE(event.Wait(0));
}

TEST(Event, FiniteTimeoutRunsOut) {
    KelvoOs::Event event;
    EXPECT_FALSE(event.Wait(5));
    const int fd = event.Fd();
    EXPECT_EQ(KelvoOs::WaitForAnyFd(&fd, 1, 5), KelvoOs::kWaitTimeout);
}

TEST(Event, InfiniteWaitIsReleasedFromAnotherThread) {
    KelvoOs::Event event;
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        return event.Wait(KelvoOs::kInfinite);
    });
    while (!waiting)
        std::this_thread::yield();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    event.Signal();
    EXPECT_TRUE(waiter.get());
}

// Which events are signalled, and which index a wait over four must report.
struct LowestCase {
    const char* name;
    std::vector<int> signalled;
    uint32_t expected;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const LowestCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitForAnyLowest : public ::testing::TestWithParam<LowestCase> {
protected:
    KelvoOs::Event m_events[4];
};

TEST_P(WaitForAnyLowest, LowestSignalledIndexWins) {
    for (int index : GetParam().signalled)
        m_events[index].Signal();
    const int fds[4] = {m_events[0].Fd(), m_events[1].Fd(), m_events[2].Fd(), m_events[3].Fd()};
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds, 4, 0), GetParam().expected);
    // The same answer again: the wait consumed nothing.
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds, 4, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Os, WaitForAnyLowest,
                         ::testing::Values(LowestCase{"None", {}, KelvoOs::kWaitTimeout},
                                           LowestCase{"OnlyFirst", {0}, 0}, LowestCase{"OnlyLast", {3}, 3},
                                           LowestCase{"TerminateBeatsStart", {1, 0}, 0},
                                           LowestCase{"MiddleTwo", {2, 1}, 1}, LowestCase{"All", {3, 2, 1, 0}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForAny, LargeGroupBeyondTheInlineSize) {
    // Groups past the small inline size are waited on through a heap-allocated set.
    std::vector<KelvoOs::Event> events(40);
    std::vector<int> fds;
    for (const auto& event : events)
        fds.push_back(event.Fd());
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds.data(), fds.size(), 0), KelvoOs::kWaitTimeout);
    events[37].Signal();
    events[21].Signal();
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds.data(), fds.size(), KelvoOs::kInfinite), 21u);
    for (auto& event : events)
        event.Signal();
    EXPECT_EQ(KelvoOs::WaitForAllFd(fds.data(), fds.size(), 0), 0u);
}

TEST(WaitForAny, InvalidInputFails) {
    KelvoOs::Event event;
    const int good = event.Fd();
    EXPECT_EQ(KelvoOs::WaitForAnyFd(&good, 0, 0), KelvoOs::kWaitFailed);
    EXPECT_EQ(KelvoOs::WaitForAnyFd(nullptr, 1, 0), KelvoOs::kWaitFailed);
    const int withNegative[2] = {good, -1};
    EXPECT_EQ(KelvoOs::WaitForAnyFd(withNegative, 2, KelvoOs::kInfinite), KelvoOs::kWaitFailed);

    // A closed descriptor fails the wait at once instead of blocking for ever.
    const int closed = KelvoOs::CreateEventFd(false);
    ASSERT_GE(closed, 0);
    KelvoOs::CloseFd(closed);
    const int withClosed[2] = {good, closed};
    EXPECT_EQ(KelvoOs::WaitForAnyFd(withClosed, 2, KelvoOs::kInfinite), KelvoOs::kWaitFailed);
    EXPECT_EQ(KelvoOs::LastErrorCode(), static_cast<unsigned long>(EBADF));
}

// Signals interrupt poll; a wait must sit out its time (or its event) regardless.
class WaitInterrupted : public ::testing::Test {
protected:
    static void OnSignal(int) {}
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: poll returns EINTR
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &m_previous), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &m_previous, nullptr); }

    // Keeps interrupting `thread` until `done` is set.
    static void Interrupt(pthread_t thread, const std::atomic<bool>& done) {
        while (!done) {
            ::pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    struct sigaction m_previous {};
};

TEST_F(WaitInterrupted, InfiniteWaitEndsOnlyWithTheEvent) {
    KelvoOs::Event event;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> result{KelvoOs::kWaitFailed};
    std::thread waiter([&] {
        const int fd = event.Fd();
        result = KelvoOs::WaitForAnyFd(&fd, 1, KelvoOs::kInfinite);
        done = true;
    });
    std::thread interrupter([&] {
        for (int i = 0; i < 20 && !done; ++i) {
            ::pthread_kill(waiter.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        event.Signal();
    });
    interrupter.join();
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
}

TEST_F(WaitInterrupted, FiniteWaitTimesOutInsteadOfFailing) {
    KelvoOs::Event event;
    std::atomic<bool> done{false};
    uint32_t result = KelvoOs::kWaitFailed;
    std::thread waiter([&] {
        const int fd = event.Fd();
        result = KelvoOs::WaitForAnyFd(&fd, 1, 30);
        done = true;
    });
    Interrupt(waiter.native_handle(), done);
    waiter.join();
    EXPECT_EQ(result, KelvoOs::kWaitTimeout);
}

TEST(WaitForAll, NeedsEveryObjectAtOnce) {
    KelvoOs::Event first, second;
    const int fds[2] = {first.Fd(), second.Fd()};
    first.Signal();
    EXPECT_EQ(KelvoOs::WaitForAllFd(fds, 2, 0), KelvoOs::kWaitTimeout);
    EXPECT_EQ(KelvoOs::WaitForAllFd(fds, 2, 5), KelvoOs::kWaitTimeout);

    auto waiter = std::async(std::launch::async, [&] { return KelvoOs::WaitForAllFd(fds, 2, KelvoOs::kInfinite); });
    second.Signal();
    EXPECT_EQ(waiter.get(), 0u);
}

TEST(WaitForAll, AnObjectResetMeanwhileIsWaitedForAgain) {
    KelvoOs::Event first, second;
    const int fds[2] = {first.Fd(), second.Fd()};
    first.Signal();
    auto waiter = std::async(std::launch::async, [&] { return KelvoOs::WaitForAllFd(fds, 2, KelvoOs::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first.Reset();
    second.Signal();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    first.Signal();
    EXPECT_EQ(waiter.get(), 0u);
}

TEST(WaitableTimer, StaysSignalledAfterFiringUntilArmedAgain) {
    KelvoOs::WaitableTimer timer;
    ASSERT_TRUE(timer.IsValid());
    EXPECT_FALSE(timer.IsSignalled());

    ASSERT_TRUE(timer.Arm(1000));
    EXPECT_TRUE(timer.Wait(KelvoOs::kInfinite));
    // Fired once, and it stays so: waits do not consume the expiry.
    EXPECT_TRUE(timer.IsSignalled());
    EXPECT_TRUE(timer.Wait(0));

    ASSERT_TRUE(timer.Arm(kHourUs)); // re-arming clears the signal
    EXPECT_FALSE(timer.IsSignalled());
    EXPECT_FALSE(timer.Wait(5));
}

TEST(WaitableTimer, ZeroDueTimeFiresAtOnce) {
    KelvoOs::WaitableTimer timer;
    ASSERT_TRUE(timer.Arm(0));
    EXPECT_TRUE(timer.Wait(KelvoOs::kInfinite));
}

TEST(WaitableTimer, CancelClearsAndStops) {
    KelvoOs::WaitableTimer timer;
    ASSERT_TRUE(timer.Arm(0));
    ASSERT_TRUE(timer.Wait(KelvoOs::kInfinite));
    ASSERT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.IsSignalled());

    ASSERT_TRUE(timer.Arm(1000));
    ASSERT_TRUE(timer.Cancel()); // a pending expiry never comes
    EXPECT_FALSE(timer.Wait(20));
}

TEST(WaitableTimer, HugeDueTimeIsAccepted) {
    // "Never" of the frame timer arrives as the largest due time.
    KelvoOs::WaitableTimer timer;
    EXPECT_TRUE(timer.Arm(UINT64_MAX / 2));
    EXPECT_FALSE(timer.IsSignalled());
}

TEST(WaitableTimer, WaitsTogetherWithEvents) {
    // The frame-pacing group: terminate, stop, timer.
    KelvoOs::Event terminate, stop;
    KelvoOs::WaitableTimer timer;
    const int fds[3] = {terminate.Fd(), stop.Fd(), timer.Fd()};
    ASSERT_TRUE(timer.Arm(1000));
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds, 3, KelvoOs::kInfinite), 2u);
    stop.Signal();
    EXPECT_EQ(KelvoOs::WaitForAnyFd(fds, 3, KelvoOs::kInfinite), 1u);
}

TEST(EventFd, DescriptorServicesActOnAnEvent) {
    const int fd = KelvoOs::CreateEventFd(false);
    ASSERT_GE(fd, 0);
    const int copy = KelvoOs::DuplicateFd(fd);
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(KelvoOs::SignalFd(fd));
    // The duplicate is the same event.
    EXPECT_EQ(KelvoOs::WaitForAnyFd(&copy, 1, 0), 0u);
    EXPECT_TRUE(KelvoOs::ResetFd(copy));
    EXPECT_EQ(KelvoOs::WaitForAnyFd(&fd, 1, 0), KelvoOs::kWaitTimeout);
    KelvoOs::CloseFd(copy);
    KelvoOs::CloseFd(fd);
}

TEST(EventFd, TimerDescriptorCanBeResetButNotSignalled) {
    KelvoOs::WaitableTimer timer;
    EXPECT_FALSE(KelvoOs::SignalFd(timer.Fd()));
    ASSERT_TRUE(timer.Arm(0));
    ASSERT_TRUE(timer.Wait(KelvoOs::kInfinite));
    EXPECT_TRUE(KelvoOs::ResetFd(timer.Fd()));
    EXPECT_FALSE(timer.IsSignalled());
}

} // namespace
