// Writing what the card did to files that other tools read: CSV (a row per moment at which a
// value changed: time in seconds, then each DAC's value in its unit) and VCD (Value Change
// Dump, as logic analyzers write it for GTKWave and PulseView: Port A's lines as wires, each
// DAC's code as a 16-bit vector, its value as a real and its range as a 3-bit vector, and the
// FIFO's underruns). Both write as the events come, so that a long recording never has to be
// held in memory; and files are written to a temporary file beside the target and renamed
// only once complete.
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

class QIODevice;

namespace cardscope {

struct TraceHeader {
    uint64_t board = 0;
    std::string boardName;
    uint32_t clockHz = 0;
    int64_t startCycle = 0; // time 0 of the file
    OutputState entering;   // the outputs at the start
    std::array<bool, DacCount> dacs{true, true, true, true, true, true, true, true};
    // CSV: each DAC's unit for its column's header ("V", "mA"); empty: the unit of its
    // range at the start.
    std::array<std::string, DacCount> units;
    bool portA = true; // Port A's lines (VCD: always written)
    std::string date;  // VCD $date; empty: none
};

class TraceWriter {
public:
    virtual ~TraceWriter() = default;
    virtual void Begin(const TraceHeader &header) = 0;
    // Events oldest first, none before the start. `divider` (cycles per pacer tick) times an
    // underrun's end.
    virtual void Add(const Event &event, uint32_t divider) = 0;
    // The file ends at `endCycle`.
    virtual void End(int64_t endCycle) = 0;
    // A write to the device failed.
    virtual bool Failed() const = 0;
};

std::unique_ptr<TraceWriter> MakeCsvWriter(QIODevice &out);
std::unique_ptr<TraceWriter> MakeVcdWriter(QIODevice &out);

// The VCD time unit for a clock: the coarsest of 1 s .. 1 fs (in steps of ten) in which every
// cycle is a whole number of units; 1 ps (rounded) when none is.
struct VcdTimescale {
    std::string text;        // "1 ns"
    uint64_t unitsPerSecond; // 1000000000
    bool exact;
};
VcdTimescale TimescaleFor(uint32_t clockHz);

// A span of the record, ready to write: its events with the underrun stretches as the record
// timed them.
struct Capture {
    TraceHeader header;
    std::vector<Event> events; // underruns carry their length in cycles in `span`
    int64_t endCycle = 0;
    bool clipped = false; // the record no longer held the start of the span asked for
};
Capture TakeCapture(const Timeline &timeline, int64_t begin, int64_t end);
// Writes a capture; the underruns' lengths are in cycles.
void WriteCapture(const Capture &capture, TraceWriter &writer);

// Writes `path` through `write` (false: it failed) into a temporary file in the same folder
// and renames that to `path` only when everything went well, so that no half-written file is
// ever left. Returns the error message, naming the path, when it failed.
std::optional<QString> SaveAtomically(const QString &path,
                                      const std::function<bool(QIODevice &)> &write);

} // namespace cardscope
