// Control API of the simulated card, exported by libvorlix.so.1 beside the ten operations.
// For tests, benchmarks and tools such as cardscope: choose where the cards live, set up
// boards, inject faults, drive the clock by hand, read what the card holds and did (its
// status and the history of what each DAC output), and journal the calls made through the C
// interface.
//
// Where the cards live: by default every process of a user shares one set of cards, kept in
// the memory-mapped file $XDG_RUNTIME_DIR/vorlix-sim, as every program on a machine sees the
// one real card. The first process creates the file from its VORLIX_SIM; later ones use the
// cards as they are. VORLIX_SIM='shared=0' (and every test) gives a process cards of its own.
//
// Settings: the environment variable VORLIX_SIM, read once when the library first needs the
// cards (or again by Reset()). Entries are KEY=VALUE separated by ';'. Numbers are decimal or
// 0x-prefixed hexadecimal. Per-board keys take the board index after a dot.
//   shared=0|1            0: this process has cards of its own (default 1: the user's shared
//                         cards)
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
//   fail_irq.B=N:M:CODE   ... from the Nth wait, M of them
//   late_irq.B=US         board B's interrupt wake-ups come US microseconds late
//   trace=0|1             0: this process's calls are left out of the call trace (default 1)
// A bad entry is reported once on standard error with its key and the reason; that key keeps
// its default. clock/fifo/threshold also have per-board forms (clock.B=...).
#pragma once

#include <chrono>
#include <cstdint>

#include "board/CardLimits.h"
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__GNUC__)
#define VORLIX_SIM_API __attribute__((visibility("default")))
#else
#define VORLIX_SIM_API
#endif

namespace vorlix::sim {

// The card's limits and defaults (board/CardLimits.h).
inline constexpr int MaxBoards = board::MaxBoards;
inline constexpr uint32_t DefaultBoards = board::DefaultBoards;
inline constexpr uint32_t DefaultClockHz = board::DefaultClockHz;
inline constexpr uint32_t DefaultFifoCapacity = board::DefaultFifoCapacity;
inline constexpr uint32_t DefaultIrqThreshold = board::DefaultIrqThreshold;
inline constexpr uint32_t MaxFifoCapacity = board::MaxFifoCapacity;
// A fault count that never runs out.
inline constexpr uint64_t Forever = std::numeric_limits<uint64_t>::max();

// The name is kept as given, an empty one included; values outside the ranges of VORLIX_SIM fall
// back to the defaults, and a threshold not below the capacity to three quarters of the capacity.
struct BoardSetup {
    std::string name;
    uint32_t clockHz = DefaultClockHz;
    uint32_t fifoCapacity = DefaultFifoCapacity;
    uint32_t irqThreshold = DefaultIrqThreshold;
    uint32_t portAInputs = 0;
    // Faults at power-up (VORLIX_SIM fail_* and late_irq keys); a code of 0 is no fault.
    uint32_t failNameCode = 0;
    uint64_t failFifoFrom = 1; // 1-based number of the first failing FIFO write
    uint64_t failFifoCount = 0;
    uint32_t failFifoCode = 0;
    uint64_t failIrqFrom = 1; // 1-based number of the first failing interrupt wait
    uint64_t failIrqCount = Forever;
    uint32_t failIrqCode = 0;
    uint32_t lateIrqUs = 0; // interrupt wake-ups this late, microseconds

