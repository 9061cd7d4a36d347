// Streaming soak: runs the real stream worker against the simulated card in real time and
// tells underruns that the machine forced from those that the worker or the library caused.
//
//   stream_soak [--seconds S] [--dacs N] [--rate R] [--load] [--fifo WORDS] [--threshold WORDS]
//               [--late-irq US]
//
// R is points per second, so the FIFO drains N x R words a second. --late-irq makes the
// card's interrupts wake the worker US microseconds late (the simulator's fault), to show
// that the verdict can fail.
//
// Every wake-up of the worker is timed from the FIFO level it finds. A wake-up later than the
// FIFO's slack lets the FIFO run dry; such an underrun is put down to the machine only when
// evidence independent of the stream covers the part of the lateness beyond the slack: the
// worker thread's own time spent runnable but not running (/proc/self/task/TID/schedstat),
// the CPUs' steal time (/proc/stat: a hypervisor preempting a virtual CPU), or a stall seen
// by a real-time thread sleeping 1 ms at a time. Otherwise the soak FAILs and names the wake.
// Prints `name value` lines and a one-line summary; exits 1 on FAIL, 2 on a bad argument.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/Measure.h"
#include "bench/common/Stream.h"
#include "board/Realtime.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"
#include "wavefeed/StreamWorker.h"

namespace {

namespace sim = vorlix::sim;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr uint64_t Board = 0;
constexpr auto MonitorPeriod = std::chrono::milliseconds(1);

struct Options {
    double seconds = 60;
    int32_t dacs = 1;
    uint32_t rate = 1'000'000; // points per second
    bool load = false;
    uint32_t fifo = sim::DefaultFifoCapacity;
    uint32_t threshold = sim::DefaultIrqThreshold;
    uint32_t lateIrqUs = 0;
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
        } else if (name == "--late-irq") {
            ok = ParseNumber(value, options.lateIrqUs);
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

// Evidence of the machine holding a thread back, read from the kernel.
struct MachineReading {
    // Read no earlier than `from` and no later than `to`.
    Clock::time_point from, to;
    double runDelayUs = 0;       // the thread's time runnable but not running, so far
    std::vector<double> stealUs; // each CPU's steal time so far
};

MachineReading ReadMachine(pid_t tid)
{
    MachineReading r;
    r.from = Clock::now();
    // schedstat: time on the CPU, time waiting on a run queue (both ns), time slices.
    std::ifstream sched("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double running = 0, waiting = 0;
    if (sched >> running >> waiting)
        r.runDelayUs = waiting / 1000;
    // /proc/stat: "cpuN user nice system idle iowait irq softirq steal ..." in clock ticks.
    static const double UsPerTick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] == ' ')
            continue; // the per-CPU lines only
        std::istringstream fields(line);
        std::string name;
        double value[8] = {};
        fields >> name;
        for (double &v : value)
            fields >> v;
        r.stealUs.push_back(value[7] * UsPerTick);
    }
    r.to = Clock::now();
    return r;
}

// Times each wake-up of the worker from the FIFO level it finds (the level has sunk below the
// threshold by the words played since the interrupt was due; an empty FIFO adds the underrun
// ticks since the last wake-up), and judges the underruns of each sleep against the machine's
// evidence over it.
//
// The worker only notes the time, the level and the underrun count of each wake-up. Reading
// the kernel's counters (two files opened, read and parsed: tens of microseconds here) and
// judging happen on a thread of their own, so that the worker's CPU time is the worker's. That
// thread sleeps 1 ms at a time at the worker's priority, keeps the stalls it sees (how long the
// machine itself kept a ready real-time thread from running), reads the counters after each
// sleep, and judges every wake-up that a reading has passed: a sleep's evidence runs from the
// last reading before it began to the first one after it ended, so it covers the sleep and up
// to a millisecond on either side.
class WakeJudge : public wavefeed::StreamProbe {
public:
    WakeJudge(uint32_t threshold, double wordsPerSecond, double pointsPerSecond, double slackUs)
        : threshold_(threshold), wordsPerSecond_(wordsPerSecond), pointsPerSecond_(pointsPerSecond),
          slackUs_(slackUs), thread_([this] { Monitor(); })
    {
    }
    ~WakeJudge() { StopMonitor(); }

