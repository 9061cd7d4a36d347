// The DACs' output ranges: the table that turns a range code 0..6 and a 16-bit DAC code into
// volts or milliamperes, shared by every program that shows a DAC's value. No Qt, no card.
#pragma once

#include "board/registers.h"

#include <cstdint>
#include <string_view>

namespace board {

// One row of the range table.
struct OutputRange {
    std::string_view name; // the range list's text, UTF-8: "0-5V", "±10V", "4-20mA", ...
    std::string_view unit; // "V" or "mA"
    double scale;          // engineering units per unit of the (possibly bipolar) fraction
    double offset;         // added after scaling (4 mA for 4-20 mA)
    bool bipolar;          // the fraction runs -1..1 (zero at mid-scale) instead of 0..1
    bool current;          // mA rather than V
};

// The row of range code `range` (0..6); std::out_of_range for any other code.
const OutputRange &RangeOf(uint32_t range);

// The engineering value of `code` under `range`, with the full scale at 65536 (so 0xFFFF sits
// one step below it). Exact in double.
double RangeValue(uint32_t range, uint16_t code);

// The values of codes 0 and 0xFFFF under `range`: the ends of what the DAC can output.
double RangeBottom(uint32_t range);
double RangeTop(uint32_t range);

} // namespace board
