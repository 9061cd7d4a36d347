// Lets a Stop's drain see the FIFO empty on the manual clock.
#pragma once

#include "vorlix/sim.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

namespace wavefeedtest {

// Runs `stop` (which ends the worker and drains) while a helper thread plays the FIFO out on
// the manual clock once the worker has disabled the interrupt, so that it refills no more: the
// drain then sees the FIFO empty.
inline void DrainedWhile(uint64_t board, const std::function<void()> &stop)
{
    std::jthread player([board](std::stop_token token) {
        while (vorlix::sim::IrqEnabled(board) && !token.stop_requested())
            std::this_thread::yield();
        vorlix::sim::AdvanceClock(std::chrono::seconds(10));
    });
    stop();
}

} // namespace wavefeedtest
