// Measurements against signals whose answers are known: a sampled cosine (frequency, period,
// mean 0, RMS amplitude / sqrt 2), a square wave of 25 % duty (mean, RMS, rise time of one
// point), a linear ramp (rise time 10 % to 90 %), a flat level (no period), a stretch cut out
// of a longer signal, and the statistics over several captures.
#include "cardscope/Measure.h"

#include "board/Ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace cardscope {
namespace {

constexpr uint32_t ClockHz = 1'000'000; // a cycle is a microsecond

// `value(i)` at points 0, dt, 2 dt, ... before `to`.
template <class F> std::vector<Held> Sampled(int64_t dt, int64_t to, F value)
{
    std::vector<Held> steps;
    for (int64_t t = 0, i = 0; t < to; t += dt, ++i)
        steps.push_back({t, value(i)});
    return steps;
}

TEST(Measure, ACosineGivesItsFrequencyMeanAndRms)
{
    // 4 V amplitude, 40 points a period of 10 us each: 2500 Hz; ten whole periods.
    const auto steps = Sampled(10, 4000, [](int64_t i) {
        return 4.0 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / 40);
    });
    const Measurements m = Measure(steps, 0, 4000, ClockHz);
    EXPECT_DOUBLE_EQ(m.maximum, 4.0);
    EXPECT_DOUBLE_EQ(m.minimum, -4.0);
    EXPECT_DOUBLE_EQ(m.peakToPeak, 8.0);
    EXPECT_NEAR(m.mean, 0.0, 1e-12);
    EXPECT_NEAR(m.rms, 4.0 / std::numbers::sqrt2, 1e-12);
    EXPECT_NEAR(m.period, 400e-6, 1e-15);
    EXPECT_NEAR(m.frequency, 2500.0, 1e-6);
}

TEST(Measure, ASquareWaveGivesItsDutyInTheMeanAndARiseOfOnePoint)
{
    // 1 V for 10 points, 0 V for 30: a quarter of the time high; a point every 5 us.
    const auto steps = Sampled(5, 2000, [](int64_t i) { return i % 40 < 10 ? 1.0 : 0.0; });
    const Measurements m = Measure(steps, 0, 2000, ClockHz);
    EXPECT_DOUBLE_EQ(m.mean, 0.25);
    EXPECT_DOUBLE_EQ(m.rms, 0.5);
    EXPECT_NEAR(m.period, 200e-6, 1e-15);
    EXPECT_NEAR(m.riseTime, 5e-6, 1e-15); // from the last low point to the first high one
}

TEST(Measure, ALinearRampRisesFromTenToNinetyPercentInEightTenthsOfItsLength)
{
    // 0 to 10 V in 101 points of 1 us: 1 V (10 %) at point 10, 9 V (90 %) at point 90.
    const auto steps = Sampled(1, 101, [](int64_t i) { return static_cast<double>(i) / 10; });
    const Measurements m = Measure(steps, 0, 101, ClockHz);
    EXPECT_NEAR(m.riseTime, 80e-6, 1e-15);
    EXPECT_TRUE(std::isnan(m.period)); // one rise is no period
}

TEST(Measure, AFlatLevelHasNoPeriodAndNoRise)
{
    const std::vector<Held> steps{{0, 2.5}, {100, 2.5}};
    const Measurements m = Measure(steps, 0, 200, ClockHz);
    EXPECT_DOUBLE_EQ(m.mean, 2.5);
    EXPECT_DOUBLE_EQ(m.peakToPeak, 0.0);
    EXPECT_TRUE(std::isnan(m.frequency));
    EXPECT_TRUE(std::isnan(m.riseTime));
}

TEST(Measure, OnlyTheStretchAskedForCountsAndUnknownTimeIsLeftOut)
{
    // 0 V until 100, unknown from 100 to 200, 3 V from 200 on; measured over [50, 250).
    const std::vector<Held> steps{{0, 0.0}, {100, NoMeasure}, {200, 3.0}, {300, 9.0}};
    const Measurements m = Measure(steps, 50, 250, ClockHz);
    EXPECT_DOUBLE_EQ(m.maximum, 3.0); // 9 V comes after the stretch
    EXPECT_DOUBLE_EQ(m.mean, 1.5);    // 50 cycles at 0 V, 50 at 3 V
}

TEST(HeldValues, TheEnteringValueThenEachPointOfTheDac)
{
    Timeline record;
    CardStatus status;
    status.clockHz = ClockHz;
    for (int d = 0; d < DacCount; ++d) {
        status.dacCode[d] = board::MidScaleCode;
        status.dacRange[d] = board::RangeBip10V;
    }
    record.Start(status, {});
    record.Add(std::vector<Event>{{10, 0, 0xC000, 1, EventKind::Played},
                                  {20, 0, 0x4000, 2, EventKind::Played},
                                  {30, 0, 0x0000, 1, EventKind::Played}},
               1);
    record.AdvanceTo(100);
    const auto traces = HeldValues(record, 15, 100, 1000);
    ASSERT_TRUE(traces);
    const std::vector<Held> &held = (*traces)[1];
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].time, 15);
    EXPECT_DOUBLE_EQ(held[0].value, 5.0);
    EXPECT_EQ(held[1].time, 30);
    EXPECT_DOUBLE_EQ(held[1].value, -10.0);
    EXPECT_EQ((*traces)[2].size(), 2u);
    EXPECT_EQ((*traces)[0].size(), 1u);          // untouched: the entering value alone
    EXPECT_FALSE(HeldValues(record, 0, 100, 1)); // more events than allowed
}

TEST(MeasureStatistics, MeanLeastAndGreatestOverTheCapturesLeavingOutNothingMeasured)
{
    MeasureStatistics stats;
    for (const double f : {1000.0, 1100.0, NoMeasure, 900.0}) {
        Measurements m;
        m.frequency = f;
        stats.Add(m);
    }
    EXPECT_EQ(stats.frequency.count, 3u);
    EXPECT_DOUBLE_EQ(stats.frequency.mean, 1000.0);
    EXPECT_DOUBLE_EQ(stats.frequency.minimum, 900.0);
    EXPECT_DOUBLE_EQ(stats.frequency.maximum, 1100.0);
    EXPECT_EQ(stats.period.count, 0u);
}

} // namespace
} // namespace cardscope
