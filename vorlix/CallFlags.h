// Whether this process's calls are journalled or traced, in one byte, so that the FIFO write's
// fast path tests both with one load (journal::On and trace::On read their bits).
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlix {

inline constexpr uint8_t CallsJournalled = 1;
inline constexpr uint8_t CallsTraced = 2;

// Set by journal switching (sim::Journal) and trace::SetEnabled. Traced until the settings say
// otherwise, as they do at attach; constant-initialised, so that a call from another library's
// start-up finds it.
extern constinit std::atomic<uint8_t> CallFlags;

inline void SetCallFlag(uint8_t flag, bool on) noexcept
{
    if (on)
        CallFlags.fetch_or(flag, std::memory_order_relaxed);
    else
        CallFlags.fetch_and(static_cast<uint8_t>(~flag), std::memory_order_relaxed);
}

} // namespace vorlix
