// The call trace: what each call records, FIFO writes as bursts, the ring's bounds and lost
// records, writers racing each other and a reader, other processes, and a shared file that
// another program wrote into.
#include "Fixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include <sys/wait.h>

namespace scripting_test {
namespace {

// The expected texts below spell these words out in hex: Word(0, 0) is 0x200000, Word(0, 1) is
// 0x200001 and Word(2, 0) is 0x220000. The DAC number thus starts at bit 16, above the counts.
uint32_t Word(int dac, uint32_t counts)
{
    return board::DacFifoWord(dac, counts);
}

// One row is one call and the exact text its record must give. The call runs later, inside the
// test, so building the table touches no card.
struct TracedCase {
    std::string name;
    std::function<void()> call;
    std::string text;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const TracedCase &c)
{
    return os << c.name;
}

// These sit at namespace scope so that the table's lambdas can use them without capturing
// anything. The trace shows such pointers as name and &length, or NULL, never as addresses, which
// keeps the expected texts the same from run to run.
char Name[260];
uint32_t Length = 0;

// Refused calls are rows too, since they must leave a record with their code. A failed read needs
// more than its value: reading offset 1234 and reading board 5 both give 0, and only the second
// text adds (error 1).
std::vector<TracedCase> TracedCases()
{
    return {
        {"HighestBoard", [] { BRD_GetHighestBoardIndex(); }, "BRD_GetHighestBoardIndex() = 1"},
        {"Name", [] { BRD_GetNameA(0, 260, Name, &Length); },
         "BRD_GetNameA(0, 260, name, &length) = 0"},
        {"NameTooSmall", [] { BRD_GetNameA(1, 3, Name, &Length); },
         "BRD_GetNameA(1, 3, name, &length) = 7"},
        {"NameNoBuffer", [] { BRD_GetNameA(0, 260, nullptr, &Length); },
         "BRD_GetNameA(0, 260, NULL, &length) = 6"},
        {"NameOfNoBoard", [] { BRD_GetNameA(9, 260, Name, nullptr); },
         "BRD_GetNameA(9, 260, name, NULL) = 1"},
        {"RangeAll", [] { DAC_SetRange1(0, -1, board::RangeCodeBip10V); },
         "DAC_SetRange1(0, -1, 0x3031E142) = 0"},
        {"RangeBadDac", [] { DAC_SetRange1(0, 8, 2); }, "DAC_SetRange1(0, 8, 2) = 2"},
        {"Volts", [] { DAC_OutputV(1, 3, -2.5); }, "DAC_OutputV(1, 3, -2.5) = 0"},
        {"VoltsNotFinite", [] { DAC_OutputV(0, 3, HUGE_VAL); }, "DAC_OutputV(0, 3, inf) = 4"},
        {"Counts", [] { DAC_OutputCounts(0, 7, 65535); }, "DAC_OutputCounts(0, 7, 65535) = 0"},
        {"CountsTooMany", [] { DAC_OutputCounts(0, 7, 65536); },
         "DAC_OutputCounts(0, 7, 65536) = 4"},
        {"ReadClock", [] { PIO_In32(0, board::ClockRateRegister); },
         "PIO_In32(0, ClockRateRegister) = 40000000"},
        {"ReadStatus", [] { PIO_In32(0, board::StatusRegister); },
         "PIO_In32(0, StatusRegister) = 0x30000000"},
        {"ReadNoBoard", [] { PIO_In32(5, board::StatusRegister); },
         "PIO_In32(5, StatusRegister) = 0 (error 1)"},
        {"ReadUnknownOffset", [] { PIO_In32(0, 1234); }, "PIO_In32(0, 1234) = 0"},
        {"WriteDivider", [] { PIO_Out32(0, board::RateDividerRegister, 0); },
         "PIO_Out32(0, RateDividerRegister, 0) = 0"},
        {"WriteSetup", [] { PIO_Out32(0, board::SetupRegister, board::SetupStream); },
         "PIO_Out32(0, SetupRegister, 0x18) = 0"},
        {"WriteBadPointSize", [] { PIO_Out32(0, board::PointSizeRegister, 9); },
         "PIO_Out32(0, PointSizeRegister, 9) = 4"},
        {"WriteReadOnly", [] { PIO_Out32(0, board::StatusRegister, 1); },
         "PIO_Out32(0, StatusRegister, 0x1) = 5"},
        {"Poll", [] { PIO_PollForIRQ(0, 0); }, "PIO_PollForIRQ(0, 0) = 0"},
        {"Abort", [] { PIO_AbortIRQWait(1, 0); }, "PIO_AbortIRQWait(1, 0) = 0"},
        {"WaitReserved", [] { PIO_WaitForIRQ(0, 7); }, "PIO_WaitForIRQ(0, 7) = 9"},
    };
}

class EveryCall : public PrivateCards, public ::testing::WithParamInterface<TracedCase> {};

TEST_P(EveryCall, IsRecordedWithWhoMadeItItsArgumentsAndResult)
{
    // The clock is moved before the call so that the recorded time can be told from a zero: 1234
    // us is 1,234,000 ns.
    sim::AdvanceClock(1234us);
    GetParam().call();
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    const sim::TracedCall &c = calls[0];
    EXPECT_EQ(c.Text(), GetParam().text);
    EXPECT_EQ(c.pid, getpid());
    EXPECT_EQ(c.thread, gettid());
    // A record keeps at most 16 characters of the program's name, so the expected name is cut to
    // the same length.
    EXPECT_EQ(c.program, std::string(program_invocation_short_name).substr(0, 16));
    EXPECT_EQ(c.timeNs, 1'234'000); // the cards' clock when the call began
    // The record has the very number at which the test's part of the trace begins, so nothing else
    // was recorded before it.
    EXPECT_EQ(c.seq, start_);
}

// GoogleTest accepts only letters, digits and underscores in a test's name, so the name of each
// row has to keep to them.
INSTANTIATE_TEST_SUITE_P(Table, EveryCall, ::testing::ValuesIn(TracedCases()),
                         [](const auto &info) { return info.param.name; });

using Trace = PrivateCards;

TEST_F(Trace, AWaitRecordsHowLongItWaited)
{
    // The async policy matters: a deferred call would not start before wait.get(), and nobody
    // would be waiting when AwaitIrqWaiter looks.
    auto wait = std::async(std::launch::async, [] { return PIO_WaitForIRQ(0, 0); });
    // The clock may move only once the wait has begun; moved earlier, the 3 ms would be missing
    // from the duration.
    ASSERT_TRUE(sim::AwaitIrqWaiter(0, 10s));
    sim::AdvanceClock(3ms);
    PIO_AbortIRQWait(0, 0);
    ASSERT_EQ(wait.get(), VORLIX_OK);
    const auto calls = Calls();
    // The abort leaves a record too, and which of the two threads records first is not fixed, so
    // the wait is looked up by its operation and not by its place.
    const auto waited = std::find_if(
        calls.begin(), calls.end(), [](const auto &c) { return c.op == sim::TraceOp::WaitForIrq; });
    ASSERT_NE(waited, calls.end());
    EXPECT_EQ(waited->Text(), "PIO_WaitForIRQ(0, 0) = 0");
    // The wait lasted 3 ms on the cards' clock, however long the test really took.
    EXPECT_EQ(waited->durationNs, 3'000'000);
    EXPECT_NE(waited->thread, gettid());
}

// One row is a series of writes and the records it must leave. A burst's text holds its first
// word, the number accepted after the x, the number refused with their code, and the result of its
// last write.
struct BurstCase {
    std::string name;
    std::function<void()> writes; // on a 64-word FIFO (threshold 48) of board 0, clock stopped
    std::vector<std::string> texts;
};

std::ostream &operator<<(std::ostream &os, const BurstCase &c)
{
    return os << c.name;
}

// Word i carries counts i, so a burst that begins with this call always shows counts 0 in its
// text. The results are dropped on purpose: refusals are to be seen in the trace.
void Writes(uint64_t board, uint32_t n, int dac = 0)
{
    for (uint32_t i = 0; i < n; ++i)
        PIO_Out32(board, board::FifoRegister, Word(dac, i));
}

// The number after the equals sign is the last write's result, not a summary. EndingFull offers 70
// words to 64 places, so 64 are accepted, 6 are refused and the burst ends with 8. Where a later
// word is accepted again, as in RefusedThenAcceptedAgain, the burst ends with 0 although it holds
// a refusal.
std::vector<BurstCase> BurstCases()
{
    return {
        {"EndedByAnotherCall",
         [] {
             Writes(0, 10);
             // Any other call of the thread ends the burst, and the burst's record goes in before
             // that call's own. The read gives the FIFO's level, the 10 words just written.
             PIO_In32(0, board::FifoRegister);
         },
         {"PIO_Out32(0, FifoRegister, 0x200000) x10 = 0", "PIO_In32(0, FifoRegister) = 10"}},
        {"EndingFull",
         [] { Writes(0, 70); },
         {"PIO_Out32(0, FifoRegister, 0x200000) x64, 6 refused (8) = 8"}},
        {"RefusedThenAcceptedAgain",
         [] {
             // The card's clock runs at 40,000,000 Hz, and divided by 40 that is one word each
             // microsecond.
             PIO_Out32(0, board::RateDividerRegister, 40); // 1 MHz
             Writes(0, 65);                                // the last is refused
             sim::AdvanceClock(5us);                       // the pacer plays 5
             // A refusal does not end the burst, and neither does another DAC. Of the first 65
             // words 64 were accepted; 5 places have come free since, so these two go in as well,
             // which makes 66 accepted and 1 refused under the first word of all.
             Writes(0, 2, 1);
         },
         {"PIO_Out32(0, RateDividerRegister, 40) = 0",
          "PIO_Out32(0, FifoRegister, 0x200000) x66, 1 refused (8) = 0"}},
        {"OnTwoBoards",
         [] {
             Writes(0, 3);
             Writes(1, 4);
             // Changing the board ends a burst for good. Coming back to board 0 opens a third
             // record with its own first word, Word(2, 0), and does not add to the first.
             Writes(0, 5, 2);
         },
         {"PIO_Out32(0, FifoRegister, 0x200000) x3 = 0",
          "PIO_Out32(1, FifoRegister, 0x200000) x4 = 0",
          "PIO_Out32(0, FifoRegister, 0x220000) x5 = 0"}},
        {"FailedByAFault",
         [] {
             // Writes are counted from 1: the third and fourth fail with code 31, and the fifth is
             // accepted again. That gives 3 accepted, 2 refused and a final result of 0.
             sim::FailFifoWrites(0, 3, 2, 31);
             Writes(0, 5);
         },
         {"PIO_Out32(0, FifoRegister, 0x200000) x3, 2 refused (31) = 0"}},
        {"ToNoBoard",
         [] { Writes(7, 2); },
         {"PIO_Out32(7, FifoRegister, 0x200000) x0, 2 refused (1) = 1"}},
    };
}

class Bursts : public PrivateCards, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Bursts, RecordTheFirstWordTheWordsAcceptedAndTheRefusals)
{
    Boards(64, 48);
    // The start is taken again after the boards are set up, so that the expected texts begin with
    // the row's own calls.
    start_ = sim::TraceEnd();
    GetParam().writes();
    EXPECT_EQ(Texts(), GetParam().texts); // reading records the reader's own open burst
}

INSTANTIATE_TEST_SUITE_P(Table, Bursts, ::testing::ValuesIn(BurstCases()),
                         [](const auto &info) { return info.param.name; });

TEST_F(Trace, ALongBurstIsCutEveryTraceBurstWords)
{
    // The FIFO must hold the whole burst, since a refused word would not count among those
    // accepted.
    Boards(sim::MaxFifoCapacity, sim::MaxFifoCapacity / 2, 1);
    start_ = sim::TraceEnd();
    // With TraceBurstWords at 65536 this writes 65541 words: one full record and one of 5.
    Writes(0, sim::TraceBurstWords + 5);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].words, sim::TraceBurstWords);
    EXPECT_EQ(calls[1].words, 5u);
    // The second record begins with the word after the cut, whose counts would be 65536. Only 16
    // bits of it fit in a word, so it reads as counts 0.
    EXPECT_EQ(calls[1].arg2, Word(0, sim::TraceBurstWords & 0xFFFF));
}

