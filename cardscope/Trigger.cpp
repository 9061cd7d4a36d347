#include "cardscope/Trigger.h"

#include <cmath>

namespace cardscope {

bool RisingTrigger::Feed(double low, double high)
{
    if (std::isnan(low) || std::isnan(high)) {
        armedRise_ = armedFall_ = false;
        return false;
    }
    const double level = settings_.level;
    const double hysteresis = settings_.hysteresis;
    const bool rising = settings_.slope != Slope::Falling;
    const bool falling = settings_.slope != Slope::Rising;
    // A sample that spans both sides (a summary of many points) after an arming one holds
    // the crossing: it fires, and does not arm again, as the arming came before it.
    bool fired = false;
    if (rising && armedRise_ && high >= level) {
        armedRise_ = false;
        fired = true;
    } else if (rising && low < level - hysteresis) {
        armedRise_ = true;
    }
    if (falling && armedFall_ && low <= level) {
        armedFall_ = false;
        fired = true;
    } else if (falling && high > level + hysteresis) {
        armedFall_ = true;
    }
    return fired;
}

std::optional<int64_t> LatestRisingTrigger::Feed(int64_t time, double value)
{
    if (done_)
        return found_;
    if (std::isnan(value)) {
        done_ = true;
        return found_;
    }
    const double level = settings_.level;
    const double hysteresis = settings_.hysteresis;
    // The reverse of RisingTrigger: an arming value followed by one past the level is the
    // trigger; a value past the level becomes the candidate that an older arming one confirms.
    // Of the two slopes, the one confirmed first going back is the newer trigger.
    if (settings_.slope != Slope::Falling) {
        if (pendingRise_ && value < level - hysteresis)
            found_ = pendingRise_;
        else if (value >= level)
            pendingRise_ = time;
    }
    if (settings_.slope != Slope::Rising && !found_) {
        if (pendingFall_ && value > level + hysteresis)
            found_ = pendingFall_;
        else if (value <= level)
            pendingFall_ = time;
    }
    if (found_) {
        done_ = true;
        return found_;
    }
    return std::nullopt;
}

} // namespace cardscope
