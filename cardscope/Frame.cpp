/*
 * Turns a span of a Timeline into a drawable Frame, finds trigger times in the same record, and
 * converts between values, divisions and pixels. Drawing and the DAC trigger searches ask UseRaw
 * whether to walk single events or read the bucket summary, so the cost of a long span stays
 * bounded. Port A, underruns and the FIFO level go another way: SourceSignal makes a list of
 * points from them and a trigger runs forward over it. Spans are half open, the end cycle left
 * out, and NaN stands for a value not known throughout. Nothing here changes the Timeline; what a
 * search has to remember lives in the trigger and the `from` its caller passes.
 */
#include "cardscope/Frame.h"

#include "board/Ranges.h"
#include "cardscope/Scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cardscope {
namespace {

// NaN differs from itself under ==, so without the first test two frames with the same unknown
// stretch would compare unequal and be redrawn each time.
bool SameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Tells whether an event can change what a DAC puts out. A power-up counts for every DAC, whatever
// its `dac` field holds; Port A changes and underruns count for none.
bool TouchesDac(const Event &event, int dac)
{
    return event.kind == EventKind::PowerUp ||
           ((event.kind == EventKind::Played || event.kind == EventKind::Set ||
             event.kind == EventKind::Range) &&
            event.dac == dac);
}

// Events are walked one by one while the span holds few enough of them, and the raw record
// reaches at least as far back as the coarse summary over the span.
bool UseRaw(const Timeline &timeline, int64_t from, int64_t to, size_t maxRawEvents)
{
    // The span is cut to where raw events begin. With raw events from cycle 500 and the summary
    // from 200, a span from 300 goes to the summary, since raw would lose 300 to 500; a span from
    // 600 may still be raw.
    const int64_t rawFrom = std::max(from, timeline.RawFrom());
    if (rawFrom > std::max(from, timeline.CoarseFrom()))
        return false;
    // The difference of two event indexes is the number of events in the stretch, found without
    // walking them.
    return timeline.LowerBound(to) - timeline.LowerBound(rawFrom) <= maxRawEvents;
}

// Maps cycles to columns of [begin, end) with `columns` columns.
struct ColumnScale {
    int64_t begin;
    double perCycle;
    int columns;

    float X(int64_t time) const
    {
        return static_cast<float>(static_cast<double>(time - begin) * perCycle);
    }
    // Clamped before the cast, so a far time cannot overflow an int. The result can equal
    // `columns`, one past the last column, so a caller that indexes with it has to limit it first.
    int Column(int64_t time) const
    {
        const double x = std::floor(static_cast<double>(time - begin) * perCycle);
        return static_cast<int>(std::clamp(x, 0.0, static_cast<double>(columns)));
    }
};

// Widens a column to take in a span. A NaN low marks a column that has nothing yet, so the first
// known span sets both ends: min and max against NaN would not give a usable result.
void Include(Column &column, float low, float high)
{
    if (std::isnan(low) || std::isnan(high))
        return;
    if (std::isnan(column.low)) {
        column.low = low;
        column.high = high;
    } else {
        column.low = std::min(column.low, low);
        column.high = std::max(column.high, high);
    }
}

} // namespace

bool PixelStep::operator==(const PixelStep &other) const
{
    return x == other.x && SameFloat(divisions, other.divisions);
}

// Leaves out `begin`, `end` and `coarse`, which do not show on the plot. A new field of Frame that
// changes the drawing has to be added here, or its change will not be noticed.
bool Frame::SamePicture(const Frame &other) const
{
    return columns == other.columns && shown == other.shown && traces == other.traces &&
           gaps == other.gaps && triggerX == other.triggerX && logic == other.logic &&
           lines == other.lines;
}

namespace {

// Pixels this far off the plot are all alike (off it), and stay within an int.
constexpr double FarOff = 1 << 24;

// The clamp comes before the cast because converting a double outside int's range is undefined.
// Floor rather than plain truncation keeps -0.5 on pixel -1 instead of pulling it onto pixel 0.
// NaN passes through the clamp, so callers must drop it first, as StepRuns does.
int Pixel(double position)
{
    return static_cast<int>(std::floor(std::clamp(position, -FarOff, FarOff)));
}

} // namespace

