// The stretch of a stopped capture on the screen, and how a user moves it: zoom about a point
// of the screen (the wheel), zoom to a dragged box, pan by part of the screen (a drag, the
// arrow keys), a timebase chosen, or the whole capture fitted. Pure: no widgets.
#pragma once

#include <cstdint>

namespace cardscope {

struct Viewport {
    int64_t begin = 0; // cycles
    int64_t end = 1;   // cycles, exclusive; always after begin

    int64_t Span() const { return end - begin; }
    bool operator==(const Viewport &) const = default;
};

// The shortest stretch shown: a few cycles across the screen.
inline constexpr int64_t MinViewSpan = 10;

// Zoomed by `factor` (below 1: in) so that the moment at `anchor` (0: left edge, 1: right)
// stays where it is; the span stays within [MinViewSpan, maxSpan].
Viewport Zoomed(const Viewport &view, double factor, double anchor, int64_t maxSpan);
// Moved by `fraction` of its span (positive: later).
Viewport Panned(const Viewport &view, double fraction);
// The part between two points of the screen (fractions, either order); the view itself when
// they are too close to make a box.
Viewport Boxed(const Viewport &view, double from, double to);
// The span `span` with the moment at `anchor` kept in place (a timebase chosen).
Viewport WithSpan(const Viewport &view, int64_t span, double anchor);
// Where `cycle` lies on the screen, 0 at the left edge and 1 at the right.
double Fraction(const Viewport &view, int64_t cycle);

} // namespace cardscope
