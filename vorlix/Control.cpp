// The simulator's control API (sim.h): where the cards live, their setup, clock, faults, and
// what a bench reads off them.
#include <algorithm>

#include "board/registers.h"
#include "vorlix/Journal.h"
#include "vorlix/Lanes.h"
#include "vorlix/Registry.h"
#include "vorlix/sim.h"

namespace vorlix::sim {

namespace {

// Runs f on the board's card and keeps its result code for LastError(); true on success.
template <class F> bool OnCard(uint64_t board, F &&f)
{
    // Either the lookup's error or f's own code lands in ThreadLastError, so a success overwrites
    // an earlier failure with 0.
    const CardLookup at = CardAt(board);
    ThreadLastError = at.card != nullptr ? f(*at.card) : at.error;
    return ThreadLastError == 0;
}

// out = f(state) on the board's card after catching up; `otherwise` when that fails.
template <class T, class F> T Inspect(uint64_t board, T otherwise, F &&f)
{
    // The card fills `out` through the reference. On failure `otherwise` is returned even if `out`
    // was already written. Callers mostly pass 0, which is also a valid reading, so only
    // LastError() tells the two apart.
    T out = otherwise;
    if (!OnCard(board, [&](Card &card) { return card.inspect(out, std::forward<F>(f)); }))
        return otherwise;
    return out;
}

// Drops OnCard's result: the callers return void, so a fault that could not be set shows only in
// LastError().
template <class F> void ChangeFaults(uint64_t board, F &&f)
{
    OnCard(board, [&](Card &card) { return card.changeFaults(std::forward<F>(f)); });
}

} // namespace

void Reset()
{
    // Journalling goes off before the list is cleared, so calls that start afterwards don't refill
    // it. FIFO accesses go back to being included, the value the journal's store starts with.
    Journal(false);
    JournalFifo(true);
    ClearJournal();
    RecordPlayed(false);
    registry::Reset(); // power-up also empties the played-word record
}

void SetBoards(const std::vector<BoardSetup> &boards)
{
    registry::SetBoards(boards);
}

int BoardCount()
{
    // Starts at 0 so that the answer is defined even if BoardCountOf writes nothing; its result is
    // not looked at.
    uint32_t count = 0;
    BoardCountOf(*Cards(), count);
    return static_cast<int>(count);
}

void PowerUp(uint64_t board)
{
    OnCard(board, [](Card &card) { return card.powerUpAgain(); });
}

Attachment AttachCards(Attach how)
{
    return registry::Attach(how);
}

Attachment CardAttachment()
{
    return registry::Attachment();
}

bool SharedCardsReplaced()
{
    return registry::Replaced();
}

void UsePrivateCards()
{
    AttachCards(Attach::Private);
}

void UseManualClock(bool manual)
{
    registry::UseManualClock(manual);
}

void AdvanceClock(std::chrono::nanoseconds by)
{
    registry::AdvanceClock(by.count());
}

std::chrono::nanoseconds Now()
{
    // Asks the clock the cards run on, so the result can be compared with the cards' own times.
    return std::chrono::nanoseconds(Cards()->clock->now());
}

void SetLockPatience(std::chrono::milliseconds patience)
{
    // Clamped before the multiplication, so the largest patience in milliseconds still fits an
    // int64_t as nanoseconds. Negative values become 0, and 250 ms becomes 250,000,000 ns.
    ThreadPatienceNs = std::clamp<int64_t>(patience.count(), 0, INT64_MAX / 1'000'000) * 1'000'000;
}

uint32_t LastError()
{
    // AwaitIrqWaiter() and Played() look their card up themselves and don't store its error here,
    // so after them this may still be the code of an earlier call.
    return ThreadLastError;
}

void SetPortAInputs(uint64_t board, uint32_t lines)
{
    OnCard(board, [&](Card &card) { return card.setPortAInputs(lines); });
}

uint32_t PortALatch(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.portALatch; });
}

uint32_t PortAReads(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.portAReads; });
}

void FailNameCall(uint64_t board, uint32_t code)
{
    ChangeFaults(board, [&](CardState &s) { s.nameFault = code; });
}

void FailFifoWrites(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code)
{
    // Replaces the whole fault, and the last 0 restarts its call count. With fromNth 3 and count
    // 2, calls 1 and 2 pass, 3 and 4 fail with `code`, and 5 passes again. A `code` of 0 switches
    // the fault off.
    ChangeFaults(board, [&](CardState &s) { s.fifoFault = {fromNth, count, code, 0}; });
}

void FailIrqWaits(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code)
{
    // Counted as for FIFO writes, but in a separate state, so both faults can be set at once.
    ChangeFaults(board, [&](CardState &s) { s.irqFault = {fromNth, count, code, 0}; });
}

