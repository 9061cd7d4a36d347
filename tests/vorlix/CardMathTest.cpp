// The card's arithmetic on its own, by tables: the pacer's catch-up, the moment the FIFO will
// want words and the wake-up time derived from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "vorlix/CardMath.h"

namespace vorlix_test {
namespace {

namespace math = vorlix::math;

struct CatchUpCase {
    int64_t last;       // cycle of the last tick
    uint32_t divider;   // cycles per tick
    uint32_t pointSize; // words per tick
    uint64_t level;     // words queued
    int64_t now;        // cycle caught up to
    uint64_t ticks, full, underrun, taken;
    int64_t firstUnderrun, lastUnderrun, newLast;
};

void PrintTo(const CatchUpCase &c, std::ostream *os)
{
    *os << "last " << c.last << " /" << c.divider << " x" << c.pointSize << " level " << c.level
        << " to " << c.now;
}

class CatchUp : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(CatchUp, TakesWhatEachTickFinds)
{
    const CatchUpCase c = GetParam();
    const math::CatchUpPlan p = math::PlanCatchUp(c.last, c.divider, c.pointSize, c.level, c.now);
    EXPECT_EQ(p.ticks, c.ticks);
    EXPECT_EQ(p.fullTicks, c.full);
    EXPECT_EQ(p.underrunTicks, c.underrun);
    EXPECT_EQ(p.wordsTaken, c.taken);
    EXPECT_EQ(p.firstUnderrunCycle, c.firstUnderrun);
    EXPECT_EQ(p.lastUnderrunCycle, c.lastUnderrun);
    EXPECT_EQ(p.lastTickCycle, c.newLast);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatchUp,
    ::testing::Values(
        // last  div  ps level  now   ticks full under taken first  lastU  newLast
        CatchUpCase{0, 40, 1, 100, 39, 0, 0, 0, 0, -1, -1, 0},          // before the first tick
        CatchUpCase{0, 40, 1, 100, 40, 1, 1, 0, 1, -1, -1, 40},         // on it
        CatchUpCase{0, 40, 1, 100, 119, 2, 2, 0, 2, -1, -1, 80},        // keeps the phase
        CatchUpCase{0, 40, 3, 7, 200, 5, 2, 3, 6, 120, 200, 200},       // 2 full; 1 word waits
        CatchUpCase{0, 40, 3, 6, 120, 3, 2, 1, 6, 120, 120, 120},       // a tick that finds none
        CatchUpCase{0, 40, 8, 64, 320, 8, 8, 0, 64, -1, -1, 320},       // just enough
        CatchUpCase{0, 40, 8, 0, 400, 10, 0, 10, 0, 40, 400, 400},      // empty all along
        CatchUpCase{1000, 7, 1, 3, 1034, 4, 3, 1, 3, 1028, 1028, 1028}, // odd divider
        CatchUpCase{0, 0, 1, 100, 1'000'000, 0, 0, 0, 0, -1, -1, 0},    // pacer stopped
        // Far ahead: no product or sum overflows.
        CatchUpCase{0, 1, 8, 8, int64_t{1} << 50, uint64_t{1} << 50, 1, (uint64_t{1} << 50) - 1, 8,
                    2, int64_t{1} << 50, int64_t{1} << 50}));

struct CrossingCase {
    uint32_t pointSize;
    uint32_t divider;
    uint32_t threshold;
    uint64_t level;
    int64_t crossing; // cycle after lastTick = 1000
};

void PrintTo(const CrossingCase &c, std::ostream *os)
{
    *os << "x" << c.pointSize << " /" << c.divider << " threshold " << c.threshold << " level "
        << c.level;
}

class Crossing : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(Crossing, IsTheTickThatBringsTheLevelToTheThreshold)
{
    const CrossingCase c = GetParam();
    const int64_t cycle = math::CrossingCycle(1000, c.divider, c.pointSize, c.level, c.threshold);
    EXPECT_EQ(cycle, c.crossing);
    if (cycle < 0)
        return;
    // Checked against the catch-up itself: one cycle early the level is still above, at the
    // crossing it is at or below.
    const auto before = math::PlanCatchUp(1000, c.divider, c.pointSize, c.level, cycle - 1);
    const auto at = math::PlanCatchUp(1000, c.divider, c.pointSize, c.level, cycle);
    EXPECT_GT(c.level - before.wordsTaken, c.threshold);
    EXPECT_LE(c.level - at.wordsTaken, c.threshold);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Crossing,
    ::testing::Values(
        // ps  divider threshold level crossing
        CrossingCase{1, 40, 24576, 32768, 1000 + 8192 * 40},     // the stream: 8192 ticks
        CrossingCase{1, 40, 24576, 24577, 1000 + 40},            // one word above
        CrossingCase{1, 40, 24576, 24576, -1},                   // already there
        CrossingCase{1, 40, 24576, 100, -1},                     // below
        CrossingCase{3, 40, 24576, 32768, 1000 + 2731 * 40},     // 8192 / 3 rounded up
        CrossingCase{3, 333, 10, 12, 1000 + 333},                // two words above: one tick
        CrossingCase{3, 333, 10, 14, 1000 + 2 * 333},            // four: two ticks
        CrossingCase{8, 5000, 24576, 32768, 1000 + 1024 * 5000}, // 8192 / 8
        CrossingCase{8, 1, 0, 16, 1000 + 2},                     // to empty, divider 1
        CrossingCase{8, 1, 0, 9, -1},                            // a partial point stays above
        CrossingCase{8, 40, 100, 1000, 1000 + 113 * 40},         // 900 / 8 rounded up
        CrossingCase{1, 0, 100, 1000, -1}));                     // pacer stopped

struct WakeCase {
    int64_t cycle;
    uint32_t hz;
    int64_t lateNs;
    int64_t wakeNs;
};

class Wake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(Wake, IsTheFirstNanosecondOfTheCrossingCycle)
{
    const WakeCase c = GetParam();
    EXPECT_EQ(math::WakeNs(c.cycle, c.hz, c.lateNs), c.wakeNs);
    // A thread woken then sees the crossing cycle as reached, and not a nanosecond before.
    EXPECT_GE(math::NsToCycles(c.wakeNs - c.lateNs, c.hz), c.cycle);
    EXPECT_LT(math::NsToCycles(c.wakeNs - c.lateNs - 1, c.hz), c.cycle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wake,
    ::testing::Values(WakeCase{40, 40'000'000, 0, 1000}, // 25 ns a cycle
                      WakeCase{41, 40'000'000, 0, 1025},
                      WakeCase{1, 3, 0, 333'333'334}, // rounds up
                      WakeCase{3, 3, 0, 1'000'000'000},
                      WakeCase{40, 40'000'000, 5'000'000, 5'001'000}, // 5 ms late
                      // CLOCK_MONOTONIC after days of uptime, at 1 GHz and 40 MHz
                      WakeCase{int64_t{864'000} * 1'000'000'000, 1'000'000'000, 0,
                               int64_t{864'000} * 1'000'000'000},
                      WakeCase{int64_t{864'000} * 40'000'000 + 1, 40'000'000, 0,
                               int64_t{864'000} * 1'000'000'000 + 25}));

TEST(VoltsToCode, RoundsToEvenAndRefusesWhatIsOutside)
{
    EXPECT_EQ(math::VoltsToCode(3, 0.0), 0x8000);  // ±10 V mid-scale
    EXPECT_EQ(math::VoltsToCode(3, 10.0), 0xFFFF); // the top clamps
    EXPECT_EQ(math::VoltsToCode(3, -10.0), 0);
    EXPECT_EQ(math::VoltsToCode(0, 5.0 / 65536 * 2.5), 2); // tie: to even
    EXPECT_EQ(math::VoltsToCode(0, 5.0 / 65536 * 3.5), 4);
    EXPECT_EQ(math::VoltsToCode(1, 10.000001), -1);
    EXPECT_EQ(math::VoltsToCode(2, -5.5), -1);
    EXPECT_EQ(math::VoltsToCode(4, 1.0), -1); // a current range
}

} // namespace
} // namespace vorlix_test
