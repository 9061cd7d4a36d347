// The poll's tick source: deadlines that skip a stall instead of bursting, and ticks merged
// while the owning thread is busy.
#include "bitwatch/TickSource.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bitwatch::NextDeadline;
using bitwatch::TickSource;

struct DeadlineCase {
    const char *name;
    std::chrono::microseconds previous; // the deadline just slept to
    std::chrono::microseconds now;      // when the thread looks again
    std::chrono::microseconds next;
};

class NextDeadlineTest : public testing::TestWithParam<DeadlineCase> {};

TEST_P(NextDeadlineTest, LiesPastNowOnThePeriodGrid)
{
    const DeadlineCase &c = GetParam();
    EXPECT_EQ(NextDeadline(c.previous, c.now, 1ms), c.next);
}

INSTANTIATE_TEST_SUITE_P(Bitwatch, NextDeadlineTest,
                         testing::Values(DeadlineCase{"WokeOnTime", 5000us, 5060us, 6000us},
                                         DeadlineCase{"NextAlreadyDue", 5000us, 6000us, 7000us},
                                         DeadlineCase{"OnePeriodLate", 5000us, 6200us, 7000us},
                                         DeadlineCase{"LongStallSkipsMissedTicks", 5000us, 155300us,
                                                      156000us}),
                         [](const auto &info) { return std::string(info.param.name); });

// The test's thread stands for a window's thread that is busy for several periods: the ticks
// that fall due meanwhile reach it as one tick when its event loop runs again.
TEST(TickSource, MergesTicksWhileTheOwnerIsBusy)
{
    TickSource source(1ms);
    int ticks = 0;
    QObject::connect(&source, &TickSource::timeout, [&ticks] { ++ticks; });
    source.SetEnabled(true);
    const auto busyUntil = std::chrono::steady_clock::now() + 6ms;
    while (std::chrono::steady_clock::now() < busyUntil)
        std::this_thread::yield();
    QCoreApplication::processEvents();
    source.SetEnabled(false);

    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(source.Posted(), 1u);
    EXPECT_GE(source.Deadlines(), 5u);
}

} // namespace