void DelayIrq(uint64_t board, std::chrono::microseconds late)
{
    // Clamped to what the 32-bit field holds: a negative delay becomes 0, and one above
    // 4,294,967,295 us (about 71 minutes) is cut to that.
    const auto us = std::clamp<int64_t>(late.count(), 0, UINT32_MAX);
    ChangeFaults(board, [&](CardState &s) { s.lateIrqUs = static_cast<uint32_t>(us); });
}

Faults BoardFaults(uint64_t board)
{
    BoardStatus status;
    // A failed read looks like a board without faults; LastError() tells them apart.
    return ReadStatus(board, status) ? status.faults : Faults{};
}

uint16_t DacCode(uint64_t board, int dac)
{
    // Checked before the card is touched, as `dac` indexes a fixed array in the state. A bad index
    // returns 0 and leaves LastError() as it was.
    if (dac < 0 || dac >= board::DacCount)
        return 0;
    return Inspect(board, uint16_t{0}, [&](CardState &s) { return s.dacCode[dac]; });
}

uint32_t DacRange(uint64_t board, int dac)
{
    // The same guard as in DacCode(), for the array of range codes.
    if (dac < 0 || dac >= board::DacCount)
        return 0;
    return Inspect(board, 0u, [&](CardState &s) { return uint32_t{s.dacRange[dac]}; });
}

uint32_t FifoLevel(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.fifoLevel(); });
}

uint32_t RateDivider(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.rateDivider; });
}

uint32_t PointSize(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.pointSize; });
}

bool IrqEnabled(uint64_t board)
{
    return Inspect(board, false, [](CardState &s) {
        return (s.interruptControl & board::InterruptFifoEnable) != 0;
    });
}

bool IrqPending(uint64_t board)
{
    return Inspect(board, false, [](CardState &s) { return s.irqPending != 0; });
}

uint64_t Underruns(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.underruns; });
}

uint64_t Interrupts(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.interrupts; });
}

uint64_t FifoWrites(uint64_t board)
{
    // Counts attempts, not queued words: 10 accepted, 2 refused as full and 1 failed by a fault
    // give 13.
    return Inspect(board, uint64_t{0},
                   [](CardState &s) { return s.fifoAccepted + s.fifoRefused + s.fifoFailed; });
}

uint64_t WordsPlayed(uint64_t board)
{
    // fifoHead is a running count since power-up, not a ring index, so it grows past the FIFO's
    // capacity.
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.fifoHead; });
}

uint64_t IrqWaits(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.irqWaits; });
}

bool AwaitIrqWaiter(uint64_t board, std::chrono::milliseconds timeout, uint32_t threads)
{
    const CardLookup at = CardAt(board);
    // False also when the board has no card, in which case nothing is waited for.
    return at.card != nullptr && at.card->awaitWaiter(timeout, threads);
}

bool ReadStatus(uint64_t board, BoardStatus &status)
{
    // Read into a local and moved out only on success, so a failed read leaves the caller's
    // `status` untouched.
    BoardStatus read;
    if (!OnCard(board, [&](Card &card) { return card.status(read); }))
        return false;
    status = std::move(read);
    return true;
}

HistoryRead HistorySince(uint64_t board, uint64_t from, size_t max)
{
    HistoryRead read;
    read.first = read.next = from; // a read that fails leaves the cursor where it was
    OnCard(board, [&](Card &card) { return card.historySince(from, max, read); });
    return read;
}

std::vector<Point> HistoryBetween(uint64_t board, int64_t fromCycle, int64_t toCycle, size_t max)
{
    std::vector<Point> points;
    // The result is dropped: LastError() tells a failed read from a range that holds no points.
    OnCard(board, [&](Card &card) { return card.historyBetween(fromCycle, toCycle, max, points); });
    return points;
}

std::vector<Point> HistoryNewest(uint64_t board, size_t n)
{
    std::vector<Point> points;
    OnCard(board, [&](Card &card) { return card.historyNewest(n, points); });
    return points;
}

void RecordPlayed(bool on)
{
    // Takes no board: the switch is static in Card and so is shared by this process's cards.
    Card::setRecording(on);
}

std::vector<uint16_t> Played(uint64_t board, int dac)
{
    const CardLookup at = CardAt(board);
    // An empty vector may mean that the board has no card, and LastError() is not set here to say
    // so.
    return at.card != nullptr ? at.card->played(dac) : std::vector<uint16_t>{};
}

void ClearPlayed()
{
    registry::ForEachCard([](Card &c) { c.clearPlayed(); });
}

} // namespace vorlix::sim
