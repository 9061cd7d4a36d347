// The trigger: a rising crossing of a level, with hysteresis. The signal arms the trigger by
// going below level - hysteresis and fires it by then reaching the level; a signal that only
// wiggles around the level (less than the hysteresis) fires nothing, and a flat signal at the
// level never fires. Each sample is the lowest and highest value over a stretch of time (the
// same value twice for one DAC point; a column's minimum and maximum when many points are
// summarised). Pure: no widgets, no card.
#pragma once

#include <cstdint>
#include <optional>

namespace cardscope {

// Which crossings fire: the signal rising to the level, falling to it, or either.
enum class Slope { Rising, Falling, Either };

struct TriggerSettings {
    double level = 0;      // in the trigger DAC's unit
    double hysteresis = 0; // >= 0, same unit
    Slope slope = Slope::Rising;

    bool operator==(const TriggerSettings &) const = default;
};

// Feeds samples oldest first and says where the trigger fires: the first sample after an
// arming one that reaches the level. After firing it must be armed again. A falling trigger is
// the rising one of the signal turned upside down (armed above level + hysteresis, fired at
// or below the level); either slope fires on whichever comes.
class RisingTrigger {
public:
    explicit RisingTrigger(TriggerSettings settings) : settings_(settings) {}

    // True when this sample fires the trigger. A NaN sample (no value) disarms.
    bool Feed(double low, double high);
    bool Armed() const { return armedRise_ || armedFall_; }

private:
    TriggerSettings settings_;
    bool armedRise_ = false;
    bool armedFall_ = false;
};

// Feeds single values (DAC points) newest first and finds the newest one where RisingTrigger,
// fed the same values oldest first, would fire: the first value at or above the level after
// the latest arming value that has one after it. Stops as soon as it knows.
class LatestRisingTrigger {
public:
    explicit LatestRisingTrigger(TriggerSettings settings) : settings_(settings) {}

    // The time of the trigger once it is found (and then for every later call); `time` is
    // the value's, passed through. A NaN value ends the search without a trigger.
    std::optional<int64_t> Feed(int64_t time, double value);
    bool Done() const { return done_; }

private:
    TriggerSettings settings_;
    // The oldest value past the level (at or above it rising, at or below it falling) seen so
    // far, per slope.
    std::optional<int64_t> pendingRise_, pendingFall_;
    std::optional<int64_t> found_;
    bool done_ = false;
};

} // namespace cardscope
