// cardscope's Calls page over a private simulated card, fed by the window's poll: the calls
// this test makes show with their program, function and text; the filters narrow the list to
// what they name; a pause keeps what comes and a resume shows it; Save writes the calls listed
// as CSV, and a save that fails names the path and leaves no file; calls overwritten before the
// window read them are counted; with no card or the trace off the page says why.
#include "cardscope/MainUnit.h"

#include "board/registers.h"
#include "board/vorlix.h"
#include "cardscope/CallsPanel.h"
#include "cardscope/ScopePanel.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace cardscope {
namespace {

namespace sim = vorlix::sim;

// The private card's link, with calls of other programs that a test puts in the trace after
// the card's own.
class TraceLink final : public CardLink {
public:
    // The link is borrowed, not owned: it must outlive this object.
    explicit TraceLink(CardLink &inner) : inner_(inner) {}
    std::vector<CallRow> others; // read at the next poll

    CardPlace Attach(bool create) override { return inner_.Attach(create); }
    CardPlace Place() override { return inner_.Place(); }
    bool Replaced() override { return inner_.Replaced(); }
    ReadResult ReadStatus(uint64_t board, CardStatus &status) override
    {
        return inner_.ReadStatus(board, status);
    }
    HistoryChunk HistorySince(uint64_t board, uint64_t from, size_t max,
                              std::vector<Event> &events) override
    {
        return inner_.HistorySince(board, from, max, events);
    }
    // The inner link's calls come first and the added ones after them, so a test knows which rows
    // end the list. The added rows are not held to max.
    TraceChunk TraceSince(uint64_t from, size_t max, std::vector<CallRow> &calls) override
    {
        TraceChunk chunk = inner_.TraceSince(from, max, calls);
        for (const CallRow &row : others)
            calls.push_back(row);
        // The added calls count as read too, so the number agrees with the rows handed over.
        chunk.read += others.size();
        // Emptied here so that each added call is delivered by one poll and not again by the next.
        others.clear();
        return chunk;
    }
    uint64_t TraceEnd() override { return inner_.TraceEnd(); }
    bool TraceOn() override { return inner_.TraceOn(); }
    void SetPortAInputs(uint64_t board, uint32_t lines) override
    {
        inner_.SetPortAInputs(board, lines);
    }
    void FailFifoWrites(uint64_t board, uint64_t count, uint32_t code) override
    {
        inner_.FailFifoWrites(board, count, code);
    }
    void FailIrqWait(uint64_t board, uint32_t code) override { inner_.FailIrqWait(board, code); }
    void DelayIrq(uint64_t board, std::chrono::microseconds late) override
    {
        inner_.DelayIrq(board, late);
    }
    void FailNameCall(uint64_t board, uint32_t code) override { inner_.FailNameCall(board, code); }
    void PowerUp(uint64_t board) override { inner_.PowerUp(board); }

private:
    CardLink &inner_;
};

// Builds a call as if another program had made it. The time and duration keep their defaults,
// which the saved CSV shows as 0.000000.
CallRow Other(const std::string &program, const std::string &function, const std::string &text)
{
    CallRow row;
    // Any program other than wavefeed gets 4200, so levelset and bitwatch share a process number
    // here.
    row.pid = program == "wavefeed" ? 4100 : 4200;
    row.thread = row.pid;
    row.program = program;
    row.function = function;
    row.text = text;
    return row;
}

// This test program's name as the trace keeps it (at most 16 characters).
std::string ThisProgram()
{
    // substr takes what there is when the name is shorter than 16 characters, so short names pass
    // unchanged.
    return std::string(program_invocation_short_name).substr(0, 16);
}

// Holds one private card, the link over it and the window. A test calls Open itself, which leaves
// it room to change the card or the trace before the window is built.
class CallsPage : public testing::Test {
protected:
    void SetUp() override
    {
        sim::UsePrivateCards();
        sim::Reset();
        // With the clock under the test's control, simulated time does not run on by itself
        // between calls.
        sim::UseManualClock(true);
        sim::SetBoards(std::vector<sim::BoardSetup>(1));
        inner = MakeSimCardLink();
        link = std::make_unique<TraceLink>(*inner);
    }
    void TearDown() override
    {
        // The window uses the link by reference, so it goes first, before the simulation is reset
        // under it.
        form.reset();
        // CallsSource may have switched the trace off; it is switched on again here so that the
        // next test starts with it.
        sim::TraceCalls(true);
        sim::Reset();
    }
    // Builds the window without its own timer, so the page changes at the points where a test
    // calls Poll.
    void Open()
    {
        TMainForm::Options options;
        options.attach = false;
        options.timer = false;
        form = std::make_unique<TMainForm>(*link, options);
        // Messages are collected instead of shown, as a modal box would block the test.
        form->ShowError = [this](const QString &message) { errors.push_back(message); };
        // The path is read when the dialog would open, so a test can change savePath between two
        // saves. An empty path stands for a cancelled dialog.
        form->AskSavePath = [this](const QString &, const QString &, const QString &) {
            return savePath;
        };
        // The panel belongs to the window, so this pointer is valid only as long as form is.
        calls = form->CallsPanel;
    }

