// The simulated card's behaviour: registers, FIFO, pacer, interrupt, DACs, Port A and the
// history of what it output, over a card's memory (CardState.h) that other processes may
// share and write at will.
//
// What is modelled
// - Registers of board/registers.h. Reads of write-only, unknown or unaligned offsets give 0;
//   writes to read-only, unknown or unaligned offsets give VORLIX_ERROR_INVALID_OFFSET and
//   change nothing. A PointSize outside 1..8 gives VORLIX_ERROR_INVALID_VALUE and is not stored.
// - FIFO writes: a word is on the card when PIO_Out32 returns. A thread writes into a lane of
//   its own (Lanes.h) within room the card gave it, without the card's lock; whoever next
//   catches the card up takes every lane's words in the order they arrived. A write that finds
//   the FIFO full is refused (VORLIX_ERROR_FIFO_FULL) and changes nothing. An idle writer holds
//   no room: any other thread's look at the card takes back the room it did not use.
// - Pacer, modelled lazily: the model's time is counted in base-clock cycles; on catch-up the
//   ticks due since the last tick are taken and the last-tick time advances by ticks x divider
//   (never to "now", so the rate does not drift). Words reach the FIFO at the time they
//   arrived, never earlier, so no underrun is ever missed. A tick plays a whole point of
//   PointSize words or nothing: a tick that finds fewer is an underrun, the DACs hold their
//   last code and the partial point waits until it is whole, so every DAC's n-th sample plays
//   at the same tick. Each word is routed by ChipSelect (2: DACs 0-3, 4: DACs 4-7) and
//   Channel; a word with another ChipSelect is consumed without effect. A divider write first
//   catches up under the old divider; the new one runs from the moment of writing (first tick
//   one period later).
// - Interrupt: with InterruptFifoEnable set, the level going from above the threshold to at
//   or below it latches a pending interrupt. It is edge-triggered: enabling while the FIFO
//   already wants words latches nothing. Disabling does not clear a pending interrupt;
//   PIO_PollForIRQ or a wait does. updateIrq() is the one place that decides it.
// - PIO_WaitForIRQ sleeps until the computed moment the level crosses the threshold; with the
//   pacer stopped or the interrupt disabled, until a register write, an abort, a clock advance
//   or a power-up wakes it. PIO_AbortIRQWait releases every thread waiting on the board, in
//   any process, and is latched for the next wait or poll.
// - DACs: code and range each; a range change keeps the code. Port A: latch, direction, inputs.
// - History: every point played, every code or range set, every underrun run, every change of
//   Port A's lines and every power-up, with its base-clock cycle, for viewers and recorders.
//
// Every use of the card checks what it copies out of the shared memory first (CardChecks.h):
// a card that fails is refused with VORLIX_ERROR_CARD_DAMAGED until it is powered up again,
// and a card whose lock another live program keeps past the caller's patience with
// VORLIX_ERROR_CARD_BUSY; each is reported once on standard error.
//
// What is not modelled: setup register bits 3 and 4 (stored, no effect); the DACs' settling
// and analog output.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/vorlix.h"
#include "vorlix/CardMath.h"
#include "vorlix/CardState.h"
#include "vorlix/Clock.h"
#include "vorlix/Lock.h"
#include "vorlix/Processes.h"
#include "vorlix/sim.h"

// A program may define this function to be called as each change of a card is about to be
// published, with the new state and the published one, while the card's lock is held: the kill
// tests die there, as a program killed at that moment would. Weak, so that it is null in any
// other program; the library's own code never defines it.
extern "C" __attribute__((weak, visibility("default"))) void
vorlix_before_publish(const vorlix::CardState *next, const vorlix::CardState *published);

namespace vorlix {

struct Writer;

// Codes kept per DAC in this process's played-word record.
inline constexpr size_t MaxPlayedRecord = size_t{1} << 22;

// 64-bit hash of a setup as asked, to tell whether a later process asks for other boards.
uint64_t SetupHash(const sim::BoardSetup &setup);

// Why the state copied out of the shared memory is unfit to use, naming the field and its
// value; empty when it passes.
std::string CheckState(const CardState &s);

// Port A's lines as a program reads them (the latch while the port drives, else the inputs;
// bits 8-31 always from the inputs), and as the history shows them.
uint32_t PortALines(const CardState &s);
uint16_t PortAShown(const CardState &s);

class Card {
public:
    // `where` names the cards in messages: the shared file's path, or "" for private cards.
    Card(SharedCard &memory, Clock &clock, ProcessTable &processes, uint32_t board,
         const std::string &where);
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Power-up state with this setup; threads waiting on the card return 0. A damaged card is
    // powered up too: this is how it is mended.
    uint32_t powerUp(const sim::BoardSetup &setup);
    // Power-up with the setup the card was last powered up with (Port A's inputs kept).
    uint32_t powerUpAgain();

