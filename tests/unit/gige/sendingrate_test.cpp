// The sending rate: slow start, back-off at a loss, and no second back-off for losses that the
// first one already answered.
#include <gtest/gtest.h>

#include <gige/sendingrate.h>

namespace {

using KelvoGige::CSendingRate;
using namespace std::chrono_literals;

const CSendingRate::Clock::time_point t0{};

TEST(SendingRate, SlowStartDoublesEveryPeriodUpToTheMaximum) {
    constexpr auto period = CSendingRate::kDoubling;
    CSendingRate rate;
    rate.Restart(t0);
    EXPECT_DOUBLE_EQ(rate.Current(t0), CSendingRate::kStart);
    EXPECT_DOUBLE_EQ(rate.Current(t0 + period), 2 * CSendingRate::kStart);
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 3 * period), 8 * CSendingRate::kStart);
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 10s), CSendingRate::kMax);
}

TEST(SendingRate, ALossBacksOffAndTheRateThenGrowsLinearly) {
    CSendingRate rate;
    rate.Restart(t0);
    const auto later = t0 + 3 * CSendingRate::kDoubling;
    rate.Current(later);
    rate.Sent(100, 0, t0);
    ASSERT_TRUE(rate.OnLoss(50));
    EXPECT_FALSE(rate.InSlowStart());
    const double backedOff = 8 * CSendingRate::kStart * CSendingRate::kBackOff;
    EXPECT_DOUBLE_EQ(rate.Current(later), backedOff);
    EXPECT_DOUBLE_EQ(rate.Current(later + 10ms), backedOff + CSendingRate::kGrowth * 0.01);
}

TEST(SendingRate, OnlyALossOfAPacketSentAfterTheLastBackOffBacksOffAgain) {
    CSendingRate rate;
    rate.Restart(t0);
    rate.Sent(100, 0, t0);
    ASSERT_TRUE(rate.OnLoss(10));
    const double once = rate.Current(t0);
    // Asked late, or again, for what was sent before the back-off: the same overload.
    EXPECT_FALSE(rate.OnLoss(10));
    EXPECT_FALSE(rate.OnLoss(100));
    EXPECT_DOUBLE_EQ(rate.Current(t0), once);
    rate.Sent(200, 0, t0);
    EXPECT_TRUE(rate.OnLoss(101));
    EXPECT_DOUBLE_EQ(rate.Current(t0), once * CSendingRate::kBackOff);
}

TEST(SendingRate, ASenderThatFallsShortBacksOffFromTheRateItReached) {
    CSendingRate rate;
    rate.Restart(t0);
    // 1 MB in each 5 ms of sending: 200 MB/s, while the rate allows more and more.
    for (int i = 1; i <= 100; ++i) {
        rate.Current(t0 + i * 5ms);
        rate.Sent(static_cast<uint64_t>(i), 1'000'000, t0 + i * 5ms);
    }
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 500ms), CSendingRate::kHeadroom * 200e6) << "grows no further";
    ASSERT_TRUE(rate.OnLoss(100));
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 500ms), 200e6 * CSendingRate::kBackOff);
}

TEST(SendingRate, BacksOffNoLowerThanTheMinimum) {
    CSendingRate rate;
    rate.Restart(t0);
    for (uint64_t position = 1; position < 100; ++position) {
        rate.Sent(position, 0, t0);
        rate.OnLoss(position);
    }
    EXPECT_DOUBLE_EQ(rate.Current(t0), CSendingRate::kMin);
}

TEST(SendingRate, APauseDoesNotGrowTheRate) {
    CSendingRate rate;
    rate.Restart(t0);
    rate.Resume(t0 + 1s);
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 1s), CSendingRate::kStart);
}

TEST(SendingRate, ARestartStartsSlowAndIgnoresLossesOfTheLastAcquisition) {
    CSendingRate rate;
    rate.Restart(t0);
    rate.Sent(100, 0, t0);
    rate.OnLoss(100);
    rate.Restart(t0 + 1s);
    EXPECT_TRUE(rate.InSlowStart());
    EXPECT_DOUBLE_EQ(rate.Current(t0 + 1s), CSendingRate::kStart);
    EXPECT_FALSE(rate.OnLoss(90));
    EXPECT_TRUE(rate.InSlowStart());
}

} // namespace
