#include "vorlix/CardMath.h"

#include <algorithm>
#include <cmath>

#include "board/Ranges.h"

namespace vorlix::math {

namespace {

constexpr double CodeSpan = 65536.0; // codes across a range: the top of it clamps to 0xFFFF
constexpr double MaxCode = 65535.0;

} // namespace

int64_t CrossingCycle(int64_t lastTickCycle, uint32_t divider, uint32_t pointSize, uint64_t level,
                      uint32_t threshold)
{
    if (divider == 0 || pointSize == 0 || level <= threshold)
        return -1;
    const uint64_t ticks = (level - threshold + pointSize - 1) / pointSize;
    if (ticks > level / pointSize)
        return -1; // the whole points run out first: the rest waits above the threshold
    return lastTickCycle + static_cast<int64_t>(ticks) * divider;
}

int64_t WakeNs(int64_t crossingCycle, uint32_t hz, int64_t lateNs)
{
    return CyclesToNsCeil(crossingCycle, hz) + lateNs;
}

int32_t VoltsToCode(uint32_t range, double volts)
{
    if (range >= board::RangeCount || !std::isfinite(volts))
        return -1;
    // The range table's row: its full scale runs from `low` over `span` volts.
    const board::OutputRange &row = board::RangeOf(range);
    if (row.current)
        return -1;
    const double span = row.bipolar ? 2 * row.scale : row.scale;
    const double low = row.bipolar ? row.offset - row.scale : row.offset;
    if (volts < low || volts > low + span)
        return -1;
    // nearbyint rounds in the default mode: to nearest, ties to even.
    const double code = std::nearbyint((volts - low) / span * CodeSpan);
    return static_cast<int32_t>(std::min(code, MaxCode));
}

} // namespace vorlix::math
