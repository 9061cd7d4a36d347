// The file writers: CSV parsed back, VCD read back through GTKWave's own converters and through
// sigrok-cli, changes only, the VCD time unit for each clock and span, bad input that fails a
// save, and saving that never leaves a half-written file (a full disk included).
#include "cardscope/Writers.h"

#include "board/Ranges.h"
#include "tests/cardscope/FullDisk.h"
#include "tests/cardscope/VcdReader.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cardscope {
namespace {

constexpr uint32_t ClockHz = 40'000'000; // 25 ns a cycle
constexpr int64_t Start = 1'000'000;
constexpr int64_t Trigger = Start + 40;

Event Played(int64_t cycle, int dac, uint16_t code)
{
    return {cycle, 0, code, static_cast<uint8_t>(dac), EventKind::Played};
}

// A capture: DAC 0 and 3 playing, DAC 3 switched to 0-20 mA, Port A driven, an underrun, the
// trigger at cycle 40.
Capture Sample()
{
    Capture capture;
    TraceHeader &h = capture.header;
    h.board = 1;
    h.boardName = "Bench $end rig #1\n"; // a name that must not break the file
    h.clockHz = ClockHz;
    h.startCycle = Start;
    h.endCycle = Start + 1000;
    h.trigger = Trigger;
    h.triggerDate = "2026-05-04T10:11:12.345Z";
    for (int d = 0; d < DacCount; ++d) {
        h.entering.code[d] = 0x8000;
        h.entering.range[d] = board::RangeBip10V;
        h.entering.codeKnown[d] = h.entering.rangeKnown[d] = true;
    }
    h.entering.codeKnown[5] = false; // not known yet
    h.entering.portA = 0x0F;
    h.entering.portAKnown = true;
    capture.events = {
        Played(Start, 0, 0x9000),
        Played(Start + 40, 0, 0xA000),
        Played(Start + 40, 3, 0x1000),
        Played(Start + 80, 0, 0xA000), // the same code again: nothing changed
        {Start + 80, 0, board::Range0To20mA, 3, EventKind::Range},
        {Start + 100, 0, 0x1A5, 0, EventKind::PortA}, // 0xA5, driven
        {Start + 120, 200, 8, 0, EventKind::Underrun},
        {Start + 200, 0, 0x1A4, 0, EventKind::PortA}, // during the underrun
        Played(Start + 400, 5, 0x4000),
        Played(Start + 500, 0, 0xA000), // the same code again: nothing changed
    };
    return capture;
}

std::string Write(const Capture &capture, bool csv)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const auto writer = csv ? MakeCsvWriter(buffer) : MakeVcdWriter(buffer);
    WriteCapture(capture, *writer);
    EXPECT_EQ(writer->Error(), "");
    return buffer.data().toStdString();
}

// The file written to a folder of its own, for the readers.
class OnDisk {
public:
    OnDisk(const Capture &capture, bool csv)
        : path(dir.filePath(csv ? QStringLiteral("trace.csv") : QStringLiteral("trace.vcd")))
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Write(capture, csv)));
    }
    QTemporaryDir dir;
    QString path;
};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Cells(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream parts(line);
    while (std::getline(parts, cell, ','))
        cells.push_back(cell);
    if (!line.empty() && line.back() == ',')
        cells.emplace_back();
    return cells;
}

double Number(const std::string &text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << text;
    return value;
}

double Volts(uint32_t range, uint16_t code)
{
    return board::RangeValue(range, code);
}

