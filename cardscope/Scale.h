// The scope's scales and the texts of its axes: the timebase and vertical-scale steps, and
// engineering notation for times and values. Pure functions: no widgets, no card.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace cardscope {

inline constexpr int HorizontalDivisions = 10;
inline constexpr int VerticalDivisions = 8; // zero on the middle line

// Seconds per division, 10 us to 1 s in 1-2-5 steps.
const std::vector<double> &Timebases();
// Units (V or mA) per division, 1-2-5 steps: 10 mV to 10 V, and 10 uA to 10 mA.
const std::vector<double> &VoltScales();
const std::vector<double> &MilliampScales();
// One trace's scale, either unit: 10 m to 50 a division, so that eight stacked traces fit.
const std::vector<double> &TraceScales();

// `value` of `unit` in engineering notation with at most three significant digits and no
// trailing zeros: 0.00002 "s" gives "20 µs", 0.5 "V" "500 mV", -2.5 "s" "-2.5 s", 0 "0 s".
// Milliamperes step down to µA: 0.2 "mA" gives "200 µA". `decimalPoint` separates decimals.
QString EngineeringText(double value, const QString &unit, const QString &decimalPoint);

// Reads what a user typed into a field of `unit` ("s", "V", "mA"): a number in the given
// decimal separator, optionally followed by a prefix and the unit, with or without a blank:
// "1.5", "1.5 ms", "-200 µs", "200us", "500 mV", "3 mA", "250 µA" (for "mA": 0.25).
// Nothing for any other text, and for numbers that are not finite.
std::optional<double> ParseEngineering(QStringView text, const QString &unit,
                                       const QString &decimalPoint);

// A timebase's text: "10 µs/div", "1 s/div".
QString PerDivisionText(double perDivision, const QString &unit, const QString &decimalPoint);

// The time axis labels, one per division line from left to right (HorizontalDivisions + 1):
// times relative to the trigger, which sits `triggerDivision` divisions from the left edge
// (HorizontalDivisions when the newest point is at the right edge; any place, off the screen
// too, on a capture zoomed or panned).
std::vector<QString> TimeAxisLabels(double secondsPerDivision, double triggerDivision,
                                    const QString &decimalPoint);

} // namespace cardscope
