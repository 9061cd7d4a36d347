// The simulated card's behaviour: registers, FIFO, pacer, interrupt, DACs, Port A and the
// history of what it output, over a card's memory (CardState.h) that other processes may
// share.
//
// What is modelled
// - Registers of board/registers.h. Reads of write-only, unknown or unaligned offsets give 0;
//   writes to read-only, unknown or unaligned offsets give VORLIX_ERROR_INVALID_OFFSET and
//   change nothing. A PointSize outside 1..8 gives VORLIX_ERROR_INVALID_VALUE and is not stored.
// - FIFO writes are posted, as writes to a card across a bus are: a thread's FIFO writes reach
//   the card in bursts of up to PostedWords, and at once when the thread makes any other call
//   (as a read from a device flushes the writes posted to it). A posted write is accepted only
//   within room the card holds for the thread, so it is never refused later. A write that
//   finds the FIFO full is refused (VORLIX_ERROR_FIFO_FULL) and changes nothing.
// - Pacer, modelled lazily: the model's time is counted in base-clock cycles; on catch-up the
//   ticks due since the last tick are taken and the last-tick time advances by ticks x divider
//   (never to "now", so the rate does not drift). The card catches up before every change it
//   sees, posted words included, so every tick finds exactly the words that had reached the
//   card by then: each tick that finds fewer than PointSize words takes what is there and
//   counts one underrun; the DACs hold their last code. Each tick takes PointSize words, each
//   routed by ChipSelect (2: DACs 0-3, 4: DACs 4-7) and Channel; a word with another
//   ChipSelect is consumed without effect. A divider write first catches up under the old
//   divider; the new one runs from the moment of writing (first tick one period later).
// - Interrupt: with InterruptFifoEnable set, the level going from above the threshold to at
//   or below it latches a pending interrupt. It is edge-triggered: enabling while the FIFO
//   already wants words latches nothing. Disabling does not clear a pending interrupt;
//   PIO_PollForIRQ or a wait does. updateIrq() is the one place that decides it.
// - PIO_WaitForIRQ sleeps until the computed moment the level crosses the threshold; with the
//   pacer stopped or the interrupt disabled, until a register write, an abort, a clock advance
//   or a power-up wakes it. PIO_AbortIRQWait releases every thread waiting on the board, in
//   any process, and is latched for the next wait or poll.
// - DACs: code and range each; a range change keeps the code. Port A: latch, direction, inputs.
// - History: every point played, every code or range set, every underrun run and every change
//   of Port A's lines, with its base-clock cycle, for viewers and recorders.
//
// What is not modelled: setup register bits 3 and 4 (stored, no effect); the DACs' settling
// and analog output.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "vorlix/CardMath.h"
#include "vorlix/CardState.h"
#include "vorlix/Clock.h"
#include "vorlix/sim.h"

namespace vorlix {

class Card;

// The FIFO writes one thread has posted to one card and that the card has not seen yet, within
// room the card holds for them. Thread-local; see vorlix.cpp.
struct Posted {
    Card *card = nullptr;    // the card the words and the room are for
    uint32_t epoch = 0;      // the card's postEpoch when the room was given
    uint64_t generation = 0; // the card's generation then
    uint32_t room = 0;       // words the card holds for this thread
    uint32_t count = 0;      // words posted
    // On the manual clock, its time when the room was given: the words were posted at that
    // time as long as the clock has not moved. -1 on the real clock: the words reach the card
    // when they are published.
    int64_t manualNs = -1;
    int32_t pid = 0;
    int32_t tid = 0;
    uint32_t words[PostedWords] = {};

    bool holds() const { return room != 0; }
};

// Codes kept per DAC in this process's played-word record.
inline constexpr size_t MaxPlayedRecord = size_t{1} << 22;

// 64-bit hash of a setup as asked, to tell whether a later process asks for other boards.
uint64_t SetupHash(const sim::BoardSetup &setup);

class Card {
public:
    Card(SharedCard &memory, Clock &clock) : m_(memory), clock_(clock) {}
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Makes a card in memory no other process sees yet, powered up with `setup`.
    static void Create(SharedCard &memory, Clock &clock, const sim::BoardSetup &setup);
    // Whether memory found in a file holds a sound card; false with a reason otherwise.
    static bool Sound(const SharedCard &memory, const char *&reason);

    // Power-up state with this setup; threads waiting on the card return 0.
    void powerUp(const sim::BoardSetup &setup);
    // Power-up with the setup the card was last powered up with (Port A's inputs kept).
    void powerUpAgain();