    bool operator==(const BoardSetup &) const = default;
};

// Everything VORLIX_SIM sets.
struct Settings {
    bool shared = true;
    bool trace = true; // this process's calls go into the call trace
    std::vector<BoardSetup> boards;
};

// Puts every card back to power-up state with the settings of VORLIX_SIM (re-read), the real
// clock, no faults, the journal off and empty, and no played-word record. On the shared cards
// this powers up every program's cards.
VORLIX_SIM_API void Reset();
// Replaces the boards with these (power-up state each); an empty list leaves no board.
VORLIX_SIM_API void SetBoards(const std::vector<BoardSetup> &boards);
VORLIX_SIM_API int BoardCount();
// Puts one board back to power-up state with its setup: every program sees a power-up, and a
// thread waiting on the board's interrupt returns 0.
VORLIX_SIM_API void PowerUp(uint64_t board);

// Settings parser, on its own for tests: applies `text` (the VORLIX_SIM syntax) to `settings`
// (resizing its boards for boards=), appending one message per bad entry to `errors`.
VORLIX_SIM_API void ParseSettings(const std::string &text, Settings &settings,
                                  std::vector<std::string> &errors);
// The same for the boards alone (shared= is accepted and not kept).
VORLIX_SIM_API void ParseSettings(const std::string &text, std::vector<BoardSetup> &boards,
                                  std::vector<std::string> &errors);

// ---- Where the cards live ---------------------------------------------------------------

enum class Attach {
    Default,  // as VORLIX_SIM says: the shared cards (created when missing) unless shared=0
    Existing, // the shared cards only if they exist and are sound; else no board at all
    Create,   // the shared cards, created from VORLIX_SIM when missing
    Private,  // cards of this process's own, from VORLIX_SIM
};

struct Attachment {
    bool shared = false; // this process uses the user's shared cards
    std::string path;    // the shared file ("" when XDG_RUNTIME_DIR is not set)
    // Why the shared cards are not used (the file is missing, refused, ...), or a note about
    // them (set up by another program differently from this VORLIX_SIM); "" when none.
    std::string problem;
};

// Moves this process to the cards asked for and returns where it is. The process's cards until
// then stay valid for threads still inside a call, but no new call reaches them. Messages go
// to standard error only for Default (as when the library starts by itself).
VORLIX_SIM_API Attachment AttachCards(Attach how);
// Where this process's cards are (attaching by Default first if nothing has yet).
VORLIX_SIM_API Attachment CardAttachment();
// True when this process uses shared cards whose file has since been removed or replaced by
// another (so programs started from now on see other cards).
VORLIX_SIM_API bool SharedCardsReplaced();
// Tests: cards of this process's own, whatever VORLIX_SIM says (AttachCards(Private)).
VORLIX_SIM_API void UsePrivateCards();

// ---- Clock ------------------------------------------------------------------------------

// The real clock is CLOCK_MONOTONIC, the same in every process. The manual clock (private
// cards only; ignored with a notice on shared cards) starts at 0 and moves only by
// AdvanceClock; waits in PIO_WaitForIRQ then wake when the advanced time reaches their
// deadline. Switching applies to all boards; the cards' pacers keep their phase and their
// histories are emptied. Switching to the manual clock while it is already in use keeps its
// time; AdvanceClock on the real clock does nothing.
VORLIX_SIM_API void UseManualClock(bool manual);
VORLIX_SIM_API void AdvanceClock(std::chrono::nanoseconds by);
VORLIX_SIM_API std::chrono::nanoseconds Now();

// ---- A card that cannot be had -------------------------------------------------------------
// Calls wait for a card that another thread or program is using. One that keeps it longer than
// the calling thread's patience (1 s by default; a stopped or debugged program) is not waited
// for: the call fails with VORLIX_ERROR_CARD_BUSY. A board whose state in the shared file does
// not pass the checks made on every use is refused with VORLIX_ERROR_CARD_DAMAGED until it is
// powered up again (PowerUp, Reset). Each is reported once on standard error.

// The calling thread's patience; a window's thread sets a few milliseconds so that it never
// blocks, and shows the card as busy.
VORLIX_SIM_API void SetLockPatience(std::chrono::milliseconds patience);
// Why the calling thread's last call on a card failed, as a VORLIX_ERROR_* code; 0 when the
// call succeeded. Control calls that return a value return 0 or false when they fail.
VORLIX_SIM_API uint32_t LastError();

// ---- Port A -----------------------------------------------------------------------------

// Port A input lines (all 32 bits as read when the port is not driving; bits 8-31 always).
VORLIX_SIM_API void SetPortAInputs(uint64_t board, uint32_t lines);
VORLIX_SIM_API uint32_t PortALatch(uint64_t board); // last value written to PortARegister
VORLIX_SIM_API uint32_t PortAReads(uint64_t board); // PortARegister reads so far

// ---- Faults -----------------------------------------------------------------------------
// Faults on FIFO writes and interrupt waits count from when they are set: the calls from the
// fromNth (1 = the next one) on, `count` of them, fail with `code`; code 0 removes the fault.
// Each setter changes only its own fault, atomically with respect to other setters.

VORLIX_SIM_API void FailNameCall(uint64_t board, uint32_t code);
VORLIX_SIM_API void FailFifoWrites(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code);
VORLIX_SIM_API void FailIrqWaits(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code);
// Waits after the first `afterWaits` ones (counted from this call) fail with `code`, at once.
inline void FailIrqWait(uint64_t board, uint32_t code, uint64_t afterWaits = 0)
{
    FailIrqWaits(board, afterWaits + 1, Forever, code);
}
// Interrupt wake-ups come this much later than the moment the interrupt is raised (0: on time).
VORLIX_SIM_API void DelayIrq(uint64_t board, std::chrono::microseconds late);

struct CallFault {
    uint64_t from = 1;  // the first failing call, 1-based, counted from `armedAt`
    uint64_t count = 0; // calls that fail from there
    uint32_t code = 0;  // 0: no fault
    uint64_t done = 0;  // calls of this kind since the fault was set
};
struct Faults {
    uint32_t nameCode = 0;
    CallFault fifo;
    CallFault irq;
    uint32_t lateIrqUs = 0;
};
VORLIX_SIM_API Faults BoardFaults(uint64_t board);

// ---- What the card holds and did --------------------------------------------------------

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
// Blocks until `threads` threads are inside PIO_WaitForIRQ on the board (true) or the timeout
// passes (false): lets a test synchronise with a worker without sleeping.
VORLIX_SIM_API bool AwaitIrqWaiter(uint64_t board, std::chrono::milliseconds timeout,
                                   uint32_t threads = 1);

// Everything a bench would read off one board, taken at one moment (after catching the pacer
// up to it).
struct BoardStatus {
    uint64_t generation = 0; // power-ups so far: changes when the board is reset
    std::string name;
    uint32_t clockHz = 0;      // base clock, Hz
    uint32_t fifoCapacity = 0; // words
    uint32_t irqThreshold = 0; // words: the FIFO wants words at or below this level
    int64_t nowCycle = 0;      // the card's time, base-clock cycles

