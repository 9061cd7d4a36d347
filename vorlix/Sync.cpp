#include "vorlix/Sync.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <thread>
#endif

namespace vorlix {

#if defined(__linux__)

void FutexWait(std::atomic<uint32_t> &word, uint32_t expected, int64_t deadlineNs)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    timespec deadline{};
    timespec *timeout = nullptr;
    if (deadlineNs >= 0) {
        deadline.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
        timeout = &deadline;
    }
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline; not private: the word
    // may be shared with other processes.
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_BITSET, expected, timeout,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}

#else

// Elsewhere: a short nap instead of a sleep on the word (private cards only there).
void FutexWait(std::atomic<uint32_t> &word, uint32_t expected, int64_t deadlineNs)
{
    if (word.load() != expected)
        return;
    int64_t nap = 200'000;
    if (deadlineNs >= 0)
        nap = std::min<int64_t>(nap, std::max<int64_t>(0, deadlineNs - MonotonicNs()));
    std::this_thread::sleep_for(std::chrono::nanoseconds(nap));
}

void FutexWakeAll(std::atomic<uint32_t> &) {}

#endif

} // namespace vorlix
