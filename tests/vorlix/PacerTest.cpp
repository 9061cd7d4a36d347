// FIFO, pacer, status bits and the registers around them, on the manual clock.
#include "SimFixture.h"

#include <numeric>

namespace vorlix_test {
namespace {

using board::FifoRegister;
using board::StatusFifoEmpty;
using board::StatusFifoWantsWords;
using board::StatusRegister;

struct PacerCase {
    uint32_t hz;        // pacer ticks per second
    uint32_t pointSize; // words per tick
    uint32_t queued;    // words in the FIFO before the pacer starts
    std::chrono::nanoseconds elapsed;
    uint64_t played; // words taken by then
    uint64_t underruns;
};

void PrintTo(const PacerCase &c, std::ostream *os)
{
    *os << c.hz << " Hz x" << c.pointSize << " from " << c.queued << " words for "
        << c.elapsed.count() << " ns";
}

class PacerRate : public SimTest, public ::testing::WithParamInterface<PacerCase> {};
class Fifo : public SimTest {};

TEST_P(PacerRate, TakesPointSizeWordsPerTick)
{
    const PacerCase c = GetParam();
    Fill(Board0, c.queued);
    StartPacer(Board0, c.hz, c.pointSize);
    sim::AdvanceClock(c.elapsed);
    EXPECT_EQ(sim::WordsPlayed(Board0), c.played);
    EXPECT_EQ(PIO_In32(Board0, FifoRegister), c.queued - c.played);
    EXPECT_EQ(sim::Underruns(Board0), c.underruns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacerRate,
    ::testing::Values(PacerCase{1000, 1, 100, 10ms, 10, 0},        // exactly on tick 10
                      PacerCase{1000, 1, 100, 9'999'999ns, 9, 0},  // just before it
                      PacerCase{1000, 3, 100, 10ms, 30, 0},        // three words a tick
                      PacerCase{1000, 8, 100, 12ms, 96, 0},        // the largest point size
                      PacerCase{1'000'000, 1, 5000, 1ms, 1000, 0}, // the stream's 1 MHz
                      PacerCase{3, 1, 100, 1s, 3, 0},       // a divider that is not a round number
                      PacerCase{1000, 2, 5, 5ms, 4, 3},     // 2 full ticks; the half point waits
                      PacerCase{1000, 1, 0, 1s, 0, 1000})); // empty all along: every tick counts

TEST_F(Fifo, SmallClockStepsDoNotDrift)
{
    // 0.3 ms steps never land on a tick; a model that moved its time to "now" would lose the
    // remainder every step.
    Fill(Board0, 100);
    StartPacer(Board0, 1000);
    for (int i = 0; i < 100; ++i) {
        sim::AdvanceClock(300us);
        PIO_In32(Board0, StatusRegister);
    }
    EXPECT_EQ(sim::WordsPlayed(Board0), 30u);
}

TEST_F(Fifo, NewDividerRunsFromTheMomentOfWriting)
{
    Fill(Board0, 100);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(2500us); // 2 ticks under 1 kHz, half a period pending
    ASSERT_EQ(PIO_Out32(Board0, board::RateDividerRegister, sim::DefaultClockHz / 2000), VORLIX_OK);
    EXPECT_EQ(sim::WordsPlayed(Board0), 2u);
    sim::AdvanceClock(499us);
    EXPECT_EQ(sim::WordsPlayed(Board0), 2u); // first 2 kHz tick is 0.5 ms after the write
    sim::AdvanceClock(1us);
    EXPECT_EQ(sim::WordsPlayed(Board0), 3u);
    ASSERT_EQ(PIO_Out32(Board0, board::RateDividerRegister, 0), VORLIX_OK);
    sim::AdvanceClock(1s);
    EXPECT_EQ(sim::WordsPlayed(Board0), 3u); // divider 0 stopped it
    EXPECT_EQ(sim::RateDivider(Board0), 0u);
}

// Writes of one burst with the clock moving between them: each tick finds exactly the words
// written before it, so an underrun between two writes is counted however few ticks it lasts.
struct GapCase {
    const char *name;
    uint32_t queued; // words in the FIFO when the pacer starts at 1 kHz
    uint32_t before; // words written right after
    std::chrono::nanoseconds gap;
    uint32_t after;  // words written after the gap
    uint64_t played; // by the end of the gap
    uint64_t underruns;
};

class WritesAroundAGap : public SimTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(WritesAroundAGap, CountEveryTickThatFoundTooFewWords)
{
    const GapCase c = GetParam();
    Fill(Board0, c.queued);
    StartPacer(Board0, 1000);
    Fill(Board0, c.before);
    sim::AdvanceClock(c.gap);
    Fill(Board0, c.after);
    EXPECT_EQ(PIO_In32(Board0, FifoRegister), c.queued + c.before + c.after - c.played);
    EXPECT_EQ(sim::WordsPlayed(Board0), c.played);
    EXPECT_EQ(sim::Underruns(Board0), c.underruns);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WritesAroundAGap,
    ::testing::Values(GapCase{"OneEmptyTick", 2, 3, 6500us, 3, 5, 1}, // five words for six ticks
                      GapCase{"JustEnough", 2, 3, 5500us, 3, 5, 0},   // five words for five ticks
                      GapCase{"ManyEmptyTicks", 0, 1, 31500us, 30, 1,
                              30}, // a group's worth after a gap
                      GapCase{"NothingBefore", 0, 0, 2500us, 1, 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Fifo, PointSizeChangeAppliesFromTheWrite)
{
    Fill(Board0, 100);
    StartPacer(Board0, 1000, 1);
    sim::AdvanceClock(3ms);
    ASSERT_EQ(PIO_Out32(Board0, board::PointSizeRegister, 4), VORLIX_OK);
    sim::AdvanceClock(2ms);
    EXPECT_EQ(sim::WordsPlayed(Board0), 3u + 2 * 4);
    EXPECT_EQ(sim::PointSize(Board0), 4u);
}

// Status bits at levels around the threshold of a small FIFO.
struct StatusCase {
    uint32_t level;
    uint32_t status;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << "level " << c.level;
}

class StatusBits : public SimTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusBits, FollowTheLevel)
{
    sim::BoardSetup small;
    small.fifoCapacity = 64;
    small.irqThreshold = 48;
    sim::SetBoards({small});
    Fill(Board0, GetParam().level);
    EXPECT_EQ(PIO_In32(Board0, StatusRegister), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Levels, StatusBits,
                         ::testing::Values(StatusCase{0, StatusFifoWantsWords | StatusFifoEmpty},
                                           StatusCase{1, StatusFifoWantsWords},
                                           StatusCase{48, StatusFifoWantsWords}, StatusCase{49, 0},
                                           StatusCase{64, 0}));

TEST_F(Fifo, StatusCatchesThePacerUp)
{
    Fill(Board0, sim::DefaultIrqThreshold + 1);
    EXPECT_EQ(PIO_In32(Board0, StatusRegister), 0u);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(1ms);
    EXPECT_EQ(PIO_In32(Board0, StatusRegister), StatusFifoWantsWords);
}

TEST_F(Fifo, FullFifoRefusesAWriteAndChangesNothing)
{
    Fill(Board0, sim::DefaultFifoCapacity);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(1, 7)), VORLIX_ERROR_FIFO_FULL);
    EXPECT_EQ(PIO_In32(Board0, FifoRegister), sim::DefaultFifoCapacity);
    EXPECT_EQ(sim::FifoWrites(Board0), sim::DefaultFifoCapacity + 1u);
    // One tick makes room for exactly one word: the refused word was not queued.
    sim::RecordPlayed(true);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(1ms);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(1, 9)), VORLIX_OK);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(1, 9)), VORLIX_ERROR_FIFO_FULL);
    sim::AdvanceClock(std::chrono::milliseconds(sim::DefaultFifoCapacity));
    EXPECT_EQ(sim::Played(Board0, 1), std::vector<uint16_t>{9});
}

