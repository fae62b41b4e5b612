#pragma once

#include <cmath>

namespace rindle
{

/** One second-order Butterworth high-pass section of the non-linear input's low-end cut
    (state-variable form, double precision). */
struct LowEndCutSection
{
    double g = 0.0, k = 1.4142135623730951, a1 = 1.0, a2 = 0.0, a3 = 0.0, ic1 = 0.0, ic2 = 0.0;

    void setCorner (double g0) noexcept
    {
        g = g0;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void clear() noexcept { ic1 = ic2 = 0.0; }
    double process (double x) noexcept
    {
        const double t = x - ic2;
        const double bp = a1 * ic1 + a2 * t;
        const double lp = ic2 + a2 * ic1 + a3 * t;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        return x - k * bp - lp;
    }
    bool isFinite() const noexcept { return std::isfinite (ic1) && std::isfinite (ic2); }
};

/** Corner of the low-end cut in Hz for a raw `lecfFreq` value (0..10): 20 Hz to 500 Hz. */
double lowEndCutCornerHz (double value) noexcept;
/** g of the low-end cut at a sample rate: the corner, at least 1 Hz, at most 0.45 x fs. */
double lowEndCutWarpedCorner (double value, double fs) noexcept;

} // namespace rindle
