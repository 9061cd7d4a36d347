// wavefeed's window on the offscreen platform, streaming through the real worker into the
// simulated card on the real clock. Prints `name value` lines:
//   (a) at 1,000,000 words/s (1 DAC, 1000k points/s): the window thread's CPU; the counts the
//       worker posted (one per refill run, so one per interrupt wake-up), the count messages
//       the window handled and the count label's redraws, per second; the window's CPU per
//       count posted and per count shown; the stream's underruns, read before each Stop;
//   (a') the same window thread while the bench streams at the same rate with a worker of its
//       own, whose every message reaches the window as an event that nothing handles: what the
//       event loop's wake-ups alone cost when each count posted wakes the window;
//       (a) and (a') take turns of one second each, --seconds S turns of each;
//   (b) Stop's latency when the FIFO drains normally (beside the time its level takes to play
//       out) and when it never empties (the pacer stopped behind the window's back).
#include "bench/common/EventLoop.h"
#include "bench/common/Measure.h"
#include "bench/common/Stream.h"
#include "wavefeed/MainUnit.h"

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"
#include "wavefeed/StreamWorker.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace sim = vorlix::sim;
using bench::RunEventLoop;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t Board = 0;
constexpr int OneDac = 1;
constexpr int TopKiloPoints = 1000; // 1,000,000 points/s with one DAC: the card's word rate
constexpr double WordsPerSecond = 1'000'000.0;
constexpr int StopRuns = 7;
constexpr auto StreamBeforeStop = 300ms;

// Counts the worker's count messages as the window's queue delivers them, and the count
// label's paints.
class CountMessages : public QObject {
public:
    long handled = 0;
    long redraws = 0;
    QObject *label = nullptr;

protected:
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::User + static_cast<int>(wavefeed::WM_STREAM_COUNT))
            ++handled;
        else if (watched == label && event->type() == QEvent::Paint)
            ++redraws;
        return false;
    }
};

// An event that nothing handles.
const QEvent::Type NoOpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Posts each of the worker's messages to the window as an event that nothing handles, and lets
// the next one through once the window's loop has taken it, as the window's own poster does.
class NoOpPoster : public wavefeed::MessagePoster, public QObject {
public:
    explicit NoOpPoster(QObject *window) : window_(window) { window->installEventFilter(this); }
    ~NoOpPoster() override { window_->removeEventFilter(this); }

    long taken = 0; // events the window's loop took

protected:
    void Deliver(uint32_t message, int64_t, int64_t) override
    {
        QCoreApplication::postEvent(window_, new QEvent(NoOpEvent));
        last_.store(message, std::memory_order_relaxed);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == NoOpEvent) {
            ++taken;
            Handled(last_.load(std::memory_order_relaxed));
        }
        return false;
    }

