/*
 * Turns a stretch of a recorded timeline into a CSV table or a VCD waveform and saves it.
 * TakeCapture copies the events and the state before them; WriteCapture then drives a writer
 * through Begin, Add for each event in time order, and End. The shared base class gathers events
 * at one cycle into a moment and has the format show it once time moves on, and the format writes
 * just what differs from its last output. An error sticks and stops further output, so callers ask
 * for it once at the end. SaveAtomically puts the result in place of an old file after everything
 * was written.
 */
#include "cardscope/Writers.h"

#include "board/Ranges.h"

#include <QDateTime>
#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace cardscope {
namespace {

constexpr size_t FlushAt = 1 << 16; // bytes buffered before a write to the device
constexpr int MinTimeDecimals = 9;  // CSV seconds: nanoseconds, finer for a faster clock
constexpr int MaxUnitExponent = 15; // 1 fs
constexpr int RoundedExponent = 12; // 1 ps, for a clock that no unit counts exactly
// Stands for a moment that does not come, so that the std::min in MoveTo passes it over;
// TimescaleFor uses it as the largest int64_t.
constexpr int64_t Never = std::numeric_limits<int64_t>::max();

// Output buffered in a string and written to the device in large pieces.
class Sink {
public:
    explicit Sink(QIODevice &out) : out_(out) { buffer_.reserve(FlushAt * 2); }

    void Put(std::string_view text)
    {
        buffer_.append(text);
        if (buffer_.size() >= FlushAt)
            Flush();
    }
    // Only the string overload looks at the buffer's size. Single characters and numbers pile up
    // until the next string, which the spare room reserved above allows for.
    void Put(char c) { buffer_.push_back(c); }
    void PutInt(int64_t value)
    {
        // An int64_t takes at most 20 characters with its sign, so the conversion cannot run out
        // of room.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        buffer_.append(text, end);
    }
    // Shortest text that reads back as the same double, whatever the locale.
    void PutDouble(double value)
    {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        buffer_.append(text, end);
    }
    void PutFixed(double value, int decimals)
    {
        char text[64];
        const auto end =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
        buffer_.append(text, end);
    }
    // A short write counts as a failure. After one, later text is dropped instead of written, so
    // the output has no hole in its middle, and the buffer is emptied either way so that it does
    // not grow.
    void Flush()
    {
        if (!buffer_.empty() && !failed_) {
            const auto size = static_cast<qint64>(buffer_.size());
            failed_ = out_.write(buffer_.data(), size) != size;
        }
        buffer_.clear();
    }
    bool Failed() const { return failed_; }

private:
    QIODevice &out_;
    std::string buffer_;
    bool failed_ = false;
};

// Both callers ask state.Known(dac) first: a code means a value only together with its range.
double ValueOf(const OutputState &state, int dac)
{
    return board::RangeValue(state.range[dac], state.code[dac]);
}

// Printable characters only, and no '$' that could end a VCD section early nor '#' that a
// reader could take for a time.
std::string CommentText(std::string_view text)
{
    // Works byte by byte, so a letter that UTF-8 stores in two bytes becomes two question marks.
    // Line breaks are replaced too, which keeps a CSV comment on its own line.
    std::string clean;
    for (const char c : text)
        clean.push_back(c >= ' ' && c <= '~' && c != '$' && c != '#' ? c : '?');
    return clean;
}

std::string Seconds(double seconds)
{
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end) + " s";
}

// What both writers share: the events turned into the moments at which what the file shows
// changed. Events at one cycle make one moment; an underrun's end and the trigger are moments
// of their own when no event falls on them. Each writer says what changed at each moment.
class ChangeWriter : public TraceWriter {
public:
    explicit ChangeWriter(QIODevice &out) : sink_(out) {}

