// bitwatch for users of assistive technology and of the keyboard alone: every control is named,
// Tab walks the device list, the lamps from bit 7 to bit 0 and Out, and a key on a focused lamp
// does exactly what a click does.
#include "bitwatch/MainUnit.h"
#include "board/registers.h"
#include "tests/common/AccessEvents.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace sim = vorlix::sim;
using bitwatch::TickSource;
using bitwatch::TMainForm;

class BitwatchAccess : public testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        form = std::make_unique<TMainForm>(TickSource::Mode::Manual);
        ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    }
    void TearDown() override
    {
        form.reset();
        sim::Reset();
    }

    std::vector<std::string> JournalOf(const std::function<void()> &action)
    {
        sim::ClearJournal();
        sim::Journal(true);
        action();
        sim::Journal(false);
        return sim::JournalText();
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(BitwatchAccess, EveryControlIsNamed)
{
    int controls = 0;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        if (!testwidgets::IsControl(widget, form.get()))
            continue;
        ++controls;
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
    EXPECT_EQ(controls, 10); // the device list, eight lamps and Out

    EXPECT_EQ(form->DeviceCombo->accessibleName(), "Device");
    EXPECT_EQ(form->OutButtonA->accessibleName(), "Port A output");
    EXPECT_EQ(form->LevelImage1->accessibleName(), "Bit 0");
    EXPECT_EQ(form->LevelImage4->accessibleName(), "Bit 3");
    EXPECT_EQ(form->LevelImage8->accessibleName(), "Bit 7");
}

// A lamp reads as a check box named after its bit: checked while its line is lit, its change
// announced, and only the lamps whose line changed announce one.
TEST_F(BitwatchAccess, ALampIsACheckBoxCheckedWhileItsLineIsLit)
{
    const std::array<bitwatch::TLevelImage *, 3> lamps{form->LevelImage1, form->LevelImage3,
                                                       form->LevelImage8}; // bits 0, 2, 7
    std::vector<QAccessibleInterface *> faces;
    for (bitwatch::TLevelImage *lamp : lamps) {
        faces.push_back(QAccessible::queryAccessibleInterface(lamp));
        ASSERT_NE(faces.back(), nullptr);
        EXPECT_EQ(faces.back()->role(), QAccessible::CheckBox);
        EXPECT_TRUE(faces.back()->state().checkable);
        EXPECT_TRUE(faces.back()->state().focusable);
    }
    EXPECT_EQ(faces[1]->text(QAccessible::Name), "Bit 2");

    // Lines 2 and 7 high: those two lamps are checked and announce it.
    struct Step {
        uint32_t lines;
        std::array<bool, 3> checked;
        std::array<int, 3> announced;
    };
    const Step steps[] = {{0x84, {false, true, true}, {0, 1, 1}},
                          {0x84, {false, true, true}, {0, 0, 0}},
                          {0x05, {true, true, false}, {1, 0, 1}}};
    for (const Step &step : steps) {
        testwidgets::AccessEvents events;
        sim::SetPortAInputs(0, step.lines);
        form->ReadTimeTimer(&form->ReadTime);
        for (size_t i = 0; i < lamps.size(); ++i) {
            EXPECT_EQ(faces[i]->state().checked, step.checked[i])
                << "lines " << step.lines << ", "
                << faces[i]->text(QAccessible::Name).toStdString();
            EXPECT_EQ(events.CheckedChanges(lamps[i]), step.announced[i])
                << "lines " << step.lines << ", "
                << faces[i]->text(QAccessible::Name).toStdString();
        }
    }
}

// Each lamp says whether the port drives its line or reads it, and says it anew when Out
// switches the direction.
TEST_F(BitwatchAccess, ALampSaysThePortsDirection)
{
    QAccessibleInterface *lamp = QAccessible::queryAccessibleInterface(form->LevelImage6);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->text(QAccessible::Description),
              "Port A line 5, input; Space flips its output bit");
    testwidgets::AccessEvents events;

    QTest::mouseClick(form->OutButtonA, Qt::LeftButton);

    EXPECT_EQ(lamp->text(QAccessible::Description),
              "Port A line 5, output; Space flips its output bit");
    for (QWidget *each : {form->LevelImage1, form->LevelImage6, form->LevelImage8})
        EXPECT_EQ(events.Count(each, QAccessible::DescriptionChanged), 1);
}

// The lamp's toggle action, as a screen reader triggers it, does what a click does.
TEST_F(BitwatchAccess, ALampsToggleActionIsAClick)
{
    form->ReadTimeTimer(&form->ReadTime); // PortAValue 0 from the first poll
    QAccessibleInterface *lamp = QAccessible::queryAccessibleInterface(form->LevelImage3);
    ASSERT_NE(lamp, nullptr);
    QAccessibleActionInterface *actions = lamp->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    const std::string flipBit2 =
        "PIO_Out32(0, " + std::to_string(board::PortARegister) + ", 4) = 0";
    EXPECT_EQ(JournalOf([&] { actions->doAction(QAccessibleActionInterface::toggleAction()); }),
              std::vector<std::string>{flipBit2});
}

TEST_F(BitwatchAccess, TabWalksDeviceLampsLeftToRightThenOut)
{
    const std::vector<QWidget *> expected{form->DeviceCombo, form->LevelImage8, form->LevelImage7,
                                          form->LevelImage6, form->LevelImage5, form->LevelImage4,
                                          form->LevelImage3, form->LevelImage2, form->LevelImage1,
                                          form->OutButtonA,  form->DeviceCombo};
    EXPECT_EQ(testwidgets::TabWalk(form->DeviceCombo, expected.size() - 1), expected);
}

// A key on a lamp and a mouse click on it make the same single write; the click leaves the
// keyboard focus where it was.
TEST_F(BitwatchAccess, KeyOnALampDoesWhatAClickDoes)
{
    form->ReadTimeTimer(&form->ReadTime); // PortAValue 0 from the first poll
    const std::string flipBit2 =
        "PIO_Out32(0, " + std::to_string(board::PortARegister) + ", 4) = 0";
    const std::string back = "PIO_Out32(0, " + std::to_string(board::PortARegister) + ", 0) = 0";

    form->LevelImage3->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(JournalOf([&] { QTest::keyClick(form->LevelImage3, Qt::Key_Space); }),
              std::vector<std::string>{flipBit2});
    EXPECT_EQ(JournalOf([&] { QTest::keyClick(form->LevelImage3, Qt::Key_Return); }),
              std::vector<std::string>{back});
    EXPECT_TRUE(JournalOf([&] { QTest::keyClick(form->LevelImage3, Qt::Key_A); }).empty());

    form->DeviceCombo->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(JournalOf([&] { QTest::mouseClick(form->LevelImage3, Qt::LeftButton); }),
              std::vector<std::string>{flipBit2});
    EXPECT_EQ(QApplication::focusWidget(), form->DeviceCombo);
}

} // namespace
