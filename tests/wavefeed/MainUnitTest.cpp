// wavefeed's window driven through its real widgets, with the real stream worker and the
// simulated card on its manual clock; what reaches the card is read from the call journal.
#include "wavefeed/MainUnit.h"
#include "tests/wavefeed/Drain.h"

#include "board/registers.h"
#include "vorlix/sim.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

namespace sim = vorlix::sim;
using namespace std::chrono_literals;
using wavefeed::TMainForm;

constexpr uint64_t Board = 0;
constexpr auto WorkerStartLimit = 10s; // generous: only a broken worker gets near it

// A call as "op(arg, arg, ...)", without its result.
std::string Describe(const std::string &op, const std::vector<uint64_t> &args)
{
    std::string text = op + "(";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(args[i]);
    return text + ")";
}

std::string Describe(const sim::Call &call)
{
    return Describe(call.op, call.args);
}

std::string DividerWrite(uint32_t divider)
{
    return Describe("PIO_Out32", {Board, board::RateDividerRegister, divider});
}

const std::string StatusRead = Describe("PIO_In32", {Board, board::StatusRegister});

// The journal's calls made on this (the window's) thread.
std::vector<sim::Call> WindowCalls()
{
    std::vector<sim::Call> calls;
    for (sim::Call &call : sim::JournalCalls())
        if (call.thread == std::this_thread::get_id())
            calls.push_back(std::move(call));
    return calls;
}

std::vector<std::string> WindowCallTexts()
{
    std::vector<std::string> texts;
    for (const sim::Call &call : WindowCalls())
        texts.push_back(Describe(call));
    return texts;
}

// A drain clock that moves only when the drain pauses: waiting out the drain's limit takes
// no real time.
class PausedDrainClock final : public wavefeed::DrainClock {
public:
    std::chrono::nanoseconds Now() override { return now; }
    void Pause(std::chrono::nanoseconds duration) override
    {
        now += duration;
        ++pauses;
    }

    std::chrono::nanoseconds now{0};
    int pauses = 0;
};

class MainFormTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        sim::UseManualClock(true);
        sim::Journal(true);
        sim::JournalFifo(false);
    }

    void TearDown() override
    {
        if (form && form->Streaming())
            wavefeedtest::DrainedWhile(Board, [this] { form.reset(); });
        form.reset();
        sim::Reset();
    }

    void Open() { form = std::make_unique<TMainForm>(); }

    // Presses Go and returns once the worker waits for the card's interrupt.
    void Go()
    {
        form->GoStopButton->click();
        ASSERT_TRUE(form->Streaming());
        ASSERT_TRUE(sim::AwaitIrqWaiter(Board, WorkerStartLimit));
    }

    void StopDrained()
    {
        wavefeedtest::DrainedWhile(Board, [this] { form->GoStopButton->click(); });
    }

    void HandlePostedMessages() { QCoreApplication::sendPostedEvents(form.get()); }

    void ExpectIdle()
    {
        EXPECT_FALSE(form->Streaming());
        EXPECT_EQ(form->GoStopButton->text(), "Go");
        EXPECT_TRUE(form->DeviceCombo->isEnabled());
        EXPECT_EQ(sim::RateDivider(Board), 0u);
        EXPECT_FALSE(sim::IrqEnabled(Board));
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, StartsWithDesignedParametersWithoutTouchingTheCard)
{
    Open();
    EXPECT_EQ(form->windowTitle(), "wavefeed");
    EXPECT_EQ(form->AmplitudeLabel->text(), "Amplitude: 50% pk-pk");
    EXPECT_EQ(form->SampleRateLabel->text(), "Samples/Sec: 10k");
    EXPECT_EQ(form->WaveSamplesLabel->text(), "Samples/Wave: 256");
    EXPECT_EQ(form->NumDACsLabel->text(), "Number of DACs per Point: 8");
    EXPECT_EQ(form->SampleRateTrack->maximum(), 125);
    EXPECT_EQ(form->OutCountLabel->text(), "");
    EXPECT_EQ(form->GoStopButton->text(), "Go");
    const wavefeed::StreamState &s = form->Stream();
    EXPECT_EQ(s.Amplitude.load(), 16384u);
    EXPECT_EQ(s.SampleRate.load(), 10000u);
    EXPECT_EQ(s.SamplesPerWave.load(), 256u);
    EXPECT_EQ(s.DacsPerPoint.load(), 8);

    ASSERT_EQ(form->DeviceCombo->count(), 2);
    EXPECT_EQ(form->DeviceCombo->itemText(1), "[1] Simulated card 1");
    EXPECT_EQ(form->DeviceCombo->currentIndex(), 0);
    // Only the device list's calls: no register is read or written before the first Go.
    for (const sim::Call &call : sim::JournalCalls())
        EXPECT_TRUE(call.op == "BRD_GetHighestBoardIndex" || call.op == "BRD_GetNameA")
            << call.Text();
}

