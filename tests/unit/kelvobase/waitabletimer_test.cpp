// CWaitableTimer: one-shot expiry that stays signalled, re-arming and cancelling, the infinite due
// time, use in a wait group beside events, and the creation error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <genapi/exceptions.h>
#include <kelvo/waitobject.h>
#include <kelvobase/waitabletimer.h>

namespace {

using Kelvo::CWaitableTimer;

constexpr unsigned kGenerous = 5000; // ms; a bound for "soon", never a measured duration

class WaitableTimerTest : public testing::Test {
protected:
    void SetUp() override { timer.Create(); }
    bool Signalled() { return timer.GetWaitObject().Wait(0); }
    CWaitableTimer timer;
};

TEST_F(WaitableTimerTest, CreatedTimerIsNotSignalled) {
    EXPECT_TRUE(timer.IsCreated());
    EXPECT_GE(timer.GetHandle(), 0);
    EXPECT_FALSE(Signalled());
}

TEST_F(WaitableTimerTest, FiredTimerStaysSignalledUntilSetAgain) {
    timer.Set(1);
    ASSERT_TRUE(timer.GetWaitObject().Wait(kGenerous));
    EXPECT_TRUE(Signalled());
    EXPECT_TRUE(Signalled());
    timer.Set(60000);
    EXPECT_FALSE(Signalled());
}

TEST_F(WaitableTimerTest, MicrosecondDueTimeFiresAndReArmingClearsTheSignal) {
    timer.SetMicroseconds(500);
    ASSERT_TRUE(timer.GetWaitObject().Wait(kGenerous));
    timer.SetMicroseconds(60000000);
    EXPECT_FALSE(Signalled());
}

TEST_F(WaitableTimerTest, CancelStopsAPendingExpiryButKeepsAFiredOne) {
    timer.Set(60000);
    timer.Cancel();
    EXPECT_FALSE(Signalled());
    timer.Set(0);
    ASSERT_TRUE(timer.GetWaitObject().Wait(kGenerous));
    timer.Cancel();
    EXPECT_TRUE(Signalled());
}

TEST_F(WaitableTimerTest, InfiniteDueTimeNeverFiresAndClearsTheSignal) {
    timer.Set(0);
    ASSERT_TRUE(timer.GetWaitObject().Wait(kGenerous));
    timer.Set(CWaitableTimer::kNever);
    EXPECT_FALSE(timer.GetWaitObject().Wait(20));
}

TEST_F(WaitableTimerTest, WaitsInAGroupBesideEvents) {
    Kelvo::WaitObjectEx stop = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObjects group;
    group.Add(stop);
    group.Add(timer.GetWaitObject());
    timer.Set(1);
    unsigned index = 99;
    ASSERT_TRUE(group.WaitForAny(kGenerous, &index));
    EXPECT_EQ(index, 1u);
    stop.Signal();
    ASSERT_TRUE(group.WaitForAny(0, &index));
    EXPECT_EQ(index, 0u);
}

TEST(WaitableTimerUncreated, CancelIsIgnoredAndSetThrows) {
    CWaitableTimer timer;
    EXPECT_FALSE(timer.IsCreated());
    EXPECT_FALSE(timer.GetWaitObject().IsValid());
    EXPECT_NO_THROW(timer.Cancel());
    for (const auto& set : {std::function<void()>([&] { timer.Set(10); }),
                             std::function<void()>([&] { timer.SetMicroseconds(10); })}) {
        try {
            set();
            ADD_FAILURE() << "no exception";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_STREQ(e.GetDescription(), "Error 0x00000006 setting waitable timer 0000000000");
        }
    }
}

// With no descriptor left below the soft limit, the system refuses the timer.
TEST(WaitableTimerCreation, RefusedTimerThrowsTheCreationMessage) {
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour checks open descriptors of their own while the exception is built.
    GTEST_SKIP() << "needs descriptors the sanitizers' runtime uses too";
#endif
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string description;
    CWaitableTimer timer;
    try {
        timer.Create();
    } catch (const GenICam::RuntimeException& e) {
        description = e.GetDescription();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(description, "Error 0x00000018 creating waitable timer 0000000000"); // EMFILE
    EXPECT_FALSE(timer.IsCreated());
}

} // namespace
