// Min/max per pixel column of a DAC's output. A DAC holds each value until the next, so a
// column spans every value held during its stretch of time: the one entering it and each one
// set inside it. Samples are also kept as they are while they are few, so that a trace with
// room for each point can be drawn as the steps the DAC really made. Pure: no widgets, no card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace cardscope {

inline constexpr float NoValue = std::numeric_limits<float>::quiet_NaN();

// One pixel column: the lowest and highest value held in it; NaN both when nothing is known.
struct Column {
    float low = NoValue;
    float high = NoValue;

    bool operator==(const Column &other) const;
};

// A held value from `time` on.
struct Step {
    int64_t time;
    float value; // NaN: not known from here

    bool operator==(const Step &other) const;
};

// Builds the columns of one trace over [begin, end), `columns` columns of equal width.
class Envelope {
public:
    // Keeps the steps while there are at most `maxSteps` of them (entering value included).
    Envelope(int64_t begin, int64_t end, int columns, size_t maxSteps);

    // The value held at `begin` (NaN: not known).
    void Enter(float value);
    // The value held from `time` on; times must not go back. Times outside [begin, end) are
    // clamped to it: earlier ones change the entering value, later ones are ignored.
    void Add(int64_t time, float value);
    // Nothing is known from `time` on (the newest data so far); the default is the end.
    void Finish(int64_t knownUntil);

    const std::vector<Column> &Columns() const { return columns_; }
    // The steps, oldest first, or empty once there were more than maxSteps.
    const std::vector<Step> &Steps() const { return steps_; }
    bool StepsKept() const { return keepSteps_; }

    int ColumnOf(int64_t time) const;

private:
    // Stores the open column and the columns up to `column` (not included), which hold the
    // current value throughout.
    void CloseBefore(int column);
    // The first time that falls in a column after `column`.
    int64_t EndOf(int column) const;

    int64_t begin_, end_;
    int count_;
    double perCycle_; // columns per cycle
    size_t maxSteps_;
    std::vector<Column> columns_;
    std::vector<Step> steps_;
    bool keepSteps_ = true;
    bool finished_ = false;
    int open_ = 0;        // the column that takes values now; the ones before are complete
    int64_t openEnd_ = 0; // the first time of the column after the open one
    float openLow_ = NoValue, openHigh_ = NoValue;
    float current_ = NoValue;
};

} // namespace cardscope