int PlotScale::Row(float divisions) const
{
    // Rows count downwards while values count upwards, hence the minus: with centreY 100 and divY
    // 20, 1.5 divisions fall on row 70.
    return Pixel(centreY - static_cast<double>(divisions) * divY);
}

int PlotScale::Column(float x) const
{
    return Pixel(static_cast<double>(x) * columnWidth);
}

// Each step is held until the column of the next one, and the last to the right edge. With
// columnWidth 2 and width 100, steps at x 0 and 10 on different rows give runs 0 to 20 and 20 to
// 99, sharing column 20 for the riser.
std::vector<PixelRun> StepRuns(const std::vector<PixelStep> &steps, const PlotScale &plot)
{
    std::vector<PixelRun> runs;
    runs.reserve(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        // An unknown step draws nothing itself, but it still ends the run before it, because that
        // run reads its x as the next step's.
        if (std::isnan(steps[i].divisions))
            continue;
        const int x0 = std::max(plot.Column(steps[i].x), 0);
        const int x1 = std::min(i + 1 < steps.size() ? plot.Column(steps[i + 1].x) : plot.width - 1,
                                plot.width - 1);
        // Holds for a step wholly off the plot: one that ends left of column 0 has x1 below zero,
        // and one that starts at or past the right edge has x0 beyond width - 1.
        if (x1 < x0)
            continue;
        const int y = plot.Row(steps[i].divisions);
        // A value on the row of the one before goes on its run: no riser where none shows.
        if (!runs.empty() && runs.back().y == y && runs.back().x1 >= x0 - 1)
            runs.back().x1 = std::max(runs.back().x1, x1);
        else
            runs.push_back({x0, x1, y});
    }
    return runs;
}

// The offset is in the value's unit and goes in before the division: 3 V with an offset of 1 V at
// 2 V per division is 2 divisions. ValueAtDivisions must undo the two steps in reverse order, 2 *
// 2 - 1 = 3.
float Divisions(double value, uint32_t range, const TraceScale &scale)
{
    return static_cast<float>((value + scale.offset) /
                              scale.PerDivision(board::RangeOf(range).current));
}

// `steps` must run from small to large, since the first one that fits is taken. If a range fits at
// none of them, the largest is used and the trace may leave its band. With no trace shown or no
// steps, the default scales come back.
std::array<TraceScale, DacCount> Stacked(const std::array<bool, DacCount> &shown,
                                         const std::array<uint32_t, DacCount> &ranges,
                                         const std::vector<double> &steps)
{
    constexpr double Fill = 0.9; // of its band, so that neighbours do not touch
    std::array<TraceScale, DacCount> scales{};
    const auto count = static_cast<int>(std::count(shown.begin(), shown.end(), true));
    if (count == 0 || steps.empty())
        return scales;
    const double band = static_cast<double>(VerticalDivisions) / count;
    int k = 0;
    for (int d = 0; d < DacCount; ++d) {
        if (!shown[d])
            continue;
        const uint32_t range = ranges[d];
        const double bottom = board::RangeBottom(range), top = board::RangeTop(range);
        double per = steps.back();
        // With a band of 4 divisions a trace may fill 3.6. A range from -10 to 10 takes 4
        // divisions at 5 per division, which is too much, and 2 at 10 per division, which fits.
        for (const double step : steps)
            if ((top - bottom) / step <= band * Fill) {
                per = step;
                break;
            }
        // Zero divisions is mid-screen, so bands are counted down from half the height. `k` counts
        // just the DACs shown, so hidden ones leave no empty band.
        const double centre = VerticalDivisions / 2.0 - (k + 0.5) * band;
        TraceScale &scale = scales[static_cast<size_t>(d)];
        (board::RangeOf(range).current ? scale.milliampsPerDivision : scale.voltsPerDivision) = per;
        // Solves (middle + offset) / per = centre for the offset. For the range -10 to 10 at 10
        // per division with its band centred at 2, the offset is 2 * 10 - 0 = 20. Only the scale
        // for the range's own unit was set above; the other unit keeps its default.
        scale.offset = centre * per - (bottom + top) / 2;
        ++k;
    }
    return scales;
}

double ValueAtDivisions(double divisions, uint32_t range, const TraceScale &scale)
{
    return divisions * scale.PerDivision(board::RangeOf(range).current) - scale.offset;
}

