#include "cardscope/Writers.h"

#include "board/Ranges.h"

#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace cardscope {
namespace {

constexpr size_t FlushAt = 1 << 16; // bytes buffered before a write to the device
constexpr int TimeDecimals = 9;     // CSV seconds: nanoseconds
constexpr int CodeBits = 16;
constexpr int RangeBits = 3;
constexpr int MaxUnitExponent = 15; // 1 fs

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
    void Put(char c) { buffer_.push_back(c); }
    void PutInt(int64_t value)
    {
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
        char text[48];
        const auto end =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
        buffer_.append(text, end);
    }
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

double ValueOf(const OutputState &state, int dac)
{
    return board::RangeValue(state.range[dac], state.code[dac]);
}

// Whether an event changes what a file with these DACs shows.
bool Concerns(const Event &event, const TraceHeader &header)
{
    switch (event.kind) {
    case EventKind::Played:
    case EventKind::Set:
    case EventKind::Range:
        return event.dac < DacCount && header.dacs[event.dac];
    case EventKind::PortA:
        return header.portA;
    case EventKind::PowerUp:
        return true;
    case EventKind::Underrun:
        return false;
    }
    return false;
}

class CsvWriter final : public TraceWriter {
public:
    explicit CsvWriter(QIODevice &out) : sink_(out) {}

    void Begin(const TraceHeader &header) override
    {
        header_ = header;
        state_ = header.entering;
        sink_.Put("time (s)");
        for (int d = 0; d < DacCount; ++d) {
            if (!header.dacs[d])
                continue;
            std::string unit = header.units[d];
            if (unit.empty())
                unit = header.entering.rangeKnown[d]
                           ? std::string(board::RangeOf(header.entering.range[d]).unit)
                           : std::string("V");
            sink_.Put(",DAC ");
            sink_.PutInt(d);
            sink_.Put(" (");
            sink_.Put(unit);
            sink_.Put(")");
        }
        if (header.portA)
            sink_.Put(",Port A");
        sink_.Put('\n');
        rowCycle_ = header.startCycle;
        rowPending_ = true;
    }

    void Add(const Event &event, uint32_t) override
    {
        if (!Concerns(event, header_))
            return;
        if (rowPending_ && event.cycle != rowCycle_)
            Row();
        Apply(state_, event);
        rowCycle_ = std::max(event.cycle, header_.startCycle);
        rowPending_ = true;
    }

    void End(int64_t endCycle) override
    {
        if (rowPending_)
            Row();
        // The last values hold to the end of the span.
        if (endCycle > lastRow_) {
            rowCycle_ = endCycle;
            Row();
        }
        sink_.Flush();
    }

    bool Failed() const override { return sink_.Failed(); }

private:
    void Row()
    {
        sink_.PutFixed(static_cast<double>(rowCycle_ - header_.startCycle) / header_.clockHz,
                       TimeDecimals);
        for (int d = 0; d < DacCount; ++d) {
            if (!header_.dacs[d])
                continue;
            sink_.Put(',');
            if (state_.Known(d))
                sink_.PutDouble(ValueOf(state_, d));
        }
        if (header_.portA) {
            sink_.Put(',');
            if (state_.portAKnown)
                sink_.PutInt(state_.portA & board::PortALines);
        }
        sink_.Put('\n');
        lastRow_ = rowCycle_;
        rowPending_ = false;
    }

    Sink sink_;
    TraceHeader header_;
    OutputState state_;
    int64_t rowCycle_ = 0;
    int64_t lastRow_ = -1;
    bool rowPending_ = false;
};

// Printable characters only, and no '$' that could end a VCD section early.
std::string CommentText(std::string_view text)
{
    std::string clean;
    for (const char c : text)
        clean.push_back(c >= ' ' && c <= '~' && c != '$' ? c : '?');
    return clean;
}

class VcdWriter final : public TraceWriter {
public:
    explicit VcdWriter(QIODevice &out) : sink_(out) {}

