// The memory of the simulated cards: plain structures with fixed arrays and no pointers, laid
// out the same in the shared file ($XDG_RUNTIME_DIR/vorlix-sim) that every process of a user
// maps and in a process's private cards.
//
// File layout (LayoutVersion 1; all integers little-endian, as the machine writes them):
//   offset 0:                      FileHeader, padded to HeaderBytes (4096)
//   offset HeaderBytes + i x CardBytes:  SharedCard of board i, i = 0..MaxBoards-1
// The file is FileBytes long whatever the number of boards; pages of unused cards are never
// touched, so they take no memory.
//
// Consistency: each card's registers and counters live in two copies (CardState). A change is
// made in the spare copy, which is then published by one store of `live`. A process killed in
// the middle of a change leaves the published copy as it was: the next locker of the card's
// robust mutex finds it consistent. Words of the FIFO ring and history points are written
// beyond what the published copy counts, so a half-done change leaves nothing visible.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/registers.h"
#include "vorlix/Sync.h"
#include "vorlix/sim.h"

namespace vorlix {

inline constexpr uint32_t MaxNameLength = 259; // characters, without the terminating zero
inline constexpr char FileMagic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'S', 'C'};
inline constexpr uint32_t LayoutVersion = 1;
inline constexpr size_t PageBytes = 4096;

// Posted FIFO writes a thread may make before the card sees them (see Card.h), and the
// threads that may hold room for them at once.
inline constexpr uint32_t PostedWords = 128;
inline constexpr uint32_t MaxPosters = 8;
// Points one published change may write at most (a longer catch-up publishes in steps): the
// oldest this many slots of the history ring may hold points of a change that never finished,
// so readers leave them out.
inline constexpr uint64_t MaxPointsPerChange = 16'384;
inline constexpr uint64_t HistoryKept = sim::HistoryCapacity - MaxPointsPerChange;

// Room in the FIFO held by a thread for its posted writes.
struct Poster {
    int32_t pid = 0; // 0: free slot
    int32_t tid = 0;
    uint32_t words = 0;
};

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

// One consistent version of a card's registers, counters and faults.
struct CardState {
    uint64_t generation = 0; // power-ups since the file was made
    uint64_t setupHash = 0;  // of the BoardSetup it was powered up with

    // Setup: fixed until the next power-up.
    uint32_t clockHz = sim::DefaultClockHz;           // Hz
    uint32_t fifoCapacity = sim::DefaultFifoCapacity; // words
    uint32_t irqThreshold = sim::DefaultIrqThreshold; // words: bit 28 while level <= this
    uint32_t nameLength = 0;                          // characters
    uint32_t nameSlot = 0;                            // which of SharedCard::names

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
    uint64_t fifoTail = 0;     // words queued since power-up (FIFO writes accepted)
    uint32_t fifoReserved = 0; // room held by posters, words
    uint32_t fifoLowest = 0;   // lowest level after a tick since the pacer started
    Poster posters[MaxPosters];
    int64_t lastTickCycle = 0; // base-clock cycles: the last pacer tick taken, or the divider
                               // write that started the pacer

    // Interrupt.
    bool fifoWanted = true;    // level at or below the threshold at the last update
    bool irqPending = false;   // latched FIFO interrupt
    bool abortLatched = false; // PIO_AbortIRQWait not yet consumed by a wait or poll
    int64_t irqCycle = 0;      // the tick that raised the pending interrupt
    uint64_t abortSeq = 0;     // aborts so far: a waiter that sees it move returns

    // Counters.
    uint64_t fifoRefused = 0; // FIFO writes refused: full
    uint64_t fifoFailed = 0;  // FIFO writes failed by a fault
    uint64_t underruns = 0;   // pacer ticks that found fewer than PointSize words
    int64_t lastUnderrunCycle = -1;
    uint64_t interrupts = 0; // interrupts latched
    uint64_t irqWaits = 0;   // PIO_WaitForIRQ calls returned
    uint32_t portAReads = 0; // PortARegister reads
    uint64_t lockRecoveries = 0;
    uint64_t historyNext = 0;  // sequence number of the next history point
    uint64_t historyFirst = 0; // the oldest a reader may see: the card's power-up or clock switch

    // Faults.
    uint32_t nameFault = 0;
    CallFaultState fifoFault;
    CallFaultState irqFault;
    uint32_t lateIrqUs = 0;

    uint32_t fifoLevel() const { return static_cast<uint32_t>(fifoTail - fifoHead); }
};

struct SharedCard {
    RobustMutex mutex;               // guards everything below but the atomics
    std::atomic<uint32_t> live;      // which of `state` is published (0 or 1)
    std::atomic<uint32_t> wakeSeq;   // futex: moves whenever waiting threads must re-check
    std::atomic<uint32_t> waiters;   // threads inside PIO_WaitForIRQ (futex for tests)
    std::atomic<uint32_t> postEpoch; // moves when posted writes must stop (faults, power-up)
    CardState state[2];
    char names[2][MaxNameLength + 1];
    alignas(PageBytes) uint32_t fifo[sim::MaxFifoCapacity];
    sim::Point history[sim::HistoryCapacity];
};

constexpr size_t RoundUpToPage(size_t n)
{
    return (n + PageBytes - 1) / PageBytes * PageBytes;
}
inline constexpr size_t HeaderBytes = PageBytes;
inline constexpr size_t CardBytes = RoundUpToPage(sizeof(SharedCard));
inline constexpr size_t FileBytes = HeaderBytes + size_t{sim::MaxBoards} * CardBytes;

struct FileHeader {
    char magic[8];        // FileMagic, written last when the file is made
    uint32_t version;     // LayoutVersion
    uint32_t headerBytes; // HeaderBytes
    uint64_t fileBytes;   // FileBytes
    uint64_t cardBytes;   // CardBytes
    uint32_t maxBoards;   // sim::MaxBoards
    std::atomic<uint32_t> boardCount;
    RobustMutex setupMutex; // serialises setting up boards across processes
};
static_assert(sizeof(FileHeader) <= HeaderBytes);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(sim::Point) == 16);
static_assert((sim::HistoryCapacity & (sim::HistoryCapacity - 1)) == 0);

} // namespace vorlix
