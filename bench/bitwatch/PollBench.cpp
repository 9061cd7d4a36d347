// Runs bitwatch's window (offscreen) with its real tick thread while Port A is still, and
// reports the polls per second (the card counts PortARegister reads, sampled each second) and
// the process's CPU time as a share of one core; then, in the same run and for as long, a bare
// 1 kHz timerfd loop (the least any 1 kHz poll costs here) and the ratio of the two. Prints
// "name value" lines.
//
//   bench_bitwatch_poll [--seconds S]     (default 10)
#include "bench/common/Measure.h"
#include "bitwatch/MainUnit.h"
#include "vorlix/sim.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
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

// A thread that does nothing but wake at 1 kHz from a timerfd, for `seconds`: its CPU time as a
// share of one core.
double BareTimerfdPercent(int seconds)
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

    // One second to settle (the first poll draws every lamp), then one sample a second.
    std::vector<double> rates;
    uint64_t lastReads = 0;
    double lastWall = 0;
    double startWall = 0;
    double startCpu = 0;
    double startWindowCpu = 0; // the window's thread (this one), which runs the polls
    uint64_t startPictures = 0;
    uint64_t startDeadlines = 0;
    uint64_t startPosted = 0;
    double cpuPercent = 0;
    double windowCpuPercent = 0;
    uint64_t redrawsWhileStill = 0;
    uint64_t merged = 0;
    bool started = false;

    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(1s);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double wall = WallSeconds();
        const uint64_t reads = vorlix::sim::PortAReads(PolledBoard);
        if (!started) {
            started = true;
            startWall = wall;
            startCpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            startWindowCpu = bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            startPictures = picturesGiven();
            startDeadlines = form.ReadTime.Deadlines();
            startPosted = form.ReadTime.Posted();
        } else {
            rates.push_back(static_cast<double>(reads - lastReads) / (wall - lastWall));
        }
        lastReads = reads;
        lastWall = wall;
        if (static_cast<int>(rates.size()) == seconds) {
            cpuPercent =
                100 * (bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu) / (wall - startWall);
            windowCpuPercent = 100 * (bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - startWindowCpu) /
                               (wall - startWall);
            redrawsWhileStill = picturesGiven() - startPictures;
            merged = (form.ReadTime.Deadlines() - startDeadlines) -
                     (form.ReadTime.Posted() - startPosted);
            application.quit();
        }
    });
    sampler.start();
    application.exec();
    form.ReadTime.SetEnabled(false);
    const double timerfdPercent = BareTimerfdPercent(seconds);

    std::cout << "seconds " << seconds << '\n'
              << "polls_per_second_median " << Fixed(Median(rates), 1) << '\n'
              << "polls_per_second_min " << Fixed(*std::min_element(rates.begin(), rates.end()), 1)
              << '\n'
              << "polls_per_second_max " << Fixed(*std::max_element(rates.begin(), rates.end()), 1)
              << '\n'
              << "cpu_percent_of_one_core " << Fixed(cpuPercent, 2) << '\n'
              << "cpu_percent_window_thread " << Fixed(windowCpuPercent, 2) << '\n'
              << "ticks_merged " << merged << '\n'
              << "lamp_redraws_while_still " << redrawsWhileStill << '\n'
              << "bare_timerfd_cpu_percent " << Fixed(timerfdPercent, 2) << '\n'
              << "ratio_to_bare_timerfd " << Fixed(cpuPercent / timerfdPercent, 2) << '\n';
    return 0;
}