    void Begin(const TraceHeader &header) final
    {
        // Start reads the header and the state, so both are set before it runs. Nothing here
        // clears error_ or shownAny_: a writer serves one file.
        header_ = header;
        state_ = header.entering;
        moment_ = lastEvent_ = header.startCycle;
        // A trigger at or before the start counts as passed, or MoveTo would step back in time to
        // it. The VCD trigger wire is then 1 from the first moment.
        triggered_ = header.trigger && *header.trigger <= header.startCycle;
        if (header.clockHz == 0)
            Fail("the card's clock is not known");
        else if (header.endCycle < header.startCycle)
            Fail("the span ends before it starts");
        if (error_.empty())
            Start();
        if (!error_.empty())
            sink_.Flush();
    }

    void Add(const Event &event) final
    {
        if (!error_.empty())
            return;
        // Several events may share a cycle. Since lastEvent_ starts at the span's start, an event
        // before the span is refused here as well.
        if (event.cycle < lastEvent_) {
            Fail("an event at card cycle " + std::to_string(event.cycle) +
                 " came after one at cycle " + std::to_string(lastEvent_) +
                 ": the record is out of order");
            return;
        }
        // The end is exclusive: an event exactly at endCycle is refused too.
        if (event.cycle >= header_.endCycle) {
            Fail("an event at card cycle " + std::to_string(event.cycle) +
                 " lies past the end of the file at cycle " + std::to_string(header_.endCycle));
            return;
        }
        lastEvent_ = event.cycle;
        // Must come before the state changes, as it shows the moment being left with the values
        // that held there. With events at cycles 10, 10 and 15, the first two are both applied to
        // moment 10, and Show(10) runs once, when 15 arrives.
        MoveTo(std::max(event.cycle, header_.startCycle));
        // An underrun that starts during another extends it: one to cycle 150 and one to 170 end
        // together at 170. One that starts just where the last ended leaves no gap, because MoveTo
        // clears the flag and this sets it again before the moment is shown.
        if (event.kind == EventKind::Underrun) {
            underrunEnd_ =
                underrun_ ? std::max(underrunEnd_, UnderrunEnd(event)) : UnderrunEnd(event);
            underrun_ = true;
        } else if (Concerns(event)) {
            Apply(state_, event);
        }
    }

    void End(int64_t endCycle) final
    {
        if (!error_.empty())
            return;
        // The file may end earlier than the header said, but not before a moment already begun nor
        // after the header's end.
        if (endCycle < moment_ || endCycle > header_.endCycle) {
            Fail("the file cannot end at card cycle " + std::to_string(endCycle));
            return;
        }
        // MoveTo shows the moments before the end, and Show the one at the end itself, where an
        // underrun may stop or the trigger may lie. Finish comes last, as the formats compare its
        // cycle with what was last written.
        MoveTo(endCycle);
        Show(moment_);
        Finish(endCycle);
        // The last piece reaches the device here, so the check for a failed write has to follow.
        sink_.Flush();
        if (sink_.Failed() && error_.empty())
            Fail("the data could not be written");
    }

    std::string Error() const final
    {
        // A failed write is reported even before End has turned it into error_.
        if (error_.empty() && sink_.Failed())
            return "the data could not be written";
        return error_;
    }

protected:
    // The file's head and its first moment's values.
    virtual void Start() = 0;
    // What changed at `cycle` since the last moment shown (everything at the first one).
    virtual void Show(int64_t cycle) = 0;
    // The file ends at `cycle` (after the moment there was shown).
    virtual void Finish(int64_t cycle) = 0;
    // Whether an event changes what this file shows.
    virtual bool Concerns(const Event &event) const = 0;

    // Keeps the first reason. Once it is set, Add and End return at once.
    void Fail(std::string why)
    {
        if (error_.empty())
            error_ = std::move(why);
    }

