// Frames and the trigger modes over a record of known signals: a square wave on DAC 0 whose
// rising edges come every 40 cycles, and flat DACs beside it.
#include "cardscope/Acquisition.h"
#include "cardscope/Frame.h"

#include "board/Ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace cardscope {
namespace {

constexpr uint32_t ClockHz = 10'000; // 100 us a cycle
constexpr double Timebase = 1e-3;    // 10 cycles a division, 100 a span
constexpr int64_t Period = 40;       // the square wave's, cycles
constexpr uint16_t Low = 0x4000;     // -5 V
constexpr uint16_t High = 0xC000;    // +5 V

class Record : public testing::Test {
protected:
    void SetUp() override
    {
        CardStatus status;
        status.clockHz = ClockHz;
        for (int d = 0; d < DacCount; ++d) {
            status.dacCode[d] = board::MidScaleCode;
            status.dacRange[d] = board::RangeBip10V;
        }
        timeline.Start(status, {});
    }

    // DAC 0 low for half a period and high for the other half, from `from` to `to`; the
    // first rising edge at from + Period / 2.
    void Square(int64_t from, int64_t to)
    {
        std::vector<Event> events;
        for (int64_t t = from; t < to; t += Period / 2) {
            const bool high = ((t - from) / (Period / 2)) % 2 == 1;
            events.push_back({t, 0, high ? High : Low, 0, EventKind::Played});
        }
        timeline.Add(events, 1);
        timeline.AdvanceTo(to);
    }