TEST(CsvWriter, RowsAtEachChangeTimedFromTheTriggerWithPortAAndUnderruns)
{
    Capture capture = Sample();
    capture.header.dacs = {true, false, false, true, false, true, false, false};
    capture.header.units[3] = "V;mA";
    const std::vector<std::string> lines = Lines(Write(capture, true));
    // The comment head: the board, the trigger's card cycle and wall-clock time, the columns.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(
        lines[0].rfind("# cardscope: board 1 \"Bench ?end rig ?1?\", base clock 40000000 Hz", 0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1], "# time 0: the trigger, at card cycle 1000040 (2026-05-04T10:11:12.345Z)");
    EXPECT_EQ(lines[2].rfind("# ", 0), 0u);
    EXPECT_EQ(Cells(lines[3]), (std::vector<std::string>{"time (s)", "DAC 0 (V)", "DAC 3 (V;mA)",
                                                         "DAC 5 (V)", "Port A (hex)", "underrun"}));
    // A row per moment at which a column changed (not at 500, where DAC 0 repeated its code),
    // the last values holding to the end.
    struct Row {
        int64_t cycle;
        double dac0, dac3;
        const char *dac5, *portA, *underrun;
    };
    const double a = Volts(board::RangeBip10V, 0xA000);
    const double mA = Volts(board::Range0To20mA, 0x1000);
    const std::vector<Row> rows{
        {0, Volts(board::RangeBip10V, 0x9000), Volts(board::RangeBip10V, 0x8000), "", "0x0F", "0"},
        {40, a, Volts(board::RangeBip10V, 0x1000), "", "0x0F", "0"},
        {80, a, mA, "", "0x0F", "0"},
        {100, a, mA, "", "0xA5", "0"},
        {120, a, mA, "", "0xA5", "1"},
        {200, a, mA, "", "0xA4", "1"},
        {320, a, mA, "", "0xA4", "0"},
        {400, a, mA, "x", "0xA4", "0"},
        {1000, a, mA, "x", "0xA4", "0"},
    };
    ASSERT_EQ(lines.size(), 4u + rows.size());
    EXPECT_EQ(Cells(lines[4])[0], "-0.000001000"); // 40 cycles before the trigger
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<std::string> cells = Cells(lines[4 + r]);
        ASSERT_EQ(cells.size(), 6u) << r;
        EXPECT_DOUBLE_EQ(Number(cells[0]), static_cast<double>(rows[r].cycle - 40) / ClockHz) << r;
        EXPECT_EQ(Number(cells[1]), rows[r].dac0) << r;
        EXPECT_EQ(Number(cells[2]), rows[r].dac3) << r;
        if (rows[r].dac5[0] == '\0')
            EXPECT_EQ(cells[3], "") << r; // DAC 5 is empty until its first point
        else
            EXPECT_EQ(Number(cells[3]), Volts(board::RangeBip10V, 0x4000)) << r;
        EXPECT_EQ(cells[4], rows[r].portA) << r;
        EXPECT_EQ(cells[5], rows[r].underrun) << r;
    }
}

TEST(CsvWriter, WithoutATriggerTimeZeroIsTheMomentNamed)
{
    Capture capture = Sample();
    capture.header.trigger.reset();
    capture.header.zeroCycle = Start + 1000; // the newest moment, as the scope's axis has it
    // Named, with its wall-clock time, as the window and the recorder write it; and unnamed.
    for (const auto &[name, date, head] :
         {std::tuple{"the scope's newest moment", "2026-05-04T10:11:12.345Z",
                     "# time 0: the scope's newest moment (no trigger), at card cycle 1001000 "
                     "(2026-05-04T10:11:12.345Z)"},
          std::tuple{"", "", "# time 0: card cycle 1001000 (no trigger)"}}) {
        capture.header.zeroName = name;
        capture.header.zeroDate = date;
        const std::vector<std::string> lines = Lines(Write(capture, true));
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[1], head);
        EXPECT_EQ(Cells(lines[4])[0], "-0.000025000");
        EXPECT_EQ(Cells(lines.back())[0], "0.000000000");
    }
}

// A vector's or a real's value: "b1010" or "r1.5"; NaN when it is neither or unknown.
double ValueOf(const std::string &text)
{
    if (text.size() > 1 && (text[0] == 'r' || text[0] == 'R'))
        return Number(text.substr(1));
    return std::nan("");
}

