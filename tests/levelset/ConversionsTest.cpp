/*
 * Checks the conversions between a counts text, a 16-bit DAC code and a slider position, with no
 * card or window involved. One table feeds ParseCounts single texts and expects a code or a
 * refusal. The other starts from a code and requires that its position and its text both lead back
 * to it, so the functions are tested as inverses of each other as well as against fixed numbers.
 */
#include "levelset/Conversions.h"

#include "board/Texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace levelset {
namespace {

struct ParseCase {
    const char *text;
    // nullopt means refused, which differs from code 0: "00000000010000" is 0x10000 and keeps only
    // its low 16 bits, 0x0000.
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
    EXPECT_EQ(board::CountsText(c.code).toStdString(), c.text);
    EXPECT_EQ(ParseCounts(board::CountsText(c.code)), c.code);
}

// The position is 65535 less the code, so the largest code sits at position 0: 0x2345 is 9029, and
// 65535 - 9029 = 56506.
INSTANTIATE_TEST_SUITE_P(
    Codes, CodeViews,
    testing::Values(CodeCase{0x0000, 65535, "0000"}, CodeCase{0x000F, 65520, "000F"},
                    CodeCase{0x2345, 56506, "2345"}, CodeCase{0x8000, 32767, "8000"},
                    CodeCase{0xABCD, 65535 - 0xABCD, "ABCD"}, CodeCase{0xFFFF, 0, "FFFF"}));

} // namespace
} // namespace levelset