TEST_F(MainFormTest, KeepsTheRowsAndCentresGoStopInThePanel)
{
    Open();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->size(), QSize(616, 369));
    // Under the device box (38 pixels as designed, or as tall as its caption and list need)
    // the rows take 205 pixels; the panel has the rest.
    const int deviceBox = form->GroupBox1->height();
    EXPECT_GE(deviceBox, 38);
    const int panelTop = deviceBox + 205;
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, panelTop, 616, 369 - panelTop));
    EXPECT_EQ(form->OutCountLabel->pos(), QPoint(0, 0));

    // The button's centre keeps its place relative to the panel: (291, 63) of (616, 126).
    const auto expectCentred = [&] {
        const QSize panel = form->Panel1->size();
        const QPoint centre = form->GoStopButton->geometry().center();
        EXPECT_NEAR(centre.x(), 291.0 * panel.width() / 616, 1.0);
        EXPECT_NEAR(centre.y(), 63.0 * panel.height() / 126, 1.0);
        EXPECT_EQ(form->GoStopButton->size(), QSize(80, 24));
    };
    expectCentred();
    form->resize(924, 495);
    QCoreApplication::processEvents();
    ASSERT_EQ(form->Panel1->size(), QSize(924, 495 - panelTop));
    expectCentred();
}

struct AmplitudeCase {
    int position;
    int percent;
};

void PrintTo(const AmplitudeCase &c, std::ostream *os)
{
    *os << c.position;
}

class AmplitudeLabelTest : public MainFormTest,
                           public testing::WithParamInterface<AmplitudeCase> {};

TEST_P(AmplitudeLabelTest, ShowsPeakToPeakPercentOfFullScale)
{
    Open();
    const AmplitudeCase c = GetParam();
    form->AmplitudeTrack->setValue(c.position);
    EXPECT_EQ(form->AmplitudeLabel->text(), QStringLiteral("Amplitude: %1% pk-pk").arg(c.percent));
    EXPECT_EQ(form->Stream().Amplitude.load(), static_cast<uint32_t>(c.position));
}

// 0 is raised to 1 and 100 lowered to 99; only the top of the scale shows 100.
INSTANTIATE_TEST_SUITE_P(Positions, AmplitudeLabelTest,
                         testing::Values(AmplitudeCase{1, 1}, AmplitudeCase{163, 1},
                                         AmplitudeCase{164, 1}, AmplitudeCase{491, 1},
                                         AmplitudeCase{492, 2}, AmplitudeCase{820, 3},
                                         AmplitudeCase{16384, 50}, AmplitudeCase{32275, 98},
                                         AmplitudeCase{32276, 99}, AmplitudeCase{32603, 99},
                                         AmplitudeCase{32604, 99}, AmplitudeCase{32766, 99},
                                         AmplitudeCase{32767, 100}),
                         [](const testing::TestParamInfo<AmplitudeCase> &info) {
                             return std::to_string(info.param.position);
                         });