namespace {

// Each DAC's divisions as a line in its code, for the range it has now.
class DacLines {
public:
    // Keeps a reference, so the settings must outlive this object.
    explicit DacLines(const FrameSettings &settings) : settings_(settings) {}

    // Folds code to value and value to divisions into one slope and one constant, so that each
    // event costs a multiply and an add. It must run again whenever the DAC's range changes or its
    // state becomes known or unknown; a new code alone needs no refresh.
    void Refresh(const OutputState &state, int dac)
    {
        Line &line = lines_[static_cast<size_t>(dac)];
        line.known = state.Known(dac);
        if (!line.known)
            return;
        const CodeScale scale = CodeScale::Of(state.range[dac]);
        const TraceScale &trace = settings_.scales[static_cast<size_t>(dac)];
        const double perDivision = trace.PerDivision(board::RangeOf(state.range[dac]).current);
        line.perCode = scale.perCode / perDivision;
        // The offset belongs in the constant, as it moves each code alike: a value of -10 at code
        // zero, an offset of 1 and 2 per division give -4.5.
        line.atZero = (scale.atZero + trace.offset) / perDivision;
    }
    float Divisions(const OutputState &state, int dac) const
    {
        const Line &line = lines_[static_cast<size_t>(dac)];
        return line.known ? static_cast<float>(state.code[dac] * line.perCode + line.atZero)
                          : NoValue;
    }

private:
    struct Line {
        double perCode = 0, atZero = 0;
        bool known = false;
    };
    const FrameSettings &settings_;
    std::array<Line, DacCount> lines_{};
};

// Replays the events of the span onto the state that held before it, adding a point to a DAC's
// envelope at each change, then copies the envelopes of the DACs shown into the frame.
void BuildRaw(const Timeline &timeline, Frame &frame, const FrameSettings &settings)
{
    // Nothing is known before the record starts.
    const int64_t from = std::max(frame.begin, timeline.RawFrom());
    const uint64_t first = timeline.LowerBound(from);
    const uint64_t last = timeline.LowerBound(frame.end);
    // The state is taken just before the first event of the walk, so no event is missed or applied
    // twice.
    OutputState state = timeline.StateBefore(first);
    DacLines lines(settings);
    // Steps are kept while each has about two columns of room.
    const size_t maxSteps = static_cast<size_t>(std::max(frame.columns / 2, 2));
    std::vector<Envelope> envelopes;
    envelopes.reserve(DacCount);
    // Hidden DACs get an envelope too, so that envelopes can be indexed by DAC number and a
    // power-up can add to all of them without a test.
    for (int d = 0; d < DacCount; ++d) {
        lines.Refresh(state, d);
        envelopes.emplace_back(frame.begin, frame.end, frame.columns, maxSteps);
        // The record begins inside the span: the trace enters as unknown and its first value
        // starts at `from`, not at the left edge.
        if (from > frame.begin) {
            envelopes[d].Enter(NoValue);
            envelopes[d].Add(from, lines.Divisions(state, d));
        } else {
            envelopes[d].Enter(lines.Divisions(state, d));
        }
    }
    for (uint64_t i = first; i < last; ++i) {
        const Event &event = timeline.At(i);
        const int d = event.dac;
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
            // The codes of a hidden DAC are dropped here, which leaves its state out of date. That
            // does no harm, as its envelope is not read below.
            if (d >= DacCount || !frame.shown[d])
                break;
            state.code[d] = event.value;
            // The first code can make the DAC known, and until the line is refreshed Divisions
            // would go on giving NoValue.
            if (!state.codeKnown[d]) {
                state.codeKnown[d] = true;
                lines.Refresh(state, d);
            }
            envelopes[d].Add(event.cycle, lines.Divisions(state, d));
            break;
        case EventKind::Range:
            if (d >= DacCount)
                break;
            // The order matters: Apply puts in the new range, Refresh rebuilds the line from it,
            // and only then does Divisions give the value in the new range's scale.
            Apply(state, event);
            lines.Refresh(state, d);
            envelopes[d].Add(event.cycle, lines.Divisions(state, d));
            break;
        case EventKind::PowerUp:
            Apply(state, event);
            // A power-up touches the whole board, so every DAC gets a fresh line and a point at
            // this cycle.
            for (int k = 0; k < DacCount; ++k) {
                lines.Refresh(state, k);
                envelopes[k].Add(event.cycle, lines.Divisions(state, k));
            }
            break;
        case EventKind::PortA:
        case EventKind::Underrun:
            break;
        }
    }
    const ColumnScale scale{frame.begin,
                            static_cast<double>(frame.columns) /
                                static_cast<double>(frame.end - frame.begin),
                            frame.columns};
    for (int d = 0; d < DacCount; ++d) {
        if (!frame.shown[d])
            continue;
        Envelope &envelope = envelopes[d];
        envelope.Finish(timeline.KnownUntil());
        TraceFrame &trace = frame.traces[d];
        // The columns are filled even when steps follow; the steps are left empty if the envelope
        // gave them up for lack of room.
        trace.columns = envelope.Columns();
        if (envelope.StepsKept())
            for (const Step &step : envelope.Steps())
                trace.steps.push_back({scale.X(step.time), step.value});
    }
}

