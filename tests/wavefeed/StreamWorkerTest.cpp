// The stream worker: FIFO word packing, rounding, synthesis, the message poster, and the
// worker thread against the simulated card on its manual clock.
#include "wavefeed/StreamWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

namespace {

namespace sim = vorlix::sim;
using wavefeed::MessagePoster;
using wavefeed::StreamState;
using wavefeed::TDACThread;
using wavefeed::WavePhases;
using wavefeed::WM_STREAM_COUNT;
using wavefeed::WM_STREAM_ERROR;
using wavefeed::WM_STREAM_STOPPED;

constexpr uint64_t Board = 0;
// Long enough never to fire on a working worker; only a hung one meets it.
constexpr std::chrono::milliseconds Patience{10'000};

// ---- helpers ----

struct Decoded {
    int dac;
    uint32_t counts;
};

// Which DAC a FIFO word names, and its code; -1 for a word that names none.
Decoded Decode(uint32_t word)
{
    const board::FifoTarget target = board::UnpackFifoWord(word);
    return {target.dac, target.code};
}

// The code a DAC should carry at its n-th word: the cosine in closed form.
double IdealCounts(uint32_t amplitude, uint32_t samplesPerWave, int dac, int64_t n)
{
    const double periodWords = static_cast<double>(samplesPerWave) * (dac + 1);
    return amplitude * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / periodWords) +
           32768.0;
}

// The phase is accumulated step by step, so it may differ from the closed form in the last
// bits; that can move a code across a rounding boundary by one, never more.
void ExpectNearIdeal(uint32_t counts, double ideal, const std::string &where)
{
    EXPECT_LE(std::fabs(static_cast<double>(counts) - ideal), 1.0) << where;
}

// Records the messages it is given, from any thread; the test waits on it.
class RecordingPoster : public MessagePoster {
public:
    struct Message {
        uint32_t message;
        int64_t wParam;
        int64_t lParam;
    };

    // With handleAtOnce the poster plays a window that handles each message at once, so no
    // post is dropped.
    explicit RecordingPoster(bool handleAtOnce = true) : handleAtOnce_(handleAtOnce) {}

    std::vector<Message> Messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    size_t CountOf(uint32_t message) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const Message &m : messages_) {
            n += m.message == message ? 1 : 0;
        }
        return n;
    }

    // Waits until `n` messages of this kind have come; false if they never do.
    bool AwaitCount(uint32_t message, size_t n)
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, Patience, [&] {
            size_t seen = 0;
            for (const Message &m : messages_) {
                seen += m.message == message ? 1 : 0;
            }
            return seen >= n;
        });
    }

protected:
    void Deliver(uint32_t message, int64_t wParam, int64_t lParam) override
    {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({message, wParam, lParam});
        }
        arrived_.notify_all();
        if (handleAtOnce_) {
            Handled(message);
        }
    }

private:
    const bool handleAtOnce_;
    mutable std::mutex mutex_; // guards messages_
    std::condition_variable arrived_;
    std::vector<Message> messages_;
};

std::vector<uint32_t> MessageKinds(const RecordingPoster &poster)
{
    std::vector<uint32_t> kinds;
    for (const auto &m : poster.Messages()) {
        kinds.push_back(m.message);
    }
    return kinds;
}

bool IsFifoWrite(const sim::Call &call)
{
    return call.op == "PIO_Out32" && call.args.size() == 3 && call.args[1] == board::FifoRegister;
}

// The worker's calls (those not made by the test's own thread) as text, each run of FIFO
// writes folded into one line "FIFO writes xN".
std::vector<std::string> WorkerJournal()
{
    std::vector<std::string> lines;
    size_t run = 0;
    const auto flush = [&] {
        if (run > 0) {
            lines.push_back("FIFO writes x" + std::to_string(run));
            run = 0;
        }
    };
    for (const sim::Call &call : sim::JournalCalls()) {
        if (call.thread == std::this_thread::get_id()) {
            continue;
        }
        if (IsFifoWrite(call)) {
            ++run;
            continue;
        }
        flush();
        lines.push_back(call.Text());
    }
    flush();
    return lines;
}

// The words the worker wrote to the FIFO (failed writes included), in order.
std::vector<uint32_t> JournalFifoWords()
{
    std::vector<uint32_t> words;
    for (const sim::Call &call : sim::JournalCalls()) {
        if (IsFifoWrite(call)) {
            words.push_back(static_cast<uint32_t>(call.args[2]));
        }
    }
    return words;
}

