/*
 * Keeps timed readings in sliding windows, dropping old ones as new ones are added.
 */
#include "cardscope/Meters.h"

namespace cardscope {

void RateMeter::Add(double seconds, uint64_t count)
{
    if (!samples_.empty() && (seconds < samples_.back().first || count < samples_.back().second))
        samples_.clear(); // time or the counter went back: a reset
    samples_.emplace_back(seconds, count);
    // One reading at least a window old is kept, so the span doesn't fall short: with window 1 and
    // readings at 0, 0.5, 1 and 1.5, only the one at 0 goes.
    while (samples_.size() > 2 && samples_.back().first - samples_[1].first >= window_)
        samples_.pop_front();
}

double RateMeter::PerSecond() const
{
    if (samples_.size() < 2)
        return 0;
    const double span = samples_.back().first - samples_.front().first;
    // Too short a span would give a jumpy rate.
    if (span < window_ / 10)
        return 0;
    return static_cast<double>(samples_.back().second - samples_.front().second) / span;
}

void StripHistory::Add(double seconds, double value)
{
    if (!samples_.empty() && seconds < samples_.back().first)
        samples_.clear();
    samples_.emplace_back(seconds, value);
    while (!samples_.empty() && samples_.back().first - samples_.front().first > window_)
        samples_.pop_front();
}

} // namespace cardscope
