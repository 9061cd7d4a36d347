// The Calls panel's model: filters by program and function, pausing without losing what
// comes meanwhile, the capacity, CSV; the feed from the card's trace (private cards); and the
// table model telling a view only what changed.
#include "cardscope/Calls.h"

#include "cardscope/CardLink.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

namespace cardscope {
namespace {

// Checks the Calls panel's path from the card's trace to the view, mostly with hand-made rows
// whose sequence numbers say which calls were kept or shown. The first tests put rows straight
// into a CallsModel; the feed test makes real card calls and polls them in through a link. The
// last test puts a table model over a CallsModel, where changes reach the view only when Refresh
// runs. Expected values rest on the helpers' fixed times, process ids and texts, so changing a
// helper changes them too.
CallRow Call(uint64_t seq, const std::string &program, const std::string &function,
             const std::string &text = "")
{
    CallRow r;
    r.seq = seq;
    r.time = 1.0 + static_cast<double>(seq) * 1e-3;
    r.pid = program == "wavefeed" ? 100 : 200;
    r.thread = r.pid + 1;
    r.program = program;
    r.function = function;
    r.text = text.empty() ? function + "(0) = 0" : text;
    return r;
}

// Each call's sequence number equals its index, so Mixed()[2] is call 2. PIO_Out32 is called by
// both programs (1 and 4), so filtering on both fields gives a different answer from either alone.
std::vector<CallRow> Mixed()
{
    return {Call(0, "wavefeed", "DAC_SetRange1"), Call(1, "wavefeed", "PIO_Out32"),
            Call(2, "levelset", "DAC_OutputV"), Call(3, "wavefeed", "PIO_WaitForIRQ"),
            Call(4, "levelset", "PIO_Out32")};
}

// Reads through RowCount and Row, so the result is what passes the filters, in display order, not
// all the model holds.
std::vector<uint64_t> Shown(const CallsModel &m)
{
    std::vector<uint64_t> seqs;
    for (size_t i = 0; i < m.RowCount(); ++i)
        seqs.push_back(m.Row(i).seq);
    return seqs;
}

TEST(CallsModel, FiltersByProgramAndByFunction)
{
    struct Row {
        std::string program, function;
        std::vector<uint64_t> shown;
    };
    for (const Row &row : std::vector<Row>{
             {"", "", {0, 1, 2, 3, 4}},
             {"wavefeed", "", {0, 1, 3}},
             {"", "PIO_Out32", {1, 4}},
             {"levelset", "PIO_Out32", {4}},
             {"bitwatch", "", {}},
         }) {
        CallsModel m;
        // The rows go in before the filters are set, so this half checks that a new filter is
        // applied to rows already held.
        m.Add(Mixed(), 0);
        m.SetProgramFilter(row.program);
        m.SetFunctionFilter(row.function);
        EXPECT_EQ(Shown(m), row.shown) << row.program << " " << row.function;
        // Calls that come later meet the same filters.
        m.Add(std::vector<CallRow>{Call(5, "wavefeed", "PIO_Out32")}, 0);
        const bool passes = (row.program.empty() || row.program == "wavefeed") &&
                            (row.function.empty() || row.function == "PIO_Out32");
        // Call 5 is the newest, so if it passed it must be last. The empty check comes first
        // because back() on an empty vector is undefined, as it would be in the bitwatch case.
        EXPECT_EQ(!Shown(m).empty() && Shown(m).back() == 5, passes);
    }
    CallsModel m;
    m.Add(Mixed(), 0);
    // Names come sorted and once each, although wavefeed was added first and appears three times.
    EXPECT_EQ(m.Programs(), (std::vector<std::string>{"levelset", "wavefeed"}));
    EXPECT_EQ(m.Functions(), (std::vector<std::string>{"DAC_OutputV", "DAC_SetRange1", "PIO_Out32",
                                                       "PIO_WaitForIRQ"}));
}

TEST(CallsModel, APauseKeepsTheRowsAndShowsWhatCameMeanwhileOnResume)
{
    CallsModel m(4);
    m.Add(std::vector<CallRow>{Mixed()[0], Mixed()[1]}, 0);
    m.SetPaused(true);
    m.Add(std::vector<CallRow>{Mixed()[2], Mixed()[3]}, 3);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(m.Waiting(), 2u);
    EXPECT_EQ(m.Lost(), 3u); // the trace's losses are shown at once
    // More than the capacity while paused: the rest are let go, and counted.
    for (uint64_t s = 10; s < 15; ++s)
        m.Add(std::vector<CallRow>{Call(s, "bitwatch", "PIO_In32")}, 0);
    // Calls 2 and 3 were already waiting, so 10 and 11 fill the four places and 12, 13 and 14 are
    // dropped. While paused the earliest arrivals are kept, the reverse of the rows shown.
    EXPECT_EQ(m.Waiting(), 4u);
    EXPECT_EQ(m.Dropped(), 3u);
    m.SetPaused(false);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{2, 3, 10, 11})); // the newest four kept
    // Two rows shown plus four waiting make six for a capacity of four: 0 and 1 leave, and 3 + 2 =
    // 5.
    EXPECT_EQ(m.Dropped(), 5u);
    EXPECT_EQ(m.Waiting(), 0u);
}