// ---- FIFO word and rounding ----

struct PackCase {
    uint32_t chipSelect, channel, counts, word;
};

class PackFifoWordTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackFifoWordTest, PlacesEachFieldAndMasksTheRest)
{
    const PackCase c = GetParam();
    EXPECT_EQ(wavefeed::PackFifoWord(c.chipSelect, c.channel, c.counts), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Words, PackFifoWordTest,
    ::testing::Values(PackCase{2, 0, 0x8000, 0x00208000},          // DAC 0 at mid-scale
                      PackCase{4, 1, 0xFFFF, 0x0041FFFF},          // DAC 5 at full scale
                      PackCase{2, 3, 1, 0x00230001},               // DAC 3 at the lowest code
                      PackCase{4, 7, 0x8000, 0x00438000},          // channel taken modulo 4: DAC 7
                      PackCase{0xFF, 0xFF, 0x1FFFF, 0x00F3FFFF})); // no bit outside a field

struct RoundCase {
    double value;
    int64_t rounded;
};

class RoundHalfEvenTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfEvenTest, RoundsTiesToEven)
{
    EXPECT_EQ(wavefeed::RoundHalfEven(GetParam().value), GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundHalfEvenTest,
                         ::testing::Values(RoundCase{2.5, 2}, RoundCase{3.5, 4},
                                           RoundCase{32768.5, 32768}, RoundCase{32769.5, 32770},
                                           RoundCase{32768.49999999999, 32768},
                                           RoundCase{65534.6, 65535}));

// Units in the last place between two doubles of the same sign.
int64_t UlpsApart(double a, double b)
{
    int64_t ia = 0;
    int64_t ib = 0;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

// The worker's own cosine against the library's: within one unit in the last place where the
// cosine is not near zero, within 2^-53 absolute near its zeros (which is what a code can
// feel), and the same codes at full amplitude. Phases: a dense random sweep of [0, 2π), every
// phase a real stream takes (steps of 2π / 258 / 8 accumulated as the worker does), and the
// doubles right around each multiple of π/2, where the reduction cancels.
TEST(PhaseCosine, MatchesTheLibrarysCosineOverEveryPhaseAStreamTakes)
{
    std::vector<double> phases;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0.0, wavefeed::TwoPi);
    for (int i = 0; i < 1'000'000; ++i)
        phases.push_back(uniform(random));
    const double step = (wavefeed::TwoPi / 258.0) / 8.0;
    for (double phase = 0; phases.size() < 1'200'000;) {
        phases.push_back(phase);
        phase += step;
        if (phase >= wavefeed::TwoPi)
            phase -= wavefeed::TwoPi;
    }
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double centre = quarter * (std::numbers::pi / 2);
        double below = centre;
        double above = centre;
        for (int i = 0; i < 2000; ++i) {
            phases.push_back(below);
            phases.push_back(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 8.0);
        }
    }
    int failures = 0;
    for (const double phase : phases) {
        if (phase < 0)
            continue;
        const double fast = wavefeed::PhaseCosine(phase);
        const double exact = std::cos(phase);
        const bool close = std::fabs(exact) > 1e-3 ? UlpsApart(fast, exact) <= 1
                                                   : std::fabs(fast - exact) <= 0x1p-53;
        const bool sameCode = wavefeed::RoundHalfEven(32767 * fast + 32768.0) ==
                              wavefeed::RoundHalfEven(32767 * exact + 32768.0);
        if ((!close || !sameCode) && ++failures <= 5)
            ADD_FAILURE() << std::hexfloat << "phase " << phase << ": " << fast << " against "
                          << exact;
    }
    EXPECT_EQ(failures, 0);
    // Outside the stream's range it is the library's.
    EXPECT_EQ(wavefeed::PhaseCosine(-1.0), std::cos(-1.0));
    EXPECT_EQ(wavefeed::PhaseCosine(100.0), std::cos(100.0));
    EXPECT_TRUE(std::isnan(wavefeed::PhaseCosine(std::nan(""))));
}

struct DividerCase {
    uint32_t clockRate, sampleRate, divider;
};

class PacerDividerTest : public ::testing::TestWithParam<DividerCase> {};

