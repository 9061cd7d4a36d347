#include "cardscope/Envelope.h"

#include <algorithm>
#include <cmath>

namespace cardscope {
namespace {

bool SameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

bool Column::operator==(const Column &other) const
{
    return SameFloat(low, other.low) && SameFloat(high, other.high);
}

bool Step::operator==(const Step &other) const
{
    return time == other.time && SameFloat(value, other.value);
}

Envelope::Envelope(int64_t begin, int64_t end, int columns, size_t maxSteps)
    : begin_(begin), end_(std::max(end, begin + 1)), count_(std::max(columns, 1)),
      perCycle_(static_cast<double>(count_) / static_cast<double>(end_ - begin_)),
      maxSteps_(maxSteps), columns_(static_cast<size_t>(count_))
{
}

int Envelope::ColumnOf(int64_t time) const
{
    if (time <= begin_)
        return 0;
    if (time >= end_)
        return count_;
    // In double: a span of many seconds at a fast clock times a wide plot would overflow.
    const auto x = static_cast<int>(static_cast<double>(time - begin_) * perCycle_);
    return std::clamp(x, 0, count_ - 1);
}

int64_t Envelope::EndOf(int column) const
{
    if (column >= count_ - 1)
        return end_;
    // Near the boundary by arithmetic, then exactly as ColumnOf rounds.
    auto t = begin_ + static_cast<int64_t>(std::ceil((column + 1) / perCycle_));
    while (t > begin_ && ColumnOf(t - 1) > column)
        --t;
    while (t < end_ && ColumnOf(t) <= column)
        ++t;
    return t;
}

void Envelope::CloseBefore(int column)
{
    columns_[static_cast<size_t>(open_)] = {openLow_, openHigh_};
    for (int c = open_ + 1; c < column; ++c)
        columns_[static_cast<size_t>(c)] = {current_, current_};
    open_ = std::min(column, count_ - 1);
    openEnd_ = EndOf(open_);
    openLow_ = openHigh_ = current_;
}

void Envelope::Enter(float value)
{
    current_ = value;
    open_ = 0;
    openEnd_ = EndOf(0);
    openLow_ = openHigh_ = value;
    steps_.clear();
    steps_.push_back({begin_, value});
    keepSteps_ = maxSteps_ >= 1;
}

void Envelope::Add(int64_t time, float value)
{
    if (finished_ || time >= end_)
        return;
    if (time <= begin_) {
        Enter(value);
        return;
    }
    // Most points fall in the open column: one comparison finds that.
    if (time >= openEnd_)
        CloseBefore(ColumnOf(time));
    // The column holds the value entering it (already in) until `time`, then this one.
    if (!std::isnan(value)) {
        if (std::isnan(openLow_)) {
            openLow_ = openHigh_ = value;
        } else {
            openLow_ = std::min(openLow_, value);
            openHigh_ = std::max(openHigh_, value);
        }
    }
    current_ = value;
    if (keepSteps_) {
        if (steps_.size() >= maxSteps_) {
            keepSteps_ = false;
            steps_.clear();
        } else {
            steps_.push_back({time, value});
        }
    }
}

void Envelope::Finish(int64_t knownUntil)
{
    if (finished_)
        return;
    finished_ = true;
    if (knownUntil <= begin_) {
        // Nothing of the span is known yet.
        steps_.clear();
        return;
    }
    const int last = ColumnOf(knownUntil);
    if (last > open_) {
        CloseBefore(last);
        // The column holding `knownUntil` is known up to there.
        if (last < count_)
            columns_[static_cast<size_t>(last)] = {current_, current_};
    } else {
        columns_[static_cast<size_t>(open_)] = {openLow_, openHigh_};
    }
    // The end of what is known, as a step to NaN, so that a line drawn from the steps stops.
    if (keepSteps_ && knownUntil < end_)
        steps_.push_back({knownUntil, NoValue});
}

} // namespace cardscope