    Sink sink_;
    TraceHeader header_;
    OutputState state_;     // the outputs at the current moment
    bool underrun_ = false; // the FIFO underruns at the current moment
    bool triggered_ = false;
    bool shownAny_ = false; // the first moment was shown

private:
    // Moves to `cycle`: the moments before it (its underrun's end, the trigger) are shown.
    void MoveTo(int64_t cycle)
    {
        // Each turn shows the moment before the next stop, then flips the flag that changes there.
        // With an underrun until 150 and a trigger at 170, MoveTo(200) steps to 150 and clears the
        // underrun, steps to 170 and sets the trigger, then steps to 200. If both stops share a
        // cycle, both flags change in one moment. A turn uses up at least one stop, so the loop
        // ends.
        for (;;) {
            const int64_t underrunEnd = underrun_ ? underrunEnd_ : Never;
            const int64_t trigger = header_.trigger && !triggered_ ? *header_.trigger : Never;
            const int64_t next = std::min(underrunEnd, trigger);
            if (next > cycle)
                break;
            Step(next);
            if (next == underrunEnd)
                underrun_ = false;
            if (next == trigger)
                triggered_ = true;
        }
        Step(cycle);
    }
    void Step(int64_t cycle)
    {
        // Staying at the same cycle shows nothing, which is what joins simultaneous events into
        // one moment.
        if (cycle != moment_) {
            Show(moment_);
            moment_ = cycle;
        }
    }

    int64_t moment_ = 0; // the moment that the events now coming make up
    int64_t lastEvent_ = 0;
    // Holds a meaning only while underrun_ is true.
    int64_t underrunEnd_ = 0;
    std::string error_;
};

// Writes a full row at the first moment, at each later moment where a column differs from the last
// row, and at the end. A row's values hold until the time of the next one; an unknown value leaves
// its cell empty.
class CsvWriter final : public ChangeWriter {
public:
    using ChangeWriter::ChangeWriter;

private:
    void Start() override
    {
        // With a trigger inside the span, the rows before it get negative times.
        zero_ = header_.trigger.value_or(header_.zeroCycle);
        // Decimals enough to tell one cycle from the next.
        for (uint64_t resolution = 1'000'000'000; resolution < header_.clockHz; resolution *= 10)
            ++decimals_;
        sink_.Put("# cardscope: board ");
        sink_.PutInt(static_cast<int64_t>(header_.board));
        sink_.Put(" \"");
        sink_.Put(CommentText(header_.boardName));
        sink_.Put("\", base clock ");
        sink_.PutInt(header_.clockHz);
        sink_.Put(" Hz");
        if (!header_.date.empty()) {
            sink_.Put(", written ");
            sink_.Put(CommentText(header_.date));
        }
        if (header_.trigger) {
            sink_.Put("\n# time 0: the trigger, at card cycle ");
            sink_.PutInt(*header_.trigger);
            if (!header_.triggerDate.empty()) {
                sink_.Put(" (");
                sink_.Put(CommentText(header_.triggerDate));
                sink_.Put(")");
            }
        } else if (!header_.zeroName.empty()) {
            sink_.Put("\n# time 0: ");
            sink_.Put(CommentText(header_.zeroName));
            sink_.Put(" (no trigger), at card cycle ");
            sink_.PutInt(zero_);
            if (!header_.zeroDate.empty()) {
                sink_.Put(" (");
                sink_.Put(CommentText(header_.zeroDate));
                sink_.Put(")");
            }
        } else {
            sink_.Put("\n# time 0: card cycle ");
            sink_.PutInt(zero_);
            sink_.Put(" (no trigger)");
        }
        sink_.Put("\n# time in seconds from time 0; each DAC in the unit of its range");
        if (header_.portA)
            sink_.Put("; Port A's lines 7-0 in hex");
        sink_.Put("; underrun 1 while the FIFO ran empty\n");
        sink_.Put("time (s)");
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            // The heading names one unit for the whole column: the header's own if given, else
            // that of the range held at the start, else V when that range is unknown.
            std::string unit = header_.units[d];
            if (unit.empty())
                unit = header_.entering.rangeKnown[d]
                           ? std::string(board::RangeOf(header_.entering.range[d]).unit)
                           : std::string("V");
            sink_.Put(",DAC ");
            sink_.PutInt(d);
            sink_.Put(" (");
            sink_.Put(unit);
            sink_.Put(")");
        }
        if (header_.portA)
            sink_.Put(",Port A (hex)");
        sink_.Put(",underrun\n");
    }

