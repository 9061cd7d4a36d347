// The cards of this process: the user's shared cards (the file $XDG_RUNTIME_DIR/vorlix-sim,
// mapped) or cards of the process's own, and the clock they run on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vorlix/Card.h"
#include "vorlix/CardState.h"
#include "vorlix/MapGuard.h"
#include "vorlix/Processes.h"
#include "vorlix/sim.h"

namespace vorlix {

// One mapping of cards: a file's or private memory, with a Card over each of its boards.
// Never unmapped or freed (nor is the registry), so that a thread still inside a call on it,
// even while the program exits, touches live memory.
struct CardSet {
    FileHeader *header = nullptr;
    std::unique_ptr<ProcessTable> processes;
    std::array<std::unique_ptr<Card>, sim::MaxBoards> cards;
    Clock *clock = nullptr; // the process's clock for private cards; the real one for shared
    bool shared = false;
    std::string path;    // the shared file ("" for private cards)
    int fd = -1;         // the shared file, kept open: it holds this process's slot
    uint64_t device = 0; // the file's identity, to notice its replacement
    uint64_t inode = 0;
    GuardedMapping mapping; // cut: the file was truncated under this process
    std::atomic<bool> countReported{false};
    LockTurns setupLockers{0}; // this process's threads at the setup lock
};

// Why the calling thread's last call on a card failed (sim::LastError).
extern constinit thread_local uint32_t ThreadLastError __attribute__((tls_model("initial-exec")));

// The set new calls use; null until the process first needs cards.
extern constinit std::atomic<CardSet *> CurrentCards;
CardSet *AttachDefault();
// Leaves a set whose file was cut short for cards of the process's own.
CardSet *LeaveCutCards(CardSet *set);

inline CardSet *Cards() noexcept
{
    CardSet *set = CurrentCards.load(std::memory_order_acquire);
    if (set == nullptr) [[unlikely]]
        return AttachDefault();
    if (set->mapping.cut.load(std::memory_order_relaxed)) [[unlikely]]
        return LeaveCutCards(set);
    return set;
}

// The number of boards the file holds; false (reported once) when the file's count is out of
// range: every board is then refused until the boards are set up again.
bool BoardCountOf(CardSet &set, uint32_t &count);

struct CardLookup {
    Card *card = nullptr;
    uint32_t error = 0; // VORLIX_ERROR_INVALID_BOARD or _CARD_DAMAGED when card is null
};

inline CardLookup CardAt(uint64_t board) noexcept
{
    CardSet *set = Cards();
    const uint32_t count = set->header->boardCount.load(std::memory_order_acquire);
    if (count > sim::MaxBoards) [[unlikely]] {
        uint32_t ignored;
        BoardCountOf(*set, ignored); // reports it
        return {nullptr, VORLIX_ERROR_CARD_DAMAGED};
    }
    if (board >= count)
        return {nullptr, VORLIX_ERROR_INVALID_BOARD};
    return {set->cards[board].get(), 0};
}

// The control API's side of the registry.
namespace registry {
sim::Attachment Attach(sim::Attach how);
sim::Attachment Attachment();
bool Replaced();
void Reset();
void SetBoards(const std::vector<sim::BoardSetup> &boards);
void UseManualClock(bool manual);
void AdvanceClock(int64_t ns);
// Every board of the current set, for what concerns all of them.
template <class F> void ForEachCard(F &&f)
{
    CardSet *set = Cards();
    uint32_t count = 0;
    if (!BoardCountOf(*set, count))
        return;
    for (uint32_t i = 0; i < count; ++i)
        f(*set->cards[i]);
}
} // namespace registry

} // namespace vorlix
