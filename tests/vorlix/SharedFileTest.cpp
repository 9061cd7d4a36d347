// The shared file as input: whatever another program of the user writes into it, before or
// after this process attached, no call crashes, hangs or lies. A damaged board is refused with
// one line naming the file, the board and the value, until it is powered up again; a lock that
// names nobody alive is taken over; a file cut short leaves this process on cards of its own.
#include "SharedFixture.h"

#include <climits>

namespace vorlix_test {
namespace {

using vorlix::CardState;

// The value selects the branch of the switch in the parameterised test, so a new outcome needs a
// branch there that states its return codes and its exact text on standard error.
enum class Outcome {
    Refused,    // the board is refused until it is powered up again
    TakenOver,  // the lock is taken over: calls go on
    AllRefused, // every board is refused until the boards are set up again
    OwnCards,   // this process goes on with cards of its own
    Unnoticed,  // nothing a call uses: calls go on, nothing said
};

struct Corruption {
    // Also becomes the last part of the GoogleTest name, so it must be unique in the table and
    // hold only characters GoogleTest accepts there.
    const char *name;
    void (*apply)(Stray &file);
    // Matched as a fragment for Refused and TakenOver only. The other outcomes compare the whole
    // output with text written in the switch, so a change to their entry here alters no check.
    const char *said; // the reason, as the line on standard error gives it
    Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const Corruption &c, std::ostream *os)
{
    *os << c.name;
}

// Goes through Stray::state, so f runs twice, once for each copy of the state, and each copy's seq
// moves on by 1000. An edit must therefore work from the copy it is handed.
template <class F> void OnBoard0(Stray &file, F f)
{
    file.state(Board0, f);
}

// Each row is applied after Create and one good round of calls, and the expected numbers build on
// that state: ThresholdAtCapacity, for one, reads 32768 because that is the board's capacity by
// then.
const Corruption Corruptions[] = {
    {"FifoCapacityZero", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.fifoCapacity = 0; }); },
     "its FIFO capacity 0 is out of range 16..262144", Outcome::Refused},
    {"FifoCapacityPastTheRing",
     [](Stray &f) { OnBoard0(f, [](CardState &s) { s.fifoCapacity = 1u << 31; }); },
     "its FIFO capacity 2147483648 is out of range 16..262144", Outcome::Refused},
    {"ClockZero", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.clockHz = 0; }); },
     "its base clock 0 Hz is out of range 1000..1000000000", Outcome::Refused},
    {"HeadPastTail",
     [](Stray &f) { OnBoard0(f, [](CardState &s) { s.fifoHead = s.fifoTail + 1; }); },
     "queued) give a level outside 0..32768", Outcome::Refused},
    {"ThresholdAtCapacity",
     [](Stray &f) { OnBoard0(f, [](CardState &s) { s.irqThreshold = s.fifoCapacity; }); },
     "its interrupt threshold 32768 is not below its FIFO capacity 32768", Outcome::Refused},
    {"NameSlot", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.nameSlot = 7; }); },
     "its name (slot 7, 16 characters) is out of range", Outcome::Refused},
    {"NameLength", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.nameLength = 100'000; }); },
     "characters) is out of range", Outcome::Refused},
    {"PointSizeZero", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.pointSize = 0; }); },
     "its point size 0 is out of range 1..8", Outcome::Refused},
    {"DacRange", [](Stray &f) { OnBoard0(f, [](CardState &s) { s.dacRange[3] = 200; }); },
     "DAC 3's range code 200 is out of range 0..6", Outcome::Refused},
    {"HistoryOutOfOrder",
     [](Stray &f) { OnBoard0(f, [](CardState &s) { s.historyFirst = s.historyNext + 1; }); },
     ") are out of order", Outcome::Refused},
    {"LastTickInTheFuture",
     [](Stray &f) {
         // The round of calls before the damage writes 0 to the rate divider, so this row sets a
         // nonzero divider together with the tick.
         OnBoard0(f, [](CardState &s) {
             s.rateDivider = 40;
             // 2 to the power 61 is 2305843009213693952, the cycle the expected message quotes.
             s.lastTickCycle = int64_t{1} << 61;
         });
     },
     "its last pacer tick, cycle 2305843009213693952, lies after the card's time",
     Outcome::Refused},
    {"LastTickFarInThePast",
     [](Stray &f) { OnBoard0(f, [](CardState &s) { s.lastTickCycle = LLONG_MIN; }); },
     "its last pacer tick, cycle -9223372036854775808, is out of range", Outcome::Refused},
    {"LaneCounts", [](Stray &f) { OnBoard0(f, [](CardState &s) {
                                      // The last three values are the ones the message reports, in
                                      // the order taken, room and given: 10, 5 and 9.
                                      s.lanes[2] = {5, 10, 5, 9};
                                  }); },
     "writer lane 2's counts (10 taken, room to 5, given to 9) are out of order", Outcome::Refused},
    {"LaneRoomPastItsRing",
     [](Stray &f) { OnBoard0(f, [](CardState &s) {
                        s.lanes[1] = {5, 0, 0, 1u << 20};
                    }); },
     "writer lane 1's counts (0 taken, room to 0, given to 1048576) are out of order",
     Outcome::Refused},
    {"LaneTailPastItsRoom",
     [](Stray &f) {
         // The counts in the state agree with each other here (0 taken, room and given both 10).
         // The bad value is the lane's tail, which lies outside the two state copies and is
         // therefore stored separately: 5000 against the allowed 0..10.
         OnBoard0(f, [](CardState &s) { s.lanes[0] = {5, 0, 10, 10}; });
         f.card(Board0).lanes[0].tail.store(5000);
     },
     "writer lane 0 counts 5000 words, outside 0..10", Outcome::Refused},
    {"LockNamesNobody",
     [](Stray &f) { f.card(Board0).lock.store(1 + 63 + vorlix::MaxProcesses * 999); },
     "which has ended; taken over", Outcome::TakenOver},
    {"LockNamesThisProgram",
     [](Stray &f) {
         // Relies on Create having entered this process in the header's table, since the scan
         // stops only at its own pid.
         uint32_t slot = 0;
         while (f.header().processes[slot].pid.load() != getpid())
             ++slot;
         // A lock word is 1 + slot + MaxProcesses * incarnation, so slot 2 in incarnation 3 gives
         // 3 + 3 * MaxProcesses. With the current incarnation the word names a live process,
         // unlike the row above, which uses slot 63 and incarnation 999.
         f.card(Board0).lock.store(
             1 + slot + vorlix::MaxProcesses * f.header().processes[slot].incarnation.load());
     },
     "its lock word names this program, which does not hold it; taken over", Outcome::TakenOver},
    {"LockAllOnes", [](Stray &f) { f.card(Board0).lock.store(0xFFFFFFFF); },
     "its lock word 0xffffffff names no program; taken over", Outcome::TakenOver},
    {"BoardCount200", [](Stray &f) { f.header().boardCount.store(200); }, "the board count 200 in ",
     Outcome::AllRefused},
    {"Truncated", [](Stray &f) { truncate(f.path().c_str(), vorlix::HeaderBytes); },
     "were cut short by another program", Outcome::OwnCards},
    {"LiveIndexAllOnes", [](Stray &f) { f.card(Board0).live.store(0xFFFFFFFF); }, "",
     Outcome::Unnoticed},
    {"WaiterCountsAllOnes",
     [](Stray &f) {
         // The wait and abort at the end of the test also run on these counts, so a real waiter
         // must still be noticed and released.
         for (auto &w : f.card(Board0).waiters)
             w.store(~uint64_t{0});
     },
     "", Outcome::Unnoticed},
    {"FifoAndHistoryGarbage",
     [](Stray &f) {
         for (uint32_t i = 0; i < 64; ++i)
             f.card(Board0).fifo[i] = 0xFFFFFFFF - i;
         for (uint32_t i = 0; i < 64; ++i)
             f.card(Board0).history[i] = {-1, 0xFFFFFFFF, 0xFFFF, 0xFF, sim::PointKind(0xFF)};
     },
     "", Outcome::Unnoticed},
};