    // The bound on event.dac is tested first because it guards the index into dacs. Underrun is
    // handled in Add before this is asked. An event refused here still moves the time on, but
    // leaves the state alone.
    bool Concerns(const Event &event) const override
    {
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
        case EventKind::Range:
            return event.dac < DacCount && header_.dacs[event.dac];
        case EventKind::PortA:
            return header_.portA;
        case EventKind::PowerUp:
            return true;
        case EventKind::Underrun:
            return false;
        }
        return false;
    }

    // Whether a column differs from the last row.
    bool Changed() const
    {
        if (underrun_ != rowUnderrun_)
            return true;
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            // Code and range count only while the value is known, since an unknown one is an empty
            // cell whatever numbers lie beneath. They are compared as codes, so a change of range
            // gives a row even if the value comes out the same.
            if (state_.Known(d) != row_.Known(d) ||
                (state_.Known(d) &&
                 (state_.code[d] != row_.code[d] || state_.range[d] != row_.range[d])))
                return true;
        }
        // Only the low eight bits appear in the column, so a change in the higher bits makes no
        // row.
        return header_.portA &&
               (state_.portAKnown != row_.portAKnown ||
                (state_.portAKnown && (state_.portA & 0xFF) != (row_.portA & 0xFF)));
    }

    void Show(int64_t cycle) override
    {
        if (shownAny_ && !Changed())
            return;
        Row(cycle);
    }

    // A row already written at this cycle is not repeated, so an empty span gives a single row.
    // With rows at cycles 0 and 40 and an end at 100, the values of 40 are written once more at
    // 100.
    void Finish(int64_t cycle) override
    {
        // The last values hold to the end of the span.
        if (cycle > lastRow_)
            Row(cycle);
    }

    void Row(int64_t cycle)
    {
        // At a clock of 50 MHz with time 0 at cycle 1000, cycle 1050 is written as 0.000001000 and
        // cycle 950 as -0.000001000.
        sink_.PutFixed(static_cast<double>(cycle - zero_) / header_.clockHz, decimals_);
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            // The comma is written even for an unknown value, which keeps the later columns under
            // their headings.
            sink_.Put(',');
            if (state_.Known(d))
                sink_.PutDouble(ValueOf(state_, d));
        }
        if (header_.portA) {
            sink_.Put(',');
            if (state_.portAKnown) {
                static constexpr std::string_view Digits = "0123456789ABCDEF";
                sink_.Put("0x");
                sink_.Put(Digits[state_.portA >> 4 & 0xFu]);
                sink_.Put(Digits[state_.portA & 0xFu]);
            }
        }
        sink_.Put(underrun_ ? ",1\n" : ",0\n");
        // Changed compares against this copy, so it must be taken with each row and at no other
        // time.
        row_ = state_;
        rowUnderrun_ = underrun_;
        lastRow_ = cycle;
        shownAny_ = true;
    }

    int64_t zero_ = 0;
    // Start adds a digit for a clock above 1 GHz: 9 digits at 1 GHz, 10 at 2 GHz.
    int decimals_ = MinTimeDecimals;
    OutputState row_; // the outputs as the last row wrote them
    bool rowUnderrun_ = false;
    int64_t lastRow_ = std::numeric_limits<int64_t>::min();
};

// Writes a variable only where its value differs from the one last written. Show and Start must
// select the same variables, as a change may name only an id that the head declared.
class VcdWriter final : public ChangeWriter {
public:
    using ChangeWriter::ChangeWriter;

private:
    // The value of a real variable as last written; NaN: none yet.
    struct Real {
        std::string id;
        double written = std::numeric_limits<double>::quiet_NaN();
    };
    // A one-bit wire: '0', '1' or 'x'; 0 before its first value.
    struct Wire {
        std::string id;
        char written = 0;
    };

