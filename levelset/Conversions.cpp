#include "levelset/Conversions.h"

#include <QLatin1Char>
#include <array>

namespace levelset {
namespace {

constexpr int CountsDigits = 4;
constexpr int Hex = 16;
constexpr int MaxSignificantDigits = 8; // the number must fit in 32 bits
constexpr double FullScale = 65536.0;   // not 65535: 0xFFFF shows one step below full scale
constexpr int ValueDecimals = 4;

struct RangeRow {
    const char16_t *name;
    double scale;  // engineering units per unit of the (possibly bipolar) fraction
    double offset; // added after scaling (4 mA for 4-20 mA)
    bool bipolar;
    bool current; // mA rather than V
};

// Indexed by range code, in the range list's order.
constexpr std::array<RangeRow, board::RangeCount> Ranges{{
    {u"0-5V", 5.0, 0.0, false, false},
    {u"0-10V", 10.0, 0.0, false, false},
    {u"\u00B1"
     "5V",
     5.0, 0.0, true, false},
    {u"\u00B1"
     "10V",
     10.0, 0.0, true, false},
    {u"4-20mA", 16.0, 4.0, false, true},
    {u"0-20mA", 20.0, 0.0, false, true},
    {u"0-24mA", 24.0, 0.0, false, true},
}};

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
    return QString::fromUtf16(Ranges.at(range).name);
}

QString RangeUnit(uint32_t range)
{
    return Ranges.at(range).current ? QStringLiteral("mA") : QStringLiteral("V");
}

QString ResetText(uint32_t range)
{
    return CountsText(Ranges.at(range).bipolar ? board::MidScaleCode : 0);
}

double RangeValue(uint32_t range, uint16_t code)
{
    const RangeRow &row = Ranges.at(range);
    double f = code / FullScale;
    if (row.bipolar)
        f = 2 * f - 1;
    return f * row.scale + row.offset;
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
    return ValueText(RangeValue(range, code), decimalPoint, RangeUnit(range));
}

} // namespace levelset