// The fixture makes a new folder and file for each row, so one row's damage cannot reach the next.
class DamagedFile : public SharedCards, public ::testing::WithParamInterface<Corruption> {};

// A few calls of every kind on board 0; the results they all gave, or 0xFFFFFFFF when they
// differed.
uint32_t CallsOnBoard0()
{
    uint32_t name = 0;
    char text[300];
    // A braced list is evaluated from left to right, so the calls run in the order written.
    const uint32_t results[] = {
        DAC_OutputCounts(Board0, 1, 0x1234),
        DAC_SetRange1(Board0, 2, 1),
        PIO_Out32(Board0, board::FifoRegister, DacWord(0, 7)),
        PIO_Out32(Board0, board::RateDividerRegister, 0),
        PIO_PollForIRQ(Board0, 0),
        BRD_GetNameA(Board0, sizeof text, text, &name),
    };
    // A mixture turns into a value that matches neither expected code, so one call that disagrees
    // with the rest fails the caller's comparison.
    for (uint32_t r : results)
        if (r != results[0])
            return 0xFFFFFFFF;
    return results[0];
}

TEST_P(DamagedFile, NeverCrashesHangsOrLies)
{
    const Corruption &c = GetParam();
    Create();
    // Shows that the board served before the damage; without this a later refusal would prove
    // nothing.
    ASSERT_EQ(CallsOnBoard0(), VORLIX_OK);
    ASSERT_EQ(PIO_Out32(Board0, board::FifoRegister, DacWord(0, 1)), VORLIX_OK);
    {
        // The mapping is shared, so the edit stays in the file after the block unmaps it, and the
        // calls below meet it there.
        Stray file(path_);
        c.apply(file);
    }
    ::testing::internal::CaptureStderr();
    const uint32_t first = CallsOnBoard0();
    // The capture spans both rounds, so the second shows that the outcome lasts and that its
    // message is not repeated.
    const uint32_t second = CallsOnBoard0();
    // The value is not checked; the read only has to return.
    const int32_t status = static_cast<int32_t>(PIO_In32(Board0, board::StatusRegister));
    const int64_t highest = BRD_GetHighestBoardIndex();
    const std::string said = ::testing::internal::GetCapturedStderr();
    (void)status;

    switch (c.outcome) {
    case Outcome::Refused: {
        EXPECT_EQ(first, VORLIX_ERROR_CARD_DAMAGED);
        EXPECT_EQ(second, VORLIX_ERROR_CARD_DAMAGED);
        EXPECT_EQ(sim::LastError(), VORLIX_ERROR_CARD_DAMAGED);
        // One line, naming the file, the board and the value.
        EXPECT_EQ(said, "vorlix: board 0 of " + path_ + " is damaged: " +
                            said.substr(said.find("damaged: ") + 9,
                                        said.find("; calls") - said.find("damaged: ") - 9) +
                            "; calls on it fail with error 10 until it is powered up again\n");
        // The comparison above cuts the reason out of the output itself (the 9 is the length of
        // "damaged: "), so it proves only the text around it. This line checks the reason.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        sim::BoardStatus s;
        EXPECT_FALSE(sim::ReadStatus(Board0, s));
        // The other board is untouched, and a power-up mends this one.
        EXPECT_EQ(DAC_OutputCounts(Board1, 1, 5), VORLIX_OK);
        sim::PowerUp(Board0);
        EXPECT_EQ(CallsOnBoard0(), VORLIX_OK);
        ASSERT_TRUE(sim::ReadStatus(Board0, s));
        // The capacity rows wrote 0 and 2147483648 here, so the default shows that the power-up
        // rebuilt the state and did not merely lift the refusal.
        EXPECT_EQ(s.fifoCapacity, sim::DefaultFifoCapacity);
        break;
    }
    case Outcome::TakenOver:
        EXPECT_EQ(first, VORLIX_OK);
        EXPECT_EQ(second, VORLIX_OK);
        // The tail is taken from the output, so this pins only the beginning; the + 2 skips the ":
        // " already in the expected text.
        EXPECT_EQ(said,
                  "vorlix: board 0 of " + path_ + ": " + said.substr(said.find(": its lock") + 2));
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
        break;
    case Outcome::AllRefused:
        EXPECT_EQ(first, VORLIX_ERROR_CARD_DAMAGED);
        EXPECT_EQ(highest, -1);
        EXPECT_EQ(said, "vorlix: the board count 200 in " + path_ +
                            " is out of range 0..16; every board is refused until the boards "
                            "are set up again\n");
        sim::SetBoards({sim::BoardSetup{}, sim::BoardSetup{}});
        EXPECT_EQ(CallsOnBoard0(), VORLIX_OK);
        break;
    case Outcome::OwnCards:
        // Touching a mapped page beyond the end of a shortened file raises SIGBUS, and the
        // truncation keeps only the header. The first two rounds' results are not checked here; a
        // further round must succeed.
        EXPECT_EQ(said, "vorlix: the shared simulated cards " + path_ +
                            " were cut short by another program; this program goes on with "
                            "cards of its own\n");
        EXPECT_FALSE(sim::CardAttachment().shared);
        EXPECT_EQ(CallsOnBoard0(), VORLIX_OK);
        EXPECT_EQ(highest, 1);
        break;
    case Outcome::Unnoticed:
        EXPECT_EQ(first, VORLIX_OK);
        EXPECT_EQ(second, VORLIX_OK);
        EXPECT_EQ(said, "");
        break;
    }
    // Whatever happened, a wait is still released by an abort.
    if (c.outcome != Outcome::AllRefused) {
        AsyncWait wait(Board0);
        // Waits until the other thread is really blocked, so that the abort cannot come before the
        // wait. If this fails, the destructor of AsyncWait releases the thread.
        ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s));
        EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
        EXPECT_EQ(wait.get(), VORLIX_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(AfterAttach, DamagedFile, ::testing::ValuesIn(Corruptions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SharedCards, ABoardDamagedBeforeAttachIsRefusedOnUseAndTheOthersServe)
{
    Create();
    // Detaches this process but leaves the file, so that the damage is in place before the next
    // attach.
    sim::UsePrivateCards();
    {
        Stray file(path_);
        file.state(Board1, [](CardState &s) { s.fifoCapacity = 0xFFFFFFFF; });
    }
    ::testing::internal::CaptureStderr();
    // Attaching succeeds despite the damage, because a board is judged when a call uses it; board
    // 0 therefore works while board 1 is refused.
    const sim::Attachment a = sim::AttachCards(sim::Attach::Existing);
    EXPECT_TRUE(a.shared);
    EXPECT_EQ(DAC_OutputCounts(Board0, 1, 5), VORLIX_OK);
    EXPECT_EQ(DAC_OutputCounts(Board1, 1, 5), VORLIX_ERROR_CARD_DAMAGED);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vorlix: board 1 of " + path_ +
                  " is damaged: its FIFO capacity 4294967295 is out of range 16..262144; calls "
                  "on it fail with error 10 until it is powered up again\n");
}

} // namespace
} // namespace vorlix_test
