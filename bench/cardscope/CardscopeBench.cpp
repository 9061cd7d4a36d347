// cardscope beside a stream at 1,000,000 words/s on eight DACs: wavefeed's stream worker runs
// in this process on the simulated card (real clock), first alone for --seconds S, then as long
// again with cardscope's window polling and drawing at 30 frames a second (on the offscreen
// platform unless QT_QPA_PLATFORM says another, as xcb under Xvfb); then as long at 1 s/div,
// then stopped, then with no stream at all. Prints `name value` lines: the viewer's CPU and
// frame rate in each, and the worker's CPU and underruns without and with the viewer.
#include "bench/common/EventLoop.h"
#include "bench/common/Measure.h"
#include "bench/common/Stream.h"
#include "cardscope/MainUnit.h"
#include "cardscope/ScopePanel.h"
#include "cardscope/ScopeView.h"

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"
#include "wavefeed/StreamWorker.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace {

namespace sim = vorlix::sim;
using Clock = std::chrono::steady_clock;

constexpr uint64_t Board = 0;
constexpr uint32_t PointsPerSecond = 125'000; // eight words a point: 1,000,000 words/s
constexpr int32_t Dacs = 8;
constexpr uint32_t Amplitude = 30'000;
constexpr uint32_t SamplesPerWave = 100;

class Poster : public wavefeed::MessagePoster {
protected:
    void Deliver(uint32_t message, int64_t, int64_t) override { Handled(message); }
};

void Print(const char *name, double value)
{
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    std::cout << name << ' ' << std::string(buffer, end) << '\n';
}

// A local loop for `seconds`: the window's timer and painting run meanwhile.
void RunFor(double seconds)
{
    bench::RunEventLoop(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
}

struct Phase {
    double seconds = 0;
    double workerCpu = 0; // seconds
    uint64_t underruns = 0;
    uint64_t words = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const double seconds = bench::SecondsOption(argc, argv, 10);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sim::UsePrivateCards();
    sim::Reset();
    sim::SetBoards({sim::BoardSetup{}});

    // The card prepared as wavefeed's Go prepares it, then its worker.
    wavefeed::StreamState state;
    bench::PrepareStream(Board, state);
    state.SampleRate = PointsPerSecond;
    state.Amplitude = Amplitude;
    state.SamplesPerWave = SamplesPerWave;
    state.DacsPerPoint = Dacs;
    Poster poster;
    auto worker = std::make_unique<wavefeed::TDACThread>(state, poster);
    const clockid_t workerClock = bench::ThreadClock(worker->NativeHandle());
    const clockid_t viewerClock = bench::ThreadClock(pthread_self());

    auto measure = [&](const std::function<void()> &run) {
        Phase phase;
        sim::BoardStatus before, after;
        sim::ReadStatus(Board, before);
        const double cpu = bench::CpuSeconds(workerClock);
        const auto start = Clock::now();
        run();
        phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        phase.workerCpu = bench::CpuSeconds(workerClock) - cpu;
        sim::ReadStatus(Board, after);
        phase.underruns = after.underruns - before.underruns;
        phase.words = after.wordsPlayed - before.wordsPlayed;
        return phase;
    };

    // Settle into the stream, then the worker alone.
    RunFor(1.0);
    const Phase alone = measure([&] { RunFor(seconds); });

    // The same again with cardscope's window beside it, as the program runs it.
    auto link = cardscope::MakeSimCardLink();
    cardscope::TMainForm::Options options;
    options.attach = false;
    cardscope::TMainForm form(*link, options);
    form.show();
    RunFor(1.0);
    const uint64_t paintsBefore = form.ScopePanel->ScopeView->Paints();
    double viewerCpu = 0;
    const Phase beside = measure([&] {
        const double cpu = bench::CpuSeconds(viewerClock);
        RunFor(seconds);
        viewerCpu = bench::CpuSeconds(viewerClock) - cpu;
    });
    const uint64_t frames = form.ScopePanel->ScopeView->Paints() - paintsBefore;

    // The viewer's CPU in a phase, and its frames a second.
    auto viewer = [&](const std::function<void()> &setUp) {
        setUp();
        RunFor(1.0);
        const uint64_t paints = form.ScopePanel->ScopeView->Paints();
        const double cpu = bench::CpuSeconds(viewerClock);
        const auto start = Clock::now();
        RunFor(seconds);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        return std::pair{100.0 * (bench::CpuSeconds(viewerClock) - cpu) / elapsed,
                         static_cast<double>(form.ScopePanel->ScopeView->Paints() - paints) /
                             elapsed};
    };
    cardscope::TScopePanel &scope = *form.ScopePanel;
    const int timebase = scope.TimebaseCombo->currentIndex();
    const auto slow = viewer([&] {
        scope.TimebaseCombo->setCurrentIndex(scope.TimebaseCombo->count() - 1); // 1 s/div
        scope.SettingsChange();
    });
    const auto stopped = viewer([&] {
        scope.TimebaseCombo->setCurrentIndex(timebase);
        scope.SettingsChange();
        scope.RunStopButton->click();
    });

    worker->Terminate();
    PIO_AbortIRQWait(Board, 0);
    worker->WaitFor();
    worker.reset();
    PIO_Out32(Board, board::RateDividerRegister, 0);
    const auto still = viewer([&] { scope.RunStopButton->click(); });

    Print("words_per_second", static_cast<double>(beside.words) / beside.seconds);
    Print("viewer_cpu_percent", 100.0 * viewerCpu / beside.seconds);
    Print("viewer_frames_per_second", static_cast<double>(frames) / beside.seconds);
    Print("viewer_cpu_percent_at_1s_per_div", slow.first);
    Print("viewer_frames_per_second_at_1s_per_div", slow.second);
    Print("viewer_cpu_percent_stopped", stopped.first);
    Print("viewer_cpu_percent_no_stream", still.first);
    Print("worker_cpu_percent_alone", 100.0 * alone.workerCpu / alone.seconds);
    Print("worker_cpu_percent_with_viewer", 100.0 * beside.workerCpu / beside.seconds);
    Print("worker_cpu_ratio",
          (beside.workerCpu / beside.seconds) / (alone.workerCpu / alone.seconds));
    Print("underruns_alone", static_cast<double>(alone.underruns));
    Print("underruns_with_viewer", static_cast<double>(beside.underruns));
    std::cout << "summary: at 1,000,000 words/s on eight DACs, cardscope's window thread used "
                 "viewer_cpu_percent of a core at viewer_frames_per_second frames a second "
                 "(viewer_cpu_percent_at_1s_per_div at 1 s/div, viewer_cpu_percent_stopped "
                 "stopped, viewer_cpu_percent_no_stream with no stream); the worker's CPU with "
                 "the viewer over without it is worker_cpu_ratio\n";
    return 0;
}
