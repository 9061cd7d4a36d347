// levelset's window with real widgets on the simulated card: the device list at start-up, the
// device change, the three channel handlers and their guard, read back through the card's
// call journal and DAC state.
#include "levelset/Conversions.h"
#include "levelset/DACFrames.h"
#include "levelset/MainUnit.h"

#include "board/registers.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace levelset {
namespace {

namespace sim = vorlix::sim;

constexpr int Channels = TMainForm::ChannelCount;

// What a frame shows: range text, counts box, slider position, value label.
using FrameView = std::tuple<std::string, std::string, int, std::string>;

// Reads the widgets only and never asks the card. A test that also wants the card's side has to
// compare sim::DacCode and sim::DacRange itself.
FrameView View(const TDACFrame *frame)
{
    return {frame->RangeCombo->currentText().toStdString(), frame->CountsEdit->text().toStdString(),
            frame->CountsTrack->value(), frame->VoltsLabel->text().toStdString()};
}

// The state after a device reset. Code 0x8000 is 32768, so the slider stands at 65535 - 32768 =
// 32767, and in the 20 V span from -10 V half of 65536 is exactly 0 V.
const FrameView ResetView{"\u00B1"
                          "10V",
                          "8000", 32767, "0.0000 V"};

// Chooses a row as a user does, one arrow key at a time (each key press is a choice).
void ChooseByKeyboard(QComboBox *combo, int row)
{
    // The key count limits the loop, so a list that ignores the keys ends in the assertion below
    // and not in an endless loop. Rows passed on the way are choices too and can write to the
    // card, so callers that check calls clear the journal afterwards.
    for (int keys = 0; combo->currentIndex() != row && keys < combo->count(); ++keys)
        QTest::keyClick(combo, combo->currentIndex() < row ? Qt::Key_Down : Qt::Key_Up);
    // A failed ASSERT leaves only this helper; the calling test carries on, with the failure
    // recorded.
    ASSERT_EQ(combo->currentIndex(), row);
}

// Replaces the box's text in one change, as a paste over the selection does.
void Paste(QLineEdit *edit, const QString &text)
{
    // With everything selected, insert replaces the old text and textChanged comes once. An empty
    // text then simply deletes the selection, which is how the case "" in ParseError empties the
    // box.
    edit->selectAll();
    edit->insert(text);
}

// SetUp opens no window, because the form reads the device list and resets the first board while
// it is being constructed. The boards must therefore be in place first, and each test picks their
// number through Open or sets them itself.
class LevelsetWindow : public testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override
    {
        // The window is destroyed before the cards under it are reset, so it never outlives the
        // state it was built on.
        form.reset();
        sim::Reset();
    }

    void Open(int boards)
    {
        std::vector<sim::BoardSetup> setups(boards);
        // Names run "Card A", "Card B" and so on, so that the device list shows which board a row
        // stands for apart from its index.
        for (int b = 0; b < boards; ++b)
            setups[b].name = "Card " + std::string(1, static_cast<char>('A' + b));
        sim::SetBoards(setups);
        // Switched on before the form exists; otherwise the calls made during construction would
        // be absent from the start-up test.
        sim::Journal(true);
        form = std::make_unique<TMainForm>();
        // Collects messages where the form would open a modal box and block the test. The lambda
        // holds this fixture, which is fine because TearDown destroys the form while the fixture
        // still lives.
        form->ShowError = [this](const QString &message) { errors.push_back(message); };
    }

    // The journal since it was last cleared, without the device list's calls.
    static std::vector<std::string> CardCalls()
    {
        // rfind with position 0 is a prefix test, so only names that start with "BRD_" are
        // dropped. Order is kept, and reading does not clear the journal: the start-up test reads
        // it twice and still finds its calls.
        std::vector<std::string> calls;
        for (std::string &call : sim::JournalText())
            if (call.rfind("BRD_", 0) != 0)
                calls.push_back(std::move(call));
        return calls;
    }

    std::unique_ptr<TMainForm> form;
    // Messages in the order they were raised; a test that expects no error checks that this is
    // empty.
    std::vector<QString> errors;
};

