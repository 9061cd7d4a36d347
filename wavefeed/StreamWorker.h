// The stream worker: keeps the card's FIFO topped up with cosine words for one to eight DACs,
// woken by the card's FIFO interrupt, and reports to the window only by posted messages.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

#include "board/FifoWord.h"
#include "board/Realtime.h"
#include "board/registers.h"
#include "wavefeed/Cosine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wavefeed {

// Messages the worker posts to the window.
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_STREAM_ERROR = WM_USER + 152;   // wParam batch length, lParam result
inline constexpr uint32_t WM_STREAM_COUNT = WM_USER + 153;   // window reads WordsWritten
inline constexpr uint32_t WM_STREAM_STOPPED = WM_USER + 154; // wParam the worker's result

// Stream parameters and running state shared by the window and the worker. Every field has one
// writing thread and is read and written whole (relaxed), so no lock is needed.
struct StreamState {
    std::atomic<uint64_t> BoardIndex{0};     // card streamed to; set before the worker starts
    std::atomic<uint32_t> ClockRate{0};      // card's base clock, Hz; set before the worker
    std::atomic<uint32_t> SampleRate{0};     // points per second, 1000..1000000
    std::atomic<uint32_t> Amplitude{0};      // cosine amplitude, DAC counts, 1..32767
    std::atomic<uint32_t> SamplesPerWave{0}; // words per cosine period of DAC 0, 2..258
    std::atomic<int32_t> DacsPerPoint{0};    // DACs written per point, 1..8
    std::atomic<int32_t> FifoSize{0};        // FIFO capacity, words; set before the worker
    std::atomic<int32_t> WordsWritten{0};    // words asked for since start, wrapping; worker only
};

// ---- Conversions and synthesis: pure, shared by the worker and the benchmarks ----

// 2π as the double nearest to it.
inline constexpr double TwoPi = 6.283185307179586;

// One phase per DAC, radians, each in [0, 2π).
using WavePhases = std::array<double, board::DacCount>;

// The FIFO word's codec, shared with the card.
using board::PackFifoWord;

// Nearest integer, ties to even (the default rounding mode): 2.5 gives 2, 3.5 gives 4.
inline int64_t RoundHalfEven(double value)
{
#if defined(__SSE2__)
    // llrint() itself, one instruction instead of a call into libm.
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    return std::llrint(value);
#endif
}

// The pacer divider for a point rate: ClockRate / SampleRate rounded half to even, low 32 bits.
inline uint32_t PacerDivider(uint32_t clockRate, uint32_t sampleRate)
{
    return static_cast<uint32_t>(
        RoundHalfEven(static_cast<double>(clockRate) / static_cast<double>(sampleRate)));
}

// Where a batch ends: the words that went out, and the nonzero result of the write that
// failed (0 when all went out).
struct BatchOutcome {
    int32_t written = 0;
    uint32_t failure = 0;
};

// Synthesizes `count` words into `sink` (a callable taking the word and returning the board
// library's result, 0 for success), stopping at the first failed write. Every batch starts
// at DAC 0. SamplesPerWave and DacsPerPoint are taken once at the start of the batch (a
// change of DacsPerPoint thus follows from the next batch, so every DAC index used has a
// step); Amplitude is taken for every word. A DAC's phase advances only once its word went out.
template <typename Sink>
BatchOutcome SynthesizeWords(const StreamState &state, WavePhases &phases, int32_t count,
                             Sink &&sink)
{
    if (count <= 0) {
        return {};
    }
    const int32_t dacs =
        std::clamp(state.DacsPerPoint.load(std::memory_order_relaxed), 1, board::DacCount);
    const double samplesPerWave =
        static_cast<double>(state.SamplesPerWave.load(std::memory_order_relaxed));
    std::array<double, board::DacCount> steps{};
    for (int32_t k = 0; k < dacs; ++k) {
        steps[k] = (TwoPi / samplesPerWave) / static_cast<double>(k + 1);
    }
    constexpr double midScale = board::MidScaleCode;
    int32_t d = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t chipSelect =
            d < board::DacsPerChip ? board::ChipSelectDacs0To3 : board::ChipSelectDacs4To7;
        const double amplitude =
            static_cast<double>(state.Amplitude.load(std::memory_order_relaxed));
        const auto counts =
            static_cast<uint32_t>(RoundHalfEven(amplitude * PhaseCosine(phases[d]) + midScale));
        if (const uint32_t result =
                sink(PackFifoWord(chipSelect, static_cast<uint32_t>(d), counts));
            result != 0) {
            return {i, result};
        }
        double phase = phases[d] + steps[d];
        if (phase >= TwoPi) {
            phase -= TwoPi;
        }
        phases[d] = phase;
        if (++d == dacs) {
            d = 0;
        }
    }
    return {count, 0};
}

