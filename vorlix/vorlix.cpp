// The C entry points of libvorlix.so.1 (argument checks, journal, dispatch to the card) and
// the simulator's control API of sim.h.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "board/vorlix.h"
#include "vorlix/Card.h"
#include "vorlix/sim.h"

namespace vorlix {
namespace {

// The cards of this process. Card objects are made on demand and never destroyed, so a thread
// still inside a call on a board that SetBoards removed touches a live object.
class Registry {
public:
    Registry() { reset(); }

    Card *card(uint64_t board) const noexcept
    {
        if (board >= static_cast<uint64_t>(count_.load(std::memory_order_acquire)))
            return nullptr;
        return cards_[board].get();
    }

    void reset()
    {
        std::lock_guard lock(setupMutex_);
        std::vector<sim::BoardSetup> boards(sim::DefaultBoards);
        for (size_t i = 0; i < boards.size(); ++i)
            boards[i].name = "Simulated card " + std::to_string(i);
        std::vector<std::string> errors;
        if (const char *text = std::getenv("VORLIX_SIM"))
            sim::ParseSettings(text, boards, errors);
        for (const std::string &e : errors)
            if (reported_.insert(e).second) // each bad entry once per process
                std::fprintf(stderr, "vorlix: VORLIX_SIM: %s\n", e.c_str());
        switchClockLocked(false);
        applyLocked(boards);
    }

    void setBoards(const std::vector<sim::BoardSetup> &boards)
    {
        std::lock_guard lock(setupMutex_);
        applyLocked(boards);
    }

    int count() const noexcept { return count_.load(std::memory_order_acquire); }

    void useManualClock(bool manual)
    {
        std::lock_guard lock(setupMutex_);
        switchClockLocked(manual);
    }

    void advanceClock(int64_t ns)
    {
        std::lock_guard lock(setupMutex_);
        if (!TheClock().manual())
            return; // the real clock moves by itself
        TheClock().advance(ns);
        for (auto &c : cards_)
            if (c)
                c->wake();
    }

    template <class F> void forEachCard(F &&f)
    {
        std::lock_guard lock(setupMutex_);
        for (auto &c : cards_)
            if (c)
                f(*c);
    }

private:
    void applyLocked(const std::vector<sim::BoardSetup> &boards)
    {
        const size_t n = std::min<size_t>(boards.size(), sim::MaxBoards);
        for (size_t i = 0; i < n; ++i) {
            if (!cards_[i])
                cards_[i] = std::make_unique<Card>(TheClock());
            cards_[i]->powerUp(boards[i]);
        }
        for (size_t i = n; i < cards_.size(); ++i)
            if (cards_[i])
                cards_[i]->powerUp({}); // releases stale waiters
        count_.store(static_cast<int>(n), std::memory_order_release);
    }

    // Holds every card's lock across the switch so that no card sees two sources at once.
    void switchClockLocked(bool manual)
    {
        Clock &clock = TheClock();
        if (clock.manual() == manual)
            return;
        std::vector<std::unique_lock<std::mutex>> locks;
        for (auto &c : cards_)
            if (c)
                locks.push_back(c->lock());
        const int64_t oldNs = clock.now();
        clock.setManual(manual);
        const int64_t newNs = clock.now();
        for (auto &c : cards_)
            if (c)
                c->rebaseLocked(oldNs, newNs);
    }

    std::mutex setupMutex_; // serialises Reset, SetBoards and clock changes
    std::array<std::unique_ptr<Card>, sim::MaxBoards> cards_;
    std::atomic<int> count_{0};
    std::set<std::string> reported_;
};

Registry &Cards()
{
    static Registry registry; // made on first use, from VORLIX_SIM
    return registry;
}

// ---- journal ----------------------------------------------------------------------------

struct JournalStore {
    std::atomic<bool> on{false};  // checked on every call: a relaxed load
    std::atomic<bool> fifo{true}; // FifoRegister accesses journalled too
    std::mutex mutex;             // guards calls
    std::vector<sim::Call> calls;
};

JournalStore &TheJournal()
{
    static JournalStore journal;
    return journal;
}

bool Journalling() noexcept
{
    return TheJournal().on.load(std::memory_order_relaxed);
}

void Log(const char *op, std::vector<uint64_t> args, uint64_t result, double volts = 0)
{
    sim::Call call;
    call.op = op;
    call.args = std::move(args);
    call.volts = volts;
    call.result = result;
    call.thread = std::this_thread::get_id();
    JournalStore &j = TheJournal();
    std::lock_guard lock(j.mutex);
    j.calls.push_back(std::move(call));
}

uint64_t Signed(int64_t v)
{
    return static_cast<uint64_t>(v);
}

} // namespace
} // namespace vorlix

