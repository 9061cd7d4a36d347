/*
 * Gives time in nanoseconds from the monotonic clock or, once switched, from a counter that only
 * advance() moves.
 */
#include "vorlix/Clock.h"

#include "vorlix/Sync.h"

namespace vorlix {

int64_t Clock::now() const noexcept
{
    if (manual_.load(std::memory_order_acquire))
        return manualNs_.load(std::memory_order_acquire);
    return MonotonicNs();
}

void Clock::setManual(bool manual) noexcept
{
    // Zeroed before the flag is published, so no reader sees the flag with an old time; a repeated
    // switch keeps the time.
    if (manual && !manual_.load(std::memory_order_acquire))
        manualNs_.store(0, std::memory_order_release);
    manual_.store(manual, std::memory_order_release);
}

void Clock::advance(int64_t ns) noexcept
{
    if (ns > 0)
        manualNs_.fetch_add(ns, std::memory_order_acq_rel);
}

constinit Clock ProcessClock;

} // namespace vorlix