    // On the worker's thread.
    void Woke() override
    {
        const Wake wake{Clock::now(), sim::FifoLevel(Board), sim::Underruns(Board)};
        if (tid_.load(std::memory_order_relaxed) == 0) {
            // The first wake-up only starts the readings: the worker's own run delay can be
            // read only once its thread is known.
            const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
            MachineReading first = ReadMachine(tid);
            first.to = wake.at;
            std::lock_guard lock(mutex_);
            readings_.push_back(std::move(first));
            wakes_.push_back(wake);
            tid_.store(tid, std::memory_order_release);
            return;
        }
        std::lock_guard lock(mutex_);
        wakes_.push_back(wake);
    }

    // After the worker has ended: stops the monitor, then judges the wake-ups still waiting and
    // the underruns after the last of them, from the level and count read at `at`, before the
    // stream was stopped.
    void Settle(Clock::time_point at, uint32_t level, uint64_t underruns)
    {
        StopMonitor();
        const pid_t tid = tid_.load(std::memory_order_acquire);
        if (tid == 0)
            return; // the worker never woke
        std::lock_guard lock(mutex_);
        // The worker may have woken once more after these were read: nothing left to judge.
        if (at > wakes_.back().at && underruns >= wakes_.back().underruns)
            wakes_.push_back({at, level, underruns});
        readings_.push_back(ReadMachine(tid));
        JudgeWakes();
    }

    double MaxStallUs() const
    {
        std::lock_guard lock(mutex_);
        return maxStallUs_;
    }

    struct Verdict {
        uint64_t wakes = 0;
        uint64_t lateWakes = 0; // later than the slack
        double maxLateUs = 0;
        double maxRunDelayUs = 0;
        double maxStealUs = 0;
        uint64_t explained = 0;   // underruns the machine's evidence covers
        uint64_t unexplained = 0; // ... it does not
        // The worst wake-up whose underruns the evidence does not cover.
        uint64_t worstWake = 0;
        double worstLateUs = 0;
        double worstEvidenceUs = 0;
    };
    // Read once Settle() has returned.
    const Verdict &Result() const { return verdict_; }

private:
    struct Wake {
        Clock::time_point at;
        uint32_t level;
        uint64_t underruns;
    };
    struct Stall {
        Clock::time_point start, end;
        double overUs;
    };
    static constexpr double RecordedStallUs = 500;

    void Monitor()
    {
        (void)board::RaiseToRealtime(); // as the worker gets it
        while (!stop_.load(std::memory_order_relaxed)) {
            const auto start = Clock::now();
            std::this_thread::sleep_for(MonitorPeriod);
            const auto end = Clock::now();
            const double overUs = Micros(end - start - MonitorPeriod).count();
            const pid_t tid = tid_.load(std::memory_order_acquire);
            MachineReading reading;
            if (tid != 0)
                reading = ReadMachine(tid); // outside the lock: the worker takes it
            std::lock_guard lock(mutex_);
            maxStallUs_ = std::max(maxStallUs_, overUs);
            if (overUs >= RecordedStallUs)
                stalls_.push_back({start, end, overUs});
            if (tid != 0) {
                readings_.push_back(std::move(reading));
                JudgeWakes();
            }
        }
    }

