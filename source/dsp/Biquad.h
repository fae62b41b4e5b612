#pragma once

// Coefficient records and the filter stages of the channel EQ.
//
// Everything here has fixed-size state: a stage never allocates, so it can be re-designed and run
// on the audio thread. Coefficients are always normalised to a0 = 1.

#include <cmath>

namespace rindle
{

// One single-precision coefficient record. Second order: b0, b1, b2, a1, a2 (n = 5).
// First order: b0, b1, a1 followed by two zeros (n = 3).
struct BiqCoeffs
{
    float c[5] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    int n = 5;
};

// One double-precision second-order record: b0, b1, b2, a1, a2.
struct DBiqCoeffs
{
    double c[5] { 1.0, 0.0, 0.0, 0.0, 0.0 };
};

// Filter states below the smallest normal float are dropped when a block ends (the processor
// flushes denormals anyway while it runs). Nothing larger may be: a state cut at the end of
// every block changes the sound with the host's block size, and a resonant low section at a
// high rate amplifies such a cut by up to 100 dB.
inline constexpr float kSmallestNormal = 1.17549435e-38f;

inline BiqCoeffs passThroughBiq() noexcept { return {}; }
inline DBiqCoeffs passThroughDBiq() noexcept { return {}; }

inline bool isPassThrough (const DBiqCoeffs& d) noexcept { return d.c[0] == 1.0 && d.c[1] == 0.0 && d.c[3] == 0.0; }

// Single-precision stage in transposed direct form II, first or second order.
// A stage whose order changes when new coefficients arrive restarts from zero state.
class BiquadStage
{
public:
    void setCoefficients (const BiqCoeffs& r) noexcept
    {
        const int newOrder = (r.n == 5) ? 2 : 1;
        if (newOrder != order)
        {
            order = newOrder;
            s1 = s2 = 0.0f;
        }
        if (order == 2)
        {
            b0 = r.c[0];
            b1 = r.c[1];
            b2 = r.c[2];
            a1 = r.c[3];
            a2 = r.c[4];
        }
        else
        {
            b0 = r.c[0];
            b1 = r.c[1];
            b2 = 0.0f;
            a1 = r.c[2];
            a2 = 0.0f;
        }
    }

    void reset() noexcept { s1 = s2 = 0.0f; }
    int getOrder() const noexcept { return order; }

    // True when the stage passes its input unchanged (y = x): running it changes nothing, and
    // its state stays zero from a reset on.
    bool isIdentity() const noexcept { return b0 == 1.0f && b1 == 0.0f && b2 == 0.0f && a1 == 0.0f && a2 == 0.0f; }

    void process (float* x, int num) noexcept
    {
        float z1 = s1, z2 = s2;
        if (order == 2)
        {
            for (int i = 0; i < num; ++i)
            {
                const float in = x[i];
                const float y = b0 * in + z1;
                z1 = (b1 * in + z2) - a1 * y;
                z2 = b2 * in - a2 * y;
                x[i] = y;
            }
        }
        else
        {
            for (int i = 0; i < num; ++i)
            {
                const float in = x[i];
                const float y = b0 * in + z1;
                z1 = b1 * in - a1 * y;
                x[i] = y;
            }
        }
        // Denormal values become zero so a decaying tail never turns into denormals; anything that
        // is not a finite number is dropped too, so one bad sample cannot keep a filter ringing on
        // infinities or NaNs beyond the block it arrived in.
        s1 = flush (z1);
        s2 = flush (z2);
    }