TEST_F(LevelsetWindow, StartUpWithOneBoardResetsItWithTwoCalls)
{
    Open(1);

    ASSERT_EQ(form->DeviceCombo->count(), 1);
    EXPECT_EQ(form->DeviceCombo->currentText(), QStringLiteral("Card A @ 0"));
    const std::vector<std::string> all = sim::JournalText();
    // Asserted, not expected, because front() on an empty vector would be undefined.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), "BRD_GetHighestBoardIndex() = 0");
    // Channel -1 addresses every channel at once: one range call and one voltage call suffice, and
    // the loop below finds all channels at mid-scale in the 10 V bipolar range.
    EXPECT_EQ(CardCalls(), (std::vector<std::string>{"DAC_SetRange1(0, -1, 808575298) = 0",
                                                     "DAC_OutputV(0, -1, 0) = 0"}));
    // The guard has to be back at 0 after construction, or the handlers would go on treating the
    // user's changes as the program's own.
    EXPECT_EQ(form->ProgrammaticChange, 0);
    for (int k = 0; k < Channels; ++k) {
        EXPECT_EQ(View(form->DACFrame[k]), ResetView) << "frame " << k;
        EXPECT_EQ(form->DACFrame[k]->DACGroup->title(), QStringLiteral("DAC %1").arg(k));
        EXPECT_EQ(sim::DacCode(0, k), board::MidScaleCode);
        EXPECT_EQ(sim::DacRange(0, k), board::RangeBip10V);
    }
}

TEST_F(LevelsetWindow, WithNoBoardFramesStayEmptyButStillRespond)
{
    Open(0);

    EXPECT_EQ(form->DeviceCombo->count(), 0);
    EXPECT_EQ(form->DeviceCombo->currentIndex(), -1);
    // With no board there is nothing to reset, so the start-up pair of calls must not appear, even
    // as refused ones.
    EXPECT_TRUE(CardCalls().empty());
    for (int k = 0; k < Channels; ++k)
        EXPECT_EQ(View(form->DACFrame[k]), (FrameView{"", "", 0, ""})) << "frame " << k;

    // A user's slider move still writes the box and tries board 0 once; the card refuses.
    TDACFrame *frame = form->DACFrame[2];
    // The slider stands at 0, so one step gives position 1 and code 65535 - 1 = 65534, shown as
    // FFFE. No range is chosen, hence the label "no range" in place of a value.
    QTest::keyClick(frame->CountsTrack, Qt::Key_Down);
    EXPECT_EQ(frame->CountsEdit->text(), QStringLiteral("FFFE"));
    EXPECT_EQ(frame->VoltsLabel->text(), QStringLiteral("no range"));
    const std::vector<std::string> calls = CardCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Only the text up to "= " is compared, so the test demands that the call was made but leaves
    // the card's error code open.
    EXPECT_EQ(calls[0].rfind("DAC_OutputCounts(0, 2, 65534) = ", 0), 0u) << calls[0];
}

TEST_F(LevelsetWindow, DeviceChangeResetsEveryFrameAndLeavesTheOldBoard)
{
    Open(2);
    // The user's settings on board 0: a range, a typed code, a slider at the top.
    ChooseByKeyboard(form->DACFrame[1]->RangeCombo, board::RangeUni5V);
    // 0x8000 is half of 65536, so the 0-5 V range gives 2.5 V. The unipolar range had left the box
    // at 0000, so this text is a real change and is written.
    Paste(form->DACFrame[1]->CountsEdit, QStringLiteral("8000"));
    EXPECT_EQ(form->DACFrame[1]->VoltsLabel->text(), QStringLiteral("2.5000 V"));
    // The slider's minimum, position 0, is the top of the output: code 65535.
    form->DACFrame[5]->CountsTrack->triggerAction(QSlider::SliderToMinimum);
    // Board 0 is recorded from the card itself, for all channels, so the later comparison also
    // covers those the user never touched.
    std::vector<uint16_t> codes;
    std::vector<uint32_t> ranges;
    for (int k = 0; k < Channels; ++k) {
        codes.push_back(sim::DacCode(0, k));
        ranges.push_back(sim::DacRange(0, k));
    }
    // These make sure that the old board really differs from the reset state. Without that, a
    // reset sent to the wrong board could go unnoticed.
    ASSERT_EQ(codes[5], board::MaxDacCode);
    ASSERT_EQ(ranges[1], board::RangeUni5V);
    sim::ClearJournal();

    QTest::keyClick(form->DeviceCombo, Qt::Key_Down);

    EXPECT_EQ(form->iBoard, 1u);
    // Both calls carry board 1, and nothing goes to board 0. A handler that wrote to the card
    // during the reset would add calls to this list.
    EXPECT_EQ(CardCalls(), (std::vector<std::string>{"DAC_SetRange1(1, -1, 808575298) = 0",
                                                     "DAC_OutputV(1, -1, 0) = 0"}));
    for (int k = 0; k < Channels; ++k) {
        EXPECT_EQ(View(form->DACFrame[k]), ResetView) << "frame " << k;
        EXPECT_EQ(sim::DacCode(0, k), codes[k]) << "old board, DAC " << k;
        EXPECT_EQ(sim::DacRange(0, k), ranges[k]) << "old board, DAC " << k;
        EXPECT_EQ(sim::DacCode(1, k), board::MidScaleCode);
    }
}

