// Recording without a window: every point a stream plays is in the file (read back through
// GTKWave's converters and sigrok-cli for VCD, parsed for CSV), over several polls; the command
// line; and the whole recording run against shared cards in a runtime folder of the test's own.
#include "cardscope/Recorder.h"
#include "cardscope/CommandLine.h"

#include "board/Ranges.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "tests/cardscope/VcdReader.h"
#include "vorlix/sim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cardscope {
namespace {

namespace sim = vorlix::sim;

constexpr uint64_t Board = 0;
constexpr uint32_t ClockHz = 1'000'000;
constexpr uint32_t Divider = 40; // a point every 40 us
constexpr int Dacs = 3;          // DACs 0, 1 and 2 each point
constexpr int Points = 1000;
constexpr int Batch = 250; // points written between two polls

uint32_t Word(int dac, uint32_t code)
{
    return (code & board::FifoCountsMask) |
           ((static_cast<uint32_t>(dac) & board::FifoChannelMask) << board::FifoChannelShift) |
           (board::ChipSelectDacs0To3 << board::FifoChipSelectShift);
}

uint16_t Code(int point, int dac)
{
    return static_cast<uint16_t>(point * 7 + dac * 20000 + 1);
}

class Recording : public testing::Test {
protected:
    void SetUp() override
    {
        sim::UsePrivateCards();
        sim::Reset();
        sim::UseManualClock(true);
        sim::BoardSetup setup;
        setup.name = "Rig";
        setup.clockHz = ClockHz;
        setup.fifoCapacity = 4096;
        setup.irqThreshold = 1024;
        sim::SetBoards({setup});
        link = MakeSimCardLink();
    }
    void TearDown() override { sim::Reset(); }

