#include <kelvo/waitobject.h>

#include <future>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include <genapi/exceptions.h>
#include <os/sync.h>

namespace {

using Kelvo::kWaitForever;
using Kelvo::WaitObject;
using Kelvo::WaitObjectEx;
using Kelvo::WaitObjects;

bool IsOpenFd(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(WaitObjectEx, CreateGivesAManualResetEvent) {
    WaitObjectEx event = WaitObjectEx::Create(false);
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.Wait(0));
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(kWaitForever)); // still signalled: waiting resets nothing
    event.Reset();
    EXPECT_FALSE(event.Wait(0));

    EXPECT_TRUE(WaitObjectEx::Create(true).Wait(0));
}

TEST(WaitObjectEx, DefaultIsInvalidAndHarmless) {
    WaitObjectEx event;
    EXPECT_FALSE(event.IsValid());
    EXPECT_EQ(event.GetFd(), -1);
    event.Signal();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(kWaitForever)); // must not block on nothing
}

TEST(WaitObjectEx, WaitIsReleasedFromAnotherThread) {
    WaitObjectEx event = WaitObjectEx::Create(false);
    auto waiter = std::async(std::launch::async, [event] { return event.Wait(kWaitForever); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    event.Signal();
    EXPECT_TRUE(waiter.get());
}

// The stream grabber assigns Create's result to a default-constructed member, and hands out
// copies as its wait object: every copy is the same event, and the descriptor outlives none of them.
TEST(WaitObjectEx, CopiesShareOneEventAndCloseItOnce) {
    WaitObjectEx member;
    member = WaitObjectEx::Create(false);
    const int fd = member.GetFd();
    {
        WaitObject handedOut = member;
        WaitObjectEx copy(member);
        member.Signal();
        EXPECT_TRUE(handedOut.Wait(0));
        copy.Reset();
        EXPECT_FALSE(member.Wait(0));
        EXPECT_EQ(handedOut.GetFd(), fd);
    }
    EXPECT_TRUE(IsOpenFd(fd)) << "a copy closed the descriptor the original still uses";
    {
        WaitObject last = member;
        member = WaitObjectEx(); // the original lets go first
        EXPECT_TRUE(IsOpenFd(fd));
    }
    EXPECT_FALSE(IsOpenFd(fd)) << "the last copy must close it";
}

TEST(WaitObjectEx, SelfAssignmentKeepsTheEvent) {
    WaitObjectEx event = WaitObjectEx::Create(false);
    WaitObjectEx& alias = event;
    event = alias;
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
}

TEST(WaitObjectEx, BorrowedDescriptorIsNeverClosed) {
    KelvoOs::Event owner;
    {
        WaitObjectEx borrowed(owner.Fd(), false);
        ASSERT_TRUE(borrowed.IsValid());
        EXPECT_EQ(borrowed.GetFd(), owner.Fd());
        borrowed.Signal();
        EXPECT_TRUE(owner.IsSignalled());
        WaitObjectEx copy;
        copy = borrowed;
        copy.Reset();
        EXPECT_FALSE(owner.IsSignalled());
    }
    EXPECT_TRUE(IsOpenFd(owner.Fd()));
}

TEST(WaitObjectEx, DuplicatedDescriptorOutlivesTheOriginal) {
    WaitObjectEx duplicate;
    {
        KelvoOs::Event original;
        duplicate = WaitObjectEx(original.Fd(), true);
        ASSERT_TRUE(duplicate.IsValid());
        EXPECT_NE(duplicate.GetFd(), original.Fd());
        original.Signal();
        EXPECT_TRUE(duplicate.Wait(0)); // the same event under another descriptor
    }
    duplicate.Reset();
    EXPECT_FALSE(duplicate.Wait(0));
    duplicate.Signal();
    EXPECT_TRUE(duplicate.Wait(0));
}

TEST(WaitObjectEx, InvalidDescriptorGivesAnInvalidObject) {
    EXPECT_FALSE(WaitObjectEx(-1, false).IsValid());
    EXPECT_FALSE(WaitObjectEx(-1, true).IsValid());
}

TEST(WaitObject, WrapsAWaitableTimer) {
    KelvoOs::WaitableTimer timer;
    WaitObject timerObject(timer.Fd(), false);
    EXPECT_FALSE(timerObject.Wait(0));
    ASSERT_TRUE(timer.Arm(0));
    EXPECT_TRUE(timerObject.Wait(kWaitForever));
    EXPECT_TRUE(timerObject.Wait(0)); // a fired timer stays signalled
    ASSERT_TRUE(timer.Arm(3600ull * 1000 * 1000));
    EXPECT_FALSE(timerObject.Wait(0));
}

// A group like the acquisition thread's: terminate, stop, and a third object.
class WaitGroup : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& event : m_events)
            event = WaitObjectEx::Create(false);
        for (unsigned int i = 0; i < 3; ++i)
            ASSERT_EQ(m_group.Add(m_events[i]), i);
    }
    WaitObjectEx m_events[3];
    WaitObjects m_group;
};

