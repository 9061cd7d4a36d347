// Streaming soak: runs the real stream worker against the simulated card in real time and
// tells underruns that the machine forced (a stall longer than the FIFO's slack) from those
// that the worker's own slowness caused.
//
//   stream_soak [--seconds S] [--dacs N] [--rate R] [--load] [--fifo WORDS] [--threshold WORDS]
//
// R is points per second, so the FIFO drains N x R words a second. Prints `name value` lines
// and a one-line summary; exits 1 when an underrun happened although neither the worker's
// wake-up lateness nor a machine stall outlasted the slack, 2 on a bad argument.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"
#include "wavefeed/StreamWorker.h"

namespace {

namespace sim = vorlix::sim;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr uint64_t Board = 0;
constexpr int MonitorPriority = 40; // the worker's own real-time priority
constexpr auto MonitorPeriod = std::chrono::milliseconds(1);

struct Options {
    double seconds = 60;
    int32_t dacs = 1;
    uint32_t rate = 1'000'000; // points per second
    bool load = false;
    uint32_t fifo = sim::DefaultFifoCapacity;
    uint32_t threshold = sim::DefaultIrqThreshold;
};

template <typename T> bool ParseNumber(std::string_view text, T &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--load") {
            options.load = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "stream_soak: %s needs a value\n", argv[i]);
            return false;
        }
        const std::string_view value = argv[++i];
        bool ok = false;
        if (name == "--seconds") {
            ok = ParseNumber(value, options.seconds) && options.seconds > 0;
        } else if (name == "--dacs") {
            ok = ParseNumber(value, options.dacs) && options.dacs >= 1 &&
                 options.dacs <= board::DacCount;
        } else if (name == "--rate") {
            ok = ParseNumber(value, options.rate) && options.rate >= 1;
        } else if (name == "--fifo") {
            ok = ParseNumber(value, options.fifo);
        } else if (name == "--threshold") {
            ok = ParseNumber(value, options.threshold);
        } else {
            std::fprintf(stderr, "stream_soak: unknown option %s\n", argv[i - 1]);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "stream_soak: bad value for %s: %s\n", argv[i - 1], argv[i]);
            return false;
        }
    }
    if (options.threshold >= options.fifo) {
        std::fprintf(stderr, "stream_soak: the threshold must lie below the FIFO size\n");
        return false;
    }
    return true;
}