    // Records 0.05 s (50,000 cycles) from cycle 0 while a stream of 1000 points on three DACs
    // plays from cycle 1000 on, written a batch at a time between polls; point i plays at
    // cycle 1000 + 40 (i + 1). Returns the file's text.
    std::string Record(bool csv)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(csv ? QStringLiteral("r.csv") : QStringLiteral("r.vcd"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const auto writer = csv ? MakeCsvWriter(file) : MakeVcdWriter(file);
        Recorder recorder(*link, Board, *writer, 0.05);
        EXPECT_TRUE(recorder.Begin("today"));
        sim::AdvanceClock(std::chrono::microseconds(1000));
        PIO_Out32(Board, board::PointSizeRegister, Dacs);
        PIO_Out32(Board, board::RateDividerRegister, Divider);
        for (int first = 0; first < Points; first += Batch) {
            for (int i = first; i < first + Batch; ++i)
                for (int d = 0; d < Dacs; ++d)
                    PIO_Out32(Board, board::FifoRegister, Word(d, Code(i, d)));
            EXPECT_FALSE(recorder.Poll());
            sim::AdvanceClock(std::chrono::microseconds(Divider * Batch));
        }
        while (!recorder.Poll())
            sim::AdvanceClock(std::chrono::milliseconds(5));
        EXPECT_EQ(recorder.DacPoints(), static_cast<uint64_t>(Points * Dacs));
        EXPECT_EQ(recorder.Lost(), 0u);
        EXPECT_NEAR(recorder.Seconds(), 0.05, 1e-9);
        file.close();
        if (csv) {
            QFile in(path);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            return in.readAll().toStdString();
        }
        const testvcd::Reread reread = testvcd::ThroughGtkwave(path);
        EXPECT_TRUE(reread.dump) << reread.error;
        vcd = reread.dump;
        const testvcd::Reread bySigrok = testvcd::ThroughSigrok(path);
        EXPECT_TRUE(bySigrok.dump) << bySigrok.error;
        sigrok = bySigrok.dump;
        return {};
    }

    std::unique_ptr<CardLink> link;
    std::optional<testvcd::Dump> vcd, sigrok; // as GTKWave and sigrok-cli read it
};

double Number(const std::string &text)
{
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A real's value ("r1.5"); NaN when there is none.
double Real(const std::string &text)
{
    return text.size() > 1 && text[0] == 'r' ? Number(text.substr(1)) : std::nan("");
}

TEST_F(Recording, TheVcdHoldsEveryPointPlayed)
{
    Record(false);
    ASSERT_TRUE(vcd);
    EXPECT_EQ(vcd->timescale, "1us");
    for (int d = 0; d < Dacs; ++d) {
        const std::string name = "board0.dac" + std::to_string(d) + ".code";
        ASSERT_TRUE(vcd->vars.count(name)) << name;
        const testvcd::Var &code = vcd->vars.at(name);
        // Mid-scale from the start (the card's state), then each point at its cycle.
        EXPECT_EQ(Real(testvcd::ValueAt(code, 0)), 0x8000);
        for (int i = 0; i < Points; ++i)
            ASSERT_EQ(Real(testvcd::ValueAt(code, 1000 + Divider * (i + 1))), Code(i, d))
                << "DAC " << d << " point " << i;
        // Every point is a change of its own: none is missing or merged.
        EXPECT_EQ(code.changes.size(), 1u + Points);
    }
    // The FIFO ran empty after the last point: an underrun until the end, which sigrok-cli
    // reads too (the file holds nothing that stops its importer before).
    ASSERT_TRUE(sigrok);
    for (const auto &[dump, name] :
         {std::pair{&*vcd, "board0.underrun"}, std::pair{&*sigrok, "libsigrok.underrun"}}) {
        ASSERT_TRUE(dump->vars.count(name)) << name;
        const testvcd::Var &underrun = dump->vars.at(name);
        EXPECT_EQ(testvcd::ValueAt(underrun, 1000 + Divider * Points), "0") << name;
        EXPECT_EQ(testvcd::ValueAt(underrun, 1000 + Divider * (Points + 1)), "1") << name;
        EXPECT_EQ(testvcd::ValueAt(underrun, 49'999), "1") << name;
    }
}

TEST_F(Recording, TheCsvHoldsARowForEveryPointPlayed)
{
    const std::string text = Record(true);
    std::istringstream lines(text);
    std::string line;
    // The head: the board, time 0 (no trigger: the start), the columns.
    std::getline(lines, line);
    EXPECT_EQ(line, "# cardscope: board 0 \"Rig\", base clock 1000000 Hz, written today");
    std::getline(lines, line);
    EXPECT_EQ(line, "# time 0: the recording's start (no trigger), at card cycle 0 (today)");
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "time (s),DAC 0 (V),DAC 1 (V),DAC 2 (V),DAC 3 (V),DAC 4 (V),DAC 5 (V),"
                    "DAC 6 (V),DAC 7 (V),Port A (hex),underrun");
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream parts(line);
        std::string cell;
        while (std::getline(parts, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    // The start, a row per point, the underrun after the last, and the end.
    ASSERT_EQ(rows.size(), 1u + Points + 2u);
    for (int i = 0; i < Points; ++i) {
        const auto &row = rows[static_cast<size_t>(i + 1)];
        ASSERT_EQ(row.size(), 11u);
        EXPECT_NEAR(Number(row[0]), (1000.0 + Divider * (i + 1)) / ClockHz, 1e-12);
        for (int d = 0; d < Dacs; ++d)
            ASSERT_EQ(Number(row[static_cast<size_t>(1 + d)]),
                      board::RangeValue(board::RangeBip10V, Code(i, d)))
                << "DAC " << d << " point " << i;
        EXPECT_EQ(row[9], "0x00");
        EXPECT_EQ(row[10], "0");
    }
    const auto &underrun = rows[rows.size() - 2];
    EXPECT_NEAR(Number(underrun[0]), (1000.0 + Divider * (Points + 1)) / ClockHz, 1e-12);
    EXPECT_EQ(underrun[10], "1");
    EXPECT_NEAR(Number(rows.back()[0]), 0.05, 1e-12);
    EXPECT_EQ(rows.back()[10], "1");
}

struct LineCase {
    const char *name;
    std::vector<const char *> arguments;
    const char *error; // "" when the line is good
    const char *record;
    double seconds;
    std::optional<uint64_t> board;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, ParseAsAUserMeansThem)
{
    const LineCase &c = GetParam();
    QStringList arguments{QStringLiteral("cardscope")};
    for (const char *a : c.arguments)
        arguments << QString::fromUtf8(a);
    const CommandLine line = ParseCommandLine(arguments);
    if (c.error[0] != '\0') {
        EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error)))
            << "error: '" << line.error.toStdString() << "'";
        return;
    }
    EXPECT_EQ(line.error.toStdString(), "");
    EXPECT_EQ(line.record.toStdString(), c.record);
    EXPECT_EQ(line.seconds, c.seconds);
    EXPECT_EQ(line.board, c.board);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLines,
    testing::Values(
        LineCase{"Window", {}, "", "", 0, std::nullopt},
        LineCase{"WindowOnABoard", {"--board", "1"}, "", "", 0, 1},
        LineCase{
            "Record", {"--record", "out.vcd", "--seconds", "1"}, "", "out.vcd", 1.0, std::nullopt},
        LineCase{"RecordCsvOnABoard",
                 {"--record=run.csv", "--seconds=2.5", "--board=3"},
                 "",
                 "run.csv",
                 2.5,
                 3},
        LineCase{"RecordWithoutSeconds", {"--record", "out.vcd"}, "needs --seconds", "", 0, {}},
        LineCase{"SecondsWithoutRecord", {"--seconds", "1"}, "goes with --record", "", 0, {}},
        LineCase{"ZeroSeconds", {"--record", "o.vcd", "--seconds", "0"}, "above 0", "", 0, {}},
        LineCase{"WordSeconds", {"--record", "o.vcd", "--seconds", "ten"}, "above 0", "", 0, {}},
        LineCase{"CommaSeconds", {"--record", "o.vcd", "--seconds", "1,5"}, "above 0", "", 0, {}},
        LineCase{"TooLong", {"--record", "o.vcd", "--seconds", "1e9"}, "at most", "", 0, {}},
        LineCase{"NegativeBoard", {"--board", "-1"}, "board number", "", 0, {}},
        LineCase{"StrayArgument", {"file.vcd"}, "Unexpected argument", "", 0, {}},
        LineCase{"UnknownOption", {"--frobnicate"}, "frobnicate", "", 0, {}}));

TEST(CommandLineHelp, NamesEveryOption)
{
    const QString help = HelpText();
    for (const char *option : {"--record", "--seconds", "--board", "--help", "--version"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(option))) << option;
    const CommandLine line =
        ParseCommandLine({QStringLiteral("cardscope"), QStringLiteral("--help")});
    EXPECT_TRUE(line.help);
}

// The whole run: shared cards in a runtime folder of the test's own, on the real clock (a
// millisecond of card time; polls go on without waiting until the card's clock passes it).
class SharedRecording : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        saved = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
        link = MakeSimCardLink();
    }
    void TearDown() override
    {
        sim::UsePrivateCards();
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
    int Run(const QString &path, uint64_t board)
    {
        std::atomic<bool> stop{false};
        QTextStream out(&output), err(&errors);
        return RunRecording(
            *link, {path, 0.001, board}, [] {}, stop, out, err);
    }

    QTemporaryDir runtime;
    std::string saved;
    std::unique_ptr<CardLink> link;
    QString output, errors;
};

TEST_F(SharedRecording, RecordsTheSharedCardCreatingItWhenMissing)
{
    const QString path = runtime.filePath(QStringLiteral("out.vcd"));
    EXPECT_EQ(Run(path, 0), RecordOk) << errors.toStdString();
    EXPECT_TRUE(QFile::exists(runtime.filePath(QStringLiteral("vorlix-sim"))));
    EXPECT_TRUE(output.startsWith(QStringLiteral("Recorded 0.001 s of board 0")))
        << output.toStdString();
    const testvcd::Reread reread = testvcd::ThroughGtkwave(path);
    ASSERT_TRUE(reread.dump) << reread.error;
    EXPECT_TRUE(reread.dump->vars.count("board0.porta.line0"));
}

TEST_F(SharedRecording, ABoardThatIsNotThereWritesNothing)
{
    const QString path = runtime.filePath(QStringLiteral("out.csv"));
    EXPECT_EQ(Run(path, 9), RecordFailed);
    EXPECT_TRUE(errors.contains(QStringLiteral("there is no board 9"))) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SharedRecording, AFileThatCannotBeWrittenIsNamed)
{
    const QString path = runtime.filePath(QStringLiteral("missing/out.vcd"));
    EXPECT_EQ(Run(path, 0), RecordFailed);
    EXPECT_TRUE(errors.contains(path)) << errors.toStdString();
}

} // namespace
} // namespace cardscope
