// One picture of the scope, built from the viewer's record for a span of time: per DAC either
// the steps it made (when there is room for each) or its lowest and highest value per pixel
// column, in divisions of its unit's vertical scale; and the underrun stretches in the span.
// Two frames with the same picture compare equal, so that nothing is redrawn when nothing
// changed. Also the trigger searches over the record.
#pragma once

#include "cardscope/Envelope.h"
#include "cardscope/Timeline.h"
#include "cardscope/Trigger.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace cardscope {

// One trace's vertical scale: units per division in either unit (a DAC's range may change its
// unit), and an offset added to its values before scaling, so that traces at equal levels can
// be told apart.
struct TraceScale {
    double voltsPerDivision = 2.0;
    double milliampsPerDivision = 5.0;
    double offset = 0; // in the unit of the DAC's range

    double PerDivision(bool current) const
    {
        return current ? milliampsPerDivision : voltsPerDivision;
    }
    bool operator==(const TraceScale &) const = default;
};

// Each DAC's scale, and which DACs are drawn.
struct FrameSettings {
    std::array<TraceScale, DacCount> scales{};
    std::array<bool, DacCount> shown{true, true, true, true, true, true, true, true};
    bool logic = true; // Port A's lines and the underruns as lanes under the traces
    // Above this many events in the span the frame is built from the coarse summary.
    size_t maxRawEvents = 100'000;

    bool operator==(const FrameSettings &) const = default;
};

// A step at `x` columns from the left edge to `divisions` (NaN: nothing known from there).
struct PixelStep {
    float x;
    float divisions;

    bool operator==(const PixelStep &other) const;
};

struct TraceFrame {
    std::vector<Column> columns;  // lowest and highest divisions per column
    std::vector<PixelStep> steps; // drawn instead of the columns when not empty

    bool operator==(const TraceFrame &) const = default;
};

// A stretch drawn across the plot, in columns from the left edge.
struct GapFrame {
    float from;
    float to;

    bool operator==(const GapFrame &) const = default;
};

// A logic lane's level from `x` columns on: 1 high, 0 low, -1 not known.
struct LogicStep {
    float x;
    int8_t level;

    bool operator==(const LogicStep &) const = default;
};

struct Frame {
    int columns = 0;
    int64_t begin = 0, end = 0; // cycles: the span
    std::array<bool, DacCount> shown{};
    std::array<TraceFrame, DacCount> traces;
    std::vector<GapFrame> gaps;
    // Port A's lines 0-7 as logic lanes (empty when they are not shown); the underruns' lane
    // is `gaps`.
    std::array<std::vector<LogicStep>, PortALineCount> lines;
    bool logic = false;            // the lanes are shown
    std::optional<float> triggerX; // columns from the left edge
    bool coarse = false;           // built from the coarse summary

    // The same picture: the span itself may differ (a still signal seen later).
    bool SamePicture(const Frame &other) const;
};

// What the trigger watches.
enum class TriggerSource {
    Dac,         // a DAC's value crossing the level
    PortLine,    // a Port A line's edge (the slope: rising is low to high)
    PortPattern, // Port A's lines coming to match a pattern
    Underrun,    // an underrun starting
    FifoLevel,   // the FIFO's level crossing the level (words), as the polls read it
};

struct TriggerSpec {
    TriggerSource source = TriggerSource::Dac;
    int dac = 0;             // Dac
    int line = 0;            // PortLine: 0..7
    uint8_t mask = 0;        // PortPattern: the lines that count
    uint8_t pattern = 0;     // PortPattern: their levels
    TriggerSettings trigger; // Dac: in the DAC's unit; FifoLevel: in words
    bool operator==(const TriggerSpec &) const = default;
};

// A source's signal at a moment, from then on.
struct SourcePoint {
    int64_t cycle;
    double value; // Port A and underruns: 0 or 1; the FIFO: words; NaN: not known
};

// The signal of a source other than a DAC over [from, to): its value entering the stretch
// (at `from`), then each change in it.
std::vector<SourcePoint> SourceSignal(const Timeline &timeline, const TriggerSpec &spec,
                                      int64_t from, int64_t to);

// The newest trigger of `spec` in [from, to), and the first one at or after `from`: for a DAC
// as FindLatestTrigger and FindFirstTrigger (the value held at `from` arms), for the other
// sources over their signal.
std::optional<int64_t> FindLatestOf(const Timeline &timeline, const TriggerSpec &spec, int64_t from,
                                    int64_t to, size_t maxRawEvents);
std::optional<int64_t> FindFirstOf(const Timeline &timeline, const TriggerSpec &spec, int64_t from,
                                   int64_t to, size_t maxRawEvents);

// Where a frame's columns and divisions fall in a plot of pixels: column c at c * columnWidth,
// `divisions` at centreY - divisions * divY, both from the plot's top left corner.
struct PlotScale {
    double columnWidth = 1;
    double centreY = 0;
    double divY = 1;
    int width = 1; // pixels

    // The pixel row of a value: the one its position falls in, as the column spans round.
    int Row(float divisions) const;
    int Column(float x) const;
};

// A trace's steps as pixel runs: each value held from `x0` to `x1` (pixel columns, both
// included) on the pixel row `y` its value falls in; consecutive runs meet at a column, where
// the trace rises or falls from the one row to the other. A step's row is the row of its value
// alone, so a value held across the screen stays on one row however the values around it
// round; unknown stretches have no run.
struct PixelRun {
    int x0, x1;
    int y;

    bool operator==(const PixelRun &) const = default;
};
std::vector<PixelRun> StepRuns(const std::vector<PixelStep> &steps, const PlotScale &plot);

// Divisions of `dac`'s `value` under `range` at its scale and offset.
float Divisions(double value, uint32_t range, const TraceScale &scale);
// The value of `dac` at `divisions` (the inverse).
double ValueAtDivisions(double divisions, uint32_t range, const TraceScale &scale);

// Scales and offsets that give each trace shown a band of the screen of its own, top to bottom
// in DAC order, its range filling most of its band: the scale the smallest of `steps` at
// which the range fits, the offset putting its middle in the band's.
std::array<TraceScale, DacCount> Stacked(const std::array<bool, DacCount> &shown,
                                         const std::array<uint32_t, DacCount> &ranges,
                                         const std::vector<double> &steps);

Frame BuildFrame(const Timeline &timeline, int64_t begin, int64_t end, int columns,
                 const FrameSettings &settings);

// The newest trigger of `dac` in [from, to): where a rising trigger fed the DAC's values in
// that span, oldest first (the value held at `from` first), fires last.
std::optional<int64_t> FindLatestTrigger(const Timeline &timeline, int dac, TriggerSettings trigger,
                                         int64_t from, int64_t to, size_t maxRawEvents);

// The value of `dac` held at `cycle` (NaN when not known or not kept).
double ValueAt(const Timeline &timeline, int dac, int64_t cycle);

// Feeds `trigger` the values that `dac` took in [from, to), oldest first, and returns where it
// first fires. `from` moves on to where the search got (the end of the last whole coarse
// bucket when the summary served), and the trigger keeps its state, so that a later call goes
// on from there; the value held at the start of a search is the caller's to feed (ValueAt).
std::optional<int64_t> FindFirstTrigger(const Timeline &timeline, int dac, RisingTrigger &trigger,
                                        int64_t &from, int64_t to, size_t maxRawEvents);

} // namespace cardscope
