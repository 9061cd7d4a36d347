// cardscope's window over a private simulated card on the manual clock: a known stream shows
// as the expected traces (and its underrun as a red band), a still card is not redrawn, a
// static level moves when it is set, the Port A switches set the card's input lines, the fault
// controls set the card's faults, the saved CSV parses back and the saved VCD reads back
// through GTKWave and sigrok-cli, and bad input (no card, a refused card, a board gone, a folder
// that cannot be written, a full disk) gives a message and no crash.
#include "cardscope/MainUnit.h"

#include "board/Ranges.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "cardscope/CardPanel.h"
#include "cardscope/CursorPanel.h"
#include "cardscope/FaultsPanel.h"
#include "cardscope/FifoPanel.h"
#include "cardscope/Instruments.h"
#include "cardscope/MeasurePanel.h"
#include "cardscope/PortPanel.h"
#include "cardscope/Scale.h"
#include "cardscope/ScopePanel.h"
#include "cardscope/ScopeView.h"
#include "tests/cardscope/FullDisk.h"
#include "tests/cardscope/VcdReader.h"
#include "tests/common/WidgetWalk.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cardscope {
namespace {

namespace sim = vorlix::sim;
using namespace std::chrono_literals;

constexpr uint64_t Board = 0;
constexpr uint32_t ClockHz = 1'000'000; // a cycle is a microsecond
constexpr uint32_t Divider = 10;        // a point every 10 us
constexpr int Points = 200;
constexpr int RampStep = 64;
constexpr int SquareHalf = 25; // points high, then low
constexpr int Timebase100us = 3;

uint32_t Word(int dac, uint32_t code)
{
    const uint32_t chip =
        dac < board::DacsPerChip ? board::ChipSelectDacs0To3 : board::ChipSelectDacs4To7;
    return (code & board::FifoCountsMask) |
           ((static_cast<uint32_t>(dac) & board::FifoChannelMask) << board::FifoChannelShift) |
           (chip << board::FifoChipSelectShift);
}

uint16_t RampCode(int point)
{
    return static_cast<uint16_t>(0x8000 + point * RampStep);
}

uint16_t SquareCode(int point)
{
    return (point / SquareHalf) % 2 == 1 ? 0xC000 : 0x4000; // 15 mA or 5 mA in 0-20 mA
}

class CardscopeWindow : public testing::Test {
protected:
    void SetUp() override
    {
        sim::UsePrivateCards();
        sim::Reset();
        sim::UseManualClock(true);
        sim::BoardSetup setup;
        setup.name = "Bench card";
        setup.clockHz = ClockHz;
        setup.fifoCapacity = 4096;
        setup.irqThreshold = 1024;
        sim::SetBoards({setup});
        link = MakeSimCardLink();
        TMainForm::Options options;
        options.attach = false;
        options.timer = false;
        form = std::make_unique<TMainForm>(*link, options);
        form->ShowError = [this](const QString &message) { errors.push_back(message); };
        form->Confirm = [this](const QString &) { return confirm; };
        form->AskSavePath = [this](const QString &, const QString &, const QString &) {
            return savePath;
        };
    }
    void TearDown() override
    {
        form.reset();
        sim::UsePrivateCards();
        sim::Reset();
    }

    // DAC 0 ramps up by 64 codes a point from mid-scale (±10 V); DAC 3 (0-20 mA) is a square
    // wave of 25 points high and 25 low, rising at points 25, 75, 125 and 175. The pacer starts
    // at cycle 0 and plays point i at cycle 10 (i + 1); after the 200th point the FIFO runs
    // empty and the pacer underruns until `until` (cycles).
    void Stream(int64_t until)
    {
        DAC_SetRange1(Board, 3, board::Range0To20mA);
        PIO_Out32(Board, board::PointSizeRegister, 2);
        for (int i = 0; i < Points; ++i) {
            PIO_Out32(Board, board::FifoRegister, Word(0, RampCode(i)));
            PIO_Out32(Board, board::FifoRegister, Word(3, SquareCode(i)));
        }
        PIO_Out32(Board, board::RateDividerRegister, Divider);
        sim::AdvanceClock(std::chrono::microseconds(until));
    }

    void Choose(QComboBox *combo, int index) { Choose(form.get(), combo, index); }
    static void Choose(TMainForm *window, QComboBox *combo, int index)
    {
        combo->setCurrentIndex(index);
        window->ScopePanel->SettingsChange();
    }

    // Triggered on DAC 3's rise through 10 mA at 100 us a division.
    void TriggerOnTheSquare()
    {
        Choose(form->ScopePanel->TimebaseCombo, Timebase100us);
        form->Poll(); // DAC 3's range: the level is in milliamperes
        Choose(form->ScopePanel->TriggerSourceCombo, 3);
        form->ScopePanel->TriggerLevelSpin->setValue(10.0);
        form->ScopePanel->TriggerHysteresisSpin->setValue(1.0);
        form->ScopePanel->SettingsChange();
    }

