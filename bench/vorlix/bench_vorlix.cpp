// ns per FIFO write through PIO_Out32 with the pacer running (real clock), and per register
// read, on cards of the benchmark's own and through shared cards (a file in a folder of the
// benchmark's own, mapped as every program maps the user's); the FIFO writes with the call
// trace on (as programs run by default) and off (VORLIX_SIM trace=0), for what the trace adds
// to a word.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

namespace {

namespace sim = vorlix::sim;

constexpr uint64_t Board = 0;
constexpr uint32_t Word = board::DacFifoWord(0, 0x8000);
constexpr uint32_t StreamDivider = 40; // 1 MHz on the 40 MHz clock: the stream's top rate

std::string SharedFolder;

// Shared cards in a fresh folder, as a program started by the user would have them.
void UseSharedCards()
{
    if (SharedFolder.empty()) {
        // A memory file system, as a user's runtime folder is, where there is one.
        for (const char *base : {"/dev/shm", "/tmp"}) {
            std::string folder = std::string(base) + "/bench-vorlix-XXXXXX";
            if (mkdtemp(folder.data()) != nullptr) {
                SharedFolder = folder;
                break;
            }
        }
        if (SharedFolder.empty()) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        setenv("XDG_RUNTIME_DIR", SharedFolder.c_str(), 1);
    }
    if (!sim::AttachCards(sim::Attach::Create).shared) {
        std::fprintf(stderr, "bench_vorlix: no shared cards\n");
        std::exit(1);
    }
}

void RemoveSharedCards()
{
    if (!SharedFolder.empty()) {
        unlink((SharedFolder + "/vorlix-sim").c_str());
        rmdir(SharedFolder.c_str());
    }
}

enum Cards { Private, Shared };
enum Trace { Untraced, Traced };

void Where(Cards cards, Trace trace = Traced)
{
    if (cards == Shared)
        UseSharedCards();
    else
        sim::UsePrivateCards();
    sim::SetBoards({sim::BoardSetup{}});
    sim::TraceCalls(trace == Traced);
}

// The pacer at its fastest (divider 1, 8 words a tick: 320 M words/s), far faster than the
// writes come, so the FIFO stays empty and every write is accepted.
void FifoWriteEmpty(benchmark::State &state, Cards cards, Trace trace)
{
    Where(cards, trace);
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, 1);
    uint64_t refused = 0;
    for (auto _ : state)
        refused += PIO_Out32(Board, board::FifoRegister, Word) != VORLIX_OK;
    PIO_Out32(Board, board::RateDividerRegister, 0);
    state.counters["refused"] = double(refused);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(FifoWriteEmpty, Private, Private, Traced);
BENCHMARK_CAPTURE(FifoWriteEmpty, Shared, Shared, Traced);
BENCHMARK_CAPTURE(FifoWriteEmpty, SharedUntraced, Shared, Untraced);

// As while streaming: the pacer at 1 MHz and the FIFO between its threshold and full, topped
// up a batch at a time. Between batches (not timed) the pacer drains the FIFO back to its
// threshold at full speed.
void FifoWriteNearlyFull(benchmark::State &state, Cards cards, Trace trace)
{
    Where(cards, trace);
    const uint32_t capacity = PIO_In32(Board, board::FifoSizeRegister);
    const uint32_t threshold = sim::DefaultIrqThreshold;
    PIO_Out32(Board, board::PointSizeRegister, 1);
    uint32_t room = capacity; // the first batch fills the empty FIFO before the pacer starts
    bool started = false;
    uint64_t refused = 0;
    for (auto _ : state) {
        if (room == 0) {
            state.PauseTiming();
            PIO_Out32(Board, board::RateDividerRegister, 1);
            while (PIO_In32(Board, board::FifoRegister) > threshold) {
            }
            PIO_Out32(Board, board::RateDividerRegister, StreamDivider);
            started = true;
            room = capacity - PIO_In32(Board, board::FifoRegister);
            state.ResumeTiming();
        }
        refused += PIO_Out32(Board, board::FifoRegister, Word) != VORLIX_OK;
        --room;
    }
    state.counters["refused"] = double(refused);
    state.counters["pacer_started"] = started;
    PIO_Out32(Board, board::RateDividerRegister, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(FifoWriteNearlyFull, Private, Private, Traced);
BENCHMARK_CAPTURE(FifoWriteNearlyFull, PrivateUntraced, Private, Untraced);
BENCHMARK_CAPTURE(FifoWriteNearlyFull, Shared, Shared, Traced);
BENCHMARK_CAPTURE(FifoWriteNearlyFull, SharedUntraced, Shared, Untraced);

void RegisterRead(benchmark::State &state, uint32_t offset, Cards cards, Trace trace)
{
    Where(cards, trace);
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, StreamDivider);
    for (auto _ : state)
        benchmark::DoNotOptimize(PIO_In32(Board, offset));
    PIO_Out32(Board, board::RateDividerRegister, 0);
}
BENCHMARK_CAPTURE(RegisterRead, Status, board::StatusRegister, Shared, Traced);
BENCHMARK_CAPTURE(RegisterRead, StatusUntraced, board::StatusRegister, Shared, Untraced);
BENCHMARK_CAPTURE(RegisterRead, ClockRate, board::ClockRateRegister, Shared, Traced);
BENCHMARK_CAPTURE(RegisterRead, PortA, board::PortARegister, Shared, Traced);

// Reads that differ from the last: each is a record of the trace of its own (a register
// polled with the same result is counted instead, as above). Per read.
void RegisterReadsAlternating(benchmark::State &state, Trace trace)
{
    Where(Shared, trace);
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, StreamDivider);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PIO_In32(Board, board::StatusRegister));
        benchmark::DoNotOptimize(PIO_In32(Board, board::FifoSizeRegister));
    }
    PIO_Out32(Board, board::RateDividerRegister, 0);
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["ns_per_read"] =
        benchmark::Counter(2 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(RegisterReadsAlternating, Traced, Traced);
BENCHMARK_CAPTURE(RegisterReadsAlternating, Untraced, Untraced);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveSharedCards();
    return 0;
}