    void Begin(const TraceHeader &header) override
    {
        header_ = header;
        header_.portA = true;
        state_ = header.entering;
        timescale_ = TimescaleFor(header.clockHz);
        char next = '!';
        auto id = [&next] {
            std::string text(1, next);
            ++next;
            return text;
        };
        for (std::string &line : lineIds_)
            line = id();
        drivenId_ = id();
        for (int d = 0; d < DacCount; ++d) {
            codeIds_[d] = id();
            valueIds_[d] = id();
            rangeIds_[d] = id();
        }
        underrunId_ = id();

        if (!header.date.empty()) {
            sink_.Put("$date\n  ");
            sink_.Put(CommentText(header.date));
            sink_.Put("\n$end\n");
        }
        sink_.Put("$version\n  cardscope\n$end\n$comment\n  board ");
        sink_.PutInt(static_cast<int64_t>(header.board));
        sink_.Put(" \"");
        sink_.Put(CommentText(header.boardName));
        sink_.Put("\", base clock ");
        sink_.PutInt(header.clockHz);
        sink_.Put(" Hz; DAC values in the unit of each range (0-3 V, 4-6 mA)\n$end\n");
        sink_.Put("$timescale ");
        sink_.Put(timescale_.text);
        sink_.Put(" $end\n$scope module board");
        sink_.PutInt(static_cast<int64_t>(header.board));
        sink_.Put(" $end\n$scope module porta $end\n");
        for (int line = 0; line < PortALineCount; ++line) {
            sink_.Put("$var wire 1 ");
            sink_.Put(lineIds_[line]);
            sink_.Put(" line");
            sink_.PutInt(line);
            sink_.Put(" $end\n");
        }
        Var("wire 1", drivenId_, "driven");
        sink_.Put("$upscope $end\n");
        for (int d = 0; d < DacCount; ++d) {
            if (!header.dacs[d])
                continue;
            sink_.Put("$scope module dac");
            sink_.PutInt(d);
            sink_.Put(" $end\n");
            Var("wire 16", codeIds_[d], "code");
            Var("real 64", valueIds_[d], "value");
            Var("wire 3", rangeIds_[d], "range");
            sink_.Put("$upscope $end\n");
        }
        Var("wire 1", underrunId_, "underrun");
        sink_.Put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
        for (int line = 0; line < PortALineCount; ++line)
            Line(line);
        Driven();
        for (int d = 0; d < DacCount; ++d) {
            if (!header.dacs[d])
                continue;
            Code(d);
            Range(d);
            Value(d);
        }
        sink_.Put('0');
        sink_.Put(underrunId_);
        sink_.Put('\n');
        sink_.Put("$end\n");
        written_ = state_;
        lastTime_ = 0;
    }

    void Add(const Event &event, uint32_t divider) override
    {
        CloseUnderrunBefore(event.cycle);
        if (event.kind == EventKind::Underrun) {
            const int64_t end = UnderrunEnd(event, divider);
            if (underrun_) {
                underrunEnd_ = std::max(underrunEnd_, end);
            } else {
                Time(event.cycle);
                sink_.Put('1');
                sink_.Put(underrunId_);
                sink_.Put('\n');
                underrun_ = true;
                underrunEnd_ = end;
            }
            return;
        }
        if (!Concerns(event, header_))
            return;
        Time(event.cycle);
        Apply(state_, event);
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
            // Every point, also one that repeats the code: the file holds all that was played.
            Code(event.dac);
            Value(event.dac);
            break;
        case EventKind::Range:
            Range(event.dac);
            Value(event.dac);
            break;
        case EventKind::PowerUp:
            for (int d = 0; d < DacCount; ++d) {
                if (!header_.dacs[d])
                    continue;
                Code(d);
                Range(d);
                Value(d);
            }
            break;
        case EventKind::PortA:
            for (int line = 0; line < PortALineCount; ++line)
                if (!written_.portAKnown || ((written_.portA ^ state_.portA) >> line & 1u) != 0)
                    Line(line);
            if (!written_.portAKnown || ((written_.portA ^ state_.portA) & PortADrivenBit) != 0)
                Driven();
            written_.portA = state_.portA;
            written_.portAKnown = true;
            break;
        case EventKind::Underrun:
            break;
        }
    }