    std::unique_ptr<CardLink> link;
    std::unique_ptr<TMainForm> form;
    std::vector<QString> errors;
    bool confirm = true;
    QString savePath;
};

// The step of a trace in effect at column x.
float DivisionsAt(const TraceFrame &trace, float x)
{
    float value = NoValue;
    for (const PixelStep &step : trace.steps)
        if (step.x <= x)
            value = step.divisions;
    return value;
}

TEST_F(CardscopeWindow, AKnownStreamShowsAsItsTracesAroundTheTrigger)
{
    Stream(2600);
    TriggerOnTheSquare();
    ASSERT_TRUE(testwidgets::ShowActive(form.get())); // the plot at its size: a column a pixel
    form->Poll();
    ASSERT_EQ(form->Scope().State(), AcquireState::Triggered);
    // The newest rise with 500 us after it: point 175, at cycle 1760; the span is 1 ms.
    const Frame &frame = form->ScopePanel->ScopeView->Shown();
    EXPECT_EQ(frame.begin, 1260);
    EXPECT_EQ(frame.end, 2260);
    ASSERT_TRUE(frame.triggerX);
    const float columns = static_cast<float>(frame.columns);
    EXPECT_FLOAT_EQ(*frame.triggerX, columns / 2);
    // Every point has room: the traces are the steps the DACs made.
    const TraceFrame &ramp = frame.traces[0];
    const TraceFrame &square = frame.traces[3];
    ASSERT_FALSE(ramp.steps.empty());
    ASSERT_FALSE(square.steps.empty());
    for (int i = 126; i < Points; ++i) {
        const float x = (static_cast<float>(10 * (i + 1) - 1260)) * columns / 1000 + 0.01f;
        EXPECT_FLOAT_EQ(DivisionsAt(ramp, x),
                        static_cast<float>(board::RangeValue(board::RangeBip10V, RampCode(i)) / 2))
            << i;
        EXPECT_FLOAT_EQ(
            DivisionsAt(square, x),
            static_cast<float>(board::RangeValue(board::Range0To20mA, SquareCode(i)) / 5))
            << i;
    }
    // The FIFO ran empty after point 199 (cycle 2000): an underrun from cycle 2010 on.
    ASSERT_EQ(frame.gaps.size(), 1u);
    EXPECT_FLOAT_EQ(frame.gaps[0].from, columns * 0.75f);
    EXPECT_FLOAT_EQ(frame.gaps[0].to, columns);

    // On the screen: the square's high level in its colour after the trigger, and the band.
    const QImage screen = form->ScopePanel->ScopeView->grab().toImage();
    const QRect plot = form->ScopePanel->ScopeView->PlotRect();
    const int x = plot.left() + plot.width() * 6 / 10;
    const int y = plot.top() + plot.height() / 2 - 3 * plot.height() / VerticalDivisions;
    bool found = false;
    for (int dy = -2; dy <= 2; ++dy)
        found = found || screen.pixelColor(x, y + dy) == TraceColour(3);
    EXPECT_TRUE(found) << "no DAC 3 pixel at (" << x << ", " << y << ")";
    const QColor band = screen.pixelColor(plot.left() + plot.width() * 9 / 10, plot.top() + 5);
    EXPECT_GT(band.red(), band.green() + 30);
}

TEST_F(CardscopeWindow, AStoppedCaptureIsDrawnAnewAtAnyTimebaseZoomAndPan)
{
    Stream(2600);
    TriggerOnTheSquare(); // 100 us a division: the span 1260 to 2260, the trigger at 1760
    ASSERT_TRUE(testwidgets::ShowActive(form.get()));
    form->Poll();
    ASSERT_EQ(form->Scope().State(), AcquireState::Triggered);
    TScopePanel &scope = *form->ScopePanel;
    scope.RunStopButton->click();
    ASSERT_TRUE(scope.Showing());
    EXPECT_EQ(scope.CaptureReadout->text(), QStringLiteral("1 of 1"));

    // 50 us a division: half the span about the trigger, drawn from the data, not relabelled.
    Choose(scope.TimebaseCombo, Timebase100us - 1);
    const Frame &half = scope.ScopeView->Shown();
    EXPECT_EQ(half.begin, 1510);
    EXPECT_EQ(half.end, 2010);
    ASSERT_TRUE(half.triggerX);
    EXPECT_FLOAT_EQ(*half.triggerX, static_cast<float>(half.columns) / 2);
    EXPECT_TRUE(scope.ScopeView->Labels().scales.startsWith(QStringLiteral("50 \u00B5s/div")));
    EXPECT_EQ(scope.ScopeView->Labels().timeAxis[5], QStringLiteral("0 s"));
    EXPECT_EQ(scope.ScopeView->Labels().timeAxis[10], QStringLiteral("250 \u00B5s"));
    // Point 160 (cycle 1610) is a fifth of the way in: its ramp step is there.
    const float x = static_cast<float>(half.columns) / 5 + 0.01f;
    EXPECT_FLOAT_EQ(DivisionsAt(half.traces[0], x),
                    static_cast<float>(board::RangeValue(board::RangeBip10V, RampCode(160)) / 2));

    // The keys on the screen: + halves the span about the middle, Left moves a division back,
    // Home fits the whole capture (half a span either side, as far as the card had played).
    QTest::keyClick(scope.ScopeView, Qt::Key_Plus);
    EXPECT_EQ(scope.View(), (Viewport{1635, 1885}));
    QTest::keyClick(scope.ScopeView, Qt::Key_Left);
    EXPECT_EQ(scope.View(), (Viewport{1610, 1860}));
    QTest::keyClick(scope.ScopeView, Qt::Key_Home);
    EXPECT_EQ(scope.View(), (Viewport{760, 2600}));
    // The wheel zooms about the pointer: a notch in at the plot's left edge keeps that moment.
    const QRect plot = scope.ScopeView->PlotRect();
    QWheelEvent wheel(QPointF(plot.left(), plot.center().y()), QPointF(), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scope.ScopeView, &wheel);
    EXPECT_EQ(scope.View(), (Viewport{760, 2232}));
    // A box dragged with the right button shows what it spans.
    QTest::mousePress(scope.ScopeView, Qt::RightButton, {},
                      QPoint(plot.left() + plot.width() / 4, plot.center().y()));
    QTest::mouseRelease(scope.ScopeView, Qt::RightButton, {},
                        QPoint(plot.left() + plot.width() / 2, plot.center().y()));
    EXPECT_NEAR(static_cast<double>(scope.View().begin), 760 + 1472 / 4.0, 4.0);
    EXPECT_NEAR(static_cast<double>(scope.View().end), 760 + 1472 / 2.0, 4.0);

    // Running again: the live picture, and the card read again.
    scope.RunStopButton->click();
    form->Poll();
    EXPECT_FALSE(scope.Showing());
    EXPECT_EQ(form->Scope().State(), AcquireState::Triggered);
}

TEST_F(CardscopeWindow, CursorsReadTheirDifferencesAndTheTableMeasuresTheSquare)
{
    Stream(2600);
    TriggerOnTheSquare(); // the span 1260 to 2260: the square rises at 1260 and 1760
    form->Poll();
    TScopePanel &scope = *form->ScopePanel;
    scope.RunStopButton->click();
    TCursorPanel &cursors = *scope.Cursors;
    cursors.TimeCursorsCheck->click();
    auto type = [](TNumberField *field, const QString &text) {
        field->setText(text);
        field->Commit();
    };
    type(cursors.TimeFields[0], QStringLiteral("-200 \u00B5s"));
    type(cursors.TimeFields[1], QStringLiteral("0.0003"));
    // Port A at both cursors too: its lines never changed from all low.
    EXPECT_EQ(cursors.CursorReadout->text(),
              QStringLiteral("\u0394t 500 \u00B5s, 1/\u0394t 2000 Hz, Port A at T1 00000000, "
                             "Port A at T2 00000000"));
    const ScopeLabels &labels = scope.ScopeView->Labels();
    const auto columns = static_cast<float>(scope.ScopeView->Shown().columns);
    ASSERT_TRUE(labels.timeCursors[0]);
    EXPECT_FLOAT_EQ(*labels.timeCursors[0], columns * 0.3f);
    EXPECT_FLOAT_EQ(*labels.timeCursors[1], columns * 0.8f);
    // Bad input is refused with the range said, and the cursor stays.
    for (const char *bad : {"abc", "5 s", "1 V"}) {
        type(cursors.TimeFields[0], QString::fromUtf8(bad));
        EXPECT_TRUE(cursors.TimeFields[0]->Problem().contains(
            QStringLiteral("from -500 \u00B5s to 500 \u00B5s")))
            << bad << ": " << cursors.TimeFields[0]->Problem().toStdString();
        EXPECT_EQ(cursors.TimeFields[0]->accessibleDescription(), cursors.TimeFields[0]->Problem());
    }
    EXPECT_FLOAT_EQ(*scope.ScopeView->Labels().timeCursors[0], columns * 0.3f);
    // Level cursors on DAC 3, in milliamperes.
    cursors.LevelTraceCombo->setCurrentIndex(3);
    cursors.LevelCursorsCheck->click();
    type(cursors.LevelFields[0], QStringLiteral("5 mA"));
    type(cursors.LevelFields[1], QStringLiteral("15"));
    EXPECT_TRUE(cursors.CursorReadout->text().endsWith(QStringLiteral("\u0394I 10 mA")))
        << cursors.CursorReadout->text().toStdString();
    EXPECT_FLOAT_EQ(*scope.ScopeView->Labels().levelCursors[1], 3.0f); // 15 mA at 5 mA/div

    // The table over the screen moved back a division (1160 to 2160, rises at 1260 and 1760):
    // the square's frequency, levels and mean (high for 650 of the 1000 cycles).
    QTest::keyClick(scope.ScopeView, Qt::Key_Left);
    scope.ToolTabs->setCurrentWidget(scope.Measurements);
    const QTableWidget &table = *scope.Measurements->Table;
    auto cell = [&table](int dac, int column) { return table.item(dac, column)->text(); };
    EXPECT_EQ(cell(3, 0), QStringLiteral("2000 Hz"));
    EXPECT_EQ(cell(3, 1), QStringLiteral("500 \u00B5s"));
    EXPECT_EQ(cell(3, 2), QStringLiteral("5 mA"));
    EXPECT_EQ(cell(3, 3), QStringLiteral("15 mA"));
    EXPECT_EQ(cell(3, 4), QStringLiteral("10 mA"));
    EXPECT_EQ(cell(3, 5), QStringLiteral("11.5 mA"));
    EXPECT_EQ(cell(3, 7), QStringLiteral("10 \u00B5s")); // one point
    // Between the time cursors (-200 us to 300 us: 1560 to 2060): low until 1760, then high.
    scope.Measurements->OverCombo->setCurrentIndex(1);
    emit scope.Measurements->Changed();
    EXPECT_EQ(cell(3, 5), QStringLiteral("11 mA"));
    EXPECT_EQ(cell(3, 0), QStringLiteral("\u2014")); // one rise: no period
}

TEST_F(CardscopeWindow, ACurrentDacsLevelStartsInItsRangeAndAPortALineTriggers)
{
    TScopePanel &scope = *form->ScopePanel;
    DAC_SetRange1(Board, 2, board::Range4To20mA);
    form->Poll();
    Choose(scope.TriggerSourceCombo, 2);
    EXPECT_DOUBLE_EQ(scope.TriggerLevelSpin->value(), 12.0); // the middle of 4-20 mA
    EXPECT_EQ(scope.TriggerLevelSpin->suffix(), QStringLiteral(" mA"));
    EXPECT_DOUBLE_EQ(scope.TriggerLevelSpin->minimum(), 4.0);

    // Port A line 0 going high, at a quarter of the screen, in Normal mode.
    Choose(scope.TimebaseCombo, Timebase100us);
    Choose(scope.TriggerModeCombo, static_cast<int>(TriggerMode::Normal));
    Choose(scope.TriggerSourceCombo, DacCount + 0);
    EXPECT_FALSE(scope.TriggerLevelSpin->isEnabled());
    scope.TriggerPositionSpin->setValue(25);
    sim::AdvanceClock(300us);
    form->Poll();
    EXPECT_EQ(form->Scope().State(), AcquireState::Waiting);
    sim::SetPortAInputs(Board, 0x01);
    sim::AdvanceClock(2ms);
    form->Poll();
    ASSERT_EQ(form->Scope().State(), AcquireState::Triggered);
    const Frame &frame = scope.ScopeView->Shown();
    ASSERT_TRUE(frame.triggerX);
    EXPECT_FLOAT_EQ(*frame.triggerX, static_cast<float>(frame.columns) / 4);
    EXPECT_FALSE(scope.ScopeView->Labels().triggerDac); // no DAC's level to mark
    // Port A's lanes: line 0 low, then high from the trigger on; line 1 low throughout.
    ASSERT_TRUE(frame.logic);
    EXPECT_EQ(frame.lines[0],
              (std::vector<LogicStep>{{0, 0}, {static_cast<float>(frame.columns) / 4, 1}}));
    EXPECT_EQ(frame.lines[1], (std::vector<LogicStep>{{0, 0}}));
    EXPECT_FALSE(scope.ScopeView->LogicRect().isEmpty());
    EXPECT_EQ(scope.ScopeView->Labels().timeAxis[0], QStringLiteral("-250 \u00B5s"));
}

TEST_F(CardscopeWindow, TracesAtEqualLevelsAreToldApartByOffsetOrStacking)
{
    // DAC 0 at 5.0000 V and DAC 3 at 4.9997 V: one line on the screen.
    DAC_OutputCounts(Board, 0, 0xC000);
    DAC_OutputCounts(Board, 3, 0xBFFF);
    sim::AdvanceClock(2ms);
    form->Poll();
    TScopePanel &scope = *form->ScopePanel;
    auto level = [&scope](int dac) {
        return scope.ScopeView->Shown().traces[dac].columns.back().high;
    };
    EXPECT_NEAR(level(0), level(3), 0.001);
    // An offset of -1 V on DAC 3 moves it half a division down; bad input is refused.
    scope.OffsetFields[3]->setText(QStringLiteral("-1 V"));
    scope.OffsetFields[3]->Commit();
    EXPECT_NEAR(level(0) - level(3), 0.5, 0.001);
    scope.OffsetFields[3]->setText(QStringLiteral("one volt"));
    scope.OffsetFields[3]->Commit();
    EXPECT_FALSE(scope.OffsetFields[3]->Problem().isEmpty());
    EXPECT_NEAR(level(0) - level(3), 0.5, 0.001);
    // A scale of its own: 1 V a division doubles DAC 0's height.
    scope.ScaleCombos[0]->setCurrentIndex(6); // 1 V/div
    emit scope.ScaleCombos[0]->activated(6);
    EXPECT_NEAR(level(0), 5.0, 0.001);
    EXPECT_EQ(scope.ScaleCombos[3]->currentText(), QStringLiteral("2 V/div"));
    // The axis of DAC 0: 4 divisions up is 4 V at 1 V/div.
    scope.AxisCombo->setCurrentIndex(0);
    emit scope.AxisCombo->activated(0);
    ASSERT_EQ(scope.ScopeView->Labels().valueAxis.size(), 9u);
    EXPECT_EQ(scope.ScopeView->Labels().valueAxis.front(), QStringLiteral("4 V"));
    EXPECT_EQ(scope.ScopeView->Labels().valueAxis.back(), QStringLiteral("-4 V"));
    // Stacked: every trace in a band of its own, DAC 0 above DAC 3.
    scope.StackButton->click();
    EXPECT_GT(level(0), level(3) + 0.5);
    scope.OverlayButton->click();
    EXPECT_EQ(scope.OffsetFields[3]->Value(), 0.0);
}

TEST_F(CardscopeWindow, RunAfterSingleRunsInTheModeBeforeIt)
{
    TScopePanel &scope = *form->ScopePanel;
    Choose(scope.TriggerModeCombo, static_cast<int>(TriggerMode::Normal));
    scope.SingleButton->click();
    EXPECT_EQ(form->Scope().Current().mode, TriggerMode::Single);
    scope.RunStopButton->click(); // stop
    scope.RunStopButton->click(); // run
    EXPECT_EQ(form->Scope().Current().mode, TriggerMode::Normal);
    EXPECT_EQ(scope.TriggerModeCombo->currentIndex(), static_cast<int>(TriggerMode::Normal));
    EXPECT_TRUE(form->Scope().Running());
}

TEST_F(CardscopeWindow, TheTriggersShownBeforeStoppingCanBeSteppedThrough)
{
    Stream(1000);
    TriggerOnTheSquare();
    // Each poll shows the newest rise with its whole span: 260, then 760, then 1260.
    form->Poll();
    sim::AdvanceClock(600us);
    form->Poll();
    sim::AdvanceClock(600us);
    form->Poll();
    TScopePanel &scope = *form->ScopePanel;
    scope.RunStopButton->click();
    ASSERT_EQ(scope.Captures().Size(), 3u);
    EXPECT_EQ(scope.Showing(), 2u);
    EXPECT_EQ(scope.ScopeView->Shown().begin, 760);
    QTest::keyClick(scope.ScopeView, Qt::Key_PageUp);
    EXPECT_EQ(scope.Showing(), 1u);
    EXPECT_EQ(scope.ScopeView->Shown().begin, 260);
    scope.PreviousCaptureButton->click();
    EXPECT_EQ(scope.ScopeView->Shown().begin, -240);
    EXPECT_EQ(scope.CaptureReadout->text(), QStringLiteral("1 of 3"));
    EXPECT_FALSE(scope.PreviousCaptureButton->isEnabled());
    scope.NextCaptureButton->click();
    scope.NextCaptureButton->click();
    EXPECT_EQ(scope.Showing(), 2u);
    EXPECT_FALSE(scope.NextCaptureButton->isEnabled());
}

// A still card is not redrawn, and is polled less often until its picture changes again.
TEST_F(CardscopeWindow, AStillCardIsNotRedrawnAndAStaticLevelMovesWhenSet)
{
    Choose(form->ScopePanel->TimebaseCombo, Timebase100us);
    form->show();
    form->Poll();
    sim::AdvanceClock(2ms);
    form->Poll();
    QApplication::processEvents();
    const uint64_t paints = form->ScopePanel->ScopeView->Paints();
    EXPECT_EQ(form->Scope().State(), AcquireState::FreeRunning);
    // Time passes on a still card: the picture stays as it is.
    for (int i = 0; i < 5; ++i) {
        sim::AdvanceClock(33ms);
        form->Poll();
        QApplication::processEvents();
    }
    EXPECT_EQ(form->ScopePanel->ScopeView->Paints(), paints);
    EXPECT_EQ(form->PollsPerSecond(), TMainForm::StillPollsPerSecond);
    const Frame &still = form->ScopePanel->ScopeView->Shown();
    EXPECT_EQ(still.traces[5].columns.back(), (Column{0, 0}));

    // A level set as levelset sets it: DAC 5 to 5 V, a flat line at 2.5 divisions.
    DAC_OutputCounts(Board, 5, 0xC000);
    sim::AdvanceClock(2ms);
    form->Poll();
    QApplication::processEvents();
    EXPECT_GT(form->ScopePanel->ScopeView->Paints(), paints);
    EXPECT_EQ(form->PollsPerSecond(), TMainForm::FramesPerSecond);
    const Frame &moved = form->ScopePanel->ScopeView->Shown();
    EXPECT_EQ(moved.traces[5].columns.back(), (Column{2.5f, 2.5f}));
    EXPECT_EQ(form->ScopePanel->ValueReadouts[5]->text(), QStringLiteral("5.0000 V"));
    EXPECT_EQ(form->ScopePanel->CodeReadouts[5]->text(), QStringLiteral("0xC000"));
    EXPECT_EQ(form->ScopePanel->ValueReadouts[5]->accessibleName(),
              QStringLiteral("DAC 5 value 5.0000 V"));
}

TEST_F(CardscopeWindow, HiddenTracesAreNotDrawn)
{
    Stream(2600);
    form->ScopePanel->TraceChecks[0]->click();
    form->Poll();
    const Frame &frame = form->ScopePanel->ScopeView->Shown();
    EXPECT_FALSE(frame.shown[0]);
    EXPECT_TRUE(frame.traces[0].columns.empty());
    EXPECT_TRUE(frame.shown[3]);
}

// The screen at the fastest timebases draws few points as steps. A step smaller than a pixel
// rises (or not) where the DAC changed, never elsewhere: drawn as a line by QPainter, such a
// step came out as a one-pixel step somewhere along the level after it, where no DAC changed.
TEST(ScopeScreen, ASubPixelStepMovesTheTraceOnlyWhereTheDacChanged)
{
    TScopeView view;
    view.show();
    // Steps from the stream beside which the fault was seen: eight cosines at 10 us/div.
    const std::vector<std::pair<float, float>> steps{
        {-1.74591f, -1.76773f}, {-2.17529f, -2.16507f}, {-0.97092f, -0.95673f},
        {0.63721f, 0.64697f},   {-1.94916f, -1.95465f}, {-1.38260f, -1.38885f},
        {2.37381f, 2.37762f},   {2.43530f, 2.43729f},   {-0.49530f, -0.48767f}};
    const QRgb colour = TraceColour(0).rgb() & 0xFFFFFF;
    for (int height = 380; height < 420; height += 3) {
        view.resize(810, height);
        Frame frame;
        frame.columns = view.Columns();
        frame.begin = 0;
        frame.end = 4000;
        frame.shown = {true, false, false, false, false, false, false, false};
        const int middle = frame.columns / 2;
        for (const auto &[before, after] : steps) {
            frame.traces[0].steps = {{0, before}, {static_cast<float>(middle), after}};
            view.Show(frame, ScopeLabels{});
            const QImage image = view.grab().toImage();
            // The trace's row in each column of the plot (below the legend's swatches).
            int first = -1, last = -1;
            for (int x = 0; x < image.width(); ++x) {
                int row = -1;
                for (int y = 30; y < image.height() && row < 0; ++y)
                    if ((image.pixel(x, y) & 0xFFFFFF) == colour)
                        row = y;
                if (row < 0)
                    continue;
                if (first < 0)
                    first = x;
                // The riser's column holds both rows: the top one counts there.
                if (last >= 0 && row != last) {
                    EXPECT_NEAR(x - first, middle, 1)
                        << "height " << height << ", " << before << " to " << after;
                }
                last = row;
            }
            ASSERT_GE(first, 0);
        }
    }
}

TEST_F(CardscopeWindow, APortASwitchDrivesTheCardsInputLine)
{
    sim::SetPortAInputs(Board, 0x0000'0102); // line 1 and a line of the register's others
    form->Poll();
    EXPECT_TRUE(form->PortPanel->InputSwitches[1]->isChecked());
    form->PortPanel->InputSwitches[5]->click();
    // What bitwatch reads in input mode at its next poll.
    EXPECT_EQ(PIO_In32(Board, board::PortARegister) & board::PortALines, 0x22u);
    sim::BoardStatus status;
    ASSERT_TRUE(sim::ReadStatus(Board, status));
    EXPECT_EQ(status.portAInputs, 0x0000'0122u);
    form->Poll();
    EXPECT_EQ(form->PortPanel->LineLamps->Lines(), 0x22u);
    form->PortPanel->InputSwitches[1]->click();
    EXPECT_EQ(PIO_In32(Board, board::PortARegister) & board::PortALines, 0x20u);
}

struct FaultCase {
    const char *name;
    std::function<void(TMainForm &)> act;
    std::function<void(const sim::Faults &)> check;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaultControls : public CardscopeWindow, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultControls, SetTheCardsFaults)
{
    GetParam().act(*form);
    GetParam().check(sim::BoardFaults(Board));
    form->Poll();
    EXPECT_NE(form->FaultsPanel->FaultsReadout->text(), QStringLiteral("No faults."))
        << GetParam().name;
    form->FaultsPanel->ClearFaultsButton->click();
    const sim::Faults cleared = sim::BoardFaults(Board);
    EXPECT_EQ(cleared.fifo.code, 0u);
    EXPECT_EQ(cleared.irq.code, 0u);
    EXPECT_EQ(cleared.lateIrqUs, 0u);
    EXPECT_EQ(cleared.nameCode, 0u);
    form->Poll();
    EXPECT_EQ(form->FaultsPanel->FaultsReadout->text(), QStringLiteral("No faults."));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, FaultControls,
    testing::Values(FaultCase{"FifoWrites",
                              [](TMainForm &f) {
                                  f.FaultsPanel->FifoFailCountSpin->setValue(5);
                                  f.FaultsPanel->FifoFailCodeSpin->setValue(31);
                                  f.FaultsPanel->FifoFailButton->click();
                              },
                              [](const sim::Faults &faults) {
                                  EXPECT_EQ(faults.fifo.from, 1u);
                                  EXPECT_EQ(faults.fifo.count, 5u);
                                  EXPECT_EQ(faults.fifo.code, 31u);
                              }},
                    FaultCase{"InterruptWait",
                              [](TMainForm &f) {
                                  f.FaultsPanel->IrqFailCodeSpin->setValue(7);
                                  f.FaultsPanel->IrqFailButton->click();
                              },
                              [](const sim::Faults &faults) {
                                  EXPECT_EQ(faults.irq.from, 1u);
                                  EXPECT_EQ(faults.irq.count, 1u);
                                  EXPECT_EQ(faults.irq.code, 7u);
                              }},
                    FaultCase{"LateInterrupts",
                              [](TMainForm &f) {
                                  f.FaultsPanel->LateIrqSpin->setValue(250);
                                  f.FaultsPanel->LateIrqButton->click();
                              },
                              [](const sim::Faults &faults) { EXPECT_EQ(faults.lateIrqUs, 250u); }},
                    FaultCase{"NameCall",
                              [](TMainForm &f) {
                                  f.FaultsPanel->NameFailCodeSpin->setValue(9);
                                  f.FaultsPanel->NameFailButton->click();
                              },
                              [](const sim::Faults &faults) { EXPECT_EQ(faults.nameCode, 9u); }}));

TEST_F(CardscopeWindow, ResetPowersTheBoardUpOnlyWhenConfirmed)
{
    DAC_OutputCounts(Board, 2, 0x1234);
    confirm = false;
    form->FaultsPanel->ResetButton->click();
    EXPECT_EQ(sim::DacCode(Board, 2), 0x1234);
    confirm = true;
    form->FaultsPanel->ResetButton->click();
    EXPECT_EQ(sim::DacCode(Board, 2), 0x8000);
    form->Poll();
    EXPECT_EQ(form->ScopePanel->CodeReadouts[2]->text(), QStringLiteral("0x8000"));
}

// The rows of a CSV file; its comment lines ("# ...") in `comments`.
std::vector<std::vector<std::string>> ReadCsv(const QString &path,
                                              std::vector<std::string> *comments = nullptr)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::istringstream lines(file.readAll().toStdString());
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# ", 0) == 0) {
            if (comments)
                comments->push_back(line);
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream parts(line);
        std::string cell;
        while (std::getline(parts, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

double Number(const std::string &text)
{
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TEST_F(CardscopeWindow, TheSavedCsvParsesBackToThePointsOnScreen)
{
    sim::SetPortAInputs(Board, 0x81);
    Stream(2600);
    TriggerOnTheSquare();
    for (int d : {1, 2, 4, 5, 6, 7})
        form->ScopePanel->TraceChecks[d]->click();
    form->Poll();
    form->ScopePanel->RunStopButton->click(); // stop: the picture and its points stay
    QTemporaryDir dir;
    savePath = dir.filePath(QStringLiteral("scope.csv"));
    form->ScopePanel->SaveCsvButton->click();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    std::vector<std::string> comments;
    const auto rows = ReadCsv(savePath, &comments);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[1].rfind("# time 0: the trigger, at card cycle 1760 (", 0), 0u)
        << comments[1];
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time (s)", "DAC 0 (V)", "DAC 3 (mA)",
                                                 "Port A (hex)", "underrun"}));
    // The span is cycles 1260-2260 about the trigger at 1760: points 125 (at its start, so in
    // the first row) to 199 fall in it, then the underrun from 2010 on, then the end.
    ASSERT_EQ(rows.size(), 1u + 75u + 2u);
    for (int i = 125; i < Points; ++i) {
        const auto &row = rows[static_cast<size_t>(i - 125 + 1)];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_NEAR(Number(row[0]), (10.0 * (i + 1) - 1760) / ClockHz, 1e-12);
        EXPECT_EQ(Number(row[1]), board::RangeValue(board::RangeBip10V, RampCode(i)));
        EXPECT_EQ(Number(row[2]), board::RangeValue(board::Range0To20mA, SquareCode(i)));
        EXPECT_EQ(row[3], "0x81");
        EXPECT_EQ(row[4], "0");
    }
    EXPECT_NEAR(Number(rows[rows.size() - 2][0]), 0.00025, 1e-12);
    EXPECT_EQ(rows[rows.size() - 2][4], "1");
    EXPECT_NEAR(Number(rows.back()[0]), 0.0005, 1e-12);
}

TEST_F(CardscopeWindow, ASavedCsvWithoutATriggerCountsFromTheNewestMomentAndSaysSo)
{
    Choose(form->ScopePanel->TimebaseCombo, Timebase100us);
    form->Poll();
    DAC_OutputCounts(Board, 5, 0xC000); // 5 V from cycle 0 (1 us a cycle)
    sim::AdvanceClock(2ms);
    form->Poll();
    ASSERT_EQ(form->Scope().State(), AcquireState::FreeRunning);
    QTemporaryDir dir;
    savePath = dir.filePath(QStringLiteral("free.csv"));
    form->ScopePanel->SaveCsvButton->click();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    std::vector<std::string> comments;
    const auto rows = ReadCsv(savePath, &comments);
    ASSERT_EQ(comments.size(), 3u);
    const Frame &frame = form->ScopePanel->ScopeView->Shown();
    const std::string zero = "# time 0: the scope's newest moment (no trigger), at card cycle " +
                             std::to_string(frame.end) + " (20";
    EXPECT_EQ(comments[1].rfind(zero, 0), 0u) << comments[1];
    // The span's first moment a screen before the newest, the last at it.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_NEAR(Number(rows[1][0]), -0.001, 1e-12);
    EXPECT_EQ(Number(rows.back()[0]), 0.0);
    EXPECT_EQ(Number(rows.back()[6]), 5.0) << "DAC 5";
}

TEST_F(CardscopeWindow, TheSavedVcdReadsBackThroughGtkwaveAndSigrok)
{
    Stream(1500);
    sim::SetPortAInputs(Board, 0x81);
    sim::AdvanceClock(1100us);
    TriggerOnTheSquare();
    form->Poll();
    QTemporaryDir dir;
    savePath = dir.filePath(QStringLiteral("scope.vcd"));
    form->ScopePanel->SaveVcdButton->click();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    const testvcd::Reread reread = testvcd::ThroughGtkwave(savePath);
    ASSERT_TRUE(reread.dump) << reread.error;
    const auto &vars = reread.dump->vars;
    ASSERT_TRUE(vars.count("board0.dac0.code")) << "no DAC 0 code";
    // The span: cycles 1260 .. 2260 around the rise of point 175 at 1760; 1 us a cycle.
    const Frame &frame = form->ScopePanel->ScopeView->Shown();
    ASSERT_EQ(frame.begin, 1260);
    for (int i = 126; i < Points; ++i) {
        const int64_t us = 10 * (i + 1) - frame.begin;
        const std::string code = testvcd::ValueAt(vars.at("board0.dac0.code"), us);
        EXPECT_EQ(Number(code.substr(1)), RampCode(i)) << i;
        const std::string mA = testvcd::ValueAt(vars.at("board0.dac3.value"), us);
        EXPECT_EQ(Number(mA.substr(1)), board::RangeValue(board::Range0To20mA, SquareCode(i))) << i;
    }
    // Port A's lines 0 and 7 went high at 1500 us; the underrun ran from 2010 us on; the
    // trigger at 1760 us: as GTKWave and as sigrok-cli read them.
    const testvcd::Reread bySigrok = testvcd::ThroughSigrok(savePath);
    ASSERT_TRUE(bySigrok.dump) << bySigrok.error;
    for (const auto &[dump, prefix] : {std::pair{&*reread.dump, std::string("board0.")},
                                       std::pair{&*bySigrok.dump, std::string("libsigrok.")}}) {
        auto at = [&](const std::string &name, int64_t us) {
            const std::string path =
                prefix + (prefix == "board0." && name.rfind("line", 0) == 0 ? "porta." : "") + name;
            const auto it = dump->vars.find(path);
            return it == dump->vars.end() ? "missing " + path
                                          : testvcd::ValueAt(it->second, us - frame.begin);
        };
        EXPECT_EQ(at("line7", 1499), "0") << prefix;
        EXPECT_EQ(at("line7", 1500), "1") << prefix;
        EXPECT_EQ(at("line0", 1500), "1") << prefix;
        EXPECT_EQ(at("line1", 1500), "0") << prefix;
        EXPECT_EQ(at("underrun", 2009), "0") << prefix;
        EXPECT_EQ(at("underrun", 2010), "1") << prefix;
        EXPECT_EQ(at("trigger", 1759), "0") << prefix;
        EXPECT_EQ(at("trigger", 1760), "1") << prefix;
    }
}

TEST_F(CardscopeWindow, SavingWhereItCannotBeWrittenNamesThePathAndLeavesNothing)
{
    Stream(2600);
    form->Poll();
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        const char *name;
        QString path;
        bool full; // the disk fills up half-way through the file
    };
    const std::vector<Case> cases{
        {"a file for a folder", dir.filePath(QStringLiteral("plain/out.file")), false},
        {"a folder that is not there", dir.filePath(QStringLiteral("missing/out.file")), false},
        {"a folder nobody may write in", QStringLiteral("/proc/out.file"), false},
        {"a full disk", dir.filePath(QStringLiteral("out.file")), true},
    };
    constexpr rlim_t FullAt = 512; // bytes: each file is larger
    for (const Case &c : cases) {
        for (QPushButton *button :
             {form->ScopePanel->SaveCsvButton, form->ScopePanel->SaveVcdButton,
              form->ScopePanel->SavePngButton}) {
            errors.clear();
            savePath = c.path;
            {
                std::optional<testfs::FullDisk> full;
                if (c.full)
                    full.emplace(FullAt);
                button->click();
            }
            ASSERT_EQ(errors.size(), 1u) << c.name << ", " << button->text().toStdString();
            EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Could not save ") + savePath))
                << errors[0].toStdString();
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("plain")});
}

TEST_F(CardscopeWindow, ABoardThatDisappearsGivesAMessage)
{
    form->Poll();
    sim::SetBoards({});
    form->Poll();
    EXPECT_TRUE(form->CardPanel->CardLabel->text().contains(QStringLiteral("Board 0 is gone")))
        << form->CardPanel->CardLabel->text().toStdString();
    EXPECT_EQ(form->CardPanel->DeviceCombo->count(), 0);
    EXPECT_FALSE(form->Board());
    form->Poll(); // nothing to read, nothing breaks
    form->ScopePanel->SaveCsvButton->click();
    form->FaultsPanel->ResetButton->click();
    form->PortPanel->InputSwitches[0]->click();
    EXPECT_TRUE(errors.empty());
    // What would act on no board is off.
    EXPECT_FALSE(form->FaultsPanel->ResetButton->isEnabled());
    EXPECT_FALSE(form->PortPanel->InputSwitches[0]->isEnabled());
    EXPECT_FALSE(form->ScopePanel->RunStopButton->isEnabled());
    EXPECT_FALSE(form->ScopePanel->SaveCsvButton->isEnabled());
}

TEST_F(CardscopeWindow, SettingsAreKeptBetweenRunsAndDefaultsPutThemBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cardscope.ini"));
    TMainForm::Options options;
    options.attach = false;
    options.timer = false;
    options.settingsPath = path;
    auto open = [&] { return std::make_unique<TMainForm>(*link, options); };
    form.reset();
    {
        auto first = open();
        TScopePanel &scope = *first->ScopePanel;
        Choose(first.get(), scope.TimebaseCombo, Timebase100us);
        Choose(first.get(), scope.TriggerSourceCombo, DacCount + PortALineCount + 1); // underrun
        scope.TriggerPositionSpin->setValue(10);
        scope.OffsetFields[2]->setText(QStringLiteral("1.5"));
        scope.OffsetFields[2]->Commit();
        scope.TraceChecks[6]->click();
        scope.Cursors->TimeCursorsCheck->click();
    } // closed: the settings are written
    auto second = open();
    TScopePanel &scope = *second->ScopePanel;
    EXPECT_EQ(scope.TimebaseCombo->currentIndex(), Timebase100us);
    EXPECT_EQ(scope.TriggerSourceCombo->currentText(), QStringLiteral("Underrun"));
    EXPECT_EQ(scope.TriggerPositionSpin->value(), 10);
    EXPECT_DOUBLE_EQ(scope.OffsetFields[2]->Value(), 1.5);
    EXPECT_FALSE(scope.TraceChecks[6]->isChecked());
    EXPECT_TRUE(scope.Cursors->TimeCursorsCheck->isChecked());
    EXPECT_DOUBLE_EQ(second->Scope().Current().position, 0.1);
    // A damaged file: values of the wrong kind or out of range keep the defaults.
    second.reset();
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("scope/timebase"), 999);
        file.setValue(QStringLiteral("scope/offset/2"), QStringLiteral("lots"));
    }
    second = open();
    EXPECT_EQ(second->ScopePanel->TimebaseCombo->currentIndex(), 10); // 20 ms/div
    EXPECT_DOUBLE_EQ(second->ScopePanel->OffsetFields[2]->Value(), 0.0);
    // Defaults: as at a first start.
    second->ScopePanel->DefaultsButton->click();
    EXPECT_TRUE(second->ScopePanel->TraceChecks[6]->isChecked());
    EXPECT_EQ(second->ScopePanel->TriggerSourceCombo->currentIndex(), 0);
    EXPECT_EQ(second->ScopePanel->TriggerPositionSpin->value(), 50);
    EXPECT_FALSE(second->ScopePanel->Cursors->TimeCursorsCheck->isChecked());
}