    // Runs two stages of the same order over two channels in one loop: the two recursions are
    // independent, so the processor overlaps them. Each channel's arithmetic is exactly that of
    // process(). Stages of different orders fall back to one channel at a time.
    static void processPair (BiquadStage& a, float* xa, BiquadStage& b, float* xb, int num) noexcept
    {
        if (a.order != b.order)
        {
            a.process (xa, num);
            b.process (xb, num);
            return;
        }
        float az1 = a.s1, az2 = a.s2, bz1 = b.s1, bz2 = b.s2;
        if (a.order == 2)
        {
            for (int i = 0; i < num; ++i)
            {
                const float ia = xa[i], ib = xb[i];
                const float ya = a.b0 * ia + az1;
                const float yb = b.b0 * ib + bz1;
                az1 = (a.b1 * ia + az2) - a.a1 * ya;
                bz1 = (b.b1 * ib + bz2) - b.a1 * yb;
                az2 = a.b2 * ia - a.a2 * ya;
                bz2 = b.b2 * ib - b.a2 * yb;
                xa[i] = ya;
                xb[i] = yb;
            }
        }
        else
        {
            for (int i = 0; i < num; ++i)
            {
                const float ia = xa[i], ib = xb[i];
                const float ya = a.b0 * ia + az1;
                const float yb = b.b0 * ib + bz1;
                az1 = a.b1 * ia - a.a1 * ya;
                bz1 = b.b1 * ib - b.a1 * yb;
                xa[i] = ya;
                xb[i] = yb;
            }
        }
        a.s1 = flush (az1);
        a.s2 = flush (az2);
        b.s1 = flush (bz1);
        b.s2 = flush (bz2);
    }

private:
    static float flush (float v) noexcept
    {
        return (v >= kSmallestNormal && v < 3.0e38f) || (v <= -kSmallestNormal && v > -3.0e38f) ? v : 0.0f;
    }

    friend void processStereoCascade (BiquadStage*, int, BiquadStage*, int, class DoubleBiquadStage*,
                                      class DoubleBiquadStage*, float*, float*, int) noexcept;
    friend struct StereoChainAccess;

    // Until designed, a stage is a first-order pass-through.
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    int order = 1;
};

// Double-precision second-order stage: a band's last section runs here, where a low corner or a
// high Q would otherwise lose precision in single precision.
class DoubleBiquadStage
{
public:
    DBiqCoeffs coeffs;
    double s1 = 0.0, s2 = 0.0;

    void reset() noexcept { s1 = s2 = 0.0; }
    bool isPassThrough() const noexcept { return rindle::isPassThrough (coeffs); }

