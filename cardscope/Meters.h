// The small running figures a bench shows beside the scope: a rate from a counter (interrupts
// a second) and a value over the last seconds (the FIFO level for its strip chart). No widgets.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace cardscope {

// A rate from a counter's readings over a sliding stretch of time.
class RateMeter {
public:
    explicit RateMeter(double windowSeconds) : window_(windowSeconds) {}
    void Add(double seconds, uint64_t count);
    void Clear() { samples_.clear(); }
    // Counts a second over the stretch kept; 0 until two readings are at least a tenth of
    // the stretch apart.
    double PerSecond() const;

private:
    double window_;
    std::deque<std::pair<double, uint64_t>> samples_;
};

// A value sampled over the last stretch of time, for a strip chart.
class StripHistory {
public:
    explicit StripHistory(double windowSeconds) : window_(windowSeconds) {}
    void Add(double seconds, double value);
    void Clear() { samples_.clear(); }
    const std::deque<std::pair<double, double>> &Samples() const { return samples_; }
    double WindowSeconds() const { return window_; }

private:
    double window_;
    std::deque<std::pair<double, double>> samples_;
};

} // namespace cardscope
