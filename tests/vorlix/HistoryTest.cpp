// What a bench reads off a card: its history of points, its status, and one board's reset.
#include "SimFixture.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "vorlix/CardState.h"

namespace {
std::atomic<uint64_t> OverBudget{0};
} // namespace

// Called by the library as each change is about to be published (vorlix/Card.h), in every test
// of this program.
extern "C" void vorlix_before_publish(const vorlix::CardState *next,
                                      const vorlix::CardState *published);
extern "C" void vorlix_before_publish(const vorlix::CardState *next,
                                      const vorlix::CardState *published)
{
    if (next->generation == published->generation &&
        next->historyNext - published->historyNext > vorlix::MaxPointsPerChange)
        OverBudget.fetch_add(1);
}

namespace vorlix_test {

uint64_t TakeChangesOverThePointBudget()
{
    return OverBudget.exchange(0);
}

namespace {

using sim::Point;
using sim::PointKind;

class History : public SimTest {
protected:
    // Every point kept since power-up, after the PowerUp point that starts it.
    static std::vector<Point> Since(uint64_t from)
    {
        sim::HistoryRead read = sim::HistorySince(Board0, from, 1'000'000);
        EXPECT_EQ(read.lost, 0u);
        return read.points;
    }
    uint64_t start_ = 0;
    void SetUp() override
    {
        SimTest::SetUp();
        sim::BoardStatus s;
        ASSERT_TRUE(sim::ReadStatus(Board0, s));
        start_ = s.historyNext;
    }
};

constexpr int64_t CyclesPerMs = sim::DefaultClockHz / 1000; // 1 kHz pacer: one tick a ms

TEST_F(History, RecordsEveryOutputWithItsCycle)
{
    // Four words for DACs 0, 1, 2 and 0, three a tick at 1 kHz: one full tick, then ticks
    // that find a third of a point and play nothing.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(PIO_Out32(Board0, board::FifoRegister, DacWord(i % 3, 100 + uint32_t(i))),
                  VORLIX_OK);
    StartPacer(Board0, 1000, 3);
    sim::AdvanceClock(2500us);
    DAC_OutputCounts(Board0, 5, 0x1111);
    DAC_SetRange1(Board0, 6, 1);
    PIO_Out32(Board0, board::PortARegister, 0x81);
    PIO_Out32(Board0, board::DioControlRegister, board::DioPortAOutput);
    sim::SetPortAInputs(Board0, 0x03); // driven: the lines do not change
    PIO_Out32(Board0, board::DioControlRegister, 0);
    sim::AdvanceClock(2ms);
    PIO_In32(Board0, board::StatusRegister);

    const int64_t t0 = 0; // the pacer started at 0 on the manual clock
    const int64_t now1 = 2500 * CyclesPerMs / 1000;
    const std::vector<Point> expected = {
        {t0 + CyclesPerMs, 0, 100, 0, PointKind::Played},
        {t0 + CyclesPerMs, 0, 101, 1, PointKind::Played},
        {t0 + CyclesPerMs, 0, 102, 2, PointKind::Played},
        {t0 + 2 * CyclesPerMs, CyclesPerMs, 1, 0, PointKind::Underrun}, // 1 tick, 1 ms
        {now1, 0, 0x1111, 5, PointKind::Set},
        {now1, 0, 1, 6, PointKind::Range},
        {now1, 0, 0x81 | sim::PortADriven, 0, PointKind::PortA},
        {now1, 0, 0x03, 0, PointKind::PortA},
        {t0 + 3 * CyclesPerMs, 2 * CyclesPerMs, 2, 0, PointKind::Underrun}, // ticks 3 and 4
    };
    EXPECT_EQ(Since(start_), expected);
    EXPECT_EQ(sim::Underruns(Board0), 3u);
}

TEST_F(History, ACursorReadsEveryPointOnceAndCountsWhatWasOverwritten)
{
    // A fast pacer and a FIFO refilled as a stream would, read in small slices as it goes.
    sim::BoardSetup setup;
    setup.fifoCapacity = 4096;
    setup.irqThreshold = 2048;
    sim::SetBoards({setup});
    StartPacer(Board0, 1'000'000);
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(Board0, status));
    uint64_t cursor = status.historyNext;
    uint64_t nextCode = 0;
    uint64_t seen = 0;
    for (int round = 0; round < 64; ++round) {
        const uint32_t room = 4096 - PIO_In32(Board0, board::FifoRegister);
        for (uint32_t i = 0; i < room; ++i)
            PIO_Out32(Board0, board::FifoRegister, DacWord(0, uint32_t(nextCode++)));
        sim::AdvanceClock(2ms);
        for (;;) {
            const sim::HistoryRead read = sim::HistorySince(Board0, cursor, 1000);
            ASSERT_EQ(read.lost, 0u);
            ASSERT_EQ(read.first, cursor);
            ASSERT_EQ(read.next, cursor + read.points.size());
            for (const Point &p : read.points) {
                if (p.kind == PointKind::Played) {
                    ASSERT_EQ(p.value, uint16_t(seen)); // each once, in order
                    ++seen;
                }
            }
            cursor = read.next;
            if (read.points.empty())
                break;
        }
    }
    EXPECT_EQ(seen, sim::WordsPlayed(Board0));

