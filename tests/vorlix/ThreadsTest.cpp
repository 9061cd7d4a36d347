// Two threads at once on the real clock: a streaming worker and a thread rewriting the
// divider. Bounded by word counts, never by time.
#include "SimFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorlix_test {
namespace {

TEST(Threads, StreamingWhileTheDividerChangesLosesNothing)
{
    sim::Reset(); // real clock
    sim::RecordPlayed(true);
    // 400 kHz down to 50 kHz: slow enough that even a sanitized build's worker gets ahead of
    // the pacer and waits for interrupts, fast enough to end in about a second.
    constexpr uint64_t Total = 150'000;
    constexpr uint32_t Dividers[] = {100, 200, 800, 157};
    const uint32_t capacity = PIO_In32(Board0, board::FifoSizeRegister);

    std::atomic<bool> done{false};
    uint64_t written = 0; // the worker's; read after join
    uint64_t failed = 0;
    uint32_t waitFailure = VORLIX_OK;
    std::thread worker([&] {
        // However it ends, the thread below must learn that it did, or the test would hang
        // instead of failing.
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag = true; }
        } finished{done};
        // As wavefeed's worker: prime, enable, then refill while the FIFO wants words and
        // wait for the interrupt in between.
        PIO_Out32(Board0, board::RateDividerRegister, Dividers[0]);
        PIO_PollForIRQ(Board0, 0);
        PIO_Out32(Board0, board::InterruptControlRegister, board::InterruptFifoEnable);
        // Each round writes or waits for the interrupt; a bound far beyond what the words take
        // turns a stream that stopped moving into a failure.
        constexpr uint64_t MaxRounds = 10'000'000;
        for (uint64_t rounds = 0; written < Total; ++rounds) {
            if (rounds == MaxRounds) {
                waitFailure = 0xFFFFFFFF;
                return;
            }
            const uint32_t queued = PIO_In32(Board0, board::FifoRegister);
            uint64_t n = std::min<uint64_t>(capacity - queued, Total - written);
            for (; n > 0; --n) {
                const uint32_t result =
                    PIO_Out32(Board0, board::FifoRegister, DacWord(0, uint32_t(written)));
                if (result != VORLIX_OK) {
                    ++failed;
                    break;
                }
                ++written;
            }
            if (written < Total &&
                !(PIO_In32(Board0, board::StatusRegister) & board::StatusFifoWantsWords)) {
                waitFailure = PIO_WaitForIRQ(Board0, 0);
                if (waitFailure != VORLIX_OK)
                    return;
            }
        }
    });
    std::thread ui([&] {
        for (uint64_t i = 0; !done; ++i) {
            PIO_Out32(Board0, board::RateDividerRegister, Dividers[i % std::size(Dividers)]);
            PIO_In32(Board0, board::StatusRegister);
            std::this_thread::yield();
        }
    });
    worker.join();
    ui.join();

    ASSERT_EQ(waitFailure, VORLIX_OK) << "0xFFFFFFFF: the stream stopped moving";
    EXPECT_EQ(failed, 0u); // writes only up to the free room: never refused
    EXPECT_EQ(written, Total);
    ASSERT_EQ(PIO_Out32(Board0, board::RateDividerRegister, 0), VORLIX_OK);
    const uint64_t played = sim::WordsPlayed(Board0);
    EXPECT_EQ(played + PIO_In32(Board0, board::FifoRegister), Total);
    EXPECT_EQ(sim::FifoWrites(Board0), Total);
    // Played in order, none twice, none skipped.
    const auto codes = sim::Played(Board0, 0);
    ASSERT_EQ(codes.size(), played);
    for (uint64_t i = 0; i < codes.size(); ++i)
        ASSERT_EQ(codes[i], uint16_t(i)) << i;
    // How often the worker slept depends on the machine's speed: reported, not asserted.
    ::testing::Test::RecordProperty("interrupts", std::to_string(sim::Interrupts(Board0)));
    ::testing::Test::RecordProperty("waits", std::to_string(sim::IrqWaits(Board0)));
    sim::Reset();
}

TEST(Threads, AbortReleasesAWaitOnTheRealClock)
{
    sim::Reset();
    AsyncWait waiter(Board0);
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s));
    EXPECT_EQ(PIO_AbortIRQWait(Board0, 0), VORLIX_OK);
    EXPECT_EQ(waiter.get(), VORLIX_OK);
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
}

// The lock word names a program, not a thread: threads of one program that take turns at a
// board's lock, released and taken again between two looks of a waiting one, must never be
// taken for a word left behind.
TEST(Threads, ThreadsOfOneProgramNeverTakeTheLockOverFromEachOther)
{
    sim::Reset();
    constexpr int Threads = 4;
    constexpr int Rounds = 40'000;
    std::vector<std::jthread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < Rounds; ++i) {
                if (t % 2 == 0)
                    PIO_In32(Board0, board::FifoRegister);
                else
                    PIO_Out32(Board0, board::PortARegister, uint32_t(i) & board::PortALines);
            }
        });
    threads.clear();
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(Board0, status));
    EXPECT_EQ(status.lockRecoveries, 0u);
}

} // namespace
} // namespace vorlix_test
