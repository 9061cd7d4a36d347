// Whether this process's calls are journalled or traced, in one byte beside the two flags
// themselves, so that the FIFO write's fast path tests both with one load.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlix {

inline constexpr uint8_t CallsJournalled = 1;
inline constexpr uint8_t CallsTraced = 2;

// Kept by journal switching (sim::Journal) and trace::SetEnabled.
extern constinit std::atomic<uint8_t> CallFlags;

inline void SetCallFlag(uint8_t flag, bool on) noexcept
{
    if (on)
        CallFlags.fetch_or(flag, std::memory_order_relaxed);
    else
        CallFlags.fetch_and(static_cast<uint8_t>(~flag), std::memory_order_relaxed);
}

} // namespace vorlix
