// Measurements of one DAC's output over a stretch of time, as a scope's measurement menu gives
// them, and their statistics over captures. A DAC holds each value until the next, so the
// output is a staircase: the minimum, maximum, mean and RMS are exact (time-weighted over the
// stretch, to double rounding), and times are those of the DAC's points. Pure: no widgets.
#pragma once

#include "cardscope/Timeline.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace cardscope {

// A value held from `time` (cycles) on, until the next one.
struct Held {
    int64_t time;
    double value;
};

inline constexpr double NoMeasure = std::numeric_limits<double>::quiet_NaN();

struct Measurements {
    double minimum = NoMeasure;    // exact
    double maximum = NoMeasure;    // exact
    double peakToPeak = NoMeasure; // exact
    double mean = NoMeasure;       // time-weighted, exact
    double rms = NoMeasure;        // time-weighted root mean square, exact
    // The mean time between rising crossings of the middle level (halfway between minimum and
    // maximum, with a tenth of the peak-to-peak as hysteresis), over every whole period in the
    // stretch; seconds. Each crossing is at a DAC point, so the error is at most one point
    // interval divided by the periods measured. NaN with fewer than two rising crossings.
    double period = NoMeasure;
    double frequency = NoMeasure; // 1 / period, Hz
    // The first rise from at most 10 % to at least 90 % of the peak-to-peak (above the
    // minimum): from the last point at or below 10 % to the first at or above 90 %; seconds,
    // within one point interval. NaN when no whole rise is in the stretch.
    double riseTime = NoMeasure;
};

// Measures `steps` (oldest first; the first holds at `from` or is the value entering it) over
// [from, to). A NaN value is a stretch with nothing known, left out.
Measurements Measure(std::span<const Held> steps, int64_t from, int64_t to, uint32_t clockHz);

// The values each DAC held over [from, to) in the record's raw events (one walk for all), the
// entering one first (at `from`, or where the record starts); nothing when the raw events do
// not reach back that far or there are more than `maxEvents` of them.
using HeldTraces = std::array<std::vector<Held>, DacCount>;
std::optional<HeldTraces> HeldValues(const Timeline &timeline, int64_t from, int64_t to,
                                     size_t maxEvents);

// One measurement's statistics over the captures measured: how many, their mean, least and
// greatest. NaN measurements are not counted.
struct Statistic {
    uint64_t count = 0;
    double mean = NoMeasure;
    double minimum = NoMeasure;
    double maximum = NoMeasure;

    void Add(double value);
};

struct MeasureStatistics {
    Statistic minimum, maximum, peakToPeak, mean, rms, period, frequency, riseTime;

    void Add(const Measurements &m);
};

} // namespace cardscope