TEST_P(PacerDividerTest, RoundsTheQuotientTiesToEven)
{
    const DividerCase c = GetParam();
    EXPECT_EQ(wavefeed::PacerDivider(c.clockRate, c.sampleRate), c.divider);
}

INSTANTIATE_TEST_SUITE_P(Rates, PacerDividerTest,
                         ::testing::Values(DividerCase{5000, 2000, 2}, // 2.5
                                           DividerCase{7000, 2000, 4}, // 3.5
                                           DividerCase{40'000'000, 1'000'000, 40},
                                           DividerCase{40'000'000, 3000, 13333},
                                           DividerCase{40'000'000, 7000, 5714}));

// ---- message poster ----

TEST(MessagePosterTest, DropsAPostWhileOneOfItsKindIsPending)
{
    RecordingPoster poster(/*handleAtOnce=*/false);
    EXPECT_TRUE(poster.Post(WM_STREAM_COUNT, 0, 0));
    EXPECT_FALSE(poster.Post(WM_STREAM_COUNT, 0, 0));
    EXPECT_TRUE(poster.Post(WM_STREAM_ERROR, 12, 8)); // other kinds are independent
    EXPECT_FALSE(poster.Post(WM_STREAM_ERROR, 13, 9));
    EXPECT_TRUE(poster.Post(WM_STREAM_STOPPED, 5, 0));
    poster.Handled(WM_STREAM_COUNT);
    EXPECT_TRUE(poster.Post(WM_STREAM_COUNT, 0, 0));

    const auto messages = poster.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(MessageKinds(poster), (std::vector<uint32_t>{WM_STREAM_COUNT, WM_STREAM_ERROR,
                                                           WM_STREAM_STOPPED, WM_STREAM_COUNT}));
    EXPECT_EQ(messages[1].wParam, 12);
    EXPECT_EQ(messages[1].lParam, 8);
}

// ---- synthesis into memory ----

struct Synthesis {
    StreamState state;
    WavePhases phases{};
    std::vector<uint32_t> words;

    Synthesis(int32_t dacs, uint32_t samplesPerWave, uint32_t amplitude)
    {
        state.DacsPerPoint = dacs;
        state.SamplesPerWave = samplesPerWave;
        state.Amplitude = amplitude;
    }

    // One batch; `between(i)` runs after the i-th word (0-based) went out.
    template <typename Hook> std::vector<uint32_t> Batch(int32_t count, Hook between)
    {
        std::vector<uint32_t> batch;
        const auto outcome = wavefeed::SynthesizeWords(state, phases, count, [&](uint32_t word) {
            batch.push_back(word);
            between(batch.size() - 1);
            return 0u;
        });
        EXPECT_EQ(outcome.written, std::max(count, 0));
        EXPECT_EQ(outcome.failure, 0u);
        return batch;
    }

    std::vector<uint32_t> Batch(int32_t count)
    {
        return Batch(count, [](size_t) {});
    }
};

struct SynthesisCase {
    int32_t dacs;
    uint32_t samplesPerWave;
    uint32_t amplitude;
    int32_t batchLength;
};

class SynthesisTest : public ::testing::TestWithParam<SynthesisCase> {};