// The guard counts nested changes and is not a plain flag. The reset loop holds it at 1 while it
// sets range and box; the slider move that follows from the new text raises it to 2 and lowers it
// again. Sampling it inside the signals is the way to see these values, as it is 0 again once the
// key press returns.
TEST_F(LevelsetWindow, GuardIsOneInTheFrameLoopAndTwoAroundTheSliderMove)
{
    Open(2);
    // Every frame away from the reset state, so that the reset changes each control.
    for (TDACFrame *frame : form->DACFrame) {
        ChooseByKeyboard(frame->RangeCombo, board::Range0To24mA);
        Paste(frame->CountsEdit, QStringLiteral("1234"));
    }
    // Connected after the window's own handlers, so these see the guard as they left it.
    std::vector<int32_t> atRange, atBox, atSlider;
    for (TDACFrame *frame : form->DACFrame) {
        QObject::connect(frame->RangeCombo, &QComboBox::currentIndexChanged,
                         [&] { atRange.push_back(form->ProgrammaticChange); });
        QObject::connect(frame->CountsEdit, &QLineEdit::textChanged,
                         [&] { atBox.push_back(form->ProgrammaticChange); });
        QObject::connect(frame->CountsTrack, &QSlider::valueChanged,
                         [&] { atSlider.push_back(form->ProgrammaticChange); });
    }

    QTest::keyClick(form->DeviceCombo, Qt::Key_Down);

    // The length of each list matters as well as its values: one entry per frame means that each
    // control changed exactly once during the reset.
    EXPECT_EQ(atRange, std::vector<int32_t>(Channels, 1));
    EXPECT_EQ(atBox, std::vector<int32_t>(Channels, 1));
    EXPECT_EQ(atSlider, std::vector<int32_t>(Channels, 2));
    EXPECT_EQ(form->ProgrammaticChange, 0);
    for (TDACFrame *frame : form->DACFrame)
        EXPECT_EQ(View(frame), ResetView);
}

TEST_F(LevelsetWindow, CommaLocaleShowsCommaInTheValue)
{
    // A default-constructed QLocale takes the current default, so this must come before setDefault
    // to have something to restore.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The window is opened after the locale is set, because the label is written during start-up.
    Open(1);
    const QString label = form->DACFrame[0]->VoltsLabel->text();
    // Restored before the check, so that later tests see the usual decimal point whatever the
    // result here.
    QLocale::setDefault(saved);
    EXPECT_EQ(label, QStringLiteral("0,0000 V"));
}

// One user action on a frame that starts in the reset state (after `setup`): the card calls
// it makes, the events it raises, and where the frame ends up.
struct ActionCase {
    // Used as the name of the generated test, so it may hold only letters, digits and underscores
    // and must be unique in the table.
    const char *name;
    int frame;
    // May be null. Its card calls and signals do not count, because the journal is cleared and the
    // counters are connected after it has run.
    std::function<void(TDACFrame *)> setup;
    std::function<void(TDACFrame *)> act;
    // The exact calls in order, with their results. An empty list means that the action must not
    // reach the card at all.
    std::vector<std::string> calls;
    // How often textChanged and, below, valueChanged fire. A second signal would betray box and
    // slider answering each other in a loop.
    int boxChanges;
    int sliderMoves;
    FrameView view;
};

// Found by GoogleTest when it reports a case; without it the parameter would be printed as raw
// bytes.
void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserAction : public LevelsetWindow, public testing::WithParamInterface<ActionCase> {};