TEST(CallsModel, KeepsTheNewestCallsWithinItsCapacity)
{
    CallsModel m(3);
    m.SetFunctionFilter("PIO_Out32");
    m.Add(Mixed(), 0);
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{4})); // 1 went with the oldest calls
    // Calls 0 and 1 both count, though the filter hid 0: capacity applies to all calls held, not
    // just those shown.
    EXPECT_EQ(m.Dropped(), 2u);
    m.SetFunctionFilter("");
    // Calls 2 and 3 were hidden but still held, so clearing the filter brings them back.
    EXPECT_EQ(Shown(m), (std::vector<uint64_t>{2, 3, 4}));
}

TEST(CallsModel, SavesTheRowsShownAsCsv)
{
    CallsModel m;
    m.Add(std::vector<CallRow>{Call(0, "wavefeed", "PIO_Out32",
                                    "PIO_Out32(0, FifoRegister, 0x20C000) x8192 = 0"),
                               Call(1, "odd, \"name\"", "PIO_In32"),
                               Call(2, "levelset", "DAC_OutputV")},
          0);
    m.SetFunctionFilter("PIO_Out32");
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(m.WriteCsv(out));
    // Only the filtered row is written. Its call text is quoted because it contains commas;
    // unquoted, it would split into extra columns.
    EXPECT_EQ(out.data().toStdString(), "time_s,duration_s,program,pid,thread,function,call\n"
                                        "1.000000,0.000000,wavefeed,100,101,PIO_Out32,"
                                        "\"PIO_Out32(0, FifoRegister, 0x20C000) x8192 = 0\"\n");
    m.SetFunctionFilter("PIO_In32");
    QBuffer quoted;
    quoted.open(QIODevice::WriteOnly);
    ASSERT_TRUE(m.WriteCsv(quoted));
    // A quote inside a quoted field is doubled. The 200 is the pid that Call gives any program but
    // wavefeed.
    EXPECT_NE(quoted.data().toStdString().find(",\"odd, \"\"name\"\"\",200,"), std::string::npos);
    QBuffer closed; // not open: the write fails, and says so
    EXPECT_FALSE(m.WriteCsv(closed));
}

TEST(CallsFeed, ReadsTheCardsTraceFromWhereItLeftOff)
{
    vorlix::sim::Reset();
    PIO_In32(0, board::ClockRateRegister);
    const auto link = MakeSimCardLink();
    CallsModel m;
    CallsFeed feed(1);
    EXPECT_EQ(feed.Poll(*link, m), 1u); // the newest one kept, to begin with
    EXPECT_EQ(m.Row(0).text, "PIO_In32(0, ClockRateRegister) = 40000000");
    EXPECT_EQ(m.Row(0).pid, getpid());
    for (int i = 0; i < 4; ++i)
        PIO_Out32(1, board::FifoRegister, 0x200000);
    DAC_OutputCounts(1, 2, 77);
    // Five calls give two rows, since the four identical writes in a row fold into one burst with
    // words = 4.
    EXPECT_EQ(feed.Poll(*link, m), 2u);
    EXPECT_EQ(m.Row(1).text, "PIO_Out32(1, FifoRegister, 0x200000) x4 = 0");
    EXPECT_TRUE(m.Row(1).burst);
    EXPECT_EQ(m.Row(1).words, 4u);
    EXPECT_EQ(m.Row(2).function, "DAC_OutputCounts");
    EXPECT_EQ(feed.Poll(*link, m), 0u);
    // A panel that fell behind by more than the trace keeps shows how many it missed.
    for (uint64_t i = 0; i < vorlix::sim::TraceCapacity + 10; ++i) // no two alike in a row
        PIO_In32(0, i % 2 == 0 ? board::StatusRegister : board::ClockRateRegister);
    feed.Poll(*link, m, vorlix::sim::TraceCapacity);
    // Earlier polls had read everything before the loop, so the loss is exactly the excess:
    // TraceCapacity + 10 calls less TraceCapacity kept. Identical calls would have folded together
    // and not overrun the trace.
    EXPECT_EQ(m.Lost(), 10u);
    vorlix::sim::Reset();
}

TEST(CallsTableModel, TellsTheViewOnlyWhatChanged)
{
    CallsModel m(4);
    CallsTableModel table(m);
    // Both row signals carry (parent, first, last), so [1] and [2] below are the first and last
    // row of the range.
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);

    m.Add(std::vector<CallRow>{Mixed()[0], Mixed()[1], Mixed()[2]}, 0);
    table.Refresh();
    EXPECT_EQ(table.rowCount(), 3);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);

    m.Add(std::vector<CallRow>{Mixed()[3], Mixed()[4]}, 0); // the oldest leaves
    table.Refresh();
    // Three rows plus two are one over the capacity of four, so only call 0 leaves.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 0); // one row, at the top
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(table.rowCount(), 4);
    // With call 0 gone, row 0 is call 1 and row 3 is call 4.
    EXPECT_EQ(table.data(table.index(0, CallsTableModel::ProgramColumn)).toString(),
              QStringLiteral("wavefeed"));
    EXPECT_EQ(table.data(table.index(3, CallsTableModel::CallColumn)).toString(),
              QStringLiteral("PIO_Out32(0) = 0"));
    EXPECT_EQ(table.data(table.index(3, CallsTableModel::ProcessColumn)).toString(),
              QStringLiteral("200/201"));

    table.Refresh(); // nothing new: no signal
    // Still the two inserts and one removal from before, with no reset.
    EXPECT_EQ(inserted.size() + removed.size() + reset.size(), 3);

    m.SetProgramFilter("levelset");
    table.Refresh();
    // A filter change is told as a reset, not as row signals; calls 2 and 4 remain.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(table.rowCount(), 2);
}

} // namespace
} // namespace cardscope
