// The simulated card's limits and defaults: base clock, FIFO size and interrupt threshold, and
// the number of boards. One place for the library, its settings parser and the programs.
#pragma once

#include <cstdint>

namespace board {

inline constexpr uint32_t MinClockHz = 1000;
inline constexpr uint32_t MaxClockHz = 1'000'000'000;
inline constexpr uint32_t DefaultClockHz = 40'000'000;

inline constexpr uint32_t MinFifoCapacity = 16;
inline constexpr uint32_t MaxFifoCapacity = 262'144;
// 32,768 words with the threshold at 24,576 ride out this machine's usual scheduling stalls at
// 1,000,000 words a second.
inline constexpr uint32_t DefaultFifoCapacity = 32'768;
inline constexpr uint32_t DefaultIrqThreshold = 24'576;

inline constexpr int MaxBoards = 16;
inline constexpr uint32_t DefaultBoards = 2;

// Whether a setup value lies within the card's limits.
constexpr bool ClockInRange(uint64_t hz)
{
    return hz >= MinClockHz && hz <= MaxClockHz;
}
constexpr bool FifoCapacityInRange(uint64_t words)
{
    return words >= MinFifoCapacity && words <= MaxFifoCapacity;
}

} // namespace board
