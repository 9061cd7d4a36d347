// The card's arithmetic, pure and on its own so that tests can check it by tables: time
// conversions, the pacer's catch-up, the moment the FIFO will want words, and volts to code.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vorlix::math {

inline constexpr int64_t NsPerSecond = 1'000'000'000;

// Base-clock cycles elapsed by `ns` (rounded down), and the first nanosecond at or after a
// cycle. Exact for ns, cycles >= 0 and any clock up to 4.29 GHz.
// Inline: the catch-up of every group of a stream's words uses them.
inline int64_t NsToCycles(int64_t ns, uint32_t hz)
{
    // Split so that no product overflows 64 bits.
    return ns / NsPerSecond * hz + ns % NsPerSecond * hz / NsPerSecond;
}
inline int64_t CyclesToNsCeil(int64_t cycles, uint32_t hz)
{
    return cycles / hz * NsPerSecond + (cycles % hz * NsPerSecond + hz - 1) / hz;
}

// What the pacer does between its last tick and `nowCycle`, with `level` words queued and no
// write in between: every tick due takes PointSize words; a tick that finds fewer takes
// nothing and is an underrun, as is every tick after it (a partial point waits until it is
// whole).
struct CatchUpPlan {
    uint64_t ticks = 0;         // pacer ticks due
    uint64_t fullTicks = 0;     // ... that found PointSize words
    uint64_t underrunTicks = 0; // ... that found fewer
    uint64_t wordsTaken = 0;    // fullTicks x PointSize
    int64_t firstUnderrunCycle = -1;
    int64_t lastUnderrunCycle = -1;
    int64_t lastTickCycle = 0; // the last tick taken (unchanged when none was due)
};
// divider 0 (pacer stopped) or nowCycle before the next tick: nothing is due.
inline CatchUpPlan PlanCatchUp(int64_t lastTickCycle, uint32_t divider, uint32_t pointSize,
                               uint64_t level, int64_t nowCycle)
{
    CatchUpPlan plan;
    plan.lastTickCycle = lastTickCycle;
    if (divider == 0 || pointSize == 0 || nowCycle - lastTickCycle < int64_t{divider})
        return plan;
    plan.ticks = static_cast<uint64_t>((nowCycle - lastTickCycle) / divider);
    plan.lastTickCycle = lastTickCycle + static_cast<int64_t>(plan.ticks) * divider;
    plan.fullTicks = std::min<uint64_t>(plan.ticks, level / pointSize);
    plan.underrunTicks = plan.ticks - plan.fullTicks;
    // A tick plays a whole point or nothing: a partial one waits in the FIFO until it is whole.
    plan.wordsTaken = plan.fullTicks * pointSize;
    if (plan.underrunTicks > 0) {
        plan.firstUnderrunCycle =
            lastTickCycle + static_cast<int64_t>(plan.fullTicks + 1) * divider;
        plan.lastUnderrunCycle = plan.lastTickCycle;
    }
    return plan;
}

// The cycle of the pacer tick after which `level` words, drained PointSize a tick with no
// write in between, are at or below `threshold`; -1 when the pacer is stopped, the level is
// already there, or the whole points run out before it gets there.
int64_t CrossingCycle(int64_t lastTickCycle, uint32_t divider, uint32_t pointSize, uint64_t level,
                      uint32_t threshold);

// The clock time (ns) at which a thread waiting for that crossing wakes: the first nanosecond
// of the crossing's cycle, `lateNs` later (the late-interrupt fault).
int64_t WakeNs(int64_t crossingCycle, uint32_t hz, int64_t lateNs);

// Voltage ranges are range codes 0..3 (board/Ranges.h); codes 4..6 are current ranges.
inline constexpr uint32_t VoltRangeCount = 4;
// Code of `volts` in voltage range `range` by the range table, ties to even; -1 if outside
// the range or not finite, or the range is a current range or no range.
int32_t VoltsToCode(uint32_t range, double volts);

} // namespace vorlix::math
