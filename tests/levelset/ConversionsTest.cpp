#include "levelset/Conversions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace levelset {
namespace {

// Every range at the bottom, a sixteenth, mid-scale and the top code, and a negative half.
struct ValueCase {
    uint32_t range;
    uint16_t code;
    const char *text;
};

class RangeValueText : public testing::TestWithParam<ValueCase> {};

TEST_P(RangeValueText, ShowsFourDecimalsRoundedHalfAwayFromZeroWithUnit)
{
    const ValueCase &c = GetParam();
    EXPECT_EQ(CodeValueText(c.range, c.code, QStringLiteral(".")).toStdString(), c.text);
}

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

TEST(ValueText, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(CodeValueText(board::RangeUni5V, 0x0800, QStringLiteral(",")),
              QStringLiteral("0,1563 V"));
    EXPECT_EQ(CodeValueText(board::RangeBip10V, 0x0000, QStringLiteral(",")),
              QStringLiteral("-10,0000 V"));
}

struct ParseCase {
    const char *text;
    std::optional<uint16_t> code;
};

class CountsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CountsParse, AcceptsOnlyHexDigitsUpToEightSignificant)
{
    const ParseCase &c = GetParam();
    EXPECT_EQ(ParseCounts(QString::fromLatin1(c.text)), c.code) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountsParse,
    testing::Values(ParseCase{"8000", 0x8000}, ParseCase{"12345", 0x2345}, // wraps, not clamps
                    ParseCase{"abcd", 0xABCD},
                    ParseCase{"FFFFFFFF", 0xFFFF},  // eight digits: fits in 32 bits
                    ParseCase{"0FFFFFFFF", 0xFFFF}, // leading zeros do not count
                    ParseCase{"00000000010000", 0x0000},
                    ParseCase{"100000000", std::nullopt}, // nine significant digits
                    ParseCase{"", std::nullopt}, ParseCase{"12G", std::nullopt},
                    ParseCase{" 1", std::nullopt}, ParseCase{"1 ", std::nullopt},
                    ParseCase{"-1", std::nullopt}, ParseCase{"+1", std::nullopt},
                    ParseCase{"0x10", std::nullopt}, ParseCase{"$10", std::nullopt}));

TEST(ParseCounts, RejectsNonAsciiDigits)
{
    // Arabic-Indic digit one and a full-width "1": digits to Unicode, not hexadecimal here.
    EXPECT_EQ(ParseCounts(QString(QChar(0x0661))), std::nullopt);
    EXPECT_EQ(ParseCounts(QString(QChar(0xFF11))), std::nullopt);
}

struct CodeCase {
    uint16_t code;
    int position;
    const char *text;
};

class CodeViews : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeViews, SliderPositionAndCountsTextAgree)
{
    const CodeCase &c = GetParam();
    EXPECT_EQ(SliderPosition(c.code), c.position);
    EXPECT_EQ(CodeOfPosition(c.position), c.code);
    EXPECT_EQ(CountsText(c.code).toStdString(), c.text);
    EXPECT_EQ(ParseCounts(CountsText(c.code)), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CodeViews,
    testing::Values(CodeCase{0x0000, 65535, "0000"}, CodeCase{0x000F, 65520, "000F"},
                    CodeCase{0x2345, 56506, "2345"}, CodeCase{0x8000, 32767, "8000"},
                    CodeCase{0xABCD, 65535 - 0xABCD, "ABCD"}, CodeCase{0xFFFF, 0, "FFFF"}));

} // namespace
} // namespace levelset
