// The value, code and range texts that levelset and cardscope share.
#include "board/Texts.h"

#include "board/registers.h"

#include <gtest/gtest.h>

#include <string>

namespace board {
namespace {

// Every range at the bottom, a sixteenth, mid-scale and the top code, and a negative half.
struct ValueCase {
    // The cases below fill these fields by position, so their order here must match the order in
    // each braces list.
    uint32_t range;
    // The code is a fraction of 65536 steps, so 0xFFFF stops one step short of the end of the
    // range. On the 5 V range that is 5 * 65535 / 65536 = 4.99992, shown as 4.9999 and not 5.0000.
    uint16_t code;
    const char *text;
};

class RangeValueText : public testing::TestWithParam<ValueCase> {};

TEST_P(RangeValueText, ShowsFourDecimalsRoundedHalfAwayFromZeroWithUnit)
{
    const ValueCase &c = GetParam();
    // The left side is a std::string, so the comparison with the char pointer is by content and
    // not by address.
    EXPECT_EQ(CodeValueText(c.range, c.code, QStringLiteral(".")).toStdString(), c.text);
}

// Each expected text is the bottom of the range plus its span times code / 65536. 0x0800 is 2048 /
// 65536, or 1/32 of the span: 0.15625 V of 5 V, and 4 + 16 / 32 = 4.5 mA on the 4 to 20 mA range.
// 0x7C00 on the range from -5 V to 5 V gives -5 + 10 * 31744 / 65536 = -0.15625 V, a tie below
// zero that must round away from it.
INSTANTIATE_TEST_SUITE_P(
    EveryRange, RangeValueText,
    testing::Values(ValueCase{board::RangeUni5V, 0x0000, "0.0000 V"},
                    ValueCase{board::RangeUni5V, 0x0800, "0.1563 V"}, // 0.15625 rounds up
                    ValueCase{board::RangeUni5V, 0x8000, "2.5000 V"},
                    ValueCase{board::RangeUni5V, 0xFFFF, "4.9999 V"},
                    ValueCase{board::RangeUni10V, 0x0000, "0.0000 V"},
                    ValueCase{board::RangeUni10V, 0x0800, "0.3125 V"},
                    ValueCase{board::RangeUni10V, 0x8000, "5.0000 V"},
                    ValueCase{board::RangeUni10V, 0xFFFF, "9.9998 V"},
                    ValueCase{board::RangeBip5V, 0x0000, "-5.0000 V"},
                    ValueCase{board::RangeBip5V, 0x0800, "-4.6875 V"},
                    ValueCase{board::RangeBip5V, 0x8000, "0.0000 V"},
                    ValueCase{board::RangeBip5V, 0xFFFF, "4.9998 V"},
                    ValueCase{board::RangeBip5V, 0x7C00, "-0.1563 V"}, // -0.15625
                    ValueCase{board::RangeBip10V, 0x0000, "-10.0000 V"},
                    ValueCase{board::RangeBip10V, 0x0800, "-9.3750 V"},
                    ValueCase{board::RangeBip10V, 0x8000, "0.0000 V"},
                    ValueCase{board::RangeBip10V, 0xFFFF, "9.9997 V"},
                    ValueCase{board::Range4To20mA, 0x0000, "4.0000 mA"},
                    ValueCase{board::Range4To20mA, 0x0800, "4.5000 mA"},
                    ValueCase{board::Range4To20mA, 0x8000, "12.0000 mA"},
                    ValueCase{board::Range4To20mA, 0xFFFF, "19.9998 mA"},
                    ValueCase{board::Range0To20mA, 0x0000, "0.0000 mA"},
                    ValueCase{board::Range0To20mA, 0x0800, "0.6250 mA"},
                    ValueCase{board::Range0To20mA, 0x8000, "10.0000 mA"},
                    ValueCase{board::Range0To20mA, 0xFFFF, "19.9997 mA"},
                    ValueCase{board::Range0To24mA, 0x0000, "0.0000 mA"},
                    ValueCase{board::Range0To24mA, 0x0800, "0.7500 mA"},
                    ValueCase{board::Range0To24mA, 0x8000, "12.0000 mA"},
                    ValueCase{board::Range0To24mA, 0xFFFF, "23.9996 mA"}));

// Only the separator changes: the sign, the rounding and the four decimals stay as they are with a
// point.
TEST(CodeValueText, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(CodeValueText(board::RangeUni5V, 0x0800, QStringLiteral(",")),
              QStringLiteral("0,1563 V"));
    EXPECT_EQ(CodeValueText(board::RangeBip10V, 0x0000, QStringLiteral(",")),
              QStringLiteral("-10,0000 V"));
}

struct PlainValueCase {
    double value;
    const char *unit;
    const char *text;
};

// These cases give the value directly, which reaches inputs that no code of a range yields
// exactly.
class PlainValueText : public testing::TestWithParam<PlainValueCase> {};

TEST_P(PlainValueText, FourDecimalsHalfAwayFromZeroNeverMinusZero)
{
    const PlainValueCase &c = GetParam();
    EXPECT_EQ(ValueText(c.value, QString::fromLatin1(c.unit), QStringLiteral(".")).toStdString(),
              c.text);
}

// 0.15625 is exact in binary, so it is a true tie: rounding half to even would give 0.1562.
// -0.00001 rounds to zero and must lose its sign as well. 19.99975586 is the top code of the 4 to
// 20 mA range, 4 + 16 * 65535 / 65536.
INSTANTIATE_TEST_SUITE_P(Cases, PlainValueText,
                         testing::Values(PlainValueCase{-10.0, "V", "-10.0000 V"},
                                         PlainValueCase{0.15625, "V", "0.1563 V"},
                                         PlainValueCase{-0.15625, "V", "-0.1563 V"},
                                         PlainValueCase{-0.00001, "V", "0.0000 V"},
                                         PlainValueCase{19.99975586, "mA", "19.9998 mA"}));

TEST(CodeText, FourUpperCaseHexDigitsWithAndWithoutPrefix)
{
    EXPECT_EQ(CodeText(0x8000), QStringLiteral("0x8000"));
    // The padding zeros must stay and the letters must be upper case, which 0x8000 alone would not
    // show.
    EXPECT_EQ(CodeText(0x00AF), QStringLiteral("0x00AF"));
    EXPECT_EQ(CountsText(0x00AF), QStringLiteral("00AF"));
}

TEST(RangeTexts, NameAndUnitOfAVoltAndACurrentRange)
{
    // The plus-minus sign is written as an escape, so the test does not depend on the encoding of
    // the source file.
    EXPECT_EQ(RangeName(RangeBip10V), QStringLiteral("\u00B110V"));
    EXPECT_EQ(RangeUnit(RangeBip10V), QStringLiteral("V"));
    EXPECT_EQ(RangeName(Range4To20mA), QStringLiteral("4-20mA"));
    EXPECT_EQ(RangeUnit(Range4To20mA), QStringLiteral("mA"));
}

} // namespace
} // namespace board