    // Reads the call column through the model the table shows, so the result is the list after
    // filtering, from top to bottom.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        const auto *model = calls->Table->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts.push_back(
                model->data(model->index(r, CallsTableModel::CallColumn)).toString().toStdString());
        return texts;
    }
    std::string Cell(int row, int column) const
    {
        const auto *model = calls->Table->model();
        return model->data(model->index(row, column)).toString().toStdString();
    }
    // Picks an entry by its text, which must be in the list. The assertion leaves only this helper
    // on failure: the calling test goes on.
    void Choose(QComboBox *combo, const QString &text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // Setting the index from code does not emit activated, the combo box's signal for a user's
        // choice, so the filter change is called directly.
        calls->FilterChange();
    }

    // Members are destroyed from the last to the first, so with this order the window goes before
    // the link it uses, and that link before the one it wraps.
    std::unique_ptr<CardLink> inner;
    std::unique_ptr<TraceLink> link;
    std::unique_ptr<TMainForm> form;
    TCallsPanel *calls = nullptr;
    std::vector<QString> errors;
    QString savePath;
};

TEST_F(CallsPage, ShowsTheCallsAProgramMakesOnTheCard)
{
    Open();
    // Opening the window may have listed calls already, so the test counts from here and compares
    // only the rows added.
    const int before = calls->Table->model()->rowCount();
    DAC_OutputCounts(0, 1, 0x9000);
    // Three equal calls in a row are folded into one row marked x3, so the five calls made here
    // add three rows.
    for (int i = 0; i < 3; ++i)
        PIO_Out32(0, board::FifoRegister, 0x200000);
    PIO_Out32(0, board::RateDividerRegister, 40);
    form->Poll();
    const std::vector<std::string> texts = Texts();
    // Fatal on failure, because the next check steps back three places from the end and needs that
    // many rows.
    ASSERT_EQ(texts.size(), static_cast<size_t>(before) + 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"DAC_OutputCounts(0, 1, 36864) = 0",
                                        "PIO_Out32(0, FifoRegister, 0x200000) x3 = 0",
                                        "PIO_Out32(0, RateDividerRegister, 40) = 0"}));
    const int last = static_cast<int>(texts.size()) - 1;
    EXPECT_EQ(Cell(last, CallsTableModel::ProgramColumn), ThisProgram());
    // The cell holds the process and the kernel's thread number, which are equal only in a
    // program's main thread.
    EXPECT_EQ(Cell(last, CallsTableModel::ProcessColumn),
              std::to_string(getpid()) + "/" + std::to_string(gettid()));
    // Nothing new: the next poll changes nothing.
    form->Poll();
    EXPECT_EQ(Texts(), texts);
    EXPECT_TRUE(calls->LostLabel->text().isEmpty());
    EXPECT_TRUE(calls->NoteLabel->text().isEmpty());
}

