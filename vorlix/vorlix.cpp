// The ten C entry points of libvorlix.so.1: argument checks, the call journal and trace, and
// dispatch to the card. No exception leaves them: a failure to get memory is a result code.
#include "board/vorlix.h"

#include <new>

#include "vorlix/Journal.h"
#include "vorlix/Lanes.h"
#include "vorlix/Registry.h"
#include "vorlix/Trace.h"

using vorlix::Card;
using vorlix::sim::TraceOp;
namespace journal = vorlix::journal;
namespace trace = vorlix::trace;

namespace {

uint64_t Signed(int64_t v)
{
    return static_cast<uint64_t>(v);
}

// Runs f(card) on the board's card, keeping the result for sim::LastError(); the lookup's
// error when there is no usable board.
template <class F> uint32_t OnCard(uint64_t board, F &&f)
{
    const vorlix::CardLookup at = vorlix::CardAt(board);
    const uint32_t result = at.card != nullptr ? f(*at.card) : at.error;
    vorlix::ThreadLastError = result;
    return result;
}

// Runs `call` and journals it; anything thrown (memory) becomes VORLIX_ERROR_NO_RESOURCES.
template <class Call, class Log> uint32_t Guarded(Call &&call, Log &&log) noexcept
{
    uint32_t result = VORLIX_ERROR_NO_RESOURCES;
    try {
        result = call();
        log(result);
    } catch (...) {
        vorlix::ThreadLastError = VORLIX_ERROR_NO_RESOURCES;
    }
    return result;
}

// A FIFO write that only needs the thread's lane (WriteInGroup), untraced or with a burst open
// on the board (the writer's traceOk), and no journal. It calls nothing, so the stream's
// commonest call saves no registers; in any other case it returns false before writing, and
// Out32 takes the word.
[[gnu::always_inline]] inline bool QuickFifoWrite(uint64_t board, uint32_t value) noexcept
{
    static_assert(vorlix::CallsTraced == 2);
    const uint8_t flags = vorlix::CallFlags.load(std::memory_order_relaxed);
    vorlix::Writer *w = vorlix::LaneOn(board, vorlix::CurrentCards.load(std::memory_order_relaxed));
    if (w == nullptr || flags != w->traceOk || !vorlix::WriteInGroup(w, value))
        return false;
    w->burstWords += flags / vorlix::CallsTraced; // traced: one more word of the burst
    vorlix::ThreadLastError = VORLIX_OK;
    return true;
}

// Any register write. A FIFO write goes into the thread's lane without the card's lock while
// the lane has room (a group's first word stamped with the clock), and is counted in the
// thread's burst for the trace; else it goes through the card.
[[gnu::noinline]] uint32_t Out32(uint64_t board, uint32_t offset, uint32_t value) noexcept
{
    if (offset == board::FifoRegister && !journal::On()) [[likely]] {
        // The thread's lane on this board of the cards in use takes it straight away (a board
        // set up anew or gone takes the lane's room back first).
        if (vorlix::Writer *w =
                vorlix::LaneOn(board, vorlix::CurrentCards.load(std::memory_order_relaxed));
            w != nullptr && vorlix::WriteInLane(w, value)) [[likely]] {
            trace::FifoWrite(board, value, VORLIX_OK);
            // The fast path may take the next words if it can count them.
            w->traceOk = trace::LaneMayCount(board, vorlix::GroupWords);
            return vorlix::ThreadLastError = VORLIX_OK;
        }
        const vorlix::CardLookup at = vorlix::CardAt(board);
        uint32_t result = at.error;
        if (at.card != nullptr) {
            try {
                result = vorlix::WriteFifo(at.card, value);
            } catch (...) {
                result = VORLIX_ERROR_NO_RESOURCES;
            }
        }
        vorlix::ThreadLastError = result;
        trace::FifoWrite(board, value, result);
        return result;
    }
    const bool fifo = offset == board::FifoRegister;
    const int64_t started = fifo ? trace::Untimed : trace::Enter();
    return Guarded(
        [&] { return OnCard(board, [&](Card &card) { return card.write(offset, value); }); },
        [&](uint32_t result) {
            if (journal::Wanted(offset))
                journal::Log("PIO_Out32", {board, offset, value}, result);
            if (fifo)
                trace::FifoWrite(board, value, result);
            else
                trace::Log({TraceOp::Out32, board, offset, value, result}, started);
        });
}

} // namespace

