// Injected faults: FIFO writes and interrupt waits on one basis, setters that never lose one
// another's fault, and late interrupts.
#include "SimFixture.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vorlix_test {
namespace {

class Faults : public SimTest {};

// Results of n calls of one kind, as a string of 0 (success) and the code.
std::string FifoRun(int n)
{
    std::string run;
    for (int i = 0; i < n; ++i)
        run += std::to_string(PIO_Out32(Board0, board::FifoRegister, DacWord(0, 1))) + " ";
    return run;
}

std::string WaitRun(int n)
{
    std::string run;
    for (int i = 0; i < n; ++i) {
        PIO_AbortIRQWait(Board0, 0); // so that a wait that goes through returns at once
        run += std::to_string(PIO_WaitForIRQ(Board0, 0)) + " ";
    }
    return run;
}

struct FaultCase {
    const char *name;
    uint64_t from, count;
    const char *run; // eight calls after the fault was set
};

class FaultRuns : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultRuns, CountFromWhenTheFaultIsSetForFifoWritesAndWaitsAlike)
{
    const FaultCase c = GetParam();
    FifoRun(5); // calls before the fault do not count towards it
    WaitRun(5);
    sim::FailFifoWrites(Board0, c.from, c.count, 7);
    sim::FailIrqWaits(Board0, c.from, c.count, 7);
    EXPECT_EQ(FifoRun(8), c.run);
    EXPECT_EQ(WaitRun(8), c.run);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultRuns,
                         ::testing::Values(FaultCase{"Next", 1, 1, "7 0 0 0 0 0 0 0 "},
                                           FaultCase{"AfterTwo", 3, 2, "0 0 7 7 0 0 0 0 "},
                                           FaultCase{"Forever", 2, sim::Forever,
                                                     "0 7 7 7 7 7 7 7 "},
                                           FaultCase{"NoneCounted", 1, 0, "0 0 0 0 0 0 0 0 "}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Faults, SettingsStartFaultsAtPowerUpOnTheSameBasis)
{
    setenv("VORLIX_SIM", "fail_fifo.0=2:1:0x33;fail_irq.0=3:2:9;late_irq.1=250", 1);
    sim::Reset();
    unsetenv("VORLIX_SIM");
    EXPECT_EQ(FifoRun(4), "0 51 0 0 ");
    EXPECT_EQ(WaitRun(5), "0 0 9 9 0 ");
    EXPECT_EQ(sim::BoardFaults(Board1).lateIrqUs, 250u);
}

TEST_F(Faults, TwoThreadsSettingFaultsAtOnceNeverLoseOne)
{
    // Each thread sets only its own kind of fault, over and over; a setter that rewrote the
    // whole set from a stale copy would now and then undo the other's.
    constexpr uint32_t Rounds = 2000;
    std::thread names([] {
        for (uint32_t i = 1; i <= Rounds; ++i)
            sim::FailNameCall(Board0, i);
    });
    std::thread writes([] {
        for (uint32_t i = 1; i <= Rounds; ++i)
            sim::FailFifoWrites(Board0, i, 1, 1000 + i);
    });
    for (uint32_t i = 1; i <= Rounds; ++i)
        sim::DelayIrq(Board0, std::chrono::microseconds(i));
    names.join();
    writes.join();
    const sim::Faults f = sim::BoardFaults(Board0);
    EXPECT_EQ(f.nameCode, Rounds);
    EXPECT_EQ(f.fifo.code, 1000 + Rounds);
    EXPECT_EQ(f.fifo.from, Rounds);
    EXPECT_EQ(f.lateIrqUs, Rounds);
}

TEST_F(Faults, ALateInterruptWakesItsWaiterThatMuchLater)
{
    Fill(Board0, sim::DefaultFifoCapacity);
    PIO_Out32(Board0, board::InterruptControlRegister, board::InterruptFifoEnable);
    StartPacer(Board0, 1'000'000);
    sim::DelayIrq(Board0, 3ms);
    const auto crossing = std::chrono::microseconds(sim::DefaultFifoCapacity -
                                                    sim::DefaultIrqThreshold); // 8192 ticks
    auto woke = std::async(std::launch::async, [] {
        const uint32_t result = PIO_WaitForIRQ(Board0, 0);
        return std::make_pair(result, sim::Now());
    });
    struct Release { // a test that fails early must not hang on the wait
        std::future<std::pair<uint32_t, std::chrono::nanoseconds>> &wait;
        ~Release()
        {
            if (wait.valid() && wait.wait_for(0s) != std::future_status::ready)
                PIO_AbortIRQWait(Board0, 0);
        }
    } release{woke};
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s));
    sim::AdvanceClock(crossing);
    EXPECT_TRUE(sim::IrqPending(Board0)); // raised on time...
    sim::AdvanceClock(3ms - 1ns);
    // ...but the waiter is still asleep: a marker call journalled before its return.
    sim::Journal(true);
    PIO_In32(Board0, board::ClockRateRegister);
    sim::AdvanceClock(1ns);
    const auto [result, at] = woke.get();
    EXPECT_EQ(result, VORLIX_OK);
    EXPECT_GE(at, crossing + 3ms);
    const auto calls = sim::JournalText();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("PIO_In32", 0), 0u);
    EXPECT_EQ(calls[1], "PIO_WaitForIRQ(0, 0) = 0");
}

TEST_F(Faults, AnAbortReleasesEveryWaiterOfTheBoard)
{
    AsyncWait first(Board0);
    AsyncWait second(Board0);
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s, 2)); // both inside the wait
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(first.get(), VORLIX_OK);
    EXPECT_EQ(second.get(), VORLIX_OK);
}

} // namespace
} // namespace vorlix_test
