// The lock of a card, and of the shared file's setup: a futex word in the shared memory that
// names its holder (process slot and incarnation, Processes.h), taken with a deadline.
//
// The word is 0 when free; else 1 + slot + MaxProcesses x incarnation, with bit 31 set while a
// thread may sleep on it. A locker spins briefly, then sleeps on the word in short slices and
// asks between them whether the holder is alive: a holder that is gone, or a word that names
// nobody (a damaged file), is taken over at once (Recovered); a live holder that keeps the
// lock past the caller's patience (a stopped or debugged process) is not waited for (Busy).
// Nothing in the word can make a locker hang or abort.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorlix/Processes.h"

namespace vorlix {

enum class Locked {
    Taken,     // free, or let go in time
    Recovered, // taken over from a holder that is gone or from a word that names nobody
    Busy,      // a live holder kept it past the patience: not taken
};

struct LockOutcome {
    Locked how = Locked::Taken;
    uint32_t word = 0; // Recovered, Busy: the lock word found
};

// Who a lock word names; `valid` false for a word no lock of ours writes.
struct LockHolder {
    bool valid = false;
    uint32_t slot = 0;
    uint32_t incarnation = 0;
};
LockHolder HolderOf(uint32_t word);

// This process's own record of a lock: how many of its threads hold or are taking it (low 32
// bits), and how many turns at it have begun (high 32 bits). The word names a process, not a
// thread, so the turns tell a word left behind from one that a thread of ours has just taken.
using LockTurns = std::atomic<uint64_t>;

// Takes the lock within `patienceNs` (CLOCK_MONOTONIC); Busy leaves it untouched. `here`
// counts the caller's turn (TakeLock) until ReleaseLock hands it back: a word that names this
// process while no other thread of it was at the lock, and none came since, is a stale one,
// taken over at once.
LockOutcome TakeLock(std::atomic<uint32_t> &word, ProcessTable &processes, int64_t patienceNs,
                     LockTurns &here);
// The word that names this process as the holder.
uint32_t LockWordOf(ProcessId id);
// Lets go of a lock taken with the word `mine`.
void ReleaseLock(std::atomic<uint32_t> &word, uint32_t mine, LockTurns &here);

// The calling thread's patience for a lock (sim::SetLockPatience), ns.
inline constexpr int64_t DefaultPatienceNs = 1'000'000'000;
extern constinit thread_local int64_t ThreadPatienceNs __attribute__((tls_model("initial-exec")));

} // namespace vorlix
