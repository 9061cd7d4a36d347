// Control API of the simulated card, exported by libvorlix.so.1 beside the ten operations.
// For tests, benchmarks and tools: set up boards, inject faults, drive the clock by hand,
// read what the card did, and journal the calls made through the C interface.
//
// Settings: the environment variable VORLIX_SIM, read once when the library first needs the
// cards (or again by Reset()). Entries are KEY=VALUE separated by ';'. Numbers are decimal or
// 0x-prefixed hexadecimal. Per-board keys take the board index after a dot.
//   boards=N              number of boards, 0..16 (default 2)
//   clock=HZ              base clock of every board, 1000..1000000000 (default 40000000)
//   fifo=WORDS            FIFO capacity of every board, 16..262144 (default 32768)
//   threshold=WORDS       interrupt threshold, below the capacity (default 24576)
//   name.B=TEXT           board B's name, at most 259 characters (default "Simulated card B")
//   porta.B=VALUE         board B's Port A input lines; bits 8-31 are the register's other
//                         lines, read as given (default 0)
//   fail_name.B=CODE      board B's name call fails with CODE
//   fail_fifo.B=N:M:CODE  board B's FIFO writes from the Nth (1-based) for M writes fail with
//                         CODE, queueing nothing
//   fail_irq.B=CODE       board B's interrupt waits fail with CODE (at once, without waiting)
// A bad entry is reported once on standard error with its key and the reason; that key keeps
// its default. clock/fifo/threshold also have per-board forms (clock.B=...).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__GNUC__)
#define VORLIX_SIM_API __attribute__((visibility("default")))
#else
#define VORLIX_SIM_API
#endif