// Every action goes the same way: setup, clear the journal, connect the counters, act, compare.
// The checks tie together three views that could drift apart: the calls made, the widgets, and the
// state the card ended in.
TEST_P(UserAction, ReachesTheCardOnceAndLeavesTheFrameInAgreement)
{
    const ActionCase &c = GetParam();
    Open(1);
    TDACFrame *frame = form->DACFrame[c.frame];
    // Calling an empty std::function would throw, so a null setup has to be skipped.
    if (c.setup)
        c.setup(frame);
    sim::ClearJournal();
    int boxChanges = 0, sliderMoves = 0;
    QObject::connect(frame->CountsEdit, &QLineEdit::textChanged, [&] { ++boxChanges; });
    QObject::connect(frame->CountsTrack, &QSlider::valueChanged, [&] { ++sliderMoves; });

    c.act(frame);

    EXPECT_EQ(CardCalls(), c.calls);
    EXPECT_EQ(boxChanges, c.boxChanges);
    EXPECT_EQ(sliderMoves, c.sliderMoves);
    EXPECT_EQ(View(frame), c.view);
    // Compares card and slider directly, so that they must agree even if the expected view in the
    // table were mistaken.
    EXPECT_EQ(sim::DacCode(0, c.frame), CodeOfPosition(frame->CountsTrack->value()));
    // Row numbers of the range list are the card's range codes, so reordering the rows would break
    // this. An index of -1 would become 4294967295 and fail here.
    EXPECT_EQ(sim::DacRange(0, c.frame), static_cast<uint32_t>(frame->RangeCombo->currentIndex()));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->ProgrammaticChange, 0);
}

void Key(QWidget *w, Qt::Key key)
{
    QTest::keyClick(w, key);
}

