// The call journal of this process: every call through the C interface, when switched on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board/registers.h"
#include "vorlix/CallFlags.h"
#include "vorlix/sim.h"

namespace vorlix::journal {

struct Store {
    std::atomic<bool> fifo{true}; // FifoRegister accesses journalled too
    std::mutex mutex;             // guards calls
    // Made on first use and never freed, so that a call while the program exits finds it.
    std::vector<sim::Call> *calls = nullptr;

    std::vector<sim::Call> &Calls()
    {
        if (calls == nullptr)
            calls = new std::vector<sim::Call>;
        return *calls;
    }
};

// Constant-initialised, so that a call from another library's start-up finds it.
extern constinit Store TheStore;

inline bool On() noexcept
{
    return (CallFlags.load(std::memory_order_relaxed) & CallsJournalled) != 0;
}

// Whether a register access at `offset` is journalled.
inline bool Wanted(uint32_t offset) noexcept
{
    return On() && (offset != board::FifoRegister || TheStore.fifo.load(std::memory_order_relaxed));
}

void Log(const char *op, std::vector<uint64_t> args, uint64_t result, double volts = 0);

} // namespace vorlix::journal