// A link to the private card whose status reads can be made to find the board held by another
// program or damaged, as the shared card's lock reports them.
class HeldLink final : public CardLink {
public:
    explicit HeldLink(CardLink &inner) : inner_(inner) {}
    ReadResult next = ReadResult::Ok;
    int reads = 0;

    CardPlace Attach(bool create) override { return inner_.Attach(create); }
    CardPlace Place() override { return inner_.Place(); }
    bool Replaced() override { return inner_.Replaced(); }
    ReadResult ReadStatus(uint64_t board, CardStatus &status) override
    {
        ++reads;
        return next == ReadResult::Ok ? inner_.ReadStatus(board, status) : next;
    }
    HistoryChunk HistorySince(uint64_t board, uint64_t from, size_t max,
                              std::vector<Event> &events) override
    {
        return inner_.HistorySince(board, from, max, events);
    }
    TraceChunk TraceSince(uint64_t from, size_t max, std::vector<CallRow> &calls) override
    {
        return inner_.TraceSince(from, max, calls);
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

struct HeldCase {
    ReadResult result;
    const char *text;
};

class HeldCard : public CardscopeWindow, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldCard, IsSaidPlainlyAndTheBoardIsReadAgainOnceFree)
{
    HeldLink held(*link);
    TMainForm::Options options;
    options.attach = false;
    options.timer = false;
    form = std::make_unique<TMainForm>(held, options);
    const QString text = QString::fromUtf8(GetParam().text);
    DAC_OutputCounts(Board, 1, 0x9000);
    form->Poll();
    held.next = GetParam().result;
    for (int i = 0; i < 3; ++i) { // each poll asks once and returns: never a wait
        const int before = held.reads;
        form->Poll();
        EXPECT_EQ(held.reads, before + 1);
    }
    EXPECT_EQ(form->CardPanel->CardLabel->text(), text);
    EXPECT_EQ(form->ScopePanel->ScopeView->Labels().message, text);
    EXPECT_EQ(form->Board(), Board); // still the board shown
    DAC_OutputCounts(Board, 1, 0xA000);
    held.next = ReadResult::Ok;
    form->Poll();
    EXPECT_FALSE(form->CardPanel->CardLabel->text().contains(text));
    EXPECT_TRUE(form->ScopePanel->ScopeView->Labels().message.isEmpty());
    EXPECT_EQ(form->ScopePanel->CodeReadouts[1]->text(), QStringLiteral("0xA000"));
    form.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Results, HeldCard,
    testing::Values(HeldCase{ReadResult::Busy, "Card busy: another program holds it; trying again"},
                    HeldCase{ReadResult::Damaged, "Card damaged: reset the board to use it"}));

// The user's shared cards, in a runtime folder of the test's own.
class SharedCards : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        saved = old != nullptr ? old : "";
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
        link = MakeSimCardLink();
    }
    void TearDown() override
    {
        form.reset();
        sim::UsePrivateCards();
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
    void Open()
    {
        TMainForm::Options options;
        options.timer = false;
        form = std::make_unique<TMainForm>(*link, options);
    }

    QTemporaryDir runtime;
    std::string saved;
    std::unique_ptr<CardLink> link;
    std::unique_ptr<TMainForm> form;
};

