// The texts of the readouts beside the scope, worked out from what the card reported: the
// faults still set, the underruns, Port A's latch, and each DAC's unit in a saved CSV. Pure
// functions: no widgets, no card.
#pragma once

#include "cardscope/Card.h"
#include "cardscope/Writers.h"

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <string>

namespace cardscope {

// The calls of a fault still to fail: 0 when it is spent or not set; all of them left when it
// fails every call (count at its maximum).
uint64_t FaultsLeft(const CallFault &fault);

// "No faults." or the faults set, joined: "10 FIFO writes fail with code 3; the name call
// fails with code 1."
QString FaultsText(const FaultState &faults, const QLocale &locale);

// The underruns so far, and when the last came: "12" or "12, the last 1.5 s ago (14:02:11)".
// `lastTime` is the wall-clock time of the last one, as the window worked it out.
QString UnderrunText(const CardStatus &status, const QString &lastTime, const QLocale &locale);

// Port A's output latch as hexadecimal and its two nibbles in binary: "0x5A (0101 1010)".
QString LatchText(uint32_t latch);

// Each DAC's unit for a CSV column header over a capture: the unit of its range at the start,
// or each unit in order ("V;mA") when a range change in the span changed it.
std::array<std::string, DacCount> CsvUnits(const Capture &capture);

} // namespace cardscope
