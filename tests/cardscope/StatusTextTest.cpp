// The readouts' texts from what the card reported: faults left of a call fault at each point
// of its life, the latch in hexadecimal and binary, the underrun count and age, and the CSV
// units of a DAC whose range changed unit within the span.
#include "cardscope/StatusText.h"

#include "board/registers.h"

#include <gtest/gtest.h>

#include <limits>

namespace cardscope {
namespace {

struct LeftCase {
    CallFault fault;
    uint64_t left;
};

class FaultsLeftOf : public testing::TestWithParam<LeftCase> {};

TEST_P(FaultsLeftOf, CountsOnlyTheCallsStillToFail)
{
    EXPECT_EQ(FaultsLeft(GetParam().fault), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultsLeftOf,
                         testing::Values(LeftCase{{1, 10, 0, 0}, 0},  // no code: no fault
                                         LeftCase{{1, 0, 5, 0}, 0},   // no count
                                         LeftCase{{1, 10, 5, 0}, 10}, // none done yet
                                         LeftCase{{1, 10, 5, 4}, 6},
                                         LeftCase{{1, 10, 5, 10}, 0}, // spent
                                         LeftCase{{1, 10, 5, 99}, 0},
                                         LeftCase{{3, 2, 5, 2}, 2}, // two pass first
                                         LeftCase{{3, 2, 5, 3}, 1}));

TEST(FaultsText, JoinsTheFaultsSetOrSaysNone)
{
    const QLocale c = QLocale::c();
    EXPECT_EQ(FaultsText(FaultState{}, c), QStringLiteral("No faults."));
    FaultState f;
    f.fifo = {1, 10, 3, 4};
    f.irq = {1, std::numeric_limits<uint64_t>::max(), 2, 0};
    f.lateIrqUs = 1500;
    f.nameCode = 1;
    EXPECT_EQ(FaultsText(f, c),
              QStringLiteral("6 FIFO writes fail with code 3; all interrupt waits fail with "
                             "code 2; interrupts come 1500 \u00B5s late; the name call fails "
                             "with code 1."));
    f = {};
    f.irq = {1, 1, 9, 0};
    EXPECT_EQ(FaultsText(f, c), QStringLiteral("the next interrupt wait fails with code 9."));
}

TEST(UnderrunText, CountAloneUntilTheLastIsKnown)
{
    CardStatus s;
    s.clockHz = 1'000'000;
    s.underruns = 0;
    EXPECT_EQ(UnderrunText(s, QStringLiteral("12:00:00"), QLocale::c()), QStringLiteral("0"));
    s.underruns = 1234;
    s.lastUnderrunCycle = 500'000;
    s.nowCycle = 2'000'000;
    EXPECT_EQ(UnderrunText(s, QStringLiteral("12:00:00"), QLocale::c()),
              QStringLiteral("1234, the last 1.5 s ago (12:00:00)"));
}

TEST(LatchText, HexadecimalAndBothNibbles)
{
    EXPECT_EQ(LatchText(0x5A), QStringLiteral("0x5A (0101 1010)"));
    EXPECT_EQ(LatchText(0x103), QStringLiteral("0x03 (0000 0011)")); // lines 0-7 only
}

TEST(CsvUnits, EachUnitInOrderWhenTheRangeChangesUnit)
{
    Capture capture;
    capture.header.entering.range.fill(static_cast<uint8_t>(board::RangeBip10V));
    capture.header.entering.rangeKnown.fill(true);
    capture.events.push_back({10, 0, board::Range4To20mA, 2, EventKind::Range});
    capture.events.push_back({20, 0, board::RangeUni5V, 3, EventKind::Range}); // still volts
    const auto units = CsvUnits(capture);
    EXPECT_EQ(units[0], "V");
    EXPECT_EQ(units[2], "V;mA");
    EXPECT_EQ(units[3], "V");
}

} // namespace
} // namespace cardscope