TEST_F(Trace, AThreadsBurstIsRecordedWhenTheThreadEnds)
{
    int thread = 0;
    // The join comes before the read because the burst is recorded only as the thread ends; read
    // any sooner, it could still be open and unseen.
    std::thread([&] {
        thread = gettid();
        Writes(0, 12);
    }).join();
    // Read on this thread, which has no burst of its own: the ended thread's is there.
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].words, 12u);
    // The record names the thread that wrote the words, not the one that reads the trace.
    EXPECT_EQ(calls[0].thread, thread);
}

// On the real clock a thread's writes take its lane's fast path, which counts them apart from
// the burst (only each group's first word comes through the burst); the records are the same.
class RealClockBursts : public PrivateCards, public ::testing::WithParamInterface<BurstCase> {
protected:
    void SetUp() override
    {
        // The base has to set up its cards first; the clock, boards and start chosen here then
        // replace what it set.
        PrivateCards::SetUp();
        sim::UseManualClock(false); // the pacer stays stopped: every word stays queued
        // No word leaves the queue, so it must have room for the longest row, 65536 + 70 words, or
        // refusals would show up in the texts.
        Boards(sim::MaxFifoCapacity, sim::MaxFifoCapacity / 2);
        start_ = sim::TraceEnd();
    }
};