    uint32_t fifoLevel = 0;         // words queued
    uint32_t fifoLowest = 0;        // lowest level after a pacer tick since the pacer started
                                    // (or the board was reset)
    uint64_t fifoAccepted = 0;      // FIFO writes that returned 0
    uint64_t fifoRefused = 0;       // ... refused because the FIFO was full
    uint64_t fifoFailed = 0;        // ... failed by an injected fault
    uint64_t wordsDropped = 0;      // accepted words that found the FIFO full on arrival
                                    // (fifoAccepted = wordsPlayed + fifoLevel + wordsDropped)
    uint64_t wordsPlayed = 0;       // words the pacer took out
    uint32_t roomHeld = 0;          // FIFO room writers hold for words not yet written
    uint32_t writers = 0;           // threads holding a writer lane on the board
    uint64_t underruns = 0;         // pacer ticks that found fewer than PointSize words
    int64_t lastUnderrunCycle = -1; // the cycle of the last such tick, -1 for none
    uint64_t interrupts = 0;        // FIFO interrupts raised
    uint64_t irqWaits = 0;          // PIO_WaitForIRQ calls returned
    uint32_t rateDivider = 0;       // base-clock cycles per pacer tick; 0: pacer stopped
    uint32_t pointSize = 0;         // words per pacer tick
    bool irqEnabled = false;
    bool irqPending = false;

    uint16_t dacCode[8] = {};
    uint32_t dacRange[8] = {}; // range code 0..6

    uint32_t portALatch = 0;  // PortARegister as last written
    uint32_t dioControl = 0;  // DioControlRegister
    uint32_t portAInputs = 0; // the input lines the bench drives
    uint32_t portALines = 0;  // PortARegister as a program reads it now

    uint64_t historyNext = 0; // sequence number the next history point will get
    Faults faults;
    uint64_t lockRecoveries = 0; // times a locker found the lock's holder dead and carried on

