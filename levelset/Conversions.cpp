#include "levelset/Conversions.h"

#include "board/Ranges.h"

#include <QLatin1Char>

namespace levelset {
namespace {

constexpr int CountsDigits = 4;
constexpr int Hex = 16;
constexpr int MaxSignificantDigits = 8; // the number must fit in 32 bits
constexpr int ValueDecimals = 4;

std::optional<int> HexDigit(QChar ch)
{
    const char16_t u = ch.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return std::nullopt;
}

} // namespace

QString CountsText(uint16_t code)
{
    return QStringLiteral("%1").arg(code, CountsDigits, Hex, QLatin1Char('0')).toUpper();
}

std::optional<uint16_t> ParseCounts(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    uint32_t value = 0;
    int significant = 0;
    for (const QChar ch : text) {
        const std::optional<int> digit = HexDigit(ch);
        if (!digit)
            return std::nullopt;
        if (significant == 0 && *digit == 0)
            continue; // leading zero
        if (++significant > MaxSignificantDigits)
            return std::nullopt;
        value = value * Hex + static_cast<uint32_t>(*digit);
    }
    return static_cast<uint16_t>(value & board::MaxDacCode);
}

QString RangeName(uint32_t range)
{
    const std::string_view name = board::RangeOf(range).name;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString RangeUnit(uint32_t range)
{
    const std::string_view unit = board::RangeOf(range).unit;
    return QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size()));
}

QString ResetText(uint32_t range)
{
    return CountsText(board::RangeOf(range).bipolar ? board::MidScaleCode : 0);
}

QString ValueText(double value, const QString &decimalPoint, const QString &unit)
{
    // QString::number rounds halves away from zero (printf would round to even).
    // No code gives a negative value that rounds to zero, so "-0.0000" cannot appear.
    QString text = QString::number(value, 'f', ValueDecimals);
    text.replace(QLatin1Char('.'), decimalPoint);
    return text + QLatin1Char(' ') + unit;
}

QString CodeValueText(uint32_t range, uint16_t code, const QString &decimalPoint)
{
    return ValueText(board::RangeValue(range, code), decimalPoint, RangeUnit(range));
}

} // namespace levelset