    void Start() override
    {
        // Chosen before any text is put, so that a span which cannot be timed leaves the device
        // untouched.
        const std::optional<VcdTimescale> timescale =
            TimescaleFor(header_.clockHz, header_.endCycle - header_.startCycle);
        if (!timescale) {
            Fail("a VCD file cannot time " +
                 Seconds(static_cast<double>(header_.endCycle - header_.startCycle) /
                         header_.clockHz) +
                 " at a clock of " + std::to_string(header_.clockHz) +
                 " Hz: record a shorter span");
            return;
        }
        timescale_ = *timescale;
        // One printable character each, none that reads as a time or a keyword.
        char next = '!';
        // Hands out ! and ", skips # and $, and goes on from %. Up to ~ that makes 92 ids, the
        // limit on the number of variables.
        auto id = [&next] {
            while (next == '#' || next == '$')
                ++next;
            return std::string(1, next++);
        };
        for (Wire &line : lines_)
            line.id = id();
        driven_.id = id();
        // DACs that are not selected take ids too, so a variable keeps its id whatever the
        // selection.
        for (int d = 0; d < DacCount; ++d) {
            values_[d].id = id();
            codes_[d].id = id();
            ranges_[d].id = id();
        }
        underrunWire_.id = id();
        triggerWire_.id = id();

        if (!header_.date.empty()) {
            sink_.Put("$date\n  ");
            sink_.Put(CommentText(header_.date));
            sink_.Put("\n$end\n");
        }
        sink_.Put("$version\n  cardscope\n$end\n$comment\n  board ");
        sink_.PutInt(static_cast<int64_t>(header_.board));
        sink_.Put(" \"");
        sink_.Put(CommentText(header_.boardName));
        sink_.Put("\", base clock ");
        sink_.PutInt(header_.clockHz);
        sink_.Put(" Hz; time 0 is card cycle ");
        sink_.PutInt(header_.startCycle);
        if (header_.trigger) {
            sink_.Put(".\n  The trigger: card cycle ");
            sink_.PutInt(*header_.trigger);
            sink_.Put(", ");
            sink_.Put(Seconds(static_cast<double>(*header_.trigger - header_.startCycle) /
                              header_.clockHz));
            sink_.Put(" from time 0");
            if (!header_.triggerDate.empty()) {
                sink_.Put(" (");
                sink_.Put(CommentText(header_.triggerDate));
                sink_.Put(")");
            }
            sink_.Put("; the trigger wire rises there");
        }
        sink_.Put(".\n  DAC values in the unit of each range (ranges 0-3 V, 4-6 mA); code and "
                  "range as numbers.\n$end\n");
        sink_.Put("$timescale ");
        sink_.Put(timescale_.text);
        sink_.Put(" $end\n$scope module board");
        sink_.PutInt(static_cast<int64_t>(header_.board));
        sink_.Put(" $end\n$scope module porta $end\n");
        for (int line = 0; line < PortALineCount; ++line)
            Var("wire 1", lines_[line].id, "line" + std::to_string(line));
        Var("wire 1", driven_.id, "driven");
        sink_.Put("$upscope $end\n");
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            sink_.Put("$scope module dac");
            sink_.PutInt(d);
            sink_.Put(" $end\n");
            Var("real 64", values_[d].id, "value");
            Var("real 64", codes_[d].id, "code");
            Var("real 64", ranges_[d].id, "range");
            sink_.Put("$upscope $end\n");
        }
        Var("wire 1", underrunWire_.id, "underrun");
        if (header_.trigger)
            Var("wire 1", triggerWire_.id, "trigger");
        sink_.Put("$upscope $end\n$enddefinitions $end\n");
    }

    // Port A's wires are in the file whatever header_.portA says, so its events count without
    // asking.
    bool Concerns(const Event &event) const override
    {
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
        case EventKind::Range:
            return event.dac < DacCount && header_.dacs[event.dac];
        case EventKind::PortA:
        case EventKind::PowerUp:
            return true;
        case EventKind::Underrun:
            return false;
        }
        return false;
    }

    void Show(int64_t cycle) override
    {
        // The changes are collected first because the time line has to stand before them, and a
        // moment without changes gets none.
        changes_.clear();
        for (int line = 0; line < PortALineCount; ++line)
            Note(lines_[line], !state_.portAKnown                 ? 'x'
                               : (state_.portA >> line & 1u) != 0 ? '1'
                                                                  : '0');
        Note(driven_, !state_.portAKnown ? 'x' : (state_.portA & PortADrivenBit) != 0 ? '1' : '0');
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            // A real has no unknown value: it starts with the first known one.
            if (state_.Known(d))
                Note(values_[d], ValueOf(state_, d));
            // Code and range are each written as soon as they are known, even while the value
            // still lacks the other.
            if (state_.codeKnown[d])
                Note(codes_[d], state_.code[d]);
            if (state_.rangeKnown[d])
                Note(ranges_[d], state_.range[d]);
        }
        Note(underrunWire_, underrun_ ? '1' : '0');
        if (header_.trigger)
            Note(triggerWire_, triggered_ ? '1' : '0');
        if (changes_.empty())
            return;
        Time(cycle);
        // The first values go in a $dumpvars section. It is not empty, as the wires have no
        // written value yet and so are all noted.
        if (!shownAny_)
            sink_.Put("$dumpvars\n");
        sink_.Put(changes_);
        if (!shownAny_)
            sink_.Put("$end\n");
        shownAny_ = true;
    }

    void Finish(int64_t cycle) override
    {
        // Readers that sample the file (sigrok) take the values up to the last time.
        Time(cycle);
    }

    void Var(std::string_view kind, const std::string &id, const std::string &name)
    {
        sink_.Put("$var ");
        sink_.Put(kind);
        sink_.Put(' ');
        sink_.Put(id);
        sink_.Put(' ');
        sink_.Put(name);
        sink_.Put(" $end\n");
    }

    void Note(Wire &wire, char value)
    {
        if (wire.written == value)
            return;
        // A wire's id follows its value directly, as in 1!, while a real needs a blank between
        // them, as in r2.5 %.
        changes_.push_back(value);
        changes_ += wire.id;
        changes_.push_back('\n');
        wire.written = value;
    }

    void Note(Real &real, double value)
    {
        // NaN compares unequal to every number, so the first value gets through.
        if (real.written == value)
            return;
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        changes_.push_back('r');
        changes_.append(text, end);
        changes_.push_back(' ');
        changes_ += real.id;
        changes_.push_back('\n');
        real.written = value;
    }

    // A time line, when the time moved on.
    void Time(int64_t cycle)
    {
        const int64_t t =
            UnitsOf(cycle - header_.startCycle, header_.clockHz, timescale_.unitsPerSecond);
        // Reached when the file ends at the time of the last change; the line would only repeat.
        if (t == lastTime_)
            return;
        sink_.Put('#');
        sink_.PutInt(t);
        sink_.Put('\n');
        lastTime_ = t;
    }

    VcdTimescale timescale_;
    std::array<Wire, PortALineCount> lines_;
    Wire driven_, underrunWire_, triggerWire_;
    std::array<Real, DacCount> values_, codes_, ranges_;
    std::string changes_; // one moment's changes
    // Times count from the start and are not negative, so -1 lets the line for time 0 be written.
    int64_t lastTime_ = -1;
};

} // namespace

