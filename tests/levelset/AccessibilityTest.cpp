// levelset's window for users of assistive technology and of the keyboard alone: every control
// is named after its DAC, Tab walks the controls frame by frame, and the Up and Down keys in a
// counts box step the code as the arrows beside it do.
#include "levelset/Conversions.h"
#include "levelset/DACFrames.h"
#include "levelset/MainUnit.h"
#include "tests/common/AccessEvents.h"
#include "tests/common/WidgetWalk.h"

#include "vorlix/sim.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace levelset {
namespace {

namespace sim = vorlix::sim;

// Gives each test a fresh window over one simulated board, with the card's calls journalled; SetUp
// leaves the window unshown, so tests that send keys call ShowActive first.
class LevelsetAccess : public testing::Test {
protected:
    void SetUp() override
    {
        // The board has to be in place before the form is built, so that the form starts on it.
        sim::Reset();
        sim::SetBoards(std::vector<sim::BoardSetup>(1));
        sim::Journal(true);
        form = std::make_unique<TMainForm>();
        // An error box becomes a non-fatal failure carrying its text, and the test goes on.
        form->ShowError = [](const QString &message) {
            ADD_FAILURE() << "error box: " << message.toStdString();
        };
    }
    void TearDown() override
    {
        // The form goes first, so that its destructor still runs against the board that SetUp
        // made.
        form.reset();
        sim::Reset();
    }

    // ASSERT_TRUE returns from this helper alone: the test is marked as failed, but its body goes
    // on.
    void ShowActive() { ASSERT_TRUE(testwidgets::ShowActive(form.get())); }

    std::unique_ptr<TMainForm> form;
};

TEST_F(LevelsetAccess, EveryControlHasItsOwnName)
{
    // Counts how many controls bear each name; the map's size is therefore the number of distinct
    // names, 42 when all is well.
    std::map<QString, int> names;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        if (!testwidgets::IsControl(widget, form.get()))
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++names[widget->accessibleName()];
    }
    // Device, eight frames of range, counts, two arrows and slider, and the memo.
    EXPECT_EQ(names.size(), 1u + 8u * 5u + 1u);
    // Two controls sharing a name would lower the size above, and this loop says which name it
    // was.
    for (const auto &[name, count] : names)
        EXPECT_EQ(count, 1) << name.toStdString();
}

TEST_F(LevelsetAccess, FrameControlsAreNamedAfterTheirDac)
{
    const TDACFrame *frame = form->DACFrame[5];
    const std::vector<std::pair<const QWidget *, const char *>> expected{
        {form->DeviceCombo, "Device"},
        {frame->RangeCombo, "DAC 5 range"},
        {frame->CountsEdit, "DAC 5 counts"},
        {frame->CountsUpDown->UpButton, "DAC 5 counts up"},
        {frame->CountsUpDown->DownButton, "DAC 5 counts down"},
        {frame->CountsTrack, "DAC 5 level"},
        {frame->VoltsLabel, "DAC 5 value: 0.0000 V"},
        {form->BlurbMemo, "Notes"},
    };
    for (const auto &[widget, name] : expected)
        EXPECT_EQ(widget->accessibleName().toStdString(), name);
}

// A screen reader reads a DAC's value in its label's name, and hears of each change; the
// other frames stay quiet.
TEST_F(LevelsetAccess, TheValueIsInItsNameAndEachChangeIsAnnounced)
{
    TDACFrame *frame = form->DACFrame[3];
    QAccessibleInterface *value = QAccessible::queryAccessibleInterface(frame->VoltsLabel);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(QAccessible::Name), "DAC 3 value: 0.0000 V");
    // Recording starts once the window is built, so its construction adds no events, and ends
    // before TearDown destroys the form.
    testwidgets::AccessEvents events;

    frame->CountsEdit->selectAll();
    // Replaces the selected text in a single edit. Typed keys would pass through C, C0 and C00,
    // and each step could announce a value of its own.
    frame->CountsEdit->insert(QStringLiteral("C000"));

    // C000 is 49152, three quarters of 65536; on a span from -10 V to 10 V that gives -10 + 0.75 *
    // 20 = 5 V.
    EXPECT_EQ(value->text(QAccessible::Name), "DAC 3 value: 5.0000 V");
    EXPECT_EQ(events.Count(frame->VoltsLabel, QAccessible::NameChanged), 1);
    EXPECT_EQ(events.Count(form->DACFrame[2]->VoltsLabel, QAccessible::NameChanged), 0);
}