    Acquisition Scope(TriggerMode mode, size_t maxRawEvents = 400'000)
    {
        Acquisition acquisition;
        Acquisition::Settings settings;
        settings.mode = mode;
        settings.dac = 0;
        settings.trigger = {0.0, 0.5};
        settings.secondsPerDivision = Timebase;
        settings.maxRawEvents = maxRawEvents;
        acquisition.Configure(settings);
        acquisition.SetRunning(true);
        return acquisition;
    }

    Timeline timeline;
};

// The trigger of one Auto step over the record with these settings changed.
std::optional<int64_t> TriggerOf(const Timeline &timeline,
                                 const std::function<void(Acquisition::Settings &)> &change)
{
    Acquisition acquisition;
    Acquisition::Settings settings;
    settings.dac = 0;
    settings.trigger = {0.0, 0.5};
    settings.secondsPerDivision = Timebase;
    change(settings);
    acquisition.Configure(settings);
    acquisition.SetRunning(true);
    const auto shown = acquisition.Step(timeline);
    return shown ? shown->trigger : std::nullopt;
}

TEST_F(Record, PositionSlopeAndHoldoffPlaceTheTrigger)
{
    Square(0, 1000); // rises at 20, 60, ..., falls at 40, 80, ...
    Acquisition scope = Scope(TriggerMode::Auto);
    Acquisition::Settings settings = scope.Current();
    settings.position = 0.25; // 25 cycles before the trigger, 75 after
    scope.Configure(settings);
    EXPECT_EQ(scope.Step(timeline), (Shown{875, 975, 900}));
    EXPECT_DOUBLE_EQ(scope.TriggerDivision(), 2.5);
    EXPECT_EQ(TriggerOf(timeline, [](auto &s) { s.trigger.slope = Slope::Falling; }), 920);
    EXPECT_EQ(TriggerOf(timeline, [](auto &s) { s.trigger.slope = Slope::Either; }), 940);
    // A holdoff of 6 ms (60 cycles): from the first rise on, each trigger is the first rise at
    // least 60 cycles after the one before: 20, 100, 180, ..., 900 (not 940).
    EXPECT_EQ(TriggerOf(timeline, [](auto &s) { s.holdoffSeconds = 6e-3; }), 900);
}

TEST_F(Record, PortALinesPatternsUnderrunsAndTheFifoTrigger)
{
    std::vector<Event> events{{300, 0, 0x01, 0, EventKind::PortA},
                              {400, 20, 2, 0, EventKind::Underrun},
                              {500, 0, 0x02, 0, EventKind::PortA},
                              {700, 0, 0x03, 0, EventKind::PortA}};
    timeline.Add(events, 10); // the underrun: two ticks of 10 cycles
    timeline.AdvanceTo(1000);
    timeline.AddFifoSample(100, 3000);
    timeline.AddFifoSample(200, 1000);
    timeline.AddFifoSample(300, 3000);
    auto port = [](int line, Slope slope) {
        return [line, slope](Acquisition::Settings &s) {
            s.source = TriggerSource::PortLine;
            s.line = line;
            s.trigger.slope = slope;
        };
    };
    EXPECT_EQ(TriggerOf(timeline, port(0, Slope::Rising)), 700);
    EXPECT_EQ(TriggerOf(timeline, port(0, Slope::Falling)), 500);
    EXPECT_EQ(TriggerOf(timeline, port(1, Slope::Rising)), 500);
    EXPECT_EQ(TriggerOf(timeline, port(2, Slope::Either)), std::nullopt);
    EXPECT_EQ(TriggerOf(timeline,
                        [](auto &s) {
                            s.source = TriggerSource::PortPattern;
                            s.mask = 0x03;
                            s.pattern = 0x02; // line 1 high, line 0 low
                        }),
              500);
    EXPECT_EQ(TriggerOf(timeline, [](auto &s) { s.source = TriggerSource::Underrun; }), 400);
    auto fifo = [](Slope slope) {
        return [slope](Acquisition::Settings &s) {
            s.source = TriggerSource::FifoLevel;
            s.trigger = {2000, 0, slope};
        };
    };
    EXPECT_EQ(TriggerOf(timeline, fifo(Slope::Falling)), 200);
    EXPECT_EQ(TriggerOf(timeline, fifo(Slope::Rising)), 300);
}

TEST_F(Record, FromTheCoarseSummaryTheNextTriggerIsANewRiseNotTheLastOneACycleLater)
{
    Square(0, 1000);
    Acquisition scope = Scope(TriggerMode::Auto, 1); // every search on the coarse summary
    const auto first = scope.Step(timeline);
    ASSERT_TRUE(first && first->trigger);
    // Nothing new: no trigger found again just after the last.
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    Square(1000, 1100);
    const auto next = scope.Step(timeline);
    ASSERT_TRUE(next && next->trigger);
    EXPECT_GE(*next->trigger, *first->trigger + Period / 2);
}

TEST_F(Record, AutoShowsTheNewestCompleteTriggerInTheMiddle)
{
    Square(0, 1000);
    Acquisition scope = Scope(TriggerMode::Auto);
    // Rising edges at 20, 60, ...; the newest with 50 cycles after it is 940.
    EXPECT_EQ(scope.Step(timeline), (Shown{890, 990, 940}));
    EXPECT_EQ(scope.State(), AcquireState::Triggered);
    EXPECT_EQ(scope.TriggerDivision(), 5);
    // Nothing new: the picture stays.
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    // The wave starts low again at 1000: its first edge is at 1020.
    Square(1000, 1100);
    EXPECT_EQ(scope.Step(timeline), (Shown{970, 1070, 1020}));
}

TEST_F(Record, AutoFreeRunsWhenTheTriggerStaysAway)
{
    timeline.AdvanceTo(5000); // every DAC flat at 0 V: the level is never crossed upwards
    Acquisition scope = Scope(TriggerMode::Auto);
    EXPECT_EQ(scope.Step(timeline), (Shown{4900, 5000, std::nullopt}));
    EXPECT_EQ(scope.State(), AcquireState::FreeRunning);
    EXPECT_EQ(scope.TriggerDivision(), 10);

    // Edges at 5020 and 5060; the first has its span complete at 5100, the second later.
    Square(5000, 5100);
    EXPECT_EQ(scope.Step(timeline), (Shown{4970, 5070, 5020}));
    timeline.AdvanceTo(5900);
    EXPECT_EQ(scope.Step(timeline), (Shown{5010, 5110, 5060}));
    // Then Auto keeps that picture for the timeout (0.1 s: 1000 cycles), and runs free again.
    timeline.AdvanceTo(6000);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    timeline.AdvanceTo(6200);
    EXPECT_EQ(scope.Step(timeline), (Shown{6100, 6200, std::nullopt}));
}

TEST_F(Record, NormalWaitsAndShowsOnlyTriggers)
{
    timeline.AdvanceTo(5000);
    Acquisition scope = Scope(TriggerMode::Normal);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    EXPECT_EQ(scope.State(), AcquireState::Waiting);
    Square(5000, 5200);
    EXPECT_EQ(scope.Step(timeline), (Shown{5090, 5190, 5140}));
    // Long after, with no new edge, the last trigger stays on the screen.
    timeline.AdvanceTo(9000);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    EXPECT_EQ(scope.State(), AcquireState::Triggered);
}

TEST_F(Record, SingleShowsTheFirstTriggerAfterArmingThenStops)
{
    Square(0, 300);
    Acquisition scope = Scope(TriggerMode::Single); // armed at the next step, at cycle 300
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    EXPECT_EQ(scope.State(), AcquireState::Armed);
    // The first edge after 300 is at 300 + 20 (the wave restarts low at 300); its span is
    // complete at 370.
    Square(300, 360);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    Square(360, 500);
    EXPECT_EQ(scope.Step(timeline), (Shown{270, 370, 320}));
    EXPECT_EQ(scope.State(), AcquireState::Captured);
    Square(500, 900);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    // Running again arms again.
    scope.SetRunning(true);
    EXPECT_EQ(scope.State(), AcquireState::Armed);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    Square(900, 1000);
    EXPECT_EQ(scope.Step(timeline), (Shown{870, 970, 920}));
}

TEST_F(Record, StoppedKeepsThePicture)
{
    Square(0, 1000);
    Acquisition scope = Scope(TriggerMode::Auto);
    scope.SetRunning(false);
    EXPECT_EQ(scope.Step(timeline), std::nullopt);
    EXPECT_EQ(scope.State(), AcquireState::Stopped);
}

TEST_F(Record, TheCoarseSummaryTriggersWithinABucket)
{
    // Buckets of 2.5 cycles round down to 2 at this clock; the raw record says 940.
    Square(0, 1000);
    Acquisition scope = Scope(TriggerMode::Auto, 0);
    const auto shown = scope.Step(timeline);
    ASSERT_TRUE(shown && shown->trigger);
    EXPECT_NEAR(static_cast<double>(*shown->trigger), 940.0,
                static_cast<double>(timeline.BucketWidth()));
}

TEST_F(Record, FramesDrawStepsWhenFewAndColumnsAlways)
{
    Square(0, 1000);
    FrameSettings settings; // 2 V a division: the square wave swings between -2.5 and 2.5
    const Frame frame = BuildFrame(timeline, 890, 990, 100, settings);
    EXPECT_FALSE(frame.coarse);
    const TraceFrame &square = frame.traces[0];
    ASSERT_EQ(square.columns.size(), 100u);
    // High from 900 to 920 (columns 10-29), low from 920 (the edge at column 30 holds both).
    EXPECT_EQ(square.columns[15], (Column{2.5f, 2.5f}));
    EXPECT_EQ(square.columns[30], (Column{-2.5f, 2.5f}));
    EXPECT_EQ(square.columns[45], (Column{-2.5f, -2.5f}));
    // Entering low (since 880), then edges every 20 cycles.
    ASSERT_EQ(square.steps.size(), 6u);
    EXPECT_EQ(square.steps[0], (PixelStep{0, -2.5f}));
    EXPECT_EQ(square.steps[1], (PixelStep{10, 2.5f}));
    // A flat DAC at mid-scale: 0 divisions throughout.
    EXPECT_EQ(frame.traces[1].columns[99], (Column{0, 0}));

    // The same span later looks the same; another span does not.
    EXPECT_TRUE(frame.SamePicture(BuildFrame(timeline, 890, 990, 100, settings)));
    EXPECT_FALSE(frame.SamePicture(BuildFrame(timeline, 900, 1000, 100, settings)));

    // Built from the summary, the columns span the same values.
    settings.maxRawEvents = 0;
    const Frame coarse = BuildFrame(timeline, 890, 990, 100, settings);
    EXPECT_TRUE(coarse.coarse);
    EXPECT_TRUE(coarse.traces[0].steps.empty());
    EXPECT_EQ(coarse.traces[0].columns[15], (Column{2.5f, 2.5f}));
    EXPECT_EQ(coarse.traces[0].columns[45], (Column{-2.5f, -2.5f}));
}

TEST_F(Record, UnderrunsAreMarkedAcrossThePlot)
{
    timeline.Add(std::vector<Event>{{950, 30, 3, 0, EventKind::Underrun}}, 10);
    timeline.AdvanceTo(1000);
    const Frame frame = BuildFrame(timeline, 900, 1000, 100, FrameSettings{});
    ASSERT_EQ(frame.gaps.size(), 1u);
    EXPECT_EQ(frame.gaps[0], (GapFrame{50, 80}));
}

} // namespace
} // namespace cardscope
