// The card's 32-bit registers: byte offsets, bits and fields, and the FIFO word format.
#pragma once

#include <cstdint>

namespace board {

// Register byte offsets (PIO_In32 / PIO_Out32).
inline constexpr uint32_t SetupRegister = 0;             // write
inline constexpr uint32_t StatusRegister = 4;            // read
inline constexpr uint32_t RateDividerRegister = 8;       // write: pacer divider, 0 stops it
inline constexpr uint32_t ClockRateRegister = 12;        // read: base clock, Hz
inline constexpr uint32_t InterruptControlRegister = 64; // read, write
inline constexpr uint32_t PortARegister = 68;            // read: line levels; write: latch
inline constexpr uint32_t DioControlRegister = 72;       // read, write
inline constexpr uint32_t FifoRegister = 80;             // write: queue a word; read: words queued
inline constexpr uint32_t PointSizeRegister = 84;        // write: words per pacer tick, 1..8
inline constexpr uint32_t FifoSizeRegister = 88;         // read: FIFO capacity, words

// SetupRegister: the value written before each stream (bits 3 and 4).
inline constexpr uint32_t SetupBit3 = 1u << 3;
inline constexpr uint32_t SetupBit4 = 1u << 4;
inline constexpr uint32_t SetupStream = SetupBit3 | SetupBit4; // 0x18

// StatusRegister bits.
inline constexpr uint32_t StatusFifoWantsWords = 1u << 28; // level at or below the threshold
inline constexpr uint32_t StatusFifoEmpty = 1u << 29;

// InterruptControlRegister bits.
inline constexpr uint32_t InterruptFifoEnable = 1u << 9; // 0x200

// DioControlRegister bits.
inline constexpr uint32_t DioPortAOutput = 1u << 0; // set: Port A drives its lines

// PortARegister: the eight lines of Port A.
inline constexpr uint32_t PortALines = 0xFFu;

// PointSizeRegister range.
inline constexpr uint32_t MinPointSize = 1;
inline constexpr uint32_t MaxPointSize = 8;

// DACs.
inline constexpr int32_t DacCount = 8;
inline constexpr int32_t AllDacs = -1;
inline constexpr uint32_t MaxDacCode = 0xFFFF;
inline constexpr uint32_t MidScaleCode = 0x8000;

// Range codes for DAC_SetRange1: 0..6 by this table, and the ±10 V code.
enum RangeCode : uint32_t {
    RangeUni5V = 0,   // 0-5 V
    RangeUni10V = 1,  // 0-10 V
    RangeBip5V = 2,   // ±5 V
    RangeBip10V = 3,  // ±10 V
    Range4To20mA = 4, // 4-20 mA
    Range0To20mA = 5, // 0-20 mA
    Range0To24mA = 6, // 0-24 mA
};
inline constexpr uint32_t RangeCount = 7;
inline constexpr uint32_t RangeCodeBip10V = 0x3031E142; // selects ±10 V

// FIFO word: Counts in bits 0-15, Channel in 16-17, ChipSelect (one-hot) in 20-23.
inline constexpr uint32_t FifoCountsMask = 0xFFFF;
inline constexpr uint32_t FifoChannelShift = 16;
inline constexpr uint32_t FifoChannelMask = 0x3;
inline constexpr uint32_t FifoChipSelectShift = 20;
inline constexpr uint32_t FifoChipSelectMask = 0xF;
inline constexpr uint32_t ChipSelectDacs0To3 = 2;
inline constexpr uint32_t ChipSelectDacs4To7 = 4;
inline constexpr int32_t DacsPerChip = 4;

} // namespace board
