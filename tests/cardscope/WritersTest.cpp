// The file writers: CSV parsed back, VCD read back through GTKWave's own converters, the VCD
// time unit for each clock, and saving that never leaves a half-written file.
#include "cardscope/Writers.h"

#include "board/Ranges.h"
#include "tests/cardscope/VcdReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cardscope {
namespace {

constexpr uint32_t ClockHz = 40'000'000; // 25 ns a cycle
constexpr int64_t Start = 1'000'000;

Event Played(int64_t cycle, int dac, uint16_t code)
{
    return {cycle, 0, code, static_cast<uint8_t>(dac), EventKind::Played};
}

// A capture: DAC 0 and 3 playing, DAC 3 switched to 0-20 mA, Port A driven, an underrun.
Capture Sample()
{
    Capture capture;
    TraceHeader &h = capture.header;
    h.board = 1;
    h.boardName = "Bench $end rig\n"; // a name that must not break the file
    h.clockHz = ClockHz;
    h.startCycle = Start;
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
        Played(Start + 80, 0, 0xA000), // the same code again: still a point
        {Start + 80, 0, board::Range0To20mA, 3, EventKind::Range},
        {Start + 100, 0, 0x1A5, 0, EventKind::PortA}, // 0xA5, driven
        {Start + 120, 200, 0, 0, EventKind::Underrun},
        Played(Start + 400, 5, 0x4000),
    };
    capture.endCycle = Start + 1000;
    return capture;
}

std::string Write(const Capture &capture, bool csv)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const auto writer = csv ? MakeCsvWriter(buffer) : MakeVcdWriter(buffer);
    WriteCapture(capture, *writer);
    EXPECT_FALSE(writer->Failed());
    return buffer.data().toStdString();
}

std::vector<std::vector<std::string>> Cells(const std::string &csv)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream parts(line);
        while (std::getline(parts, cell, ','))
            cells.push_back(cell);
        if (!line.empty() && line.back() == ',')
            cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

double Number(const std::string &text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << text;
    return value;
}

// A vector's value ("b1010"); -1 when it has an unknown bit or is not a vector.
int64_t Bits(const std::string &text)
{
    if (text.size() < 2 || (text[0] != 'b' && text[0] != 'B'))
        return -2;
    int64_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '0' && text[i] != '1')
            return -1;
        value = value * 2 + (text[i] - '0');
    }
    return value;
}

double Volts(uint32_t range, uint16_t code)
{
    return board::RangeValue(range, code);
}

TEST(CsvWriter, RowsParseBackToTheValuesPlayed)
{
    Capture capture = Sample();
    capture.header.dacs = {true, false, false, true, false, true, false, false};
    capture.header.portA = true;
    capture.header.units[3] = "V;mA";
    const auto rows = Cells(Write(capture, true));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time (s)", "DAC 0 (V)", "DAC 3 (V;mA)",
                                                 "DAC 5 (V)", "Port A"}));
    // One row per moment at which a column changed, the last values holding to the end.
    const std::vector<int64_t> cycles{0, 40, 80, 100, 400, 1000};
    const double v = Volts(board::RangeBip10V, 0x8000);
    const std::vector<std::vector<double>> values{
        {Volts(board::RangeBip10V, 0x9000), v, 15},
        {Volts(board::RangeBip10V, 0xA000), Volts(board::RangeBip10V, 0x1000), 15},
        {Volts(board::RangeBip10V, 0xA000), Volts(board::Range0To20mA, 0x1000), 15},
        {Volts(board::RangeBip10V, 0xA000), Volts(board::Range0To20mA, 0x1000), 0xA5},
        {Volts(board::RangeBip10V, 0xA000), Volts(board::Range0To20mA, 0x1000), 0xA5},
        {Volts(board::RangeBip10V, 0xA000), Volts(board::Range0To20mA, 0x1000), 0xA5},
    };
    for (size_t r = 0; r < cycles.size(); ++r) {
        const auto &row = rows[r + 1];
        ASSERT_EQ(row.size(), 5u) << r;
        EXPECT_DOUBLE_EQ(Number(row[0]), static_cast<double>(cycles[r]) / ClockHz) << r;
        EXPECT_EQ(Number(row[1]), values[r][0]) << r;
        EXPECT_EQ(Number(row[2]), values[r][1]) << r;
        EXPECT_EQ(Number(row[4]), values[r][2]) << r;
        // DAC 5 is empty until its first point.
        if (cycles[r] < 400)
            EXPECT_EQ(row[3], "") << r;
        else
            EXPECT_EQ(Number(row[3]), Volts(board::RangeBip10V, 0x4000));
    }
}