// The writer keeps a reference to the device, which must outlive it. The output is complete only
// after End, as destroying the writer flushes nothing.
std::unique_ptr<TraceWriter> MakeCsvWriter(QIODevice &out)
{
    return std::make_unique<CsvWriter>(out);
}

std::unique_ptr<TraceWriter> MakeVcdWriter(QIODevice &out)
{
    return std::make_unique<VcdWriter>(out);
}

std::optional<VcdTimescale> TimescaleFor(uint32_t clockHz, int64_t spanCycles)
{
    static constexpr std::array<const char *, 3> multiples{"1", "10", "100"};
    static constexpr std::array<const char *, 6> units{"s", "ms", "us", "ns", "ps", "fs"};
    auto text = [](int exponent) {
        // 10^exponent units per second: 1 s, 100 ms, 10 ms, 1 ms, 100 us, ...
        const int unit = (exponent + 2) / 3;
        // For exponent 7 the unit index is 3 (ns) and the multiple index 9 - 7 = 2, which gives
        // 100 ns.
        const int multiple = 3 * unit - exponent;
        return std::string(multiples[static_cast<size_t>(multiple)]) + " " +
               units[static_cast<size_t>(unit)];
    };
    if (clockHz == 0 || spanCycles < 0)
        return std::nullopt;
    std::array<uint64_t, MaxUnitExponent + 1> perSecond{};
    perSecond[0] = 1;
    for (size_t e = 1; e < perSecond.size(); ++e)
        perSecond[e] = perSecond[e - 1] * 10;
    int exponent = RoundedExponent;
    for (int e = 0; e <= MaxUnitExponent; ++e) {
        // The coarsest unit that divides a cycle evenly wins. At 50 MHz that is exponent 8, or 10
        // ns, two units a cycle. At 30 MHz the factor 3 rules out every power of ten, and the
        // rounded exponent stays.
        if (perSecond[static_cast<size_t>(e)] % clockHz == 0) {
            exponent = e;
            break;
        }
    }
    // The span's last time, and one second more, fit in an int64.
    auto fits = [&](int e) {
        // Dividing the limit instead of multiplying the span avoids an overflow in the test
        // itself. At 1 ps, the span's whole seconds plus one may reach 9223372.
        const auto whole = static_cast<uint64_t>(spanCycles / clockHz) + 1;
        return whole <= static_cast<uint64_t>(Never) / perSecond[static_cast<size_t>(e)];
    };
    // Goes to coarser units until the span fits, but stops before a unit gets longer than a cycle,
    // where two cycles could share a time. At 30 MHz it tries exponents 12 down to 8. The last
    // field tells whether cycles still fall on whole units.
    for (int e = exponent; e >= 0 && perSecond[static_cast<size_t>(e)] >= clockHz; --e) {
        if (fits(e))
            return VcdTimescale{text(e), perSecond[static_cast<size_t>(e)],
                                perSecond[static_cast<size_t>(e)] % clockHz == 0};
    }
    return std::nullopt;
}

