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
#include "vorlix/sim.h"

namespace vorlix {

// One mapping of cards: a file's or private memory, with a Card over each of its boards.
// Never unmapped or freed, so that a thread still inside a call on it touches live memory.
struct CardSet {
    FileHeader *header = nullptr;
    std::array<std::unique_ptr<Card>, sim::MaxBoards> cards;
    bool shared = false;
    std::string path;
    uint64_t device = 0; // the file's identity, to notice its replacement
    uint64_t inode = 0;
};

// The set new calls use; null until the process first needs cards.
extern constinit std::atomic<CardSet *> CurrentCards;
CardSet *AttachDefault();

inline CardSet *Cards() noexcept
{
    CardSet *set = CurrentCards.load(std::memory_order_acquire);
    return set != nullptr ? set : AttachDefault();
}

inline Card *CardAt(uint64_t board) noexcept
{
    CardSet *set = Cards();
    if (board >= set->header->boardCount.load(std::memory_order_acquire))
        return nullptr;
    return set->cards[board].get();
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
// Every card of the current set, for what concerns all of them.
template <class F> void ForEachCard(F &&f)
{
    CardSet *set = Cards();
    for (auto &c : set->cards)
        f(*c);
}
} // namespace registry

} // namespace vorlix
