// cardscope's window for users of assistive technology and of the keyboard alone: every
// control has a name of its own, Tab reaches each in the order of the window, the readouts'
// names carry their values, and a switch is flipped with Space.
#include "cardscope/MainUnit.h"

#include "cardscope/CallsPanel.h"
#include "cardscope/CardPanel.h"
#include "cardscope/FaultsPanel.h"
#include "cardscope/FifoPanel.h"
#include "cardscope/Instruments.h"
#include "cardscope/PortPanel.h"
#include "cardscope/ScopePanel.h"
#include "cardscope/ScopeView.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace cardscope {
namespace {

namespace sim = vorlix::sim;

class CardscopeAccess : public testing::Test {
protected:
    void SetUp() override
    {
        sim::UsePrivateCards();
        sim::Reset();
        sim::UseManualClock(true);
        sim::SetBoards(std::vector<sim::BoardSetup>(1));
        link = MakeSimCardLink();
        TMainForm::Options options;
        options.attach = false;
        options.timer = false;
        form = std::make_unique<TMainForm>(*link, options);
        form->ShowError = [](const QString &message) {
            ADD_FAILURE() << "error box: " << message.toStdString();
        };
        form->Poll();
    }
    void TearDown() override
    {
        form.reset();
        sim::Reset();
    }

    std::unique_ptr<CardLink> link;
    std::unique_ptr<TMainForm> form;
};

TEST_F(CardscopeAccess, EveryControlHasItsOwnName)
{
    std::map<QString, int> names;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        // A spin box's text field is named by its spin box.
        if (!testwidgets::IsControl(widget, form.get()) ||
            qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))
            continue;
        EXPECT_FALSE(widget->accessibleName().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++names[widget->accessibleName()];
    }
    for (const auto &[name, count] : names)
        EXPECT_EQ(count, 1) << name.toStdString();
}

// A screen reader on Linux gets a drop-down list's current entry as its name ("2 V/div"), and
// what the list sets from a label that names it as its buddy: a list without one says what it
// sets in its description.
TEST_F(CardscopeAccess, EveryDropDownListSaysWhatItSets)
{
    std::vector<const QWidget *> labelled;
    for (const QLabel *label : form->findChildren<QLabel *>())
        labelled.push_back(label->buddy());
    for (const QComboBox *combo : form->findChildren<QComboBox *>()) {
        if (std::find(labelled.begin(), labelled.end(), combo) == labelled.end()) {
            EXPECT_FALSE(combo->accessibleDescription().isEmpty())
                << combo->accessibleName().toStdString();
        }
    }
}

TEST_F(CardscopeAccess, TabReachesEveryControlInTheWindowsOrder)
{
    // The zoom and capture buttons are off until the scope is stopped on a capture, the
    // pattern while the trigger is on a DAC.
    const TScopePanel &scope = *form->ScopePanel;
    std::vector<QWidget *> expected{
        form->CardPanel->DeviceCombo, scope.ScopeView,           scope.TimebaseCombo,
        scope.VoltScaleCombo,         scope.MilliampScaleCombo,  scope.DefaultsButton,
        scope.RunStopButton,          scope.SingleButton,        scope.TriggerModeCombo,
        scope.TriggerSourceCombo,     scope.TriggerLevelSpin,    scope.TriggerHysteresisSpin,
        scope.TriggerSlopeCombo,      scope.TriggerPositionSpin, scope.HoldoffField};
    for (QWidget *w : std::initializer_list<QWidget *>{
             scope.SaveCsvButton, scope.SaveVcdButton, scope.SavePngButton,
             static_cast<QWidget *>(scope.ToolTabs->tabBar())})
        expected.push_back(w);
    // The page shown (the traces); the other pages' controls wait for theirs.
    for (QCheckBox *check : scope.TraceChecks)
        expected.push_back(check);
    for (QComboBox *combo : scope.ScaleCombos)
        expected.push_back(combo);
    for (TNumberField *field : scope.OffsetFields)
        expected.push_back(field);
    for (QWidget *w : std::initializer_list<QWidget *>{scope.LogicCheck, scope.AxisCombo,
                                                       scope.StackButton, scope.OverlayButton})
        expected.push_back(w);
    for (int line = 7; line >= 0; --line)
        expected.push_back(form->PortPanel->InputSwitches[static_cast<size_t>(line)]);
    for (QWidget *w : std::initializer_list<QWidget *>{
             form->FaultsPanel->FifoFailCountSpin, form->FaultsPanel->FifoFailCodeSpin,
             form->FaultsPanel->FifoFailButton, form->FaultsPanel->IrqFailCodeSpin,
             form->FaultsPanel->IrqFailButton, form->FaultsPanel->LateIrqSpin,
             form->FaultsPanel->LateIrqButton, form->FaultsPanel->NameFailCodeSpin,
             form->FaultsPanel->NameFailButton, form->FaultsPanel->ClearFaultsButton,
             form->FaultsPanel->ResetButton})
        expected.push_back(w);
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    // The attach button is hidden on a card that needs none, so Tab passes it by.
    ASSERT_TRUE(form->CardPanel->AttachButton->isHidden());
    const std::vector<QWidget *> walk =
        testwidgets::TabWalk(form->CardPanel->DeviceCombo, expected.size());
    EXPECT_EQ(std::vector<QWidget *>(walk.begin(), walk.end() - 1), expected);
    EXPECT_EQ(walk.back(), form->CardPanel->DeviceCombo); // and round again
}

