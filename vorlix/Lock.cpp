#include "vorlix/Lock.h"

#include <algorithm>

#include "vorlix/Sync.h"

namespace vorlix {

constinit thread_local int64_t ThreadPatienceNs = DefaultPatienceNs;

namespace {

constexpr uint32_t Sleepers = 1u << 31;
constexpr int SpinRounds = 200;         // a few microseconds: most holds are shorter
constexpr int64_t SliceNs = 10'000'000; // sleeps between two looks at the holder
constexpr uint32_t MaxWord = 1 + (MaxProcesses - 1) + MaxProcesses * MaxIncarnation;
static_assert(MaxWord < Sleepers);

uint32_t WordOf(ProcessId id)
{
    return 1 + id.slot + MaxProcesses * id.incarnation;
}

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

LockHolder HolderOf(uint32_t word)
{
    const uint32_t v = word & ~Sleepers;
    if (v == 0 || v > MaxWord)
        return {};
    const uint32_t n = v - 1;
    const LockHolder holder{true, n % MaxProcesses, n / MaxProcesses};
    return holder.incarnation == 0 ? LockHolder{} : holder;
}

namespace {

LockOutcome Take(std::atomic<uint32_t> &word, ProcessTable &processes, int64_t patienceNs,
                 std::atomic<uint32_t> &here)
{
    // Counted before the word is tried: another thread of this process that finds the word
    // naming this process then knows that a holder may be at work.
    here.fetch_add(1, std::memory_order_relaxed);
    const ProcessId self = processes.self();
    const uint32_t me = WordOf(self);
    uint32_t v = 0;
    if (word.compare_exchange_strong(v, me, std::memory_order_acquire, std::memory_order_relaxed))
        [[likely]]
        return {};
    for (int i = 0; i < SpinRounds; ++i) {
        Pause();
        v = word.load(std::memory_order_relaxed);
        if (v == 0 &&
            word.compare_exchange_weak(v, me, std::memory_order_acquire, std::memory_order_relaxed))
            return {};
    }
    const int64_t deadline = MonotonicNs() + std::max<int64_t>(patienceNs, 0);
    for (;;) {
        v = word.load(std::memory_order_relaxed);
        if (v == 0) {
            // Others may sleep on the word too: keep the mark, so that the release wakes them.
            if (word.compare_exchange_weak(v, me | Sleepers, std::memory_order_acquire,
                                           std::memory_order_relaxed))
                return {};
            continue;
        }
        const LockHolder holder = HolderOf(v);
        const bool ours =
            holder.valid && holder.slot == self.slot && holder.incarnation == self.incarnation;
        // Ours while no other thread of ours is at it: left in the file, not held.
        const bool stale = ours
                               ? here.load(std::memory_order_relaxed) <= 1
                               : !holder.valid || !processes.alive(holder.slot, holder.incarnation);
        if (stale) {
            if (word.compare_exchange_strong(v, me | Sleepers, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return {Locked::Recovered, v};
            continue;
        }
        const int64_t now = MonotonicNs();
        if (now >= deadline)
            return {Locked::Busy, v};
        if (!(v & Sleepers) &&
            !word.compare_exchange_weak(v, v | Sleepers, std::memory_order_relaxed))
            continue;
        FutexWait(word, v | Sleepers, std::min(deadline, now + SliceNs));
    }
}

} // namespace

LockOutcome TakeLock(std::atomic<uint32_t> &word, ProcessTable &processes, int64_t patienceNs,
                     std::atomic<uint32_t> &here)
{
    const LockOutcome outcome = Take(word, processes, patienceNs, here);
    if (outcome.how == Locked::Busy)
        here.fetch_sub(1, std::memory_order_relaxed);
    return outcome;
}

uint32_t LockWordOf(ProcessId id)
{
    return WordOf(id);
}

void ReleaseLock(std::atomic<uint32_t> &word, uint32_t mine, std::atomic<uint32_t> &here)
{
    uint32_t v = word.load(std::memory_order_relaxed);
    // A word that no longer names this process (written over in the file) is left alone.
    while ((v & ~Sleepers) == mine) {
        if (word.compare_exchange_weak(v, 0, std::memory_order_release,
                                       std::memory_order_relaxed)) {
            if (v & Sleepers)
                FutexWakeAll(word);
            break;
        }
    }
    // After the word: while it names this process, this thread still counts as at work.
    here.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace vorlix
