#include "cardscope/Scale.h"

#include <QLatin1Char>
#include <QLocale>

#include <array>
#include <cmath>

namespace cardscope {
namespace {

constexpr int SignificantDigits = 3;

// 1-2-5 steps from `first` on, `count` of them.
std::vector<double> Steps125(double first, int count)
{
    constexpr std::array<double, 3> mantissas{1.0, 2.0, 5.0};
    std::vector<double> steps;
    // The decade and the mantissa index of `first`.
    double decade = std::pow(10.0, std::floor(std::log10(first) + 1e-9));
    size_t m = 0;
    while (m + 1 < mantissas.size() && mantissas[m] * decade < first * (1 - 1e-9))
        ++m;
    for (int i = 0; i < count; ++i) {
        steps.push_back(mantissas[m] * decade);
        if (++m == mantissas.size()) {
            m = 0;
            decade *= 10;
        }
    }
    return steps;
}

struct Prefix {
    double factor;
    const char16_t *text;
};

// Three significant digits of `scaled`, without trailing zeros.
QString Significant(double scaled, const QString &decimalPoint)
{
    const double magnitude = std::fabs(scaled);
    const int integerDigits =
        magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 1;
    const int decimals = std::max(0, SignificantDigits - integerDigits);
    QString text = QString::number(scaled, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

} // namespace

const std::vector<double> &Timebases()
{
    static const std::vector<double> steps = Steps125(10e-6, 16); // 10 us .. 1 s
    return steps;
}

const std::vector<double> &VoltScales()
{
    static const std::vector<double> steps = Steps125(10e-3, 10); // 10 mV .. 10 V
    return steps;
}

const std::vector<double> &MilliampScales()
{
    static const std::vector<double> steps = Steps125(10e-3, 10); // 10 uA .. 10 mA
    return steps;
}

const std::vector<double> &TraceScales()
{
    static const std::vector<double> steps = Steps125(10e-3, 12); // 10 m .. 50
    return steps;
}

QString EngineeringText(double value, const QString &unit, const QString &decimalPoint)
{
    // Seconds and volts take milli and micro; milliamperes step down to microamperes.
    const bool milli = unit == QLatin1String("mA");
    const QString base = milli ? QStringLiteral("A") : unit;
    double v = milli ? value * 1e-3 : value;
    static constexpr std::array<Prefix, 4> prefixes{{
        {1.0, u""},
        {1e-3, u"m"},
        {1e-6, u"\u00B5"},
        {1e-9, u"n"},
    }};
    const double magnitude = std::fabs(v);
    const Prefix *chosen = &prefixes[0];
    if (magnitude > 0) {
        for (const Prefix &p : prefixes) {
            chosen = &p;
            // Rounded to three digits first, so that 0.9999 s reads "1 s", not "1000 ms".
            const double scaled = std::fabs(v) / p.factor;
            if (std::round(scaled * 1000) / 1000 >= 1.0 - 1e-12)
                break;
        }
    }
    v /= chosen->factor;
    return Significant(v, decimalPoint) + QLatin1Char(' ') + QString::fromUtf16(chosen->text) +
           base;
}

std::optional<double> ParseEngineering(QStringView text, const QString &unit,
                                       const QString &decimalPoint)
{
    // Milliamperes are amperes with a prefix of their own.
    const bool milli = unit == QLatin1String("mA");
    const QString base = milli ? QStringLiteral("A") : unit;
    QString t = text.trimmed().toString();
    double factor = 1;
    if (t.endsWith(base) && t.size() > base.size()) {
        t.chop(base.size());
        t = t.trimmed();
        // A prefix, or none: the base unit itself.
        static constexpr std::array<std::pair<char16_t, double>, 5> prefixes{{
            {u'n', 1e-9},
            {u'u', 1e-6},
            {u'\u00B5', 1e-6},
            {u'm', 1e-3},
            {u'k', 1e3},
        }};
        bool prefixed = false;
        if (!t.isEmpty()) {
            for (const auto &[p, f] : prefixes)
                if (t.back() == QChar(p)) {
                    factor = f;
                    prefixed = true;
                }
        }
        if (prefixed)
            t = t.chopped(1).trimmed();
        if (milli)
            factor *= 1e3; // in milliamperes
    }
    if (t.isEmpty())
        return std::nullopt;
    // The user's decimal separator; a point is always taken too.
    if (decimalPoint != QLatin1String("."))
        t.replace(decimalPoint, QStringLiteral("."));
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value * factor;
}

QString PerDivisionText(double perDivision, const QString &unit, const QString &decimalPoint)
{
    return EngineeringText(perDivision, unit, decimalPoint) + QStringLiteral("/div");
}

std::vector<QString> TimeAxisLabels(double secondsPerDivision, double triggerDivision,
                                    const QString &decimalPoint)
{
    // A line this close to the trigger is on it: rounding never reads "0 ns" or "-1 ps".
    constexpr double OnTrigger = 1e-6;
    std::vector<QString> labels;
    for (int line = 0; line <= HorizontalDivisions; ++line) {
        const double divisions = line - triggerDivision;
        const double t = std::fabs(divisions) < OnTrigger ? 0.0 : divisions * secondsPerDivision;
        labels.push_back(EngineeringText(t, QStringLiteral("s"), decimalPoint));
    }
    return labels;
}

} // namespace cardscope
