/*
 * Works out the board's outputs in two ways: Apply carries a state forward event by event, and
 * CardStatus::Outputs builds one from a single status. Codes become values through
 * board::RangeValue. Code and range are marked known separately, and Value gives a number only
 * when both are.
 */
#include "cardscope/Card.h"

#include "board/Ranges.h"

#include <algorithm>
#include <limits>

namespace cardscope {

void Apply(OutputState &state, const Event &event)
{
    switch (event.kind) {
    case EventKind::Played:
    case EventKind::Set:
        // Events naming a DAC beyond the arrays are ignored.
        if (event.dac < DacCount) {
            state.code[event.dac] = event.value;
            state.codeKnown[event.dac] = true;
        }
        break;
    case EventKind::Range:
        if (event.dac < DacCount && event.value < board::RangeCount) {
            state.range[event.dac] = static_cast<uint8_t>(event.value);
            state.rangeKnown[event.dac] = true;
        }
        break;
    case EventKind::PowerUp:
        state.code.fill(static_cast<uint16_t>(board::MidScaleCode));
        state.range.fill(static_cast<uint8_t>(board::RangeBip10V));
        state.codeKnown.fill(true);
        state.rangeKnown.fill(true);
        state.portA = event.value; // Port A as the reset left it
        state.portAKnown = true;
        break;
    case EventKind::PortA:
        state.portA = event.value;
        state.portAKnown = true;
        break;
    // An underrun leaves the outputs as they were.
    case EventKind::Underrun:
        break;
    }
}

CodeScale CodeScale::Of(uint32_t range)
{
    // Two points of a straight line: the values of codes 0 and 0x8000 (exact in double).
    const double zero = board::RangeValue(range, 0);
    const double mid = board::RangeValue(range, static_cast<uint16_t>(board::MidScaleCode));
    // If code 0 is worth -10 and mid-scale 0, perCode is 10 / MidScaleCode and atZero is -10.
    return {(mid - zero) / board::MidScaleCode, zero};
}

double OutputState::Value(int dac) const
{
    if (!Known(dac))
        return std::numeric_limits<double>::quiet_NaN();
    return board::RangeValue(range[dac], code[dac]);
}

OutputState CardStatus::Outputs() const
{
    OutputState state;
    for (int d = 0; d < DacCount; ++d) {
        state.code[d] = dacCode[d];
        // A range outside the table is stored as 0 but marked unknown, so Value gives NaN for it.
        state.range[d] = static_cast<uint8_t>(dacRange[d] < board::RangeCount ? dacRange[d] : 0);
        state.codeKnown[d] = true;
        state.rangeKnown[d] = dacRange[d] < board::RangeCount;
    }
    const bool driven = (dioControl & board::DioPortAOutput) != 0;
    state.portA =
        static_cast<uint16_t>((portALines & board::PortALines) | (driven ? PortADrivenBit : 0u));
    state.portAKnown = true;
    return state;
}

} // namespace cardscope