// ---- The worker ----

// The worker's result when it ends on a stop request (the Windows ERROR_OPERATION_ABORTED).
inline constexpr int32_t StreamStopRequested = 995;

// Posts the worker's messages, at most one of each kind pending: a post made while one of its
// kind waits is dropped, as a full window queue would drop it. The window calls Handled()
// when it takes a message, before it reads the state that the message reports.
class MessagePoster {
public:
    virtual ~MessagePoster() = default;
    // Returns false when the message was dropped because one of its kind is pending.
    bool Post(uint32_t message, int64_t wParam, int64_t lParam);
    void Handled(uint32_t message);

protected:
    virtual void Deliver(uint32_t message, int64_t wParam, int64_t lParam) = 0;

private:
    std::array<std::atomic<bool>, 3> pending_{}; // indexed by message - WM_STREAM_ERROR
};

// Lets a measuring tool see the worker's wake-ups; called on the worker's thread right after
// each interrupt wait that returned 0. The product passes none.
class StreamProbe {
public:
    virtual ~StreamProbe() = default;
    virtual void Woke() = 0;
};

// The stream worker thread. It starts running in the constructor: primes the FIFO, enables
// the FIFO interrupt, starts the pacer, then refills the FIFO on each interrupt until a stop
// request or a failed interrupt wait. To stop it: Terminate(), then PIO_AbortIRQWait on the
// board to release a pending wait, then destroy it (the destructor waits for the thread).
class TDACThread {
public:
    TDACThread(StreamState &state, MessagePoster &poster, StreamProbe *probe = nullptr);
    ~TDACThread();
    TDACThread(const TDACThread &) = delete;
    TDACThread &operator=(const TDACThread &) = delete;

    void Terminate();
    bool Terminated() const;
    int32_t ReturnValue() const; // valid once Finished()
    bool Finished() const;
    // Blocks until the thread has ended; returns ReturnValue().
    int32_t WaitFor();
    // How the thread got its real-time priority; None until it has asked.
    board::PrioritySource Priority() const;
    // The thread's handle, for tools that read its CPU time.
    std::thread::native_handle_type NativeHandle();

protected:
    void Execute();
    // One batch: synthesizes `count` words into the FIFO; posts WM_STREAM_ERROR when a write
    // fails. Returns the words that went out.
    int32_t WriteWaveWords(int32_t count);
    bool FifoWantsWords() const;

private:
    // The FIFO's free room: FifoSize less the words queued.
    int32_t FreeRoom() const;
    void AddWordsWritten(int32_t count);

    StreamState &state_;
    MessagePoster &poster_;
    StreamProbe *probe_;
    WavePhases phases_{}; // worker thread only
    std::atomic<bool> terminated_{false};
    std::atomic<int32_t> returnValue_{0};
    std::atomic<bool> finished_{false};
    std::atomic<board::PrioritySource> priority_{board::PrioritySource::None};
    std::thread thread_; // last: starts once the members above are ready
};

} // namespace wavefeed
