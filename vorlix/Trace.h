// The call trace's writing side: the ten entry points record each call in the ring beside the
// cards (CardState.h's TraceRing), and a thread's FIFO writes as bursts.
//
// The ring: a writer claims record n with one fetch_add on `next`, moves the record's stamp
// from anything older to "n being written" (a compare-and-swap, so that it never undoes a
// later lap's claim), stores the words, then moves the stamp to "n complete". A reader copies
// the words between two loads of the stamp and keeps the record only when the stamp stayed
// "n complete" and the check sum (of n and the words) holds: a record that a writer a whole
// lap later is overwriting, or that another program scribbled on, is left out and counted as
// lost. Nobody waits for anybody: a writer that stops half-way leaves one record that readers
// count as lost once they give up on it.
//
// Bursts: a FIFO write costs one thread-local check here (the same board, accepted, room
// left in the burst); everything else about the burst happens once per burst, when it opens
// and when it is recorded. The FIFO write's fast path does not come here: it counts its words
// in the thread's lane writer, and the burst takes them (TakeLaneWords) before anything else
// reads or changes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorlix/CallFlags.h"
#include "vorlix/sim.h"

namespace vorlix {
struct CardSet;
extern constinit std::atomic<CardSet *> CurrentCards; // Registry.h
} // namespace vorlix

namespace vorlix::trace {

// A thread's open burst of FIFO writes.
struct Burst {
    static constexpr uint64_t None = ~uint64_t{0};
    uint64_t board = None;     // the board written; None: no burst open
    uint64_t words = 0;        // writes accepted
    uint32_t refused = 0;      // writes refused or failed
    uint32_t lastCode = 0;     // the code of the last of those
    uint32_t first = 0;        // the burst's first word
    int64_t startNs = 0;       // when it opened, the cards' clock
    uint64_t lastAccepted = 0; // `words` at the last refusal: equal at the end when the
                               // burst's last write was refused
    int64_t lastNs = 0;        // when a write was last refused (the end of a burst of refusals)
};

extern constinit thread_local Burst ThreadBurst __attribute__((tls_model("initial-exec")));
// This process's calls are traced: a relaxed load on every call.
inline bool On() noexcept
{
    return (CallFlags.load(std::memory_order_relaxed) & CallsTraced) != 0;
}

void FifoWriteSlow(uint64_t board, uint32_t word, uint32_t result) noexcept;
void RecordBurst() noexcept;
int64_t Now() noexcept;
// The words the thread's lane writer counted for the burst join it, and the writer's fast path
// stops counting until LaneMayCount says so again.
void TakeLaneWords() noexcept;
// CallsTraced when the thread's burst is open on `board` and has room for `words` more words
// (those the fast path may take before a write comes here again), else 0: the writer's traceOk.
uint8_t LaneMayCount(uint64_t board, uint64_t words) noexcept;

// A FIFO write's result, to be counted in the thread's burst.
inline void FifoWrite(uint64_t board, uint32_t word, uint32_t result) noexcept
{
    TakeLaneWords();
    if (!On())
        return;
    Burst &b = ThreadBurst;
    if (result == 0 && b.board == board && b.words < sim::TraceBurstWords) [[likely]] {
        ++b.words;
        return;
    }
    FifoWriteSlow(board, word, result);
}

// A call's start that is not timed: see Enter().
inline constexpr int64_t Untimed = INT64_MIN;
// When the calling thread began to wait inside the call under way (Untimed: it has not).
extern constinit thread_local int64_t ThreadWaitStart __attribute__((tls_model("initial-exec")));

// At the start of any other call: records the thread's open burst; returns the time the call
// began when it is timed from its start (`waits`: a call made to wait, as for an interrupt; the
// process's first call, which sets up its cards), else Untimed. A call that goes straight
// through reads the clock once, as it returns (its record holds that moment and a duration of
// 0); one that has to wait on the way (for the card's lock) is timed from when its wait began.
inline int64_t Enter(bool waits = false) noexcept
{
    if (!On())
        return Untimed;
    if (ThreadBurst.board != Burst::None) [[unlikely]]
        RecordBurst();
    ThreadWaitStart = Untimed;
    // The process's first call sets up its cards (CurrentCards, Registry.h).
    if (waits || CurrentCards.load(std::memory_order_relaxed) == nullptr) [[unlikely]]
        return Now();
    return Untimed;
}

// A slow path of the call under way begins here (a wait for the card's lock): the call's
// duration counts from the first of these.
void NoteWait() noexcept;

// What one call did, for its record.
struct CallRecord {
    sim::TraceOp op = sim::TraceOp::GetHighestBoardIndex;
    uint64_t board = 0;
    uint64_t arg1 = 0;
    uint64_t arg2 = 0;
    uint64_t result = 0;
    uint32_t error = 0;
    double volts = 0;
    bool namePointer = false;
    bool lengthPointer = false;
};

// Records a call that has just returned; `startNs`: Enter()'s. The same call made again by
// the thread, straight through and with the same result, is counted, and recorded as one
// record of repeats (see Trace.cpp's Run).
void Log(const CallRecord &call, int64_t startNs) noexcept;

// Records what the calling thread holds back: its open burst and the repeats of its run.
void Flush() noexcept;

// Whether this process traces its calls (VORLIX_SIM trace=), set when it attaches.
void SetEnabled(bool on) noexcept;

} // namespace vorlix::trace