TEST_F(CallsPage, TheFiltersNarrowTheListToWhatTheyName)
{
    Open();
    // Two programs share PIO_Out32 and each also has a function of its own, so neither filter
    // alone gives the same rows as both together.
    link->others = {
        Other("wavefeed", "PIO_Out32", "PIO_Out32(0, FifoRegister, 0x200000) x8192 = 0"),
        Other("levelset", "DAC_OutputV", "DAC_OutputV(0, 2, 1.5) = 0"),
        Other("wavefeed", "PIO_WaitForIRQ", "PIO_WaitForIRQ(0, 0) = 0"),
        Other("levelset", "PIO_Out32", "PIO_Out32(0, DioControlRegister, 0x1) = 0")};
    form->Poll();
    // The lists offer what has been seen: this program's own calls (the device list's), and
    // the two others'.
    QStringList programs;
    for (int i = 0; i < calls->ProgramCombo->count(); ++i)
        programs << calls->ProgramCombo->itemText(i);
    // levelset stands before wavefeed although wavefeed's call came first, so the list is not in
    // order of arrival.
    EXPECT_EQ(programs,
              (QStringList{QStringLiteral("All programs"), QString::fromStdString(ThisProgram()),
                           QStringLiteral("levelset"), QStringLiteral("wavefeed")}));
    struct Row {
        const char *program;
        const char *function;
        std::vector<std::string> shown;
    };
    // The rows try the program filter alone, the function filter alone, both together, and a pair
    // that no call matches: DAC_OutputV was called, but by levelset and not by wavefeed.
    for (const Row &row : std::vector<Row>{
             {"wavefeed",
              "All functions",
              {"PIO_Out32(0, FifoRegister, 0x200000) x8192 = 0", "PIO_WaitForIRQ(0, 0) = 0"}},
             {"All programs",
              "PIO_Out32",
              {"PIO_Out32(0, FifoRegister, 0x200000) x8192 = 0",
               "PIO_Out32(0, DioControlRegister, 0x1) = 0"}},
             {"levelset", "PIO_Out32", {"PIO_Out32(0, DioControlRegister, 0x1) = 0"}},
             {"wavefeed", "DAC_OutputV", {}},
         }) {
        // Both lists are set for every row, so no choice is left over from the row before. The
        // texts are compared only once both are in place.
        Choose(calls->ProgramCombo, QString::fromUtf8(row.program));
        Choose(calls->FunctionCombo, QString::fromUtf8(row.function));
        EXPECT_EQ(Texts(), row.shown) << row.program << " " << row.function;
    }
    // A call that comes later meets the filters; a program new to the lists keeps the choice.
    Choose(calls->ProgramCombo, QStringLiteral("wavefeed"));
    Choose(calls->FunctionCombo, QStringLiteral("All functions"));
    link->others = {Other("wavefeed", "PIO_AbortIRQWait", "PIO_AbortIRQWait(0, 0) = 0"),
                    Other("bitwatch", "PIO_In32", "PIO_In32(0, DioPortARegister) = 0x0")};
    form->Poll();
    EXPECT_EQ(Texts().back(), "PIO_AbortIRQWait(0, 0) = 0");
    // The two wavefeed calls from before and the one just added; bitwatch's call is filtered out
    // although its name joins the program list.
    EXPECT_EQ(Texts().size(), 3u);
    EXPECT_EQ(calls->ProgramCombo->currentText(), QStringLiteral("wavefeed"));
    EXPECT_GE(calls->ProgramCombo->findText(QStringLiteral("bitwatch")), 0);
}

TEST_F(CallsPage, APauseKeepsWhatComesAndResumeShowsIt)
{
    Open();
    PIO_In32(0, board::StatusRegister);
    form->Poll();
    // The rows at the moment of the pause; the list must equal them until the resume.
    const std::vector<std::string> before = Texts();
    calls->PauseButton->click();
    // The mnemonic sits on the e in both texts of the button, so Alt+E pauses and resumes alike.
    EXPECT_EQ(calls->PauseButton->text(), QStringLiteral("R&esume"));
    DAC_OutputCounts(0, 4, 100);
    link->others = {Other("wavefeed", "PIO_WaitForIRQ", "PIO_WaitForIRQ(0, 0) = 0")};
    // Two calls arrive in this poll and one in the next, so the waiting count of three shows that
    // it adds up over polls.
    form->Poll();
    PIO_Out32(0, board::RateDividerRegister, 0);
    form->Poll();
    EXPECT_EQ(Texts(), before); // the list stands still
    EXPECT_EQ(calls->NoteLabel->text(), QStringLiteral("Paused: 3 calls waiting."));
    // No poll follows this click: the resume itself must bring in the waiting calls, in the order
    // they came.
    calls->PauseButton->click();
    std::vector<std::string> after = before;
    for (const char *text : {"DAC_OutputCounts(0, 4, 100) = 0", "PIO_WaitForIRQ(0, 0) = 0",
                             "PIO_Out32(0, RateDividerRegister, 0) = 0"})
        after.push_back(text);
    EXPECT_EQ(Texts(), after);
    EXPECT_TRUE(calls->NoteLabel->text().isEmpty());
    EXPECT_EQ(calls->PauseButton->text(), QStringLiteral("Paus&e"));
}