// Fills the columns from the summary's buckets and makes no steps. Columns before the summary
// starts or after the last known cycle stay unknown.
void BuildCoarse(const Timeline &timeline, Frame &frame, const FrameSettings &settings)
{
    const ColumnScale scale{frame.begin,
                            static_cast<double>(frame.columns) /
                                static_cast<double>(frame.end - frame.begin),
                            frame.columns};
    const int64_t width = timeline.BucketWidth();
    const int64_t known = std::min(frame.end, timeline.KnownUntil());
    const int64_t from = std::max(frame.begin, timeline.CoarseFrom());
    if (known <= from)
        return;
    // The units of each DAC's range at the end of the span: the summary keeps values.
    const OutputState &latest = timeline.Latest();
    for (int d = 0; d < DacCount; ++d) {
        if (!frame.shown[d])
            continue;
        TraceFrame &trace = frame.traces[d];
        trace.columns.assign(static_cast<size_t>(frame.columns), Column{});
        // A DAC whose range is not known yet is scaled as bipolar 10 V, so that the division below
        // has a unit to work in.
        const uint32_t range =
            latest.rangeKnown[d] ? latest.range[d] : uint32_t{board::RangeBip10V};
        // Each column's lowest and highest value first, then one conversion a column: many
        // buckets fall in a column at slow timebases.
        // Each column takes the buckets that overlap it; a bucket wider than a column fills
        // each column it covers.
        const double cyclesPerColumn =
            static_cast<double>(frame.end - frame.begin) / static_cast<double>(frame.columns);
        const int first = scale.Column(from);
        const int last = std::min(frame.columns - 1, scale.Column(known - 1));
        for (int c = first; c <= last; ++c) {
            // Column c holds the whole cycles from ceil(c * w) up to ceil((c + 1) * w), so
            // neighbours meet without sharing a cycle. At 1000 cycles over 300 columns, the first
            // three take 0 to 4, 4 to 7 and 7 to 10, each end left out.
            const auto start =
                std::max(from, frame.begin + static_cast<int64_t>(std::ceil(c * cyclesPerColumn)));
            const auto end = std::min(
                known, frame.begin + static_cast<int64_t>(std::ceil((c + 1) * cyclesPerColumn)));
            // With fewer cycles than columns some columns hold no whole cycle: at half a cycle a
            // column, column 1 runs from 1 to 1. They are left unknown.
            if (end <= start)
                continue;
            // `end` is left out of the column, so its last bucket is the one holding end - 1;
            // using `end` itself would pull in the next bucket when a column ends on a bucket's
            // edge.
            const Column span = timeline.BucketSpan(d, start / width, (end - 1) / width);
            Include(trace.columns[static_cast<size_t>(c)], span.low, span.high);
        }
        const TraceScale &traceScale = settings.scales[static_cast<size_t>(d)];
        const double per = traceScale.PerDivision(board::RangeOf(range).current);
        for (Column &column : trace.columns) {
            if (std::isnan(column.low))
                continue;
            column.low = static_cast<float>((column.low + traceScale.offset) / per);
            column.high = static_cast<float>((column.high + traceScale.offset) / per);
        }
    }
}

} // namespace