    void process (float* x, int num) noexcept
    {
        const double b0 = coeffs.c[0], b1 = coeffs.c[1], b2 = coeffs.c[2], a1 = coeffs.c[3], a2 = coeffs.c[4];
        double z1 = s1, z2 = s2;
        for (int i = 0; i < num; ++i)
        {
            const double in = (double) x[i];
            const double y = b0 * in + z1;
            z1 = z2 + b1 * in - a1 * y;
            z2 = b2 * in - a2 * y;
            x[i] = (float) y;
        }
        // A non-finite input must not poison the stage for good: start again from silence.
        if (! std::isfinite (z1) || ! std::isfinite (z2))
            z1 = z2 = 0.0;
        s1 = z1;
        s2 = z2;
    }
};

// Runs a cascade on two channels in one pass: stages[0..countA) of channel A and
// stages[0..countB) of channel B (at most kMaxStereoCascade each), then, where given, each
// channel's double-precision stage. The two channels share the vector lanes of each operation
// and every sample passes all stages before the next one starts, so the recursions of all
// stages overlap instead of each stage waiting on its own. Each channel gets exactly the
// arithmetic of running its stages one after another with process() (a first-order stage is
// the second-order form with zero b2 and a2, which adds only zeros); a channel with fewer
// stages passes the others unchanged, and their state is left alone.
constexpr int kMaxStereoCascade = 8;
void processStereoCascade (BiquadStage* stagesA, int countA, BiquadStage* stagesB, int countB, DoubleBiquadStage* lastA,
                           DoubleBiquadStage* lastB, float* xa, float* xb, int num) noexcept;

// One section of a two-channel chain: a single-precision stage per channel (a, b) or, when
// isDouble is set, a double-precision stage per channel (da, db). A null stage passes its
// channel through that section unchanged and untouched.
struct StereoSection
{
    BiquadStage* a = nullptr;
    BiquadStage* b = nullptr;
    DoubleBiquadStage* da = nullptr;
    DoubleBiquadStage* db = nullptr;
    bool isDouble = false;
};

// Runs a chain of sections (single and double precision mixed, in order) on two channels in
// one pass over the block, however many there are: all sections work in the same loop, each
// on a later sample than the one before it, so their recursions overlap. Each channel gets
// exactly the arithmetic of running its stages one after another with process(); the state of
// every stage given is updated as process() would leave it.
void processStereoChain (const StereoSection* sections, int count, float* xa, float* xb, int num) noexcept;

// Bilinear designs of the cut filters and of the neutral all-passes (prewarped at the corner).
// All arithmetic is done in double precision and rounded once into the record.
namespace biquad
{
inline BiqCoeffs normalised2 (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    BiqCoeffs r;
    r.n = 5;
    if (! (std::abs (a0) > 1.17549435e-38))
    {
        for (auto& v : r.c)
            v = 0.0f;
        return r;
    }
    const double inv = 1.0 / a0;
    r.c[0] = (float) (b0 * inv);
    r.c[1] = (float) (b1 * inv);
    r.c[2] = (float) (b2 * inv);
    r.c[3] = (float) (a1 * inv);
    r.c[4] = (float) (a2 * inv);
    return r;
}

inline BiqCoeffs normalised1 (double b0, double b1, double a0, double a1) noexcept
{
    BiqCoeffs r;
    r.n = 3;
    r.c[3] = r.c[4] = 0.0f;
    if (! (std::abs (a0) > 1.17549435e-38))
    {
        r.c[0] = r.c[1] = r.c[2] = 0.0f;
        return r;
    }
    const double inv = 1.0 / a0;
    r.c[0] = (float) (b0 * inv);
    r.c[1] = (float) (b1 * inv);
    r.c[2] = (float) (a1 * inv);
    return r;
}

constexpr double kPi = 3.14159265358979323846;

inline BiqCoeffs highPass (double fs, double hz, double q) noexcept
{
    const double n = 1.0 / std::tan (kPi * hz / fs), n2 = n * n, iq = 1.0 / q;
    return normalised2 (n2, -2.0 * n2, n2, 1.0 + iq * n + n2, 2.0 * (1.0 - n2), 1.0 - iq * n + n2);
}

inline BiqCoeffs lowPass (double fs, double hz, double q) noexcept
{
    const double n = 1.0 / std::tan (kPi * hz / fs), n2 = n * n, iq = 1.0 / q;
    return normalised2 (1.0, 2.0, 1.0, 1.0 + iq * n + n2, 2.0 * (1.0 - n2), 1.0 - iq * n + n2);
}

inline BiqCoeffs allPass (double fs, double hz, double q) noexcept
{
    const double n = 1.0 / std::tan (kPi * hz / fs), n2 = n * n, iq = 1.0 / q;
    const double a0 = 1.0 + iq * n + n2, a1 = 2.0 * (1.0 - n2), a2 = 1.0 - iq * n + n2;
    return normalised2 (a2, a1, a0, a0, a1, a2);
}

inline BiqCoeffs firstOrderHighPass (double fs, double hz) noexcept
{
    const double n = std::tan (kPi * hz / fs);
    return normalised1 (1.0, -1.0, n + 1.0, n - 1.0);
}

inline BiqCoeffs firstOrderLowPass (double fs, double hz) noexcept
{
    const double n = std::tan (kPi * hz / fs);
    return normalised1 (n, n, n + 1.0, n - 1.0);
}

inline BiqCoeffs firstOrderAllPass (double fs, double hz) noexcept
{
    const double n = std::tan (kPi * hz / fs);
    return normalised1 (n - 1.0, n + 1.0, n + 1.0, n - 1.0);
}
} // namespace biquad

} // namespace rindle