    void End(int64_t endCycle) override
    {
        CloseUnderrunBefore(endCycle + 1);
        Time(endCycle);
        sink_.Flush();
    }

    bool Failed() const override { return sink_.Failed(); }

private:
    void Var(std::string_view kind, const std::string &id, std::string_view name)
    {
        sink_.Put("$var ");
        sink_.Put(kind);
        sink_.Put(' ');
        sink_.Put(id);
        sink_.Put(' ');
        sink_.Put(name);
        sink_.Put(" $end\n");
    }

    // The time of a cycle in the file's unit, from the start.
    int64_t Units(int64_t cycle) const
    {
        const int64_t offset = cycle - header_.startCycle;
        const auto perSecond = static_cast<int64_t>(timescale_.unitsPerSecond);
        const int64_t seconds = offset / header_.clockHz;
        const int64_t rest = offset % header_.clockHz;
        if (timescale_.exact)
            return seconds * perSecond + rest * (perSecond / header_.clockHz);
        // Rounded to the nearest unit when a cycle is not a whole number of them.
        return seconds * perSecond + std::llround(static_cast<double>(rest) *
                                                  static_cast<double>(perSecond) / header_.clockHz);
    }

    void Time(int64_t cycle)
    {
        const int64_t t = Units(std::max(cycle, header_.startCycle));
        if (t <= lastTime_)
            return;
        sink_.Put('#');
        sink_.PutInt(t);
        sink_.Put('\n');
        lastTime_ = t;
    }

    void CloseUnderrunBefore(int64_t cycle)
    {
        if (underrun_ && underrunEnd_ <= cycle) {
            Time(underrunEnd_);
            sink_.Put('0');
            sink_.Put(underrunId_);
            sink_.Put('\n');
            underrun_ = false;
        }
    }

    void Bits(uint32_t value, int bits, const std::string &id)
    {
        char text[40];
        text[0] = 'b';
        for (int i = 0; i < bits; ++i)
            text[1 + i] = (value >> (bits - 1 - i) & 1u) != 0 ? '1' : '0';
        sink_.Put(std::string_view(text, static_cast<size_t>(bits + 1)));
        sink_.Put(' ');
        sink_.Put(id);
        sink_.Put('\n');
    }

    void Code(int dac)
    {
        if (state_.codeKnown[dac])
            Bits(state_.code[dac], CodeBits, codeIds_[dac]);
        else {
            sink_.Put("bx ");
            sink_.Put(codeIds_[dac]);
            sink_.Put('\n');
        }
    }

    void Range(int dac)
    {
        if (state_.rangeKnown[dac])
            Bits(state_.range[dac], RangeBits, rangeIds_[dac]);
        else {
            sink_.Put("bx ");
            sink_.Put(rangeIds_[dac]);
            sink_.Put('\n');
        }
    }

    void Value(int dac)
    {
        // A real has no unknown value: it starts with the first known one.
        if (!state_.Known(dac))
            return;
        sink_.Put('r');
        sink_.PutDouble(ValueOf(state_, dac));
        sink_.Put(' ');
        sink_.Put(valueIds_[dac]);
        sink_.Put('\n');
    }

    void Line(int line)
    {
        sink_.Put(!state_.portAKnown ? 'x' : (state_.portA >> line & 1u) != 0 ? '1' : '0');
        sink_.Put(lineIds_[line]);
        sink_.Put('\n');
    }

    void Driven()
    {
        sink_.Put(!state_.portAKnown ? 'x' : (state_.portA & PortADrivenBit) != 0 ? '1' : '0');
        sink_.Put(drivenId_);
        sink_.Put('\n');
    }