// The rows write well over a hundred words at a time for the most part, so that words counted on
// the fast path and words that came through the burst have to add up. A word counted twice or left
// out changes the number after the x.
std::vector<BurstCase> RealClockBurstCases()
{
    const std::string word0 = "PIO_Out32(0, FifoRegister, 0x200000)";
    return {
        {"ManyGroupsEndedByAnotherCall",
         [] {
             Writes(0, 1000);
             // The read must see the fast path's words both on the card and in the trace: the
             // level is 1000, and the burst recorded just before it has all 1000.
             PIO_In32(0, board::FifoRegister);
         },
         {word0 + " x1000 = 0", "PIO_In32(0, FifoRegister) = 1000"}},
        {"CutEveryTraceBurstWords",
         [] { Writes(0, sim::TraceBurstWords + 70); },
         {word0 + " x65536 = 0", "PIO_Out32(0, FifoRegister, 0x200000) x70 = 0"}},
        {"WrittenWhileTracingWasOffLeftOut",
         [] {
             Writes(0, 100);
             sim::TraceCalls(false);
             // These 200 words still go to the FIFO but must not slip into a later record when
             // tracing is switched on again. A count carried over would turn the x50 into x250.
             Writes(0, 200);
             sim::TraceCalls(true);
             Writes(0, 50);
         },
         {word0 + " x100 = 0", word0 + " x50 = 0"}}, // switching off records the burst
        {"OnTwoBoards",
         [] {
             Writes(0, 100);
             Writes(1, 130);
             // The new burst on board 0 must start from its own first word and at zero, with
             // nothing left from the 100 words before.
             Writes(0, 70, 2);
         },
         {word0 + " x100 = 0", "PIO_Out32(1, FifoRegister, 0x200000) x130 = 0",
          "PIO_Out32(0, FifoRegister, 0x220000) x70 = 0"}},
        {"EndedByTheThread",
         [] { std::thread([] { Writes(0, 1000); }).join(); },
         {word0 + " x1000 = 0"}},
    };
}

