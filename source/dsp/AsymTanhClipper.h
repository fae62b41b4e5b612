#pragma once

#include <atomic>
#include <cmath>
#include <string>

namespace rindle
{

// Output clipper: a smooth power-law limiter with a rail R and an exponent N per polarity,
//   y = sign(x) * min(R, |x| * s * ((|x|/R)^N + 1)^(-1/N)),
// with two fitted parameter sets. In practical mode the input scale s = 2^(1/N) makes the
// curve pass through (R, R), so everything from the rail on is held at R; in accurate mode
// s = 1, small signals pass at unity and the curve only approaches the rail.
//
// Mode and bypass are changed only at a silent switch point on the audio thread (or while no
// audio runs), the same thread that runs the transfer, so there is no locking.
class AsymTanhClipper
{
public:
    enum Mode : int
    {
        Practical = 0,
        Accurate = 1
    };

    struct Fit
    {
        double R;
        double nPos;
        double nNeg;
    };

    // Accepted ranges of a fit. Within them every intermediate value of the single-precision
    // transfer stays finite (the practical scale 2^(1/N) included).
    static constexpr double minRail = 1.0e-4, maxRail = 1000.0;
    static constexpr double minExponent = 0.01, maxExponent = 1000.0;

    AsymTanhClipper() noexcept;

    // Reads "practical_mode" and "accurate_mode", each with "R", "N_pos", "N_neg", then
    // re-applies the current mode. Returns false and changes nothing when the text is not
    // valid JSON or any of the six values is missing, not a number, not finite or outside
    // the accepted ranges.
    bool loadFromJsonString (const std::string& json);

    void setMode (Mode mode) noexcept;
    Mode getMode() const noexcept { return activeMode; }

    void setBypassed (bool shouldBypass) noexcept { bypassed = shouldBypass; }
    bool isBypassed() const noexcept { return bypassed; }

    double getRail() const noexcept { return R; }
    double getNPos() const noexcept { return nPos; }
    double getNNeg() const noexcept { return nNeg; }
    double getScalePos() const noexcept { return scalePos; }
    double getScaleNeg() const noexcept { return scaleNeg; }
    Fit getPracticalFit() const noexcept { return practical; }
    Fit getAccurateFit() const noexcept { return accurate; }

    // The transfer of one sample (ignores the bypass; the caller skips it while bypassed).
    // A non-finite input gives 0, so nothing downstream ever sees NaN or infinity from here.
    float processSample (float x) const noexcept
    {
        if (! isFiniteSample (x))
            return 0.0f;
        const bool neg = x < 0.0f;
        const Pole& p = neg ? fNeg : fPos;
        const float a = neg ? -x : x;
        float y;
        const float u = a * invRail;
        if (u <= 1.0f)
            y = a * p.s * std::pow (std::pow (u, p.n) + 1.0f, p.negInvN);
        else // same curve written as R*s*(1 + (R/a)^N)^(-1/N): cannot overflow for any N
            y = railF * p.s * std::pow (std::pow (1.0f / u, p.n) + 1.0f, p.negInvN);
        if (y > railF)
            y = railF;
        return neg ? -y : y;
    }

    // Input scale s of the polarity of x.
    float scaleFor (float x) const noexcept { return x < 0.0f ? fNeg.s : fPos.s; }

    // Clips n samples in place and returns the largest gain reduction among them,
    // max(0, 1 - |y| / (|x| * s)) over the samples with |x| > 1e-6 (non-finite inputs, which
    // come out as 0, are left out of the figure). For exponents of 1 and more it evaluates the
    // curve four samples at a time without library powers, within 1e-6 relative of it.
    float processBlock (float* data, int n) const noexcept;

    // Whether processBlock takes the eight-lane AVX2 code (set at start-up from the
    // processor's features). Both widths compute identical samples; tests switch it to check
    // (atomic only so that a switch never races with a processor running on another thread).
    static std::atomic<bool> wideVectors;

private:
    static bool isFiniteSample (float x) noexcept { return x - x == 0.0f; }

    struct Pole
    {
        float n = 8.0f;
        float negInvN = -0.125f;
        float s = 1.0f;
        float easyBelow = 0.0f; // v = min(u, 1/u) below this has v^N < 2^-26
    };

    Mode activeMode = Practical;
    bool bypassed = false;
    double R = 1.0;
    double nPos = 8.0, nNeg = 8.0;
    double scalePos = 1.0, scaleNeg = 1.0;
    Fit practical { 1.0, 8.0, 8.0 };
    Fit accurate { 2.5119, 8.0, 8.0 };

    // Single-precision copies of the active values, made by setMode.
    float railF = 1.0f, invRail = 1.0f;
    Pole fPos, fNeg;
    bool fastTransfer = true;

    void updateFloatCopies() noexcept;
};

} // namespace rindle
