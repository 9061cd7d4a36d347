// The viewer's record: what it knows at the start, the state at any event (through the saved
// states, also after the ring wrapped), the coarse summary and the underrun stretches.
#include "cardscope/Timeline.h"

#include "board/Ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace cardscope {
namespace {

constexpr uint32_t ClockHz = 1000;

Event Played(int64_t cycle, int dac, uint16_t code)
{
    return {cycle, 0, code, static_cast<uint8_t>(dac), EventKind::Played};
}

Event RangeEvent(int64_t cycle, int dac, uint16_t range)
{
    return {cycle, 0, range, static_cast<uint8_t>(dac), EventKind::Range};
}

CardStatus StatusAt(int64_t now)
{
    CardStatus status;
    status.clockHz = ClockHz;
    status.nowCycle = now;
    for (int d = 0; d < DacCount; ++d) {
        status.dacCode[d] = static_cast<uint16_t>(0x1000 * (d + 1));
        status.dacRange[d] = board::RangeBip10V;
    }
    return status;
}

// Small enough to wrap: 16 events with a saved state every 4, buckets of 10 cycles.
Timeline::Options Small()
{
    Timeline::Options options;
    options.capacity = 16;
    options.checkpointEvery = 4;
    options.buckets = 8;
    options.bucketsPerSecond = 100;
    options.gapsKept = 3;
    return options;
}

TEST(Timeline, KnowsAtTheStartOnlyWhatTheHistoryLeavesUntouched)
{
    Timeline timeline(Small());
    CardStatus status = StatusAt(50);
    status.dacCode[1] = 0x7777; // after the played event below
    status.dacRange[2] = board::Range0To20mA;
    const std::vector<Event> before{Played(20, 1, 0x7777), RangeEvent(30, 2, board::Range0To20mA)};
    timeline.Start(status, before);

    const OutputState first = timeline.StateBefore(timeline.Begin());
    EXPECT_TRUE(first.Known(0));
    EXPECT_EQ(first.code[0], 0x1000);
    EXPECT_FALSE(first.codeKnown[1]); // what DAC 1 held before its event is not known
    EXPECT_TRUE(first.rangeKnown[1]);
    EXPECT_TRUE(first.codeKnown[2]);
    EXPECT_FALSE(first.rangeKnown[2]);

    // After the events the record agrees with the status.
    EXPECT_EQ(timeline.Latest(), status.Outputs());
    EXPECT_EQ(timeline.RawFrom(), 20);
    EXPECT_EQ(timeline.KnownUntil(), 50);
}

TEST(Timeline, StateBeforeAnyEventIsTheReplayFromTheStartAlsoAfterTheRingWrapped)
{
    Timeline timeline(Small());
    timeline.Start(StatusAt(0), {});
    std::mt19937 random(3);
    std::vector<Event> all;
    for (int i = 0; i < 61; ++i) {
        const int dac = static_cast<int>(random() % DacCount);
        const Event event = i % 7 == 3 ? RangeEvent(i * 3, dac, static_cast<uint16_t>(random() % 7))
                                       : Played(i * 3, dac, static_cast<uint16_t>(random()));
        all.push_back(event);
        timeline.Add(std::span(&all.back(), 1), 1);
    }
    ASSERT_EQ(timeline.End(), all.size());
    ASSERT_EQ(timeline.End() - timeline.Begin(), 16u - 4u + 1u); // the oldest chunk went
    EXPECT_EQ(timeline.RawFrom(), timeline.At(timeline.Begin()).cycle);
    for (uint64_t index = timeline.Begin(); index <= timeline.End(); ++index) {
        OutputState expected = StatusAt(0).Outputs();
        for (uint64_t i = 0; i < index; ++i)
            Apply(expected, all[i]);
        EXPECT_EQ(timeline.StateBefore(index), expected) << index;
        if (index < timeline.End()) {
            EXPECT_EQ(timeline.At(index), all[index]);
            EXPECT_EQ(timeline.LowerBound(all[index].cycle), index);
        }
    }
}

TEST(Timeline, CoarseBucketsHoldTheLowestAndHighestValueHeldInThem)
{
    Timeline timeline(Small());
    timeline.Start(StatusAt(0), {}); // DAC 0 at 0x1000, ±10 V
    const float held = static_cast<float>(board::RangeValue(board::RangeBip10V, 0x1000));
    const float low = static_cast<float>(board::RangeValue(board::RangeBip10V, 0x0100));
    const float high = static_cast<float>(board::RangeValue(board::RangeBip10V, 0xF000));
    const std::vector<Event> events{Played(12, 0, 0xF000), Played(15, 0, 0x0100),
                                    Played(41, 0, 0x1000)};
    timeline.Add(events, 1);
    timeline.AdvanceTo(55);
    ASSERT_EQ(timeline.BucketWidth(), 10);
    EXPECT_EQ(timeline.BucketEnd(), 5); // buckets 0..4 complete, 5 open
    EXPECT_EQ(timeline.BucketLow(0, 0), held);
    EXPECT_EQ(timeline.BucketHigh(0, 0), held);
    // Bucket 1 held the old value until 12, then the high one, then the low one.
    EXPECT_EQ(timeline.BucketLow(0, 1), low);
    EXPECT_EQ(timeline.BucketHigh(0, 1), high);
    // Buckets with no event hold the value held at their start.
    EXPECT_EQ(timeline.BucketLow(0, 2), low);
    EXPECT_EQ(timeline.BucketHigh(0, 3), low);
    EXPECT_EQ(timeline.BucketLow(0, 4), low);
    EXPECT_EQ(timeline.BucketHigh(0, 4), held);
    EXPECT_EQ(timeline.BucketLow(0, 5), held);
    EXPECT_TRUE(std::isnan(timeline.BucketLow(0, 6)));

    // A long quiet stretch keeps only the newest buckets, all at the held value.
    timeline.AdvanceTo(10'000);
    EXPECT_EQ(timeline.BucketEnd(), 1000);
    EXPECT_EQ(timeline.BucketBegin(), 1000 - 8);
    EXPECT_EQ(timeline.CoarseFrom(), (1000 - 8) * 10);
    EXPECT_EQ(timeline.BucketLow(0, 995), held);
    EXPECT_TRUE(std::isnan(timeline.BucketLow(0, 990)));
}

TEST(Timeline, UnderrunsBecomeStretchesThatMergeWhenTheyTouch)
{
    Timeline timeline(Small());
    timeline.Start(StatusAt(0), {});
    // Divider 5: each run carries its length in cycles.
    auto underrun = [](int64_t cycle, uint32_t ticks) {
        return Event{cycle, ticks * 5, static_cast<uint16_t>(ticks), 0, EventKind::Underrun};
    };
    // Divider 5: 3 ticks from 100 last until 115; the next run starts right there.
    const std::vector<Event> events{underrun(100, 3), underrun(115, 2), underrun(200, 1),
                                    underrun(300, 1), underrun(400, 1)};
    timeline.Add(events, 5);
    const std::vector<Gap> gaps(timeline.Gaps().begin(), timeline.Gaps().end());
    // Four stretches, of which the newest three are kept.
    EXPECT_EQ(gaps, (std::vector<Gap>{{200, 205}, {300, 305}, {400, 405}}));

    Timeline another(Small());
    another.Start(StatusAt(0), {});
    another.Add(std::vector<Event>{underrun(100, 3), underrun(115, 2)}, 5);
    EXPECT_EQ(std::vector<Gap>(another.Gaps().begin(), another.Gaps().end()),
              (std::vector<Gap>{{100, 125}}));
}

} // namespace
} // namespace cardscope
