// The call journal: every call through the C interface, in order, with its thread.
#include "SimFixture.h"

#include <thread>

namespace vorlix_test {
namespace {

class Journal : public SimTest {};

// Each expected string holds the call's name, its arguments in decimal and, after the equals sign,
// its result; refused calls are recorded like the others.
TEST_F(Journal, RecordsCallsAsText)
{
    char name[260];
    uint32_t length = 260;
    // The word still enters the FIFO, so the later FIFO read gives 2: this word and 0x200000.
    PIO_Out32(0, board::FifoRegister, 5); // before the journal: not recorded
    sim::Journal(true);
    BRD_GetHighestBoardIndex();
    BRD_GetNameA(1, 260, name, &length);
    // Pointers are journalled as 1 or 0, for given or null, so the text does not depend on
    // addresses.
    BRD_GetNameA(1, 260, nullptr, &length);
    PIO_Out32(0, board::RateDividerRegister, 40);
    PIO_In32(0, board::ClockRateRegister);
    DAC_SetRange1(0, -1, board::RangeCodeBip10V);
    DAC_OutputV(0, -1, 0.0);
    DAC_OutputV(0, 2, 0.1);
    DAC_OutputV(0, 2, -2.5e-7);
    // One past 65535, the largest 16-bit code, so the result is 4.
    DAC_OutputCounts(1, 7, 65536);
    PIO_Out32(0, board::FifoRegister, 0x200000);
    PIO_In32(0, board::FifoRegister);
    PIO_PollForIRQ(0, 0);
    PIO_AbortIRQWait(0, 0);
    // The abort just before is still latched, so this call could not hang even if its second
    // argument of 1 were accepted.
    PIO_WaitForIRQ(0, 1);
    // The largest 64-bit board number must appear in full, neither cut to 32 bits nor shown as -1.
    PIO_Out32(18446744073709551615u, 4, 1);
    EXPECT_EQ(sim::JournalText(), (std::vector<std::string>{
                                      "BRD_GetHighestBoardIndex() = 1",
                                      "BRD_GetNameA(1, 260, 1, 1) = 0",
                                      "BRD_GetNameA(1, 260, 0, 1) = 6",
                                      "PIO_Out32(0, 8, 40) = 0",
                                      "PIO_In32(0, 12) = 40000000",
                                      "DAC_SetRange1(0, -1, 808575298) = 0",
                                      "DAC_OutputV(0, -1, 0) = 0",
                                      "DAC_OutputV(0, 2, 0.1) = 0",
                                      "DAC_OutputV(0, 2, -2.5e-07) = 0",
                                      "DAC_OutputCounts(1, 7, 65536) = 4",
                                      "PIO_Out32(0, 80, 2097152) = 0",
                                      "PIO_In32(0, 80) = 2",
                                      "PIO_PollForIRQ(0, 0) = 0",
                                      "PIO_AbortIRQWait(0, 0) = 0",
                                      "PIO_WaitForIRQ(0, 1) = 9",
                                      "PIO_Out32(18446744073709551615, 4, 1) = 1",
                                  }));
    const auto calls = sim::JournalCalls();
    ASSERT_EQ(calls.size(), 16u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    // Call 7 is the write of 0.1 V; the entry keeps the exact double beside its text.
    EXPECT_EQ(calls[7].volts, 0.1);
}

TEST_F(Journal, LeavesFifoAccessOutWhenAsked)
{
    sim::Journal(true);
    sim::JournalFifo(false);
    PIO_Out32(0, board::FifoRegister, 1);
    PIO_In32(0, board::FifoRegister);
    PIO_Out32(0, board::PortARegister, 3);
    // Joined at once, so this call is complete and second in the journal before it is read.
    std::thread([] { PIO_In32(1, board::StatusRegister); }).join();
    const auto calls = sim::JournalCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Text(), "PIO_Out32(0, 68, 3) = 0");
    EXPECT_EQ(calls[1].op, "PIO_In32");
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    // Emptied first, so that the last check can only fail if a call is recorded after the journal
    // is off.
    sim::ClearJournal();
    EXPECT_TRUE(sim::JournalCalls().empty());
    sim::Journal(false);
    BRD_GetHighestBoardIndex();
    EXPECT_TRUE(sim::JournalCalls().empty());
}

TEST_F(Journal, NoBoardIsMinusOne)
{
    // With an empty board list the highest index is -1, which the journal must print as signed.
    sim::SetBoards({});
    sim::Journal(true);
    BRD_GetHighestBoardIndex();
    EXPECT_EQ(sim::JournalText(), std::vector<std::string>{"BRD_GetHighestBoardIndex() = -1"});
}

} // namespace
} // namespace vorlix_test