// A range change writes a code only if the box text changes. Both bipolar ranges reset to 8000, so
// going from one to the other makes one call; going to 4-20 mA changes 8000 to 0000 and makes two.
// Backspace leaves 800, or 2048, which is -10 + 20 * 2048 / 65536 = -9.375 V. FFFF falls one step
// short of full scale: 24 * 65535 / 65536 = 23.9996 mA. An arrow at its limit leaves even the
// spelling alone, so "0" and "ffff" are not rewritten as four capital digits.
INSTANTIATE_TEST_SUITE_P(
    Actions, UserAction,
    testing::Values(
        ActionCase{"RangeKeepingTheBoxWritesNoCode",
                   3,
                   nullptr,
                   [](TDACFrame *f) { Key(f->RangeCombo, Qt::Key_Up); },
                   {"DAC_SetRange1(0, 3, 2) = 0"},
                   0,
                   0,
                   {"\u00B1"
                    "5V",
                    "8000", 32767, "0.0000 V"}},
        ActionCase{"RangeChangingTheBoxWritesTheResetCode",
                   3,
                   nullptr,
                   [](TDACFrame *f) { Key(f->RangeCombo, Qt::Key_Down); },
                   {"DAC_SetRange1(0, 3, 4) = 0", "DAC_OutputCounts(0, 3, 0) = 0"},
                   1,
                   1,
                   {"4-20mA", "0000", 65535, "4.0000 mA"}},
        ActionCase{"RangeLabelFollowsTheRangeWhenTheBoxStays",
                   4,
                   [](TDACFrame *f) { ChooseByKeyboard(f->RangeCombo, board::Range4To20mA); },
                   [](TDACFrame *f) { Key(f->RangeCombo, Qt::Key_Down); },
                   {"DAC_SetRange1(0, 4, 5) = 0"},
                   0,
                   0,
                   {"0-20mA", "0000", 65535, "0.0000 mA"}},
        ActionCase{"BipolarRangeFromZeroWritesMidScale",
                   5,
                   [](TDACFrame *f) { ChooseByKeyboard(f->RangeCombo, board::RangeUni10V); },
                   [](TDACFrame *f) { Key(f->RangeCombo, Qt::Key_Down); },
                   {"DAC_SetRange1(0, 5, 2) = 0", "DAC_OutputCounts(0, 5, 32768) = 0"},
                   1,
                   1,
                   {"\u00B1"
                    "5V",
                    "8000", 32767, "0.0000 V"}},
        ActionCase{"TypedCharacterWritesOnce",
                   6,
                   [](TDACFrame *f) { f->CountsEdit->end(false); },
                   [](TDACFrame *f) { Key(f->CountsEdit, Qt::Key_Backspace); },
                   {"DAC_OutputCounts(0, 6, 2048) = 0"},
                   1,
                   1,
                   {"\u00B1"
                    "10V",
                    "800", 65535 - 0x800, "-9.3750 V"}},
        ActionCase{"PastedTextKeepsItsDigits",
                   6,
                   nullptr,
                   [](TDACFrame *f) { Paste(f->CountsEdit, QStringLiteral("12345")); },
                   {"DAC_OutputCounts(0, 6, 9029) = 0"},
                   1,
                   1,
                   {"\u00B1"
                    "10V",
                    "12345", 56506, "-7.2446 V"}},
        ActionCase{"SliderStepWritesOnce",
                   0,
                   nullptr,
                   [](TDACFrame *f) { Key(f->CountsTrack, Qt::Key_Up); },
                   {"DAC_OutputCounts(0, 0, 32769) = 0"},
                   1,
                   1,
                   {"\u00B1"
                    "10V",
                    "8001", 32766, "0.0003 V"}},
        ActionCase{"SliderToTheTopWritesFFFF",
                   1,
                   nullptr,
                   [](TDACFrame *f) { Key(f->CountsTrack, Qt::Key_Home); },
                   {"DAC_OutputCounts(0, 1, 65535) = 0"},
                   1,
                   1,
                   {"\u00B1"
                    "10V",
                    "FFFF", 0, "9.9997 V"}},
        ActionCase{"SliderToTheTopUnderTwentyFourMilliamps",
                   2,
                   [](TDACFrame *f) { ChooseByKeyboard(f->RangeCombo, board::Range0To24mA); },
                   [](TDACFrame *f) { Key(f->CountsTrack, Qt::Key_Home); },
                   {"DAC_OutputCounts(0, 2, 65535) = 0"},
                   1,
                   1,
                   {"0-24mA", "FFFF", 0, "23.9996 mA"}},
        ActionCase{
            "UpArrowStepsTheCodeThroughTheBox",
            7,
            nullptr,
            [](TDACFrame *f) { QTest::mouseClick(f->CountsUpDown->UpButton, Qt::LeftButton); },
            {"DAC_OutputCounts(0, 7, 32769) = 0"},
            1,
            1,
            {"\u00B1"
             "10V",
             "8001", 32766, "0.0003 V"}},
        ActionCase{
            "DownArrowStopsAtZero",
            7,
            [](TDACFrame *f) { Paste(f->CountsEdit, QStringLiteral("0")); },
            [](TDACFrame *f) { QTest::mouseClick(f->CountsUpDown->DownButton, Qt::LeftButton); },
            {},
            0,
            0,
            {"\u00B1"
             "10V",
             "0", 65535, "-10.0000 V"}},
        ActionCase{
            "UpArrowStopsAtFFFF",
            7,
            [](TDACFrame *f) { Paste(f->CountsEdit, QStringLiteral("ffff")); },
            [](TDACFrame *f) { QTest::mouseClick(f->CountsUpDown->UpButton, Qt::LeftButton); },
            {},
            0,
            0,
            {"\u00B1"
             "10V",
             "ffff", 0, "9.9997 V"}}),
    [](const testing::TestParamInfo<ActionCase> &info) { return info.param.name; });

// The box takes a paste of any length, as the program does: past Qt's default limit of 32,767
// characters the digits that count would be cut off.
TEST_F(LevelsetWindow, PasteLongerThanTheDefaultLimitKeepsItsLastDigits)
{
    Open(1);
    TDACFrame *frame = form->DACFrame[2];
    // Leading zeros do not count as significant, so the 40004 characters parse to 0xABCD, which is
    // 43981. A box cut at 32767 characters would hold zeros only and write code 0.
    const QString text = QString(40000, QLatin1Char('0')) + QStringLiteral("ABCD");
    sim::ClearJournal();

    Paste(frame->CountsEdit, text);

    // Shows that the box kept the whole text, not just that the right code happened to arrive.
    EXPECT_EQ(frame->CountsEdit->text().size(), text.size());
    EXPECT_EQ(CardCalls(), std::vector<std::string>{"DAC_OutputCounts(0, 2, 43981) = 0"});
    EXPECT_EQ(sim::DacCode(0, 2), 0xABCD);
    EXPECT_TRUE(errors.empty());
}

// Text that does not parse: the error box, nothing written, slider and label kept.
class ParseError : public LevelsetWindow, public testing::WithParamInterface<const char *> {};

