// DAC ranges, raw codes and the volts-to-code conversion.
#include "SimFixture.h"

#include <cmath>
#include <limits>

namespace vorlix_test {
namespace {

using board::AllDacs;
using board::DacCount;

class Dac : public SimTest {};

TEST_F(Dac, PowerUpIsMidScaleAtPlusMinusTenVolts)
{
    for (int dac = 0; dac < DacCount; ++dac) {
        EXPECT_EQ(sim::DacCode(Board0, dac), board::MidScaleCode);
        EXPECT_EQ(sim::DacRange(Board0, dac), uint32_t(board::RangeBip10V));
    }
}

struct RangeCase {
    uint32_t code;
    uint32_t range; // as the card keeps it
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << "code " << c.code;
}

class DacRange : public SimTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(DacRange, SelectsOneDacOrAll)
{
    const RangeCase c = GetParam();
    ASSERT_EQ(DAC_SetRange1(Board0, AllDacs, board::RangeUni5V), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(Board0, 6, c.code), VORLIX_OK);
    EXPECT_EQ(sim::DacRange(Board0, 6), c.range);
    EXPECT_EQ(sim::DacRange(Board0, 5), uint32_t(board::RangeUni5V));
    ASSERT_EQ(DAC_SetRange1(Board0, AllDacs, c.code), VORLIX_OK);
    for (int dac = 0; dac < DacCount; ++dac)
        EXPECT_EQ(sim::DacRange(Board0, dac), c.range) << dac;
    EXPECT_EQ(sim::DacRange(Board1, 0), uint32_t(board::RangeBip10V));
}

INSTANTIATE_TEST_SUITE_P(Codes, DacRange,
                         ::testing::Values(RangeCase{0, 0}, RangeCase{1, 1}, RangeCase{2, 2},
                                           RangeCase{3, 3}, RangeCase{4, 4}, RangeCase{5, 5},
                                           RangeCase{6, 6}, RangeCase{board::RangeCodeBip10V, 3}));

struct VoltsCase {
    uint32_t range;
    double volts;
    uint32_t code;
};

void PrintTo(const VoltsCase &c, std::ostream *os)
{
    *os << "range " << c.range << " at " << c.volts << " V";
}

class VoltsToCode : public SimTest, public ::testing::WithParamInterface<VoltsCase> {};

TEST_P(VoltsToCode, RoundsToNearestTiesToEven)
{
    const VoltsCase c = GetParam();
    ASSERT_EQ(DAC_SetRange1(Board0, 2, c.range), VORLIX_OK);
    ASSERT_EQ(DAC_OutputV(Board0, 2, c.volts), VORLIX_OK);
    EXPECT_EQ(sim::DacCode(Board0, 2), c.code);
}

// Ties: (k + 0.5) / 65536 of the range's span above its bottom, exact in binary.
constexpr double Tie10(double k)
{
    return (k + 0.5) * 20.0 / 65536.0 - 10.0;
}
constexpr double Tie5(double k)
{
    return (k + 0.5) * 5.0 / 65536.0;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VoltsToCode,
    ::testing::Values(
        VoltsCase{board::RangeBip10V, 0.0, 0x8000}, VoltsCase{board::RangeBip10V, -10.0, 0},
        VoltsCase{board::RangeBip10V, 10.0, 0xFFFF}, // 65536 clamps
        VoltsCase{board::RangeBip10V, 5.0, 0xC000},
        VoltsCase{board::RangeBip10V, Tie10(32768), 32768}, // to even: down
        VoltsCase{board::RangeBip10V, Tie10(32769), 32770}, // to even: up
        VoltsCase{board::RangeBip5V, -5.0, 0}, VoltsCase{board::RangeBip5V, 2.5, 0xC000},
        VoltsCase{board::RangeUni10V, 10.0, 0xFFFF}, VoltsCase{board::RangeUni10V, 2.5, 0x4000},
        VoltsCase{board::RangeUni5V, 0.0, 0}, VoltsCase{board::RangeUni5V, Tie5(0), 0},
        VoltsCase{board::RangeUni5V, Tie5(1), 2}, VoltsCase{board::RangeUni5V, 4.99999, 65535}));

struct BadVoltsCase {
    uint32_t range;
    double volts;
    uint32_t result;
};

void PrintTo(const BadVoltsCase &c, std::ostream *os)
{
    *os << "range " << c.range << " at " << c.volts << " V";
}

class BadVolts : public SimTest, public ::testing::WithParamInterface<BadVoltsCase> {};

TEST_P(BadVolts, AreRefusedAndChangeNothing)
{
    const BadVoltsCase c = GetParam();
    ASSERT_EQ(DAC_SetRange1(Board0, AllDacs, c.range), VORLIX_OK);
    ASSERT_EQ(DAC_OutputCounts(Board0, AllDacs, 1234), VORLIX_OK);
    EXPECT_EQ(DAC_OutputV(Board0, 3, c.volts), c.result);
    EXPECT_EQ(DAC_OutputV(Board0, AllDacs, c.volts), c.result);
    for (int dac = 0; dac < DacCount; ++dac)
        EXPECT_EQ(sim::DacCode(Board0, dac), 1234u) << dac;
}

constexpr double Inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, BadVolts,
    ::testing::Values(BadVoltsCase{board::RangeBip10V, 10.000001, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeBip10V, -10.5, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeBip10V, std::nan(""), VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeBip10V, Inf, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeBip10V, -Inf, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeUni5V, -0.001, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::RangeBip5V, 6.0, VORLIX_ERROR_INVALID_VALUE},
                      BadVoltsCase{board::Range4To20mA, 1.0, VORLIX_ERROR_INVALID_RANGE},
                      BadVoltsCase{board::Range0To20mA, 0.0, VORLIX_ERROR_INVALID_RANGE},
                      BadVoltsCase{board::Range0To24mA, 0.0, VORLIX_ERROR_INVALID_RANGE}));

TEST_F(Dac, AllDacsChangeNothingWhenOneIsInACurrentRange)
{
    ASSERT_EQ(DAC_SetRange1(Board0, 7, board::Range0To20mA), VORLIX_OK);
    EXPECT_EQ(DAC_OutputV(Board0, AllDacs, 5.0), VORLIX_ERROR_INVALID_RANGE);
    for (int dac = 0; dac < DacCount; ++dac)
        EXPECT_EQ(sim::DacCode(Board0, dac), board::MidScaleCode) << dac;
}

TEST_F(Dac, AllDacsToZeroVoltsAtPlusMinusTen)
{
    // levelset's device change: ±10 V, then 0 V on every DAC.
    ASSERT_EQ(DAC_OutputCounts(Board0, AllDacs, 7), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(Board0, AllDacs, board::RangeCodeBip10V), VORLIX_OK);
    ASSERT_EQ(DAC_OutputV(Board0, AllDacs, 0.0), VORLIX_OK);
    for (int dac = 0; dac < DacCount; ++dac)
        EXPECT_EQ(sim::DacCode(Board0, dac), board::MidScaleCode) << dac;
}

TEST_F(Dac, OutputCountsSetsTheRawCodeInAnyRange)
{
    ASSERT_EQ(DAC_SetRange1(Board0, 4, board::Range4To20mA), VORLIX_OK);
    EXPECT_EQ(DAC_OutputCounts(Board0, 4, 0xFFFF), VORLIX_OK);
    EXPECT_EQ(sim::DacCode(Board0, 4), 0xFFFFu);
    EXPECT_EQ(DAC_OutputCounts(Board0, 4, 0), VORLIX_OK);
    EXPECT_EQ(sim::DacCode(Board0, 4), 0u);
    EXPECT_EQ(DAC_OutputCounts(Board0, 4, 0x10000), VORLIX_ERROR_INVALID_VALUE);
    EXPECT_EQ(sim::DacCode(Board0, 4), 0u);
    EXPECT_EQ(sim::DacCode(Board0, 3), board::MidScaleCode);
}

} // namespace
} // namespace vorlix_test
