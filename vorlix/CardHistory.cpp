// The card's history: what it records as it plays and is set, and how readers copy it out a
// slice at a time, leaving out what the shared file holds damaged.
#include "vorlix/Card.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorlix {

using sim::PointKind;

namespace {

constexpr uint64_t HistoryMask = sim::HistoryCapacity - 1;

// The oldest history point a reader may see: points older than HistoryKept may be overwritten
// by a change that never finished.
uint64_t OldestKept(const CardState &s)
{
    const uint64_t kept = s.historyNext > HistoryKept ? s.historyNext - HistoryKept : 0;
    return std::max(kept, s.historyFirst);
}

// Whether a point read from the file is one the card could have written.
bool PointSound(const sim::Point &p)
{
    switch (p.kind) {
    case PointKind::Played:
    case PointKind::Set:
        return p.dac < board::DacCount;
    case PointKind::Range:
        return p.dac < board::DacCount && p.value < board::RangeCount;
    case PointKind::Underrun:
        return p.span != 0;
    case PointKind::PortA:
        return p.value <= (sim::PortADriven | board::PortALines);
    case PointKind::PowerUp:
        return p.value <= (sim::PortADriven | board::PortALines) && board::ClockInRange(p.span);
    }
    return false;
}

} // namespace

void Card::record(Access &e, PointKind kind, uint8_t dac, uint16_t value, int64_t cycle,
                  uint32_t span)
{
    closeRun(e); // the history stays in time order
    writePoint(e, {cycle, span, value, dac, kind});
}

void Card::writePoint(Access &e, const sim::Point &point)
{
    CardState &s = e.s();
    m_.history[s.historyNext++ & HistoryMask] = point;
    ++e.points;
}

namespace {

// A point holds at most 65535 ticks and UINT32_MAX cycles: a longer run comes as several.
uint64_t TicksPerPoint(uint32_t divider)
{
    return std::clamp<uint64_t>(std::numeric_limits<uint32_t>::max() / divider, 1,
                                std::numeric_limits<uint16_t>::max());
}

} // namespace

void Card::addUnderrun(Access &e, int64_t firstCycle, uint64_t ticks, uint32_t divider)
{
    CardState &s = e.s();
    if (s.runCycle >= 0 && (s.runDivider != divider ||
                            s.runCycle + static_cast<int64_t>(s.runTicks * divider) != firstCycle))
        closeRun(e);
    if (s.runCycle < 0) {
        s.runCycle = firstCycle;
        s.runTicks = 0;
        s.runDivider = divider;
    }
    s.runTicks += ticks;
    // What fills whole points is written now; the rest waits for the run to end.
    const uint64_t perPoint = TicksPerPoint(divider);
    for (uint64_t n = 0; s.runTicks >= perPoint && n < MaxUnderrunPoints; ++n) {
        const uint64_t take = n + 1 == MaxUnderrunPoints ? s.runTicks : perPoint;
        writePoint(
            e, {s.runCycle,
                static_cast<uint32_t>(
                    std::min<uint64_t>(take * divider, std::numeric_limits<uint32_t>::max())),
                static_cast<uint16_t>(std::min<uint64_t>(take, 0xFFFF)), 0, PointKind::Underrun});
        s.runCycle += static_cast<int64_t>(take * divider);
        s.runTicks -= take;
    }
}

void Card::closeRun(Access &e)
{
    const CardState &v = e.view();
    if (v.runCycle < 0)
        return;
    CardState &s = e.s();
    if (s.runTicks > 0)
        writePoint(e, {s.runCycle, static_cast<uint32_t>(s.runTicks * s.runDivider),
                       static_cast<uint16_t>(s.runTicks), 0, PointKind::Underrun});
    s.runCycle = -1;
    s.runTicks = 0;
}

void Card::closeRunForReader(Access &e)
{
    const CardState &v = e.view();
    if (v.runCycle < 0 || v.historyNext == 0)
        return closeRun(e);
    // In unsigned arithmetic: the fields and the point come from the file.
    const uint64_t length = v.runTicks * v.runDivider;
    const auto runCycle = static_cast<uint64_t>(v.runCycle);
    const bool goingOn = v.rateDivider != 0 && v.rateDivider == v.runDivider && v.runTicks > 0 &&
                         runCycle + length - v.runDivider == static_cast<uint64_t>(v.lastTickCycle);
    const sim::Point last = m_.history[(v.historyNext - 1) & HistoryMask];
    const bool cutByAReader = last.kind == PointKind::Underrun &&
                              static_cast<uint64_t>(last.cycle) + last.span == runCycle;
    if (goingOn && cutByAReader && length < v.clockHz / 1000)
        return;
    closeRun(e);
}