    // Pacer rate in points (ticks) per second; 0 while stopped.
    double PacerHz() const { return rateDivider ? double(clockHz) / rateDivider : 0.0; }
};
// False (and `status` untouched) when there is no such board, or the card cannot be read now
// (LastError() tells: VORLIX_ERROR_INVALID_BOARD, _CARD_BUSY or _CARD_DAMAGED).
VORLIX_SIM_API bool ReadStatus(uint64_t board, BoardStatus &status);

// ---- History: what each DAC output, and Port A --------------------------------------------
// Each board keeps its newest HistoryCapacity points (more than a second at 1,000,000 words
// per second), numbered from 0 when the cards were made, in the order they happened (cycles
// never go back). A power-up is a point of its own and hides nothing before it; a power-up
// with another base clock, or a switch of the clock's source, starts the record afresh (cycles
// of two clocks do not compare). Readers copy it a bounded slice at a time under the card's
// lock, so a reader never stalls the stream for longer than one slice copy and never sees a
// torn point; points that the shared file holds damaged are left out and counted as lost.

inline constexpr uint64_t HistoryCapacity = uint64_t{1} << 20;
inline constexpr size_t HistorySlice = 4096; // points copied per lock

enum class PointKind : uint8_t {
    Played,   // the pacer handed `value` to DAC `dac`
    Set,      // DAC_OutputCounts / DAC_OutputV set DAC `dac` to code `value`
    Range,    // DAC_SetRange1 set DAC `dac` to range `value` (0..6)
    Underrun, // `value` pacer ticks from `cycle` on, `span` base-clock cycles in all, found
              // fewer than PointSize words and played nothing (a longer run: several points)
    PortA,    // Port A's lines became `value` bits 0-7, driven by the card when bit 8 is set
    PowerUp,  // the board was reset: every DAC at 0x8000, ±10 V; Port A at the inputs as
              // `value` shows them (as for PortA); `span`: the board's base clock, Hz
};
inline constexpr uint8_t PointKindCount = 6;

struct Point {
    int64_t cycle = 0; // base-clock cycle of the board
    uint32_t span = 0; // Underrun: the run's length in base-clock cycles (a longer run
                       // comes as several points); PowerUp: the base clock, Hz
    uint16_t value = 0;
    uint8_t dac = 0;
    PointKind kind = PointKind::Played;

    bool operator==(const Point &) const = default;
};

// Port A point value: bit 8 set while the card drives the lines.
inline constexpr uint16_t PortADriven = 0x100;

struct HistoryRead {
    std::vector<Point> points; // oldest first
    uint64_t first = 0;        // sequence number of points[0]
    uint64_t next = 0;         // the cursor for the next call: one past the last point read
    uint64_t lost = 0;         // points from the asked cursor on that were already overwritten,
                               // or found damaged in the shared file and left out
};
// The points numbered `from` on, at most `max`; a cursor older than the oldest point kept
// starts at the oldest and counts the rest as lost. A recorder that calls it often enough
// (well within a second at full rate) gets every point. An underrun going on is shown as far
// as it went; once a read has cut it, a read adds its next part only after a millisecond of it
// (or once it ends), so reads in a tight loop add no point each.
VORLIX_SIM_API HistoryRead HistorySince(uint64_t board, uint64_t from, size_t max);
// The points with fromCycle <= cycle < toCycle that are still kept, at most `max`, oldest first.
VORLIX_SIM_API std::vector<Point> HistoryBetween(uint64_t board, int64_t fromCycle, int64_t toCycle,
                                                 size_t max);
// The newest n points kept, oldest first.
VORLIX_SIM_API std::vector<Point> HistoryNewest(uint64_t board, size_t n);

// Played-word record of this process: the codes each DAC received from the FIFO in pacer
// catch-ups made by this process, in order (off by default). At most 1 << 22 codes per DAC
// are kept; later ones are not recorded.
VORLIX_SIM_API void RecordPlayed(bool on);
VORLIX_SIM_API std::vector<uint16_t> Played(uint64_t board, int dac);
VORLIX_SIM_API void ClearPlayed();

// ---- Call journal (off by default): every call through the C interface, in order ----------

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

// ---- Call trace: every call of every program on the cards --------------------------------
// Every call through the ten operations, by any program on the cards (the shared ones, or this
// process's own), goes into a bounded ring beside the cards: when and how long, the program's
// pid, name and thread, the call, its arguments and its result. A thread's FIFO writes are
// recorded per burst: the writes to one board with no other call of that thread between
// them, up to TraceBurstWords words, as one record (its first word, the words accepted, the
// writes refused or failed and the last such code); a burst shows once the thread makes its
// next call, reads the trace, writes to another board or ends. A call that a thread makes
// again and again with the same result (a register polled in a loop) is recorded the first
// time, then as records of repeats: one when the thread makes another call, reads the trace,
// writes to the FIFO or ends, and one every 0.1 s while the repeats go on. On by default;
// VORLIX_SIM trace=0 or TraceCalls(false) leaves this process's calls out. Writers take no lock and
// a reader never holds one up; records overwritten before a reader reached them are counted.

inline constexpr uint64_t TraceCapacity = 32768; // records kept
inline constexpr uint64_t TraceBurstWords = 65536;

enum class TraceOp : uint8_t {
    GetHighestBoardIndex = 1,
    GetName,
    SetRange,
    OutputVolts,
    OutputCounts,
    In32,
    Out32,
    WaitForIrq,
    PollIrq,
    AbortIrqWait,
    FifoBurst, // PIO_Out32 to FifoRegister, a burst of writes
};
inline constexpr uint8_t TraceOpCount = 12; // one past the last

struct VORLIX_SIM_API TracedCall {
    uint64_t seq = 0;       // the record's number, from 0 when the cards were made
    int64_t timeNs = 0;     // when the call began, on the cards' clock (Now()); a call that
                            // did not wait: when it returned, a fraction of a microsecond on
    int64_t durationNs = 0; // how long it took, for a call that waited (for the card's lock,
                            // an interrupt, the cards' set-up); otherwise 0. A burst: from its
                            // first write to its last
    int32_t pid = 0;        // the calling process, as it sees itself
    int32_t thread = 0;     // the calling thread's id (gettid)
    std::string program;    // the program's name, at most 16 characters
    TraceOp op = TraceOp::GetHighestBoardIndex;
    uint64_t board = 0;       // the call's board (none for GetHighestBoardIndex)
    uint64_t arg1 = 0;        // the next argument: DAC (as int32, sign-extended), offset,
                              // buffer size, reserved
    uint64_t arg2 = 0;        // the one after: range code, counts, value written; a burst:
                              // its first word
    double volts = 0;         // DAC_OutputV's volts
    bool namePointer = false; // BRD_GetNameA: its name and nameLength pointers were set
    bool lengthPointer = false;
    uint64_t result = 0;   // as returned, widened (BRD_GetHighestBoardIndex: two's
                           // complement); PIO_In32: the value read
    uint32_t error = 0;    // PIO_In32: why it read 0 (LastError()); else the result code
    uint64_t words = 0;    // a burst: writes accepted
    uint32_t refused = 0;  // a burst: writes refused or failed
    uint32_t lastCode = 0; // a burst: the code of the last write refused or failed
    uint64_t repeats = 0;  // a record of repeats: how many more times the thread made this
                           // call, with this result, since its record before of this call;
                           // timeNs: when the last of them had returned, at the latest

