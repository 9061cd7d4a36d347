#include "vorlix/Lock.h"

#include <algorithm>

#include "vorlix/Sync.h"
#include "vorlix/Trace.h"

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

constexpr uint64_t OneThread = 1;
constexpr uint64_t OneTurn = uint64_t{1} << 32;

uint32_t ThreadsAt(uint64_t turns)
{
    return static_cast<uint32_t>(turns);
}

uint32_t TurnsBegun(uint64_t turns)
{
    return static_cast<uint32_t>(turns >> 32);
}

LockOutcome Take(std::atomic<uint32_t> &word, ProcessTable &processes, int64_t patienceNs,
                 LockTurns &here)
{
    // Counted before the word is tried: another thread of this process that finds the word
    // naming this process then knows that a holder may be at work. (The sequentially
    // consistent order of these counts and of the word's changes is what the stale-word test
    // below stands on; on x86 they cost what relaxed ones do.)
    here.fetch_add(OneThread + OneTurn);
    const ProcessId self = processes.self();
    const uint32_t me = WordOf(self);
    uint32_t v = 0;
    if (word.compare_exchange_strong(v, me)) [[likely]]
        return {};
    trace::NoteWait(); // the call's record counts its duration from here
    for (int i = 0; i < SpinRounds; ++i) {
        Pause();
        v = word.load(std::memory_order_relaxed);
        if (v == 0 && word.compare_exchange_weak(v, me))
            return {};
    }
    const int64_t deadline = MonotonicNs() + std::max<int64_t>(patienceNs, 0);
    for (;;) {
        // The turns before the word: see the stale-word test below.
        const uint64_t before = here.load();
        v = word.load();
        if (v == 0) {
            // Others may sleep on the word too: keep the mark, so that the release wakes them.
            if (word.compare_exchange_weak(v, me | Sleepers))
                return {};
            continue;
        }
        const LockHolder holder = HolderOf(v);
        const bool ours =
            holder.valid && holder.slot == self.slot && holder.incarnation == self.incarnation;
        if (ours && ThreadsAt(before) <= 1) {
            // No other thread of ours was at the lock when the word was read. It is stale
            // unless one has come since and taken it (its word is the same): the mark set
            // here changes no holder, and the turns read after it tell which.
            if (word.compare_exchange_strong(v, me | Sleepers) &&
                TurnsBegun(here.load()) == TurnsBegun(before))
                return {Locked::Recovered, v};
            continue;
        }
        if (!ours && (!holder.valid || !processes.alive(holder.slot, holder.incarnation))) {
            if (word.compare_exchange_strong(v, me | Sleepers))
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
                     LockTurns &here)
{
    const LockOutcome outcome = Take(word, processes, patienceNs, here);
    if (outcome.how == Locked::Busy)
        here.fetch_sub(OneThread);
    return outcome;
}

uint32_t LockWordOf(ProcessId id)
{
    return WordOf(id);
}

void ReleaseLock(std::atomic<uint32_t> &word, uint32_t mine, LockTurns &here)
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
    here.fetch_sub(OneThread);
}

} // namespace vorlix