// The rate ceiling, idle and while streaming: a lower ceiling pulls the rate down (and, while
// streaming, retunes the pacer); a higher one leaves it where it is.
class RateCeilingTest : public MainFormTest, public testing::WithParamInterface<bool> {};

TEST_P(RateCeilingTest, FollowsTheNumberOfDacs)
{
    const bool streaming = GetParam();
    Open();
    form->NumDACsTrack->setValue(2);
    form->SampleRateTrack->setValue(400);
    if (streaming)
        Go();
    sim::ClearJournal();
    QSignalSpy rateMoves(form->SampleRateTrack, &QSlider::valueChanged);

    form->NumDACsTrack->setValue(3);
    EXPECT_EQ(form->SampleRateTrack->maximum(), 333);
    EXPECT_EQ(form->SampleRateTrack->value(), 333);
    EXPECT_EQ(form->SampleRateLabel->text(), "Samples/Sec: 333k");
    EXPECT_EQ(form->NumDACsLabel->text(), "Number of DACs per Point: 3");
    EXPECT_EQ(form->Stream().SampleRate.load(), 333000u);
    EXPECT_EQ(form->Stream().DacsPerPoint.load(), 3);
    EXPECT_EQ(rateMoves.count(), 1);

    form->NumDACsTrack->setValue(2);
    EXPECT_EQ(form->SampleRateTrack->maximum(), 500);
    EXPECT_EQ(form->SampleRateTrack->value(), 333);
    EXPECT_EQ(rateMoves.count(), 1);

    // 40 MHz / 333,000 = 120.12: the pacer is retuned once, by the move to 333.
    const std::vector<std::string> expected =
        streaming ? std::vector<std::string>{DividerWrite(120)} : std::vector<std::string>{};
    EXPECT_EQ(WindowCallTexts(), expected);
}

INSTANTIATE_TEST_SUITE_P(States, RateCeilingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Streaming" : "Idle";
                         });

// A rate change reaches the card only while a stream runs, however many ran before.
struct RateChangeCase {
    const char *label;
    int streamsBefore;
    bool streaming;
};

void PrintTo(const RateChangeCase &c, std::ostream *os)
{
    *os << c.label;
}

class RateChangeTest : public MainFormTest, public testing::WithParamInterface<RateChangeCase> {};

TEST_P(RateChangeTest, WritesTheDividerOnlyWhileStreaming)
{
    const RateChangeCase c = GetParam();
    Open();
    for (int i = 0; i < c.streamsBefore; ++i) {
        Go();
        StopDrained();
    }
    if (c.streaming)
        Go();
    sim::ClearJournal();

    form->SampleRateTrack->setValue(6);

    EXPECT_EQ(form->Stream().SampleRate.load(), 6000u);
    if (c.streaming) {
        // 40 MHz / 6000 = 6666.67, rounded to nearest.
        EXPECT_EQ(WindowCallTexts(), std::vector<std::string>{DividerWrite(6667)});
        EXPECT_EQ(sim::RateDivider(Board), 6667u);
    } else {
        EXPECT_EQ(WindowCallTexts(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, RateChangeTest,
                         testing::Values(RateChangeCase{"IdleFromStart", 0, false},
                                         RateChangeCase{"IdleAfterOneStream", 1, false},
                                         RateChangeCase{"IdleAfterTwoStreams", 2, false},
                                         RateChangeCase{"FirstStream", 0, true},
                                         RateChangeCase{"SecondStream", 1, true}),
                         [](const testing::TestParamInfo<RateChangeCase> &info) {
                             return info.param.label;
                         });

TEST_F(MainFormTest, GoPreparesTheCardThenStartsTheWorker)
{
    Open();
    sim::ClearJournal();
    Go();

    std::vector<std::string> expected{
        DividerWrite(0),
        Describe("PIO_Out32", {Board, board::SetupRegister, board::SetupStream}),
    };
    for (uint64_t dac = 0; dac < board::DacCount; ++dac)
        expected.push_back(Describe("DAC_SetRange1", {Board, dac, board::RangeCodeBip10V}));
    expected.push_back(Describe("PIO_In32", {Board, board::ClockRateRegister}));
    expected.push_back(Describe("PIO_In32", {Board, board::FifoSizeRegister}));
    EXPECT_EQ(WindowCallTexts(), expected);

    // The worker's calls all come after the window's, and it starts the pacer at the rate set.
    const std::vector<sim::Call> all = sim::JournalCalls();
    size_t firstWorkerCall = all.size();
    std::vector<std::string> workerCalls;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].thread == std::this_thread::get_id()) {
            EXPECT_LT(i, firstWorkerCall) << all[i].Text();
        } else {
            firstWorkerCall = std::min(firstWorkerCall, i);
            workerCalls.push_back(Describe(all[i]));
        }
    }
    EXPECT_NE(std::find(workerCalls.begin(), workerCalls.end(), DividerWrite(4000)),
              workerCalls.end());
    EXPECT_EQ(form->Stream().ClockRate.load(), sim::DefaultClockHz);
    EXPECT_EQ(form->Stream().FifoSize.load(), static_cast<int32_t>(sim::DefaultFifoCapacity));

    EXPECT_EQ(form->GoStopButton->text(), "Stop");
    EXPECT_FALSE(form->DeviceCombo->isEnabled());
    HandlePostedMessages();
    EXPECT_EQ(form->OutCountLabel->text(), QString::number(sim::DefaultFifoCapacity));
}

