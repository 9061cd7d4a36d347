// The board library's C interface driven by any byte stream: a sequence of the ten operations
// (and clock steps) with arbitrary boards, DACs, offsets, values and volts, null pointers
// included. After each call the card's invariants must hold: accepted FIFO writes equal words
// played plus the level plus those dropped, no FIFO above its capacity, every DAC on a valid range,
// no counter going back, and no board other than the one named changed by the call.
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <tuple>

namespace {

constexpr int Boards = 2;
constexpr uint32_t FifoWords = 256;

// A board as a bench reads it: one status read, under one lock.
struct BoardView {
    vorlix::sim::BoardStatus s;

    // What a call on another board must leave alone.
    auto Tie() const
    {
        return std::tie(s.fifoLevel, s.rateDivider, s.pointSize, s.portALatch, s.irqEnabled,
                        s.dioControl, s.fifoAccepted, s.underruns);
    }
    bool operator==(const BoardView &o) const
    {
        return Tie() == o.Tie() &&
               std::equal(std::begin(s.dacCode), std::end(s.dacCode), std::begin(o.s.dacCode)) &&
               std::equal(std::begin(s.dacRange), std::end(s.dacRange), std::begin(o.s.dacRange));
    }
};

BoardView View(uint64_t b)
{
    BoardView v;
    if (!vorlix::sim::ReadStatus(b, v.s))
        abort();
    return v;
}

// The card's own bookkeeping holds whatever the calls were, and no counter goes back.
void CheckInvariants(const vorlix::sim::BoardStatus &b, const vorlix::sim::BoardStatus &a)
{
    if (a.fifoAccepted != a.wordsPlayed + a.fifoLevel + a.wordsDropped ||
        a.fifoLevel > a.fifoCapacity)
        abort();
    for (uint32_t range : a.dacRange)
        if (range >= board::RangeCount)
            abort();
    if (a.fifoAccepted < b.fifoAccepted || a.wordsPlayed < b.wordsPlayed ||
        a.underruns < b.underruns || a.interrupts < b.interrupts || a.irqWaits < b.irqWaits ||
        a.fifoRefused < b.fifoRefused || a.fifoFailed < b.fifoFailed ||
        a.historyNext < b.historyNext)
        abort();
}

// Mostly valid boards, sometimes far out of range.
uint64_t PickBoard(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::numeric_limits<uint64_t>::max();
    case 1:
        return in.ConsumeIntegral<uint64_t>();
    default:
        return in.ConsumeIntegralInRange<uint64_t>(0, Boards);
    }
}

uint32_t PickOffset(FuzzedDataProvider &in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 96)
                            : in.ConsumeIntegral<uint32_t>();
}

double PickVolts(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return std::numeric_limits<double>::quiet_NaN();
    case 1:
        return in.ConsumeBool() ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity();
    case 2:
        return in.ConsumeFloatingPoint<double>();
    default:
        return in.ConsumeFloatingPointInRange<double>(-12.0, 12.0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vorlix::sim::UsePrivateCards();
    vorlix::sim::Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A small FIFO fills and empties within a few calls, so inputs stay short and fast.
    vorlix::sim::BoardSetup setup;
    setup.name = "fuzz card";
    setup.fifoCapacity = FifoWords;
    setup.irqThreshold = FifoWords / 4 * 3;
    vorlix::sim::SetBoards(std::vector<vorlix::sim::BoardSetup>(Boards, setup));
    vorlix::sim::UseManualClock(true);
    FuzzedDataProvider in(data, size);

    std::array<BoardView, Boards> before;
    for (int i = 0; i < Boards; ++i)
        before[static_cast<size_t>(i)] = View(static_cast<uint64_t>(i));
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const uint64_t b = PickBoard(in);
        std::array<BoardView, Boards> unmoved = before; // as the last call left them

        const int32_t dac = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 8)
                                             : in.ConsumeIntegral<int32_t>();
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0:
            BRD_GetHighestBoardIndex();
            break;
        case 1: {
            char name[260];
            uint32_t length = 260;
            const uint32_t size = in.ConsumeIntegralInRange<uint32_t>(0, 260);
            BRD_GetNameA(b, size, in.ConsumeBool() ? name : nullptr,
                         in.ConsumeBool() ? &length : nullptr);
            break;
        }
        case 2:
            DAC_SetRange1(b, dac,
                          in.ConsumeBool() ? board::RangeCodeBip10V
                                           : in.ConsumeIntegral<uint32_t>() % 9);
            break;
        case 3:
            DAC_OutputV(b, dac, PickVolts(in));
            break;
        case 4:
            DAC_OutputCounts(b, dac, in.ConsumeIntegralInRange<uint64_t>(0, 0x1FFFF));
            break;
        case 5:
            PIO_In32(b, PickOffset(in));
            break;
        case 6: {
            const uint32_t offset = PickOffset(in);
            // Keep the pacer's divider sensible often enough for the FIFO to move.
            const uint32_t value = in.ConsumeIntegral<uint32_t>();
            PIO_Out32(b, offset, offset == board::RateDividerRegister ? value % 100000 : value);
            break;
        }
        case 7: {
            // Many words at once, so that the FIFO fills (and now and then overflows): each
            // word past a full FIFO is a refusal, which takes the card's lock.
            const int words = in.ConsumeIntegralInRange(1, static_cast<int>(FifoWords) + 8);
            const uint32_t word = in.ConsumeIntegral<uint32_t>();
            for (int i = 0; i < words; ++i)
                PIO_Out32(b, board::FifoRegister, word);
            break;
        }
        case 8:
            // A wait would block with no interrupt coming: abort first so that it returns.
            PIO_AbortIRQWait(b, 0);
            PIO_WaitForIRQ(b, in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>());
            PIO_PollForIRQ(b, 0);
            break;
        case 9:
            PIO_PollForIRQ(b, in.ConsumeIntegral<uint32_t>() % 2);
            break;
        case 10:
            PIO_AbortIRQWait(b, in.ConsumeIntegral<uint32_t>() % 2);
            PIO_PollForIRQ(b, 0);
            break;
        case 11:
            vorlix::sim::AdvanceClock(
                std::chrono::nanoseconds(in.ConsumeIntegralInRange<int64_t>(0, 50'000'000)));
            for (int i = 0; i < Boards; ++i)
                unmoved[static_cast<size_t>(i)] = View(static_cast<uint64_t>(i));
            break;
        }

        for (int i = 0; i < Boards; ++i) {
            const auto ui = static_cast<uint64_t>(i);
            const BoardView after = View(ui);
            CheckInvariants(before[static_cast<size_t>(i)].s, after.s);
            if (ui != b && !(after == unmoved[static_cast<size_t>(i)]))
                abort(); // a call on one board changed another
            before[static_cast<size_t>(i)] = after;
        }
    }
    return 0;
}
