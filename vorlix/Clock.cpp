#include "vorlix/Clock.h"

namespace vorlix {

void Clock::setManual(bool manual) noexcept
{
    if (manual && !manual_.load(std::memory_order_acquire))
        manualNs_.store(0, std::memory_order_release);
    manual_.store(manual, std::memory_order_release);
}

void Clock::advance(int64_t ns) noexcept
{
    if (ns > 0)
        manualNs_.fetch_add(ns, std::memory_order_acq_rel);
}

Clock &TheClock()
{
    static Clock clock;
    return clock;
}

} // namespace vorlix
