// The card link over the simulator's control API (vorlix/sim.h), the only unit of cardscope
// that calls it.
#include "cardscope/CardLink.h"

#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <algorithm>

namespace cardscope {
namespace {

namespace sim = vorlix::sim;

// The window's thread can be held up this long by a card that another program keeps, so a larger
// value would show as a stutter in the window.
constexpr std::chrono::milliseconds WindowPatience{5};

// Turns the library's attachment report into cardscope's own type. The rfind call from position 0
// is a prefix test: a problem text that merely mentions VORLIX_SIM further on is cleared on shared
// cards like the rest. On cards that are not shared the problem is kept whatever it says.
CardPlace PlaceOf(const sim::Attachment &attachment)
{
    CardPlace place{attachment.shared, attachment.path, attachment.problem};
    // After creating the shared cards the library still gives the reason the first open
    // failed ("it does not exist"); on shared cards only its note about VORLIX_SIM matters.
    if (place.shared && place.problem.rfind("VORLIX_SIM", 0) != 0)
        place.problem.clear();
    return place;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when PointKind grows. The return after it serves a value outside the list, which then counts as
// Played.
EventKind KindOf(sim::PointKind kind)
{
    switch (kind) {
    case sim::PointKind::Played:
        return EventKind::Played;
    case sim::PointKind::Set:
        return EventKind::Set;
    case sim::PointKind::Range:
        return EventKind::Range;
    case sim::PointKind::Underrun:
        return EventKind::Underrun;
    case sim::PointKind::PortA:
        return EventKind::PortA;
    case sim::PointKind::PowerUp:
        return EventKind::PowerUp;
    }
    return EventKind::Played;
}

CallRow RowOf(const sim::TracedCall &c)
{
    CallRow row;
    row.seq = c.seq;
    // Nanoseconds become seconds, the unit of the row's times: 1,500,000 ns gives 0.0015 s.
    row.time = static_cast<double>(c.timeNs) * 1e-9;
    row.duration = static_cast<double>(c.durationNs) * 1e-9;
    row.pid = c.pid;
    row.thread = c.thread;
    row.program = c.program;
    row.function = c.Name();
    row.text = c.Text();
    // A row counts as a burst by its operation alone; the word count is copied whatever the
    // operation was.
    row.burst = c.op == sim::TraceOp::FifoBurst;
    row.words = c.words;
    row.refused = c.refused;
    return row;
}

// The result is filled by position, so this order must match cardscope's CallFault. Swapping two
// of the numbers would still compile and would mislead FaultsLeft.
CallFault FaultOf(const sim::CallFault &fault)
{
    return {fault.from, fault.count, fault.code, fault.done};
}

// Keeps no data of its own: the methods forward to the library's free functions, with the board
// named in each call that concerns one, and copy the answers into cardscope's types, so callers
// need nothing from sim.h.
class SimCardLink final : public CardLink {
public:
    // The thread that makes the link (the window's) never waits long for a card that another
    // program keeps (a stopped one): it reads Busy and tries again at its next poll.
    SimCardLink() { sim::SetLockPatience(WindowPatience); }

    CardPlace Attach(bool create) override
    {
        return PlaceOf(sim::AttachCards(create ? sim::Attach::Create : sim::Attach::Existing));
    }
    CardPlace Place() override { return PlaceOf(sim::CardAttachment()); }
    bool Replaced() override { return sim::SharedCardsReplaced(); }

    // The library fills a local copy first, so on a failure the caller's `status` stays as it was
    // and the result tells why.
    ReadResult ReadStatus(uint64_t board, CardStatus &status) override
    {
        sim::BoardStatus s;
        if (!sim::ReadStatus(board, s)) {
            // The reason is asked for straight after the failed read, before another library call
            // can replace it. Busy is worth another try at the next poll; an error other than busy
            // or damaged is reported as NoBoard.
            switch (sim::LastError()) {
            case VORLIX_ERROR_CARD_BUSY:
                return ReadResult::Busy;
            case VORLIX_ERROR_CARD_DAMAGED:
                return ReadResult::Damaged;
            default:
                return ReadResult::NoBoard;
            }
        }
        status.generation = s.generation;
        status.name = s.name;
        status.clockHz = s.clockHz;
        status.fifoCapacity = s.fifoCapacity;
        status.irqThreshold = s.irqThreshold;
        status.nowCycle = s.nowCycle;
        status.fifoLevel = s.fifoLevel;
        status.fifoLowest = s.fifoLowest;
        status.wordsPlayed = s.wordsPlayed;
        status.underruns = s.underruns;
        status.lastUnderrunCycle = s.lastUnderrunCycle;
        status.interrupts = s.interrupts;
        status.rateDivider = s.rateDivider;
        status.pointSize = s.pointSize;
        // The source array's length sets how many values are copied, so the destination must have
        // room for at least as many DACs.
        std::copy(std::begin(s.dacCode), std::end(s.dacCode), status.dacCode.begin());
        std::copy(std::begin(s.dacRange), std::end(s.dacRange), status.dacRange.begin());
        status.portALatch = s.portALatch;
        status.dioControl = s.dioControl;
        status.portAInputs = s.portAInputs;
        status.portALines = s.portALines;
        // This number joins the status to the history: Timeline::Start expects the events numbered
        // below it as those that came before the status.
        status.historyNext = s.historyNext;
        status.faults.nameCode = s.faults.nameCode;
        status.faults.fifo = FaultOf(s.faults.fifo);
        status.faults.irq = FaultOf(s.faults.irq);
        status.faults.lateIrqUs = s.faults.lateIrqUs;
        return ReadResult::Ok;
    }

    // Appends to `events` without clearing it, so that several chunks can be gathered in one
    // vector.
    HistoryChunk HistorySince(uint64_t board, uint64_t from, size_t max,
                              std::vector<Event> &events) override
    {
        const sim::HistoryRead read = sim::HistorySince(board, from, max);
        // Grown by push_back, not reserved to the exact size: a first read of the whole
        // history comes in many chunks.
        for (const sim::Point &p : read.points)
            events.push_back({p.cycle, p.span, p.value, p.dac, KindOf(p.kind)});
        // The count is that of the points this call added, not the size of the vector, which may
        // have held events before.
        return {read.points.size(), read.next, read.lost};
    }

    // Works like HistorySince, but takes no board, and each call is turned into a finished row by
    // RowOf.
    TraceChunk TraceSince(uint64_t from, size_t max, std::vector<CallRow> &calls) override
    {
        const sim::TraceRead read = sim::TraceSince(from, max);
        for (const sim::TracedCall &c : read.calls)
            calls.push_back(RowOf(c));
        return {read.calls.size(), read.next, read.lost};
    }
    uint64_t TraceEnd() override { return sim::TraceEnd(); }
    bool TraceOn() override { return sim::TracingCalls(); }

    void SetPortAInputs(uint64_t board, uint32_t lines) override
    {
        sim::SetPortAInputs(board, lines);
    }
    // The fixed 1 is the first call to fail, counted from one as FaultsLeft counts it, so no write
    // passes before the failures begin.
    void FailFifoWrites(uint64_t board, uint64_t count, uint32_t code) override
    {
        sim::FailFifoWrites(board, 1, count, code);
    }
    // The two ones stand for the first wait and for a single failure, which FaultsText then words
    // as "the next interrupt wait fails".
    void FailIrqWait(uint64_t board, uint32_t code) override
    {
        sim::FailIrqWaits(board, 1, 1, code);
    }
    void DelayIrq(uint64_t board, std::chrono::microseconds late) override
    {
        sim::DelayIrq(board, late);
    }
    void FailNameCall(uint64_t board, uint32_t code) override { sim::FailNameCall(board, code); }
    void PowerUp(uint64_t board) override { sim::PowerUp(board); }
};

} // namespace

// The class is local to this unit, so other units get a link through this function. Call it on the
// thread that will poll the cards, since the constructor sets the lock patience there.
std::unique_ptr<CardLink> MakeSimCardLink()
{
    return std::make_unique<SimCardLink>();
}

} // namespace cardscope
