// The whole state of one simulated card: one plain structure with fixed arrays and no pointers,
// so that it could live in memory shared by several processes.
#pragma once

#include <cstdint>

#include "board/registers.h"
#include "vorlix/sim.h"

namespace vorlix {

inline constexpr uint32_t MaxNameLength = 259; // characters, without the terminating zero

// What a board is built with (VORLIX_SIM or SetBoards); fixed until the next power-up.
struct CardSetup {
    char name[MaxNameLength + 1] = {};
    uint32_t nameLength = 0;                          // characters
    uint32_t clockHz = sim::DefaultClockHz;           // Hz
    uint32_t fifoCapacity = sim::DefaultFifoCapacity; // words
    uint32_t irqThreshold = sim::DefaultIrqThreshold; // words: bit 28 while level <= this
};

// Registers and the hidden machine state behind them; reset at power-up.
struct CardRegisters {
    uint32_t setup = 0;                       // SetupRegister as last written
    uint32_t rateDivider = 0;                 // base-clock cycles per pacer tick; 0: pacer stopped
    uint32_t pointSize = board::MinPointSize; // words per pacer tick
    uint32_t interruptControl = 0;            // InterruptControlRegister
    uint32_t dioControl = 0;                  // DioControlRegister
    uint32_t portALatch = 0;                  // PortARegister as last written
    uint32_t portAInputs = 0;                 // the lines seen when Port A does not drive them

    uint32_t fifoHead = 0;           // ring index of the oldest word
    uint32_t fifoLevel = 0;          // words queued
    uint32_t writesSinceCatchUp = 0; // FIFO writes, counted to catch up every Nth one
    int64_t lastTickCycle = 0;       // base-clock cycles: the last pacer tick taken, or the
                                     // divider write that started the pacer

    bool fifoWanted = true;    // level at or below the threshold at the last update
    bool irqPending = false;   // latched FIFO interrupt
    bool abortLatched = false; // PIO_AbortIRQWait not yet consumed by a wait or poll
    uint32_t waiters = 0;      // threads inside PIO_WaitForIRQ

    uint16_t dacCode[board::DacCount] = {};  // code each DAC outputs
    uint32_t dacRange[board::DacCount] = {}; // range code 0..6
};

// Counters that the control API reads; reset at power-up.
struct CardCounters {
    uint64_t fifoWrites = 0;  // FifoRegister writes, failed ones included
    uint64_t wordsPlayed = 0; // words the pacer took out
    uint64_t underruns = 0;   // pacer ticks that found fewer than PointSize words
    uint64_t interrupts = 0;  // interrupts latched
    uint64_t irqWaits = 0;    // PIO_WaitForIRQ calls returned
    uint64_t irqWaitsOk = 0;  // ... of which returned 0
    uint32_t portAReads = 0;  // PortARegister reads
};

// Injected faults; a code of 0 is no fault.
struct CardFaults {
    uint32_t nameCode = 0;
    uint64_t fifoFrom = 0;  // 1-based number of the first failing FIFO write
    uint64_t fifoCount = 0; // writes that fail from there
    uint32_t fifoCode = 0;
    uint32_t irqCode = 0;
    uint64_t irqAfter = 0; // successful waits before the wait fault applies
};

struct CardState {
    uint64_t generation = 0; // power-ups so far: a wait across a power-up returns
    CardSetup setup;
    CardRegisters regs;
    CardCounters counters;
    CardFaults faults;
    uint32_t fifo[sim::MaxFifoCapacity]; // the ring; fifoCapacity words of it are used
};

} // namespace vorlix