// Two batches: every word names the DAC that its place gives (each batch from DAC 0), carries
// the cosine of that DAC's own rate, and each DAC starts at its positive peak.
TEST_P(SynthesisTest, BatchesCycleTheDacsFromZeroAndFollowEachCosine)
{
    const SynthesisCase c = GetParam();
    Synthesis synthesis(c.dacs, c.samplesPerWave, c.amplitude);
    std::array<int64_t, board::DacCount> sampleIndex{};
    for (int batchNo = 0; batchNo < 2; ++batchNo) {
        const auto batch = synthesis.Batch(c.batchLength);
        ASSERT_EQ(batch.size(), static_cast<size_t>(c.batchLength));
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::string where =
                "batch " + std::to_string(batchNo) + " word " + std::to_string(i);
            const int dac = static_cast<int>(i % static_cast<size_t>(c.dacs));
            const uint32_t chip = dac < 4 ? 2u : 4u;
            EXPECT_EQ(batch[i] & ~board::FifoCountsMask,
                      wavefeed::PackFifoWord(chip, static_cast<uint32_t>(dac), 0))
                << where;
            const uint32_t counts = batch[i] & board::FifoCountsMask;
            const int64_t n = sampleIndex[dac]++;
            if (n == 0) {
                EXPECT_EQ(counts, 32768 + c.amplitude) << where;
            }
            ExpectNearIdeal(counts, IdealCounts(c.amplitude, c.samplesPerWave, dac, n), where);
        }
        for (double phase : synthesis.phases) {
            EXPECT_GE(phase, 0.0);
            EXPECT_LT(phase, wavefeed::TwoPi);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SynthesisTest,
    ::testing::Values(SynthesisCase{1, 10, 1000, 17},    // one DAC: ChipSelect 2, Channel 0
                      SynthesisCase{3, 20, 32767, 1000}, // ends on DAC 0; next starts on 0
                      SynthesisCase{8, 258, 5, 803},     // both chips, slowest wave
                      SynthesisCase{8, 2, 32767, 64},    // full scale: 65535 down to 1
                      SynthesisCase{5, 7, 12345, 11}));

TEST(SynthesisEdgeTest, TwoSamplesPerWaveAlternateExactlyWithThePhaseBackAtZero)
{
    for (uint32_t amplitude : {1u, 32767u}) {
        Synthesis synthesis(1, 2, amplitude);
        for (int pair = 0; pair < 50; ++pair) {
            const auto words = synthesis.Batch(2);
            EXPECT_EQ(Decode(words[0]).counts, 32768 + amplitude);
            EXPECT_EQ(Decode(words[1]).counts, 32768 - amplitude);
            EXPECT_EQ(synthesis.phases[0], 0.0);
        }
    }
}

TEST(SynthesisEdgeTest, EmptyBatchWritesNothing)
{
    Synthesis synthesis(3, 10, 1000);
    for (int32_t count : {0, -1, INT32_MIN}) {
        EXPECT_TRUE(synthesis.Batch(count).empty());
    }
    EXPECT_EQ(synthesis.phases, WavePhases{});
}

// With 4 samples per wave the codes at the quarter phases are exact: +A, 0, -A, 0 about 32768.
TEST(SynthesisEdgeTest, AmplitudeFollowsAtTheNextWordAndSamplesPerWaveAtTheNextBatch)
{
    Synthesis synthesis(1, 4, 100);
    const auto first = synthesis.Batch(8, [&](size_t i) {
        if (i == 0) {
            synthesis.state.SamplesPerWave = 2;
        }
        if (i == 4) {
            synthesis.state.Amplitude = 300;
        }
    });
    std::vector<uint32_t> counts;
    for (uint32_t word : first) {
        counts.push_back(Decode(word).counts);
    }
    EXPECT_EQ(counts,
              (std::vector<uint32_t>{32868, 32768, 32668, 32768, 32868, 32768, 32468, 32768}));
    counts.clear();
    for (uint32_t word : synthesis.Batch(4)) {
        counts.push_back(Decode(word).counts);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{33068, 32468, 33068, 32468}));
}

struct DacChangeCase {
    int32_t before, after;
};

class DacCountChangeTest : public ::testing::TestWithParam<DacChangeCase> {};