TEST(VcdWriter, GtkwaveReadsBackEveryValue)
{
    const OnDisk file(Sample(), false);
    const testvcd::Reread reread = testvcd::ThroughGtkwave(file.path);
    ASSERT_TRUE(reread.dump) << reread.error;
    const testvcd::Dump &dump = *reread.dump;
    EXPECT_EQ(dump.timescale, "1ns");
    auto at = [&](const char *name, int64_t cycles) {
        const auto it = dump.vars.find(name);
        return it == dump.vars.end() ? std::string("missing")
                                     : testvcd::ValueAt(it->second, cycles * 25);
    };
    EXPECT_EQ(ValueOf(at("board1.dac0.code", 0)), 0x9000);
    EXPECT_EQ(ValueOf(at("board1.dac0.code", 40)), 0xA000);
    EXPECT_EQ(ValueOf(at("board1.dac3.code", 40)), 0x1000);
    EXPECT_EQ(ValueOf(at("board1.dac3.range", 0)), board::RangeBip10V);
    EXPECT_EQ(ValueOf(at("board1.dac3.range", 80)), board::Range0To20mA);
    EXPECT_EQ(ValueOf(at("board1.dac3.value", 80)), Volts(board::Range0To20mA, 0x1000));
    EXPECT_EQ(ValueOf(at("board1.dac0.value", 0)), Volts(board::RangeBip10V, 0x9000));
    // DAC 5's code is not known until its first point.
    EXPECT_EQ(at("board1.dac5.code", 399), "");
    EXPECT_EQ(ValueOf(at("board1.dac5.code", 400)), 0x4000);
    // Changes only: DAC 0's code as it changed, not at 80 and 500 where it repeated.
    std::vector<int64_t> times;
    for (const testvcd::Change &c : dump.vars.at("board1.dac0.code").changes)
        times.push_back(c.time);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40 * 25}));
}

// The one-bit wires as every reader must see them: Port A's lines, whether they are driven, the
// underrun and the trigger, by cycle. `scoped`: the names with their scopes (GTKWave's).
void ExpectTheWires(const testvcd::Dump &dump, bool scoped, int64_t unitsPerCycle)
{
    auto at = [&](const std::string &name, int64_t cycles) {
        const bool port = name.rfind("line", 0) == 0 || name == "driven";
        const std::string path =
            scoped ? (port ? "board1.porta." : "board1.") + name : "libsigrok." + name;
        const auto it = dump.vars.find(path);
        return it == dump.vars.end() ? "missing " + path
                                     : testvcd::ValueAt(it->second, cycles * unitsPerCycle);
    };
    EXPECT_EQ(at("line0", 0), "1");
    EXPECT_EQ(at("line1", 100), "0");
    EXPECT_EQ(at("line7", 99), "0");
    EXPECT_EQ(at("line7", 100), "1");
    EXPECT_EQ(at("line0", 199), "1");
    EXPECT_EQ(at("line0", 200), "0");
    EXPECT_EQ(at("driven", 0), "0");
    EXPECT_EQ(at("driven", 100), "1");
    EXPECT_EQ(at("underrun", 119), "0");
    EXPECT_EQ(at("underrun", 120), "1");
    EXPECT_EQ(at("underrun", 319), "1");
    EXPECT_EQ(at("underrun", 320), "0");
    EXPECT_EQ(at("trigger", 39), "0");
    EXPECT_EQ(at("trigger", 40), "1");
    EXPECT_EQ(at("trigger", 999), "1");
}

TEST(VcdWriter, GtkwaveAndSigrokReadTheWires)
{
    const OnDisk file(Sample(), false);
    const testvcd::Reread gtkwave = testvcd::ThroughGtkwave(file.path);
    ASSERT_TRUE(gtkwave.dump) << gtkwave.error;
    ExpectTheWires(*gtkwave.dump, true, 25);
    // sigrok-cli takes the one-bit wires by name and samples them at the file's unit, to the
    // file's last time (Debian 12's stops reading at a vector of more than one bit, so a file
    // with one would lose everything after it).
    const testvcd::Reread sigrok = testvcd::ThroughSigrok(file.path);
    ASSERT_TRUE(sigrok.dump) << sigrok.error;
    EXPECT_EQ(sigrok.dump->timescale, "1 ns");
    ExpectTheWires(*sigrok.dump, false, 25);
    EXPECT_EQ(sigrok.dump->vars.size(), 11u) << "8 lines, driven, underrun, trigger, and the DAC "
                                                "values as reals are skipped";
}