TEST(VcdWriter, GtkwaveReadsBackEveryValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.vcd"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Write(Sample(), false)));
    }
    const testvcd::Reread reread = testvcd::ThroughGtkwave(path);
    ASSERT_TRUE(reread.dump) << reread.error;
    const testvcd::Dump &dump = *reread.dump;
    EXPECT_EQ(dump.timescale, "1ns");
    auto at = [&](const char *name, int64_t ns) {
        const auto it = dump.vars.find(name);
        return it == dump.vars.end() ? std::string("missing") : testvcd::ValueAt(it->second, ns);
    };
    EXPECT_EQ(Bits(at("board1.dac0.code", 0)), 0x9000);
    EXPECT_EQ(Bits(at("board1.dac0.code", 40 * 25)), 0xA000);
    EXPECT_EQ(Bits(at("board1.dac3.code", 40 * 25)), 0x1000);
    EXPECT_EQ(Bits(at("board1.dac3.range", 0)), board::RangeBip10V);
    EXPECT_EQ(Bits(at("board1.dac3.range", 80 * 25)), board::Range0To20mA);
    EXPECT_EQ(Number(at("board1.dac3.value", 80 * 25).substr(1)),
              Volts(board::Range0To20mA, 0x1000));
    EXPECT_EQ(Number(at("board1.dac0.value", 0).substr(1)), Volts(board::RangeBip10V, 0x9000));
    EXPECT_EQ(at("board1.porta.line0", 0), "1");
    EXPECT_EQ(at("board1.porta.line1", 100 * 25), "0");
    EXPECT_EQ(at("board1.porta.line7", 100 * 25), "1");
    EXPECT_EQ(at("board1.porta.driven", 0), "0");
    EXPECT_EQ(at("board1.porta.driven", 100 * 25), "1");
    EXPECT_EQ(at("board1.underrun", 119 * 25), "0");
    EXPECT_EQ(at("board1.underrun", 120 * 25), "1");
    EXPECT_EQ(at("board1.underrun", 319 * 25), "1");
    EXPECT_EQ(at("board1.underrun", 320 * 25), "0");
    EXPECT_EQ(Bits(at("board1.dac5.code", 0)), -1);
    EXPECT_EQ(Bits(at("board1.dac5.code", 400 * 25)), 0x4000);
}

TEST(VcdWriter, WritesEveryPointAlsoWhenTheCodeRepeats)
{
    const std::string vcd = Write(Sample(), false);
    // DAC 0's code id: the 10th signal (8 lines and "driven" come first).
    size_t count = 0;
    for (size_t at = vcd.find("b1010000000000000 *"); at != std::string::npos;
         at = vcd.find("b1010000000000000 *", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    // The board's name cannot end a section: no stray "$end" from it.
    EXPECT_NE(vcd.find("Bench ?end rig?"), std::string::npos);
}

struct TimescaleCase {
    uint32_t clockHz;
    const char *text;
    uint64_t unitsPerSecond;
    bool exact;
};

void PrintTo(const TimescaleCase &c, std::ostream *os)
{
    *os << c.clockHz << " Hz";
}

class Timescale : public testing::TestWithParam<TimescaleCase> {};

TEST_P(Timescale, TheCoarsestUnitThatCountsWholeCycles)
{
    const TimescaleCase &c = GetParam();
    const VcdTimescale t = TimescaleFor(c.clockHz);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.unitsPerSecond, c.unitsPerSecond);
    EXPECT_EQ(t.exact, c.exact);
}

INSTANTIATE_TEST_SUITE_P(Clocks, Timescale,
                         testing::Values(TimescaleCase{40'000'000, "1 ns", 1'000'000'000, true},
                                         TimescaleCase{1000, "1 ms", 1000, true},
                                         TimescaleCase{1'000'000, "1 us", 1'000'000, true},
                                         TimescaleCase{25'000'000, "10 ns", 100'000'000, true},
                                         TimescaleCase{400, "100 us", 10'000, true},
                                         TimescaleCase{1'000'000'000, "1 ns", 1'000'000'000, true},
                                         TimescaleCase{64'000'000, "1 ps", 1'000'000'000'000, true},
                                         TimescaleCase{3'000'000, "1 ps", 1'000'000'000'000,
                                                       false}));

TEST(VcdWriter, RoundsTimesWhenNoUnitFitsTheClock)
{
    Capture capture = Sample();
    capture.header.clockHz = 3'000'000; // 333.33 ns a cycle
    const std::string vcd = Write(capture, false);
    // Cycle 40: 13,333,333.3 ps; cycle 1000: 333,333,333.3 ps.
    EXPECT_NE(vcd.find("\n#13333333\n"), std::string::npos);
    EXPECT_NE(vcd.find("\n#333333333\n"), std::string::npos);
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
    const auto error = SaveAtomically(path, [](QIODevice &out) { return out.write("a,b\n") == 4; });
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
    const auto error = SaveAtomically(path, [](QIODevice &out) {
        out.write("half of it");
        return false;
    });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(path)) << error->toStdString();
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("scope.vcd")});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old"));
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
    // A folder without write permission stops everyone but root.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QDir().mkdir(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    if (geteuid() != 0)
        paths.push_back(locked + QStringLiteral("/scope.png"));
    for (const QString &path : paths) {
        bool called = false;
        const auto error = SaveAtomically(path, [&called](QIODevice &) { return called = true; });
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
