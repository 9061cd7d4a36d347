// The memory of the simulated cards: plain structures with fixed arrays and no pointers, laid
// out the same in the shared file ($XDG_RUNTIME_DIR/vorlix-sim) that every process of a user
// maps and in a process's private cards.
//
// File layout (LayoutVersion 5; all integers little-endian, as the machine writes them):
//   offset 0:                      FileHeader, padded to HeaderBytes (4096); bytes
//                                  ProcessLockBase + s carry process slot s's liveness lock
//   offset HeaderBytes + i x CardBytes:  SharedCard of board i, i = 0..MaxBoards-1
//   offset TraceBase:              TraceRing, the call trace of every program (Trace.h)
// The file is FileBytes long whatever the number of boards; the pages of the boards in use are
// reserved when the boards are set up, those of unused boards are never touched; the trace's
// are reserved when the file is made.
//
// Nothing here is trusted: any program of the user may write any byte at any time. Each card's
// registers and counters live in two copies (CardState); a process copies the published one,
// checks every field (CardChecks.h) and works on its own copy, then writes it into the spare
// copy and publishes it by one store of `live`. A process killed in the middle of a change
// leaves the published copy as it was. FIFO words and history points are written beyond what
// the published copy counts, so a half-done change leaves nothing visible: a change that plays
// words publishes the head it moved before it queues words into the slots they freed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/CardLimits.h"
#include "board/registers.h"
#include "vorlix/sim.h"

namespace vorlix {

inline constexpr uint32_t MaxNameLength = 259; // characters, without the terminating zero
inline constexpr char FileMagic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'S', 'C'};
inline constexpr uint32_t LayoutVersion = 5; // 4: the trace's check sum, 64-word lane
                                             // groups; 5: records of repeats in the trace
inline constexpr size_t PageBytes = 4096;

// Processes that may use the shared cards at once; each holds a slot (Processes.h).
inline constexpr uint32_t MaxProcesses = 64;

// Writer lanes (Lanes.h): the threads that may write a board's FIFO without its lock at once,
// and the words each lane's ring holds.
inline constexpr uint32_t MaxLanes = 8;
inline constexpr uint32_t LaneRing = 1024;
// Words a writer may queue in its lane before it takes the card's lock again.
inline constexpr uint32_t MaxGrant = 512;
// Words stamped with one clock reading on the real clock (Lanes.h).
inline constexpr uint32_t GroupWords = 64;

// Points one published change may write at most (a longer catch-up publishes in steps): the
// oldest this many slots of the history ring may hold points of a change that never finished,
// so readers leave them out.
inline constexpr uint64_t MaxPointsPerChange = 16'384;
// Underrun points one catch-up writes at most for one run; the last covers the rest of the run.
inline constexpr uint64_t MaxUnderrunPoints = 1024;
inline constexpr uint64_t HistoryKept = sim::HistoryCapacity - MaxPointsPerChange;

// An injected fault on a run of calls (FIFO writes or interrupt waits).
struct CallFaultState {
    uint64_t from = 1;  // first failing call, 1-based, counted since the fault was set
    uint64_t count = 0; // calls that fail from there
    uint32_t code = 0;  // 0: none
    uint64_t done = 0;  // calls since the fault was set

    // Counts one call; the code it fails with, or 0.
    uint32_t next()
    {
        if (code == 0)
            return 0;
        ++done;
        return done >= from && done - from < count ? code : 0;
    }
    // True while calls to come may still fail.
    bool armed() const { return code != 0 && (done < from || done - from < count); }
};

// The card's side of a writer lane: who writes it and how far.
struct LaneState {
    uint64_t owner = 0;    // the writing thread's token (Lanes.h); 0: free
    uint64_t head = 0;     // words of the lane the card has taken
    uint64_t limit = 0;    // the writer may publish words while its count is below this
    uint64_t grantTop = 0; // the highest limit given since the lane was claimed: a writer that
                           // read an older limit may still publish up to here
};

// One consistent version of a card's registers, counters and faults.
struct CardState {
    uint64_t seq = 0;        // publication number: moves with every change published
    uint64_t generation = 0; // power-ups since the file was made
    uint64_t setupHash = 0;  // of the BoardSetup it was powered up with

