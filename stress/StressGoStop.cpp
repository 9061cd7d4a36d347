// Go/Stop cycles of wavefeed's window against the simulated card in real time, at random DAC
// counts, rates and pause lengths (Stop right after Go included), then cycles with the card's
// FIFO writes failing and with its interrupt wait failing. After every Stop: it returned within
// the limit (1.1 s: the drain's second and a margin for ending the worker), the pacer is
// stopped, the FIFO interrupt disabled, and the last count message is handled (the label shows
// the final count). Prints a summary; exits nonzero on any failure.
//
//   stress_wavefeed [--cycles N] [--fault-cycles M] [--seed S] [--stop-limit-ms MS]
//
// A sanitized build ends the worker's last batch several times slower: give it a wider limit.
#include "board/registers.h"
#include "vorlix/sim.h"
#include "wavefeed/MainUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
std::chrono::milliseconds StopLimit{1100};

struct Totals {
    int cycles = 0;
    int failures = 0;
    double longestStopMs = 0;
};

void PumpFor(std::chrono::microseconds span)
{
    const auto end = Clock::now() + span;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (Clock::now() < end);
}

void Fail(Totals &t, int cycle, const char *what)
{
    std::fprintf(stderr, "cycle %d: %s\n", cycle, what);
    ++t.failures;
}

void RunCycles(int cycles, std::mt19937 &rng, Totals &t)
{
    std::uniform_int_distribution<int> dacs(1, 8);
    std::uniform_int_distribution<int> pauseKind(0, 9);
    std::uniform_int_distribution<int> pauseUs(0, 40000);
    for (int i = 0; i < cycles; ++i, ++t.cycles) {
        wavefeed::TMainForm form;
        form.NumDACsTrack->setValue(dacs(rng));
        std::uniform_int_distribution<int> rate(1, form.SampleRateTrack->maximum());
        form.SampleRateTrack->setValue(rate(rng));

        form.GoStopButton->click();
        if (!form.Streaming()) {
            Fail(t, t.cycles, "Go did not start a stream");
            continue;
        }
        // One cycle in ten stops at once; the others stream a while, which at high rates puts
        // the Stop in the middle of a refill run.
        if (pauseKind(rng) != 0)
            PumpFor(std::chrono::microseconds(pauseUs(rng)));
        if (rate(rng) % 4 == 0) // a rate change while streaming
            form.SampleRateTrack->setValue(rate(rng));

        const auto start = Clock::now();
        form.GoStopButton->click();
        const auto took = Clock::now() - start;
        const double ms = std::chrono::duration<double, std::milli>(took).count();
        t.longestStopMs = std::max(t.longestStopMs, ms);
        if (took > StopLimit)
            Fail(t, t.cycles, "Stop took longer than its limit");
        if (form.Streaming())
            Fail(t, t.cycles, "still streaming after Stop");
        if (vorlix::sim::RateDivider(0) != 0)
            Fail(t, t.cycles, "pacer still running after Stop");
        if (vorlix::sim::IrqEnabled(0))
            Fail(t, t.cycles, "FIFO interrupt still enabled after Stop");

        QCoreApplication::sendPostedEvents(&form);
        const QString expected = QString::number(form.Stream().WordsWritten.load());
        if (form.OutCountLabel->text() != expected)
            Fail(t, t.cycles, "the last count message was not handled");
    }
}

int Arg(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int cycles = Arg(argc, argv, "--cycles", 2000);
    const int faultCycles = Arg(argc, argv, "--fault-cycles", 500);
    StopLimit = std::chrono::milliseconds(Arg(argc, argv, "--stop-limit-ms", 1100));
    std::mt19937 rng(static_cast<unsigned>(Arg(argc, argv, "--seed", 1)));

    Totals t;
    vorlix::sim::UsePrivateCards(); // a card of its own, not the user's shared one
    vorlix::sim::Reset();
    RunCycles(cycles, rng, t);

    // FIFO writes failing for a stretch in every stream.
    vorlix::sim::Reset();
    const int before = t.cycles;
    for (int i = 0; i < faultCycles; ++i) {
        vorlix::sim::FailFifoWrites(0, 1 + (i % 3) * 20000, 5000, 31);
        RunCycles(1, rng, t);
    }
    // The interrupt wait failing: the worker ends on its own and Stop still completes.
    vorlix::sim::Reset();
    vorlix::sim::FailIrqWait(0, 1167);
    RunCycles(faultCycles, rng, t);

    std::printf("cycles %d\nfault_cycles %d\nlongest_stop_ms %.1f\nfailures %d\n", t.cycles,
                t.cycles - before, t.longestStopMs, t.failures);
    std::printf("%s: %d Go/Stop cycles, %d failures\n", t.failures == 0 ? "PASS" : "FAIL", t.cycles,
                t.failures);
    return t.failures == 0 ? 0 : 1;
}
