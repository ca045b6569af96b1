#include <os/thread.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs `body` on a fresh thread, so that lowering its priority or renaming it leaves the test
// runner's threads alone.
template <class Body>
void OnNewThread(Body body) {
    std::thread thread(body);
    thread.join();
}

int CurrentNice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

std::string CurrentThreadName() {
    char name[64] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

struct PriorityCase {
    const char* name;
    int relative;
    bool accepted;
    int nice;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const PriorityCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadPriority : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ThreadPriority, MapsTheHostScaleToNiceValues) {
    int nice = 12345;
    EXPECT_EQ(KelvoOs::MapThreadPriority(GetParam().relative, nice), GetParam().accepted);
    if (GetParam().accepted)
        EXPECT_EQ(nice, GetParam().nice);
    else
        EXPECT_EQ(nice, 12345) << "a refused value must not produce a nice value";
}

INSTANTIATE_TEST_SUITE_P(
    Os, ThreadPriority,
    ::testing::Values(PriorityCase{"Idle", -15, true, 19}, PriorityCase{"Lowest", -2, true, 10},
                      PriorityCase{"BelowNormal", -1, true, 5}, PriorityCase{"Normal", 0, true, 0},
                      PriorityCase{"AboveNormal", 1, true, -5}, PriorityCase{"Highest", 2, true, -10},
                      PriorityCase{"TimeCritical", 15, true, -20}, PriorityCase{"BelowIdle", -16, false, 0},
                      PriorityCase{"Minus3", -3, false, 0}, PriorityCase{"Minus14", -14, false, 0},
                      PriorityCase{"Plus3", 3, false, 0}, PriorityCase{"Plus14", 14, false, 0},
                      PriorityCase{"AboveTimeCritical", 16, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadPriorityEffect, LoweringAppliesToTheCallingThreadOnly) {
    const int before = CurrentNice();
    OnNewThread([] {
        EXPECT_TRUE(KelvoOs::SetCurrentThreadPriority(-15));
        EXPECT_EQ(CurrentNice(), 19);
    });
    EXPECT_EQ(CurrentNice(), before);
}

TEST(ThreadPriorityEffect, RefusedValueLeavesThePriority) {
    OnNewThread([] {
        ASSERT_TRUE(KelvoOs::SetCurrentThreadPriority(-1));
        EXPECT_EQ(CurrentNice(), 5);
        EXPECT_FALSE(KelvoOs::SetCurrentThreadPriority(7));
        EXPECT_EQ(CurrentNice(), 5);
    });
}

TEST(ThreadPriorityEffect, RaisingWithoutPrivilegeIsNotAnError) {
    OnNewThread([] {
        ASSERT_TRUE(KelvoOs::SetCurrentThreadPriority(-2));
        // Needs CAP_SYS_NICE to succeed; either way the call reports the value as accepted.
        EXPECT_TRUE(KelvoOs::SetCurrentThreadPriority(15));
        const int nice = CurrentNice();
        EXPECT_TRUE(nice == 10 || nice == -20) << nice;
    });
}

struct NameCase {
    const char* name;
    const char* given;
    const char* kept;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadName, KeepsAtMostFifteenBytes) {
    std::string seen;
    OnNewThread([&] {
        KelvoOs::SetCurrentThreadName(GetParam().given);
        seen = CurrentThreadName();
    });
    EXPECT_EQ(seen, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Os, ThreadName,
    ::testing::Values(NameCase{"Short", "worker", "worker"}, NameCase{"Exactly15", "VovEdoImageAcq1", "VovEdoImageAcq1"},
                      NameCase{"AcquisitionThread", "VovEdoImageAcquisition", "VovEdoImageAcqu"},
                      // 14 ASCII bytes, then a two-byte character that would straddle the limit.
                      NameCase{"Utf8NotCut", "VovEdoImageAcq\xC3\xA4", "VovEdoImageAcq"},
                      NameCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadId, IsTheKernelThreadIdAndDiffersPerThread) {
    const uint64_t mine = KelvoOs::GetCurrentThreadId();
    EXPECT_EQ(mine, static_cast<uint64_t>(::gettid()));
    uint64_t other = mine;
    OnNewThread([&] { other = KelvoOs::GetCurrentThreadId(); });
    EXPECT_NE(other, mine);
}

TEST(Sleep, ZeroReturns) {
    KelvoOs::SleepMilliseconds(0);
    KelvoOs::SleepMilliseconds(1);
}

} // namespace
