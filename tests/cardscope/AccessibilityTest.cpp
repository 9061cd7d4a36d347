// cardscope's window for users of assistive technology and of the keyboard alone: every
// control has a name of its own, Tab reaches each in the order of the window, the readouts'
// names carry their values, and a switch is flipped with Space.
#include "cardscope/MainUnit.h"

#include "cardscope/Panels.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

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

TEST_F(CardscopeAccess, TabReachesEveryControlInTheWindowsOrder)
{
    std::vector<QWidget *> expected{form->DeviceCombo,      form->TimebaseCombo,
                                    form->VoltScaleCombo,   form->MilliampScaleCombo,
                                    form->RunStopButton,    form->SingleButton,
                                    form->TriggerModeCombo, form->TriggerSourceCombo,
                                    form->TriggerLevelSpin, form->TriggerHysteresisSpin};
    for (QCheckBox *check : form->TraceChecks)
        expected.push_back(check);
    for (QWidget *w : {form->SaveCsvButton, form->SaveVcdButton, form->SavePngButton})
        expected.push_back(w);
    for (int line = 7; line >= 0; --line)
        expected.push_back(form->InputSwitches[static_cast<size_t>(line)]);
    for (QWidget *w : std::initializer_list<QWidget *>{
             form->FifoFailCountSpin, form->FifoFailCodeSpin, form->FifoFailButton,
             form->IrqFailCodeSpin, form->IrqFailButton, form->LateIrqSpin, form->LateIrqButton,
             form->NameFailCodeSpin, form->NameFailButton, form->ClearFaultsButton,
             form->ResetButton})
        expected.push_back(w);
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    // The attach button is hidden on a card that needs none, so Tab passes it by.
    ASSERT_TRUE(form->AttachButton->isHidden());
    const std::vector<QWidget *> walk = testwidgets::TabWalk(form->DeviceCombo, expected.size());
    EXPECT_EQ(std::vector<QWidget *>(walk.begin(), walk.end() - 1), expected);
    EXPECT_EQ(walk.back(), form->DeviceCombo); // and round again
}

TEST_F(CardscopeAccess, ReadoutsNameTheirValues)
{
    for (TReadout *readout : {form->ValueReadouts[0], form->CodeReadouts[0], form->RangeReadouts[0],
                              form->FifoLevelReadout, form->PacerReadout, form->DirectionReadout,
                              form->LatchReadout, form->FaultsReadout}) {
        EXPECT_FALSE(readout->text().isEmpty()) << readout->Caption().toStdString();
        EXPECT_EQ(readout->accessibleName(),
                  readout->Caption() + QLatin1Char(' ') + readout->text());
    }
    EXPECT_EQ(form->ValueReadouts[0]->accessibleName(), QStringLiteral("DAC 0 value 0.0000 V"));
    EXPECT_EQ(form->PacerReadout->accessibleName(), QStringLiteral("Pacer stopped"));
}

TEST_F(CardscopeAccess, SpaceFlipsAFocusedSwitch)
{
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    QToolButton *line3 = form->InputSwitches[3];
    line3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(line3, Qt::Key_Space);
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(0, status));
    EXPECT_EQ(status.portAInputs & 0xFFu, 0x08u);
}

} // namespace
} // namespace cardscope