    // The ten operations' work; each returns a VORLIX result code.
    uint32_t read(uint32_t offset, uint32_t &value);
    uint32_t write(uint32_t offset, uint32_t value);
    // A FIFO write that the calling thread's lane could not take (Lanes.h); `writer` is the
    // thread's, or null.
    uint32_t writeFifo(uint32_t word, Writer *writer);
    uint32_t name(uint32_t bufferSize, char *name, uint32_t *nameLength);
    uint32_t setRange(int32_t dac, uint32_t rangeCode);
    uint32_t outputVolts(int32_t dac, double volts);
    uint32_t outputCounts(int32_t dac, uint64_t counts);
    uint32_t waitForIrq();
    uint32_t pollIrq();
    uint32_t abortIrqWait();

    // The writer leaves its lane on this card (the thread ends, or writes to another card).
    void releaseLane(Writer &writer);

    // ---- control ----
    // Runs out = f(state) after catching up; f may change the state.
    template <class T, class F> uint32_t inspect(T &out, F &&f);
    // Changes the faults through f(state), atomically with other changes.
    template <class F> uint32_t changeFaults(F &&f);
    uint32_t status(sim::BoardStatus &out);
    // The input lines a bench drives into Port A.
    uint32_t setPortAInputs(uint32_t lines);
    uint32_t historySince(uint64_t from, size_t max, sim::HistoryRead &out);
    uint32_t historyBetween(int64_t fromCycle, int64_t toCycle, size_t max,
                            std::vector<sim::Point> &out);
    uint32_t historyNewest(size_t n, std::vector<sim::Point> &out);
    std::vector<uint16_t> played(int dac);
    void clearPlayed();
    bool awaitWaiter(std::chrono::milliseconds timeout, uint32_t threads);
    // Threads waiting on the card re-check (the manual clock moved).
    void wake();
    // Zeroes the waiter count of a process slot that a new process takes.
    void forgetWaiters(uint32_t slot);
    // Switches the clock's source with every card's lock held: each card catches up on the
    // old source, then its pacer's time moves onto the new one, keeping its phase.
    static void SwitchClock(const std::vector<Card *> &cards, Clock &clock, bool manual);

    Clock &clock() const { return clock_; }
    // The flag that tells that the card's memory was cut short (MapGuard.h): the card then
    // fails quietly, as the program leaves it.
    void watchCut(const std::atomic<bool> *cut) { cut_ = cut; }
    // The set of cards this one belongs to, as writers' fast path knows it (Lanes.h).
    void belongTo(const void *set, const std::atomic<uint32_t> *boardCount)
    {
        set_ = set;
        boardCount_ = boardCount;
    }
    static void setRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }

private:
    class Access;
    friend class Access;

    // The checks of a state copied out of the shared memory: CheckState, and those that need
    // the lanes' counts or the clock.
    std::string check(const CardState &s) const;
    std::string laneTail(const LaneState &lane, uint32_t i, uint64_t &tail) const;
    static std::string pacerTime(const CardState &s, int64_t nowCycle);
    // Drains the lanes and runs the pacer up to now; false (the Access failed) on a lane that
    // does not pass its checks.
    bool catchUp(Access &e);
    bool lanesHoldWords(const CardState &s) const;
    void drainLanes(Access &e, const uint64_t (&tails)[MaxLanes], int64_t nowNs);
    void queueWord(Access &e, uint32_t word);
    void queueWords(Access &e, const Lane &lane, uint64_t from, uint64_t to);
    // Runs the pacer up to `cycle` with no word arriving in between.
    void pacerTo(Access &e, int64_t cycle);
    void pacerStep(Access &e, const math::CatchUpPlan &plan);
    // Takes back the room of lanes that are not the calling thread's.
    void revokeOthers(Access &e);
    bool bindLane(Access &e, Writer &writer);
    // Plays `words` whole points' words from the FIFO's head, into this process's played-word
    // record too.
    void playRecording(CardState &s, uint64_t words);
    void record(Access &e, sim::PointKind kind, uint8_t dac, uint16_t value, int64_t cycle,
                uint32_t span = 0);
    void writePoint(Access &e, const sim::Point &point);
    // Underrun ticks join the run going on, which the history gets when it ends (a point is
    // played or recorded, or a reader asks): frequent looks at a starving card do not flood
    // the record with a point each.
    void addUnderrun(Access &e, int64_t firstCycle, uint64_t ticks, uint32_t divider);
    void closeRun(Access &e);
    // closeRun for a reader (a history read, a status): the run so far goes into the history,
    // except a run still going on from where a reader cut it last, until it is a millisecond
    // long: a reader polling a starving card must not add a point at each look, which would
    // flood the record and never let a reader catch up with it.
    void closeRunForReader(Access &e);
    void updateIrq(Access &e, int64_t crossing);
    void updatePortA(Access &e);
    void powerUpLocked(Access &e, const sim::BoardSetup &setup, bool keepInputs);
    uint32_t readHistory(uint64_t from, size_t max, sim::HistoryRead &out);
    void addWaiter(uint32_t slot, int delta);
    bool anyWaiters() const;
    void wakeAll();

