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

// Counts the worker's count messages that reach the window.
class CountMessages : public QObject {
public:
    long seen = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::User + static_cast<int>(wavefeed::WM_STREAM_COUNT))
            ++seen;
        return false;
    }
};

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
// shown and announced at most once in CountShownEvery: the first at once; then the count
// message stays pending, so the worker's counts meanwhile are dropped at its post and never
// wake the window, and the end of the hold shows the newest. No timer runs here: the test ends
// the hold itself.
TEST_F(WavefeedAccess, CountsWithinAHoldWakeNobodyAndItsEndShowsTheNewest)
{
    testwidgets::AccessEvents events;
    QAccessibleInterface *count = QAccessible::queryAccessibleInterface(form->OutCountLabel);
    ASSERT_NE(count, nullptr);
    const QString name = QStringLiteral("Words written: ");
    CountMessages counter;
    form->installEventFilter(&counter);
    long &countMessages = counter.seen;
    const auto go = [&] {
        form->GoStopButton->click();
        ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
        QCoreApplication::sendPostedEvents(form.get()); // the primed count, shown at once
    };
    go();
    const QString primed = form->OutCountLabel->text();
    EXPECT_EQ(primed, QString::number(form->Stream().WordsWritten.load()));
    EXPECT_EQ(count->text(QAccessible::Name), name + primed);
    EXPECT_EQ(countMessages, 1);

    // Two refills on the manual clock, each awaited by its count and then by the worker's next
    // interrupt wait, which it enters after posting: both counts have been posted.
    for (int refill = 0; refill < 2; ++refill) {
        const int32_t words = form->Stream().WordsWritten.load();
        sim::AdvanceClock(60s);
        for (long spins = 0; form->Stream().WordsWritten.load() == words; ++spins) {
            ASSERT_LT(spins, 20'000'000) << "the worker did not refill";
            std::this_thread::yield();
        }
        ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
    }
    QCoreApplication::sendPostedEvents(form.get());
    EXPECT_EQ(countMessages, 1) << "a count within the hold reached the window";
    EXPECT_EQ(form->OutCountLabel->text(), primed);
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 1);

    form->ShowHeldCount(); // the hold's end: the newest count, held in turn
    const QString refilled = form->OutCountLabel->text();
    EXPECT_GT(refilled.toLongLong(), primed.toLongLong());
    EXPECT_EQ(count->text(QAccessible::Name), name + refilled);
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), 2);

    // Stop shows the worker's final count at once and ends the hold; a later hold's end with
    // nothing newer tells nothing and lets the next count through, which shows at once.
    wavefeedtest::DrainedWhile(Board, [this] { form->GoStopButton->click(); });
    EXPECT_EQ(form->OutCountLabel->text(), QString::number(form->Stream().WordsWritten.load()));
    QCoreApplication::sendPostedEvents(form.get());
    form->ShowHeldCount();
    const int told = events.Count(form->OutCountLabel, QAccessible::NameChanged);
    form->ShowHeldCount();
    EXPECT_EQ(events.Count(form->OutCountLabel, QAccessible::NameChanged), told);
    const long before = countMessages;
    go();
    EXPECT_EQ(countMessages, before + 1);
    EXPECT_EQ(form->OutCountLabel->text(), QString::number(form->Stream().WordsWritten.load()));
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
