// The FIFO word: Counts in bits 0-15, Channel in 16-17, ChipSelect (one-hot) in 20-23. Packed by
// the programs that stream, unpacked by the card that plays it: one codec for both.
#pragma once

#include "board/registers.h"

#include <array>
#include <cstdint>

namespace board {

// The word from its three fields; each is masked to its width.
constexpr uint32_t PackFifoWord(uint32_t chipSelect, uint32_t channel, uint32_t counts)
{
    return (counts & FifoCountsMask) | ((channel & FifoChannelMask) << FifoChannelShift) |
           ((chipSelect & FifoChipSelectMask) << FifoChipSelectShift);
}

// The word that sets DAC `dac` (0..7) to `counts`.
constexpr uint32_t DacFifoWord(int dac, uint32_t counts)
{
    const uint32_t chip = dac < DacsPerChip ? ChipSelectDacs0To3 : ChipSelectDacs4To7;
    return PackFifoWord(chip, static_cast<uint32_t>(dac), counts);
}

// What a word does when the pacer plays it: the DAC it names and the code, or dac -1 for a
// word whose ChipSelect selects no DAC (only the one-hot values 2 and 4 do), which the card
// consumes without effect.
struct FifoTarget {
    int dac = -1;
    uint16_t code = 0;

    constexpr bool operator==(const FifoTarget &) const = default;
};

namespace detail {
// The first DAC a chip select addresses, or -1.
inline constexpr std::array<int8_t, FifoChipSelectMask + 1> FirstDacOfChip = [] {
    std::array<int8_t, FifoChipSelectMask + 1> first{};
    first.fill(-1);
    first[ChipSelectDacs0To3] = 0;
    first[ChipSelectDacs4To7] = DacsPerChip;
    return first;
}();
} // namespace detail

constexpr FifoTarget UnpackFifoWord(uint32_t word)
{
    const int first = detail::FirstDacOfChip[(word >> FifoChipSelectShift) & FifoChipSelectMask];
    if (first < 0)
        return {};
    return {first + static_cast<int>((word >> FifoChannelShift) & FifoChannelMask),
            static_cast<uint16_t>(word & FifoCountsMask)};
}

static_assert(UnpackFifoWord(DacFifoWord(5, 0x1234)) == FifoTarget{5, 0x1234});
static_assert(UnpackFifoWord(DacFifoWord(0, 0x10000 + 7)) == FifoTarget{0, 7});
static_assert(UnpackFifoWord(PackFifoWord(3, 1, 9)).dac == -1);

} // namespace board