void RaiseToRealtime()
{
    sched_param param{};
    param.sched_priority = MonitorPriority;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Handles every message at once, as an idle window would.
class CountingPoster : public wavefeed::MessagePoster {
public:
    std::atomic<uint64_t> errors{0};
    std::atomic<bool> stopped{false};

protected:
    void Deliver(uint32_t message, int64_t, int64_t) override
    {
        if (message == wavefeed::WM_STREAM_ERROR) {
            errors.fetch_add(1, std::memory_order_relaxed);
        } else if (message == wavefeed::WM_STREAM_STOPPED) {
            stopped.store(true, std::memory_order_relaxed);
        }
        Handled(message);
    }
};

// The worker's wake-up lateness, from the FIFO level it finds on waking: the level has sunk
// below the threshold by the words played since the interrupt was due. An empty FIFO adds
// the underrun ticks since the last wake-up.
class WakeProbe : public wavefeed::StreamProbe {
public:
    WakeProbe(uint32_t threshold, double wordsPerSecond, double pointsPerSecond)
        : threshold_(threshold), wordsPerSecond_(wordsPerSecond), pointsPerSecond_(pointsPerSecond)
    {
    }

    void Woke() override
    {
        const uint32_t level = sim::FifoLevel(Board);
        const uint64_t underruns = sim::Underruns(Board);
        double lateUs = 0;
        if (level <= threshold_) {
            lateUs = (threshold_ - level) / wordsPerSecond_ * 1e6;
        }
        if (level == 0) {
            lateUs += static_cast<double>(underruns - lastUnderruns_) / pointsPerSecond_ * 1e6;
        }
        lastUnderruns_ = underruns;
        maxLateUs_.store(std::max(maxLateUs_.load(std::memory_order_relaxed), lateUs),
                         std::memory_order_relaxed);
    }

    double MaxLateUs() const { return maxLateUs_.load(std::memory_order_relaxed); }

private:
    const uint32_t threshold_;     // words
    const double wordsPerSecond_;  // FIFO drain rate
    const double pointsPerSecond_; // pacer ticks a second
    uint64_t lastUnderruns_ = 0;   // worker thread only
    std::atomic<double> maxLateUs_{0};
};

// Sleeps 1 ms at a time at the worker's priority and keeps its longest overshoot: how long
// the machine itself kept a ready real-time thread from running.
class StallMonitor {
public:
    StallMonitor()
        : thread_([this] {
              RaiseToRealtime();
              while (!stop_.load(std::memory_order_relaxed)) {
                  const auto start = Clock::now();
                  std::this_thread::sleep_for(MonitorPeriod);
                  const double overUs = Micros(Clock::now() - start - MonitorPeriod).count();
                  maxUs_.store(std::max(maxUs_.load(std::memory_order_relaxed), overUs),
                               std::memory_order_relaxed);
              }
          })
    {
    }
    ~StallMonitor()
    {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }
    double MaxUs() const { return maxUs_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> maxUs_{0};
    std::thread thread_;
};

// Keeps a core busy at normal priority.
class Load {
public:
    Load()
        : thread_([this] {
              while (!stop_.load(std::memory_order_relaxed)) {
              }
          })
    {
    }
    ~Load()
    {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: stream_soak [--seconds S] [--dacs N] [--rate R] [--load] "
                             "[--fifo WORDS] [--threshold WORDS]\n");
        return 2;
    }

    sim::UsePrivateCards(); // a card of its own, not the user's shared one
    sim::Reset();
    sim::BoardSetup setup;
    setup.fifoCapacity = options.fifo;
    setup.irqThreshold = options.threshold;
    sim::SetBoards({setup});

    // Prepare the card as the window's Go does.
    PIO_Out32(Board, board::RateDividerRegister, 0);
    PIO_Out32(Board, board::SetupRegister, board::SetupStream);
    DAC_SetRange1(Board, board::AllDacs, board::RangeCodeBip10V);
    wavefeed::StreamState state;
    state.BoardIndex = Board;
    state.ClockRate = PIO_In32(Board, board::ClockRateRegister);
    state.FifoSize = static_cast<int32_t>(PIO_In32(Board, board::FifoSizeRegister));
    state.SampleRate = options.rate;
    state.Amplitude = 30000;
    state.SamplesPerWave = 100;
    state.DacsPerPoint = options.dacs;

    const double pointsPerSecond = static_cast<double>(state.ClockRate) /
                                   wavefeed::PacerDivider(state.ClockRate, options.rate);
    const double wordsPerSecond = pointsPerSecond * options.dacs;
    const double slackUs = options.threshold / wordsPerSecond * 1e6;

    StallMonitor stalls;
    std::unique_ptr<Load> load;
    if (options.load) {
        load = std::make_unique<Load>();
    }
    CountingPoster poster;
    WakeProbe probe(options.threshold, wordsPerSecond, pointsPerSecond);

    const auto start = Clock::now();
    auto worker = std::make_unique<wavefeed::TDACThread>(state, poster, &probe);
    const double cpuStart = ThreadCpuSeconds(worker->NativeHandle());
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    while (Clock::now() < end && !poster.stopped.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(100)));
    }
    const uint64_t underruns = sim::Underruns(Board);
    const uint64_t words = sim::FifoWrites(Board);
    const double cpuSeconds = ThreadCpuSeconds(worker->NativeHandle()) - cpuStart;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // The window's Stop: request, release the wait, join; let the FIFO drain; stop the pacer.
    worker->Terminate();
    PIO_AbortIRQWait(Board, 0);
    const int32_t result = worker->WaitFor();
    worker.reset();
    const auto drainEnd = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drainEnd &&
           (PIO_In32(Board, board::StatusRegister) & board::StatusFifoEmpty) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PIO_Out32(Board, board::RateDividerRegister, 0);
    load.reset();

    const double cpuPercent = 100.0 * cpuSeconds / elapsed;
    const double wakeUs = probe.MaxLateUs();
    const double stallUs = stalls.MaxUs();
    const bool ours = underruns > 0 && wakeUs <= slackUs && stallUs <= slackUs;
    const bool failed =
        ours || result != wavefeed::StreamStopRequested || poster.errors.load() != 0;

    std::printf("words %llu\n", static_cast<unsigned long long>(words));
    std::printf("underruns %llu\n", static_cast<unsigned long long>(underruns));
    std::printf("worker_cpu_percent %.2f\n", cpuPercent);
    std::printf("max_wake_latency_us %.0f\n", wakeUs);
    std::printf("max_machine_stall_us %.0f\n", stallUs);
    std::printf("slack_us %.0f\n", slackUs);
    std::printf("summary %s: %.1f s, %d DAC(s) at %u points/s (%.0f words/s)%s: %llu words, "
                "%llu underruns%s, worker %.2f %% of a core, wake-up late up to %.0f us, "
                "machine stalls up to %.0f us, slack %.0f us%s\n",
                failed ? "FAIL" : "PASS", elapsed, options.dacs, options.rate, wordsPerSecond,
                options.load ? " under load" : "", static_cast<unsigned long long>(words),
                static_cast<unsigned long long>(underruns),
                underruns == 0 ? "" : (ours ? " (the worker's)" : " (forced by the machine)"),
                cpuPercent, wakeUs, stallUs, slackUs,
                result == wavefeed::StreamStopRequested ? "" : ", the worker ended on its own");
    return failed ? 1 : 0;
}
