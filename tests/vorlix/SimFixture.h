// Fixture for the simulated card's tests: fresh cards on the manual clock, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

namespace vorlix_test {

namespace sim = vorlix::sim;
using namespace std::chrono_literals;

inline constexpr uint64_t Board0 = 0;
inline constexpr uint64_t Board1 = 1;

// The FIFO word for DAC d with this code.
inline uint32_t DacWord(int dac, uint32_t counts)
{
    return board::DacFifoWord(dac, counts);
}

// PIO_WaitForIRQ on another thread. A wait still blocked when the test ends (because an
// assertion failed) is released by an abort, so that the test fails instead of hanging.
class AsyncWait {
public:
    explicit AsyncWait(uint64_t board)
        : board_(board),
          result_(std::async(std::launch::async, [board] { return PIO_WaitForIRQ(board, 0); }))
    {
    }
    AsyncWait(AsyncWait &&) = default;
    ~AsyncWait()
    {
        if (result_.valid()) {
            PIO_AbortIRQWait(board_, 0);
            result_.get();
        }
    }
    uint32_t get() { return result_.get(); }
    bool ready() const
    {
        return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

private:
    uint64_t board_;
    std::future<uint32_t> result_;
};

// Changes published in this process since the last call that wrote more history points than
// readers leave aside (MaxPointsPerChange): a kill before such a change is published would
// leave points readers take for kept ones written over. Counted for every change by the
// library's publication hook (HistoryTest.cpp).
uint64_t TakeChangesOverThePointBudget();

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::UseManualClock(true);
        TakeChangesOverThePointBudget(); // this test's own from here
    }
    void TearDown() override
    {
        sim::Reset();
        EXPECT_EQ(TakeChangesOverThePointBudget(), 0u);
    }

    // Writes n words (DAC 0, code = index) and expects every write to succeed.
    static void Fill(uint64_t board, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(PIO_Out32(board, board::FifoRegister, DacWord(0, i)), VORLIX_OK) << i;
    }
    // Starts the pacer at `hz` ticks per second on the default 40 MHz clock.
    static void StartPacer(uint64_t board, uint32_t hz, uint32_t pointSize = 1)
    {
        ASSERT_EQ(PIO_Out32(board, board::PointSizeRegister, pointSize), VORLIX_OK);
        ASSERT_EQ(PIO_Out32(board, board::RateDividerRegister, sim::DefaultClockHz / hz),
                  VORLIX_OK);
    }
};

} // namespace vorlix_test
