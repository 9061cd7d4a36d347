#include "cardscope/Trigger.h"

#include <cmath>

namespace cardscope {

bool RisingTrigger::Feed(double low, double high)
{
    if (std::isnan(low) || std::isnan(high)) {
        armed_ = false;
        return false;
    }
    // A sample that spans both sides (a summary of many points) after an arming one holds
    // the rise: it fires, and does not arm again, as the fall came before the rise.
    if (armed_ && high >= settings_.level) {
        armed_ = false;
        return true;
    }
    if (low < settings_.level - settings_.hysteresis)
        armed_ = true;
    return false;
}

std::optional<int64_t> LatestRisingTrigger::Feed(int64_t time, double value)
{
    if (done_)
        return found_;
    if (std::isnan(value)) {
        done_ = true;
        return found_;
    }
    // The reverse of RisingTrigger: an arming value followed by one at the level is the
    // trigger; a value at the level becomes the candidate that an older arming one confirms.
    if (pending_ && value < settings_.level - settings_.hysteresis) {
        found_ = pending_;
        done_ = true;
        return found_;
    }
    if (value >= settings_.level)
        pending_ = time;
    return std::nullopt;
}

} // namespace cardscope
