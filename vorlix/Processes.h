// The processes using one set of cards, and whether a process named in the shared file is
// still alive.
//
// Each process of the user's shared cards holds a slot 0..MaxProcesses-1: a write lock (an
// open-file-description lock, F_OFD_SETLK) on byte ProcessLockBase + slot of the file, which
// the kernel lets go when the process ends however it ends. Whether a slot's process lives is
// then a question to the kernel about that byte, which gives the same answer in every PID
// namespace and never mistakes a reused pid. Each taking of a slot moves its incarnation, so a
// lock word or lane left by the slot's former process is not taken for the new one's.
// Private cards have one process, slot 0, always alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vorlix/CardState.h"

namespace vorlix {

// Incarnations run 1..MaxIncarnation (24 bits, so that a lock word holds one with its slot).
inline constexpr uint32_t MaxIncarnation = (1u << 24) - 1;

// A process slot and the incarnation it was taken with, as lock words and lane owners name it.
struct ProcessId {
    uint32_t slot = 0;
    uint32_t incarnation = 0;
};

class ProcessTable {
public:
    // Private cards: this process is slot 0.
    explicit ProcessTable(FileHeader *header)
        : header_(header), joinedIn_(ForkCount.load(std::memory_order_relaxed))
    {
    }
    // Shared cards: takes a free slot with a lock on `fd`'s file (kept open for good); false
    // with the reason when every slot is taken.
    bool Join(int fd, std::string &problem);

    bool shared() const { return fd_ >= 0; }
    // This process's slot; after a fork(), the child takes a slot of its own first.
    ProcessId self()
    {
        if (joinedIn_ != ForkCount.load(std::memory_order_relaxed)) [[unlikely]]
            rejoin();
        return self_;
    }
    // Whether the process that took `slot` with `incarnation` is alive. Out-of-range values
    // (a damaged file) name nobody alive.
    bool alive(uint32_t slot, uint32_t incarnation);
    // Whether a live process holds the slot now.
    bool slotHeld(uint32_t slot);
    // The process's pid and program name as its record shows them, for messages.
    std::string describe(uint32_t slot) const;

    // Bumped in the child of every fork().
    static std::atomic<uint32_t> ForkCount;

private:
    bool take(std::string &problem);
    void rejoin();

    FileHeader *header_;
    int fd_ = -1;
    ProcessId self_{0, 1};
    uint32_t joinedIn_;
    std::mutex mutex_; // serialises rejoin()
};

} // namespace vorlix
