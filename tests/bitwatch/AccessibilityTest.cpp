// bitwatch for users of assistive technology and of the keyboard alone: every control is named,
// Tab walks the device list, the lamps from bit 7 to bit 0 and Out, and a key on a focused lamp
// does exactly what a click does.
#include "bitwatch/MainUnit.h"
#include "board/registers.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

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
