/*
 * Turns a range code and a DAC code into volts or milliamperes by scaling the code's fraction of
 * 65536 with one row of a table; the bottom and top are RangeValue at the two end codes.
 */
#include "board/Ranges.h"

#include <array>
#include <stdexcept>

namespace board {
namespace {

constexpr double FullScale = 65536.0; // not 65535: 0xFFFF sits one step below full scale

// Indexed by range code, in the range list's order.
constexpr std::array<OutputRange, RangeCount> Ranges{{
    {"0-5V", "V", 5.0, 0.0, false, false},
    {"0-10V", "V", 10.0, 0.0, false, false},
    {"\u00B1"
     "5V",
     "V", 5.0, 0.0, true, false},
    {"\u00B1"
     "10V",
     "V", 10.0, 0.0, true, false},
    {"4-20mA", "mA", 16.0, 4.0, false, true},
    {"0-20mA", "mA", 20.0, 0.0, false, true},
    {"0-24mA", "mA", 24.0, 0.0, false, true},
}};

} // namespace

const OutputRange &RangeOf(uint32_t range)
{
    if (range >= Ranges.size())
        throw std::out_of_range("DAC range code out of range");
    return Ranges[range];
}

double RangeValue(uint32_t range, uint16_t code)
{
    const OutputRange &row = RangeOf(range);
    // Code 0x8000 gives 0.5: on ±10V the bipolar step makes it 2 * 0.5 - 1 = 0, so 0 V; on 4-20mA
    // it is 0.5 * 16 + 4 = 12 mA.
    double f = code / FullScale;
    if (row.bipolar)
        f = 2 * f - 1;
    return f * row.scale + row.offset;
}

double RangeBottom(uint32_t range)
{
    return RangeValue(range, 0);
}

double RangeTop(uint32_t range)
{
    return RangeValue(range, static_cast<uint16_t>(MaxDacCode));
}

} // namespace board
