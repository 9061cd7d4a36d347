// The cards' time source: CLOCK_MONOTONIC (the same in every process), or in tests a manual
// clock of this process that moves only when told to.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlix {

// Times are nanoseconds: CLOCK_MONOTONIC's for the real source, from 0 for the manual one.
// now() is lock-free; whoever switches the source holds every card's lock, so a card sees one
// source for the whole of a locked section.
class Clock {
public:
    int64_t now() const noexcept;
    bool manual() const noexcept { return manual_.load(std::memory_order_acquire); }
    // The manual clock's time, or -1 on the real clock: cheap enough for every FIFO write.
    int64_t manualNow() const noexcept
    {
        return manual_.load(std::memory_order_acquire) ? manualNs_.load(std::memory_order_acquire)
                                                       : -1;
    }
    // Switching to the manual clock starts it at 0.
    void setManual(bool manual) noexcept;
    void advance(int64_t ns) noexcept;

private:
    std::atomic<bool> manual_{false};
    std::atomic<int64_t> manualNs_{0};
};

// The clock every card of this process runs on; constant-initialised, so that a call from
// another library's start-up finds it.
extern constinit Clock ProcessClock;
inline Clock &TheClock()
{
    return ProcessClock;
}

} // namespace vorlix
