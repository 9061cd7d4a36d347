/*
 * Records a board's events and answers what the outputs were at a given time. Start or StartAt
 * resets the record; after that each event passes through AppendRaw, which stores it in the ring,
 * applies it to the running state and widens the open bucket of the coarse summary. Events have
 * absolute indexes that grow until the next reset, and only their slots wrap. They must come
 * oldest first, because LowerBound searches by halves and buckets close only forwards. AdvanceTo
 * carries the held values through time in which nothing happened.
 */
#include "cardscope/Timeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace cardscope {
namespace {

// The kinds whose `dac` names one output. A power-up touches all of them and is handled apart.
bool IsDacEvent(EventKind kind)
{
    return kind == EventKind::Played || kind == EventKind::Set || kind == EventKind::Range;
}

} // namespace

Timeline::Timeline() : Timeline(Options{}) {}

Timeline::Timeline(const Options &options) : options_(options)
{
    // Powers of two, the checkpoints dividing the ring.
    options_.capacity = std::bit_ceil(std::max<size_t>(options_.capacity, 2));
    // Capped at the capacity so that there is at least one checkpoint. As both are powers of two,
    // the ring holds a whole number of chunks.
    options_.checkpointEvery =
        std::min(std::bit_ceil(std::max<size_t>(options_.checkpointEvery, 1)), options_.capacity);
    options_.buckets = std::max<size_t>(options_.buckets, 2);
    options_.bucketsPerSecond = std::max<uint32_t>(options_.bucketsPerSecond, 1);
    // The slots are not filled here, so nothing outside [begin_, end_) may be read.
    ring_ = std::make_unique_for_overwrite<Event[]>(options_.capacity);
    // With a power of two as capacity, masking an index gives the same slot as the remainder
    // would.
    ringMask_ = options_.capacity - 1;
    // One saved state per chunk: 2,097,152 events with a state every 4,096 make 512.
    checkpoints_.resize(options_.capacity / options_.checkpointEvery);
    for (int d = 0; d < DacCount; ++d) {
        lows_[d].assign(options_.buckets, NoValueF());
        highs_[d].assign(options_.buckets, NoValueF());
    }
}

// Marks a value that is not known. NaN compares false with everything, itself included, so callers
// must test it with std::isnan.
float Timeline::NoValueF()
{
    return std::numeric_limits<float>::quiet_NaN();
}

void Timeline::Start(const CardStatus &status, std::span<const Event> before)
{
    // The state before the first event: the status, less what the events change later.
    OutputState baseline = status.Outputs();
    // The status was taken after these events, so what they changed cannot be read back from it.
    // Played and Set make the DAC's code unknown at the start, Range makes its range unknown, and
    // a power-up makes everything unknown.
    for (const Event &event : before) {
        if (event.kind == EventKind::PowerUp) {
            baseline.codeKnown.fill(false);
            baseline.rangeKnown.fill(false);
            baseline.portAKnown = false;
        } else if (event.kind == EventKind::PortA) {
            baseline.portAKnown = false;
        } else if (IsDacEvent(event.kind) && event.dac < DacCount) {
            (event.kind == EventKind::Range ? baseline.rangeKnown : baseline.codeKnown)[event.dac] =
                false;
        }
    }
    // The record begins at the first event, or at the status when there is none or when its cycle
    // is the earlier one.
    Reset(status.clockHz, baseline,
          before.empty() ? status.nowCycle : std::min(before.front().cycle, status.nowCycle));
    for (const Event &event : before)
        Append(event, status.rateDivider);
    AdvanceTo(status.nowCycle);
}

void Timeline::StartAt(const OutputState &state, uint32_t clockHz, int64_t cycle)
{
    Reset(clockHz, state, cycle);
}

