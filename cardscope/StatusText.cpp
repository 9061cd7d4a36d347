/*
 * Turns the numbers of a card's status into short texts for people, and a capture's range changes
 * into unit names for a file. FaultsText leans on FaultsLeft to drop faults that are already
 * spent. The caller's locale formats the counts and the seconds, while fault codes and the latch
 * are written plainly. Nothing is kept between calls, so the functions can be called in any order.
 */
#include "cardscope/StatusText.h"

#include "board/Ranges.h"

#include <QStringList>

#include <limits>
#include <vector>

namespace cardscope {
namespace {

constexpr int UnderrunDecimals = 1;
constexpr uint32_t LineMask = 0xFF;

// Gives a count the locale's digit grouping, for example 12,345 in US English.
QString Number(const QLocale &locale, uint64_t n)
{
    return locale.toString(static_cast<qulonglong>(n));
}

} // namespace

uint64_t FaultsLeft(const CallFault &fault)
{
    if (fault.code == 0 || fault.count == 0)
        return 0;
    // `from` counts calls from one. With from 3, count 5 and done 4, two calls passed, two have
    // failed and three are left.
    const uint64_t before = fault.from - 1; // calls that pass first
    if (fault.done <= before)
        return fault.count;
    const uint64_t failed = fault.done - before;
    // Compared before subtracting, because the numbers are unsigned and a difference below zero
    // would wrap to a huge count.
    return failed >= fault.count ? 0 : fault.count - failed;
}

// Each fault adds its own part, and a spent one adds none, so a fault can still carry a code and
// yet not be listed.
QString FaultsText(const FaultState &f, const QLocale &locale)
{
    QStringList parts;
    if (const uint64_t left = FaultsLeft(f.fifo))
        parts << QStringLiteral("%1 FIFO writes fail with code %2")
                     .arg(Number(locale, left))
                     .arg(f.fifo.code);
    if (const uint64_t left = FaultsLeft(f.irq))
        parts << (left == 1
                      ? QStringLiteral("the next interrupt wait fails with code %1").arg(f.irq.code)
                      : QStringLiteral("%1 interrupt waits fail with code %2")
                            .arg(left == std::numeric_limits<uint64_t>::max()
                                     ? QStringLiteral("all")
                                     : Number(locale, left))
                            .arg(f.irq.code));
    if (f.lateIrqUs != 0)
        parts << QStringLiteral("interrupts come %1 \u00B5s late").arg(Number(locale, f.lateIrqUs));
    if (f.nameCode != 0)
        parts << QStringLiteral("the name call fails with code %1").arg(f.nameCode);
    return parts.isEmpty() ? QStringLiteral("No faults.")
                           : parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QString UnderrunText(const CardStatus &s, const QString &lastTime, const QLocale &locale)
{
    // Without an underrun, a cycle for it or a clock rate there is no age to work out, so the bare
    // count is returned. The clock test also keeps the division below from dividing by zero.
    if (s.underruns == 0 || s.lastUnderrunCycle < 0 || s.clockHz == 0)
        return Number(locale, s.underruns);
    // At 1,000,000 Hz, a status at cycle 2,500,000 and an underrun at cycle 1,000,000 give 1.5 s.
    const double ago = static_cast<double>(s.nowCycle - s.lastUnderrunCycle) / s.clockHz;
    // The three texts go in with one arg call, so a percent sign inside `lastTime` is not taken
    // for a placeholder.
    return QStringLiteral("%1, the last %2 s ago (%3)")
        .arg(Number(locale, s.underruns), locale.toString(ago, 'f', UnderrunDecimals), lastTime);
}

QString LatchText(uint32_t latch)
{
    latch &= LineMask;
    // The hexadecimal digits are made upper case on their own, since doing it to the whole text
    // would also turn "0x" into "0X".
    return QStringLiteral("0x%1 (%2 %3)")
        .arg(QStringLiteral("%1").arg(latch, 2, 16, QLatin1Char('0')).toUpper())
        .arg(latch >> 4, 4, 2, QLatin1Char('0'))
        .arg(latch & 0xF, 4, 2, QLatin1Char('0'));
}

// Collects the units per DAC in the order they came into force. A DAC with no known range and no
// range event or power-up gets an empty text.
std::array<std::string, DacCount> CsvUnits(const Capture &capture)
{
    std::array<std::string, DacCount> result;
    for (int d = 0; d < DacCount; ++d) {
        std::vector<std::string> units;
        // Drops a unit that equals the one just before it, so a change between two voltage ranges
        // adds nothing, while V, mA and V again give "V;mA;V".
        auto note = [&units](uint32_t range) {
            const std::string unit(board::RangeOf(range).unit);
            if (units.empty() || units.back() != unit)
                units.push_back(unit);
        };
        if (capture.header.entering.rangeKnown[d])
            note(capture.header.entering.range[d]);
        // A range event counts for its own DAC, and its value is checked before it is looked up. A
        // power-up counts for every DAC, as a change to the Bip10V range.
        for (const Event &event : capture.events)
            if (event.kind == EventKind::Range && event.dac == d && event.value < board::RangeCount)
                note(event.value);
            else if (event.kind == EventKind::PowerUp)
                note(board::RangeBip10V);
        for (const std::string &unit : units)
            result[d] += (result[d].empty() ? "" : ";") + unit;
    }
    return result;
}

} // namespace cardscope