    // Left unread for longer than the history holds: the cursor jumps to the oldest point kept
    // and says how many it missed.
    sim::BoardStatus s;
    for (int round = 0; round < 600; ++round) {
        const uint32_t room = 4096 - PIO_In32(Board0, board::FifoRegister);
        for (uint32_t i = 0; i < room; ++i)
            PIO_Out32(Board0, board::FifoRegister, DacWord(0, 0));
        sim::AdvanceClock(2ms);
    }
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    const sim::HistoryRead late = sim::HistorySince(Board0, cursor, 10);
    EXPECT_EQ(late.first + sim::HistoryCapacity - vorlix::MaxPointsPerChange, s.historyNext);
    EXPECT_EQ(late.lost, late.first - cursor);
    EXPECT_EQ(late.points.size(), 10u);
}

// A starving card read again and again: the first look shows the underrun so far, the looks
// after it add a point only once the run has gone on a millisecond more, so a reader polling
// fast neither floods the record nor fails to catch up; every tick is in the history in the end.
TEST_F(History, ReadersPollingAStarvingCardAddAPointAMillisecondAtMost)
{
    StartPacer(Board0, 1'000'000); // a tick a microsecond, the FIFO empty
    sim::AdvanceClock(10us);
    uint64_t cursor = start_;
    std::vector<Point> seen = sim::HistorySince(Board0, cursor, 1000).points;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, PointKind::Underrun); // shown at once
    cursor = sim::HistorySince(Board0, cursor, 1000).next;
    for (int look = 0; look < 3000; ++look) { // 3 ms, a look every microsecond
        sim::AdvanceClock(1us);
        const sim::HistoryRead read = sim::HistorySince(Board0, cursor, 1000);
        seen.insert(seen.end(), read.points.begin(), read.points.end());
        cursor = read.next;
        sim::BoardStatus s;
        ASSERT_TRUE(sim::ReadStatus(Board0, s)); // a status is a look too
    }
    const auto underrunPoints = [&seen] {
        return std::count_if(seen.begin(), seen.end(),
                             [](const Point &p) { return p.kind == PointKind::Underrun; });
    };
    EXPECT_LE(underrunPoints(), 5);
    // The pacer stopped, the next look shows the rest: the points hold every underrun tick.
    PIO_Out32(Board0, board::RateDividerRegister, 0);
    const sim::HistoryRead rest = sim::HistorySince(Board0, cursor, 1000);
    seen.insert(seen.end(), rest.points.begin(), rest.points.end());
    uint64_t ticks = 0;
    for (const Point &p : seen)
        if (p.kind == PointKind::Underrun)
            ticks += p.value;
    EXPECT_EQ(ticks, sim::Underruns(Board0));
}

