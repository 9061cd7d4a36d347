/*
 * Turns the text of a counts box into a 16-bit code and picks the text a range change puts back
 * there, keeping no state between calls.
 */
#include "levelset/Conversions.h"

#include "board/Ranges.h"
#include "board/Texts.h"

#include <QLatin1Char>

namespace levelset {
namespace {

constexpr int Hex = 16;
constexpr int MaxSignificantDigits = 8; // the number must fit in 32 bits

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
        // Skipped zeros lose nothing, as value is still 0 here; "0000" ends as 0. After a nonzero
        // digit, zeros count too.
        if (significant == 0 && *digit == 0)
            continue; // leading zero
        // Eight hexadecimal digits fill 32 bits exactly, so the multiplication below never
        // overflows.
        if (++significant > MaxSignificantDigits)
            return std::nullopt;
        value = value * Hex + static_cast<uint32_t>(*digit);
    }
    return static_cast<uint16_t>(value & board::MaxDacCode);
}

QString ResetText(uint32_t range)
{
    return board::CountsText(board::RangeOf(range).bipolar ? board::MidScaleCode : 0);
}

} // namespace levelset
