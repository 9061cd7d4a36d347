// The viewer's record of one board: the events it read from the card's history, kept in a
// ring with the outputs' state every few thousand events (so that the state at any moment is
// one short replay away), a coarse summary per DAC (lowest and highest value per bucket of
// time) for spans longer than the ring, and the stretches where the FIFO underran. It holds
// what the card did, as the card reported it; it never guesses what the card should do.
#pragma once

#include "cardscope/Card.h"
#include "cardscope/Envelope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace cardscope {

// A stretch of time that the traces cannot show as the DACs holding a value.
struct Gap {
    enum class Kind : uint8_t {
        Underrun, // the FIFO ran empty: the DACs held their last codes
    };
    int64_t from = 0; // cycles
    int64_t to = 0;   // cycles, exclusive
    Kind kind = Kind::Underrun;

    bool operator==(const Gap &) const = default;
};

// Port A's lines from `cycle` on: bits 0-7, PortADrivenBit while the card drives them.
struct PortChange {
    int64_t cycle;
    uint16_t lines;

    bool operator==(const PortChange &) const = default;
};

// The FIFO's level as a poll read it: the card reports no history of it, so it is known only at
// the moments the window read the status.
struct FifoSample {
    int64_t cycle;
    uint32_t level; // words

    bool operator==(const FifoSample &) const = default;
};

class Timeline {
public:
    struct Options {
        size_t capacity = size_t{1} << 21; // events kept, a power of two
        size_t checkpointEvery = 4096;     // events between two saved states, a power of two
        size_t buckets = size_t{1} << 16;  // coarse buckets kept per DAC
        uint32_t bucketsPerSecond = 4000;  // coarse bucket width: 250 us
        size_t gapsKept = 4096;            // the newest underrun stretches kept
        size_t portChangesKept = 65536;    // the newest Port A changes kept
        size_t fifoSamplesKept = 4096;     // the newest FIFO levels kept
    };

    Timeline();
    explicit Timeline(const Options &options);

    // Starts over at the moment `status` was taken, from the events of the card's history that
    // came before it (`before`, oldest first, those numbered below status.historyNext). A DAC
    // that none of them touches holds its status code and range throughout; one that they
    // touch is known from its first event on.
    void Start(const CardStatus &status, std::span<const Event> before);
    // Starts over at `cycle` with the outputs in `state` (a saved span's start).
    void StartAt(const OutputState &state, uint32_t clockHz, int64_t cycle);
    // Newer events, oldest first. `divider` is the pacer's (cycles per tick), to time the
    // underrun stretches.
    void Add(std::span<const Event> events, uint32_t divider);
    // The record is complete up to `cycle` (the card's time when the status was read).
    void AdvanceTo(int64_t cycle);

    bool Started() const { return started_; }
    uint32_t ClockHz() const { return clockHz_; }
    // The outputs now, as the events left them.
    const OutputState &Latest() const { return state_; }
    // Every event is kept from this cycle on.
    int64_t RawFrom() const;
    // The coarse summary reaches back to this cycle.
    int64_t CoarseFrom() const;
    // The record is complete up to this cycle (exclusive).
    int64_t KnownUntil() const { return knownUntil_; }

    // Raw events by absolute index: [Begin(), End()).
    uint64_t Begin() const { return begin_; }
    uint64_t End() const { return end_; }
    const Event &At(uint64_t index) const { return ring_[index & ringMask_]; }
    // The first index whose event has cycle >= `cycle` (End() when none).
    uint64_t LowerBound(int64_t cycle) const;
    // The outputs just before event `index` (Begin() <= index <= End()).
    OutputState StateBefore(uint64_t index) const;

    // Coarse buckets: bucket b spans [b * BucketWidth(), (b + 1) * BucketWidth()). Complete
    // buckets are [BucketBegin(), BucketEnd()); bucket BucketEnd() is the open one.
    int64_t BucketWidth() const { return bucketWidth_; }
    int64_t BucketBegin() const { return bucketBegin_; }
    int64_t BucketEnd() const { return bucketEnd_; }
    // Lowest and highest value of `dac` in bucket `b` (the open one included); NaN when unknown.
    float BucketLow(int dac, int64_t b) const;
    float BucketHigh(int dac, int64_t b) const;
    // The lowest and highest of `dac` over buckets [b0, b1] (NaN both when none is known): a
    // column of a slow timebase in one tight loop.
    Column BucketSpan(int dac, int64_t b0, int64_t b1) const;

    const std::deque<Gap> &Gaps() const { return gaps_; }
    // Port A's lines as they changed, oldest first; the first is the state when the record
    // started, when it was known.
    const std::deque<PortChange> &PortChanges() const { return portChanges_; }
    // The FIFO's level at a moment the window read it (not after the newest one).
    void AddFifoSample(int64_t cycle, uint32_t level);
    const std::deque<FifoSample> &FifoSamples() const { return fifoSamples_; }

    // A record of its own holding this one's raw events in [from, to) (as far as they are
    // kept) and the underrun stretches there, sized to them: a stopped capture that outlives
    // the ring. Its frames are built from the raw events alone (no coarse summary).
    std::unique_ptr<Timeline> Excerpt(int64_t from, int64_t to) const;
    // Raw events in [from, to) (as far as they are kept).
    uint64_t EventsIn(int64_t from, int64_t to) const;
    // Memory the record holds, bytes (the rings and summaries it was made with).
    size_t Bytes() const;

private:
    void Append(const Event &event, uint32_t divider);
    void AppendRaw(const Event &event);
    void AddGap(const Gap &gap);
    void Reset(uint32_t clockHz, const OutputState &state, int64_t cycle);
    void CloseBucketsBefore(int64_t bucket);
    void Track(int dac); // the DAC's held value changed: recompute and include it
    float HeldValue(int dac) const;
    void Rescale(int dac);
    static float NoValueF();

    Options options_;
    bool started_ = false;
    uint32_t clockHz_ = 0;
    int64_t knownUntil_ = 0;
    int64_t startCycle_ = 0;

    // Raw ring.
    std::unique_ptr<Event[]> ring_;
    uint64_t ringMask_;
    uint64_t begin_ = 0, end_ = 0;
    std::vector<OutputState> checkpoints_; // state before event k * checkpointEvery
    OutputState state_;                    // after the newest event

    // Coarse summary: per DAC a ring of `buckets` lows and highs.
    int64_t bucketWidth_ = 1;
    int64_t bucketBegin_ = 0, bucketEnd_ = 0;
    int64_t openBucketEnd_ = 0; // cycles: the end of the open bucket
    std::array<std::vector<float>, DacCount> lows_, highs_;
    std::array<float, DacCount> openLow_{}, openHigh_{};
    std::array<CodeScale, DacCount> scales_{}; // each DAC's range now, as a line

    std::deque<Gap> gaps_;
    std::deque<PortChange> portChanges_;
    std::deque<FifoSample> fifoSamples_;
};

} // namespace cardscope