    // The ten operations' work. `posted` is the calling thread's posted writes when they are
    // for this card (they reach the card first), else null.
    uint32_t read(uint32_t offset, Posted *posted);
    uint32_t write(uint32_t offset, uint32_t value, Posted *posted);
    // A FIFO write that could not simply be posted: publishes what `posted` holds, then
    // queues `word` and gives the thread room for more posted writes.
    uint32_t writeFifo(uint32_t word, Posted &posted);
    uint32_t name(uint32_t bufferSize, char *name, uint32_t *nameLength, Posted *posted);
    uint32_t setRange(int32_t dac, uint32_t rangeCode, Posted *posted);
    uint32_t outputVolts(int32_t dac, double volts, Posted *posted);
    uint32_t outputCounts(int32_t dac, uint64_t counts, Posted *posted);
    uint32_t waitForIrq(Posted *posted);
    uint32_t pollIrq(Posted *posted);
    uint32_t abortIrqWait(Posted *posted);
    // Publishes the posted words and gives back the room.
    void flush(Posted &posted);

    uint32_t postEpoch() const noexcept { return m_.postEpoch.load(std::memory_order_relaxed); }

    // ---- control ----
    // Runs f(state) after catching up; f may change the state.
    template <class F> auto inspect(Posted *posted, F &&f);
    // Changes the faults through f(state), atomically with other changes.
    template <class F> void changeFaults(F &&f);
    void status(sim::BoardStatus &out, Posted *posted);
    // The input lines a bench drives into Port A.
    void setPortAInputs(uint32_t lines, Posted *posted);
    // The history reads catch the pacer up once, then copy a slice at a time.
    void catchUpNow();
    sim::HistoryRead historySince(uint64_t from, size_t max);
    std::vector<sim::Point> historyBetween(int64_t fromCycle, int64_t toCycle, size_t max);
    std::vector<sim::Point> historyNewest(size_t n);
    std::vector<uint16_t> played(int dac);
    void clearPlayed();
    bool awaitWaiter(std::chrono::milliseconds timeout, uint32_t threads);
    // Threads waiting on the card re-check (the manual clock moved).
    void wake();
    // Switches the clock's source with every card's lock held: each card catches up on the
    // old source, then its pacer's time moves onto the new one, keeping its phase.
    static void SwitchClock(const std::vector<Card *> &cards, Clock &clock, bool manual);

    static void setRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }

private:
    class Edit;
    class View;

    void catchUp(Edit &e, int64_t nowCycle);
    // Takes what the plan says the pacer took since its last tick.
    // Copies the points numbered `from` on (at most `max`), one slice per lock.
    sim::HistoryRead readHistory(uint64_t from, size_t max);
    void catchUpStep(Edit &e, const math::CatchUpPlan &plan);
    void publishPosted(Edit &e, Posted &posted);
    void play(CardState &s, uint32_t word, int64_t cycle, bool recording);
    void record(Edit &e, sim::PointKind kind, uint8_t dac, uint16_t value, int64_t cycle,
                uint32_t ticks = 0);
    void updateIrq(Edit &e, int64_t crossing);
    void updatePortA(Edit &e);
    void powerUpLocked(Edit &e, const sim::BoardSetup &setup, bool keepInputs);
    static void purgeDeadPosters(CardState &s);

    SharedCard &m_;
    Clock &clock_;
    // This process's played-word record, guarded by the card's lock.
    std::array<std::vector<uint16_t>, board::DacCount> played_;
    static std::atomic<bool> recording_;
};

// A change of the card: locks it, copies the published state into the spare copy, and on
// destruction publishes the spare and unlocks (then wakes waiters if asked).
class Card::Edit {
public:
    // Catches up to now and publishes the thread's posted words when it holds any.
    Edit(Card &card, Posted *posted);
    ~Edit();
    Edit(const Edit &) = delete;
    Edit &operator=(const Edit &) = delete;

    CardState &s() { return card_.m_.state[spare_]; }
    // The card's time now, in cycles, read once per change (after a step, again).
    int64_t nowCycle();
    int64_t nowNs();
    // Publishes what is done so far and goes on in a fresh spare copy.
    void checkpoint();
    void wakeWaiters() { wake_ = true; }
    void stopPosting() { stopPosting_ = true; }
    // Points written by this change since the last publication.
    uint64_t points = 0;

private:
    void publish();

    Card &card_;
    uint32_t spare_;
    bool wake_ = false;
    bool stopPosting_ = false;
    int64_t nowNs_ = -1;
};

template <class F> auto Card::inspect(Posted *posted, F &&f)
{
    Edit e(*this, posted);
    catchUp(e, e.nowCycle());
    return f(e.s());
}

template <class F> void Card::changeFaults(F &&f)
{
    Edit e(*this, nullptr);
    f(e.s());
    e.stopPosting(); // posted writes must meet a FIFO fault from its first write on
    e.wakeWaiters(); // a waiter recomputes its deadline (a late-interrupt fault moves it)
}

} // namespace vorlix