TEST_F(MainFormTest, StopEndsTheWorkerThenDrainsThenStopsThePacer)
{
    Open();
    Go();
    sim::ClearJournal();
    StopDrained();

    const std::vector<sim::Call> all = sim::JournalCalls();
    std::vector<size_t> mine;
    size_t lastWorkerCall = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].thread == std::this_thread::get_id())
            mine.push_back(i);
        else
            lastWorkerCall = i;
    }
    ASSERT_GE(mine.size(), 3u);
    EXPECT_EQ(Describe(all[mine.front()]), Describe("PIO_AbortIRQWait", {Board, 0}));
    EXPECT_EQ(Describe(all[mine.back()]), DividerWrite(0));
    // Between them only status reads, all after the worker's end, the last one finding the
    // FIFO empty.
    for (size_t k = 1; k + 1 < mine.size(); ++k) {
        EXPECT_EQ(Describe(all[mine[k]]), StatusRead);
        EXPECT_GT(mine[k], lastWorkerCall);
    }
    EXPECT_NE(all[mine[mine.size() - 2]].result & board::StatusFifoEmpty, 0u);
    ExpectIdle();

    // The worker's last count arrives after Stop and shows the words asked for.
    HandlePostedMessages();
    EXPECT_EQ(form->OutCountLabel->text(), QString::number(form->Stream().WordsWritten.load()));
}

TEST_F(MainFormTest, StopGivesUpOnAFifoThatNeverEmpties)
{
    PausedDrainClock drainClock;
    form = std::make_unique<TMainForm>(nullptr, &drainClock);
    Go();
    sim::ClearJournal();
    // The card's manual clock stands still, so the pacer plays nothing: the drain runs out its
    // limit on its own clock, polling once a pause, and gives up at the first look past it.
    form->GoStopButton->click();

    constexpr int pollsInLimit =
        static_cast<int>(wavefeed::StopDrainLimit / wavefeed::StopDrainPoll);
    EXPECT_EQ(drainClock.pauses, pollsInLimit + 1);
    const std::vector<sim::Call> calls = WindowCalls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(pollsInLimit + 4)); // abort, polls, divider
    EXPECT_EQ(Describe(calls.back()), DividerWrite(0));
    for (size_t k = 1; k + 1 < calls.size(); ++k) {
        EXPECT_EQ(Describe(calls[k]), StatusRead);
        EXPECT_EQ(calls[k].result & board::StatusFifoEmpty, 0u);
    }
    EXPECT_GT(sim::FifoLevel(Board), 0u);
    ExpectIdle();
}