uint32_t Card::historySince(uint64_t from, size_t max, sim::HistoryRead &out)
{
    {
        Access e(*this); // what the pacer played up to now is history too
        if (!e || !catchUp(e))
            return e.error();
        closeRunForReader(e);
    }
    return readHistory(from, max, out);
}

uint32_t Card::readHistory(uint64_t from, size_t max, sim::HistoryRead &out)
{
    out = {};
    out.first = out.next = from; // a read that fails leaves the cursor where it was
    bool firstSlice = true;
    int64_t lastCycle = std::numeric_limits<int64_t>::min();
    while (out.points.size() < max) {
        Access e(*this);
        if (!e) {
            if (firstSlice)
                return e.error();
            break; // what was read so far stands; the next call goes on from there
        }
        const CardState &s = e.view();
        const uint64_t oldest = OldestKept(s);
        if (firstSlice) {
            if (from > s.historyNext)
                from = oldest; // a cursor from other cards: start over
            if (from < oldest) {
                out.lost = oldest - from;
                from = oldest;
            }
            out.first = from;
            firstSlice = false;
        } else if (from < oldest) {
            break; // overwritten while the lock was let go: the next call counts it as lost
        }
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({s.historyNext - from, max - out.points.size(), sim::HistorySlice}));
        if (n == 0)
            break;
        // The slice in at most two copies (the ring may wrap inside it), then checked where it
        // landed: a damaged point is dropped and counted.
        const size_t kept = out.points.size();
        out.points.resize(kept + n);
        sim::Point *const to = out.points.data() + kept;
        const size_t at = static_cast<size_t>(from & HistoryMask);
        const size_t head = std::min(n, static_cast<size_t>(sim::HistoryCapacity) - at);
        std::memcpy(static_cast<void *>(to), &m_.history[at], head * sizeof(sim::Point));
        std::memcpy(static_cast<void *>(to + head), &m_.history[0],
                    (n - head) * sizeof(sim::Point));
        size_t sound = 0;
        for (size_t i = 0; i < n; ++i) {
            const sim::Point p = to[i];
            if (PointSound(p) && p.cycle >= lastCycle) {
                to[sound++] = p;
                lastCycle = p.cycle;
            }
        }
        out.lost += n - sound; // damaged in the file
        out.points.resize(kept + sound);
        from += n;
    }
    out.next = from;
    return VORLIX_OK;
}

uint32_t Card::historyBetween(int64_t fromCycle, int64_t toCycle, size_t max,
                              std::vector<sim::Point> &out)
{
    out.clear();
    uint64_t start = 0;
    {
        Access e(*this);
        if (!e || !catchUp(e))
            return e.error();
        closeRunForReader(e);
        const CardState &s = e.view();
        // Points are in time order: the first at or after fromCycle by bisection.
        uint64_t lo = OldestKept(s);
        uint64_t hi = s.historyNext;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (m_.history[mid & HistoryMask].cycle < fromCycle)
                lo = mid + 1;
            else
                hi = mid;
        }
        start = lo;
    }
    while (out.size() < max) {
        sim::HistoryRead slice;
        const uint32_t rc =
            readHistory(start, std::min(max - out.size(), sim::HistorySlice), slice);
        if (rc != VORLIX_OK)
            return out.empty() ? rc : VORLIX_OK;
        bool end = slice.next == start;
        for (const sim::Point &p : slice.points) {
            if (p.cycle >= toCycle) {
                end = true;
                break;
            }
            if (p.cycle >= fromCycle)
                out.push_back(p);
        }
        if (end)
            break;
        start = slice.next;
    }
    return VORLIX_OK;
}

uint32_t Card::historyNewest(size_t n, std::vector<sim::Point> &out)
{
    out.clear();
    uint64_t start = 0;
    {
        Access e(*this);
        if (!e || !catchUp(e))
            return e.error();
        closeRunForReader(e);
        const CardState &s = e.view();
        const uint64_t available = s.historyNext - OldestKept(s);
        start = s.historyNext - std::min<uint64_t>(n, available);
    }
    sim::HistoryRead read;
    const uint32_t rc = readHistory(start, n, read);
    out = std::move(read.points);
    return rc;
}

} // namespace vorlix
