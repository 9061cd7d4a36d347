// FIFO writes through the writers' lanes: a word is on the card when PIO_Out32 returns, whatever
// its writer does next; an idle writer holds no room; a writer that ends, forks or dies loses
// nothing it wrote and keeps no room.
#include "SharedFixture.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vorlix_test {
namespace {

using board::FifoRegister;

void Fill(uint64_t board, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(PIO_Out32(board, FifoRegister, DacWord(0, i)), VORLIX_OK) << i;
}

sim::BoardStatus StatusOf(uint64_t board)
{
    sim::BoardStatus s;
    EXPECT_TRUE(sim::ReadStatus(board, s));
    return s;
}

// Every accepted word is played, queued or counted dropped.
void ExpectEveryWordAccountedFor(const sim::BoardStatus &s)
{
    EXPECT_EQ(s.fifoAccepted, s.wordsPlayed + s.fifoLevel + s.wordsDropped);
}

// Writes `n` words from another thread, which then stays idle (no call at all) until released.
class IdleWriter {
public:
    explicit IdleWriter(uint32_t n)
    {
        thread_ = std::thread([this, n] {
            for (uint32_t i = 0; i < n; ++i)
                results_.push_back(PIO_Out32(Board0, FifoRegister, DacWord(0, i)));
            written_.set_value();
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return release_; });
            last_ = PIO_Out32(Board0, FifoRegister, DacWord(0, 0));
        });
        written_.get_future().wait();
    }
    // Lets it make one more write, and returns that write's result.
    uint32_t writeOnce()
    {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_one();
        thread_.join();
        return last_;
    }
    ~IdleWriter()
    {
        if (thread_.joinable())
            writeOnce();
    }
    const std::vector<uint32_t> &results() const { return results_; }

private:
    std::thread thread_;
    std::vector<uint32_t> results_;
    std::promise<void> written_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    uint32_t last_ = 0;
};

class Lanes : public SimTest {};

TEST_F(Lanes, AWordIsOnTheCardWhenItsWriteReturnsAndAnIdleWriterHoldsNoRoom)
{
    IdleWriter writer(100);
    for (uint32_t r : writer.results())
        ASSERT_EQ(r, VORLIX_OK);
    // Seen at once by another thread, while the writer makes no call.
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoLevel, 100u);
    EXPECT_EQ(s.fifoAccepted, 100u);
    EXPECT_EQ(s.roomHeld, 0u);
    EXPECT_EQ(PIO_In32(Board0, board::StatusRegister) & board::StatusFifoEmpty, 0u);
    // The whole rest of the FIFO is this thread's to fill, and not a word more.
    Fill(Board0, s.fifoCapacity - 100);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(0, 1)), VORLIX_ERROR_FIFO_FULL);
    EXPECT_EQ(writer.writeOnce(), VORLIX_ERROR_FIFO_FULL);
    EXPECT_EQ(sim::FifoLevel(Board0), s.fifoCapacity);
}

TEST_F(Lanes, WordsArriveWhenTheyWereWrittenSoNoUnderrunIsMissedOrMadeUp)
{
    // A 1 kHz pacer, and a writer on another thread that writes one word a millisecond, each
    // just before the tick that takes it: a card sees no underrun. Then it stops writing.
    StartPacer(Board0, 1000);
    for (int i = 0; i < 20; ++i) {
        std::thread([i] {
            EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(0, uint32_t(i))), VORLIX_OK);
        }).join();
        sim::AdvanceClock(1ms);
    }
    EXPECT_EQ(sim::Underruns(Board0), 0u);
    sim::AdvanceClock(5ms);
    EXPECT_EQ(sim::Underruns(Board0), 5u);
    EXPECT_EQ(sim::WordsPlayed(Board0), 20u);
}

TEST_F(Lanes, AThreadThatEndsLeavesItsWordsAndItsLane)
{
    const uint32_t writers = StatusOf(Board0).writers; // this thread's lane, from tests before
    std::thread([] { Fill(Board0, 10); }).join();
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoLevel, 10u);
    EXPECT_EQ(s.writers, writers);
    EXPECT_EQ(s.roomHeld, 0u);
}

