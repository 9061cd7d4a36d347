// Min/max per pixel column of a DAC's held values, and the steps kept while they are few.
#include "cardscope/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace cardscope {
namespace {

struct Point {
    int64_t time;
    float value;
};

struct EnvelopeCase {
    const char *name;
    int64_t begin, end;
    int columns;
    size_t maxSteps;
    float entering;
    std::vector<Point> points;
    int64_t knownUntil;
    std::vector<Column> columnsExpected;
    std::vector<Step> stepsExpected; // empty: dropped
};

void PrintTo(const EnvelopeCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr float N = NoValue;

class Envelopes : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelopes, ColumnsHoldEveryValueHeldInThem)
{
    const EnvelopeCase &c = GetParam();
    Envelope envelope(c.begin, c.end, c.columns, c.maxSteps);
    envelope.Enter(c.entering);
    for (const Point &p : c.points)
        envelope.Add(p.time, p.value);
    envelope.Finish(c.knownUntil);
    EXPECT_EQ(envelope.Columns(), c.columnsExpected);
    EXPECT_EQ(envelope.Steps(), c.stepsExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Envelopes,
    testing::Values(
        // Columns of 10 time units. One point per column: each column spans the value entering
        // it and the new one.
        EnvelopeCase{"OnePointPerColumn",
                     0,
                     40,
                     4,
                     8,
                     0,
                     {{5, 1}, {15, 2}, {25, 3}, {35, 4}},
                     40,
                     {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
                     {{0, 0}, {5, 1}, {15, 2}, {25, 3}, {35, 4}}},
        // Many points in one column: its lowest and highest; later columns hold the last.
        EnvelopeCase{"ManyPointsInAColumn",
                     0,
                     40,
                     4,
                     2,
                     0,
                     {{1, 5}, {2, -3}, {3, 7}, {4, 1}},
                     40,
                     {{-3, 7}, {1, 1}, {1, 1}, {1, 1}},
                     {}},
        // Nothing in the span: the entering value throughout, as one step.
        EnvelopeCase{"HeldValue",
                     100,
                     140,
                     4,
                     8,
                     2.5f,
                     {},
                     140,
                     {{2.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 2.5f}},
                     {{100, 2.5f}}},
        // Not known until the first point: nothing before it.
        EnvelopeCase{"UnknownUntilTheFirstPoint",
                     0,
                     40,
                     4,
                     8,
                     N,
                     {{25, 3}},
                     40,
                     {{N, N}, {N, N}, {3, 3}, {3, 3}},
                     {{0, N}, {25, 3}}},
        // The record ends inside the span: later columns are empty, the steps end there.
        EnvelopeCase{"KnownOnlyUntilNow",
                     0,
                     40,
                     4,
                     8,
                     1,
                     {{12, 2}},
                     22,
                     {{1, 1}, {1, 2}, {2, 2}, {N, N}},
                     {{0, 1}, {12, 2}, {22, N}}},
        // A point at the left edge replaces the entering value; points after the end are not
        // in the span.
        EnvelopeCase{"Edges",
                     10,
                     50,
                     4,
                     8,
                     9,
                     {{10, 1}, {49, 2}, {50, 7}},
                     60,
                     {{1, 1}, {1, 1}, {1, 1}, {1, 2}},
                     {{10, 1}, {49, 2}}}));

} // namespace
} // namespace cardscope
