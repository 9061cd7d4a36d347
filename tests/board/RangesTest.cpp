// The range table that levelset and cardscope share: every range's value at its ends, mid-scale
// and a sixteenth, its name and unit, and a code outside the table.
#include "board/Ranges.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace board {
namespace {

struct RangeCase {
    uint32_t range;
    const char *name;
    const char *unit;
    double atZero;      // code 0x0000
    double atSixteenth; // code 0x1000
    double atMid;       // code 0x8000
    double atTop;       // code 0xFFFF: one step below full scale
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RangeTable : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, CodesGiveTheRangesValuesExactly)
{
    const RangeCase &c = GetParam();
    EXPECT_EQ(std::string(RangeOf(c.range).name), c.name);
    EXPECT_EQ(std::string(RangeOf(c.range).unit), c.unit);
    EXPECT_EQ(RangeOf(c.range).current, std::string(c.unit) == "mA");
    // Every value is a multiple of a power of two, so double holds it exactly.
    EXPECT_EQ(RangeValue(c.range, 0x0000), c.atZero);
    EXPECT_EQ(RangeValue(c.range, 0x1000), c.atSixteenth);
    EXPECT_EQ(RangeValue(c.range, 0x8000), c.atMid);
    EXPECT_EQ(RangeValue(c.range, 0xFFFF), c.atTop);
    EXPECT_EQ(RangeBottom(c.range), c.atZero);
    EXPECT_EQ(RangeTop(c.range), c.atTop);
}

// The step of one code: the range's span over 65536.
INSTANTIATE_TEST_SUITE_P(
    EveryRange, RangeTable,
    testing::Values(RangeCase{RangeUni5V, "0-5V", "V", 0.0, 0.3125, 2.5, 5.0 - 5.0 / 65536},
                    RangeCase{RangeUni10V, "0-10V", "V", 0.0, 0.625, 5.0, 10.0 - 10.0 / 65536},
                    RangeCase{RangeBip5V,
                              "\u00B1"
                              "5V",
                              "V", -5.0, -4.375, 0.0, 5.0 - 10.0 / 65536},
                    RangeCase{RangeBip10V,
                              "\u00B1"
                              "10V",
                              "V", -10.0, -8.75, 0.0, 10.0 - 20.0 / 65536},
                    RangeCase{Range4To20mA, "4-20mA", "mA", 4.0, 5.0, 12.0, 20.0 - 16.0 / 65536},
                    RangeCase{Range0To20mA, "0-20mA", "mA", 0.0, 1.25, 10.0, 20.0 - 20.0 / 65536},
                    RangeCase{Range0To24mA, "0-24mA", "mA", 0.0, 1.5, 12.0, 24.0 - 24.0 / 65536}));

TEST(RangeTable, CodesOutsideTheTableAreRefused)
{
    EXPECT_THROW(RangeOf(RangeCount), std::out_of_range);
    EXPECT_THROW(RangeValue(RangeCodeBip10V, 0), std::out_of_range);
}

} // namespace
} // namespace board
