// The scope's scales and axis texts: timebase steps, engineering notation, time axis labels,
// value readouts.
#include "cardscope/Scale.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace cardscope {
namespace {

// The timebase list is compared step by step; for the volt and milliamp scales just the two ends
// are checked, so a wrong step between them would pass here.
TEST(Scales, TimebaseRunsFrom10usTo1sIn125Steps)
{
    const std::vector<double> expected{10e-6, 20e-6, 50e-6, 100e-6, 200e-6, 500e-6, 1e-3,   2e-3,
                                       5e-3,  10e-3, 20e-3, 50e-3,  100e-3, 200e-3, 500e-3, 1.0};
    // Stops the test on a length mismatch, since the loop below indexes Timebases() by the
    // expected size.
    ASSERT_EQ(Timebases().size(), expected.size());
    // The tolerance is relative because the steps span five decades: 1e-12 of 10 us is 1e-17 s, of
    // 1 s it is 1e-12 s.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(Timebases()[i], expected[i], expected[i] * 1e-12) << i;
    EXPECT_NEAR(VoltScales().front(), 0.01, 1e-15);
    EXPECT_NEAR(VoltScales().back(), 10.0, 1e-12);
    EXPECT_NEAR(MilliampScales().front(), 0.01, 1e-15);
    EXPECT_NEAR(MilliampScales().back(), 10.0, 1e-12);
}

struct TextCase {
    double value;
    const char *unit;
    const char *text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase; without it a failing case is shown as raw bytes.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.value << ' ' << c.unit;
}

// The instantiation prefix makes this suite "Cases/Engineering", so the plain TEST(Engineering,
// ...) below can use the bare name without a fixture clash.
class Engineering : public testing::TestWithParam<TextCase> {};

TEST_P(Engineering, ThreeSignificantDigitsWithAPrefix)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(
        EngineeringText(c.value, QString::fromLatin1(c.unit), QStringLiteral(".")).toStdString(),
        c.text);
}

// The prefix has to suit the rounded number: 0.9999 s is 999.9 ms, which three digits would turn
// into 1000 ms, so "1 s" is expected. Zero takes no prefix, and trailing zeros are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Engineering,
    testing::Values(TextCase{0, "s", "0 s"}, TextCase{10e-6, "s", "10 \u00B5s"},
                    TextCase{-50e-6, "s", "-50 \u00B5s"}, TextCase{250e-6, "s", "250 \u00B5s"},
                    TextCase{1e-3, "s", "1 ms"}, TextCase{0.9999, "s", "1 s"},
                    TextCase{-2.5, "s", "-2.5 s"}, TextCase{12.5e-3, "s", "12.5 ms"},
                    TextCase{0.5, "V", "500 mV"}, TextCase{2, "V", "2 V"},
                    TextCase{0.01, "V", "10 mV"}, TextCase{5, "mA", "5 mA"},
                    TextCase{0.2, "mA", "200 \u00B5A"}, TextCase{1.23456, "V", "1.23 V"}));

TEST(Engineering, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(EngineeringText(-2.5, QStringLiteral("s"), QStringLiteral(",")),
              QStringLiteral("-2,5 s"));
    EXPECT_EQ(PerDivisionText(0.02, QStringLiteral("s"), QStringLiteral(".")),
              QStringLiteral("20 ms/div"));
}

struct AxisCase {
    double perDivision;
    double triggerDivision;
    // Eleven texts for ten divisions, as both edges carry a label.
    std::vector<const char *> labels;
};

class TimeAxis : public testing::TestWithParam<AxisCase> {};

TEST_P(TimeAxis, LabelsEachDivisionLineRelativeToTheTrigger)
{
    const AxisCase &c = GetParam();
    const std::vector<QString> labels =
        TimeAxisLabels(c.perDivision, c.triggerDivision, QStringLiteral("."));
    ASSERT_EQ(labels.size(), c.labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(labels[i].toStdString(), c.labels[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeAxis,
    testing::Values(
        // A capture panned: the trigger a quarter of a division off the first line.
        AxisCase{1e-3,
                 2.25,
                 {"-2.25 ms", "-1.25 ms", "-250 \u00B5s", "750 \u00B5s", "1.75 ms", "2.75 ms",
                  "3.75 ms", "4.75 ms", "5.75 ms", "6.75 ms", "7.75 ms"}},
        // The trigger in the middle.
        AxisCase{10e-6,
                 5,
                 {"-50 \u00B5s", "-40 \u00B5s", "-30 \u00B5s", "-20 \u00B5s", "-10 \u00B5s", "0 s",
                  "10 \u00B5s", "20 \u00B5s", "30 \u00B5s", "40 \u00B5s", "50 \u00B5s"}},
        // Free-running: the newest point at the right edge; units change with the size.
        AxisCase{500e-3,
                 10,
                 {"-5 s", "-4.5 s", "-4 s", "-3.5 s", "-3 s", "-2.5 s", "-2 s", "-1.5 s", "-1 s",
                  "-500 ms", "0 s"}},
        AxisCase{20e-3,
                 5,
                 {"-100 ms", "-80 ms", "-60 ms", "-40 ms", "-20 ms", "0 s", "20 ms", "40 ms",
                  "60 ms", "80 ms", "100 ms"}}));

struct ParseCase {
    const char *text;
    const char *unit;
    std::optional<double> value;
};

class Typed : public testing::TestWithParam<ParseCase> {};

TEST_P(Typed, NumbersWithOrWithoutPrefixAndUnitAndNothingElse)
{
    const ParseCase &c = GetParam();
    // The text is decoded as UTF-8 because the micro sign takes two bytes there; Latin-1 would
    // make two characters of it. A decimal point must be accepted even though the separator passed
    // is a comma.
    const auto value = ParseEngineering(QString::fromUtf8(c.text), QString::fromLatin1(c.unit),
                                        QStringLiteral(","));
    // Both sides must agree on having a value before the comparison below dereferences them.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
        EXPECT_DOUBLE_EQ(*value, *c.value) << c.text;
    }
}

// A bare number is taken in the given unit, and "u" stands in for the micro sign. Refused are a
// prefix and unit without a number, a foreign unit, an inner space, "nan", and 1e400, which
// exceeds a double's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, Typed,
    testing::Values(ParseCase{"1.5", "s", 1.5}, ParseCase{"1,5", "s", 1.5},
                    ParseCase{"1.5 ms", "s", 1.5e-3}, ParseCase{"-200 \u00B5s", "s", -200e-6},
                    ParseCase{"200us", "s", 200e-6}, ParseCase{" 3 s ", "s", 3.0},
                    ParseCase{"500 mV", "V", 0.5}, ParseCase{"2 V", "V", 2.0},
                    ParseCase{"3 mA", "mA", 3.0}, ParseCase{"250 \u00B5A", "mA", 0.25},
                    ParseCase{"12", "mA", 12.0}, ParseCase{"", "s", std::nullopt},
                    ParseCase{"ms", "s", std::nullopt}, ParseCase{"1.5 mV", "s", std::nullopt},
                    ParseCase{"abc", "V", std::nullopt}, ParseCase{"1e400", "V", std::nullopt},
                    ParseCase{"nan", "V", std::nullopt}, ParseCase{"1 2", "V", std::nullopt}));

} // namespace
} // namespace cardscope