using vorlix::Cards;
using vorlix::Journalling;
using vorlix::Log;
using vorlix::Signed;

// ---- the ten operations -----------------------------------------------------------------

extern "C" {

VORLIX_API int64_t BRD_GetHighestBoardIndex(void)
{
    const int64_t result = int64_t{Cards().count()} - 1;
    if (Journalling())
        Log("BRD_GetHighestBoardIndex", {}, Signed(result));
    return result;
}

VORLIX_API uint32_t BRD_GetNameA(uint64_t board, uint32_t bufferSize, char *name,
                                 uint32_t *nameLength)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result =
        card ? card->name(bufferSize, name, nameLength) : VORLIX_ERROR_INVALID_BOARD;
    if (Journalling())
        Log("BRD_GetNameA", {board, bufferSize, name != nullptr, nameLength != nullptr}, result);
    return result;
}

VORLIX_API uint32_t DAC_SetRange1(uint64_t board, int32_t dac, uint32_t rangeCode)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result = card ? card->setRange(dac, rangeCode) : VORLIX_ERROR_INVALID_BOARD;
    if (Journalling())
        Log("DAC_SetRange1", {board, Signed(dac), rangeCode}, result);
    return result;
}

VORLIX_API uint32_t DAC_OutputV(uint64_t board, int32_t dac, double volts)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result = card ? card->outputVolts(dac, volts) : VORLIX_ERROR_INVALID_BOARD;
    if (Journalling())
        Log("DAC_OutputV", {board, Signed(dac)}, result, volts);
    return result;
}

VORLIX_API uint32_t DAC_OutputCounts(uint64_t board, int32_t dac, uint64_t counts)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result = card ? card->outputCounts(dac, counts) : VORLIX_ERROR_INVALID_BOARD;
    if (Journalling())
        Log("DAC_OutputCounts", {board, Signed(dac), counts}, result);
    return result;
}

VORLIX_API uint32_t PIO_In32(uint64_t board, uint32_t offset)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result = card ? card->read(offset) : 0;
    if (Journalling() && (offset != board::FifoRegister ||
                          vorlix::TheJournal().fifo.load(std::memory_order_relaxed)))
        Log("PIO_In32", {board, offset}, result);
    return result;
}

VORLIX_API uint32_t PIO_Out32(uint64_t board, uint32_t offset, uint32_t value)
{
    vorlix::Card *card = Cards().card(board);
    const uint32_t result = card ? card->write(offset, value) : VORLIX_ERROR_INVALID_BOARD;
    if (Journalling() && (offset != board::FifoRegister ||
                          vorlix::TheJournal().fifo.load(std::memory_order_relaxed)))
        Log("PIO_Out32", {board, offset, value}, result);
    return result;
}

// The three interrupt calls share their checks.
#define VORLIX_IRQ_CALL(NAME, METHOD)                                                              \
    VORLIX_API uint32_t NAME(uint64_t board, uint32_t reserved)                                    \
    {                                                                                              \
        vorlix::Card *card = Cards().card(board);                                                  \
        uint32_t result = VORLIX_ERROR_INVALID_BOARD;                                              \
        if (card)                                                                                  \
            result = reserved != 0 ? VORLIX_ERROR_INVALID_ARGUMENT : card->METHOD();               \
        if (Journalling())                                                                         \
            Log(#NAME, {board, reserved}, result);                                                 \
        return result;                                                                             \
    }

VORLIX_IRQ_CALL(PIO_WaitForIRQ, waitForIrq)
VORLIX_IRQ_CALL(PIO_PollForIRQ, pollIrq)
VORLIX_IRQ_CALL(PIO_AbortIRQWait, abortIrqWait)

} // extern "C"

// ---- control API ------------------------------------------------------------------------

namespace vorlix::sim {

namespace {

// Runs f(state) on the board's card after catching up; `otherwise` for a missing board.
template <class T, class F> T Inspect(uint64_t board, T otherwise, F &&f)
{
    Card *card = Cards().card(board);
    return card ? card->inspect(std::forward<F>(f)) : otherwise;
}

} // namespace

void Reset()
{
    Journal(false);
    JournalFifo(true);
    ClearJournal();
    RecordPlayed(false);
    Cards().reset(); // power-up also empties the played-word record
}

void SetBoards(const std::vector<BoardSetup> &boards)
{
    Cards().setBoards(boards);
}

int BoardCount()
{
    return Cards().count();
}

void UseManualClock(bool manual)
{
    Cards().useManualClock(manual);
}

void AdvanceClock(std::chrono::nanoseconds by)
{
    Cards().advanceClock(by.count());
}

std::chrono::nanoseconds Now()
{
    return std::chrono::nanoseconds(TheClock().now());
}

void SetPortAInputs(uint64_t board, uint32_t lines)
{
    Inspect(board, 0u, [&](CardState &s) { return s.regs.portAInputs = lines; });
}

uint32_t PortALatch(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.regs.portALatch; });
}