TEST_P(RealClockBursts, RecordEveryWordOnce)
{
    // The count has to be complete at the moment of reading, also for words the fast path has not
    // yet handed on to the burst.
    GetParam().writes();
    EXPECT_EQ(Texts(), GetParam().texts); // reading records the reader's own open burst
}

INSTANTIATE_TEST_SUITE_P(Table, RealClockBursts, ::testing::ValuesIn(RealClockBurstCases()),
                         [](const auto &info) { return info.param.name; });

// One row is a series of calls and the records it must leave. In a run of equal calls the first is
// recorded at once, and the rest are held back and written as one record with their number when
// the run ends.
struct RepeatCase {
    std::string name;
    std::function<void()> calls; // on the manual clock, stopped at 0
    std::vector<std::string> texts;
};

std::ostream &operator<<(std::ostream &os, const RepeatCase &c)
{
    return os << c.name;
}

void Repeat(int times, const std::function<void()> &call)
{
    for (int i = 0; i < times; ++i)
        call();
}

std::vector<RepeatCase> RepeatCases()
{
    // The status depends on the FIFO, not on earlier reads, so with nothing written in between
    // each read gives the same result and the run goes on.
    const auto status = [] { PIO_In32(0, board::StatusRegister); };
    return {
        {"EndedByAnotherCall",
         [=] {
             // Five equal reads make two records: the first call's own, then one for the other 4.
             Repeat(5, status);
             PIO_In32(0, board::ClockRateRegister);
         },
         {"PIO_In32(0, StatusRegister) = 0x30000000",
          "PIO_In32(0, StatusRegister) = 0x30000000 (4 more times)",
          "PIO_In32(0, ClockRateRegister) = 40000000"}},
        // The thread's own read of the trace records what it holds back.
        {"EndedByReadingTheTrace",
         [=] { Repeat(2, status); },
         {"PIO_In32(0, StatusRegister) = 0x30000000",
          "PIO_In32(0, StatusRegister) = 0x30000000 (1 more time)"}},
        {"OnceIsOnlyItsOwnRecord", [=] { status(); }, {"PIO_In32(0, StatusRegister) = 0x30000000"}},
        {"ANewResultIsANewRecord",
         [=] {
             Repeat(2, status);
             // The word queued here changes the status from 0x30000000 to 0x10000000. The write
             // ends the first run; the three reads after it start another, with 1 record of their
             // own and 1 for the other 2.
             PIO_Out32(0, board::FifoRegister, Word(0, 1));
             Repeat(3, status);
         },
         {"PIO_In32(0, StatusRegister) = 0x30000000",
          "PIO_In32(0, StatusRegister) = 0x30000000 (1 more time)",
          "PIO_Out32(0, FifoRegister, 0x200001) x1 = 0", "PIO_In32(0, StatusRegister) = 0x10000000",
          "PIO_In32(0, StatusRegister) = 0x10000000 (2 more times)"}},
        {"OtherArgumentsAreOtherCalls",
         [] {
             Repeat(2, [] { DAC_OutputCounts(0, 1, 5); });
             Repeat(2, [] { DAC_OutputCounts(0, 2, 5); });
             // Only the board differs from the call before, which is enough to end the run. Made
             // once, this call gets no record of repeats.
             DAC_OutputCounts(1, 2, 5);
         },
         {"DAC_OutputCounts(0, 1, 5) = 0", "DAC_OutputCounts(0, 1, 5) = 0 (1 more time)",
          "DAC_OutputCounts(0, 2, 5) = 0", "DAC_OutputCounts(0, 2, 5) = 0 (1 more time)",
          "DAC_OutputCounts(1, 2, 5) = 0"}},
        {"AFailureRepeated",
         [] { Repeat(3, [] { PIO_In32(5, board::StatusRegister); }); },
         {"PIO_In32(5, StatusRegister) = 0 (error 1)",
          "PIO_In32(5, StatusRegister) = 0 (error 1) (2 more times)"}},
    };
}

