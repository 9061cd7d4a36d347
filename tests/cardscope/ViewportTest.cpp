// A stopped capture as a document: the stretch on the screen under zoom, pan, a box and a
// timebase; the captures kept within their count and memory; and a record's excerpt, which
// draws its span as the record itself did.
#include "cardscope/Viewport.h"
#include "cardscope/Captures.h"
#include "cardscope/Frame.h"

#include "board/Ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace cardscope {
namespace {

// The moves are captureless lambdas held as plain function pointers, so a case must write its own
// factors and limits into the lambda; only the starting view comes from the test.
struct ViewCase {
    const char *name;
    Viewport (*move)(const Viewport &);
    Viewport expected;
};

class Moves : public testing::TestWithParam<ViewCase> {};

TEST_P(Moves, KeepWhatTheUserPointsAt)
{
    // The span is 1000 cycles, so a fraction f of the width lies at cycle 1000 + 1000 * f, which
    // makes the expected values easy to check by hand.
    const Viewport view{1000, 2000};
    EXPECT_EQ(GetParam().move(view), GetParam().expected) << GetParam().name;
}

// Zooming and setting a timebase keep the cycle under the given fraction in its place. Zooming out
// by 2 at 80 % holds cycle 1800: the new span is 2000, so it begins at 1800 - 1600 = 200. A span
// of 400 about 25 % holds cycle 1250 and begins at 1150. The shortest span is 10 cycles, here 1495
// to 1505. The click covers a thousandth of the width, a single cycle, and must leave the view as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, Moves,
    testing::Values(
        ViewCase{"zoom in about the middle",
                 [](const Viewport &v) { return Zoomed(v, 0.5, 0.5, 1'000'000); },
                 {1250, 1750}},
        ViewCase{"zoom in about the left edge",
                 [](const Viewport &v) { return Zoomed(v, 0.5, 0.0, 1'000'000); },
                 {1000, 1500}},
        ViewCase{"zoom out about a point at 80 %",
                 [](const Viewport &v) { return Zoomed(v, 2.0, 0.8, 1'000'000); },
                 {200, 2200}},
        ViewCase{"zoom out stops at the longest span",
                 [](const Viewport &v) { return Zoomed(v, 10.0, 0.5, 3000); },
                 {0, 3000}},
        ViewCase{"zoom in stops at the shortest span",
                 [](const Viewport &v) { return Zoomed(v, 1e-6, 0.5, 1'000'000); },
                 {1495, 1505}},
        ViewCase{"pan later", [](const Viewport &v) { return Panned(v, 0.1); }, {1100, 2100}},
        ViewCase{"pan earlier", [](const Viewport &v) { return Panned(v, -0.25); }, {750, 1750}},
        ViewCase{"box", [](const Viewport &v) { return Boxed(v, 0.2, 0.4); }, {1200, 1400}},
        ViewCase{"box dragged leftwards",
                 [](const Viewport &v) { return Boxed(v, 0.4, 0.2); },
                 {1200, 1400}},
        ViewCase{"box beyond the plot is clipped",
                 [](const Viewport &v) { return Boxed(v, -0.5, 0.5); },
                 {1000, 1500}},
        ViewCase{"a click is no box",
                 [](const Viewport &v) { return Boxed(v, 0.3, 0.301); },
                 {1000, 2000}},
        ViewCase{"timebase about the trigger at 25 %",
                 [](const Viewport &v) { return WithSpan(v, 400, 0.25); },
                 {1150, 1550}}));

// The record is never started: the list tests need only its identity and its size in memory. Few
// buckets keep the summary small, so the capacity decides the size.
std::shared_ptr<const Timeline> RecordOf(size_t capacity)
{
    Timeline::Options options;
    options.capacity = capacity;
    options.buckets = 2;
    return std::make_shared<const Timeline>(options);
}

TEST(CaptureList, AFullListDropsItsOldestNeverItsNewest)
{
    const auto record = RecordOf(16);
    // A budget of 1 GiB is out of reach for these records, so only the count of 3 can drop a
    // capture.
    CaptureList list(3, size_t{1} << 30);
    for (int64_t i = 0; i < 5; ++i)
        list.Add({record, Shown{i * 10, i * 10 + 10, i * 10 + 5}});
    ASSERT_EQ(list.Size(), 3u);
    // The captures begin at 0, 10, 20, 30 and 40; the first two went, and index 0 is the oldest
    // one left.
    EXPECT_EQ(list.At(0).span.begin, 20);
    EXPECT_EQ(list.At(2).span.begin, 40);
}

TEST(CaptureList, RecordsSharedByCapturesCountOnceAndTooMuchDropsTheOldest)
{
    const auto small = RecordOf(1024);
    const size_t one = small->Bytes();
    // Room for two and a half records: two different ones fit, a third does not.
    CaptureList list(32, one * 2 + one / 2);
    list.Add({small, Shown{0, 10, {}}});
    list.Add({small, Shown{10, 20, {}}}); // the same record: no more memory
    EXPECT_EQ(list.Bytes(), one);
    list.Add({RecordOf(1024), Shown{20, 30, {}}});
    list.Add({RecordOf(1024), Shown{30, 40, {}}}); // three records: the oldest two captures go
    // Dropping the first capture frees nothing, because the second still holds the same record.
    // Both must go before the total falls from three records to two.
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.At(0).span.begin, 20);
    // A newest capture larger than the whole budget stays, alone.
    list.Add({RecordOf(1 << 16), Shown{40, 50, {}}});
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.At(0).span.begin, 40);
}