TEST_F(CallsPage, SaveWritesTheCallsListedAndAFailedSaveLeavesNoFile)
{
    Open();
    link->others = {
        Other("wavefeed", "PIO_Out32", "PIO_Out32(0, FifoRegister, 0x200000) x8192 = 0"),
        Other("levelset", "DAC_OutputV", "DAC_OutputV(0, 2, 1.5) = 0")};
    form->Poll();
    Choose(calls->ProgramCombo, QStringLiteral("wavefeed"));
    QTemporaryDir dir;
    // The first save goes to a fresh folder, so the later directory listing holds only what this
    // test put there.
    savePath = dir.filePath(QStringLiteral("calls.csv"));
    calls->SaveButton->click();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    QFile saved(savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Only the wavefeed row is written, as levelset's is filtered out. The call is in quotes
    // because its own commas would otherwise split it into several fields.
    EXPECT_EQ(saved.readAll().toStdString(),
              "time_s,duration_s,program,pid,thread,function,call\n"
              "0.000000,0.000000,wavefeed,4100,4100,PIO_Out32,"
              "\"PIO_Out32(0, FifoRegister, 0x200000) x8192 = 0\"\n");
    // A folder that cannot be written: the message names the path, and nothing is left.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    // A plain file is used as the parent folder of the next path. Opening a file below it fails
    // even for root, whom missing write permission would not stop.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    savePath = dir.filePath(QStringLiteral("plain/calls.csv"));
    calls->SaveButton->click();
    // The first save left no message, so the one here comes from the failed save.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(savePath)) << errors[0].toStdString();
    // Hidden entries are listed too, so a temporary file left by the failed save would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{QStringLiteral("calls.csv"), QStringLiteral("plain")}));
    // A cancelled dialog writes nothing and says nothing.
    savePath.clear();
    // An empty path must end the save quietly: the count stays at the one message from before.
    calls->SaveButton->click();
    EXPECT_EQ(errors.size(), 1u);
}

// The two registers alternate because equal calls in a row would fold into one entry and never
// fill the trace.
TEST_F(CallsPage, CallsOverwrittenBeforeTheyWereReadAreCounted)
{
    Open();
    EXPECT_TRUE(calls->LostLabel->text().isEmpty());
    // More calls between two polls than the trace keeps: the oldest ten are gone.
    for (uint64_t i = 0; i < sim::TraceCapacity + 10; ++i) // no two alike in a row
        PIO_In32(0, i % 2 == 0 ? board::StatusRegister : board::ClockRateRegister);
    // Taken after the calls but before the poll, so it counts only the rows from before the flood.
    const int before = calls->Table->model()->rowCount();
    form->Poll();
    EXPECT_EQ(calls->LostLabel->text(),
              QStringLiteral("10 calls overwritten before they were read"));
    // A poll reads a bounded number of calls; the next polls read the rest and lose none.
    EXPECT_EQ(calls->Table->model()->rowCount(),
              before + static_cast<int>(TCallsPanel::CallsPerPoll));
    // Starts at one for the poll above. The loop goes on until a poll leaves the revision
    // unchanged, so the last poll, which finds nothing, is counted as well.
    int polls = 1;
    for (uint64_t revision = 0; revision != calls->Model().Revision(); ++polls) {
        revision = calls->Model().Revision();
        form->Poll();
    }
    // If the trace held four batches, that would be the first poll, three more with calls and one
    // without: five, or 4 + 1.
    EXPECT_EQ(polls, static_cast<int>(sim::TraceCapacity / TCallsPanel::CallsPerPoll) + 1);
    // The number stays at ten after the further polls, so calls that merely waited for a later
    // poll are not taken for lost.
    EXPECT_EQ(calls->Model().Lost(), 10u);
    // rfind from position 0 tests for a prefix, which leaves the register's value open. The last i
    // is TraceCapacity + 9, odd for an even capacity, so the last call read the clock rate
    // register.
    EXPECT_EQ(Texts().back().rfind("PIO_In32(0, ClockRateRegister) = ", 0), 0u) << Texts().back();
}

struct SourceCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    bool card;
    bool traceOn;
    bool othersCall; // a program started with other settings calls meanwhile
    // The expected state of all four controls together: both filters, Pause and Save.
    bool usable;
    const char *note;
};

