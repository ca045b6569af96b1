// The image buffers of a stream channel: the process-wide count of their bytes and its budget, and
// the pool size the demand asks for (grown at once, shrunk only once the demand has fallen for a
// while).
#include <gtest/gtest.h>

#include <gige/imagebuffers.h>

namespace {

using KelvoGige::CBufferDemand;
using KelvoGige::CMappedBuffer;
using namespace std::chrono_literals;

const CBufferDemand::Clock::time_point t0 = CBufferDemand::Clock::time_point{} + 1h;
constexpr size_t kQueued = CBufferDemand::kMinQueued;
constexpr auto kWindow = CBufferDemand::kWindow;

TEST(MappedBuffer, CountsItsBytesWhileItLivesAndStaysWithinTheBudget) {
    const size_t before = CMappedBuffer::ProcessBytes();
    {
        CMappedBuffer a(1 << 20, before + (3 << 19));
        ASSERT_NE(a.Data(), nullptr);
        a.Data()[(1 << 20) - 1] = 1;  // all of it writable
        EXPECT_EQ(CMappedBuffer::ProcessBytes(), before + (1 << 20));
        // Half a MB left in the budget: a second MB is refused, and counts nothing.
        CMappedBuffer b(1 << 20, before + (3 << 19));
        EXPECT_EQ(b.Data(), nullptr);
        EXPECT_EQ(CMappedBuffer::ProcessBytes(), before + (1 << 20));
        CMappedBuffer c(1 << 19, before + (3 << 19));
        EXPECT_NE(c.Data(), nullptr);
        EXPECT_EQ(CMappedBuffer::ProcessBytes(), before + (3 << 19));
    }
    EXPECT_EQ(CMappedBuffer::ProcessBytes(), before);
}

TEST(BufferDemand, FollowsTheMostHeldAtOnceAndFallsOnlyAfterAWholeWindow) {
    CBufferDemand demand;
    EXPECT_EQ(demand.Wanted(t0), kQueued) << "nothing held yet";
    demand.Note(1, t0);
    demand.Note(5, t0 + 10ms);
    demand.Note(2, t0 + 20ms);
    EXPECT_EQ(demand.Wanted(t0 + 20ms), 5 + kQueued) << "a rise counts at once";
    // The demand falls to 2: the peak of the last window still counts until a whole window later.
    demand.Note(2, t0 + kWindow + 10ms);
    EXPECT_EQ(demand.Wanted(t0 + kWindow + 20ms), 5 + kQueued);
    demand.Note(2, t0 + 2 * kWindow + 20ms);
    EXPECT_EQ(demand.Wanted(t0 + 2 * kWindow + 30ms), 2 + kQueued);
    // Nothing held for two windows: nothing wanted beyond the queue.
    EXPECT_EQ(demand.Wanted(t0 + 5 * kWindow), kQueued);
    demand.Reset();
    EXPECT_EQ(demand.Wanted(t0 + 5 * kWindow), kQueued);
}

}  // namespace