TEST_F(Fifo, AFullLookingFifoCatchesUpBeforeRefusing)
{
    // Fewer than 32 writes since the last catch-up: the write itself must see the room.
    sim::BoardSetup small;
    small.fifoCapacity = 16;
    small.irqThreshold = 8;
    sim::SetBoards({small});
    Fill(Board0, 16);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(2ms);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, 1), VORLIX_OK);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, 2), VORLIX_OK);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, 3), VORLIX_ERROR_FIFO_FULL);
}

TEST_F(Fifo, WordsReachTheDacTheyNameAWholePointATick)
{
    // 999 words over DACs 1, 4 and 7, three to a tick, each DAC counting up from its own base,
    // then the first word of a point that never gets whole: it waits in the FIFO.
    constexpr int dacs[] = {1, 4, 7};
    constexpr uint32_t words = 999;
    sim::RecordPlayed(true);
    for (uint32_t i = 0; i < words; ++i) {
        const int dac = dacs[i % 3];
        ASSERT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(dac, 1000u * dac + i / 3)), VORLIX_OK);
    }
    ASSERT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(1, 0xFFFF)), VORLIX_OK); // word 1000
    StartPacer(Board0, 1000, 3);
    sim::AdvanceClock(334ms);
    EXPECT_EQ(sim::WordsPlayed(Board0), words);
    EXPECT_EQ(sim::FifoLevel(Board0), 1u);
    EXPECT_EQ(sim::Underruns(Board0), 1u); // tick 334 found a third of a point
    for (int dac : dacs) {
        std::vector<uint16_t> expected(words / 3);
        std::iota(expected.begin(), expected.end(), uint16_t(1000 * dac));
        EXPECT_EQ(sim::Played(Board0, dac), expected) << "DAC " << dac;
        EXPECT_EQ(sim::DacCode(Board0, dac), expected.back());
    }
    // The rest of the point arrives: it plays whole at the next tick.
    ASSERT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(4, 0xFFFF)), VORLIX_OK);
    ASSERT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(7, 0xFFFF)), VORLIX_OK);
    sim::AdvanceClock(1ms);
    EXPECT_EQ(sim::WordsPlayed(Board0), words + 3);
    for (int dac : dacs)
        EXPECT_EQ(sim::DacCode(Board0, dac), 0xFFFF) << "DAC " << dac;
    for (int dac : {0, 2, 3, 5, 6}) {
        EXPECT_TRUE(sim::Played(Board0, dac).empty());
        EXPECT_EQ(sim::DacCode(Board0, dac), board::MidScaleCode);
    }
}

