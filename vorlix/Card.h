// The simulated card's behaviour: registers, FIFO, pacer, interrupt, DACs and Port A.
//
// What is modelled
// - Registers of board/registers.h. Reads of write-only, unknown or unaligned offsets give 0;
//   writes to read-only, unknown or unaligned offsets give VORLIX_ERROR_INVALID_OFFSET and
//   change nothing. A PointSize outside 1..8 gives VORLIX_ERROR_INVALID_VALUE and is not stored.
// - FIFO: a ring of fixed capacity. A write to a full FIFO is refused (VORLIX_ERROR_FIFO_FULL)
//   and changes nothing.
// - Pacer, modelled lazily: the model's time is counted in base-clock cycles; on catch-up the
//   ticks due since the last tick are taken and the last-tick time advances by ticks x divider
//   (never to "now", so the rate does not drift). Each tick takes PointSize words, each routed
//   by ChipSelect (2: DACs 0-3, 4: DACs 4-7) and Channel; a word with another ChipSelect is
//   consumed without effect. A tick that finds fewer words takes what is there and counts one
//   underrun; the DACs hold their last code. A divider write first catches up under the old
//   divider; the new one runs from the moment of writing (first tick one period later).
// - Interrupt: with InterruptFifoEnable set, the level going from above the threshold to at
//   or below it (seen at catch-up) latches a pending interrupt. It is edge-triggered: enabling
//   while the FIFO already wants words latches nothing. Disabling does not clear a pending
//   interrupt; PIO_PollForIRQ or a wait does. updateIrq() is the one place that decides it.
// - PIO_WaitForIRQ sleeps until the computed moment the level crosses the threshold; with the
//   pacer stopped or the interrupt disabled, until a register write, an abort, a clock advance
//   or a power-up wakes it. An abort with nobody waiting is latched for the next wait.
// - DACs: code and range each; a range change keeps the code. Port A: latch, direction, inputs.
//
// What is not modelled
// - Setup register bits 3 and 4: stored, no effect. The DACs' settling and analog output.
// - FIFO writes are applied at once while the pacer catches up only on every 32nd write, when
//   the FIFO looks full, and at status, level and FIFO-count reads, waits and divider writes,
//   because reading the clock costs more than the write itself. So a word may be taken up to
//   31 writes "late", and underruns shorter than 32 pacer ticks may go uncounted.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vorlix/CardState.h"
#include "vorlix/Clock.h"
#include "vorlix/sim.h"

namespace vorlix {

// Codes kept per DAC in the played-word record; recording stops for a DAC once it holds this
// many, so a test that forgets to switch it off cannot eat the memory.
inline constexpr size_t MaxPlayedRecord = size_t{1} << 22;
// The pacer catches up on every CatchUpEvery-th FIFO write (a power of two).
inline constexpr uint32_t CatchUpEvery = 32;

class Card {
public:
    explicit Card(Clock &clock);
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Power-up state with this setup; a thread waiting on the card returns 0.
    void powerUp(const sim::BoardSetup &setup);

    uint32_t read(uint32_t offset);
    // FIFO writes are the stream's hot path: straight to writeFifo, without a second call.
    uint32_t write(uint32_t offset, uint32_t value)
    {
        return offset == board::FifoRegister ? writeFifo(value) : writeRegister(offset, value);
    }
    uint32_t name(uint32_t bufferSize, char *name, uint32_t *nameLength);
    uint32_t setRange(int32_t dac, uint32_t rangeCode);
    uint32_t outputVolts(int32_t dac, double volts);
    uint32_t outputCounts(int32_t dac, uint64_t counts);
    uint32_t waitForIrq();
    uint32_t pollIrq();
    uint32_t abortIrqWait();

    // Control API: runs f(state) under the card's lock after catching the pacer up.
    template <class F> auto inspect(F &&f)
    {
        std::lock_guard lock(mutex_);
        catchUp();
        return f(state_);
    }
    void setFaults(const CardFaults &faults);
    CardFaults faults();
    std::vector<uint16_t> played(int dac);
    void clearPlayed();
    bool awaitWaiter(std::chrono::milliseconds timeout);
    // Wakes waiting threads to re-check (the clock moved).
    void wake();
    // Clock switch: the caller holds lockAll(); catches up to oldNs, then shifts the pacer's
    // time so that its phase is kept on the new source.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    void rebaseLocked(int64_t oldNs, int64_t newNs);

    static void setRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }

private:
    uint32_t writeFifo(uint32_t word);
    uint32_t writeRegister(uint32_t offset, uint32_t value);
    uint32_t readStatus();
    uint32_t readPortA();
    void catchUp();
    void catchUpTo(int64_t cycle);
    void take(uint32_t words);
    void play(uint32_t word, bool recording);
    void updateIrq();
    // Clock time (ns) at which the level will reach the threshold, or -1 when it will not by
    // itself (pacer stopped, interrupt disabled, or already at or below).
    int64_t crossingNs() const;

    Clock &clock_;
    std::mutex mutex_;                   // guards state_ and played_
    std::condition_variable changed_;    // waiters re-check: irq, abort, register, clock
    std::condition_variable waiterCame_; // a thread entered PIO_WaitForIRQ
    std::atomic<bool> fifoFault_{false}; // a FIFO write fault is set: lets writes skip the check
    CardState state_{};
    std::array<std::vector<uint16_t>, board::DacCount> played_;
    static std::atomic<bool> recording_;
};

// Time conversions between clock nanoseconds and base-clock cycles, exact for ns >= 0.
int64_t NsToCycles(int64_t ns, uint32_t hz);
int64_t CyclesToNsCeil(int64_t cycles, uint32_t hz);

// Code of `volts` in voltage range `range` (0..3), ties to even; -1 if outside the range or
// not finite.
int32_t VoltsToCode(uint32_t range, double volts);

} // namespace vorlix
