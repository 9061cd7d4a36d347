// wavefeed's window on the offscreen platform, streaming through the real worker into the
// simulated card on the real clock. Prints `name value` lines:
//   (a) at 1,000,000 words/s (1 DAC, 1000k points/s) for --seconds S: the window thread's CPU
//       and the count messages it handled per second; the stream's underruns, read before
//       Stop, and apart from them the empty ticks of Stop's own drain;
//   (a') the same window thread while the bench streams at the same rate with a worker of its
//       own, whose messages reach the window as events that nothing handles: the platform's
//       own cost of a posted message (a wake-up of the event loop) beside a stream, which (a)
//       less this leaves to the program itself;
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

// Counts the worker's count messages as the window's queue delivers them.
class CountMessages : public QObject {
public:
    long handled = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::User + static_cast<int>(wavefeed::WM_STREAM_COUNT))
            ++handled;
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

    // (a) The window's thread while streaming at the top rate, in one-second windows: this
    // machine is shared, so the median window says more than the whole run.
    form.GoStopButton->click();
    const int32_t wordsBefore = form.Stream().WordsWritten.load();
    const uint64_t underrunsBefore = sim::Underruns(Board);
    const long messagesBefore = counter.handled;
    const auto start = Clock::now();
    std::vector<double> cpuPercents, messageRates;
    double cpuTotal = 0;
    for (int window = 0; window < std::max(1, static_cast<int>(seconds)); ++window) {
        const double cpuBefore = bench::ThisThreadCpuSeconds();
        const long handledBefore = counter.handled;
        const auto windowStart = Clock::now();
        RunEventLoop(1s);
        const double windowSeconds = Seconds(Clock::now() - windowStart);
        const double cpu = bench::ThisThreadCpuSeconds() - cpuBefore;
        cpuTotal += cpu;
        cpuPercents.push_back(100.0 * cpu / windowSeconds);
        messageRates.push_back(static_cast<double>(counter.handled - handledBefore) /
                               windowSeconds);
    }
    const double elapsed = Seconds(Clock::now() - start);
    const long messages = counter.handled - messagesBefore;
    const double words =
        static_cast<double>(static_cast<uint32_t>(form.Stream().WordsWritten.load() - wordsBefore));
    // Read before Stop, whose drain lets the FIFO run empty with the pacer still going: those
    // empty ticks are the drain's, not the stream's.
    const uint64_t underrunsAfter = sim::Underruns(Board);
    form.GoStopButton->click();

    // (a') The wake-ups alone: the same stream from a worker of the bench's, whose messages
    // the window's loop takes and nobody handles.
    std::vector<double> wakeupPercents;
    double wakeupRate = 0;
    {
        wavefeed::StreamState state;
        bench::PrepareStream(Board, state);
        state.SampleRate = TopKiloPoints * 1000;
        state.Amplitude = form.Stream().Amplitude.load();
        state.SamplesPerWave = form.Stream().SamplesPerWave.load();
        state.DacsPerPoint = OneDac;
        NoOpPoster poster(&form);
        auto worker = std::make_unique<wavefeed::TDACThread>(state, poster);
        RunEventLoop(200ms); // past the priming
        const long takenBefore = poster.taken;
        const auto wakeupStart = Clock::now();
        for (int window = 0; window < std::max(1, static_cast<int>(seconds / 2)); ++window) {
            const double cpuBefore = bench::ThisThreadCpuSeconds();
            const auto windowStart = Clock::now();
            RunEventLoop(1s);
            wakeupPercents.push_back(100.0 * (bench::ThisThreadCpuSeconds() - cpuBefore) /
                                     Seconds(Clock::now() - windowStart));
        }
        wakeupRate =
            static_cast<double>(poster.taken - takenBefore) / Seconds(Clock::now() - wakeupStart);
        worker->Terminate();
        PIO_AbortIRQWait(Board, 0);
        worker.reset();
        PIO_Out32(Board, board::RateDividerRegister, 0);
        QCoreApplication::sendPostedEvents(&form, NoOpEvent);
    }
    const double wakeups = Median(wakeupPercents);

    Print("stream_seconds", elapsed);
    Print("words_per_second", words / elapsed);
    Print("underruns", static_cast<double>(underrunsAfter - underrunsBefore));
    Print("stop_drain_underruns", static_cast<double>(sim::Underruns(Board) - underrunsAfter));
    Print("ui_cpu_percent_median", Median(cpuPercents));
    Print("ui_cpu_percent_max", *std::max_element(cpuPercents.begin(), cpuPercents.end()));
    Print("count_messages_per_second_median", Median(messageRates));
    Print("ui_cpu_us_per_message",
          messages > 0 ? cpuTotal * 1e6 / static_cast<double>(messages) : 0.0);
    Print("ui_cpu_percent_wakeups_alone_median", wakeups);
    Print("wakeups_alone_messages_per_second", wakeupRate);
    Print("ui_cpu_us_per_message_beyond_wakeup",
          std::max(0.0, Median(cpuPercents) - wakeups) * 1e4 / std::max(1.0, Median(messageRates)));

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

    std::cout << "summary: the window's thread at 1,000,000 words/s, median of one-second "
                 "windows, in ui_cpu_percent_median (of which ui_cpu_percent_wakeups_alone_median "
                 "is the event loop's waking for as many posted events, with nothing handled); "
                 "Stop takes the FIFO's play-out time plus "
                 "stop_drain_overshoot_ms, and about 1000 ms when the FIFO never empties\n";
    return 0;
}