extern "C" {

VORLIX_API int64_t BRD_GetHighestBoardIndex(void)
{
    try {
        const int64_t started = trace::Enter();
        uint32_t count = 0;
        vorlix::BoardCountOf(*vorlix::Cards(), count); // 0 boards when the count is damaged
        const int64_t result = int64_t{count} - 1;
        if (journal::On())
            journal::Log("BRD_GetHighestBoardIndex", {}, Signed(result));
        trace::Log({.op = TraceOp::GetHighestBoardIndex, .result = Signed(result)}, started);
        return result;
    } catch (...) {
        return -1;
    }
}

VORLIX_API uint32_t BRD_GetNameA(uint64_t board, uint32_t bufferSize, char *name,
                                 uint32_t *nameLength)
{
    const int64_t started = trace::Enter();
    return Guarded(
        [&] {
            return OnCard(board,
                          [&](Card &card) { return card.name(bufferSize, name, nameLength); });
        },
        [&](uint32_t result) {
            if (journal::On())
                journal::Log("BRD_GetNameA",
                             {board, bufferSize, name != nullptr, nameLength != nullptr}, result);
            trace::Log({.op = TraceOp::GetName,
                        .board = board,
                        .arg1 = bufferSize,
                        .result = result,
                        .namePointer = name != nullptr,
                        .lengthPointer = nameLength != nullptr},
                       started);
        });
}

VORLIX_API uint32_t DAC_SetRange1(uint64_t board, int32_t dac, uint32_t rangeCode)
{
    const int64_t started = trace::Enter();
    return Guarded(
        [&] { return OnCard(board, [&](Card &card) { return card.setRange(dac, rangeCode); }); },
        [&](uint32_t result) {
            if (journal::On())
                journal::Log("DAC_SetRange1", {board, Signed(dac), rangeCode}, result);
            trace::Log({TraceOp::SetRange, board, Signed(dac), rangeCode, result}, started);
        });
}

VORLIX_API uint32_t DAC_OutputV(uint64_t board, int32_t dac, double volts)
{
    const int64_t started = trace::Enter();
    return Guarded(
        [&] { return OnCard(board, [&](Card &card) { return card.outputVolts(dac, volts); }); },
        [&](uint32_t result) {
            if (journal::On())
                journal::Log("DAC_OutputV", {board, Signed(dac)}, result, volts);
            trace::Log({.op = TraceOp::OutputVolts,
                        .board = board,
                        .arg1 = Signed(dac),
                        .result = result,
                        .volts = volts},
                       started);
        });
}

VORLIX_API uint32_t DAC_OutputCounts(uint64_t board, int32_t dac, uint64_t counts)
{
    const int64_t started = trace::Enter();
    return Guarded(
        [&] { return OnCard(board, [&](Card &card) { return card.outputCounts(dac, counts); }); },
        [&](uint32_t result) {
            if (journal::On())
                journal::Log("DAC_OutputCounts", {board, Signed(dac), counts}, result);
            trace::Log({TraceOp::OutputCounts, board, Signed(dac), counts, result}, started);
        });
}

VORLIX_API uint32_t PIO_In32(uint64_t board, uint32_t offset)
{
    const int64_t started = trace::Enter();
    uint32_t value = 0;
    Guarded([&] { return OnCard(board, [&](Card &card) { return card.read(offset, value); }); },
            [&](uint32_t error) {
                if (journal::Wanted(offset))
                    journal::Log("PIO_In32", {board, offset}, value);
                trace::Log({.op = TraceOp::In32,
                            .board = board,
                            .arg1 = offset,
                            .result = value,
                            .error = error},
                           started);
            });
    return value;
}

VORLIX_API uint32_t PIO_Out32(uint64_t board, uint32_t offset, uint32_t value)
{
    if (offset == board::FifoRegister && QuickFifoWrite(board, value)) [[likely]]
        return VORLIX_OK;
    return Out32(board, offset, value);
}

// The three interrupt calls share their checks.
#define VORLIX_IRQ_CALL(NAME, METHOD, OP, WAITS)                                                   \
    VORLIX_API uint32_t NAME(uint64_t board, uint32_t reserved)                                    \
    {                                                                                              \
        const int64_t started = trace::Enter(WAITS);                                               \
        return Guarded(                                                                            \
            [&] {                                                                                  \
                return OnCard(board, [&](Card &card) {                                             \
                    return reserved != 0 ? VORLIX_ERROR_INVALID_ARGUMENT : card.METHOD();          \
                });                                                                                \
            },                                                                                     \
            [&](uint32_t result) {                                                                 \
                if (journal::On())                                                                 \
                    journal::Log(#NAME, {board, reserved}, result);                                \
                trace::Log({TraceOp::OP, board, reserved, 0, result}, started);                    \
            });                                                                                    \
    }

VORLIX_IRQ_CALL(PIO_WaitForIRQ, waitForIrq, WaitForIrq, true)
VORLIX_IRQ_CALL(PIO_PollForIRQ, pollIrq, PollIrq, false)
VORLIX_IRQ_CALL(PIO_AbortIRQWait, abortIrqWait, AbortIrqWait, false)

} // extern "C"