int64_t UnitsOf(int64_t cycles, uint32_t clockHz, uint64_t unitsPerSecond)
{
    // cycles * unitsPerSecond / clockHz, rounded, without a product that overflows: whole
    // seconds, then the rest of a second as rest * (q + r / clockHz), where rest * r stays
    // below clockHz squared.
    const auto seconds = static_cast<uint64_t>(cycles / clockHz);
    // Cycles must not be negative nor the clock zero. For 100 cycles at 30 MHz in ps, q is 33333
    // and r is 10000000: rest * q gives 3333300, the rounded remainder 33, together 3333333.
    const auto rest = static_cast<uint64_t>(cycles % clockHz);
    const uint64_t q = unitsPerSecond / clockHz, r = unitsPerSecond % clockHz;
    return static_cast<int64_t>(seconds * unitsPerSecond + rest * q +
                                (rest * r + clockHz / 2) / clockHz);
}

QString WallClockOf(int64_t cycle, int64_t nowCycle, uint32_t clockHz, const QDateTime &now)
{
    constexpr double MsPerSecond = 1000;
    // A cycle later than nowCycle gives a negative age and so a time after now. 75000000 cycles
    // back at 50 MHz is 1.5 s, or 1500 ms.
    const double ago = static_cast<double>(nowCycle - cycle) / std::max<uint32_t>(clockHz, 1);
    return now.toUTC().addMSecs(-std::llround(ago * MsPerSecond)).toString(Qt::ISODateWithMs);
}