TEST_F(Lanes, MoreWritersThanLanesAllGetTheirWordsOnTheCard)
{
    constexpr int Threads = 12; // more than the card's lanes: the rest go through its lock
    std::vector<std::thread> writers;
    std::atomic<int> ready{0};
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(t % 8, 0)), VORLIX_OK);
            ++ready;
            started.wait(); // all hold their lanes at once
            for (uint32_t i = 1; i < 100; ++i)
                EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(t % 8, i)), VORLIX_OK);
        });
    while (ready.load() < Threads)
        std::this_thread::yield();
    EXPECT_LE(StatusOf(Board0).writers, vorlix::MaxLanes);
    go.set_value();
    for (std::thread &w : writers)
        w.join();
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoLevel, Threads * 100u);
    EXPECT_EQ(s.wordsDropped, 0u);
    ExpectEveryWordAccountedFor(s);
}

TEST_F(SharedCards, AnotherProgramsWordsAreOnTheCardWhileItIdles)
{
    Create();
    Tool writer({"write", "0", "100"});
    ASSERT_EQ(writer.line(), "written");
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoLevel, 100u);
    EXPECT_EQ(s.roomHeld, 0u);
    Fill(Board0, s.fifoCapacity - 100);
    EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(0, 1)), VORLIX_ERROR_FIFO_FULL);
}

TEST_F(SharedCards, ADeadWritersWordsStayAndItsLaneGoesToTheNext)
{
    Create();
    // More writers, one after another, than the card has lanes: each dies holding one.
    for (uint32_t i = 0; i < vorlix::MaxLanes + 2; ++i) {
        Tool writer({"write", "0", "50"});
        ASSERT_EQ(writer.line(), "written");
        writer.kill9();
    }
    std::thread([] { Fill(Board0, 10); }).join(); // finds a lane, or goes through the lock
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoLevel, (vorlix::MaxLanes + 2) * 50u + 10);
    EXPECT_EQ(s.roomHeld, 0u);
    ExpectEveryWordAccountedFor(s);
}

TEST_F(SharedCards, AForkedChildWritesInALaneOfItsOwn)
{
    Create();
    Fill(Board0, 5); // the parent holds a lane
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (uint32_t i = 0; i < 7; ++i)
            if (PIO_Out32(Board0, FifoRegister, DacWord(1, i)) != VORLIX_OK)
                _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Fill(Board0, 3);
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoAccepted, 15u);
    EXPECT_EQ(s.fifoLevel, 15u);
    ExpectEveryWordAccountedFor(s);
}

TEST_F(SharedCards, AWriterInAnotherPidNamespaceIsAliveToTheOthers)
{
    Create();
    Tool writer({"write", "0", "50"}, {"unshare", "--pid", "--fork"});
    if (writer.line() != "written")
        GTEST_SKIP() << "no PID namespace here (unshare needs privileges)";
    // Threads of this process take every lane there is and keep it; a lane of a writer taken
    // for dead would be given to one of them.
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (uint32_t t = 0; t < vorlix::MaxLanes; ++t)
        threads.emplace_back([&] {
            EXPECT_EQ(PIO_Out32(Board0, FifoRegister, DacWord(2, 0)), VORLIX_OK);
            ++done;
            released.wait();
        });
    while (done.load() < int(vorlix::MaxLanes))
        std::this_thread::yield();
    writer.send("again");
    EXPECT_EQ(writer.line(), "written");
    release.set_value();
    for (std::thread &t : threads)
        t.join();
    const sim::BoardStatus s = StatusOf(Board0);
    EXPECT_EQ(s.fifoAccepted, 100u + vorlix::MaxLanes);
    EXPECT_EQ(s.fifoLevel, 100u + vorlix::MaxLanes);
    ExpectEveryWordAccountedFor(s);
}

} // namespace
} // namespace vorlix_test