TEST_F(MainFormTest, GoWithNothingSelectedDoesNothing)
{
    sim::SetBoards({});
    Open();
    EXPECT_EQ(form->DeviceCombo->currentIndex(), -1);
    sim::ClearJournal();

    form->GoStopButton->click();

    EXPECT_FALSE(form->Streaming());
    EXPECT_EQ(form->GoStopButton->text(), "Go");
    EXPECT_TRUE(form->DeviceCombo->isEnabled());
    EXPECT_TRUE(sim::JournalCalls().empty());
    // The sliders still work.
    form->WaveSamplesTrack->setValue(100);
    EXPECT_EQ(form->WaveSamplesLabel->text(), "Samples/Wave: 100");
}

TEST_F(MainFormTest, FailedFifoWriteShowsInTheTitleUntilAfterStop)
{
    // A FIFO of 1000 words makes the priming batch 1000 words long; its fifth write fails.
    sim::BoardSetup small;
    small.fifoCapacity = 1000;
    small.irqThreshold = 500;
    sim::SetBoards({small});
    sim::FailFifoWrites(Board, 5, 1, 31);
    Open();
    Go();
    HandlePostedMessages();

    EXPECT_EQ(form->windowTitle(), "Writing 1000 DWords, error 31.");
    EXPECT_TRUE(form->Streaming());
    StopDrained();
    HandlePostedMessages();
    EXPECT_EQ(form->windowTitle(), "Writing 1000 DWords, error 31.");
    ExpectIdle();
}

// The worker's result is an unsigned code: the title shows it so, however large.
struct StoppedCase {
    const char *label;
    uint32_t code;
    const char *title;
};

void PrintTo(const StoppedCase &c, std::ostream *os)
{
    *os << c.label;
}

class WorkerEndingTest : public MainFormTest, public testing::WithParamInterface<StoppedCase> {};

TEST_P(WorkerEndingTest, ShowsTheResultInTheTitleAndStopStillWorks)
{
    const StoppedCase &c = GetParam();
    sim::FailIrqWait(Board, c.code);
    Open();
    form->GoStopButton->click();
    const QString stopped = QString::fromLatin1(c.title);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->windowTitle() == stopped; }, 10000))
        << form->windowTitle().toStdString();

    // Still streaming as far as the user can see, until Stop.
    EXPECT_EQ(form->GoStopButton->text(), "Stop");
    EXPECT_FALSE(form->DeviceCombo->isEnabled());
    StopDrained();
    ExpectIdle();
    EXPECT_EQ(form->windowTitle(), stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Results, WorkerEndingTest,
    testing::Values(StoppedCase{"Small", 7, "Stream stopped, error 7."},
                    StoppedCase{"TopBitSet", 0x80000000u, "Stream stopped, error 2147483648."},
                    StoppedCase{"Largest", 0xFFFFFFFFu, "Stream stopped, error 4294967295."}),
    [](const testing::TestParamInfo<StoppedCase> &info) { return info.param.label; });

// Closing or destroying the window while streaming stops the worker and the pacer first.
class CloseWhileStreamingTest : public MainFormTest, public testing::WithParamInterface<bool> {};

TEST_P(CloseWhileStreamingTest, StopsTheStreamFirst)
{
    const bool destroy = GetParam();
    Open();
    form->show();
    Go();
    sim::ClearJournal();

    wavefeedtest::DrainedWhile(Board, [&] {
        if (destroy)
            form.reset();
        else
            form->close();
    });

    EXPECT_EQ(sim::RateDivider(Board), 0u);
    EXPECT_FALSE(sim::IrqEnabled(Board));
    const std::vector<std::string> calls = WindowCallTexts();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), Describe("PIO_AbortIRQWait", {Board, 0}));
    EXPECT_EQ(calls.back(), DividerWrite(0));
    if (!destroy) {
        EXPECT_FALSE(form->Streaming());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWhileStreamingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Destroyed" : "Closed";
                         });

} // namespace