    // Setup: fixed until the next power-up.
    uint32_t clockHz = board::DefaultClockHz;           // Hz
    uint32_t fifoCapacity = board::DefaultFifoCapacity; // words
    uint32_t irqThreshold = board::DefaultIrqThreshold; // words: bit 28 while level <= this
    uint32_t nameLength = 0;                            // characters
    uint32_t nameSlot = 0;                              // which of SharedCard::names

    // Registers.
    uint32_t setup = 0;                       // SetupRegister as last written
    uint32_t rateDivider = 0;                 // base-clock cycles per pacer tick; 0: stopped
    uint32_t pointSize = board::MinPointSize; // words per pacer tick
    uint32_t interruptControl = 0;            // InterruptControlRegister
    uint32_t dioControl = 0;                  // DioControlRegister
    uint32_t portALatch = 0;                  // PortARegister as last written
    uint32_t portAInputs = 0;                 // the lines seen when Port A does not drive them
    uint16_t portAShown = 0;                  // Port A's lines as last recorded in the history
    uint16_t dacCode[board::DacCount] = {};   // code each DAC outputs
    uint8_t dacRange[board::DacCount] = {};   // range code 0..6

    // FIFO and pacer. The ring holds words fifoHead..fifoTail-1 at index (n % capacity).
    uint64_t fifoHead = 0;     // words the pacer took since power-up (words played)
    uint64_t fifoTail = 0;     // words queued since power-up
    uint64_t fifoAccepted = 0; // FIFO writes that returned 0, counted apart from the queue
    uint64_t fifoDropped = 0;  // accepted words that found the FIFO full when they reached it
    uint32_t fifoLowest = 0;   // lowest level after a tick since the pacer started
    int64_t lastTickCycle = 0; // base-clock cycles: the last pacer tick taken, or the divider
                               // write that started the pacer
    LaneState lanes[MaxLanes];

    // Interrupt. Flags are bytes, 0 or 1: a bool read from the file could hold anything.
    uint8_t fifoWanted = 1;   // level at or below the threshold at the last update
    uint8_t irqPending = 0;   // latched FIFO interrupt
    uint8_t abortLatched = 0; // PIO_AbortIRQWait not yet consumed by a wait or poll
    int64_t irqCycle = 0;     // the tick that raised the pending interrupt
    uint64_t abortSeq = 0;    // aborts so far: a waiter that sees it move returns

    // Counters.
    uint64_t fifoRefused = 0; // FIFO writes refused: full
    uint64_t fifoFailed = 0;  // FIFO writes failed by a fault
    uint64_t underruns = 0;   // pacer ticks that found fewer than PointSize words
    int64_t lastUnderrunCycle = -1;
    // The underrun run going on, not yet in the history (Card::addUnderrun).
    int64_t runCycle = -1; // its first tick; -1: none
    uint64_t runTicks = 0;
    uint32_t runDivider = 0;
    uint64_t interrupts = 0; // interrupts latched
    uint64_t irqWaits = 0;   // PIO_WaitForIRQ calls returned
    uint32_t portAReads = 0; // PortARegister reads
    uint64_t lockRecoveries = 0;
    uint64_t historyNext = 0;  // sequence number of the next history point
    uint64_t historyFirst = 0; // the oldest a reader may see (history kept since)

    // Faults.
    uint32_t nameFault = 0;
    CallFaultState fifoFault;
    CallFaultState irqFault;
    uint32_t lateIrqUs = 0;

    uint32_t fifoLevel() const { return static_cast<uint32_t>(fifoTail - fifoHead); }
};

// A writer lane in the shared file: the words one thread wrote to the FIFO, published by a
// release store of `tail`, with the times they were written (Lanes.h).
struct Lane {
    alignas(64) std::atomic<uint64_t> limit; // set by the card under its lock
    alignas(64) std::atomic<uint64_t> tail;  // set by the owning thread only
    alignas(64) std::atomic<uint32_t> words[LaneRing];
    // Real clock: when the writer began word n x GroupWords, at index n % (LaneRing/GroupWords).
    std::atomic<int64_t> groupStamps[LaneRing / GroupWords];
    // Manual clock: the time of each word.
    std::atomic<int64_t> stamps[LaneRing];
};

