// cardscope's only way to the card: where the cards live, a board's status and history, the
// programs' call trace, and what a bench sets (Port A's input lines, faults, a reset).
// SimCardLink passes these to the simulator's control API; tests may give the window another
// link.
#pragma once

#include "cardscope/Card.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cardscope {

struct CardPlace {
    bool shared = false; // the user's shared cards
    std::string path;    // the shared cards' file ("" when the system gives no runtime folder)
    std::string problem; // why they are not used, or a note about them; "" when none
};

struct HistoryChunk {
    size_t read = 0;   // events appended
    uint64_t next = 0; // the cursor after them
    uint64_t lost = 0; // events from the cursor asked for that were no longer kept
};

struct TraceChunk {
    size_t read = 0;   // calls appended
    uint64_t next = 0; // the cursor after them
    uint64_t lost = 0; // calls from the cursor on that were overwritten before they were read
};

// What reading a board's status found.
enum class ReadResult {
    Ok,      // the status was read
    NoBoard, // there is no such board (any more)
    Busy,    // another program holds the board (a stopped process): try again later
    Damaged, // the board's state in the shared file failed its checks: a reset is needed
};

class CardLink {
public:
    virtual ~CardLink() = default;

    // Moves this process to the user's shared cards: those that exist (create false) or,
    // when there are none, new ones.
    virtual CardPlace Attach(bool create) = 0;
    // Where this process's cards are now.
    virtual CardPlace Place() = 0;
    // The shared cards' file was removed or replaced since this process attached to it.
    virtual bool Replaced() = 0;

    // Fills `status` only when the result is Ok. Never waits for a board held by another
    // program: that is Busy.
    virtual ReadResult ReadStatus(uint64_t board, CardStatus &status) = 0;
    // Appends to `events` the board's history events numbered `from` on, at most `max`.
    virtual HistoryChunk HistorySince(uint64_t board, uint64_t from, size_t max,
                                      std::vector<Event> &events) = 0;

    // Appends to `calls` the call trace's records (every program's calls on these cards)
    // numbered `from` on, at most `max`. Never waits for a writer and never holds one up.
    virtual TraceChunk TraceSince(uint64_t from, size_t max, std::vector<CallRow> &calls) = 0;
    // The number the next record of the trace will get.
    virtual uint64_t TraceEnd() = 0;
    // Whether this program's settings trace calls (VORLIX_SIM trace=0 turns it off): programs
    // started with the same settings leave their calls out of the trace too.
    virtual bool TraceOn() = 0;

    // All 32 bits of the Port A register as read when the port does not drive its lines.
    virtual void SetPortAInputs(uint64_t board, uint32_t lines) = 0;
    // The next `count` FIFO writes fail with `code` (code 0: no fault).
    virtual void FailFifoWrites(uint64_t board, uint64_t count, uint32_t code) = 0;
    // The next interrupt wait fails with `code` (code 0: no fault).
    virtual void FailIrqWait(uint64_t board, uint32_t code) = 0;
    // Interrupt wake-ups come this much late (0: on time).
    virtual void DelayIrq(uint64_t board, std::chrono::microseconds late) = 0;
    // The name call fails with `code` (code 0: no fault).
    virtual void FailNameCall(uint64_t board, uint32_t code) = 0;
    // Puts the board back to power-up state: every program sees the reset.
    virtual void PowerUp(uint64_t board) = 0;
};

// The link to the simulated card of this process's board library.
std::unique_ptr<CardLink> MakeSimCardLink();

} // namespace cardscope
