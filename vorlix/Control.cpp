// The simulator's control API (sim.h): where the cards live, their setup, clock, faults, and
// what a bench reads off them. Like the C entry points, every call first lets the calling
// thread's posted FIFO writes reach their card.
#include <algorithm>

#include "board/registers.h"
#include "vorlix/Journal.h"
#include "vorlix/Posting.h"
#include "vorlix/Registry.h"
#include "vorlix/sim.h"

namespace vorlix::sim {

namespace {

// Runs f(state) on the board's card after catching up; `otherwise` for a missing board.
template <class T, class F> T Inspect(uint64_t board, T otherwise, F &&f)
{
    Card *card = CardAt(board);
    Posted *posted = PostedFor(card);
    return card ? card->inspect(posted, std::forward<F>(f)) : otherwise;
}

template <class F> void ChangeFaults(uint64_t board, F &&f)
{
    Card *card = CardAt(board);
    PostedFor(card);
    if (card)
        card->changeFaults(std::forward<F>(f));
}

// Publishes the calling thread's posted words wherever they are.
void PublishPosted()
{
    if (Posted *p = ThreadPostedWords; p != nullptr && p->card != nullptr)
        p->card->flush(*p);
}

} // namespace

void Reset()
{
    PublishPosted();
    Journal(false);
    JournalFifo(true);
    ClearJournal();
    RecordPlayed(false);
    registry::Reset(); // power-up also empties the played-word record
}

void SetBoards(const std::vector<BoardSetup> &boards)
{
    PublishPosted();
    registry::SetBoards(boards);
}

int BoardCount()
{
    return static_cast<int>(Cards()->header->boardCount.load(std::memory_order_acquire));
}

void PowerUp(uint64_t board)
{
    Card *card = CardAt(board);
    PostedFor(card);
    if (card)
        card->powerUpAgain();
}

Attachment AttachCards(Attach how)
{
    PublishPosted();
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
    PublishPosted();
    registry::UseManualClock(manual);
}

void AdvanceClock(std::chrono::nanoseconds by)
{
    PublishPosted();
    registry::AdvanceClock(by.count());
}

std::chrono::nanoseconds Now()
{
    return std::chrono::nanoseconds(TheClock().now());
}

void SetPortAInputs(uint64_t board, uint32_t lines)
{
    Card *card = CardAt(board);
    if (card)
        card->setPortAInputs(lines, PostedFor(card));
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
    ChangeFaults(board, [&](CardState &s) { s.fifoFault = {fromNth, count, code, 0}; });
}

void FailIrqWaits(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code)
{
    ChangeFaults(board, [&](CardState &s) { s.irqFault = {fromNth, count, code, 0}; });
}

void DelayIrq(uint64_t board, std::chrono::microseconds late)
{
    const auto us = std::clamp<int64_t>(late.count(), 0, UINT32_MAX);
    ChangeFaults(board, [&](CardState &s) { s.lateIrqUs = static_cast<uint32_t>(us); });
}

Faults BoardFaults(uint64_t board)
{
    BoardStatus status;
    return ReadStatus(board, status) ? status.faults : Faults{};
}

uint16_t DacCode(uint64_t board, int dac)
{
    if (dac < 0 || dac >= board::DacCount)
        return 0;
    return Inspect(board, uint16_t{0}, [&](CardState &s) { return s.dacCode[dac]; });
}

uint32_t DacRange(uint64_t board, int dac)
{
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
    return Inspect(board, false, [](CardState &s) { return s.irqPending; });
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
    return Inspect(board, uint64_t{0},
                   [](CardState &s) { return s.fifoTail + s.fifoRefused + s.fifoFailed; });
}

uint64_t WordsPlayed(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.fifoHead; });
}

uint64_t IrqWaits(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.irqWaits; });
}

bool AwaitIrqWaiter(uint64_t board, std::chrono::milliseconds timeout, uint32_t threads)
{
    Card *card = CardAt(board);
    PostedFor(card);
    return card && card->awaitWaiter(timeout, threads);
}

bool ReadStatus(uint64_t board, BoardStatus &status)
{
    Card *card = CardAt(board);
    Posted *posted = PostedFor(card);
    if (!card)
        return false;
    card->status(status, posted);
    return true;
}

HistoryRead HistorySince(uint64_t board, uint64_t from, size_t max)
{
    Card *card = CardAt(board);
    PostedFor(card);
    return card ? card->historySince(from, max) : HistoryRead{};
}

std::vector<Point> HistoryBetween(uint64_t board, int64_t fromCycle, int64_t toCycle, size_t max)
{
    Card *card = CardAt(board);
    PostedFor(card);
    return card ? card->historyBetween(fromCycle, toCycle, max) : std::vector<Point>{};
}

std::vector<Point> HistoryNewest(uint64_t board, size_t n)
{
    Card *card = CardAt(board);
    PostedFor(card);
    return card ? card->historyNewest(n) : std::vector<Point>{};
}

void RecordPlayed(bool on)
{
    Card::setRecording(on);
}

std::vector<uint16_t> Played(uint64_t board, int dac)
{
    Card *card = CardAt(board);
    PostedFor(card);
    return card ? card->played(dac) : std::vector<uint16_t>{};
}

void ClearPlayed()
{
    PublishPosted();
    registry::ForEachCard([](Card &c) { c.clearPlayed(); });
}

} // namespace vorlix::sim