class Repeats : public PrivateCards, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeats, AreCountedInOneRecordAfterTheCallsOwn)
{
    Boards(64, 48);
    // Taken after the boards are set up, so that no earlier record comes before the row's own.
    start_ = sim::TraceEnd();
    GetParam().calls();
    EXPECT_EQ(Texts(), GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(Table, Repeats, ::testing::ValuesIn(RepeatCases()),
                         [](const auto &info) { return info.param.name; });

TEST_F(Trace, ARecordOfRepeatsSaysHowManyAndWhenTheyHadEnded)
{
    // Gives the first call a time of its own, 1 ms, to tell it from the later end of the run at 3
    // ms.
    sim::AdvanceClock(1ms);
    // One record for the first call and one that counts the other 999.
    for (int i = 0; i < 1000; ++i)
        PIO_In32(0, board::FifoSizeRegister);
    sim::AdvanceClock(2ms);
    // Another thread's same call is its own: runs are per thread.
    std::thread([] { PIO_In32(0, board::FifoSizeRegister); }).join();
    // A different call by this thread ends its run. The repeats are written out first and the poll
    // after them, as the last two of the four records.
    PIO_PollForIRQ(0, 0);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].repeats, 0u);
    EXPECT_EQ(calls[0].timeNs, 1'000'000);
    // Each record is told apart by its thread as well, because calls 0, 1 and 2 are the same
    // operation with the same arguments.
    EXPECT_EQ(calls[0].thread, gettid());
    EXPECT_NE(calls[1].thread, gettid()); // the other thread's call, a record of its own,
    EXPECT_EQ(calls[1].repeats, 0u);      // came before this thread's repeats ended
    EXPECT_EQ(calls[2].thread, gettid());
    EXPECT_EQ(calls[2].repeats, 999u);
    EXPECT_EQ(calls[2].op, sim::TraceOp::In32);
    EXPECT_EQ(calls[2].arg1, board::FifoSizeRegister);
    EXPECT_EQ(calls[2].timeNs, 3'000'000); // by the time of the call that ended them
    EXPECT_EQ(calls[3].Text(), "PIO_PollForIRQ(0, 0) = 0");
}

