// Cost of one FIFO word: the worker's synthesis writing into the simulated card, against the
// same synthesis writing into plain memory (the floor).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"
#include "wavefeed/StreamWorker.h"

namespace {

namespace sim = vorlix::sim;

constexpr uint64_t Board = 0;
constexpr int32_t BatchWords = 8192; // a refill batch at the default threshold

void Configure(wavefeed::StreamState &state, int32_t dacs)
{
    state.BoardIndex = Board;
    state.Amplitude = 30000;
    state.SamplesPerWave = 100;
    state.DacsPerPoint = dacs;
}

// A card of the usual FIFO size whose pacer drains far faster than anything can write (1 GHz
// clock, divider 1, eight words a tick), so the FIFO never fills and every write is accepted.
void SetUpDrainingCard()
{
    sim::Reset();
    sim::BoardSetup setup;
    setup.clockHz = 1'000'000'000;
    sim::SetBoards({setup});
    PIO_Out32(Board, board::PointSizeRegister, board::MaxPointSize);
    PIO_Out32(Board, board::RateDividerRegister, 1);
}

struct MemorySink {
    std::vector<uint32_t> &words;
    size_t next = 0;
    uint32_t operator()(uint32_t word)
    {
        words[next++] = word;
        return 0;
    }
};

// This thread's CPU time: the machine is shared, and time spent running others must not count.
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

uint32_t CardSink(uint32_t word)
{
    return PIO_Out32(Board, board::FifoRegister, word);
}

void SetWordCounters(benchmark::State &st)
{
    const auto words = static_cast<double>(st.iterations()) * BatchWords;
    st.SetItemsProcessed(static_cast<int64_t>(words));
    // Seconds per word, shown with an SI prefix (e.g. "15.2n").
    st.counters["time_per_word"] =
        benchmark::Counter(words, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SynthesisToMemory(benchmark::State &st)
{
    wavefeed::StreamState state;
    Configure(state, static_cast<int32_t>(st.range(0)));
    wavefeed::WavePhases phases{};
    std::vector<uint32_t> words(BatchWords);
    for (auto _ : st) {
        const auto outcome =
            wavefeed::SynthesizeWords(state, phases, BatchWords, MemorySink{words});
        benchmark::DoNotOptimize(outcome);
        benchmark::ClobberMemory();
    }
    SetWordCounters(st);
}
BENCHMARK(BM_SynthesisToMemory)->Arg(1)->Arg(8);

void BM_SynthesisToCard(benchmark::State &st)
{
    SetUpDrainingCard();
    wavefeed::StreamState state;
    Configure(state, static_cast<int32_t>(st.range(0)));
    wavefeed::WavePhases phases{};
    for (auto _ : st) {
        const auto outcome = wavefeed::SynthesizeWords(state, phases, BatchWords, CardSink);
        if (outcome.failure != 0) {
            st.SkipWithError("a FIFO write was refused");
            break;
        }
    }
    SetWordCounters(st);
}
BENCHMARK(BM_SynthesisToCard)->Arg(1)->Arg(8);

// Both in one run, batch for batch, so that the machine's mood of the moment weighs on both
// alike: card_over_floor is the ratio of the two costs in CPU time.
void BM_CardOverFloor(benchmark::State &st)
{
    SetUpDrainingCard();
    wavefeed::StreamState state;
    Configure(state, 1);
    wavefeed::WavePhases phases{};
    std::vector<uint32_t> words(BatchWords);
    std::chrono::nanoseconds memory{};
    std::chrono::nanoseconds card{};
    for (auto _ : st) {
        const auto t0 = ThreadCpuTime();
        const auto toMemory =
            wavefeed::SynthesizeWords(state, phases, BatchWords, MemorySink{words});
        benchmark::DoNotOptimize(toMemory);
        benchmark::ClobberMemory();
        const auto t1 = ThreadCpuTime();
        const auto toCard = wavefeed::SynthesizeWords(state, phases, BatchWords, CardSink);
        const auto t2 = ThreadCpuTime();
        if (toCard.failure != 0) {
            st.SkipWithError("a FIFO write was refused");
            break;
        }
        memory += t1 - t0;
        card += t2 - t1;
    }
    const double written = static_cast<double>(st.iterations()) * BatchWords;
    const double floorNs = std::chrono::duration<double, std::nano>(memory).count() / written;
    const double cardNs = std::chrono::duration<double, std::nano>(card).count() / written;
    st.counters["floor_ns_per_word"] = floorNs;
    st.counters["card_ns_per_word"] = cardNs;
    st.counters["card_over_floor"] = cardNs / floorNs;
}
BENCHMARK(BM_CardOverFloor)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    sim::UsePrivateCards(); // a card of its own, not the user's shared one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