// Picks the source for the traces, then adds the logic lanes and underrun stretches, which are
// built alike in both cases. `triggerX` stays empty for the caller to set.
Frame BuildFrame(const Timeline &timeline, int64_t begin, int64_t end, int columns,
                 const FrameSettings &settings)
{
    Frame frame;
    frame.columns = std::max(columns, 1);
    frame.begin = begin;
    // At least one column and one cycle, so the scales below do not divide by zero.
    frame.end = std::max(end, begin + 1);
    frame.shown = settings.shown;
    // Before the record starts the frame has no columns, lanes or gaps, and `logic` stays false
    // whatever the settings ask.
    if (!timeline.Started())
        return frame;
    frame.coarse = !UseRaw(timeline, frame.begin, frame.end, settings.maxRawEvents);
    if (frame.coarse)
        BuildCoarse(timeline, frame, settings);
    else
        BuildRaw(timeline, frame, settings);
    const ColumnScale scale{frame.begin,
                            static_cast<double>(frame.columns) /
                                static_cast<double>(frame.end - frame.begin),
                            frame.columns};
    frame.logic = settings.logic;
    if (settings.logic) {
        // Port A's lines from the record's changes: the state entering the span, then each
        // change in it.
        const auto &changes = timeline.PortChanges();
        // Finds the first change after `begin`. A change exactly at `begin` therefore counts as
        // the state entering the span and is drawn from x 0.
        auto it = std::upper_bound(changes.begin(), changes.end(), frame.begin,
                                   [](int64_t t, const PortChange &c) { return t < c.cycle; });
        // Adds to a lane only when its own level differs from the last one, as a change holds all
        // lines at once. Going from 101 to 100 in binary gives a step in lane 0 and none in the
        // others.
        auto add = [&](float x, int lines, bool known) {
            for (int line = 0; line < PortALineCount; ++line) {
                auto &lane = frame.lines[static_cast<size_t>(line)];
                const auto level = static_cast<int8_t>(known ? (lines >> line) & 1 : -1);
                if (lane.empty() || lane.back().level != level)
                    lane.push_back({x, level});
            }
        };
        if (it == changes.begin())
            add(0, 0, false);
        else
            add(0, std::prev(it)->lines, true);
        for (; it != changes.end() && it->cycle < frame.end; ++it)
            add(scale.X(it->cycle), it->lines, true);
    }
    for (const Gap &gap : timeline.Gaps()) {
        // A gap that only touches an edge of the span is skipped; one that crosses an edge is cut
        // to the plot.
        if (gap.to <= frame.begin || gap.from >= frame.end)
            continue;
        frame.gaps.push_back({std::max(0.0f, scale.X(gap.from)),
                              std::min(static_cast<float>(frame.columns), scale.X(gap.to))});
    }
    return frame;
}

// Takes the events before index LowerBound(cycle), the very index where FindFirstTrigger starts
// its raw walk, so feeding this value first and then searching uses each event once.
double ValueAt(const Timeline &timeline, int dac, int64_t cycle)
{
    if (cycle < timeline.RawFrom())
        return std::numeric_limits<double>::quiet_NaN();
    return timeline.StateBefore(timeline.LowerBound(cycle)).Value(dac);
}

std::optional<int64_t> FindLatestTrigger(const Timeline &timeline, int dac, TriggerSettings trigger,
                                         int64_t from, int64_t to, size_t maxRawEvents)
{
    if (!timeline.Started() || dac < 0 || dac >= DacCount)
        return std::nullopt;
    // The end is left out of the search, so the extra cycle lets an event on the last known cycle
    // be found.
    to = std::min(to, timeline.KnownUntil() + 1);
    if (to <= from)
        return std::nullopt;
    if (UseRaw(timeline, from, to, maxRawEvents)) {
        // Newest first, stopping at the trigger: usually within a period of the signal.
        from = std::max(from, timeline.RawFrom());
        LatestRisingTrigger search(trigger);
        const uint64_t first = timeline.LowerBound(from);
        const uint64_t last = timeline.LowerBound(to);
        const OutputState atEnd = timeline.StateBefore(last);
        if (!atEnd.rangeKnown[dac])
            return std::nullopt;
        const uint32_t range = atEnd.range[dac];
        // The test compares before the decrement, so `i` runs from last - 1 down to `first` and
        // the unsigned index does not wrap when `first` is 0.
        for (uint64_t i = last; i-- > first;) {
            const Event &event = timeline.At(i);
            if (!TouchesDac(event, dac))
                continue;
            // Older codes were under another range: the search ends at a range change.
            if (event.kind != EventKind::Played && event.kind != EventKind::Set)
                return search.Feed(event.cycle, std::numeric_limits<double>::quiet_NaN());
            // The range at the end of the span serves for each code read here, since the walk
            // stops at the first range change it meets going back.
            if (const auto found = search.Feed(event.cycle, board::RangeValue(range, event.value)))
                return found;
        }
        // No event settled it, so the value held on entering the span is fed last, as the oldest
        // one.
        return search.Feed(from, timeline.StateBefore(first).Value(dac));
    }
    // The coarse summary: few buckets, oldest first, the last firing.
    RisingTrigger search(trigger);
    std::optional<int64_t> found;
    const int64_t width = timeline.BucketWidth();
    for (int64_t b = std::max(from, timeline.CoarseFrom()) / width; b * width < to; ++b) {
        // The bucket holding `from` only arms: a rise in it may be the trigger found before
        // (which would come back, one cycle later each time, and hold the picture still).
        if (search.Feed(timeline.BucketLow(dac, b), timeline.BucketHigh(dac, b)) &&
            b * width >= from)
            found = b * width;
    }
    return found;
}

