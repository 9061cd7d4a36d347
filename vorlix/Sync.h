// What processes sharing a card synchronise with: a robust process-shared mutex, and a
// futex word to sleep on with a deadline. Both work alike in private memory.
#pragma once

#include <atomic>
#include <cstdint>

#include <pthread.h>

namespace vorlix {

// A process-shared robust mutex, placed in the memory it guards. A process that dies holding
// it does not wedge the others: the next locker is told (lock() returns true) and carries on,
// since every change it guards is published by one last store and a half-done one is simply
// not seen.
class RobustMutex {
public:
    // In place, before any other process can see the memory.
    void init();
    // True when the previous holder died holding it.
    bool lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

class RobustLock {
public:
    explicit RobustLock(RobustMutex &m) : m_(m), recovered_(m.lock()) {}
    ~RobustLock() { m_.unlock(); }
    RobustLock(const RobustLock &) = delete;
    RobustLock &operator=(const RobustLock &) = delete;
    bool recovered() const { return recovered_; }

private:
    RobustMutex &m_;
    bool recovered_;
};

// Sleeps while `word` holds `expected`, until `deadlineNs` (CLOCK_MONOTONIC; < 0: no deadline)
// or a wake on the word; may return early for no reason. Works across processes.
void FutexWait(std::atomic<uint32_t> &word, uint32_t expected, int64_t deadlineNs);
void FutexWakeAll(std::atomic<uint32_t> &word);

// CLOCK_MONOTONIC in nanoseconds: the real time of every card, the same in every process.
int64_t MonotonicNs();

} // namespace vorlix