TEST_F(CardscopeAccess, TheCallsPageIsReachedFromItsTabAndWalkedInOrder)
{
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    QTabBar *tabs = form->ScopePanel->ToolTabs->tabBar();
    tabs->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) // the arrow keys change the page
        QTest::keyClick(tabs, Qt::Key_Right);
    ASSERT_EQ(form->ScopePanel->ToolTabs->currentWidget(), form->CallsPanel);
    const TCallsPanel &calls = *form->CallsPanel;
    const std::vector<QWidget *> walk = testwidgets::TabWalk(tabs, 6);
    EXPECT_EQ(walk, (std::vector<QWidget *>{tabs, calls.ProgramCombo, calls.FunctionCombo,
                                            calls.PauseButton, calls.SaveButton, calls.Table,
                                            form->PortPanel->InputSwitches[7]}));
    // The mnemonics: Alt+G and Alt+F to the filters, Alt+E presses Pause (a mnemonic's click
    // shows the button down first and lands a moment later).
    QTest::keyClick(form.get(), Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), calls.ProgramCombo);
    QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), calls.FunctionCombo);
    QTest::keyClick(form.get(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(calls.PauseButton->isDown());
}

TEST_F(CardscopeAccess, ReadoutsNameTheirValues)
{
    for (TReadout *readout : {form->ScopePanel->ValueReadouts[0], form->ScopePanel->CodeReadouts[0],
                              form->ScopePanel->RangeReadouts[0], form->FifoPanel->FifoLevelReadout,
                              form->FifoPanel->PacerReadout, form->PortPanel->DirectionReadout,
                              form->PortPanel->LatchReadout, form->FaultsPanel->FaultsReadout}) {
        EXPECT_FALSE(readout->text().isEmpty()) << readout->Caption().toStdString();
        EXPECT_EQ(readout->accessibleName(),
                  readout->Caption() + QLatin1Char(' ') + readout->text());
    }
    EXPECT_EQ(form->ScopePanel->ValueReadouts[0]->accessibleName(),
              QStringLiteral("DAC 0 value 0.0000 V"));
    EXPECT_EQ(form->FifoPanel->PacerReadout->accessibleName(), QStringLiteral("Pacer stopped"));
}

TEST_F(CardscopeAccess, SpaceFlipsAFocusedSwitch)
{
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    QToolButton *line3 = form->PortPanel->InputSwitches[3];
    line3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(line3, Qt::Key_Space);
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(0, status));
    EXPECT_EQ(status.portAInputs & 0xFFu, 0x08u);
}

} // namespace
} // namespace cardscope
