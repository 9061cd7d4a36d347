// The ten C entry points of libvorlix.so.1: argument checks, the call journal, and dispatch to
// the card.
#include "board/vorlix.h"

#include "vorlix/Journal.h"
#include "vorlix/Posting.h"
#include "vorlix/Registry.h"

using vorlix::Card;
using vorlix::Posted;
namespace journal = vorlix::journal;

namespace {

uint64_t Signed(int64_t v)
{
    return static_cast<uint64_t>(v);
}

// Runs f(card, the thread's posted words for it) on the board's card; `missing` when there is
// no such board. Words the thread posted to another card reach that card first.
template <class F> uint32_t OnCard(uint64_t board, uint32_t missing, F &&f)
{
    Card *card = vorlix::CardAt(board);
    Posted *posted = vorlix::PostedFor(card);
    return card != nullptr ? f(*card, posted) : missing;
}

} // namespace

extern "C" {

VORLIX_API int64_t BRD_GetHighestBoardIndex(void)
{
    vorlix::PostedFor(nullptr);
    const int64_t result =
        int64_t{vorlix::Cards()->header->boardCount.load(std::memory_order_acquire)} - 1;
    if (journal::On())
        journal::Log("BRD_GetHighestBoardIndex", {}, Signed(result));
    return result;
}

VORLIX_API uint32_t BRD_GetNameA(uint64_t board, uint32_t bufferSize, char *name,
                                 uint32_t *nameLength)
{
    const uint32_t result =
        OnCard(board, VORLIX_ERROR_INVALID_BOARD, [&](Card &card, Posted *posted) {
            return card.name(bufferSize, name, nameLength, posted);
        });
    if (journal::On())
        journal::Log("BRD_GetNameA", {board, bufferSize, name != nullptr, nameLength != nullptr},
                     result);
    return result;
}

VORLIX_API uint32_t DAC_SetRange1(uint64_t board, int32_t dac, uint32_t rangeCode)
{
    const uint32_t result =
        OnCard(board, VORLIX_ERROR_INVALID_BOARD,
               [&](Card &card, Posted *posted) { return card.setRange(dac, rangeCode, posted); });
    if (journal::On())
        journal::Log("DAC_SetRange1", {board, Signed(dac), rangeCode}, result);
    return result;
}

VORLIX_API uint32_t DAC_OutputV(uint64_t board, int32_t dac, double volts)
{
    const uint32_t result =
        OnCard(board, VORLIX_ERROR_INVALID_BOARD,
               [&](Card &card, Posted *posted) { return card.outputVolts(dac, volts, posted); });
    if (journal::On())
        journal::Log("DAC_OutputV", {board, Signed(dac)}, result, volts);
    return result;
}

VORLIX_API uint32_t DAC_OutputCounts(uint64_t board, int32_t dac, uint64_t counts)
{
    const uint32_t result =
        OnCard(board, VORLIX_ERROR_INVALID_BOARD,
               [&](Card &card, Posted *posted) { return card.outputCounts(dac, counts, posted); });
    if (journal::On())
        journal::Log("DAC_OutputCounts", {board, Signed(dac), counts}, result);
    return result;
}

VORLIX_API uint32_t PIO_In32(uint64_t board, uint32_t offset)
{
    const uint32_t result =
        OnCard(board, 0, [&](Card &card, Posted *posted) { return card.read(offset, posted); });
    if (journal::Wanted(offset))
        journal::Log("PIO_In32", {board, offset}, result);
    return result;
}

VORLIX_API uint32_t PIO_Out32(uint64_t board, uint32_t offset, uint32_t value)
{
    uint32_t result = VORLIX_ERROR_INVALID_BOARD;
    if (Card *card = vorlix::CardAt(board)) {
        // The stream's hot path: a FIFO write is posted without the card's lock.
        result = offset == board::FifoRegister
                     ? vorlix::WriteFifo(card, value)
                     : card->write(offset, value, vorlix::PostedFor(card));
    } else {
        vorlix::PostedFor(nullptr);
    }
    if (journal::Wanted(offset))
        journal::Log("PIO_Out32", {board, offset, value}, result);
    return result;
}

// The three interrupt calls share their checks.
#define VORLIX_IRQ_CALL(NAME, METHOD)                                                              \
    VORLIX_API uint32_t NAME(uint64_t board, uint32_t reserved)                                    \
    {                                                                                              \
        const uint32_t result =                                                                    \
            OnCard(board, VORLIX_ERROR_INVALID_BOARD, [&](Card &card, Posted *posted) {            \
                return reserved != 0 ? VORLIX_ERROR_INVALID_ARGUMENT : card.METHOD(posted);        \
            });                                                                                    \
        if (journal::On())                                                                         \
            journal::Log(#NAME, {board, reserved}, result);                                        \
        return result;                                                                             \
    }

VORLIX_IRQ_CALL(PIO_WaitForIRQ, waitForIrq)
VORLIX_IRQ_CALL(PIO_PollForIRQ, pollIrq)
VORLIX_IRQ_CALL(PIO_AbortIRQWait, abortIrqWait)

} // extern "C"
