// The conversions between a DAC code, its slider position, its counts-box text and its
// engineering value under each output range. Pure functions: no widgets, no card.
#pragma once

#include "board/registers.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace levelset {

// Slider positions run 0..MaxSliderPosition; position 0 (the top) is the highest code.
inline constexpr int MaxSliderPosition = static_cast<int>(board::MaxDacCode);

constexpr int SliderPosition(uint16_t code)
{
    return MaxSliderPosition - code;
}
constexpr uint16_t CodeOfPosition(int position)
{
    return static_cast<uint16_t>(MaxSliderPosition - position);
}

// The code as exactly four upper-case hexadecimal digits, "0000" to "FFFF".
QString CountsText(uint16_t code);

// Reads the counts box: one or more hexadecimal digits and nothing else (no blank, sign or
// prefix), leading zeros allowed, at most eight significant digits. Gives the number's low
// 16 bits (a larger number wraps); nothing for any other text, the empty text included.
std::optional<uint16_t> ParseCounts(QStringView text);

// The range list's row text ("0-5V", "±10V", ...) for a range code 0..6 (board's range table).
QString RangeName(uint32_t range);
// "V" or "mA".
QString RangeUnit(uint32_t range);
// The text a range change puts into the counts box: the range's zero point for the bipolar
// ranges, the bottom of the range for the others.
QString ResetText(uint32_t range);
// `value` with four decimals, rounded half away from zero, the given decimal separator, a
// blank and the unit: "-10.0000 V", "0,1563 V".
QString ValueText(double value, const QString &decimalPoint, const QString &unit);

// The value label for `code` under `range`; `range` must be 0..6.
QString CodeValueText(uint32_t range, uint16_t code, const QString &decimalPoint);

} // namespace levelset
