// levelset's user actions on the simulated card: a device change (two card calls, the 1 ms
// settle pause and the reset of eight frames) and one slider step (one card write).
#include "levelset/DACFrames.h"
#include "levelset/MainUnit.h"

#include "board/registers.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

namespace sim = vorlix::sim;
using levelset::TDACFrame;
using levelset::TMainForm;

std::unique_ptr<TMainForm> OpenWindow()
{
    sim::Reset();
    sim::SetBoards({sim::BoardSetup{}, sim::BoardSetup{}});
    return std::make_unique<TMainForm>();
}

// Puts every frame away from the reset state, so that a reset changes each control. The guard
// is raised meanwhile, so that this set-up makes no card calls and no settle pauses.
void Unsettle(TMainForm &form)
{
    ++form.ProgrammaticChange;
    for (TDACFrame *frame : form.DACFrame) {
        frame->RangeCombo->setCurrentIndex(board::Range0To24mA);
        form.DACFrameRangeComboChange(frame->RangeCombo);
        frame->CountsEdit->setText(QStringLiteral("1234"));
    }
    --form.ProgrammaticChange;
}

void BM_DeviceChange(benchmark::State &state)
{
    const auto form = OpenWindow();
    int board = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Unsettle(*form);
        board ^= 1;
        form->DeviceCombo->setCurrentIndex(board);
        state.ResumeTiming();
        form->DeviceComboChange(form->DeviceCombo);
    }
}
// Wall time: the 1 ms settle pause is part of what the user waits for.
BENCHMARK(BM_DeviceChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The device change's frame loop on its own (no card calls, no pause): what the eight
// frames' handler chains cost under the raised guard.
void BM_EightFramesReset(benchmark::State &state)
{
    const auto form = OpenWindow();
    for (auto _ : state) {
        state.PauseTiming();
        Unsettle(*form);
        state.ResumeTiming();
        ++form->ProgrammaticChange;
        for (TDACFrame *frame : form->DACFrame) {
            frame->RangeCombo->setCurrentIndex(board::RangeBip10V);
            form->DACFrameRangeComboChange(frame->RangeCombo);
        }
        --form->ProgrammaticChange;
    }
}
BENCHMARK(BM_EightFramesReset)->Unit(benchmark::kMicrosecond);

// A slider step as the user makes it, alternating up and down around mid-scale.
void BM_SliderStep(benchmark::State &state)
{
    const auto form = OpenWindow();
    QSlider *track = form->DACFrame[0]->CountsTrack;
    int sliderEvents = 0;
    QObject::connect(track, &QSlider::valueChanged, [&] { ++sliderEvents; });

    // One counted pass with the journal on: card calls and slider events per step.
    constexpr int CountedSteps = 100;
    sim::Journal(true);
    sim::ClearJournal();
    for (int i = 0; i < CountedSteps; ++i)
        track->triggerAction(i % 2 ? QSlider::SliderSingleStepAdd : QSlider::SliderSingleStepSub);
    const auto calls = sim::JournalCalls();
    const auto writes = std::count_if(
        calls.begin(), calls.end(), [](const sim::Call &c) { return c.op == "DAC_OutputCounts"; });
    sim::Journal(false);
    state.counters["card_calls_per_step"] = static_cast<double>(calls.size()) / CountedSteps;
    state.counters["writes_per_step"] = static_cast<double>(writes) / CountedSteps;
    state.counters["slider_events_per_step"] = static_cast<double>(sliderEvents) / CountedSteps;

    int i = 0;
    for (auto _ : state)
        track->triggerAction(i++ % 2 ? QSlider::SliderSingleStepAdd : QSlider::SliderSingleStepSub);
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    vorlix::sim::UsePrivateCards(); // a card of its own, not the user's shared one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
