#include <genapi/lock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(CLock, IsRecursiveForItsOwner) {
    GenApi::CLock lock;
    GenApi::AutoLock outer(lock);
    {
        GenApi::AutoLock inner(lock);
        EXPECT_TRUE(lock.TryLock());
        lock.Unlock();
    }
}

TEST(CLock, ExcludesOtherThreadsUntilTheLastUnlock) {
    GenApi::CLock lock;
    lock.Lock();
    lock.Lock();
    std::atomic<bool> got{false};
    auto probe = [&] {
        std::thread t([&] {
            got = lock.TryLock();
            if (got)
                lock.Unlock();
        });
        t.join();
    };
    probe();
    EXPECT_FALSE(got);
    lock.Unlock();
    probe();
    EXPECT_FALSE(got) << "still held once";
    lock.Unlock();
    probe();
    EXPECT_TRUE(got);
}

TEST(AutoLock, ReleasesOnException) {
    GenApi::CLock lock;
    try {
        GenApi::AutoLock guard(lock);
        throw 1;
    } catch (int) {
    }
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = lock.TryLock();
        if (got)
            lock.Unlock();
    });
    t.join();
    EXPECT_TRUE(got);
}

} // namespace