TEST_F(WaitGroup, NothingSignalledTimesOut) {
    unsigned int index = 77;
    EXPECT_FALSE(m_group.WaitForAny(0, &index));
    EXPECT_FALSE(m_group.WaitForAny(5, &index));
    EXPECT_EQ(index, 77u) << "the index is only written for a signalled object";
}

TEST_F(WaitGroup, LowestSignalledIndexWins) {
    m_events[2].Signal();
    unsigned int index = 99;
    ASSERT_TRUE(m_group.WaitForAny(0, &index));
    EXPECT_EQ(index, 2u);
    m_events[1].Signal();
    ASSERT_TRUE(m_group.WaitForAny(kWaitForever, &index));
    EXPECT_EQ(index, 1u);
    m_events[0].Signal(); // terminate beats everything
    ASSERT_TRUE(m_group.WaitForAny(0, &index));
    EXPECT_EQ(index, 0u);
    m_events[0].Reset();
    m_events[1].Reset();
    ASSERT_TRUE(m_group.WaitForAny(0, &index));
    EXPECT_EQ(index, 2u);
    EXPECT_TRUE(m_group.WaitForAny(0)); // the index is optional
}

TEST_F(WaitGroup, InfiniteWaitIsReleasedFromAnotherThread) {
    auto waiter = std::async(std::launch::async, [this] {
        unsigned int index = 99;
        const bool signalled = m_group.WaitForAny(kWaitForever, &index);
        return signalled ? index : 100u;
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    m_events[1].Signal();
    EXPECT_EQ(waiter.get(), 1u);
}

TEST_F(WaitGroup, KeepsItsObjectsOpen) {
    // The thread builds its groups from temporaries; the group's copies keep the events alive.
    WaitObjects group;
    {
        WaitObjectEx temporary = WaitObjectEx::Create(true);
        group.Add(temporary);
    }
    EXPECT_TRUE(group.WaitForAny(0));
}

TEST_F(WaitGroup, WaitForAllNeedsEveryObject) {
    m_events[0].Signal();
    m_events[2].Signal();
    EXPECT_FALSE(m_group.WaitForAll(0));
    auto waiter = std::async(std::launch::async, [this] { return m_group.WaitForAll(kWaitForever); });
    m_events[1].Signal();
    EXPECT_TRUE(waiter.get());
}

TEST_F(WaitGroup, CopiedGroupWaitsOnTheSameObjects) {
    WaitObjects copy = m_group;
    m_events[1].Signal();
    unsigned int index = 99;
    ASSERT_TRUE(copy.WaitForAny(0, &index));
    EXPECT_EQ(index, 1u);
}

TEST(WaitObjects, EmptyGroupNeverBlocks) {
    WaitObjects group;
    EXPECT_EQ(group.GetCount(), 0u);
    EXPECT_FALSE(group.WaitForAny(kWaitForever));
    EXPECT_FALSE(group.WaitForAll(kWaitForever));
}

TEST(WaitObjects, InvalidObjectIsRefused) {
    WaitObjects group;
    EXPECT_THROW(group.Add(WaitObjectEx()), GenICam::InvalidArgumentException);
    EXPECT_EQ(group.GetCount(), 0u);
}

TEST(WaitObjects, RemoveAllRenumbersFromZero) {
    WaitObjects group;
    group.Add(WaitObjectEx::Create(false));
    group.Add(WaitObjectEx::Create(false));
    group.RemoveAll();
    EXPECT_EQ(group.Add(WaitObjectEx::Create(true)), 0u);
    unsigned int index = 99;
    ASSERT_TRUE(group.WaitForAny(0, &index));
    EXPECT_EQ(index, 0u);
}

TEST(WaitObjects, FrameTimerWaitsBesideEvents) {
    WaitObjectEx terminate = WaitObjectEx::Create(false);
    WaitObjectEx stop = WaitObjectEx::Create(false);
    KelvoOs::WaitableTimer timer;
    WaitObjects pacing;
    pacing.Add(terminate);
    pacing.Add(stop);
    pacing.Add(WaitObject(timer.Fd(), false));
    ASSERT_TRUE(timer.Arm(1000));
    unsigned int index = 99;
    ASSERT_TRUE(pacing.WaitForAny(kWaitForever, &index));
    EXPECT_EQ(index, 2u);
    ASSERT_TRUE(timer.Arm(3600ull * 1000 * 1000));
    EXPECT_FALSE(pacing.WaitForAny(0, &index));
}

} // namespace
