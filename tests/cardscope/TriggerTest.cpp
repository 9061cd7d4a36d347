// The rising trigger with hysteresis, searched oldest first (Single) and newest first (Auto and
// Normal): where it fires, where it must not, and that both searches agree.
#include "cardscope/Trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

namespace cardscope {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Sample {
    double low, high;
};

// Each value as one DAC point.
std::vector<Sample> Points(std::initializer_list<double> values)
{
    std::vector<Sample> samples;
    for (const double v : values)
        samples.push_back({v, v});
    return samples;
}

std::vector<size_t> ForwardFires(const std::vector<Sample> &samples, TriggerSettings settings)
{
    RisingTrigger trigger(settings);
    std::vector<size_t> fires;
    for (size_t i = 0; i < samples.size(); ++i)
        if (trigger.Feed(samples[i].low, samples[i].high))
            fires.push_back(i);
    return fires;
}

// The newest-first search, for single values only.
std::optional<size_t> Latest(const std::vector<Sample> &samples, TriggerSettings settings)
{
    LatestRisingTrigger search(settings);
    for (size_t i = samples.size(); i-- > 0;) {
        if (samples[i].low != samples[i].high && !std::isnan(samples[i].low))
            ADD_FAILURE() << "a summary sample";
        if (const auto t = search.Feed(static_cast<int64_t>(i), samples[i].low))
            return static_cast<size_t>(*t);
    }
    return std::nullopt;
}

bool AllPoints(const std::vector<Sample> &samples)
{
    for (const Sample &s : samples)
        if (s.low != s.high && !std::isnan(s.low))
            return false;
    return true;
}

struct TriggerCase {
    const char *name;
    std::vector<Sample> samples;
    TriggerSettings settings;
    std::vector<size_t> fires; // oldest first
};

void PrintTo(const TriggerCase &c, std::ostream *os)
{
    *os << c.name;
}

class Trigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(Trigger, FiresOnCrossingsOfItsSlopeAfterArming)
{
    const TriggerCase &c = GetParam();
    EXPECT_EQ(ForwardFires(c.samples, c.settings), c.fires);
    if (!AllPoints(c.samples))
        return;
    const std::optional<size_t> latest =
        c.fires.empty() ? std::nullopt : std::optional<size_t>(c.fires.back());
    EXPECT_EQ(Latest(c.samples, c.settings), latest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trigger,
    testing::Values(
        TriggerCase{
            "RisingThroughZero", Points({-1, -0.5, 0.5, 1, 0.5, -0.5, -1, 0.2}), {0, 0.1}, {2, 7}},
        TriggerCase{"ReachingTheLevelExactly", Points({-1, 0, 1}), {0, 0.5}, {1}},
        TriggerCase{"FallingOnlyNeverFires", Points({1, 0.5, -0.5, -1}), {0, 0.1}, {}},
        TriggerCase{"AlwaysAboveNeverFires", Points({1, 2, 3, 2, 1}), {0, 0.1}, {}},
        TriggerCase{"FlatAtTheLevelNeverFires", Points({0, 0, 0, 0}), {0, 0}, {}},
        // Noise around the level, smaller than the hysteresis, does not re-arm it.
        TriggerCase{"HysteresisIgnoresNoise",
                    Points({-1, 0.05, -0.05, 0.05, -0.05, 0.05, -1, 0.5}),
                    {0, 0.1},
                    {1, 7}},
        // Without hysteresis the same noise fires at each rise.
        TriggerCase{"NoHysteresisFiresOnEveryRise",
                    Points({-1, 0.05, -0.05, 0.05, -0.05, 0.05}),
                    {0, 0},
                    {1, 3, 5}},
        // Arming needs the signal below level - hysteresis, not just below the level.
        TriggerCase{"ShallowDipDoesNotArm", Points({1, -0.05, 1, -0.5, 1}), {0, 0.1}, {4}},
        TriggerCase{"OtherLevel", Points({0, 2.4, 2.6, 3, 2, 2.6, 1.9, 2.6}), {2.5, 0.5}, {2, 7}},
        // A stretch with nothing known breaks the arming.
        TriggerCase{"UnknownDisarms", Points({-1, NaN, 1, -1, 1}), {0, 0.1}, {4}},
        // A summary spanning both sides holds the rise when armed before, and does not arm
        // again; when not armed it holds a fall, and arms.
        TriggerCase{"WideSampleAfterArming", {{-1, -1}, {-1, 1}, {0.5, 1}}, {0, 0.1}, {1}},
        TriggerCase{"WideSampleArmsTheNext", {{-1, 1}, {0.5, 1}}, {0, 0.1}, {1}},
        TriggerCase{"WideSamplesInARow", {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}, {0, 0.1}, {1, 3}},
        // The falling slope: armed above level + hysteresis, fired at or below the level.
        TriggerCase{"FallingThroughZero",
                    Points({1, 0.5, -0.5, -1, -0.5, 0.5, 1, -0.2}),
                    {0, 0.1, Slope::Falling},
                    {2, 7}},
        TriggerCase{
            "FallingIgnoresRises", Points({-1, -0.5, 0.5, 1}), {0, 0.1, Slope::Falling}, {}},
        TriggerCase{"FallingHysteresisIgnoresNoise",
                    Points({1, -0.05, 0.05, -0.05, 0.05, 1, -0.5}),
                    {0, 0.1, Slope::Falling},
                    {1, 6}},
        // Either slope: each crossing, up or down.
        TriggerCase{"EitherFiresBothWays",
                    Points({-1, 1, -1, 1, 0.05, -0.05}),
                    {0, 0.1, Slope::Either},
                    {1, 2, 3, 5}}));

// Random walks of points: the newest-first search finds exactly the last forward firing, for
// each slope.
TEST(Trigger, NewestFirstSearchAgreesWithTheForwardOne)
{
    std::mt19937 random(14);
    std::uniform_real_distribution<double> step(-0.3, 0.3);
    std::uniform_int_distribution<int> length(0, 60);
    for (int run = 0; run < 2000; ++run) {
        std::vector<Sample> samples;
        double v = 0;
        for (int i = length(random); i > 0; --i) {
            v += step(random);
            samples.push_back({v, v});
        }
        const TriggerSettings settings{0.1 * (run % 5), 0.05 * (run % 4),
                                       static_cast<Slope>(run % 3)};
        const std::vector<size_t> fires = ForwardFires(samples, settings);
        const std::optional<size_t> expected =
            fires.empty() ? std::nullopt : std::optional<size_t>(fires.back());
        ASSERT_EQ(Latest(samples, settings), expected) << "run " << run;
    }
}

} // namespace
} // namespace cardscope