// A change of DacsPerPoint during a batch: the batch goes on with the DACs it computed steps
// for, and the next batch follows the change, new DACs starting at their peak.
TEST_P(DacCountChangeTest, FollowsFromTheNextBatch)
{
    const DacChangeCase c = GetParam();
    constexpr uint32_t amplitude = 2000;
    Synthesis synthesis(c.before, 16, amplitude);
    const auto first = synthesis.Batch(24, [&](size_t i) {
        if (i == 2) {
            synthesis.state.DacsPerPoint = c.after;
        }
    });
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(Decode(first[i]).dac, static_cast<int>(i % static_cast<size_t>(c.before)))
            << "word " << i;
    }
    const auto second = synthesis.Batch(24);
    for (size_t i = 0; i < second.size(); ++i) {
        const Decoded word = Decode(second[i]);
        EXPECT_EQ(word.dac, static_cast<int>(i % static_cast<size_t>(c.after))) << "word " << i;
        if (word.dac >= c.before && i < static_cast<size_t>(c.after)) {
            EXPECT_EQ(word.counts, 32768 + amplitude) << "new DAC " << word.dac;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, DacCountChangeTest,
                         ::testing::Values(DacChangeCase{8, 2}, DacChangeCase{2, 8},
                                           DacChangeCase{3, 1}, DacChangeCase{1, 5}));

// ---- the worker on the simulated card ----

// One board with a small FIFO; the pacer ticks once per millisecond of the manual clock
// (40 MHz clock, divider 40000).
class WorkerTest : public ::testing::Test {
protected:
    static constexpr uint32_t ClockHz = 40'000'000;
    static constexpr uint32_t PointRate = 1000;
    static constexpr std::chrono::nanoseconds Tick{1'000'000};

    void SetUp() override
    {
        sim::Reset();
        sim::UseManualClock(true);
    }

    void TearDown() override
    {
        if (worker_) {
            Stop();
        }
        sim::Reset();
    }

    void Configure(int32_t dacs, uint32_t capacity = 96, uint32_t threshold = 48)
    {
        sim::BoardSetup setup;
        setup.name = "Test card";
        setup.clockHz = ClockHz;
        setup.fifoCapacity = capacity;
        setup.irqThreshold = threshold;
        sim::SetBoards({setup});
        sim::UseManualClock(true);
        state_.BoardIndex = Board;
        state_.ClockRate = ClockHz;
        state_.SampleRate = PointRate;
        state_.Amplitude = 1000;
        state_.SamplesPerWave = 10;
        state_.DacsPerPoint = dacs;
        state_.FifoSize = static_cast<int32_t>(PIO_In32(Board, board::FifoSizeRegister));
        state_.WordsWritten = 0;
        ticks_ = 0;
    }

    // Starts the worker; with awaitWait, returns once it waits for the interrupt.
    void Start(bool awaitWait = true)
    {
        worker_ = std::make_unique<TDACThread>(state_, poster_);
        if (awaitWait) {
            ASSERT_TRUE(sim::AwaitIrqWaiter(Board, Patience));
        }
    }

    // The window's Stop: request, release the wait, wait for the thread.
    void Stop()
    {
        worker_->Terminate();
        PIO_AbortIRQWait(Board, 0);
        worker_.reset();
    }

    // Lets the pacer take `words` words (whole points), halfway into the last tick's period.
    void Play(uint32_t words)
    {
        const uint32_t pointSize = sim::PointSize(Board);
        ASSERT_EQ(words % pointSize, 0u);
        ticks_ += words / pointSize;
        sim::AdvanceClock(Tick * ticks_ + Tick / 2 - sim::Now());
    }

    // Plays `words` words and returns once the worker has run its refill and waits again.
    void PlayAndAwaitRefill(uint32_t words)
    {
        const size_t counts = poster_.CountOf(WM_STREAM_COUNT);
        Play(words);
        ASSERT_TRUE(poster_.AwaitCount(WM_STREAM_COUNT, counts + 1));
        ASSERT_TRUE(sim::AwaitIrqWaiter(Board, Patience));
    }

    StreamState state_;
    RecordingPoster poster_;
    std::unique_ptr<TDACThread> worker_;
    int64_t ticks_ = 0; // pacer ticks played so far
};

struct SequenceCase {
    int32_t dacs;
    uint32_t clockRate, sampleRate, divider;
};

class ExecuteSequenceTest : public WorkerTest,
                            public ::testing::WithParamInterface<SequenceCase> {};

// Steps 2 to 9 in order, the other bits of the interrupt control register kept, then the
// first status test; the pacer divider rounded ties to even.
TEST_P(ExecuteSequenceTest, PrimesThenEnablesTheInterruptAndStartsThePacer)
{
    const SequenceCase c = GetParam();
    Configure(c.dacs);
    state_.ClockRate = c.clockRate;
    state_.SampleRate = c.sampleRate;
    constexpr uint32_t otherBit = 1u << 0; // must survive both read-modify-writes
    PIO_Out32(Board, board::InterruptControlRegister, board::InterruptFifoEnable | otherBit);
    sim::Journal(true);
    Start();

    const std::vector<std::string> expected{
        "PIO_In32(0, 64) = 513",
        "PIO_Out32(0, 64, 1) = 0",
        "PIO_In32(0, 80) = 0",
        "FIFO writes x96",
        "PIO_PollForIRQ(0, 0) = 0",
        "PIO_In32(0, 64) = 1",
        "PIO_Out32(0, 64, 513) = 0",
        "PIO_Out32(0, 84, " + std::to_string(c.dacs) + ") = 0",
        "PIO_Out32(0, 8, " + std::to_string(c.divider) + ") = 0",
        "PIO_In32(0, 4) = 0",
    };
    EXPECT_EQ(WorkerJournal(), expected);
    EXPECT_EQ(sim::FifoLevel(Board), 96u);
    EXPECT_EQ(state_.WordsWritten.load(), 96);
    EXPECT_EQ(MessageKinds(poster_), std::vector<uint32_t>{WM_STREAM_COUNT});
    EXPECT_TRUE(sim::IrqEnabled(Board));
    EXPECT_FALSE(worker_->Finished());
}

INSTANTIATE_TEST_SUITE_P(Dividers, ExecuteSequenceTest,
                         ::testing::Values(SequenceCase{1, 5000, 2000, 2}, // 2.5 gives 2
                                           SequenceCase{3, 7000, 2000, 4}, // 3.5 gives 4
                                           SequenceCase{8, 40'000'000, 125'000, 320}));

TEST_F(WorkerTest, RefillsTheFifoOnEachInterrupt)
{
    Configure(3);
    Start();
    for (int refill = 1; refill <= 3; ++refill) {
        sim::Journal(true);
        sim::ClearJournal();
        PlayAndAwaitRefill(48);
        const std::vector<std::string> expected{
            "PIO_WaitForIRQ(0, 0) = 0",
            "PIO_In32(0, 4) = " + std::to_string(board::StatusFifoWantsWords),
            "PIO_In32(0, 80) = 48",
            "FIFO writes x48",
            "PIO_In32(0, 4) = 0",
        };
        EXPECT_EQ(WorkerJournal(), expected) << "refill " << refill;
        EXPECT_EQ(sim::FifoLevel(Board), 96u);
        EXPECT_EQ(sim::Interrupts(Board), static_cast<uint64_t>(refill));
        EXPECT_EQ(state_.WordsWritten.load(), 96 + 48 * refill);
        EXPECT_EQ(poster_.CountOf(WM_STREAM_COUNT), static_cast<size_t>(refill + 1));
    }
    EXPECT_EQ(sim::Underruns(Board), 0u);
    EXPECT_EQ(poster_.CountOf(WM_STREAM_ERROR), 0u);
}

TEST_F(WorkerTest, StopDuringTheWaitEndsWith995AndTheInterruptOffAndClear)
{
    Configure(2);
    Start();
    sim::Journal(true);
    sim::ClearJournal();
    worker_->Terminate();
    PIO_AbortIRQWait(Board, 0);
    EXPECT_EQ(worker_->WaitFor(), 995);

    const std::vector<std::string> expected{
        "PIO_WaitForIRQ(0, 0) = 0",
        "PIO_In32(0, 64) = 512",
        "PIO_Out32(0, 64, 0) = 0",
        "PIO_PollForIRQ(0, 0) = 0",
    };
    EXPECT_EQ(WorkerJournal(), expected);
    EXPECT_FALSE(sim::IrqEnabled(Board));
    EXPECT_FALSE(sim::IrqPending(Board));
    EXPECT_EQ(MessageKinds(poster_), std::vector<uint32_t>{WM_STREAM_COUNT}); // no "stopped"
}

// Writes that keep failing keep the FIFO wanting words, so the refill run goes on batch
// after batch until the stop request ends it.
TEST_F(WorkerTest, StopDuringARefillRunEndsAfterTheBatchWithOneCount)
{
    constexpr uint32_t code = 77;
    Configure(3);
    sim::FailFifoWrites(Board, 97, UINT32_MAX, code);
    Start();
    sim::Journal(true);
    sim::ClearJournal();
    Play(48);
    ASSERT_TRUE(poster_.AwaitCount(WM_STREAM_ERROR, 3));
    worker_->Terminate();
    PIO_AbortIRQWait(Board, 0);
    EXPECT_EQ(worker_->WaitFor(), 995);

    const auto messages = poster_.Messages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages.front().message, WM_STREAM_COUNT);
    EXPECT_EQ(messages.back().message, WM_STREAM_COUNT);
    size_t errors = 0;
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i].message, WM_STREAM_ERROR) << "message " << i;
        EXPECT_EQ(messages[i].wParam, 48);
        EXPECT_EQ(messages[i].lParam, int64_t{code});
        ++errors;
    }
    EXPECT_EQ(state_.WordsWritten.load(), static_cast<int32_t>(96 + 48 * errors));
    EXPECT_EQ(sim::FifoLevel(Board), 48u);
    size_t waits = 0;
    for (const std::string &line : WorkerJournal()) {
        waits += line.rfind("PIO_WaitForIRQ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(waits, 1u); // the one the played words ended; none after the run
    EXPECT_FALSE(sim::IrqEnabled(Board));
}

class FailedWriteTest : public WorkerTest, public ::testing::WithParamInterface<uint32_t> {};

// A refill batch of 48 whose k-th write fails (one DAC, so each word is one tick).
TEST_P(FailedWriteTest, ReportsTheBatchOnceAndStreamingGoesOn)
{
    constexpr uint32_t code = 0xFFFFFFF0; // lParam carries it zero-extended
    const uint32_t k = GetParam();
    Configure(1);
    sim::FailFifoWrites(Board, 96 + k, 1, code);
    Start();
    sim::Journal(true);
    sim::ClearJournal();
    PlayAndAwaitRefill(48);

    const auto messages = poster_.Messages();
    ASSERT_EQ(MessageKinds(poster_),
              (std::vector<uint32_t>{WM_STREAM_COUNT, WM_STREAM_ERROR, WM_STREAM_COUNT}));
    EXPECT_EQ(messages[1].wParam, 48);
    EXPECT_EQ(messages[1].lParam, int64_t{0xFFFFFFF0});
    // k - 1 words went out; if the FIFO still wants words the run follows with another batch.
    const uint32_t level = 48 + (k - 1);
    const bool secondBatch = level <= 48;
    const auto words = JournalFifoWords();
    ASSERT_EQ(words.size(), k + (secondBatch ? 96 - level : 0));
    EXPECT_EQ(state_.WordsWritten.load(), static_cast<int32_t>(96 + 48 + (secondBatch ? 48 : 0)));

    // Streaming goes on, and the failed word's phase was not advanced: the next word sent
    // repeats it.
    sim::ClearJournal();
    if (!secondBatch) {
        EXPECT_EQ(sim::FifoLevel(Board), level);
        PlayAndAwaitRefill(level - 48);
    }
    EXPECT_EQ(sim::FifoLevel(Board), 96u);
    const auto next =
        secondBatch ? std::vector<uint32_t>(words.begin() + k, words.end()) : JournalFifoWords();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front(), words[k - 1]);
    EXPECT_EQ(poster_.CountOf(WM_STREAM_ERROR), 1u);
}

INSTANTIATE_TEST_SUITE_P(FailingWord, FailedWriteTest, ::testing::Values(1u, 2u, 30u, 48u));

class FailedWaitTest : public WorkerTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(FailedWaitTest, EndsWithTheCodeAndTellsTheWindow)
{
    constexpr uint32_t code = 1234;
    const uint64_t goodWaits = GetParam();
    Configure(1);
    sim::FailIrqWait(Board, code, goodWaits);
    Start(/*awaitWait=*/goodWaits > 0);
    for (uint64_t i = 0; i < goodWaits; ++i) {
        Play(48);
        if (i + 1 < goodWaits) {
            ASSERT_TRUE(poster_.AwaitCount(WM_STREAM_COUNT, i + 2));
            ASSERT_TRUE(sim::AwaitIrqWaiter(Board, Patience));
        }
    }
    ASSERT_TRUE(poster_.AwaitCount(WM_STREAM_STOPPED, 1));
    EXPECT_EQ(worker_->WaitFor(), int32_t{code});

    const auto messages = poster_.Messages();
    ASSERT_EQ(messages.size(), goodWaits + 2);
    EXPECT_EQ(messages.back().message, WM_STREAM_STOPPED);
    EXPECT_EQ(messages.back().wParam, int64_t{code});
    EXPECT_EQ(poster_.CountOf(WM_STREAM_COUNT), goodWaits + 1);
    EXPECT_FALSE(sim::IrqEnabled(Board));
    EXPECT_FALSE(sim::IrqPending(Board));
    EXPECT_EQ(sim::RateDivider(Board), 40'000u); // the pacer is the window's to stop
}

INSTANTIATE_TEST_SUITE_P(AfterGoodWaits, FailedWaitTest, ::testing::Values(0u, 1u, 2u));

TEST_F(WorkerTest, WordsWrittenWrapsPastTheLargestInt32)
{
    Configure(1);
    Start();
    state_.WordsWritten = INT32_MAX - 10; // the worker waits: nothing else writes it now
    PlayAndAwaitRefill(48);
    EXPECT_EQ(state_.WordsWritten.load(), INT32_MIN + 37);
}

// Changes made while the worker waits reach the next batch; the card's point size stays.
TEST_F(WorkerTest, TakesNewParametersWhileRunning)
{
    Configure(3);
    Start(); // primed 32 words per DAC at 10 samples per wave
    state_.Amplitude = 2000;
    state_.DacsPerPoint = 5;
    state_.SamplesPerWave = 20;
    sim::Journal(true);
    sim::ClearJournal();
    PlayAndAwaitRefill(48);

    const auto words = JournalFifoWords();
    ASSERT_EQ(words.size(), 48u);
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(Decode(words[i]).dac, static_cast<int>(i % 5)) << "word " << i;
    }
    EXPECT_EQ(Decode(words[3]).counts, 32768u + 2000); // DACs 3 and 4 start at their peak
    EXPECT_EQ(Decode(words[4]).counts, 32768u + 2000);
    // DAC 0 goes on from its phase after 32 words (3.2 periods), now a period per 20 words.
    ExpectNearIdeal(Decode(words[0]).counts, 2000 * std::cos(2 * std::numbers::pi * 3.2) + 32768,
                    "DAC 0");
    ExpectNearIdeal(Decode(words[5]).counts, 2000 * std::cos(2 * std::numbers::pi * 3.25) + 32768,
                    "DAC 0 next");
    EXPECT_EQ(sim::PointSize(Board), 3u);
}

struct EndToEndCase {
    int32_t dacs;
    uint32_t samplesPerWave;
    uint32_t amplitude;
};

class EndToEndTest : public WorkerTest, public ::testing::WithParamInterface<EndToEndCase> {};

// What each DAC played: SampleRate codes a second, a cosine of SampleRate / (SamplesPerWave x
// (k + 1)) periods a second swinging Amplitude either side of mid-scale.
TEST_P(EndToEndTest, EachDacPlaysItsCosine)
{
    const EndToEndCase c = GetParam();
    constexpr uint32_t refills = 20;
    Configure(c.dacs, 240, 120);
    state_.SamplesPerWave = c.samplesPerWave;
    state_.Amplitude = c.amplitude;
    sim::RecordPlayed(true);
    Start();
    for (uint32_t i = 0; i < refills; ++i) {
        PlayAndAwaitRefill(120);
    }
    const auto ticks = static_cast<size_t>(refills * 120 / c.dacs); // ticks_ of 1 ms each
    EXPECT_EQ(sim::Underruns(Board), 0u);
    for (int k = 0; k < board::DacCount; ++k) {
        const auto played = sim::Played(Board, k);
        if (k >= c.dacs) {
            EXPECT_TRUE(played.empty()) << "DAC " << k;
            continue;
        }
        ASSERT_EQ(played.size(), ticks) << "DAC " << k; // one code per tick: SampleRate a second
        uint16_t highest = 0;
        uint16_t lowest = UINT16_MAX;
        for (size_t n = 0; n < played.size(); ++n) {
            const double seconds = static_cast<double>(n) / PointRate;
            const double frequency =
                static_cast<double>(PointRate) / (c.samplesPerWave * (k + 1.0));
            ExpectNearIdeal(played[n],
                            c.amplitude * std::cos(2 * std::numbers::pi * frequency * seconds) +
                                32768,
                            "DAC " + std::to_string(k) + " code " + std::to_string(n));
            highest = std::max(highest, played[n]);
            lowest = std::min(lowest, played[n]);
        }
        EXPECT_EQ(highest, 32768 + c.amplitude) << "DAC " << k;
        const uint32_t period = c.samplesPerWave * (k + 1u);
        if (period % 2 == 0 && ticks >= period) { // a sample falls on the trough
            EXPECT_LE(lowest, 32768 - c.amplitude + 1) << "DAC " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, EndToEndTest,
                         ::testing::Values(EndToEndCase{1, 2, 32767}, EndToEndCase{3, 10, 30000},
                                           EndToEndCase{8, 7, 1000}, EndToEndCase{2, 258, 5}));

} // namespace