uint32_t PortAReads(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.counters.portAReads; });
}

void FailNameCall(uint64_t board, uint32_t code)
{
    if (Card *card = Cards().card(board)) {
        CardFaults f = card->faults();
        f.nameCode = code;
        card->setFaults(f);
    }
}

void FailFifoWrites(uint64_t board, uint64_t fromNth, uint64_t count, uint32_t code)
{
    if (Card *card = Cards().card(board)) {
        CardFaults f = card->faults();
        f.fifoFrom = fromNth;
        f.fifoCount = count;
        f.fifoCode = code;
        card->setFaults(f);
    }
}

void FailIrqWait(uint64_t board, uint32_t code, uint64_t afterWaits)
{
    if (Card *card = Cards().card(board)) {
        const uint64_t done = card->inspect([](CardState &s) { return s.counters.irqWaitsOk; });
        CardFaults f = card->faults();
        f.irqCode = code;
        f.irqAfter = done + afterWaits; // counted from now
        card->setFaults(f);
    }
}

uint16_t DacCode(uint64_t board, int dac)
{
    if (dac < 0 || dac >= board::DacCount)
        return 0;
    return Inspect(board, uint16_t{0}, [&](CardState &s) { return s.regs.dacCode[dac]; });
}

uint32_t DacRange(uint64_t board, int dac)
{
    if (dac < 0 || dac >= board::DacCount)
        return 0;
    return Inspect(board, 0u, [&](CardState &s) { return s.regs.dacRange[dac]; });
}

uint32_t FifoLevel(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.regs.fifoLevel; });
}

uint32_t RateDivider(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.regs.rateDivider; });
}

uint32_t PointSize(uint64_t board)
{
    return Inspect(board, 0u, [](CardState &s) { return s.regs.pointSize; });
}

bool IrqEnabled(uint64_t board)
{
    return Inspect(board, false, [](CardState &s) {
        return (s.regs.interruptControl & board::InterruptFifoEnable) != 0;
    });
}

bool IrqPending(uint64_t board)
{
    return Inspect(board, false, [](CardState &s) { return s.regs.irqPending; });
}

uint64_t Underruns(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.counters.underruns; });
}

uint64_t Interrupts(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.counters.interrupts; });
}

uint64_t FifoWrites(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.counters.fifoWrites; });
}

uint64_t WordsPlayed(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.counters.wordsPlayed; });
}

uint64_t IrqWaits(uint64_t board)
{
    return Inspect(board, uint64_t{0}, [](CardState &s) { return s.counters.irqWaits; });
}

bool AwaitIrqWaiter(uint64_t board, std::chrono::milliseconds timeout)
{
    Card *card = Cards().card(board);
    return card && card->awaitWaiter(timeout);
}

void RecordPlayed(bool on)
{
    Card::setRecording(on);
}

std::vector<uint16_t> Played(uint64_t board, int dac)
{
    Card *card = Cards().card(board);
    return card ? card->played(dac) : std::vector<uint16_t>{};
}

void ClearPlayed()
{
    Cards().forEachCard([](Card &c) { c.clearPlayed(); });
}

// ---- journal ----------------------------------------------------------------------------

std::string Call::Text() const
{
    // Arguments that are signed in the C interface: the DAC of the three DAC_ calls.
    const bool dacCall = op.rfind("DAC_", 0) == 0;
    std::string text = op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += ", ";
        if (dacCall && i == 1)
            text += std::to_string(static_cast<int64_t>(args[i]));
        else
            text += std::to_string(args[i]);
    }
    if (op == "DAC_OutputV") {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, volts).ptr;
        text += ", ";
        text.append(buffer, end);
    }
    text += ") = ";
    if (op == "BRD_GetHighestBoardIndex")
        text += std::to_string(static_cast<int64_t>(result));
    else
        text += std::to_string(result);
    return text;
}

void Journal(bool on)
{
    TheJournal().on.store(on, std::memory_order_relaxed);
}

void JournalFifo(bool fifoWrites)
{
    TheJournal().fifo.store(fifoWrites, std::memory_order_relaxed);
}

std::vector<Call> JournalCalls()
{
    auto &j = TheJournal();
    std::lock_guard lock(j.mutex);
    return j.calls;
}

std::vector<std::string> JournalText()
{
    std::vector<std::string> text;
    for (const Call &c : JournalCalls())
        text.push_back(c.Text());
    return text;
}

void ClearJournal()
{
    auto &j = TheJournal();
    std::lock_guard lock(j.mutex);
    j.calls.clear();
}

} // namespace vorlix::sim