TEST_F(Trace, AThreadsRepeatsAreRecordedWhenTheThreadEnds)
{
    // Reading the trace here cannot bring out what the other thread held back; its end has to do
    // that, before join returns.
    std::thread([] { Repeat(3, [] { PIO_In32(1, board::FifoRegister); }); }).join();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"PIO_In32(1, FifoRegister) = 0",
                                                 "PIO_In32(1, FifoRegister) = 0 (2 more times)"}));
}

TEST_F(Trace, ACallOfThisProcessIsLeftOutWhileTracingIsOff)
{
    Writes(0, 4); // open when the trace is switched off: recorded
    // Switching off closes the open burst of 4 words, so that it is kept although the calls that
    // follow are not.
    sim::TraceCalls(false);
    EXPECT_FALSE(sim::TracingCalls());
    PIO_In32(0, board::StatusRegister);
    // Tracing off changes only what is recorded: the card still takes these words, and the read
    // below finds 4 + 3 = 7 in the FIFO.
    Writes(0, 3);
    sim::TraceCalls(true);
    PIO_In32(0, board::FifoRegister);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"PIO_Out32(0, FifoRegister, 0x200000) x4 = 0",
                                                 "PIO_In32(0, FifoRegister) = 7"}));
}

TEST_F(Trace, VorlixSimTurnsItOffPerProcess)
{
    struct Row {
        std::string text;
        bool trace;
        std::vector<std::string> errors;
    };
    for (const Row &row : std::vector<Row>{
             {"", true, {}},
             {"trace=0", false, {}},
             {"trace=1;shared=0", true, {}},
             {"trace=2", true, {"trace=2: out of range 0..1 (keeping 1)"}},
             {"trace.0=0", true, {"trace.0=0: unknown per-board key (ignored)"}},
         }) {
        // Each row starts from fresh settings, so an empty text shows the default, which is on. A
        // value out of range or an unknown key leaves the setting as it was and adds an error.
        sim::Settings settings;
        std::vector<std::string> errors;
        sim::ParseSettings(row.text, settings, errors);
        EXPECT_EQ(settings.trace, row.trace) << row.text;
        EXPECT_EQ(errors, row.errors) << row.text;
    }
}

TEST_F(Trace, AReaderFallingBehindGetsWhatIsKeptAndTheNumberLost)
{
    const uint64_t extra = 100;
    // Each call's counts differ from the last one's, so none is held back as a repeat and each
    // makes a record: 100 more than the ring holds.
    for (uint64_t i = 0; i < sim::TraceCapacity + extra; ++i)
        DAC_OutputCounts(0, 0, i & 0xFFFF);
    // Asking for more than the ring can hold is allowed. The first 100 records have been
    // overwritten, so the read begins at start_ + 100 and gives that gap as lost.
    const sim::TraceRead read = sim::TraceSince(start_, sim::TraceCapacity + extra);
    EXPECT_EQ(read.lost, extra);
    EXPECT_EQ(read.first, start_ + extra);
    EXPECT_EQ(read.next, start_ + sim::TraceCapacity + extra);
    ASSERT_EQ(read.calls.size(), sim::TraceCapacity);
    for (size_t i = 0; i < read.calls.size(); ++i) {
        ASSERT_EQ(read.calls[i].seq, read.first + i);
        // Call i has number start_ + i and counts i, so the record at place i after the gap has
        // counts 100 + i, cut to 16 bits as in the loop that wrote it.
        ASSERT_EQ(read.calls[i].arg2, (extra + i) & 0xFFFF);
    }
    // A cursor from beyond the newest record (other cards) starts at the oldest.
    const sim::TraceRead stray = sim::TraceSince(read.next + 5, 1);
    EXPECT_EQ(stray.first, read.first);
    // A cursor that was never valid has missed nothing, so no loss is reported, unlike for one
    // that fell behind.
    EXPECT_EQ(stray.lost, 0u);
    // Reading in small steps from a cursor gets each record once.
    const sim::TraceRead a = sim::TraceSince(read.next - 10, 4);
    const sim::TraceRead b = sim::TraceSince(a.next, 100);
    EXPECT_EQ(a.calls.size() + b.calls.size(), 10u);
    EXPECT_EQ(b.next, read.next);
}