TEST_F(Fifo, WordsWithoutAValidChipSelectAreConsumedWithoutEffect)
{
    for (uint32_t chip : {0u, 1u, 3u, 8u, 15u})
        ASSERT_EQ(PIO_Out32(Board0, FifoRegister, (chip << board::FifoChipSelectShift) | 0x1234),
                  VORLIX_OK);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(5ms);
    EXPECT_EQ(sim::WordsPlayed(Board0), 5u);
    for (int dac = 0; dac < board::DacCount; ++dac)
        EXPECT_EQ(sim::DacCode(Board0, dac), board::MidScaleCode) << dac;
}

TEST_F(Fifo, StreamingOneBoardLeavesTheOtherAlone)
{
    Fill(Board0, 100);
    StartPacer(Board0, 1000, 2);
    ASSERT_EQ(PIO_Out32(Board0, board::InterruptControlRegister, board::InterruptFifoEnable),
              VORLIX_OK);
    sim::AdvanceClock(10ms);
    EXPECT_EQ(sim::WordsPlayed(Board0), 20u);
    EXPECT_EQ(PIO_In32(Board1, FifoRegister), 0u);
    EXPECT_EQ(sim::RateDivider(Board1), 0u);
    EXPECT_EQ(sim::PointSize(Board1), 1u);
    EXPECT_FALSE(sim::IrqEnabled(Board1));
    EXPECT_EQ(sim::FifoWrites(Board1), 0u);
    EXPECT_EQ(sim::Underruns(Board1), 0u);
}

// Register map: what each offset gives on read and on write.
struct RegisterCase {
    uint32_t offset;
    uint32_t readValue;   // at power-up
    uint32_t writeResult; // writing 1 to it
};

void PrintTo(const RegisterCase &c, std::ostream *os)
{
    *os << "offset " << c.offset;
}

class Registers : public SimTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, ReadAndWriteAsMapped)
{
    const RegisterCase c = GetParam();
    EXPECT_EQ(PIO_In32(Board0, c.offset), c.readValue);
    EXPECT_EQ(PIO_Out32(Board0, c.offset, 1), c.writeResult);
}

INSTANTIATE_TEST_SUITE_P(
    Map, Registers,
    ::testing::Values(RegisterCase{board::SetupRegister, 0, VORLIX_OK}, // write-only
                      RegisterCase{StatusRegister, StatusFifoWantsWords | StatusFifoEmpty,
                                   VORLIX_ERROR_INVALID_OFFSET},
                      RegisterCase{board::RateDividerRegister, 0, VORLIX_OK},
                      RegisterCase{board::ClockRateRegister, sim::DefaultClockHz,
                                   VORLIX_ERROR_INVALID_OFFSET},
                      RegisterCase{board::InterruptControlRegister, 0, VORLIX_OK},
                      RegisterCase{board::PortARegister, 0, VORLIX_OK},
                      RegisterCase{board::DioControlRegister, 0, VORLIX_OK},
                      RegisterCase{FifoRegister, 0, VORLIX_OK},
                      RegisterCase{board::PointSizeRegister, 0, VORLIX_OK},
                      RegisterCase{board::FifoSizeRegister, sim::DefaultFifoCapacity,
                                   VORLIX_ERROR_INVALID_OFFSET}));

TEST_F(Fifo, PointSizeOutsideOneToEightIsRefused)
{
    ASSERT_EQ(PIO_Out32(Board0, board::PointSizeRegister, 5), VORLIX_OK);
    for (uint32_t bad : {0u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(PIO_Out32(Board0, board::PointSizeRegister, bad), VORLIX_ERROR_INVALID_VALUE);
        EXPECT_EQ(sim::PointSize(Board0), 5u);
    }
}

TEST_F(Fifo, ReadWriteRegistersKeepEveryBit)
{
    for (uint32_t offset : {board::InterruptControlRegister, board::DioControlRegister}) {
        ASSERT_EQ(PIO_Out32(Board0, offset, 0xA5A5F00Fu), VORLIX_OK);
        EXPECT_EQ(PIO_In32(Board0, offset), 0xA5A5F00Fu) << offset;
    }
}

} // namespace
} // namespace vorlix_test
