/*
 * Reduces what a DAC held over a stretch of time to figures, and gathers those figures over
 * captures. HeldValues walks a timeline's raw events once and gives each DAC a list of steps in
 * the form Measure takes. Measure passes over the steps twice: first for the levels, then for
 * crossings and the rise, whose thresholds come from those levels. NaN means "not known"
 * throughout: Measure leaves it in figures it can't give, and Statistic::Add skips it, so each
 * figure keeps its own count.
 */
#include "cardscope/Measure.h"

#include <algorithm>
#include <cmath>

namespace cardscope {
namespace {

constexpr double HysteresisShare = 0.1; // of the peak-to-peak, around the middle level
constexpr double RiseLow = 0.1;
constexpr double RiseHigh = 0.9;

} // namespace

Measurements Measure(std::span<const Held> steps, int64_t from, int64_t to, uint32_t clockHz)
{
    Measurements m;
    if (to <= from || clockHz == 0)
        return m;
    // The staircase clipped to [from, to): each value and how long it is held there.
    double weighted = 0, squares = 0, held = 0;
    // With from 0, to 10 and steps 1 at time 0 and 3 at time 4, the value 1 weighs 4 cycles and 3
    // weighs 6: the mean is 22 / 10 = 2.2 and the RMS is sqrt(58 / 10), about 2.41.
    for (size_t i = 0; i < steps.size(); ++i) {
        const double v = steps[i].value;
        const int64_t start = std::max(steps[i].time, from);
        const int64_t end = i + 1 < steps.size() ? std::min(steps[i + 1].time, to) : to;
        // A step that ended before `from`, or was replaced at its own moment, has end <= start and
        // must not touch the minimum or maximum.
        if (std::isnan(v) || end <= start || start >= to)
            continue;
        const auto length = static_cast<double>(end - start);
        // std::min would keep the initial NaN, as comparisons with NaN are false, so the first
        // value replaces it.
        m.minimum = std::isnan(m.minimum) ? v : std::min(m.minimum, v);
        m.maximum = std::isnan(m.maximum) ? v : std::max(m.maximum, v);
        weighted += v * length;
        squares += v * v * length;
        held += length;
    }
    // Nothing known was held in the stretch; the divisions below need a nonzero time.
    if (held == 0)
        return m;
    m.peakToPeak = m.maximum - m.minimum;
    m.mean = weighted / held;
    m.rms = std::sqrt(squares / held);
    // A flat output has no middle level to cross, and its thresholds would all coincide.
    if (m.peakToPeak <= 0)
        return m;

    const double seconds = 1.0 / clockHz;
    // Rising crossings of the middle level, armed below it by the hysteresis.
    const double middle = (m.minimum + m.maximum) / 2;
    // For levels 0 to 10 the middle is 5, arm is 4, low is 1 and high is 9; ripple between 4 and 5
    // can't count as another crossing.
    const double arm = middle - HysteresisShare * m.peakToPeak;
    const double low = m.minimum + RiseLow * m.peakToPeak;
    const double high = m.minimum + RiseHigh * m.peakToPeak;
    bool armed = false;
    std::optional<int64_t> first, last;
    int crossings = 0;
    int64_t lastLow = 0; // the last point at or below 10 % before a rise, when haveLow
    bool haveLow = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Held &step = steps[i];
        // A value replaced at the same moment was never held.
        if (i + 1 < steps.size() && steps[i + 1].time <= std::max(step.time, from))
            continue;
        if (std::isnan(step.value) || step.time >= to) {
            // The output's path through an unknown stretch is lost, so a crossing or rise after it
            // needs a new low point first.
            armed = false;
            haveLow = false;
            continue;
        }
        const int64_t t = std::max(step.time, from);
        if (armed && step.value >= middle) {
            armed = false;
            if (!first)
                first = t;
            last = t;
            ++crossings;
        } else if (step.value < arm) {
            armed = true;
        }
        // Only the first whole rise is timed; each further low point before it moves its start
        // later.
        if (std::isnan(m.riseTime)) {
            if (step.value <= low) {
                lastLow = t;
                haveLow = true;
            } else if (step.value >= high && haveLow) {
                m.riseTime = static_cast<double>(t - lastLow) * seconds;
            }
        }
    }
    if (crossings >= 2) {
        // Crossings at cycles 100, 300 and 500 enclose two periods: 400 / 2 = 200 cycles, or 200
        // µs at 1 MHz.
        m.period = static_cast<double>(*last - *first) / (crossings - 1) * seconds;
        m.frequency = 1.0 / m.period;
    }
    return m;
}

std::optional<HeldTraces> HeldValues(const Timeline &timeline, int64_t from, int64_t to,
                                     size_t maxEvents)
{
    if (!timeline.Started() || to <= from)
        return std::nullopt;
    // Before the record starts nothing is known; the raw events must reach back to there.
    const int64_t start = std::max(from, timeline.RawFrom());
    // With from 100 and RawFrom 150, a CoarseFrom of 0 is refused, while a CoarseFrom of 150 gives
    // traces starting at 150.
    if (timeline.RawFrom() > std::max(from, timeline.CoarseFrom()))
        return std::nullopt;
    const uint64_t first = timeline.LowerBound(start);
    const uint64_t last = timeline.LowerBound(to);
    if (last - first > maxEvents)
        return std::nullopt;
    OutputState state = timeline.StateBefore(first);
    HeldTraces traces;
    for (int d = 0; d < DacCount; ++d)
        traces[d].push_back({start, state.Value(d)});
    for (uint64_t i = first; i < last; ++i) {
        const Event &event = timeline.At(i);
        // The event is applied first, so the points below carry the value after it.
        Apply(state, event);
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
        case EventKind::Range:
            if (event.dac < DacCount)
                traces[event.dac].push_back({event.cycle, state.Value(event.dac)});
            break;
        // This event isn't tied to one DAC, so every trace gets a point.
        case EventKind::PowerUp:
            for (int d = 0; d < DacCount; ++d)
                traces[d].push_back({event.cycle, state.Value(d)});
            break;
        case EventKind::Underrun:
        case EventKind::PortA:
            break;
        }
    }
    return traces;
}

void Statistic::Add(double value)
{
    if (std::isnan(value))
        return;
    ++count;
    if (count == 1) {
        mean = minimum = maximum = value;
        return;
    }
    // A running mean needs no stored values: 2, 4, 9 gives 2, then 3, then 3 + 6 / 3 = 5.
    mean += (value - mean) / static_cast<double>(count);
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
}

void MeasureStatistics::Add(const Measurements &m)
{
    minimum.Add(m.minimum);
    maximum.Add(m.maximum);
    peakToPeak.Add(m.peakToPeak);
    mean.Add(m.mean);
    rms.Add(m.rms);
    period.Add(m.period);
    frequency.Add(m.frequency);
    riseTime.Add(m.riseTime);
}

} // namespace cardscope
