// Runs bitwatch's window with its real tick, while Port A is still, and a bare 1 kHz timerfd
// read loop (the least any 1 kHz poll costs here) in turns of one second each, on the window's
// thread: this machine's speed moves by tens of percent from minute to minute, so each second of
// polling is weighed against the bare loop's next second. Reports the polls per second (the
// card counts PortARegister reads), the process's CPU time as a share of one core in the polling
// seconds, the bare loop's, and the median of the per-turn ratios; also how often the window's
// thread was woken (never, while the port is still) and the gaps between polls. Prints
// "name value" lines.
//
//   bench_bitwatch_poll [--seconds S]     (default 10: S turns of each)
#include "bench/common/EventLoop.h"
#include "bench/common/Measure.h"
#include "bitwatch/MainUnit.h"
#include "vorlix/sim.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t PolledBoard = 0;

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fixed-point text independent of the C locale, which QApplication sets from the user's.
std::string Fixed(double value, int decimals)
{
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A bare loop that does nothing but wake at 1 kHz from a timerfd for `seconds`, on this
// thread: its CPU time as a share of one core.
double BareTimerfdPercent(double seconds)
{
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return -1;
    itimerspec period{};
    period.it_interval.tv_nsec = 1'000'000;
    period.it_value.tv_nsec = 1'000'000;
    timerfd_settime(fd, 0, &period, nullptr);
    const double wallStart = WallSeconds();
    const double cpuStart = bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (WallSeconds() - wallStart < seconds) {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) < 0)
            break;
    }
    const double percent =
        100 * (bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) / (WallSeconds() - wallStart);
    close(fd);
    return percent;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = std::max(1, static_cast<int>(bench::SecondsOption(argc, argv, 10)));
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    vorlix::sim::UsePrivateCards(); // a card of its own, not the user's shared one

    bitwatch::TMainForm form;
    form.show();
    const auto lamps = {form.LevelImage1, form.LevelImage2, form.LevelImage3, form.LevelImage4,
                        form.LevelImage5, form.LevelImage6, form.LevelImage7, form.LevelImage8};
    const auto picturesGiven = [&] {
        uint64_t total = 0;
        for (const bitwatch::TLevelImage *lamp : lamps)
            total += lamp->PicturesGiven();
        return total;
    };

    // The time between polls (the tick's gate, on the tick's thread), in the polling turns.
    // Only that thread touches `gaps` while the tick runs; the turns read it between runs.
    std::vector<double> gaps;
    double lastPoll = 0;
    std::atomic<bool> measuring{false};
    form.ReadTime.SetEnabled(false);
    form.ReadTime.SetGate([&] {
        if (measuring.load(std::memory_order_relaxed)) {
            const double now = WallSeconds();
            if (lastPoll > 0)
                gaps.push_back((now - lastPoll) * 1e3);
            lastPoll = now;
        }
        return form.PortAMoved();
    });
    form.ReadTime.SetEnabled(true);

    // One second to settle (the first poll draws every lamp), then the turns.
    bench::RunEventLoop(1s);
    std::vector<double> rates, pollPercents, windowPercents, barePercents, ratios;
    const uint64_t startPictures = picturesGiven();
    uint64_t deadlines = 0;
    uint64_t posted = 0;
    uint64_t gated = 0;
    for (int turn = 0; turn < seconds; ++turn) {
        const double wall = WallSeconds();
        const double cpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double windowCpu = bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t reads = vorlix::sim::PortAReads(PolledBoard);
        const uint64_t turnDeadlines = form.ReadTime.Deadlines();
        const uint64_t turnPosted = form.ReadTime.Posted();
        const uint64_t turnGated = form.ReadTime.Gated();
        measuring = true;
        bench::RunEventLoop(1s);
        measuring = false;
        const double elapsed = WallSeconds() - wall;
        rates.push_back(static_cast<double>(vorlix::sim::PortAReads(PolledBoard) - reads) /
                        elapsed);
        pollPercents.push_back(100 * (bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / elapsed);
        windowPercents.push_back(100 * (bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowCpu) /
                                 elapsed);
        deadlines += form.ReadTime.Deadlines() - turnDeadlines;
        posted += form.ReadTime.Posted() - turnPosted;
        gated += form.ReadTime.Gated() - turnGated;

        form.ReadTime.SetEnabled(false);
        barePercents.push_back(BareTimerfdPercent(1.0));
        lastPoll = 0; // the next turn's first poll starts its gaps
        form.ReadTime.SetEnabled(true);
        ratios.push_back(pollPercents.back() / barePercents.back());
    }
    form.ReadTime.SetEnabled(false);
    std::sort(gaps.begin(), gaps.end());
    const auto gapAt = [&](double share) {
        return gaps.empty()
                   ? 0.0
                   : gaps[std::min(gaps.size() - 1,
                                   static_cast<size_t>(share * static_cast<double>(gaps.size())))];
    };

    std::cout << "seconds " << seconds << '\n'
              << "polls_per_second_median " << Fixed(Median(rates), 1) << '\n'
              << "polls_per_second_min " << Fixed(*std::min_element(rates.begin(), rates.end()), 1)
              << '\n'
              << "polls_per_second_max " << Fixed(*std::max_element(rates.begin(), rates.end()), 1)
              << '\n'
              << "cpu_percent_of_one_core_median " << Fixed(Median(pollPercents), 2) << '\n'
              << "cpu_percent_window_thread_median " << Fixed(Median(windowPercents), 2) << '\n'
              << "window_wakes " << posted << '\n'
              << "polls_gated " << gated << '\n'
              << "ticks_merged " << deadlines - posted - gated << '\n'
              << "poll_gap_ms_median " << Fixed(gapAt(0.5), 3) << '\n'
              << "poll_gap_ms_p99 " << Fixed(gapAt(0.99), 3) << '\n'
              << "poll_gap_ms_max " << Fixed(gaps.empty() ? 0.0 : gaps.back(), 3) << '\n'
              << "lamp_redraws_while_still " << picturesGiven() - startPictures << '\n'
              << "bare_timerfd_cpu_percent_median " << Fixed(Median(barePercents), 2) << '\n'
              << "ratio_to_bare_timerfd_median " << Fixed(Median(ratios), 2) << '\n'
              << "ratio_to_bare_timerfd_max "
              << Fixed(*std::max_element(ratios.begin(), ratios.end()), 2) << '\n';
    return 0;
}