TEST_F(Trace, WritersRacingEachOtherAndAReaderLoseAndTearNothing)
{
    constexpr int Threads = 4;
    constexpr uint32_t PerThread = 6000; // 24,000 records: within the ring
    std::atomic<bool> done{false};
    // Only the reader thread touches the list and the loss count until it is joined, so neither
    // needs a lock.
    std::vector<sim::TracedCall> seen;
    uint64_t lost = 0;
    std::thread reader([&] {
        uint64_t cursor = start_;
        for (;;) {
            // The flag is read before the trace. Were it read afterwards, records made between an
            // empty read and the flag would be missed; in this order an empty read after done
            // means that nothing is left.
            const bool finished = done.load();
            sim::TraceRead read = sim::TraceSince(cursor, 1000);
            lost += read.lost;
            cursor = read.next;
            if (finished && read.calls.empty())
                break;
            for (auto &c : read.calls)
                seen.push_back(std::move(c));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            // The DAC carries the thread's index and the counts its running number, so each record
            // shows who wrote it and when in turn. Changing counts also keep the calls from being
            // folded into repeats.
            for (uint32_t i = 0; i < PerThread; ++i)
                DAC_OutputCounts(0, t, i);
        });
    for (auto &w : writers)
        w.join();
    // Set only after all writers are joined, when each of their records is in the ring.
    done = true;
    reader.join();
    EXPECT_EQ(lost, 0u);
    ASSERT_EQ(seen.size(), size_t{Threads} * PerThread);
    std::array<uint64_t, Threads> next{};
    for (size_t i = 0; i < seen.size(); ++i) {
        const sim::TracedCall &c = seen[i];
        // The numbers run on without a gap or a duplicate across all four threads, in whatever way
        // their calls were mixed.
        ASSERT_EQ(c.seq, start_ + i);
        ASSERT_EQ(c.op, sim::TraceOp::OutputCounts);
        const auto t = static_cast<size_t>(c.arg1);
        ASSERT_LT(t, size_t{Threads});
        // next[t] is the count expected from thread t. A torn record, or two of one thread in the
        // wrong order, breaks this sequence.
        ASSERT_EQ(c.arg2, next[t]++) << "thread " << t; // each thread's calls in order
    }
}

using SharedTrace = SharedCards;

TEST_F(SharedTrace, ShowsTheCallsOfAnotherProcessWithItsPid)
{
    const uint64_t start = sim::TraceEnd();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Writes(0, 5);
        // Besides being a call of its own, this ends the burst. It has to, because _exit runs no
        // destructors that could still record it.
        PIO_In32(0, board::ClockRateRegister);
        // Leaves at once, so that the child does not go on to run the remaining tests or the
        // parent's cleanup.
        _exit(0);
    }
    int status = 0;
    // With the child gone, its two records are sure to come before the parent's.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    PIO_In32(0, board::PointSizeRegister);
    const sim::TraceRead read = sim::TraceSince(start, 100);
    ASSERT_EQ(read.calls.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read.calls[i].pid, child);
        // On Linux the main thread's id equals the process id.
        EXPECT_EQ(read.calls[i].thread, child); // its main thread
    }
    EXPECT_EQ(read.calls[0].Text(), "PIO_Out32(0, FifoRegister, 0x200000) x5 = 0");
    EXPECT_EQ(read.calls[1].Text(), "PIO_In32(0, ClockRateRegister) = 40000000");
    EXPECT_EQ(read.calls[2].pid, getpid());
}

// What another program may have written into the ring, and what readers and writers make of
// it: never a crash, never a torn or foreign record passed off as a call.
struct Damage {
    std::string name;
    std::function<void(vorlix::TraceRing &, uint64_t next)> write;
    uint64_t lost; // of the call before the damage and the three after it; a count moved far
                   // ahead is taken back to after the newest record, losing none
};

std::ostream &operator<<(std::ostream &os, const Damage &d)
{
    return os << d.name;
}

// A record's slot is its number modulo the capacity. Masking gives the same only while the
// capacity is a power of two.
constexpr uint64_t Mask = vorlix::TraceCapacity - 1;