TEST_F(LevelsetAccess, TabWalksTheDeviceThenFrameByFrameThenTheNotes)
{
    std::vector<QWidget *> expected{form->DeviceCombo};
    // The arrow buttons are left out: they have names, but Tab passes them by, and the Up and Down
    // keys in the counts box do their work.
    for (const TDACFrame *frame : form->DACFrame) {
        expected.push_back(frame->RangeCombo);
        expected.push_back(frame->CountsEdit);
        expected.push_back(frame->CountsTrack);
    }
    expected.push_back(form->BlurbMemo);
    // Qt reports a focus widget while one of its windows is active, and TabWalk sends each key to
    // that widget.
    ShowActive();
    // The walk lists its start before the first press, so 26 widgets take 25 presses and the focus
    // ends in the notes.
    EXPECT_EQ(testwidgets::TabWalk(form->DeviceCombo, expected.size() - 1), expected);
    // Tab types a tab in the notes, as it did before; Shift+Tab leaves them.
    QTest::keyClick(form->BlurbMemo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->DACFrame[7]->CountsTrack);
}

// One key press and its outcome; empty calls mean that the card must hear nothing.
struct KeyCase {
    const char *name;
    const char *start; // the counts box's text before the key
    Qt::Key key;
    std::vector<std::string> calls; // what reaches the card
    const char *text;               // the counts box afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in KeyCase's namespace.
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountsKey : public LevelsetAccess, public testing::WithParamInterface<KeyCase> {};

TEST_P(CountsKey, StepsTheCodeAsTheArrowsDo)
{
    const KeyCase &c = GetParam();
    TDACFrame *frame = form->DACFrame[3];
    ShowActive();
    frame->CountsEdit->setFocus(Qt::TabFocusReason);
    frame->CountsEdit->selectAll();
    frame->CountsEdit->insert(QString::fromLatin1(c.start));
    // Drops whatever setting the start text wrote, so that the journal holds the key's own calls.
    sim::ClearJournal();

    QTest::keyClick(QApplication::focusWidget(), c.key);

    // Compares the whole list, so a second write, such as one from the slider following the box,
    // would fail here.
    EXPECT_EQ(sim::JournalText(), c.calls);
    EXPECT_EQ(frame->CountsEdit->text().toStdString(), c.text);
    // Box and slider must show the same code; the slider's position is converted first, as it need
    // not be the code itself.
    EXPECT_EQ(CodeOfPosition(frame->CountsTrack->value()), ParseCounts(frame->CountsEdit->text()));
    EXPECT_EQ(QApplication::focusWidget(), frame->CountsEdit);
}

// The box holds hexadecimal and the journal decimal: 8000 steps to 8001, written as 32769, and
// 0010 steps to 000F, written as 15. At either end the text stays as typed, so "0" is not padded
// to "0000".
INSTANTIATE_TEST_SUITE_P(Keys, CountsKey,
                         testing::Values(KeyCase{"UpWritesTheNextCodeOnce",
                                                 "8000",
                                                 Qt::Key_Up,
                                                 {"DAC_OutputCounts(0, 3, 32769) = 0"},
                                                 "8001"},
                                         KeyCase{"DownWritesThePreviousCodeOnce",
                                                 "0010",
                                                 Qt::Key_Down,
                                                 {"DAC_OutputCounts(0, 3, 15) = 0"},
                                                 "000F"},
                                         KeyCase{"UpStopsAtFFFF", "FFFF", Qt::Key_Up, {}, "FFFF"},
                                         KeyCase{"DownStopsAtZero", "0", Qt::Key_Down, {}, "0"}),
                         [](const testing::TestParamInfo<KeyCase> &info) {
                             // Becomes part of the test's name, so each must be unique and made of
                             // letters and digits.
                             return info.param.name;
                         });

} // namespace
} // namespace levelset