// waiterSeq's top bit: set by a thread before it sleeps on the word, cleared by the wake.
inline constexpr uint32_t WaiterWatched = uint32_t{1} << 31;

struct SharedCard {
    std::atomic<uint32_t> lock;      // CardLock word (Lock.h)
    std::atomic<uint32_t> live;      // which of `state` is published (0 or 1)
    std::atomic<uint32_t> wakeSeq;   // futex: moves whenever waiting threads must re-check
    std::atomic<uint32_t> waiterSeq; // futex: moves when a thread starts to wait (tests);
                                     // WaiterWatched: a thread sleeps on it
    // Threads inside PIO_WaitForIRQ, per process slot, four 16-bit counts a word.
    std::atomic<uint64_t> waiters[MaxProcesses / 4];
    CardState state[2];
    char names[2][MaxNameLength + 1];
    alignas(PageBytes) Lane lanes[MaxLanes];
    alignas(PageBytes) uint32_t fifo[board::MaxFifoCapacity];
    sim::Point history[sim::HistoryCapacity];
};

constexpr size_t RoundUpToPage(size_t n)
{
    return (n + PageBytes - 1) / PageBytes * PageBytes;
}
// The call trace (Trace.h): a ring of fixed-size records that every process appends to
// without a lock, each record's words written as atomics and published by its stamp.
inline constexpr uint32_t TraceCapacity = 32768; // records
inline constexpr uint32_t TraceRecordWords = 16;
struct TraceRecord {
    // Word 0 is the stamp: 0 never written, 2n + 1 while record n is written, 2n + 2 once
    // it is complete; word 1 a check sum of n and words 2..15 (Trace.cpp names the rest).
    alignas(64) std::atomic<uint64_t> words[TraceRecordWords];
};
struct TraceRing {
    alignas(64) std::atomic<uint64_t> next; // records claimed so far: the next one's number
    alignas(PageBytes) TraceRecord records[TraceCapacity];
};

inline constexpr size_t HeaderBytes = PageBytes;
inline constexpr size_t CardBytes = RoundUpToPage(sizeof(SharedCard));
inline constexpr size_t TraceBase = HeaderBytes + size_t{board::MaxBoards} * CardBytes;
inline constexpr size_t TraceBytes = RoundUpToPage(sizeof(TraceRing));
inline constexpr size_t FileBytes = TraceBase + TraceBytes;

// What a process slot tells others about the process holding it: for messages and the call
// trace only; its liveness is the lock on byte ProcessLockBase + slot of the file.
struct ProcessRecord {
    std::atomic<uint32_t> incarnation; // moves each time a process takes the slot
    std::atomic<int32_t> pid;          // as the process sees itself
    char name[16];                     // its program's name, not always terminated
};

struct FileHeader {
    char magic[8];        // FileMagic, written last when the file is made
    uint32_t version;     // LayoutVersion
    uint32_t headerBytes; // HeaderBytes
    uint64_t fileBytes;   // FileBytes
    uint64_t cardBytes;   // CardBytes
    uint32_t maxBoards;   // board::MaxBoards
    std::atomic<uint32_t> boardCount;
    std::atomic<uint32_t> setupLock; // CardLock word: serialises setting up boards
    uint32_t maxProcesses;           // MaxProcesses
    ProcessRecord processes[MaxProcesses];
};
inline constexpr size_t ProcessLockBase = 3072;
static_assert(sizeof(FileHeader) <= ProcessLockBase);
static_assert(ProcessLockBase + MaxProcesses <= HeaderBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(sim::Point) == 16);
static_assert((sim::HistoryCapacity & (sim::HistoryCapacity - 1)) == 0);
static_assert((LaneRing & (LaneRing - 1)) == 0 && MaxGrant <= LaneRing);
static_assert((GroupWords & (GroupWords - 1)) == 0 && GroupWords <= LaneRing);
static_assert((TraceCapacity & (TraceCapacity - 1)) == 0);
static_assert(sizeof(TraceRecord) == TraceRecordWords * 8);

} // namespace vorlix
