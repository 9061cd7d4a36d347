// The conversions between a DAC code, its slider position and its counts-box text (the value,
// code and range texts are board/Texts.h, shared with cardscope). Pure functions: no widgets,
// no card.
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

// Reads the counts box: one or more hexadecimal digits and nothing else (no blank, sign or
// prefix), leading zeros allowed, at most eight significant digits. Gives the number's low
// 16 bits (a larger number wraps); nothing for any other text, the empty text included.
std::optional<uint16_t> ParseCounts(QStringView text);

// The text a range change puts into the counts box: the range's zero point for the bipolar
// ranges, the bottom of the range for the others.
QString ResetText(uint32_t range);

} // namespace levelset
