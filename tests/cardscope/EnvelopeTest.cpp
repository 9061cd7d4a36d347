// Min/max per pixel column of a DAC's held values, the steps kept while they are few, and
// those steps as runs of pixels.
#include "cardscope/Envelope.h"
#include "cardscope/Frame.h"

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

struct RunsCase {
    const char *name;
    std::vector<PixelStep> steps;
    double columnWidth;
    std::vector<PixelRun> runs;
};

void PrintTo(const RunsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Runs : public testing::TestWithParam<RunsCase> {};

// A plot 100 pixels wide, 0 divisions at row 100, 20 pixels a division: a value's row is the
// one its position falls in (floor), as the column spans have it.
TEST_P(Runs, KeepEachValueOnItsRowAndMoveOnlyWhereItChanged)
{
    const RunsCase &c = GetParam();
    EXPECT_EQ(StepRuns(c.steps, PlotScale{c.columnWidth, 100, 20, 100}), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Runs,
    testing::Values(
        RunsCase{"AValueHeldAcrossTheScreenIsOneRun",
                 {{0, 1.0f}, {20.5f, 1.0f}, {40.25f, 1.0f}},
                 1,
                 {{0, 99, 80}}},
        // 0.51 divisions at 89.8, 0.49 at 90.2: a fifth of a pixel apart, on two rows.
        RunsCase{"ASubPixelStepMovesAtItsColumn",
                 {{0, 0.51f}, {50.7f, 0.49f}},
                 1,
                 {{0, 50, 89}, {50, 99, 90}}},
        RunsCase{"ASubPixelStepWithinARowDoesNotMove", {{0, 0.45f}, {50, 0.41f}}, 1, {{0, 99, 91}}},
        RunsCase{"ValuesOnPixelEdgesTakeTheRowBelowTheEdge",
                 {{0, 0.5f}, {30, -0.5f}},
                 1,
                 {{0, 30, 90}, {30, 99, 110}}},
        RunsCase{"AnUnknownStretchBreaksTheTrace",
                 {{0, 1.0f}, {30, N}, {60, 1.0f}},
                 1,
                 {{0, 30, 80}, {60, 99, 80}}},
        RunsCase{"WideColumns",
                 {{0, 1.0f}, {10, 2.0f}, {30, 1.0f}},
                 2.5,
                 {{0, 25, 80}, {25, 75, 60}, {75, 99, 80}}},
        RunsCase{"StepsPastThePlotAreClipped", {{-5, 1.0f}, {120, 2.0f}}, 1, {{0, 99, 80}}}));

// A value far above or below the plot (a fine scale) is a row off it on its side, however far:
// the riser to it runs to the plot's edge, never to a row that wrapped around.
TEST(Runs, AValueFarOffThePlotStaysOnItsSide)
{
    const PlotScale plot{1, 100, 20, 100};
    for (const float far : {1e12f, -1e12f, 3e38f, -3e38f}) {
        const std::vector<PixelRun> runs = StepRuns({{0, 1.0f}, {50, far}, {70, 1.0f}}, plot);
        ASSERT_EQ(runs.size(), 3u) << far;
        EXPECT_EQ(runs[1].x0, 50);
        EXPECT_EQ(runs[1].x1, 70);
        if (far > 0)
            EXPECT_LT(runs[1].y, 0) << far;
        else
            EXPECT_GT(runs[1].y, 200) << far;
    }
}

} // namespace
} // namespace cardscope