void Timeline::Reset(uint32_t clockHz, const OutputState &state, int64_t cycle)
{
    started_ = true;
    clockHz_ = clockHz;
    // At 1,000,000 Hz and 4,000 buckets per second a bucket is 250 cycles wide. The lower limit of
    // 1 keeps a slow clock from giving a width of zero, by which later code would divide.
    bucketWidth_ = std::max<int64_t>(1, clockHz_ / options_.bucketsPerSecond);
    begin_ = end_ = 0;
    gaps_.clear();
    portChanges_.clear();
    fifoSamples_.clear();
    if (state.portAKnown)
        portChanges_.push_back({cycle, state.portA});
    // Set before the loops below, since Rescale and HeldValue read it.
    state_ = state;
    for (int d = 0; d < DacCount; ++d)
        Rescale(d);
    startCycle_ = cycle;
    knownUntil_ = cycle;
    // Buckets are counted from cycle 0, not from the start of the record: with a width of 250, a
    // start at cycle 1,100 opens bucket 4, which ends at 1,250.
    bucketBegin_ = bucketEnd_ = startCycle_ / bucketWidth_;
    openBucketEnd_ = (bucketEnd_ + 1) * bucketWidth_;
    for (int d = 0; d < DacCount; ++d) {
        std::fill(lows_[d].begin(), lows_[d].end(), NoValueF());
        std::fill(highs_[d].begin(), highs_[d].end(), NoValueF());
        openLow_[d] = openHigh_[d] = HeldValue(d);
    }
}

void Timeline::Add(std::span<const Event> events, uint32_t divider)
{
    for (const Event &event : events)
        Append(event, divider);
}

// Closes the buckets that time has passed even when no event came, so a quiet DAC still has its
// held value in the summary. An older cycle changes nothing.
void Timeline::AdvanceTo(int64_t cycle)
{
    CloseBucketsBefore(cycle / bucketWidth_);
    knownUntil_ = std::max(knownUntil_, cycle);
}

int64_t Timeline::RawFrom() const
{
    // Until a chunk has been dropped, the record is whole from its start, even before the first
    // event.
    return begin_ == 0 ? startCycle_ : At(begin_).cycle;
}

int64_t Timeline::CoarseFrom() const
{
    // The first bucket can begin before the record does, so the later of the two cycles counts.
    return std::max(startCycle_, bucketBegin_ * bucketWidth_);
}