    // The call as C: "PIO_Out32(0, RateDividerRegister, 40) = 0"; a burst as
    // "PIO_Out32(0, FifoRegister, 0x208000) x8192, 2 refused (8) = 0"; repeats as
    // "PIO_In32(0, StatusRegister) = 0x10000000 (4999 more times)".
    std::string Text() const;
    // The function's name; "PIO_Out32" for a burst.
    const char *Name() const;

private:
    std::string CallText() const; // Text() without the repeats
};

struct TraceRead {
    std::vector<TracedCall> calls; // oldest first
    uint64_t first = 0;            // the number the read started at
    uint64_t next = 0;             // the cursor for the next read
    uint64_t lost = 0;             // records from the cursor asked for on that were overwritten
                                   // (or found damaged) before they were read
};
// The records numbered `from` on, at most `max`. A cursor older than the oldest record kept
// starts at the oldest and counts the rest as lost; one beyond the newest (from other cards)
// starts at the oldest. A record that a writer is in the middle of ends the read (`next` is
// its number) unless this process's readers have found it unfinished for a second, or a later
// lap of the ring took its place: then it is counted as lost. The calling thread's open burst is
// recorded first.
VORLIX_SIM_API TraceRead TraceSince(uint64_t from, size_t max);
// The number the next record will get: a reader that wants only what comes from now on.
VORLIX_SIM_API uint64_t TraceEnd();
// Whether this process's calls go into the trace (VORLIX_SIM trace=, read when the process
// first attaches); switching off records the calling thread's open burst first.
VORLIX_SIM_API void TraceCalls(bool on);
VORLIX_SIM_API bool TracingCalls();
// The name of a register offset ("StatusRegister"), or null for an offset that names none.
VORLIX_SIM_API const char *RegisterName(uint64_t offset);

} // namespace vorlix::sim
