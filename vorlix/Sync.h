// What processes sharing a card sleep on: a futex word, with a deadline. Works alike in
// private memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace vorlix {

// Sleeps while `word` holds `expected`, until `deadlineNs` (CLOCK_MONOTONIC; < 0: no deadline)
// or a wake on the word; may return early for no reason. Works across processes.
void FutexWait(std::atomic<uint32_t> &word, uint32_t expected, int64_t deadlineNs);
void FutexWakeAll(std::atomic<uint32_t> &word);

// CLOCK_MONOTONIC in nanoseconds: the real time of every card, the same in every process.
inline int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

} // namespace vorlix