TEST(VcdWriter, TheTriggerAndTheStartAreSaidInTheHead)
{
    const std::string vcd = Write(Sample(), false);
    const size_t head = vcd.find("$enddefinitions");
    ASSERT_NE(head, std::string::npos);
    const std::string text = vcd.substr(0, head);
    EXPECT_NE(text.find("time 0 is card cycle 1000000"), std::string::npos) << text;
    EXPECT_NE(text.find("The trigger: card cycle 1000040, 1e-06 s from time 0 "
                        "(2026-05-04T10:11:12.345Z)"),
              std::string::npos)
        << text;
    // The board's name cannot end a section or start a time.
    EXPECT_NE(text.find("Bench ?end rig ?1?"), std::string::npos);
}

TEST(VcdWriter, AStillCardCostsNothingBetweenItsChanges)
{
    // 100,000 points of one unchanging code: the file holds the head, one dump and the end.
    Capture capture = Sample();
    capture.header.trigger.reset();
    capture.header.endCycle = Start + 200'000;
    capture.events.clear();
    for (int64_t i = 0; i < 100'000; ++i)
        for (int d = 0; d < DacCount; ++d)
            capture.events.push_back(Played(Start + 2 * i, d, 0x8000));
    const std::string vcd = Write(capture, false);
    EXPECT_LT(vcd.size(), 3000u);
    EXPECT_EQ(std::count(vcd.begin(), vcd.end(), '#'), 2) << "#0 and the end";
    EXPECT_NE(vcd.find("\n#5000000\n"), std::string::npos);
}

struct TimescaleCase {
    uint32_t clockHz;
    double seconds; // the span
    const char *text;
    uint64_t unitsPerSecond;
    bool exact;
};

void PrintTo(const TimescaleCase &c, std::ostream *os)
{
    *os << c.clockHz << " Hz for " << c.seconds << " s";
}

class Timescale : public testing::TestWithParam<TimescaleCase> {};

TEST_P(Timescale, TheCoarsestUnitThatCountsWholeCyclesAndHoldsTheSpan)
{
    const TimescaleCase &c = GetParam();
    const auto span = static_cast<int64_t>(c.seconds * c.clockHz);
    const std::optional<VcdTimescale> t = TimescaleFor(c.clockHz, span);
    if (c.text[0] == '\0') {
        EXPECT_FALSE(t) << t->text;
        return;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->unitsPerSecond, c.unitsPerSecond);
    EXPECT_EQ(t->exact, c.exact);
    // The span's end fits, and a cycle is at least a unit: times never merge or go back.
    EXPECT_GE(t->unitsPerSecond, c.clockHz);
    EXPECT_GT(UnitsOf(span, c.clockHz, t->unitsPerSecond), 0);
}

constexpr double Day = 86'400;

INSTANTIATE_TEST_SUITE_P(
    Clocks, Timescale,
    testing::Values(TimescaleCase{40'000'000, 1, "1 ns", 1'000'000'000, true},
                    TimescaleCase{1000, 1, "1 ms", 1000, true},
                    TimescaleCase{1'000'000, 1, "1 us", 1'000'000, true},
                    TimescaleCase{25'000'000, 1, "10 ns", 100'000'000, true},
                    TimescaleCase{400, 1, "100 us", 10'000, true},
                    TimescaleCase{1'000'000'000, 1, "1 ns", 1'000'000'000, true},
                    TimescaleCase{64'000'000, 1, "1 ps", 1'000'000'000'000, true},
                    TimescaleCase{3'000'000, 1, "1 ps", 1'000'000'000'000, false},
                    TimescaleCase{128'000'000, Day, "100 fs", 10'000'000'000'000, true},
                    // A 4.096 MHz cycle is 244,140,625 fs; femtoseconds hold 2.5 hours in an
                    // int64: a day counts in tens of them, rounded.
                    TimescaleCase{4'096'000, 3600, "1 fs", 1'000'000'000'000'000, true},
                    TimescaleCase{4'096'000, Day, "10 fs", 100'000'000'000'000, false},
                    TimescaleCase{40'000'000, Day, "1 ns", 1'000'000'000, true},
                    // A span that no unit as fine as a cycle holds.
                    TimescaleCase{4'000'000'000, 1e9, "", 0, false}));

struct UnitsCase {
    int64_t cycles;
    uint32_t clockHz;
    uint64_t unitsPerSecond;
    int64_t units;
};

class Units : public testing::TestWithParam<UnitsCase> {};

TEST_P(Units, AreExactOrRoundedWithoutOverflow)
{
    const UnitsCase &c = GetParam();
    EXPECT_EQ(UnitsOf(c.cycles, c.clockHz, c.unitsPerSecond), c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Units,
    testing::Values(UnitsCase{40, 3'000'000, 1'000'000'000'000, 13'333'333}, // 13,333,333.3 ps
                    UnitsCase{2, 3'000'000, 1'000'000'000'000, 666'667},     // 666,666.7 ps
                    UnitsCase{1000, 3'000'000, 1'000'000'000'000, 333'333'333},
                    // A day at 4.096 MHz in tens of femtoseconds, and a cycle past it.
                    UnitsCase{4'096'000LL * 86'400, 4'096'000, 100'000'000'000'000,
                              8'640'000'000'000'000'000},
                    UnitsCase{4'096'000LL * 86'400 + 1, 4'096'000, 100'000'000'000'000,
                              8'640'000'000'024'414'063}, // 24,414,062.5, rounded
                    UnitsCase{4'294'967'295LL * 3 + 4'294'967'294, 4'294'967'295, 10'000'000'000,
                              39'999'999'998}));

TEST(VcdWriter, ALongSpanAtAFastClockKeepsItsTimes)
{
    // A day at 4.096 MHz, with a change a millisecond before its end: femtoseconds, which
    // count its cycles exactly, would overflow an int64.
    Capture capture = Sample();
    capture.header.clockHz = 4'096'000;
    capture.header.trigger.reset();
    capture.header.endCycle = Start + 4'096'000LL * 86'400;
    capture.events = {Played(capture.header.endCycle - 4'096, 0, 0x1234)};
    const std::string vcd = Write(capture, false);
    EXPECT_NE(vcd.find("$timescale 10 fs $end"), std::string::npos);
    EXPECT_NE(vcd.find("\n#8639999900000000000\n"), std::string::npos) << "a ms before the end";
    EXPECT_NE(vcd.find("\n#8640000000000000000\n"), std::string::npos) << "the end";
}

TEST(VcdWriter, RoundsTimesWhenNoUnitFitsTheClock)
{
    Capture capture = Sample();
    capture.header.clockHz = 3'000'000; // 333.33 ns a cycle
    const std::string vcd = Write(capture, false);
    // Cycle 40: 13,333,333.3 ps; cycle 1000: 333,333,333.3 ps.
    EXPECT_NE(vcd.find("\n#13333333\n"), std::string::npos);
    EXPECT_NE(vcd.find("\n#333333333\n"), std::string::npos);
}

// Bad input to the writers fails them with a reason, and so the save: nothing is dropped, moved
// or cut short in silence.
struct BadCase {
    const char *name;
    std::function<void(Capture &)> spoil;
    const char *reason;
};

void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadInput : public testing::TestWithParam<std::tuple<BadCase, bool>> {};

TEST_P(BadInput, FailsTheWriterAndLeavesNoFile)
{
    const auto &[c, csv] = GetParam();
    Capture capture = Sample();
    c.spoil(capture);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace"));
    const auto error = SaveAtomically(path, [&](QIODevice &out) {
        return WriteCaptureTo(out, capture, csv ? MakeCsvWriter : MakeVcdWriter);
    });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Could not save ") + path))
        << error->toStdString();
    EXPECT_TRUE(error->contains(QString::fromLatin1(c.reason))) << error->toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Combine(
        testing::Values(
            BadCase{"TimeGoesBack", [](Capture &c) { std::swap(c.events[4], c.events[6]); },
                    "an event at card cycle 1000100 came after one at cycle 1000120"},
            BadCase{"EventPastTheEnd",
                    [](Capture &c) { c.events.push_back(Played(Start + 1000, 0, 1)); },
                    "past the end of the file"},
            BadCase{"NoClock", [](Capture &c) { c.header.clockHz = 0; }, "clock is not known"}),
        testing::Bool()));

TEST(VcdWriter, RefusesASpanThatNoUnitHolds)
{
    Capture capture = Sample();
    capture.header.clockHz = 4'000'000'000;
    capture.header.endCycle = Start + 4'000'000'000LL * 1'000'000'000LL; // 10^9 s
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const auto writer = MakeVcdWriter(buffer);
    WriteCapture(capture, *writer);
    EXPECT_EQ(writer->Error(), "a VCD file cannot time 1e+09 s at a clock of 4000000000 Hz: "
                               "record a shorter span");
}

TEST(WallClock, CountsBackFromNowByTheCardsClock)
{
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2026-05-04T10:11:12.500Z"), Qt::ISODateWithMs);
    EXPECT_EQ(WallClockOf(1'000, 41'000, 40'000'000, now),
              QStringLiteral("2026-05-04T10:11:12.499Z"));
    EXPECT_EQ(WallClockOf(0, 80'000'000, 40'000'000, now),
              QStringLiteral("2026-05-04T10:11:10.500Z"));
}

// What is left in a folder after a save.
QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST(SaveAtomically, WritesTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scope.csv"));
    const auto error = SaveAtomically(path, [](QIODevice &out) -> std::optional<QString> {
        if (out.write("a,b\n") == 4)
            return std::nullopt;
        return QStringLiteral("short");
    });
    EXPECT_FALSE(error) << error->toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a,b\n"));
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("scope.csv")});
}

TEST(SaveAtomically, AFailedWriteLeavesNothingAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scope.vcd"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const auto error = SaveAtomically(path, [](QIODevice &out) -> std::optional<QString> {
        out.write("half of it");
        return QStringLiteral("the writer gave up");
    });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(path)) << error->toStdString();
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("scope.vcd")});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old"));
}

TEST(SaveAtomically, AFullDiskLeavesNothingAndKeepsTheOldFile)
{
    // A file that the device buffers whole (written out only as it is committed), and one of
    // some megabytes that goes out as it is made.
    Capture large = Sample();
    large.header.endCycle = Start + 2'000'000;
    for (int64_t i = 0; i < 100'000; ++i)
        large.events.push_back(Played(Start + 1000 + 2 * i, 1, static_cast<uint16_t>(i)));
    for (const auto &[capture, fullAt] :
         {std::pair{Sample(), rlim_t{512}}, std::pair{large, rlim_t{64 * 1024}}}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.vcd"));
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        std::optional<QString> error;
        {
            const testfs::FullDisk full(fullAt);
            error = SaveAtomically(
                path, [&](QIODevice &out) { return WriteCaptureTo(out, capture, MakeVcdWriter); });
        }
        ASSERT_TRUE(error) << "full at " << fullAt;
        EXPECT_TRUE(error->startsWith(QStringLiteral("Could not save ") + path))
            << error->toStdString();
        EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("trace.vcd")});
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("old"));
    }
}

TEST(SaveAtomically, AFolderThatCannotBeWrittenGivesAnErrorNamingThePath)
{
    QTemporaryDir dir;
    // A folder that does not exist, and a "folder" that is a file.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    std::vector<QString> paths{dir.filePath(QStringLiteral("missing/scope.png")),
                               dir.filePath(QStringLiteral("plain/scope.png"))};
    // A folder that nobody may write in, root included.
    paths.push_back(QStringLiteral("/proc/scope.png"));
    // A folder without write permission stops everyone but root.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QDir().mkdir(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() != 0)
        paths.push_back(locked + QStringLiteral("/scope.png"));
    for (const QString &path : paths) {
        bool called = false;
        const auto error = SaveAtomically(path, [&called](QIODevice &) -> std::optional<QString> {
            called = true;
            return std::nullopt;
        });
        ASSERT_TRUE(error) << path.toStdString();
        EXPECT_TRUE(error->startsWith(QStringLiteral("Could not save ") + path))
            << error->toStdString();
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(Entries(locked), QStringList{});
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
} // namespace cardscope