// A catch-up that plays a FIFO's worth of points and then an underrun long enough for many
// underrun points is published in steps that each stay within what readers leave aside.
TEST_F(History, ALongCatchUpIsPublishedInStepsReadersLeaveAside)
{
    sim::BoardSetup setup;
    setup.fifoCapacity = 16'384;
    sim::SetBoards({setup});
    Fill(Board0, 16'000);
    PIO_Out32(Board0, board::RateDividerRegister, 1); // a tick every cycle
    sim::AdvanceClock(2s);                            // 80 million ticks, nearly all underruns
    sim::BoardStatus s;
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    EXPECT_EQ(s.wordsPlayed, 16'000u);
    EXPECT_EQ(TakeChangesOverThePointBudget(), 0u);
}

TEST_F(History, BetweenTwoCyclesAndTheNewest)
{
    StartPacer(Board0, 1000);
    Fill(Board0, 10);
    sim::AdvanceClock(10ms);
    const std::vector<Point> middle =
        sim::HistoryBetween(Board0, 3 * CyclesPerMs, 6 * CyclesPerMs, 100);
    ASSERT_EQ(middle.size(), 3u);
    EXPECT_EQ(middle.front().cycle, 3 * CyclesPerMs);
    EXPECT_EQ(middle.back().cycle, 5 * CyclesPerMs);
    EXPECT_EQ(sim::HistoryBetween(Board0, 3 * CyclesPerMs, 6 * CyclesPerMs, 2).size(), 2u);

    const std::vector<Point> newest = sim::HistoryNewest(Board0, 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].value, 8);
    EXPECT_EQ(newest[1].value, 9);
}

TEST(HistoryRace, AReaderRacingTheStreamNeverSeesATornPoint)
{
    sim::Reset();                     // real clock
    constexpr uint32_t Divider = 100; // 400 kHz
    constexpr uint64_t Total = 400'000;
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(Board0, status));
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        PIO_Out32(Board0, board::RateDividerRegister, Divider);
        for (uint64_t n = 0; n < Total;) {
            const uint32_t room = sim::DefaultFifoCapacity - PIO_In32(Board0, board::FifoRegister);
            for (uint32_t i = 0; i < room && n < Total; ++i, ++n)
                PIO_Out32(Board0, board::FifoRegister, DacWord(int(n % 8), uint32_t(n)));
            std::this_thread::yield();
        }
        done = true;
    });
    // Words carry their number: DAC n % 8, code n % 65536, one a tick. A torn point would
    // break the chain.
    uint64_t cursor = status.historyNext;
    uint64_t expect = 0;
    int64_t lastCycle = -1;
    uint64_t checked = 0;
    // Until the pacer has played every word, with a bound far beyond what that takes (a
    // stalled card fails here instead of hanging).
    constexpr uint64_t MaxReads = 50'000'000;
    for (uint64_t reads = 0; expect < Total; ++reads) {
        ASSERT_LT(reads, MaxReads) << "the stream stopped at word " << expect;
        const sim::HistoryRead read = sim::HistorySince(Board0, cursor, 50'000);
        ASSERT_EQ(read.lost, 0u);
        for (const Point &p : read.points) {
            if (p.kind != PointKind::Played)
                continue;
            ASSERT_EQ(p.value, uint16_t(expect)) << expect;
            ASSERT_EQ(p.dac, expect % 8) << expect;
            if (lastCycle >= 0) {
                ASSERT_EQ((p.cycle - lastCycle) % Divider, 0) << expect;
            }
            ASSERT_GE(p.cycle, lastCycle);
            lastCycle = p.cycle;
            ++expect;
            ++checked;
        }
        cursor = read.next;
    }
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(checked, Total);
    sim::Reset();
}

