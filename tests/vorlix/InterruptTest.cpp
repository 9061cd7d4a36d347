// The FIFO interrupt: enable, pending, poll, wait, abort, and faults, on the manual clock.
#include "SimFixture.h"

#include <future>
#include <thread>

namespace vorlix_test {
namespace {

using board::InterruptControlRegister;
using board::InterruptFifoEnable;

// A 64-word FIFO whose interrupt comes 16 ticks after it is filled (threshold 48).
class Interrupt : public SimTest {
protected:
    static constexpr uint32_t Capacity = 64;
    static constexpr uint32_t Threshold = 48;

    void SetUp() override
    {
        SimTest::SetUp();
        sim::BoardSetup small;
        small.fifoCapacity = Capacity;
        small.irqThreshold = Threshold;
        sim::SetBoards({small, small});
    }
    static void Enable(uint64_t board, bool on)
    {
        ASSERT_EQ(PIO_Out32(board, InterruptControlRegister, on ? InterruptFifoEnable : 0),
                  VORLIX_OK);
    }
    // Full FIFO, interrupt enabled, pacer at 1 kHz: the crossing comes at 16 ms.
    static void Stream(uint64_t board)
    {
        Fill(board, Capacity);
        ASSERT_EQ(PIO_PollForIRQ(board, 0), VORLIX_OK);
        Enable(board, true);
        StartPacer(board, 1000);
    }
    // Runs PIO_WaitForIRQ on another thread and returns once it is inside the wait.
    static AsyncWait WaitInThread(uint64_t board)
    {
        AsyncWait result(board);
        EXPECT_TRUE(sim::AwaitIrqWaiter(board, 10s));
        return result;
    }
};

TEST_F(Interrupt, CrossingTheThresholdLatchesOnceWhenEnabled)
{
    Stream(Board0);
    sim::AdvanceClock(15ms);
    EXPECT_FALSE(sim::IrqPending(Board0)); // level 49
    sim::AdvanceClock(1ms);
    EXPECT_TRUE(sim::IrqPending(Board0)); // level 48
    sim::AdvanceClock(10ms);
    EXPECT_EQ(sim::Interrupts(Board0), 1u); // staying below is no new edge
    EXPECT_EQ(PIO_PollForIRQ(Board0, 0), VORLIX_OK);
    EXPECT_FALSE(sim::IrqPending(Board0));
    // Refill above the threshold: the next crossing latches again.
    Fill(Board0, Capacity - PIO_In32(Board0, board::FifoRegister));
    sim::AdvanceClock(16ms);
    EXPECT_EQ(sim::Interrupts(Board0), 2u);
}

TEST_F(Interrupt, DisabledOrAlreadyBelowLatchesNothing)
{
    Fill(Board0, Capacity);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(20ms); // crossing while disabled
    Enable(Board0, true);    // enabled below the threshold: no edge
    sim::AdvanceClock(20ms);
    EXPECT_FALSE(sim::IrqPending(Board0));
    EXPECT_EQ(sim::Interrupts(Board0), 0u);
    EXPECT_TRUE(sim::IrqEnabled(Board0));
}

TEST_F(Interrupt, WaitReturnsAtOnceOnAPendingInterruptAndClearsIt)
{
    Stream(Board0);
    sim::AdvanceClock(16ms);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), VORLIX_OK);
    EXPECT_FALSE(sim::IrqPending(Board0));
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
}

TEST_F(Interrupt, WaitSleepsUntilTheClockReachesTheCrossing)
{
    Stream(Board0);
    auto result = WaitInThread(Board0);
    sim::AdvanceClock(15ms);
    EXPECT_EQ(sim::FifoLevel(Board0), Threshold + 1);
    EXPECT_EQ(sim::Interrupts(Board0), 0u);
    sim::AdvanceClock(1ms);
    EXPECT_EQ(result.get(), VORLIX_OK);
    EXPECT_EQ(sim::Interrupts(Board0), 1u);
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
    EXPECT_EQ(sim::FifoLevel(Board0), Threshold);
}

TEST_F(Interrupt, AbortReleasesAWaitingThread)
{
    auto result = WaitInThread(Board0); // pacer stopped: nothing else would end it
    EXPECT_EQ(sim::IrqWaits(Board0), 0u);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(result.get(), VORLIX_OK);
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
}

TEST_F(Interrupt, AbortJustBeforeTheWaitReleasesItOnce)
{
    // The stop path's race: the abort lands before the worker enters its wait.
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), VORLIX_OK);
    // Consumed: the next wait blocks until released again.
    auto result = WaitInThread(Board0);
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(result.get(), VORLIX_OK);
}

TEST_F(Interrupt, PollClearsALatchedAbortAndAPendingInterrupt)
{
    Stream(Board0);
    sim::AdvanceClock(16ms);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(PIO_PollForIRQ(Board0, 0), VORLIX_OK);
    EXPECT_FALSE(sim::IrqPending(Board0));
    auto result = WaitInThread(Board0); // neither is left to end it
    EXPECT_EQ(sim::IrqWaits(Board0), 0u);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(result.get(), VORLIX_OK);
}

TEST_F(Interrupt, AbortOnOneBoardLeavesTheOtherWaiting)
{
    auto result = WaitInThread(Board1);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(sim::IrqWaits(Board1), 0u);
    EXPECT_EQ(PIO_AbortIRQWait(Board1, 0), VORLIX_OK);
    EXPECT_EQ(result.get(), VORLIX_OK);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), VORLIX_OK); // board 0's abort is still latched
}

TEST_F(Interrupt, WaitReleasedByEnablingAfterItStarted)
{
    // Wait with the interrupt disabled, then the other thread enables and starts the pacer.
    Fill(Board0, Capacity);
    auto result = WaitInThread(Board0);
    Enable(Board0, true);
    StartPacer(Board0, 1000);
    sim::AdvanceClock(16ms);
    EXPECT_EQ(result.get(), VORLIX_OK);
    EXPECT_EQ(sim::Interrupts(Board0), 1u);
}

TEST_F(Interrupt, WaitFaultAppliesAfterTheGivenWaits)
{
    sim::FailIrqWait(Board0, 42, 1);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), VORLIX_OK);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), 42u); // at once, though nothing is pending
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), 42u);
    sim::FailIrqWait(Board0, 0);
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(PIO_WaitForIRQ(Board0, 0), VORLIX_OK);
    EXPECT_EQ(sim::IrqWaits(Board0), 4u);
}

TEST_F(Interrupt, ResetReleasesAWaitingThread)
{
    auto result = WaitInThread(Board0);
    sim::SetBoards({sim::BoardSetup{}});
    EXPECT_EQ(result.get(), VORLIX_OK);
}

} // namespace
} // namespace vorlix_test