// A refused text must leave no trace but the message and the text itself, and must not spoil the
// handling of the next one, which the last lines check on the same window.
TEST_P(ParseError, ShowsTheErrorBoxAndWritesNothing)
{
    const QString text = QString::fromLatin1(GetParam());
    Open(1);
    TDACFrame *frame = form->DACFrame[4];
    Key(frame->CountsTrack, Qt::Key_Up); // code 0x8001, so a reset would show
    sim::ClearJournal();

    Paste(frame->CountsEdit, text);

    // The text appears unaltered after the dollar sign, spaces included; an empty box gives '$'.
    // Comparing the whole list also proves that the message came only once.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("'$") + text +
                                           QStringLiteral("' is not a valid integer value.")});
    EXPECT_TRUE(CardCalls().empty());
    // The box keeps the refused text, while slider and label still show 0x8001: one step of 20 V /
    // 65536 above zero, about 0.0003 V.
    EXPECT_EQ(View(frame), (FrameView{"\u00B1"
                                      "10V",
                                      text.toStdString(), 32766, "0.0003 V"}));
    // The refusal must not leave the guard raised, or the text pasted next would be ignored.
    EXPECT_EQ(form->ProgrammaticChange, 0);

    // The next text that parses is applied as usual.
    Paste(frame->CountsEdit, QStringLiteral("8000"));
    // The journal has not been cleared since before the bad text, so this one call is all that
    // both pastes made.
    EXPECT_EQ(CardCalls(), std::vector<std::string>{"DAC_OutputCounts(0, 4, 32768) = 0"});
    EXPECT_EQ(View(frame), ResetView);
}

// No name function is given, because texts such as "" and "+1" cannot be test names; the cases are
// numbered.
INSTANTIATE_TEST_SUITE_P(Texts, ParseError,
                         testing::Values("", "12G", " 1", "-1", "+1", "0x10", "100000000"));

// The real error box: the typed text is shown as typed, never as rich text (which would turn
// markup bold and load images named in it from the disk).
TEST_F(LevelsetWindow, ErrorBoxShowsTheTypedTextAsPlainText)
{
    sim::SetBoards(std::vector<sim::BoardSetup>(1));
    // Open is bypassed because it replaces ShowError, and this test needs the message box itself.
    form = std::make_unique<TMainForm>(); // with its own error box
    const QString typed = QStringLiteral("<b>1</b><img src=\"/tmp/x.png\">");
    // Holds copies of what the box showed, since the box is gone by the time the checks run.
    struct Shown {
        QString title, text, labelText;
        Qt::TextFormat format = Qt::AutoText, labelFormat = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    std::vector<Shown> shown;
    // Looks for the modal box from inside its own event loop, and closes it.
    int looks = 0;
    // A std::function held by reference lets the lambda schedule itself again. The timer fires in
    // the event loop that the modal box runs while Paste is still waiting.
    std::function<void()> inspect = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // The box may not be up at the first look, so it tries again on the next round of the
            // loop, but gives up after 1000 looks.
            if (++looks < 1000)
                QTimer::singleShot(0, inspect);
            return;
        }
        // This is the object name Qt gives the label that draws the message. If it is not found,
        // the empty text recorded makes the check on labelText fail.
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        shown.push_back({box->windowTitle(), box->text(), label ? label->text() : QString(),
                         box->textFormat(), label ? label->textFormat() : Qt::AutoText,
                         box->icon()});
        // Ends the box's event loop, which lets Paste return; until then the test stands still.
        box->done(QMessageBox::Ok);
    };
    // Must be queued before the paste, because the paste does not return until the box is closed.
    QTimer::singleShot(0, inspect);

    Paste(form->DACFrame[1]->CountsEdit, typed);

    ASSERT_EQ(shown.size(), 1u);
    const QString message =
        QStringLiteral("'$") + typed + QStringLiteral("' is not a valid integer value.");
    EXPECT_EQ(shown[0].title, QStringLiteral("levelset"));
    EXPECT_EQ(shown[0].text, message);
    // The box and its label are checked separately, and the format along with the text: text()
    // returns the same characters whether they are drawn as plain or as rich text.
    EXPECT_EQ(shown[0].labelText, message);
    EXPECT_EQ(shown[0].format, Qt::PlainText);
    EXPECT_EQ(shown[0].labelFormat, Qt::PlainText);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
}

} // namespace
} // namespace levelset
