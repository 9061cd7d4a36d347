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
    const double x =
        static_cast<double>(time - begin_) * count_ / static_cast<double>(end_ - begin_);
    return std::clamp(static_cast<int>(x), 0, count_ - 1);
}

void Envelope::Include(int column, float value)
{
    if (std::isnan(value))
        return;
    Column &c = columns_[static_cast<size_t>(column)];
    if (std::isnan(c.low)) {
        c.low = c.high = value;
    } else {
        c.low = std::min(c.low, value);
        c.high = std::max(c.high, value);
    }
}

void Envelope::FillTo(int column)
{
    for (; filled_ < column; ++filled_)
        Include(filled_, current_);
}

void Envelope::Enter(float value)
{
    current_ = value;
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
    const int column = ColumnOf(time);
    FillTo(column);
    // The column holds the entering value until `time`, then this one.
    Include(column, current_);
    current_ = value;
    Include(column, value);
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
    FillTo(last);
    // The column holding `knownUntil` is known up to there.
    if (last < count_)
        Include(last, current_);
    // The end of what is known, as a step to NaN, so that a line drawn from the steps stops.
    if (keepSteps_ && knownUntil < end_)
        steps_.push_back({knownUntil, NoValue});
}

} // namespace cardscope