std::optional<int64_t> FindFirstTrigger(const Timeline &timeline, int dac, RisingTrigger &trigger,
                                        int64_t &from, int64_t to, size_t maxRawEvents)
{
    if (!timeline.Started() || dac < 0 || dac >= DacCount)
        return std::nullopt;
    // `from` never moves past the last known cycle, so events recorded later are still ahead of
    // the next call.
    to = std::min(to, timeline.KnownUntil());
    if (to <= from)
        return std::nullopt;
    if (UseRaw(timeline, from, to, maxRawEvents)) {
        const uint64_t first = timeline.LowerBound(from);
        const uint64_t last = timeline.LowerBound(to);
        OutputState state = timeline.StateBefore(first);
        for (uint64_t i = first; i < last; ++i) {
            const Event &event = timeline.At(i);
            // Applied before the test for this DAC, so the state follows the record whichever
            // event comes next.
            Apply(state, event);
            if (!TouchesDac(event, dac))
                continue;
            const double v = state.Value(dac);
            if (trigger.Feed(v, v)) {
                // Moves past the firing, so that the next call does not return the same one.
                from = event.cycle + 1;
                return event.cycle;
            }
        }
        from = to;
        return std::nullopt;
    }
    // Whole buckets only, each once: the first one starting at or after `from`.
    const int64_t width = timeline.BucketWidth();
    const int64_t start = std::max(from, timeline.CoarseFrom());
    // Rounds up to a bucket's start: with buckets of 100, a start of 250 gives bucket 3, and so
    // does 300. A bucket that ends after `to` is left for a later call, when it is whole.
    for (int64_t b = (start + width - 1) / width; b < timeline.BucketEnd() && (b + 1) * width <= to;
         ++b) {
        // Set before the feed, so the bucket is used up whether or not it fires; feeding it twice
        // would disturb the trigger's state.
        from = (b + 1) * width;
        if (trigger.Feed(timeline.BucketLow(dac, b), timeline.BucketHigh(dac, b)))
            return b * width;
    }
    return std::nullopt;
}

namespace {

// The trigger that a source's 0-or-1 signal, or the FIFO's words, fires.
TriggerSettings SourceTrigger(const TriggerSpec &spec)
{
    constexpr double Half = 0.5;
    switch (spec.source) {
    case TriggerSource::PortLine:
        return {Half, 0, spec.trigger.slope};
    case TriggerSource::PortPattern:
    case TriggerSource::Underrun:
        return {Half, 0, Slope::Rising};
    case TriggerSource::FifoLevel:
    case TriggerSource::Dac:
        break;
    }
    return spec.trigger;
}

double PortValue(const TriggerSpec &spec, uint16_t lines)
{
    if (spec.source == TriggerSource::PortLine)
        return (lines >> spec.line) & 1u;
    return (lines & spec.mask) == (spec.pattern & spec.mask) ? 1.0 : 0.0;
}

// Forward over a source's signal: each time where the trigger fires, oldest first.
template <class OnFire>
void Fires(const Timeline &timeline, const TriggerSpec &spec, int64_t from, int64_t to,
           OnFire onFire)
{
    RisingTrigger trigger(SourceTrigger(spec));
    // Each point is a single value, so it is fed as both low and high. `onFire` returns false to
    // stop the walk. A DAC source has an empty signal here and never fires.
    for (const SourcePoint &point : SourceSignal(timeline, spec, from, to))
        if (trigger.Feed(point.value, point.value) && point.cycle >= from && !onFire(point.cycle))
            return;
}

} // namespace