    Sink sink_;
    TraceHeader header_;
    VcdTimescale timescale_;
    OutputState state_;
    OutputState written_; // Port A as last written
    std::array<std::string, PortALineCount> lineIds_;
    std::string drivenId_;
    std::array<std::string, DacCount> codeIds_, valueIds_, rangeIds_;
    std::string underrunId_;
    int64_t lastTime_ = 0;
    bool underrun_ = false;
    int64_t underrunEnd_ = 0;
};

} // namespace

std::unique_ptr<TraceWriter> MakeCsvWriter(QIODevice &out)
{
    return std::make_unique<CsvWriter>(out);
}

std::unique_ptr<TraceWriter> MakeVcdWriter(QIODevice &out)
{
    return std::make_unique<VcdWriter>(out);
}

VcdTimescale TimescaleFor(uint32_t clockHz)
{
    static constexpr std::array<const char *, 3> multiples{"1", "10", "100"};
    static constexpr std::array<const char *, 6> units{"s", "ms", "us", "ns", "ps", "fs"};
    auto text = [](int exponent) {
        // 10^exponent units per second: 1 s, 100 ms, 10 ms, 1 ms, 100 us, ...
        const int unit = (exponent + 2) / 3;
        const int multiple = 3 * unit - exponent;
        return std::string(multiples[static_cast<size_t>(multiple)]) + " " +
               units[static_cast<size_t>(unit)];
    };
    uint64_t perSecond = 1;
    for (int exponent = 0; exponent <= MaxUnitExponent; ++exponent, perSecond *= 10) {
        if (clockHz != 0 && perSecond % clockHz == 0)
            return {text(exponent), perSecond, true};
    }
    constexpr int Picoseconds = 12;
    return {text(Picoseconds), 1'000'000'000'000ULL, false};
}

Capture TakeCapture(const Timeline &timeline, int64_t begin, int64_t end)
{
    Capture capture;
    capture.clipped = begin < timeline.RawFrom();
    begin = std::max(begin, timeline.RawFrom());
    end = std::max(end, begin);
    const uint64_t first = timeline.LowerBound(begin);
    const uint64_t last = timeline.LowerBound(end);
    capture.header.clockHz = timeline.ClockHz();
    capture.header.startCycle = begin;
    capture.header.entering = timeline.StateBefore(first);
    capture.endCycle = end;
    // The underrun stretches as the record timed them, merged in by time.
    std::vector<Event> underruns;
    for (const Gap &gap : timeline.Gaps()) {
        if (gap.to <= begin || gap.from >= end)
            continue;
        const int64_t from = std::max(gap.from, begin);
        underruns.push_back({from,
                             static_cast<uint32_t>(std::min<int64_t>(gap.to - from, UINT32_MAX)), 0,
                             0, EventKind::Underrun});
    }
    capture.events.reserve(static_cast<size_t>(last - first) + underruns.size());
    size_t u = 0;
    for (uint64_t i = first; i < last; ++i) {
        const Event &event = timeline.At(i);
        while (u < underruns.size() && underruns[u].cycle <= event.cycle)
            capture.events.push_back(underruns[u++]);
        if (event.kind != EventKind::Underrun)
            capture.events.push_back(event);
    }
    while (u < underruns.size())
        capture.events.push_back(underruns[u++]);
    return capture;
}

void WriteCapture(const Capture &capture, TraceWriter &writer)
{
    writer.Begin(capture.header);
    for (const Event &event : capture.events)
        writer.Add(event, 1);
    writer.End(capture.endCycle);
}

std::optional<QString> SaveAtomically(const QString &path,
                                      const std::function<bool(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not save %1: %2").arg(path, file.errorString());
    if (!write(file)) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("the data could not be written");
        file.cancelWriting();
        return QStringLiteral("Could not save %1: %2").arg(path, reason);
    }
    if (!file.commit())
        return QStringLiteral("Could not save %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

} // namespace cardscope