    void StopMonitor()
    {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable())
            thread_.join();
    }

    // The longest stall that overlapped [from, to].
    double LongestStallBetween(Clock::time_point from, Clock::time_point to) const
    {
        double longest = 0;
        for (const Stall &s : stalls_)
            if (s.end >= from && s.start <= to)
                longest = std::max(longest, s.overUs);
        return longest;
    }

    // Judges each wake-up after the first that the newest reading has passed; mutex_ held.
    void JudgeWakes()
    {
        const Clock::time_point readTo = readings_.back().from;
        while (wakes_.size() >= 2 && wakes_[1].at <= readTo) {
            const Wake &last = wakes_[0];
            const Wake &wake = wakes_[1];
            // The last reading made before the sleep began (the first one always is), and
            // the first one begun after it ended.
            size_t before = 0;
            while (before + 1 < readings_.size() && readings_[before + 1].to <= last.at)
                ++before;
            size_t after = before;
            while (readings_[after].from < wake.at)
                ++after;
            Judge(last, wake, readings_[before], readings_[after]);
            wakes_.pop_front();
            readings_.erase(readings_.begin(), readings_.begin() + static_cast<ptrdiff_t>(before));
        }
    }

    void Judge(const Wake &last, const Wake &wake, const MachineReading &before,
               const MachineReading &after)
    {
        double lateUs = 0;
        if (wake.level <= threshold_)
            lateUs = (threshold_ - wake.level) / wordsPerSecond_ * 1e6;
        if (wake.level == 0)
            lateUs += static_cast<double>(wake.underruns - last.underruns) / pointsPerSecond_ * 1e6;
        const double runDelayUs = after.runDelayUs - before.runDelayUs;
        double stealUs = 0;
        for (size_t i = 0; i < std::min(before.stealUs.size(), after.stealUs.size()); ++i)
            stealUs = std::max(stealUs, after.stealUs[i] - before.stealUs[i]);
        const double evidenceUs =
            std::max({runDelayUs, stealUs, LongestStallBetween(last.at, wake.at)});
        Verdict &v = verdict_;
        ++v.wakes;
        if (lateUs > slackUs_)
            ++v.lateWakes;
        v.maxLateUs = std::max(v.maxLateUs, lateUs);
        v.maxRunDelayUs = std::max(v.maxRunDelayUs, runDelayUs);
        v.maxStealUs = std::max(v.maxStealUs, stealUs);
        if (wake.underruns > last.underruns) {
            const uint64_t count = wake.underruns - last.underruns;
            // The machine caused them only if it held the worker back for at least the part
            // of its lateness that the FIFO's slack could not absorb.
            if (evidenceUs >= lateUs - slackUs_) {
                v.explained += count;
            } else {
                v.unexplained += count;
                if (lateUs - evidenceUs > v.worstLateUs - v.worstEvidenceUs || v.worstWake == 0) {
                    v.worstWake = v.wakes;
                    v.worstLateUs = lateUs;
                    v.worstEvidenceUs = evidenceUs;
                }
            }
        }
    }

    const uint32_t threshold_;     // words
    const double wordsPerSecond_;  // FIFO drain rate
    const double pointsPerSecond_; // pacer ticks a second
    const double slackUs_;
    std::atomic<pid_t> tid_{0}; // the worker's thread, once it has woken
    mutable std::mutex mutex_;  // guards all below
    std::deque<Wake> wakes_;    // the last judged (or the first) and those not yet judged
    std::vector<MachineReading> readings_;
    std::vector<Stall> stalls_;
    double maxStallUs_ = 0;
    Verdict verdict_;
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once the rest is made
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

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: stream_soak [--seconds S] [--dacs N] [--rate R] [--load] "
                             "[--fifo WORDS] [--threshold WORDS] [--late-irq US]\n");
        return 2;
    }

    sim::UsePrivateCards(); // a card of its own, not the user's shared one
    sim::Reset();
    sim::BoardSetup setup;
    setup.fifoCapacity = options.fifo;
    setup.irqThreshold = options.threshold;
    sim::SetBoards({setup});
    sim::DelayIrq(Board, std::chrono::microseconds(options.lateIrqUs));

    // Prepare the card as the window's Go does.
    wavefeed::StreamState state;
    bench::PrepareStream(Board, state);
    state.SampleRate = options.rate;
    state.Amplitude = 30000;
    state.SamplesPerWave = 100;
    state.DacsPerPoint = options.dacs;

    const double pointsPerSecond = static_cast<double>(state.ClockRate) /
                                   wavefeed::PacerDivider(state.ClockRate, options.rate);
    const double wordsPerSecond = pointsPerSecond * options.dacs;
    const double slackUs = options.threshold / wordsPerSecond * 1e6;

    std::unique_ptr<Load> load;
    if (options.load) {
        load = std::make_unique<Load>();
    }
    CountingPoster poster;
    WakeJudge probe(options.threshold, wordsPerSecond, pointsPerSecond, slackUs);

    const auto start = Clock::now();
    auto worker = std::make_unique<wavefeed::TDACThread>(state, poster, &probe);
    const double cpuStart = bench::CpuSeconds(bench::ThreadClock(worker->NativeHandle()));
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    while (Clock::now() < end && !poster.stopped.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(100)));
    }
    // Read before Stop, whose drain runs the FIFO dry on purpose.
    const auto readAt = Clock::now();
    const uint64_t underruns = sim::Underruns(Board);
    const uint32_t level = sim::FifoLevel(Board);
    const uint64_t words = sim::FifoWrites(Board);
    const double cpuSeconds =
        bench::CpuSeconds(bench::ThreadClock(worker->NativeHandle())) - cpuStart;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // The window's Stop: request, release the wait, join; let the FIFO drain; stop the pacer.
    worker->Terminate();
    PIO_AbortIRQWait(Board, 0);
    const int32_t result = worker->WaitFor();
    const board::PrioritySource priority = worker->Priority();
    worker.reset();
    probe.Settle(readAt, level, underruns);
    const auto drainEnd = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drainEnd &&
           (PIO_In32(Board, board::StatusRegister) & board::StatusFifoEmpty) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PIO_Out32(Board, board::RateDividerRegister, 0);
    load.reset();

    const double cpuPercent = 100.0 * cpuSeconds / elapsed;
    const WakeJudge::Verdict &v = probe.Result();
    const double stallUs = probe.MaxStallUs();
    const bool failed =
        v.unexplained > 0 || result != wavefeed::StreamStopRequested || poster.errors.load() != 0;

    std::printf("words %llu\n", static_cast<unsigned long long>(words));
    std::printf("underruns %llu\n", static_cast<unsigned long long>(underruns));
    std::printf("underruns_machine %llu\n", static_cast<unsigned long long>(v.explained));
    std::printf("underruns_unexplained %llu\n", static_cast<unsigned long long>(v.unexplained));
    std::printf("worker_cpu_percent %.2f\n", cpuPercent);
    std::printf("wakes %llu\n", static_cast<unsigned long long>(v.wakes));
    std::printf("late_wakes %llu\n", static_cast<unsigned long long>(v.lateWakes));
    std::printf("max_wake_latency_us %.0f\n", v.maxLateUs);
    std::printf("max_machine_stall_us %.0f\n", stallUs);
    std::printf("max_run_delay_us %.0f\n", v.maxRunDelayUs);
    std::printf("max_steal_us %.0f\n", v.maxStealUs);
    std::printf("slack_us %.0f\n", slackUs);
    std::printf("priority_source %s\n", board::PrioritySourceName(priority).data());
    std::printf("late_irq_us %u\n", options.lateIrqUs);
    std::string blame;
    if (v.unexplained > 0) {
        std::printf("unexplained_wake %llu\n", static_cast<unsigned long long>(v.worstWake));
        std::printf("unexplained_wake_late_us %.0f\n", v.worstLateUs);
        std::printf("unexplained_wake_evidence_us %.0f\n", v.worstEvidenceUs);
        char text[200];
        std::snprintf(text, sizeof text,
                      "; wake-up %llu was %.0f us late with the machine's evidence covering only "
                      "%.0f us",
                      static_cast<unsigned long long>(v.worstWake), v.worstLateUs,
                      v.worstEvidenceUs);
        blame = text;
    }
    std::printf("summary %s: %.1f s, %d DAC(s) at %u points/s (%.0f words/s)%s: %llu words, "
                "%llu underruns (%llu the machine's, %llu unexplained), worker %.2f %% of a "
                "core, wake-up late up to %.0f us, machine stalls up to %.0f us, slack %.0f us"
                "%s%s\n",
                failed ? "FAIL" : "PASS", elapsed, options.dacs, options.rate, wordsPerSecond,
                options.load ? " under load" : "", static_cast<unsigned long long>(words),
                static_cast<unsigned long long>(underruns),
                static_cast<unsigned long long>(v.explained),
                static_cast<unsigned long long>(v.unexplained), cpuPercent, v.maxLateUs, stallUs,
                slackUs, blame.c_str(),
                result == wavefeed::StreamStopRequested ? "" : ", the worker ended on its own");
    return failed ? 1 : 0;
}