std::vector<SourcePoint> SourceSignal(const Timeline &timeline, const TriggerSpec &spec,
                                      int64_t from, int64_t to)
{
    constexpr double Unknown = std::numeric_limits<double>::quiet_NaN();
    std::vector<SourcePoint> signal;
    switch (spec.source) {
    case TriggerSource::Dac:
        break;
    case TriggerSource::PortLine:
    case TriggerSource::PortPattern: {
        const auto &changes = timeline.PortChanges();
        auto it = std::upper_bound(changes.begin(), changes.end(), from,
                                   [](int64_t t, const PortChange &c) { return t < c.cycle; });
        signal.push_back(
            {from, it == changes.begin() ? Unknown : PortValue(spec, std::prev(it)->lines)});
        for (; it != changes.end() && it->cycle < to; ++it)
            signal.push_back({it->cycle, PortValue(spec, it->lines)});
        break;
    }
    case TriggerSource::Underrun: {
        bool inside = false;
        // The point at `from` has to come first, but its level is known only after the gaps are
        // walked, so the later points wait here. For 100 to 200 with gaps 90 to 120 and 150 to
        // 230, the signal is 1 at 100, 0 at 120 and 1 at 150.
        std::vector<SourcePoint> after;
        for (const Gap &gap : timeline.Gaps()) {
            if (gap.to <= from || gap.from >= to)
                continue;
            if (gap.from <= from)
                inside = true;
            else
                after.push_back({gap.from, 1});
            if (gap.to < to)
                after.push_back({gap.to, 0});
        }
        signal.push_back({from, inside ? 1.0 : 0.0});
        signal.insert(signal.end(), after.begin(), after.end());
        break;
    }
    case TriggerSource::FifoLevel: {
        const auto &samples = timeline.FifoSamples();
        // The level is held from one sample to the next, so a crossing is dated at the sample that
        // first shows it, not when it happened between them.
        auto it = std::upper_bound(samples.begin(), samples.end(), from,
                                   [](int64_t t, const FifoSample &s) { return t < s.cycle; });
        signal.push_back(
            {from, it == samples.begin() ? Unknown : static_cast<double>(std::prev(it)->level)});
        for (; it != samples.end() && it->cycle < to; ++it)
            signal.push_back({it->cycle, static_cast<double>(it->level)});
        break;
    }
    }
    return signal;
}

std::optional<int64_t> FindLatestOf(const Timeline &timeline, const TriggerSpec &spec, int64_t from,
                                    int64_t to, size_t maxRawEvents)
{
    // `maxRawEvents` matters only for a DAC; the other sources are walked in full, each firing
    // replacing the one before.
    if (spec.source == TriggerSource::Dac)
        return FindLatestTrigger(timeline, spec.dac, spec.trigger, from, to, maxRawEvents);
    std::optional<int64_t> latest;
    Fires(timeline, spec, from, to, [&latest](int64_t t) {
        latest = t;
        return true;
    });
    return latest;
}

std::optional<int64_t> FindFirstOf(const Timeline &timeline, const TriggerSpec &spec, int64_t from,
                                   int64_t to, size_t maxRawEvents)
{
    if (spec.source == TriggerSource::Dac) {
        RisingTrigger trigger(spec.trigger);
        const double entering = ValueAt(timeline, spec.dac, from);
        // The result is dropped on purpose: the value held at `from` may arm the trigger but is
        // not reported as a firing.
        trigger.Feed(entering, entering);
        // Moves only this function's copy of `from`, and the trigger ends with the call. A search
        // that has to go on later should call FindFirstTrigger with a trigger of its own.
        return FindFirstTrigger(timeline, spec.dac, trigger, from, to, maxRawEvents);
    }
    std::optional<int64_t> first;
    Fires(timeline, spec, from, to, [&first](int64_t t) {
        first = t;
        return false;
    });
    return first;
}

} // namespace cardscope