TEST_F(SharedCards, NoSharedCardIsSaidAndCanBeCreated)
{
    Open();
    EXPECT_TRUE(form->CardPanel->CardLabel->text().startsWith(QStringLiteral("No shared card")))
        << form->CardPanel->CardLabel->text().toStdString();
    EXPECT_FALSE(form->CardPanel->AttachButton->isHidden());
    EXPECT_EQ(form->CardPanel->DeviceCombo->count(), 0);
    form->Poll();
    form->CardPanel->AttachButton->click();
    const QString path = runtime.filePath(QStringLiteral("vorlix-sim"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(form->CardPanel->CardLabel->text().toStdString(),
              ("Shared card: " + path).toStdString());
    EXPECT_GT(form->CardPanel->DeviceCombo->count(), 0);
    ASSERT_TRUE(form->Board());
    form->Poll();

    // Another program removes the file: the window says so.
    QFile::remove(path);
    form->Poll();
    EXPECT_TRUE(form->CardPanel->CardLabel->text().contains(QStringLiteral("removed or replaced")))
        << form->CardPanel->CardLabel->text().toStdString();
    EXPECT_FALSE(form->CardPanel->AttachButton->isHidden());
}

TEST_F(SharedCards, ACardFileOfAnotherLayoutIsRefusedWithItsReason)
{
    const QString path = runtime.filePath(QStringLiteral("vorlix-sim"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    Open();
    EXPECT_TRUE(form->CardPanel->CardLabel->text().startsWith(QStringLiteral("No shared card")))
        << form->CardPanel->CardLabel->text().toStdString();
    EXPECT_TRUE(
        form->CardPanel->CardLabel->text().contains(QStringLiteral("not a simulated card file")))
        << form->CardPanel->CardLabel->text().toStdString();
    form->Poll();
    EXPECT_EQ(form->CardPanel->DeviceCombo->count(), 0);
}

// A readout whose value changes on every poll must not make the layouts above it run again: in
// a tab widget that repaints the whole tab widget, twice a second while the scope is stopped.
TEST(Readout, ANewValueNoWiderThanTheWidestSoFarLeavesTheLayoutsAlone)
{
    QTabWidget tabs;
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *readout = new TReadout(QStringLiteral("DAC 0 value"), page);
    layout->addWidget(readout);
    tabs.addTab(page, QStringLiteral("Traces"));
    readout->SetValue(QStringLiteral("-10.0000 V"));
    ASSERT_TRUE(testwidgets::ShowActive(&tabs));
    QCoreApplication::processEvents();
    const int wide = readout->width();

    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
    } requests;
    tabs.installEventFilter(&requests);
    page->installEventFilter(&requests);
    for (const char *value : {"0.0000 V", "-9.9999 V", "1 V", "-10.0000 V"}) {
        readout->SetValue(QString::fromLatin1(value));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(readout->width(), wide);
    EXPECT_EQ(readout->accessibleName(), QStringLiteral("DAC 0 value -10.0000 V"));

    // A wider value still gets its room, and so does a value in a larger font.
    readout->SetValue(QStringLiteral("-10.0000 V (out of range: a longer text)"));
    QCoreApplication::processEvents();
    EXPECT_GT(readout->width(), wide);
    QFont larger = readout->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    readout->setFont(larger);
    QCoreApplication::processEvents();
    EXPECT_GE(readout->width(), readout->fontMetrics().horizontalAdvance(readout->text()));
    EXPECT_GE(readout->height(), readout->fontMetrics().height());
}

} // namespace
} // namespace cardscope
