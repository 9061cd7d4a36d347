// wavefeed's window for users of assistive technology and of the keyboard alone: every control
// is named, Tab walks the controls top to bottom, and a stream starts and stops from the keyboard
// with the button's name following its caption.
#include "tests/common/AccessEvents.h"
#include "tests/common/WidgetWalk.h"
#include "tests/wavefeed/Drain.h"
#include "wavefeed/MainUnit.h"

#include "vorlix/sim.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = vorlix::sim;
using namespace std::chrono_literals;
using wavefeed::TMainForm;

constexpr uint64_t Board = 0;
constexpr auto WorkerStartLimit = 10s; // generous: only a broken worker gets near it

class WavefeedAccess : public testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::UseManualClock(true);
        form = std::make_unique<TMainForm>();
    }

    void TearDown() override
    {
        if (form->Streaming())
            wavefeedtest::DrainedWhile(Board, [this] { form.reset(); });
        form.reset();
        sim::Reset();
    }

    void ShowActive() { ASSERT_TRUE(testwidgets::ShowActive(form.get())); }

    std::unique_ptr<TMainForm> form;
};

TEST_F(WavefeedAccess, EveryControlIsNamedForWhatItIs)
{
    int controls = 0;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        if (!testwidgets::IsControl(widget, form.get()))
            continue;
        ++controls;
        EXPECT_FALSE(widget->accessibleName().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    EXPECT_EQ(controls, 6); // the device list, four sliders and Go/Stop

    const std::vector<std::pair<const QWidget *, const char *>> expected{
        {form->DeviceCombo, "Device"},
        {form->NumDACsTrack, "Number of DACs per point"},
        {form->AmplitudeTrack, "Amplitude"},
        {form->SampleRateTrack, "Samples per second"},
        {form->WaveSamplesTrack, "Samples per wave"},
        {form->GoStopButton, "Go"},
        {form->OutCountLabel, "Words written"},
    };
    for (const auto &[widget, name] : expected)
        EXPECT_EQ(widget->accessibleName().toStdString(), name);
}

// A screen reader reads the word count in the label's name, and hears of each new count.
TEST_F(WavefeedAccess, TheWordCountIsInItsNameAndEachNewCountIsAnnounced)
{
    testwidgets::AccessEvents events;
    QAccessibleInterface *count = QAccessible::queryAccessibleInterface(form->OutCountLabel);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(QAccessible::Name), "Words written");

    form->GoStopButton->click();
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
    QCoreApplication::sendPostedEvents(form.get()); // the count of the primed FIFO

    const QString shown = form->OutCountLabel->text();
    EXPECT_EQ(shown, QString::number(sim::DefaultFifoCapacity));
    EXPECT_EQ(count->text(QAccessible::Name), QStringLiteral("Words written: ") + shown);
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 1);
}

// Counts that come faster than anyone can read them (about 120 a second at the top rate) are
// drawn and announced at most once in CountShownEvery: the caption follows every count at
// once, the label is redrawn and the screen reader told of the newest when the hold ends.
TEST_F(WavefeedAccess, CountsWithinAHoldAreDrawnAndAnnouncedOnceWhenItEnds)
{
    testwidgets::AccessEvents events;
    QAccessibleInterface *count = QAccessible::queryAccessibleInterface(form->OutCountLabel);
    ASSERT_NE(count, nullptr);
    const QString name = QStringLiteral("Words written: ");
    form->GoStopButton->click();
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
    QCoreApplication::sendPostedEvents(form.get()); // the primed count, shown at once
    const QString primed = form->OutCountLabel->text();
    EXPECT_EQ(count->text(QAccessible::Name), name + primed);
    EXPECT_TRUE(form->OutCountLabel->updatesEnabled());

    // The FIFO plays out on the manual clock; the worker wakes, refills it and posts its count.
    // No timer runs here, so the hold goes on.
    sim::AdvanceClock(60s);
    for (long spins = 0; form->OutCountLabel->text() == primed; ++spins) {
        ASSERT_LT(spins, 100'000'000) << "no refill's count came";
        std::this_thread::yield();
        QCoreApplication::sendPostedEvents(form.get());
    }
    const QString refilled = form->OutCountLabel->text();
    EXPECT_EQ(refilled, QString::number(form->Stream().WordsWritten.load()));
    EXPECT_NE(refilled, primed);
    EXPECT_FALSE(form->OutCountLabel->updatesEnabled());
    EXPECT_EQ(count->text(QAccessible::Name), name + primed);
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 1);

    form->ShowHeldCount();
    EXPECT_TRUE(form->OutCountLabel->updatesEnabled());
    EXPECT_EQ(count->text(QAccessible::Name), name + refilled);
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 2);
    form->ShowHeldCount(); // nothing came meanwhile: nothing to tell
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 2);
}

TEST_F(WavefeedAccess, TabWalksTheControlsTopToBottomAndWraps)
{
    const std::vector<QWidget *> expected{
        form->DeviceCombo,      form->NumDACsTrack, form->AmplitudeTrack, form->SampleRateTrack,
        form->WaveSamplesTrack, form->GoStopButton, form->DeviceCombo};
    ShowActive();
    EXPECT_EQ(testwidgets::TabWalk(form->DeviceCombo, expected.size() - 1), expected);
}

TEST_F(WavefeedAccess, SpaceOnTheButtonGoesAndStopsAndItsNameFollowsTheCaption)
{
    ShowActive();
    form->GoStopButton->setFocus(Qt::TabFocusReason);

    QTest::keyClick(form->GoStopButton, Qt::Key_Space);
    ASSERT_TRUE(form->Streaming());
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
    EXPECT_EQ(form->GoStopButton->text(), "Stop");
    EXPECT_EQ(form->GoStopButton->accessibleName(), "Stop");

    wavefeedtest::DrainedWhile(Board,
                               [this] { QTest::keyClick(form->GoStopButton, Qt::Key_Space); });
    EXPECT_FALSE(form->Streaming());
    EXPECT_EQ(sim::RateDivider(Board), 0u);
    EXPECT_EQ(form->GoStopButton->text(), "Go");
    EXPECT_EQ(form->GoStopButton->accessibleName(), "Go");
}

} // namespace
