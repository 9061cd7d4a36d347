// The worker's cosine: one per FIFO word, up to a million a second, of a phase that lies in
// [0, 2π). The library's cos() handles every double and costs about twice as much; this one
// reduces the phase by multiples of π/2 in two exact steps and evaluates the classic fdlibm
// kernels (Sun Microsystems, freely distributable), which stay within one unit in the last
// place of the true cosine. Outside [0, 7] it defers to the library.
#pragma once

#include <cmath>
#include <cstdint>

namespace wavefeed {

namespace cosine_detail {

// cos(x + y) for |x + y| <= π/4, y the tail of the reduced phase.
inline double KernelCos(double x, double y)
{
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double w = z * z;
    const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const double hz = 0.5 * z;
    const double v = 1.0 - hz;
    return v + (((1.0 - v) - hz) + (z * r - x * y));
}

// sin(x + y) for |x + y| <= π/4.
inline double KernelSin(double x, double y)
{
    constexpr double S1 = -1.66666666666666324348e-01;
    constexpr double S2 = 8.33333333332248946124e-03;
    constexpr double S3 = -1.98412698298579493134e-04;
    constexpr double S4 = 2.75573137070700676789e-06;
    constexpr double S5 = -2.50507602534068634195e-08;
    constexpr double S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double w = z * z;
    const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    const double v = z * x;
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

} // namespace cosine_detail

inline double PhaseCosine(double x)
{
    using namespace cosine_detail;
    if (!(x >= 0.0 && x <= 7.0)) [[unlikely]] {
        return std::cos(x); // also NaN
    }
    constexpr double InvPio2 = 0x1.45f306dc9c883p-1;
    // π/2 as a 33-bit head and its tail, then the tail split again: n × head is exact for the
    // n (0 to 4) met here, and the pair carries π/2 to 85 bits, the triple to 118.
    constexpr double Pio2_1 = 0x1.921fb544p+0;
    constexpr double Pio2_1t = 0x1.0b4611a626331p-34;
    constexpr double Pio2_2 = 0x1.0b4611a6p-34;
    constexpr double Pio2_2t = 0x1.3198a2e037073p-69;
    constexpr double RoundingShift = 0x1.8p52; // adds and takes away: nearest, ties to even
    const double n = (x * InvPio2 + RoundingShift) - RoundingShift;
    double r = x - n * Pio2_1;
    double w = n * Pio2_1t;
    double y0 = r - w;
    if (std::fabs(y0) < std::fabs(x) * 0x1p-16) [[unlikely]] {
        // Near a multiple of π/2 the difference cancels: carry the next 33 bits.
        const double t = r;
        w = n * Pio2_2;
        r = t - w;
        w = n * Pio2_2t - ((t - r) - w);
        y0 = r - w;
    }
    const double y1 = (r - y0) - w;
    switch (static_cast<int>(n) & 3) {
    case 0:
        return KernelCos(y0, y1);
    case 1:
        return -KernelSin(y0, y1);
    case 2:
        return -KernelCos(y0, y1);
    default:
        return KernelSin(y0, y1);
    }
}

} // namespace wavefeed
