// The poll's tick source: deadlines that skip a stall instead of bursting, ticks merged while
// the owning thread is busy, and a gate that keeps a still owner asleep, on a clock that the
// test moves.
#include "bitwatch/TickSource.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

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

// A clock that only the test moves. The tick thread sleeps on it; AwaitAsleep tells when the
// thread has dealt with every deadline up to now and sleeps toward the next.
class ManualTickClock final : public bitwatch::TickClock {
public:
    std::chrono::nanoseconds Now() override
    {
        const std::lock_guard lock(mutex_);
        return now_;
    }

    void SleepUntil(std::chrono::nanoseconds deadline, const std::atomic<bool> &stop) override
    {
        std::unique_lock lock(mutex_);
        asleepUntil_ = deadline;
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= deadline || stop.load(); });
        --sleepers_;
    }

    void Interrupt() override
    {
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    void Advance(std::chrono::nanoseconds by)
    {
        const std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }

    bool AwaitAsleep()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return sleepers_ > 0 && asleepUntil_ > now_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds now_{0};
    std::chrono::nanoseconds asleepUntil_{0};
    int sleepers_ = 0;
};

// What the window's thread does, one letter a step: 'A' lets one period pass on the clock
// while the thread is busy (and, with a gate, nothing new for it), 'S' a stall of 150.3
// periods at once, 'M' one period at whose end the gate says the owner has something to do,
// 'W' the owner asks for the next deadline, 'P' the thread handles its events.
struct TickCase {
    const char *name;
    bool gate; // the source asks a gate at each deadline
    const char *steps;
    uint64_t deadlines; // deadlines the tick thread woke at
    uint64_t gated;     // of them, those the gate let pass
    uint64_t posted;
    int ticks; // timeout() on the window's thread
};

class TickTest : public testing::TestWithParam<TickCase> {};

TEST_P(TickTest, MergesTicksDueWhileTheOwnerIsBusyAndPostsOnlyWhatTheGateLets)
{
    const TickCase &c = GetParam();
    ManualTickClock clock;
    TickSource source(1ms, TickSource::Mode::Threaded, nullptr, &clock);
    std::atomic<bool> moved{false};
    std::atomic<uint64_t> asked{0};
    if (c.gate) {
        source.SetGate([&] {
            asked.fetch_add(1);
            return moved.exchange(false);
        });
    }
    int ticks = 0;
    QObject::connect(&source, &TickSource::timeout, [&ticks] { ++ticks; });
    source.SetEnabled(true);
    ASSERT_TRUE(clock.AwaitAsleep());

    for (const char *step = c.steps; *step != '\0'; ++step) {
        if (*step == 'P') {
            QCoreApplication::sendPostedEvents(&source);
            continue;
        }
        if (*step == 'W') {
            source.Wake();
            continue;
        }
        moved = *step == 'M';
        clock.Advance(*step == 'S' ? 150300us : 1000us);
        ASSERT_TRUE(clock.AwaitAsleep());
    }
    source.SetEnabled(false);

    EXPECT_EQ(source.Deadlines(), c.deadlines);
    // A gate is asked at every deadline, also when the tick is due anyway.
    EXPECT_EQ(asked.load(), c.gate ? c.deadlines : 0);
    EXPECT_EQ(source.Gated(), c.gated);
    EXPECT_EQ(source.Posted(), c.posted);
    EXPECT_EQ(ticks, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Bitwatch, TickTest,
    testing::Values(TickCase{"EachTickHandledInTime", false, "APAPAP", 3, 0, 3, 3},
                    TickCase{"BusyForSixPeriods", false, "AAAAAAP", 6, 0, 1, 1},
                    TickCase{"OneMoreAfterTheMergedTick", false, "AAAPAP", 4, 0, 2, 2},
                    TickCase{"NoTickWhileStillBusy", false, "AAA", 3, 0, 1, 0},
                    TickCase{"LongStallWakesOnce", false, "SP", 1, 0, 1, 1},
                    TickCase{"GatedStillOwnerIsNeverWoken", true, "AAAAP", 4, 4, 0, 0},
                    TickCase{"GatedOneTickForAMove", true, "AMAP", 3, 2, 1, 1},
                    TickCase{"GatedWakeTicksTheNextDeadlineOnly", true, "WAAP", 2, 1, 1, 1},
                    TickCase{"GatedMovesWhileBusyMerge", true, "MMMP", 3, 0, 1, 1},
                    TickCase{"GatedWakeAndMoveTickOnce", true, "WMP", 1, 0, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The program's own tick, on the real clock and the window thread's real event loop: it ticks
// there, and a tick source disabled or destroyed leaves nothing behind that ticks.
TEST(BitwatchTick, TicksOnTheOwningThreadsLoopUntilDisabled)
{
    for (int round = 0; round < 2; ++round) {
        TickSource source(1ms);
        int ticks = 0;
        QObject::connect(&source, &TickSource::timeout, [&ticks] { ++ticks; });
        source.SetEnabled(true);
        QTimer guard; // only a tick that never comes gets near it
        guard.setSingleShot(true);
        guard.start(10s);
        while (ticks < 3 && guard.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_GE(ticks, 3);
        EXPECT_GE(source.Deadlines(), source.Posted());
        source.SetEnabled(false);
        const int stopped = ticks;
        QCoreApplication::processEvents();
        EXPECT_EQ(ticks, stopped);
    }
}

} // namespace
