// The stream worker: keeps the card's FIFO topped up with cosine words for one to eight DACs,
// woken by the card's FIFO interrupt, and reports to the window only by posted messages.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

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

} // namespace wavefeed