private:
    QObject *window_;
    std::atomic<uint32_t> last_{wavefeed::WM_STREAM_COUNT};
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Locale-independent output (QApplication switches the C library to the user's locale).
void Print(const char *name, double value)
{
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
    std::cout << name << ' ' << std::string(buffer, end) << '\n';
}

double MillisecondsOfStop(wavefeed::TMainForm &form)
{
    const auto start = Clock::now();
    form.GoStopButton->click();
    return Seconds(Clock::now() - start) * 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = bench::SecondsOption(argc, argv, 10);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sim::UsePrivateCards(); // a card of its own, not the user's shared one
    sim::Reset();

    wavefeed::TMainForm form;
    form.show();
    form.NumDACsTrack->setValue(OneDac);
    form.SampleRateTrack->setValue(TopKiloPoints);
    CountMessages counter;
    form.installEventFilter(&counter);
    counter.label = form.OutCountLabel;
    form.OutCountLabel->installEventFilter(&counter);

    // (a) and (a') in turns of one second each: this machine's speed moves by tens of percent
    // from minute to minute, so each second of the window's stream is weighed against the
    // next second of the bench's own. The window's turn runs its real Go and Stop; each turn
    // is measured past its priming.
    wavefeed::StreamState state;
    const auto measureTurn = [&](std::vector<double> &percents) {
        const double cpuBefore = bench::ThisThreadCpuSeconds();
        const auto turnStart = Clock::now();
        RunEventLoop(1s);
        const double turnSeconds = Seconds(Clock::now() - turnStart);
        const double cpu = bench::ThisThreadCpuSeconds() - cpuBefore;
        percents.push_back(100.0 * cpu / turnSeconds);
        return std::pair{cpu, turnSeconds};
    };
    std::vector<double> cpuPercents, postRates, messageRates, redrawRates, wakeupPercents, ratios,
        perPost, perShown;
    double elapsed = 0, words = 0, wakeupTaken = 0, wakeupSeconds = 0;
    uint64_t underruns = 0;
    for (int turn = 0; turn < std::max(1, static_cast<int>(seconds)); ++turn) {
        form.GoStopButton->click();
        RunEventLoop(200ms); // past the priming
        const int32_t wordsBefore = form.Stream().WordsWritten.load();
        const uint64_t underrunsBefore = sim::Underruns(Board);
        const long handledBefore = counter.handled;
        const long redrawsBefore = counter.redraws;
        const uint64_t wakesBefore = sim::IrqWaits(Board);
        const auto [cpu, turnSeconds] = measureTurn(cpuPercents);
        const uint64_t turnPosts = sim::IrqWaits(Board) - wakesBefore;
        const long turnRedraws = counter.redraws - redrawsBefore;
        elapsed += turnSeconds;
        postRates.push_back(static_cast<double>(turnPosts) / turnSeconds);
        messageRates.push_back(static_cast<double>(counter.handled - handledBefore) / turnSeconds);
        redrawRates.push_back(static_cast<double>(turnRedraws) / turnSeconds);
        perPost.push_back(cpu * 1e6 / static_cast<double>(std::max<uint64_t>(1, turnPosts)));
        perShown.push_back(cpu * 1e6 / static_cast<double>(std::max(1L, turnRedraws)));
        words += static_cast<double>(
            static_cast<uint32_t>(form.Stream().WordsWritten.load() - wordsBefore));
        // Read before Stop, whose drain lets the FIFO run empty with the pacer still going:
        // those empty ticks are the drain's, not the stream's.
        underruns += sim::Underruns(Board) - underrunsBefore;
        form.GoStopButton->click();

        bench::PrepareStream(Board, state);
        state.SampleRate = TopKiloPoints * 1000;
        state.Amplitude = form.Stream().Amplitude.load();
        state.SamplesPerWave = form.Stream().SamplesPerWave.load();
        state.DacsPerPoint = OneDac;
        NoOpPoster poster(&form);
        auto worker = std::make_unique<wavefeed::TDACThread>(state, poster);
        RunEventLoop(200ms);
        const long takenBefore = poster.taken;
        const auto wakeupTurn = measureTurn(wakeupPercents);
        wakeupTaken += static_cast<double>(poster.taken - takenBefore);
        wakeupSeconds += wakeupTurn.second;
        worker->Terminate();
        PIO_AbortIRQWait(Board, 0);
        worker.reset();
        PIO_Out32(Board, board::RateDividerRegister, 0);
        QCoreApplication::sendPostedEvents(&form, NoOpEvent);
        ratios.push_back(cpuPercents.back() / std::max(1e-9, wakeupPercents.back()));
    }
    const double wakeups = Median(wakeupPercents);
    const double wakeupRate = wakeupSeconds > 0 ? wakeupTaken / wakeupSeconds : 0;

    Print("stream_seconds", elapsed);
    Print("words_per_second", words / elapsed);
    Print("underruns", static_cast<double>(underruns));
    Print("ui_cpu_percent_median", Median(cpuPercents));
    Print("ui_cpu_percent_max", *std::max_element(cpuPercents.begin(), cpuPercents.end()));
    Print("count_posts_per_second_median", Median(postRates));
    Print("count_messages_handled_per_second_median", Median(messageRates));
    Print("count_redraws_per_second_median", Median(redrawRates));
    Print("ui_cpu_us_per_count_posted_median", Median(perPost));
    Print("ui_cpu_us_per_count_shown_median", Median(perShown));
    Print("ui_cpu_percent_wakeups_alone_median", wakeups);
    Print("wakeups_alone_messages_per_second", wakeupRate);
    Print("ratio_to_wakeups_alone_median", Median(ratios));

    // (b) Stop when the FIFO drains at the top rate: about its level's playing time.
    std::vector<double> stops, playOuts;
    for (int run = 0; run < StopRuns; ++run) {
        form.GoStopButton->click();
        RunEventLoop(StreamBeforeStop);
        playOuts.push_back(sim::FifoLevel(Board) / WordsPerSecond * 1e3);
        stops.push_back(MillisecondsOfStop(form));
    }
    std::vector<double> overshoots;
    for (size_t i = 0; i < stops.size(); ++i)
        overshoots.push_back(stops[i] - playOuts[i]);
    Print("stop_drain_ms_median", Median(stops));
    Print("stop_drain_fifo_play_out_ms_median", Median(playOuts));
    Print("stop_drain_overshoot_ms_median", Median(overshoots));
    Print("stop_drain_overshoot_ms_max", *std::max_element(overshoots.begin(), overshoots.end()));

    // (b) Stop when the FIFO never empties: the pacer stopped behind the window's back.
    form.GoStopButton->click();
    RunEventLoop(StreamBeforeStop);
    PIO_Out32(Board, board::RateDividerRegister, 0);
    Print("stop_never_empty_ms", MillisecondsOfStop(form));

    std::cout
        << "summary: the window's thread at 1,000,000 words/s, median of one-second "
           "turns, in ui_cpu_percent_median, against ui_cpu_percent_wakeups_alone_median when "
           "every count posted wakes the window and nothing handles it; "
           "Stop takes the FIFO's play-out time plus "
           "stop_drain_overshoot_ms, and about 1000 ms when the FIFO never empties\n";
    return 0;
}