namespace vorlix::sim {

inline constexpr int MaxBoards = 16;
inline constexpr uint32_t DefaultBoards = 2;
inline constexpr uint32_t DefaultClockHz = 40'000'000;
inline constexpr uint32_t DefaultFifoCapacity = 32'768;
inline constexpr uint32_t DefaultIrqThreshold = 24'576;
inline constexpr uint32_t MaxFifoCapacity = 262'144;

// The name is kept as given, an empty one included; values outside the ranges of VORLIX_SIM fall
// back to the defaults, and a threshold not below the capacity to three quarters of the capacity.
struct BoardSetup {
    std::string name;
    uint32_t clockHz = DefaultClockHz;
    uint32_t fifoCapacity = DefaultFifoCapacity;
    uint32_t irqThreshold = DefaultIrqThreshold;
    uint32_t portAInputs = 0;
    // Faults at power-up (VORLIX_SIM fail_* keys); a code of 0 is no fault.
    uint32_t failNameCode = 0;
    uint64_t failFifoFrom = 0; // 1-based number of the first failing FIFO write
    uint64_t failFifoCount = 0;
    uint32_t failFifoCode = 0;
    uint32_t failIrqCode = 0;
    uint64_t failIrqAfter = 0; // successful waits before the wait fault applies
};

// Puts every card back to power-up state with the settings of VORLIX_SIM (re-read), the real
// clock, no faults, the journal off and empty, and no played-word record.
VORLIX_SIM_API void Reset();
// Replaces the boards with these (power-up state each); an empty list leaves no board.
VORLIX_SIM_API void SetBoards(const std::vector<BoardSetup> &boards);
VORLIX_SIM_API int BoardCount();

// Settings parser, on its own for tests: applies `text` (the VORLIX_SIM syntax) to `boards`
// (resizing it for boards=), appending one message per bad entry to `errors`.
VORLIX_SIM_API void ParseSettings(const std::string &text, std::vector<BoardSetup> &boards,
                                  std::vector<std::string> &errors);

// Clock. The real clock is steady_clock. The manual clock starts at 0 and moves only by
// AdvanceClock; waits in PIO_WaitForIRQ then wake when the advanced time reaches their
// deadline. Switching applies to all boards; the cards' pacers keep their phase. Switching to
// the manual clock while it is already in use keeps its time; AdvanceClock on the real clock
// does nothing.
VORLIX_SIM_API void UseManualClock(bool manual);
VORLIX_SIM_API void AdvanceClock(std::chrono::nanoseconds by);
VORLIX_SIM_API std::chrono::nanoseconds Now();

// Port A input lines (all 32 bits as read when the port is not driving; bits 8-31 always).
VORLIX_SIM_API void SetPortAInputs(uint64_t board, uint32_t lines);
VORLIX_SIM_API uint32_t PortALatch(uint64_t board); // last value written to PortARegister
VORLIX_SIM_API uint32_t PortAReads(uint64_t board); // PortARegister reads so far

// Faults. code 0 removes the fault.
VORLIX_SIM_API void FailNameCall(uint64_t board, uint32_t code);
VORLIX_SIM_API void FailFifoWrites(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code);
// Waits after the first `afterWaits` successful ones (counted from this call) fail with `code`,
// at once.
VORLIX_SIM_API void FailIrqWait(uint64_t board, uint32_t code, uint64_t afterWaits = 0);

// What the card holds and did.
VORLIX_SIM_API uint16_t DacCode(uint64_t board, int dac);
VORLIX_SIM_API uint32_t DacRange(uint64_t board, int dac); // 0..6
VORLIX_SIM_API uint32_t FifoLevel(uint64_t board);         // after catching up to now
VORLIX_SIM_API uint32_t RateDivider(uint64_t board);
VORLIX_SIM_API uint32_t PointSize(uint64_t board);
VORLIX_SIM_API bool IrqEnabled(uint64_t board);
VORLIX_SIM_API bool IrqPending(uint64_t board);
VORLIX_SIM_API uint64_t Underruns(uint64_t board);   // pacer ticks that found too few words
VORLIX_SIM_API uint64_t Interrupts(uint64_t board);  // interrupts latched
VORLIX_SIM_API uint64_t FifoWrites(uint64_t board);  // FifoRegister writes, failed included
VORLIX_SIM_API uint64_t WordsPlayed(uint64_t board); // words the pacer took out
VORLIX_SIM_API uint64_t IrqWaits(uint64_t board);    // PIO_WaitForIRQ calls returned
// Blocks until a thread is inside PIO_WaitForIRQ on the board (true) or the timeout passes
// (false): lets a test synchronise with a worker without sleeping.
VORLIX_SIM_API bool AwaitIrqWaiter(uint64_t board, std::chrono::milliseconds timeout);

// Played-word record: the codes each DAC received from the FIFO, in order (off by default).
// At most 1 << 22 codes per DAC are kept; later ones are not recorded.
VORLIX_SIM_API void RecordPlayed(bool on);
VORLIX_SIM_API std::vector<uint16_t> Played(uint64_t board, int dac);
VORLIX_SIM_API void ClearPlayed();

// Call journal (off by default): every call through the C interface, in order.
struct VORLIX_SIM_API Call {
    std::string op;             // e.g. "PIO_Out32"
    std::vector<uint64_t> args; // integer arguments in order (pointers as 0/1 for null/set)
    double volts = 0;           // DAC_OutputV's value
    uint64_t result = 0;        // as returned, widened (BRD_GetHighestBoardIndex: two's
                                // complement of the int64 result)
    std::thread::id thread;
    // "PIO_Out32(0, 8, 40) = 0"; DAC_OutputV's volts as shortest round-trip text.
    std::string Text() const;
};
VORLIX_SIM_API void Journal(bool on);
// With `fifoWrites` false, FifoRegister writes and reads are left out of the journal.
VORLIX_SIM_API void JournalFifo(bool fifoWrites);
VORLIX_SIM_API std::vector<Call> JournalCalls();
VORLIX_SIM_API std::vector<std::string> JournalText();
VORLIX_SIM_API void ClearJournal();

} // namespace vorlix::sim