// Events below `low` are earlier than `cycle`, and those from `high` on are not. Among events at
// the same cycle it therefore finds the first.
uint64_t Timeline::LowerBound(int64_t cycle) const
{
    uint64_t low = begin_, high = end_;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (At(mid).cycle < cycle)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Starts from the chunk's saved state and replays the rest: index 10,000 with 4,096 per chunk
// takes the state before event 8,192 and applies 1,808 events. That works for the oldest chunk
// too, since whole chunks are dropped and its first event is still there.
OutputState Timeline::StateBefore(uint64_t index) const
{
    if (index >= end_)
        return state_;
    const uint64_t chunk = index / options_.checkpointEvery;
    OutputState state = checkpoints_[chunk % checkpoints_.size()];
    for (uint64_t i = chunk * options_.checkpointEvery; i < index; ++i)
        Apply(state, At(i));
    return state;
}

// The open bucket is tested first because its values are not in the ring until it closes.
float Timeline::BucketLow(int dac, int64_t b) const
{
    if (b == bucketEnd_)
        return openLow_[dac];
    if (b < bucketBegin_ || b > bucketEnd_)
        return NoValueF();
    return lows_[dac][static_cast<size_t>(b) % options_.buckets];
}

float Timeline::BucketHigh(int dac, int64_t b) const
{
    if (b == bucketEnd_)
        return openHigh_[dac];
    if (b < bucketBegin_ || b > bucketEnd_)
        return NoValueF();
    return highs_[dac][static_cast<size_t>(b) % options_.buckets];
}

Column Timeline::BucketSpan(int dac, int64_t b0, int64_t b1) const
{
    Column span;
    auto include = [&span](float low, float high) {
        if (std::isnan(low))
            return;
        if (std::isnan(span.low)) {
            span.low = low;
            span.high = high;
        } else {
            span.low = std::min(span.low, low);
            span.high = std::max(span.high, high);
        }
    };
    // The open bucket is merged from its own fields, and the range is then cut to the closed
    // buckets that are still kept.
    if (b1 >= bucketEnd_) {
        if (b0 <= bucketEnd_)
            include(openLow_[dac], openHigh_[dac]);
        b1 = bucketEnd_ - 1;
    }
    b0 = std::max(b0, bucketBegin_);
    const std::vector<float> &lows = lows_[dac];
    const std::vector<float> &highs = highs_[dac];
    const auto ring = static_cast<int64_t>(options_.buckets);
    // Whole runs of the ring at a time (it wraps at most once in a span it holds).
    while (b0 <= b1) {
        // With 65,536 slots, buckets 65,530 to 65,545 are read as six slots from 65,530 and then
        // ten from slot 0.
        const auto first = static_cast<size_t>(b0 % ring);
        const auto count = static_cast<size_t>(std::min<int64_t>(b1 - b0 + 1, ring - b0 % ring));
        float low = NoValueF(), high = NoValueF();
        for (size_t i = first; i < first + count; ++i) {
            const float l = lows[i];
            if (std::isnan(l))
                continue;
            low = std::isnan(low) ? l : std::min(low, l);
            high = std::isnan(high) ? highs[i] : std::max(high, highs[i]);
        }
        include(low, high);
        b0 += static_cast<int64_t>(count);
    }
    return span;
}

// Uses the scale Rescale stored, so after a range change Rescale must run before this does.
float Timeline::HeldValue(int dac) const
{
    if (!state_.Known(dac))
        return NoValueF();
    return static_cast<float>(scales_[dac](state_.code[dac]));
}

void Timeline::Rescale(int dac)
{
    if (state_.rangeKnown[dac])
        scales_[dac] = CodeScale::Of(state_.range[dac]);
}

void Timeline::Track(int dac)
{
    const float v = HeldValue(dac);
    // A value that is not known leaves the open bucket alone, so what the DAC showed earlier in
    // that bucket still counts.
    if (std::isnan(v))
        return;
    if (std::isnan(openLow_[dac])) {
        openLow_[dac] = openHigh_[dac] = v;
    } else {
        openLow_[dac] = std::min(openLow_[dac], v);
        openHigh_[dac] = std::max(openHigh_[dac], v);
    }
}

// Closes every bucket below `bucket` and leaves that one open. A bucket that is already open or
// closed needs nothing, so an older time cannot reopen one.
void Timeline::CloseBucketsBefore(int64_t bucket)
{
    if (bucket <= bucketEnd_)
        return;
    const auto kept = static_cast<int64_t>(options_.buckets);
    auto close = [&] {
        const size_t slot = static_cast<size_t>(bucketEnd_) % options_.buckets;
        for (int d = 0; d < DacCount; ++d) {
            lows_[d][slot] = openLow_[d];
            highs_[d][slot] = openHigh_[d];
            // The next bucket starts with the value held now.
            openLow_[d] = openHigh_[d] = HeldValue(d);
        }
        ++bucketEnd_;
    };
    // The first close stores what was really seen in the open bucket; the ones after it hold just
    // the held values. That is why a long stretch can be skipped: with 65,536 kept, going from
    // bucket 10 to 100,000 closes 10, jumps to 34,464 and fills from there.
    close();
    // After a long quiet stretch only the newest buckets stay in the ring.
    if (bucket - bucketEnd_ > kept)
        bucketEnd_ = bucket - kept;
    while (bucketEnd_ < bucket)
        close();
    bucketBegin_ = std::max(bucketBegin_, bucketEnd_ - kept);
    openBucketEnd_ = (bucketEnd_ + 1) * bucketWidth_;
}

// The underrun's stretch is added here and not in AppendRaw, because Excerpt copies the finished
// stretches itself and uses AppendRaw for the events.
void Timeline::Append(const Event &event, uint32_t /*divider*/)
{
    AppendRaw(event);
    if (event.kind == EventKind::Underrun)
        AddGap({event.cycle, UnderrunEnd(event), Gap::Kind::Underrun});
}

// A stretch that overlaps or touches the newest one extends it: 100 to 200 followed by 200 to 260
// becomes 100 to 260.
void Timeline::AddGap(const Gap &gap)
{
    if (!gaps_.empty() && gap.from <= gaps_.back().to)
        gaps_.back().to = std::max(gaps_.back().to, gap.to);
    else
        gaps_.push_back(gap);
    while (gaps_.size() > options_.gapsKept)
        gaps_.pop_front();
}

void Timeline::AppendRaw(const Event &event)
{
    const uint64_t every = options_.checkpointEvery;
    // Room is made before the new event is written over the oldest slot. Dropping a whole chunk
    // keeps begin_ at a chunk's start, where a saved state exists.
    if (end_ - begin_ == options_.capacity)
        begin_ += every; // the oldest chunk goes
    // Saved before the event is applied, as StateBefore expects the state ahead of the chunk's
    // first event.
    if (end_ % every == 0)
        checkpoints_[(end_ / every) % checkpoints_.size()] = state_;
    ring_[end_ & ringMask_] = event;
    ++end_;

    // Earlier buckets must close before the event is applied; otherwise the new value would be
    // written into time when the old one was still held.
    if (event.cycle >= openBucketEnd_)
        CloseBucketsBefore(event.cycle / bucketWidth_);
    Apply(state_, event);
    switch (event.kind) {
    case EventKind::Played:
    case EventKind::Set:
        if (event.dac < DacCount)
            Track(event.dac);
        break;
    // A new range changes the output's value even though the code stays, so the scale is renewed
    // first and the value tracked after.
    case EventKind::Range:
        if (event.dac < DacCount) {
            Rescale(event.dac);
            Track(event.dac);
        }
        break;
    case EventKind::PowerUp:
        for (int d = 0; d < DacCount; ++d) {
            Rescale(d);
            Track(d);
        }
        break;
    case EventKind::Underrun:
    case EventKind::PortA:
        break;
    }
    // A power-up also sets the port, so its value is recorded as the lines from that cycle on.
    if (event.kind == EventKind::PortA || event.kind == EventKind::PowerUp) {
        portChanges_.push_back({event.cycle, event.value});
        while (portChanges_.size() > options_.portChangesKept)
            portChanges_.pop_front();
    }
    knownUntil_ = std::max(knownUntil_, event.cycle);
}

void Timeline::AddFifoSample(int64_t cycle, uint32_t level)
{
    // A sample that is not newer than the last is dropped, which keeps the cycles strictly rising.
    if (!fifoSamples_.empty() && cycle <= fifoSamples_.back().cycle)
        return;
    fifoSamples_.push_back({cycle, level});
    while (fifoSamples_.size() > options_.fifoSamplesKept)
        fifoSamples_.pop_front();
}

uint64_t Timeline::EventsIn(int64_t from, int64_t to) const
{
    from = std::max(from, RawFrom());
    return to <= from ? 0 : LowerBound(to) - LowerBound(from);
}

size_t Timeline::Bytes() const
{
    // Counts the buffers sized at construction; the stretches, port changes and FIFO samples are
    // not included.
    return options_.capacity * sizeof(Event) + checkpoints_.size() * sizeof(OutputState) +
           DacCount * 2 * options_.buckets * sizeof(float);
}

std::unique_ptr<Timeline> Timeline::Excerpt(int64_t from, int64_t to) const
{
    // A record that has not started gives a tiny one that has not started either, so the caller
    // gets an object in both cases.
    if (!started_)
        return std::make_unique<Timeline>(Options{2, 2, 2, options_.bucketsPerSecond, 1});
    from = std::max(from, RawFrom());
    // Kept within what is known and not before `from`, so a reversed or late span becomes an empty
    // one.
    to = std::max(from, std::min(to, knownUntil_));
    const uint64_t first = LowerBound(from);
    const uint64_t last = LowerBound(to);
    Options options = options_;
    // The added 1 gives an empty span a valid size; five events get room for eight.
    options.capacity = std::bit_ceil(static_cast<size_t>(last - first) + 1);
    options.checkpointEvery = std::min(options_.checkpointEvery, options.capacity);
    options.buckets = 2; // frames of an excerpt come from its raw events
    auto excerpt = std::make_unique<Timeline>(options);
    // The copy begins with the outputs as they were just before its first event, so its traces are
    // right from the left edge on.
    excerpt->Reset(clockHz_, StateBefore(first), from);
    for (uint64_t i = first; i < last; ++i)
        excerpt->AppendRaw(At(i));
    // Stretches that reach into the span are taken whole, not cut at its ends, including one whose
    // underrun event came before `from`.
    for (const Gap &gap : gaps_)
        if (gap.to > from && gap.from < to)
            excerpt->AddGap(gap);
    for (const FifoSample &sample : fifoSamples_)
        if (sample.cycle >= from && sample.cycle < to)
            excerpt->AddFifoSample(sample.cycle, sample.level);
    excerpt->AdvanceTo(to);
    return excerpt;
}

} // namespace cardscope
