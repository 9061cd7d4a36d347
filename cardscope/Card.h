// What cardscope reads off a board, in its own types: a status taken at one moment and the
// events of the board's history (what each DAC output, Port A, underruns and power-ups). The
// card link (CardLink.h) fills them from the simulator's control API; everything else in
// cardscope works on these, so that it can be tested without a card.
#pragma once

#include "board/registers.h"

#include <array>
#include <cstdint>
#include <string>

namespace cardscope {

inline constexpr int DacCount = board::DacCount;
inline constexpr int PortALineCount = 8;

enum class EventKind : uint8_t {
    Played,   // the pacer handed code `value` to DAC `dac`
    Set,      // a program set DAC `dac` to code `value` directly
    Range,    // DAC `dac` was set to range `value` (0..6)
    Underrun, // `value` pacer ticks from `cycle` on, `span` base-clock cycles, found too few
              // words
    PortA,    // Port A's lines became `value` bits 0-7; bit 8 set while the card drives them
    PowerUp,  // the board was reset: every DAC at mid-scale in the ±10 V range, Port A as
              // `value` shows it (as for PortA); `span`: the board's base clock, Hz
};

// One history event. Trivially constructible, so that a large ring of them costs no memory
// until it is written.
struct Event {
    int64_t cycle; // base-clock cycle of the board
    uint32_t span; // Underrun: the run's length in base-clock cycles; PowerUp: clock, Hz
    uint16_t value;
    uint8_t dac;
    EventKind kind;

    bool operator==(const Event &) const = default;
};

// The cycle just after an underrun event's run.
inline int64_t UnderrunEnd(const Event &event)
{
    return event.cycle + static_cast<int64_t>(event.span == 0 ? 1 : event.span);
}

// Port A event value: bit 8 set while the card drives the lines.
inline constexpr uint16_t PortADrivenBit = 0x100;

// The card's outputs at one moment, as far as the viewer knows them.
// The value of a code under one range as code * perCode + atZero: the range table's formula
// worked out once, for loops over many points.
struct CodeScale {
    double perCode = 0;
    double atZero = 0;

    static CodeScale Of(uint32_t range);
    double operator()(uint16_t code) const { return code * perCode + atZero; }
};

// What the viewer does not know (before it first saw a DAC's code or range) has no value.
struct OutputState {
    std::array<uint16_t, DacCount> code{};
    std::array<uint8_t, DacCount> range{};
    std::array<bool, DacCount> codeKnown{};
    std::array<bool, DacCount> rangeKnown{};
    uint16_t portA = 0; // lines in bits 0-7, PortADrivenBit while driven
    bool portAKnown = false;

    bool Known(int dac) const { return codeKnown[dac] && rangeKnown[dac]; }
    // The DAC's value in the unit of its range; NaN when not known.
    double Value(int dac) const;

    bool operator==(const OutputState &) const = default;
};

// Applies one event to `state`.
void Apply(OutputState &state, const Event &event);

struct CallFault {
    uint64_t from = 1;  // the first failing call, 1-based, counted from when the fault was set
    uint64_t count = 0; // calls that fail from there
    uint32_t code = 0;  // 0: no fault
    uint64_t done = 0;  // calls of this kind since the fault was set

    bool operator==(const CallFault &) const = default;
};

struct FaultState {
    uint32_t nameCode = 0;
    CallFault fifo;
    CallFault irq;
    uint32_t lateIrqUs = 0;

    bool operator==(const FaultState &) const = default;
};

// Everything a bench reads off one board, taken at one moment.
struct CardStatus {
    uint64_t generation = 0; // power-ups so far
    std::string name;
    uint32_t clockHz = 0;      // base clock, Hz
    uint32_t fifoCapacity = 0; // words
    uint32_t irqThreshold = 0; // words
    int64_t nowCycle = 0;      // the card's time, base-clock cycles

    uint32_t fifoLevel = 0;  // words
    uint32_t fifoLowest = 0; // words, since the pacer started or the board was reset
    uint64_t wordsPlayed = 0;
    uint64_t underruns = 0;         // pacer ticks that found too few words
    int64_t lastUnderrunCycle = -1; // -1: none
    uint64_t interrupts = 0;
    uint32_t rateDivider = 0; // base-clock cycles per pacer tick; 0: stopped
    uint32_t pointSize = 0;   // words per pacer tick

    std::array<uint16_t, DacCount> dacCode{};
    std::array<uint32_t, DacCount> dacRange{};

    uint32_t portALatch = 0;
    uint32_t dioControl = 0;
    uint32_t portAInputs = 0;
    uint32_t portALines = 0;

    uint64_t historyNext = 0; // sequence number the next history event will get
    FaultState faults;

    // Pacer ticks (points) per second; 0 while stopped.
    double PacerHz() const
    {
        return rateDivider != 0 ? static_cast<double>(clockHz) / rateDivider : 0.0;
    }
    // The outputs this status shows, all known.
    OutputState Outputs() const;
};

// One call from the card's call trace, as cardscope shows it: any program's call of the ten
// operations, or a thread's burst of FIFO writes.
struct CallRow {
    uint64_t seq = 0;    // its number in the trace
    double time = 0;     // when it began, seconds on the cards' clock
    double duration = 0; // how long it took, seconds
    int32_t pid = 0;
    int32_t thread = 0;
    std::string program;  // the program's name
    std::string function; // "PIO_Out32"
    std::string text;     // the call as C, with its result
    bool burst = false;   // a burst of FIFO writes
    uint64_t words = 0;   // ... writes accepted
    uint32_t refused = 0; // ... writes refused or failed

    bool operator==(const CallRow &) const = default;
};

} // namespace cardscope
