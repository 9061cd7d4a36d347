// The texts of a DAC's value, code and range that every program shows the same way: one place,
// so that levelset's value label and cardscope's readouts never differ. Pure: no widgets, no
// card.
#pragma once

#include <QString>

#include <cstdint>

namespace board {

// The range list's row text ("0-5V", "±10V", ...) for a range code 0..6 (the range table).
QString RangeName(uint32_t range);
// "V" or "mA".
QString RangeUnit(uint32_t range);

// `value` with four decimals, rounded half away from zero, the given decimal separator, a blank
// and the unit: "-10.0000 V", "0,1563 V". A value that rounds to zero reads "0.0000", never
// "-0.0000".
QString ValueText(double value, const QString &unit, const QString &decimalPoint);
// The value of `code` under `range` (0..6) as ValueText shows it.
QString CodeValueText(uint32_t range, uint16_t code, const QString &decimalPoint);

// The code as exactly four upper-case hexadecimal digits, "0000" to "FFFF".
QString CountsText(uint16_t code);
// The same with its prefix: "0x8000".
QString CodeText(uint16_t code);

} // namespace board