TEST_F(History, StatusShowsWhatABenchReads)
{
    Fill(Board0, 100);
    StartPacer(Board0, 1000, 2);
    PIO_Out32(Board0, board::InterruptControlRegister, board::InterruptFifoEnable);
    sim::AdvanceClock(30ms); // 60 words
    DAC_OutputCounts(Board0, 7, 0x7777);
    sim::SetPortAInputs(Board0, 0x5A);
    PIO_Out32(Board0, board::PortARegister, 0xC3);
    sim::FailNameCall(Board0, 12);
    sim::DelayIrq(Board0, 1500us);

    sim::BoardStatus s;
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    EXPECT_EQ(s.name, "Simulated card 0");
    EXPECT_EQ(s.clockHz, sim::DefaultClockHz);
    EXPECT_EQ(s.nowCycle, 30 * CyclesPerMs);
    EXPECT_EQ(s.fifoLevel, 40u);
    EXPECT_EQ(s.fifoLowest, 40u);
    EXPECT_EQ(s.fifoAccepted, 100u);
    EXPECT_EQ(s.wordsPlayed, 60u);
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_EQ(s.lastUnderrunCycle, -1);
    EXPECT_EQ(s.rateDivider, sim::DefaultClockHz / 1000);
    EXPECT_DOUBLE_EQ(s.PacerHz(), 1000.0);
    EXPECT_EQ(s.pointSize, 2u);
    EXPECT_TRUE(s.irqEnabled);
    EXPECT_EQ(s.dacCode[7], 0x7777);
    EXPECT_EQ(s.dacRange[7], board::RangeBip10V);
    EXPECT_EQ(s.portALatch, 0xC3u);
    EXPECT_EQ(s.portAInputs, 0x5Au);
    EXPECT_EQ(s.portALines, 0x5Au); // inputs: the port does not drive
    EXPECT_EQ(s.faults.nameCode, 12u);
    EXPECT_EQ(s.faults.lateIrqUs, 1500u);

    sim::AdvanceClock(100ms); // runs dry at 50 ms: 30 empty ticks after it
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    EXPECT_EQ(s.fifoLowest, 0u);
    EXPECT_EQ(s.underruns, 80u);
    EXPECT_EQ(s.lastUnderrunCycle, 130 * CyclesPerMs);
    EXPECT_EQ(s.interrupts, 0u); // the threshold is above the level from the start
}

TEST_F(History, PowerUpOfOneBoardIsSeenByEveryCallerAndReleasesItsWaiter)
{
    DAC_OutputCounts(Board0, 1, 0x1234);
    DAC_OutputCounts(Board1, 1, 0x4321);
    DAC_SetRange1(Board0, 2, 0);
    sim::BoardStatus before;
    ASSERT_TRUE(sim::ReadStatus(Board0, before));
    AsyncWait wait(Board0);
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s));

    sim::PowerUp(Board0);
    EXPECT_EQ(wait.get(), VORLIX_OK);
    sim::BoardStatus after;
    ASSERT_TRUE(sim::ReadStatus(Board0, after));
    EXPECT_EQ(after.generation, before.generation + 1);
    EXPECT_EQ(after.dacCode[1], board::MidScaleCode);
    EXPECT_EQ(after.dacRange[2], board::RangeBip10V);
    EXPECT_EQ(after.name, "Simulated card 0");
    EXPECT_EQ(sim::DacCode(Board1, 1), 0x4321); // the other board is untouched
    const std::vector<Point> points = sim::HistoryNewest(Board0, 1);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].kind, PointKind::PowerUp);
    EXPECT_EQ(points[0].span, sim::DefaultClockHz);
    // The power-up hides nothing: a reader goes on from before it, and loses nothing.
    const sim::HistoryRead read = sim::HistorySince(Board0, before.historyNext - 1, 10);
    EXPECT_EQ(read.lost, 0u);
    ASSERT_EQ(read.points.size(), 2u);
    EXPECT_EQ(read.points[0], (Point{read.points[0].cycle, 0, 0, 2, PointKind::Range}));
    EXPECT_EQ(read.points[1].kind, PointKind::PowerUp);
}

} // namespace
} // namespace vorlix_test
