// Writing what the card did to files that other tools read, a line per moment at which
// something in the file changed, never a repeat:
// - CSV: a comment header (board, clock, time 0: the trigger or the moment named, with its
//   wall-clock time), then a row per change: time in seconds from time 0, each DAC's value in
//   its unit, Port A's lines in hex, and 1 while the FIFO underran.
// - VCD (Value Change Dump) for GTKWave and sigrok (PulseView): Port A's lines, whether the
//   card drives them, the underruns and the trigger as one-bit wires, which every reader takes;
//   each DAC's value, code and range as reals, which GTKWave shows and Debian 12's sigrok skips
//   (its importer stops at the first vector of more than one bit, so the file holds none).
// Both write as the events come, so that a long recording is never held in memory; files are
// written to a temporary file beside the target and renamed only once complete.
#pragma once

#include "cardscope/Card.h"
#include "cardscope/Timeline.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDateTime;
class QIODevice;

namespace cardscope {

struct TraceHeader {
    uint64_t board = 0;
    std::string boardName;
    uint32_t clockHz = 0;
    int64_t startCycle = 0; // the file's first moment: VCD time 0
    int64_t endCycle = 0;   // its last moment at the latest; every event comes before it
    OutputState entering;   // the outputs at the start
    // The trigger's cycle: the CSV's time 0 and the VCD's trigger wire. Without one the CSV
    // counts from `zeroCycle` (the scope's newest moment, a recording's start), which
    // `zeroName` names ("the recording's start"; empty: unnamed).
    std::optional<int64_t> trigger;
    int64_t zeroCycle = 0;
    std::string zeroName;
    std::array<bool, DacCount> dacs{true, true, true, true, true, true, true, true};
    // CSV: each DAC's unit for its column's header ("V", "mA"); empty: the unit of its
    // range at the start.
    std::array<std::string, DacCount> units;
    bool portA = true;       // CSV: Port A's column (VCD: always written)
    std::string date;        // when the file was made (UTC, ISO 8601); empty: not said
    std::string triggerDate; // the trigger's wall-clock time, as near as known; empty: none
    std::string zeroDate;    // without a trigger, the wall-clock time of `zeroCycle`; empty: none
};

class TraceWriter {
public:
    virtual ~TraceWriter() = default;
    // The header; a span that the file cannot time fails the writer (Error()).
    virtual void Begin(const TraceHeader &header) = 0;
    // Events oldest first, none before the start; one older than the event before it, or at
    // or after the end, fails the writer: nothing is dropped or moved silently.
    virtual void Add(const Event &event) = 0;
    // The file ends at `endCycle` (at most the header's end, not before the last event).
    virtual void End(int64_t endCycle) = 0;
    // Why the file is not right: a write to the device failed, or the events could not be
    // written as they came. Empty while all is well.
    virtual std::string Error() const = 0;
    bool Failed() const { return !Error().empty(); }
};

std::unique_ptr<TraceWriter> MakeCsvWriter(QIODevice &out);
std::unique_ptr<TraceWriter> MakeVcdWriter(QIODevice &out);

// The VCD time unit for a clock and a span: the coarsest of 1 s .. 1 fs (in steps of ten) in
// which every cycle is a whole number of units (1 ps, rounded, when none is), made coarser
// when the span would not fit in 64-bit times, though never coarser than a cycle: nothing
// when even that does not fit.
struct VcdTimescale {
    std::string text;        // "1 ns"
    uint64_t unitsPerSecond; // 1000000000
    bool exact;

    bool operator==(const VcdTimescale &) const = default;
};
std::optional<VcdTimescale> TimescaleFor(uint32_t clockHz, int64_t spanCycles);
// A cycle's time in units of `unitsPerSecond` (rounded to the nearest), exact in integers.
int64_t UnitsOf(int64_t cycles, uint32_t clockHz, uint64_t unitsPerSecond);

// The wall-clock time (UTC, ISO 8601 to the millisecond) of card cycle `cycle`, when the card's
// time was `nowCycle` at `now`: as near as the card's clock and the computer's agree.
QString WallClockOf(int64_t cycle, int64_t nowCycle, uint32_t clockHz, const QDateTime &now);

// A span of the record, ready to write: its events with the underrun stretches as the record
// timed them.
struct Capture {
    TraceHeader header;
    std::vector<Event> events; // underruns carry their length in cycles in `span`
    bool clipped = false;      // the record no longer held the start of the span asked for
};
Capture TakeCapture(const Timeline &timeline, int64_t begin, int64_t end);
// Writes a capture, from its header's start to its end.
void WriteCapture(const Capture &capture, TraceWriter &writer);

// Writes `path` through `write` (which returns why it failed, or nothing) into a temporary file
// in the same folder and renames that to `path` only when everything went well, so that no
// half-written file is ever left, also when the disk is full. Returns the error message,
// naming the path, when it failed.
std::optional<QString>
SaveAtomically(const QString &path,
               const std::function<std::optional<QString>(QIODevice &)> &write);
// Writes a capture through a writer that `make` makes on the device (SaveAtomically's `write`).
std::optional<QString> WriteCaptureTo(QIODevice &out, const Capture &capture,
                                      std::unique_ptr<TraceWriter> (*make)(QIODevice &));

} // namespace cardscope
