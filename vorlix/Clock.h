// The card's time source, injectable: steady_clock in the product, a manual clock in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorlix {

// Times are nanoseconds since the clock's origin: the library's start for steady_clock, 0 for
// the manual clock (which moves only by advance()). now() is lock-free; whoever switches the
// source holds every card's mutex, so a card sees one source for the whole of a locked section.
class Clock {
public:
    int64_t now() const noexcept
    {
        if (manual_.load(std::memory_order_acquire))
            return manualNs_.load(std::memory_order_acquire);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - origin_)
            .count();
    }
    bool manual() const noexcept { return manual_.load(std::memory_order_acquire); }
    // Switching to the manual clock starts it at 0.
    void setManual(bool manual) noexcept;
    void advance(int64_t ns) noexcept;
    // The steady_clock moment of a time of this clock (meaningful for the real source only).
    std::chrono::steady_clock::time_point toSteady(int64_t ns) const noexcept
    {
        return origin_ + std::chrono::nanoseconds(ns);
    }

private:
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::atomic<bool> manual_{false};
    std::atomic<int64_t> manualNs_{0};
};

// The clock every card of this process runs on.
Clock &TheClock();

} // namespace vorlix
