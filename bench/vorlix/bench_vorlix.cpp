// ns per FIFO write through PIO_Out32 with the pacer running (real clock), and per register
// read. The pacer runs at its fastest (divider 1, 8 words a tick: 320 M words/s), far faster
// than the writes come, so the FIFO never fills and every write is accepted.
#include <benchmark/benchmark.h>

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

namespace {

constexpr uint64_t Board = 0;
constexpr uint32_t Word = (board::ChipSelectDacs0To3 << board::FifoChipSelectShift) | 0x8000;

void FifoWrite(benchmark::State &state)
{
    vorlix::sim::Reset();
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, 1);
    uint64_t refused = 0;
    for (auto _ : state)
        refused += PIO_Out32(Board, board::FifoRegister, Word) != VORLIX_OK;
    PIO_Out32(Board, board::RateDividerRegister, 0);
    state.counters["refused"] = double(refused);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FifoWrite);

void RegisterRead(benchmark::State &state, uint32_t offset)
{
    vorlix::sim::Reset();
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, 40); // the stream's 1 MHz
    for (auto _ : state)
        benchmark::DoNotOptimize(PIO_In32(Board, offset));
    PIO_Out32(Board, board::RateDividerRegister, 0);
}
BENCHMARK_CAPTURE(RegisterRead, Status, board::StatusRegister);
BENCHMARK_CAPTURE(RegisterRead, ClockRate, board::ClockRateRegister);
BENCHMARK_CAPTURE(RegisterRead, PortA, board::PortARegister);

} // namespace

BENCHMARK_MAIN();
