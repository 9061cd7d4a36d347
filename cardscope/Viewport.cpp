/*
 * Maps screen fractions to cycles and back, and derives new views from old ones. Zoomed limits the
 * span and leaves the placing to WithSpan; Panned and Boxed work out both ends themselves. No
 * function here keeps the result inside the recorded stretch.
 */
#include "cardscope/Viewport.h"

#include <algorithm>
#include <cmath>

namespace cardscope {
namespace {

// Fractions that make a box smaller than this are a click, not a drag.
constexpr double MinBoxFraction = 0.005;

int64_t At(const Viewport &view, double fraction)
{
    return view.begin + std::llround(fraction * static_cast<double>(view.Span()));
}

} // namespace

Viewport WithSpan(const Viewport &view, int64_t span, double anchor)
{
    span = std::max(span, MinViewSpan);
    anchor = std::clamp(anchor, 0.0, 1.0);
    // The moment to keep in place: for a view of 0 to 1000, a span of 500 and an anchor of 0.25 it
    // is 250, which gives 125 to 625.
    const int64_t pivot = At(view, anchor);
    const int64_t begin = pivot - std::llround(anchor * static_cast<double>(span));
    return {begin, begin + span};
}

Viewport Zoomed(const Viewport &view, double factor, double anchor, int64_t maxSpan)
{
    const double wanted = static_cast<double>(view.Span()) * factor;
    // The inner max keeps the upper bound from falling below the lower one, as std::clamp
    // requires.
    const auto span = std::clamp(static_cast<int64_t>(std::llround(wanted)), MinViewSpan,
                                 std::max(MinViewSpan, maxSpan));
    return WithSpan(view, span, anchor);
}

Viewport Panned(const Viewport &view, double fraction)
{
    const int64_t shift = std::llround(fraction * static_cast<double>(view.Span()));
    return {view.begin + shift, view.end + shift};
}

Viewport Boxed(const Viewport &view, double from, double to)
{
    from = std::clamp(from, 0.0, 1.0);
    to = std::clamp(to, 0.0, 1.0);
    if (to < from)
        std::swap(from, to);
    if (to - from < MinBoxFraction)
        return view;
    const int64_t begin = At(view, from);
    return {begin, std::max(At(view, to), begin + MinViewSpan)};
}

double Fraction(const Viewport &view, int64_t cycle)
{
    return static_cast<double>(cycle - view.begin) / static_cast<double>(view.Span());
}

} // namespace cardscope