Capture TakeCapture(const Timeline &timeline, int64_t begin, int64_t end)
{
    Capture capture;
    // Compared before begin is moved up to the raw data, after which the difference would be gone.
    capture.clipped = begin < timeline.RawFrom();
    begin = std::max(begin, timeline.RawFrom());
    // An end before the start becomes an empty span, which Begin accepts.
    end = std::max(end, begin);
    const uint64_t first = timeline.LowerBound(begin);
    const uint64_t last = timeline.LowerBound(end);
    capture.header.clockHz = timeline.ClockHz();
    capture.header.startCycle = begin;
    capture.header.endCycle = end;
    capture.header.zeroCycle = begin;
    capture.header.entering = timeline.StateBefore(first);
    // The underrun stretches as the record timed them, merged in by time.
    std::vector<Event> underruns;
    for (const Gap &gap : timeline.Gaps()) {
        if (gap.to <= begin || gap.from >= end)
            continue;
        // A stretch already under way is cut to start at begin: one from 80 to 130 in a capture
        // from 100 becomes an event at 100 lasting 30. The length is capped at what 32 bits hold.
        const int64_t from = std::max(gap.from, begin);
        underruns.push_back({from,
                             static_cast<uint32_t>(std::min<int64_t>(gap.to - from, UINT32_MAX)), 0,
                             0, EventKind::Underrun});
    }
    capture.events.reserve(static_cast<size_t>(last - first) + underruns.size());
    size_t u = 0;
    for (uint64_t i = first; i < last; ++i) {
        const Event &event = timeline.At(i);
        // At the same cycle the underrun goes first. The merge keeps time order, without which Add
        // would refuse the events.
        while (u < underruns.size() && underruns[u].cycle <= event.cycle)
            capture.events.push_back(underruns[u++]);
        // The record's own underrun events are left out, as the gaps above stand for them.
        if (event.kind != EventKind::Underrun)
            capture.events.push_back(event);
    }
    while (u < underruns.size())
        capture.events.push_back(underruns[u++]);
    return capture;
}

void WriteCapture(const Capture &capture, TraceWriter &writer)
{
    // Returns no result: a writer that failed ignores the remaining calls, and the caller asks it
    // afterwards.
    writer.Begin(capture.header);
    for (const Event &event : capture.events)
        writer.Add(event);
    writer.End(capture.header.endCycle);
}

std::optional<QString> WriteCaptureTo(QIODevice &out, const Capture &capture,
                                      std::unique_ptr<TraceWriter> (*make)(QIODevice &))
{
    const std::unique_ptr<TraceWriter> writer = make(out);
    WriteCapture(capture, *writer);
    if (writer->Failed())
        return QString::fromStdString(writer->Error());
    return std::nullopt;
}

// QSaveFile collects the data in a temporary file and commit() renames it to the path, so an
// existing file stays whole if a step before that fails. Returns the message to show, or nothing
// on success.
std::optional<QString>
SaveAtomically(const QString &path, const std::function<std::optional<QString>(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not save %1: %2").arg(path, file.errorString());
    std::optional<QString> failed = write(file);
    // What the device still buffers is written now: commit() does not fail on a short write
    // there (Qt 6.4), and would rename a file cut short by a full disk.
    if (!failed && !file.flush())
        failed = QStringLiteral("the data could not be written");
    if (failed) {
        // A device that failed says why (a full disk); otherwise the writer does.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString() : *failed;
        // Comes after the reason was read, as cancelling sets an error of its own. The temporary
        // file is then dropped and the path keeps its old content.
        file.cancelWriting();
        return QStringLiteral("Could not save %1: %2").arg(path, reason);
    }
    if (!file.commit())
        return QStringLiteral("Could not save %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

} // namespace cardscope