// CallsPage is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class CallsSource : public CallsPage, public testing::WithParamInterface<SourceCase> {};

TEST_P(CallsSource, ControlsThatCanDoNothingAreOffAndThePageSaysWhy)
{
    const SourceCase &c = GetParam();
    if (!c.card)
        sim::SetBoards({});
    // The card and the trace are set before Open, so the window meets them from its first moment,
    // as a user's would.
    sim::TraceCalls(c.traceOn); // as VORLIX_SIM trace=0 sets it
    Open();
    // These calls come through the link and not through this program's trace, so they arrive even
    // with the trace off.
    if (c.othersCall)
        link->others = {Other("wavefeed", "PIO_WaitForIRQ", "PIO_WaitForIRQ(0, 0) = 0")};
    form->Poll();
    for (QWidget *w : std::initializer_list<QWidget *>{calls->ProgramCombo, calls->FunctionCombo,
                                                       calls->PauseButton, calls->SaveButton})
        EXPECT_EQ(w->isEnabled(), c.usable) << w->accessibleName().toStdString();
    EXPECT_EQ(calls->NoteLabel->text().toStdString(), c.note);
}

// The last case sets usable apart from the note: with the trace off here, calls of other programs
// still give the controls something to work on, while the note keeps explaining why some calls are
// left out.
INSTANTIATE_TEST_SUITE_P(
    Sources, CallsSource,
    testing::Values(
        SourceCase{"Card", true, true, false, true, ""},
        SourceCase{"NoCard", false, true, false, false,
                   "No card: the programs' calls show here once there is one."},
        SourceCase{"TraceOff", true, false, false, false,
                   "The call trace is off here (VORLIX_SIM trace=0): programs started with that "
                   "setting leave their calls out."},
        SourceCase{"TraceOffOthersCall", true, false, true, true,
                   "The call trace is off here (VORLIX_SIM trace=0): programs started with that "
                   "setting leave their calls out."}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

TEST_F(CallsPage, TheListFollowsItsEndUnlessScrolledUp)
{
    Open();
    // The page must be the current one in a shown window, as a hidden table is not laid out and
    // its scroll bar would have no range to follow.
    form->ScopePanel->ToolTabs->setCurrentWidget(calls);
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    QScrollBar *bar = calls->Table->verticalScrollBar();
    // Adds n rows in one poll, then lets the view handle its events so that the scroll bar's range
    // fits the new rows before it is checked.
    auto more = [this](int n) {
        for (int i = 0; i < n; ++i) // no two alike in a row
            PIO_In32(0, i % 2 == 0 ? board::StatusRegister : board::ClockRateRegister);
        form->Poll();
        QCoreApplication::processEvents(); // the view lays its rows out
    };
    more(200);
    // Without this, a list that fits the view would have value and maximum both at 0 and pass the
    // next checks without scrolling at all.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()); // the newest in sight
    more(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Any place short of the end stops the following. The value must stay exactly 10, so new rows
    // may not shift the ones in view.
    bar->setValue(10); // the user scrolls up: the rows looked at stay
    more(50);
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum()); // and back down: followed again
    // The maximum grows with these rows, so value and maximum agree again only if the view moved
    // along with them.
    more(50);
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
} // namespace cardscope