std::vector<Damage> Damages()
{
    return {
        {"None", [](vorlix::TraceRing &, uint64_t) {}, 0},
        {"AWordOfARecord",
         [](vorlix::TraceRing &ring, uint64_t next) {
             // A single changed bit is enough: the record no longer agrees with its check sum and
             // is counted as lost.
             ring.records[(next - 1) & Mask].words[9].fetch_xor(1);
         },
         1},
        {"ARecordsCheckSum",
         [](vorlix::TraceRing &ring, uint64_t next) {
             ring.records[(next - 1) & Mask].words[1].store(0);
         },
         1},
        {"AStampFarAhead",
         [](vorlix::TraceRing &ring, uint64_t next) {
             // The slot the next call goes to: the writer takes it over.
             ring.records[next & Mask].words[0].store(~uint64_t{0} - 1);
             // The record just made loses its right stamp as well, so it is the one lost; the next
             // call, whose slot was also changed, must still be recorded.
             ring.records[(next - 1) & Mask].words[0].store(~uint64_t{0} - 1);
         },
         1},
        {"TheCountFarAhead",
         [](vorlix::TraceRing &ring, uint64_t) { ring.next.store(uint64_t{1} << 63); }, 0},
    };
}

class DamagedRing : public SharedCards, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRing, CostsOnlyTheRecordsItTouched)
{
    const uint64_t start = sim::TraceEnd();
    PIO_In32(0, board::FifoSizeRegister);
    // The count is read after the first call, so that the damage hits that call's record and none
    // of the later ones.
    GetParam().write(Ring(), Ring().next.load());
    // The counts differ from call to call, so that three records follow and no repeats.
    for (uint32_t i = 0; i < 3; ++i)
        DAC_OutputCounts(0, 1, i);
    const sim::TraceRead read = sim::TraceSince(start, 100);
    const std::vector<sim::TracedCall> &calls = read.calls;
    const uint64_t lost = read.lost;
    std::vector<std::string> texts;
    for (const auto &c : calls)
        texts.push_back(c.Text());
    std::vector<std::string> expected = {
        "PIO_In32(0, FifoSizeRegister) = 32768", "DAC_OutputCounts(0, 1, 0) = 0",
        "DAC_OutputCounts(0, 1, 1) = 0", "DAC_OutputCounts(0, 1, 2) = 0"};
    // The first call's record is the only one a row may cost; the three written after the damage
    // have to come through in each row.
    if (GetParam().lost != 0)
        expected.erase(expected.begin()); // the record damaged
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(lost, GetParam().lost);
}

TEST_F(SharedTrace, ARecordClaimedAndNeverFinishedHoldsReadersUpUntilALaterLapTakesItsPlace)
{
    const uint64_t start = sim::TraceEnd();
    PIO_In32(0, board::FifoSizeRegister);
    // Takes number start + 1 without ever filling its slot; the call below gets start + 2.
    Ring().next.fetch_add(1); // a writer killed between its claim and its record
    DAC_OutputCounts(0, 1, 7);
    sim::TraceRead read = sim::TraceSince(start, 100);
    // The finished record behind the gap is not shown yet: the reader stops at the gap, since its
    // writer could still be at work, and reports no loss.
    ASSERT_EQ(read.calls.size(), 1u);
    EXPECT_EQ(read.lost, 0u);
    EXPECT_EQ(read.next, start + 1); // the next read starts at the unfinished record
    // One full lap of calls, numbered start + 3 to start + 2 + TraceCapacity. The last two of them
    // fall on the slots of the unfinished record and of the call after it.
    for (uint64_t i = 0; i < vorlix::TraceCapacity; ++i) // no two alike in a row
        PIO_In32(0, i % 2 == 0 ? board::PointSizeRegister : board::FifoSizeRegister);
    read = sim::TraceSince(read.next, 1);
    EXPECT_EQ(read.lost, 2u); // that one, and the call after it, which the lap overwrote
    ASSERT_EQ(read.calls.size(), 1u);
    // The oldest record left is start + 3, the lap's first call, which read PointSizeRegister.
    EXPECT_EQ(read.calls[0].Text(), "PIO_In32(0, PointSizeRegister) = 0");
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRing, ::testing::ValuesIn(Damages()),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace scripting_test
