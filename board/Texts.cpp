/*
 * Turns range codes, DAC codes and values into Qt strings. A code's value and its unit come from
 * the same range and go through the plain value formatter, and the prefixed code text builds on
 * the bare digits, so each format is set in one place.
 */
#include "board/Texts.h"

#include "board/Ranges.h"

#include <QLatin1Char>

namespace board {
namespace {

constexpr int ValueDecimals = 4;
constexpr int CountsDigits = 4;
constexpr int Hex = 16;

} // namespace

QString RangeName(uint32_t range)
{
    const std::string_view name = RangeOf(range).name;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString RangeUnit(uint32_t range)
{
    const std::string_view unit = RangeOf(range).unit;
    return QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size()));
}

QString ValueText(double value, const QString &unit, const QString &decimalPoint)
{
    // QString::number rounds halves away from zero (printf would round to even).
    QString text = QString::number(value, 'f', ValueDecimals);
    // The sign survives rounding: -0.00004 comes out as "-0.0000". The comparison expects a point,
    // so it must run before the separator is replaced.
    if (text == QLatin1String("-0.0000"))
        text = QStringLiteral("0.0000");
    text.replace(QLatin1Char('.'), decimalPoint);
    return text + QLatin1Char(' ') + unit;
}

QString CodeValueText(uint32_t range, uint16_t code, const QString &decimalPoint)
{
    return ValueText(RangeValue(range, code), RangeUnit(range), decimalPoint);
}

QString CountsText(uint16_t code)
{
    return QStringLiteral("%1").arg(code, CountsDigits, Hex, QLatin1Char('0')).toUpper();
}

QString CodeText(uint16_t code)
{
    return QStringLiteral("0x") + CountsText(code);
}

} // namespace board
