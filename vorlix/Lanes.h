// Writer lanes: how a FIFO write reaches the card without the card's lock, so that a stream of
// a million words a second costs a few nanoseconds a word, and is still on the card when
// PIO_Out32 returns.
//
// A thread that writes a board's FIFO holds one of its lanes (CardState.h): a ring in the
// shared memory of the words it wrote, each with a time stamp, and a count it publishes with a
// release store per word. The card gives the lane room (`limit`) from the FIFO's free room,
// under its lock; within it a write takes no lock and reads no clock but once a group. Whoever
// next catches the card up, in any process, takes every lane's new words in the order they
// arrived, and takes back the room of every lane but its own thread's, so an idle writer holds
// none. A lane whose process has ended is given to the next thread that needs one; the words
// it had published are played all the same.
//
// When words arrived: on the real clock a writer reads the clock as it begins each group of
// GroupWords words (word n x GroupWords of its lane). A word arrived no later than the start of
// the group after its own, or than the catch-up that finds it last; the card takes it as
// arriving then. So a word never reaches the FIFO before it was written, and no underrun is
// missed; at most the GroupWords - 1 newest words of each lane may be taken as arriving later
// than they did, so a spurious underrun can only happen while the FIFO truly held fewer than
// PointSize + GroupWords - 1 words per writer, and then adds at most (GroupWords - 1) /
// PointSize + 1 ticks to the count. On the manual clock each word carries the clock's time and
// arrives exactly then.
#pragma once

#include "board/vorlix.h"
#include "vorlix/Card.h"
#include "vorlix/Clock.h"
#include "vorlix/Sync.h"

namespace vorlix {

// The set of a writer without a lane: no set of cards, and not null either, so that no value of
// the cards in use matches it.
inline constexpr char NoLaneSet = 0;

// A thread's lane, as the thread sees it. Thread-local; see Lanes.cpp.
struct Writer {
    Card *card = nullptr;         // the card the lane is on; null: none
    const void *set = &NoLaneSet; // the set of cards it belongs to (NoLaneSet: none), and its
                                  // board there
    uint64_t board = 0;
    const std::atomic<uint32_t> *boardCount = nullptr; // the set's, in its file
    Lane *lane = nullptr;
    uint32_t index = 0;           // the lane's index on its card
    uint64_t token = 0;           // the owner the card's LaneState names: process and thread
    uint64_t tail = 0;            // words published in the lane
    const Clock *clock = nullptr; // the card's clock
    // GroupWords - 1 on the real clock; 0 on the manual one, where every word is a group's
    // first and carries the clock's time as its own stamp: the fast path tests one field.
    uint64_t groupMask = 0;
    uint32_t serial = 0; // this thread's number in the process, for the token
    // The call flags under which the fast path may take a word: 0, or CallsTraced while the
    // thread's trace burst is open on this lane's board with room for a group's words, which
    // the fast path then counts in burstWords (not in the burst, another thread-local) until
    // the trace takes them (trace::TakeLaneWords).
    uint8_t traceOk = 0;
    uint64_t burstWords = 0;

    // No lane: `set` goes with `card`, so that a lane lookup needs to test only the set.
    void Unbind() noexcept
    {
        card = nullptr;
        set = &NoLaneSet;
        traceOk = 0;
    }
};

// Initial-exec TLS: one load from the thread pointer, not a call, on every FIFO write.
extern constinit thread_local Writer *ThreadWriter __attribute__((tls_model("initial-exec")));

// The thread's Writer, made on first use (its lane is let go when the thread ends); null when
// there is no memory for it (the thread's writes then go through the card's lock).
Writer *ThisWriter();

// Lane owner tokens: process slot, its incarnation and the thread.
constexpr uint64_t LaneToken(ProcessId process, uint32_t serial)
{
    return uint64_t{process.slot} | uint64_t{process.incarnation} << 6 | uint64_t{serial} << 30;
}
constexpr ProcessId TokenProcess(uint64_t token)
{
    return {static_cast<uint32_t>(token & 63), static_cast<uint32_t>((token >> 6) & 0xFFFFFF)};
}

// The thread's lane when it is on `board` of the cards in use and the board is still there
// (a board set up anew or gone takes the lane's room back first), else null.
inline Writer *LaneOn(uint64_t board, const void *cardsInUse) noexcept
{
    Writer *w = ThreadWriter;
    // A writer without a lane has no set (Unbind).
    if (w == nullptr || w->set != cardsInUse || w->board != board)
        return nullptr;
    const uint32_t count = w->boardCount->load(std::memory_order_relaxed);
    return count <= sim::MaxBoards && board < count ? w : nullptr;
}

// The commonest FIFO write: a word on the real clock that is not its group's first (which
// reads the clock), into a lane with room. It calls nothing; false, with nothing written, in
// any other case (on the manual clock always: groupMask is 0).
inline bool WriteInGroup(Writer *w, uint32_t word) noexcept
{
    Lane *const lane = w->lane; // read once: the atomic stores below may be taken to alias it
    const uint64_t t = w->tail;
    // Acquire: the card's reads of the ring slots this limit frees come before our writes.
    if ((t & w->groupMask) == 0 || t >= lane->limit.load(std::memory_order_acquire))
        return false;
    lane->words[t & (LaneRing - 1)].store(word, std::memory_order_relaxed);
    lane->tail.store(t + 1, std::memory_order_release);
    w->tail = t + 1;
    return true;
}

// A FIFO write into the thread's lane, which has room: done.
inline bool WriteInLane(Writer *w, uint32_t word)
{
    if (WriteInGroup(w, word)) [[likely]]
        return true;
    const uint64_t t = w->tail;
    // Acquire: the card's reads of the ring slots this limit frees come before our writes.
    if (t >= w->lane->limit.load(std::memory_order_acquire))
        return false;
    const size_t i = t & (LaneRing - 1);
    if (w->groupMask == 0) // the manual clock
        w->lane->stamps[i].store(w->clock->manualNow(), std::memory_order_relaxed);
    else
        w->lane->groupStamps[i / GroupWords].store(MonotonicNs(), std::memory_order_relaxed);
    w->lane->words[i].store(word, std::memory_order_relaxed);
    w->lane->tail.store(t + 1, std::memory_order_release);
    w->tail = t + 1;
    return true;
}

// A FIFO write: into the thread's lane on `card` while it has room, else through the card.
inline uint32_t WriteFifo(Card *card, uint32_t word)
{
    Writer *w = ThreadWriter;
    if (w != nullptr && w->card == card && WriteInLane(w, word)) [[likely]]
        return VORLIX_OK;
    return card->writeFifo(word, ThisWriter());
}

} // namespace vorlix