    // Messages, once per episode.
    void reportDamage(const std::string &why);
    void reportBusy(uint32_t word);
    void reportRecovery(uint32_t word);
    std::string where() const;

    SharedCard &m_;
    Clock &clock_;
    ProcessTable &processes_;
    const uint32_t board_;
    const std::string &where_;
    // This process's copy of the card's state: the published one as of `local_.seq`, checked.
    // Guarded by the card's lock.
    CardState local_;
    bool localSound_ = false;
    const std::atomic<bool> *cut_ = nullptr;
    const void *set_ = nullptr;
    const std::atomic<uint32_t> *boardCount_ = nullptr;
    LockTurns lockers_{0};                  // this process's threads at the lock (Lock.h)
    std::atomic<uint32_t> localWaiters_{0}; // this process's threads in PIO_WaitForIRQ
    std::atomic<bool> damageReported_{false};
    std::atomic<bool> busyReported_{false};
    // This process's played-word record, guarded by the card's lock.
    std::array<std::vector<uint16_t>, board::DacCount> played_;
    static std::atomic<bool> recording_;
};

// A use of the card: takes its lock within the thread's patience, brings this process's copy
// of the state up to the published one (checked), and on destruction publishes the copy when
// it changed, wakes waiters if asked (before letting go, so that a process killed between the
// two leaves the lock to be recovered, and the recovery wakes them) and unlocks.
class Card::Access {
public:
    enum class Mode {
        Use,   // the state must pass its checks
        Reset, // a power-up rewrites it whatever it holds
    };
    explicit Access(Card &card, Mode mode = Mode::Use);
    ~Access();
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

    // 0, VORLIX_ERROR_CARD_BUSY or VORLIX_ERROR_CARD_DAMAGED.
    uint32_t error() const { return error_; }
    explicit operator bool() const { return error_ == 0; }
    // Whether the state found passed its checks (for Mode::Reset).
    bool sound() const { return card_.localSound_; }
    // The state to change; marks the copy for publication.
    CardState &s()
    {
        dirty_ = true;
        return card_.local_;
    }
    const CardState &view() const { return card_.local_; }
    // The card's time now, read once per use (catchUp reads it afresh).
    int64_t nowNs();
    int64_t nowCycle() { return math::NsToCycles(nowNs(), view().clockHz); }
    void readClock() { nowNs_ = card_.clock_.now(); }
    // Publishes what is done so far and goes on.
    void checkpoint();
    void wakeWaiters() { wake_ = true; }
    // The state turned out unfit half-way (a lane that fails its checks).
    void fail(const std::string &why);
    // Points written by this use since the last publication.
    uint64_t points = 0;
    // Room taken back from other writers by this use, which words they wrote meanwhile may
    // still fill.
    uint64_t revokedRoom = 0;
    // Before `words` words are queued: words go into slots that words played in this use freed
    // only once that head is published, so that a use killed half-way leaves the published
    // FIFO whole (its queued words are never written over).
    void publishFreedSlots(uint64_t words);

private:
    void publish();

    Card &card_;
    uint32_t lockWord_ = 0;
    uint32_t error_ = 0;
    bool locked_ = false;
    bool dirty_ = false;
    bool wake_ = false;
    int64_t nowNs_ = -1;
    uint64_t publishedHead_ = 0; // the FIFO's head as last published
};

template <class T, class F> uint32_t Card::inspect(T &out, F &&f)
{
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    out = f(e.s());
    return VORLIX_OK;
}

template <class F> uint32_t Card::changeFaults(F &&f)
{
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    f(e.s());
    // Writes from now on meet a FIFO fault one by one: no lane keeps room.
    for (LaneState &lane : e.s().lanes) {
        lane.limit = lane.head;
        m_.lanes[&lane - e.s().lanes].limit.store(lane.head, std::memory_order_release);
    }
    e.wakeWaiters(); // a waiter recomputes its deadline (a late-interrupt fault moves it)
    return VORLIX_OK;
}

} // namespace vorlix