TEST(Excerpt, DrawsItsSpanAsTheRecordDidAndKeepsItsUnderruns)
{
    Timeline record;
    CardStatus status;
    status.clockHz = 10'000;
    for (int d = 0; d < DacCount; ++d) {
        // Each DAC starts with a known code and range, so the excerpt has a full state to carry
        // over at its own start.
        status.dacCode[d] = board::MidScaleCode;
        status.dacRange[d] = board::RangeBip10V;
    }
    record.Start(status, {});
    std::vector<Event> events;
    // Steps of 7 hand the points to DACs 0, 1 and 2 in turn. The last point is at 4999, before the
    // underrun at 5000, so the events stay in time order.
    for (int64_t t = 1; t < 5000; t += 7)
        events.push_back(
            {t, 0, static_cast<uint16_t>(t * 13), static_cast<uint8_t>(t % 3), EventKind::Played});
    events.push_back({5000, 100, 4, 0, EventKind::Underrun}); // four ticks of 25 cycles
    record.Add(events, 25);
    // No event comes after 5000, so this call is what makes the record known until 6000.
    record.AdvanceTo(6000);

    const auto excerpt = record.Excerpt(2000, 6000);
    // No point falls on 2000 (the nearest are at 1996 and 2003), so the excerpt must begin at the
    // cycle asked for, not at its first event.
    EXPECT_EQ(excerpt->RawFrom(), 2000);
    EXPECT_EQ(excerpt->KnownUntil(), 6000);
    EXPECT_EQ(excerpt->EventsIn(2000, 6000), record.EventsIn(2000, 6000));
    FrameSettings settings;
    // Far above the 716 events in the record, so this limit cannot make the two frames differ.
    settings.maxRawEvents = 1'000'000;
    const Frame inRecord = BuildFrame(record, 2500, 5500, 300, settings);
    const Frame inExcerpt = BuildFrame(*excerpt, 2500, 5500, 300, settings);
    EXPECT_TRUE(inExcerpt.SamePicture(inRecord));
    ASSERT_EQ(excerpt->Gaps().size(), 1u);
    EXPECT_EQ(excerpt->Gaps()[0], (Gap{5000, 5100, Gap::Kind::Underrun}));
    // An excerpt must be sized by its span; one that took on the record's full capacity would fail
    // here.
    EXPECT_LT(excerpt->Bytes(), record.Bytes() / 10);
}

TEST(Stacked, EachTraceShownGetsABandOfItsOwnThatHoldsItsRange)
{
    const std::vector<double> steps{0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50};
    const std::array<uint32_t, DacCount> ranges{
        board::RangeBip10V,  board::RangeUni5V,  board::Range4To20mA, board::RangeBip5V,
        board::Range0To24mA, board::RangeUni10V, board::Range0To20mA, board::RangeBip10V};
    // The second set names four values and the rest default to false, so only DACs 1 and 3 are
    // shown.
    for (const auto &shown :
         {std::array<bool, DacCount>{true, true, true, true, true, true, true, true},
          std::array<bool, DacCount>{false, true, false, true}}) {
        const auto scales = Stacked(shown, ranges, steps);
        const auto count = std::count(shown.begin(), shown.end(), true);
        // The screen is 8 divisions high, from 4 down to -4: eight traces get 1 division each, two
        // get 4.
        const double band = 8.0 / static_cast<double>(count);
        int k = 0;
        for (int d = 0; d < DacCount; ++d) {
            if (!shown[d]) {
                EXPECT_EQ(scales[d], TraceScale{});
                continue;
            }
            // k counts the shown traces only, so hidden ones leave no empty band. With two shown,
            // DAC 1 has 4 to 0 and DAC 3 has 0 to -4.
            const double top = 4 - k * band, bottom = top - band;
            const float high = Divisions(board::RangeTop(ranges[d]), ranges[d], scales[d]);
            const float low = Divisions(board::RangeBottom(ranges[d]), ranges[d], scales[d]);
            EXPECT_LE(high, top) << d;
            EXPECT_GE(low, bottom) << d;
            // Without this lower bound, a scale so coarse that the trace is nearly flat would
            // pass.
            EXPECT_GT(high - low, band / 3) << d; // and fills a good part of it
            ++k;
        }
    }
}

TEST(Divisions, TheOffsetMovesATraceAndTheInverseUndoesIt)
{
    // The offset is in the range's own unit and is added before the division by the step, so -1
    // means -1 V on one range and -1 mA on the other.
    TraceScale scale;
    scale.offset = -1;
    EXPECT_FLOAT_EQ(Divisions(5.0, board::RangeBip10V, scale), 2.0f); // (5 - 1) / 2 V
    EXPECT_DOUBLE_EQ(ValueAtDivisions(2.0, board::RangeBip10V, scale), 5.0);
    EXPECT_FLOAT_EQ(Divisions(15.0, board::Range4To20mA, scale), 2.8f); // (15 - 1) / 5 mA
}

} // namespace
} // namespace cardscope
