#include "dsp/Biquad.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace rindle
{

namespace
{
// Lane 0 carries channel A, lane 1 channel B (the float form leaves lanes 2 and 3 idle).
using F4 = float __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));

float flushState (float v) noexcept
{
    return (v > 1.0e-8f && v < 3.0e38f) || (v < -1.0e-8f && v > -3.0e38f) ? v : 0.0f;
}

using I4 = int __attribute__((vector_size(16)));

// The sample loop as a wavefront: stage j works on sample t - j at step t, and a vector holds two
// consecutive stages of both channels (lanes A and B of stage 2p, then of stage 2p + 1). Every
// stage's input is an output of the step before, so all vectors of a step are independent and
// each lane does exactly the arithmetic of its stage in process(). On the first and last S - 1
// steps the lanes whose sample lies outside the block keep their state unchanged.
template <int P, bool withDouble>
void wavefront (const F4* b0, const F4* b1, const F4* b2, const F4* a1, const F4* a2, F4* z1io, F4* z2io,
                D2 d0, D2 d1, D2 d2, D2 e1, D2 e2, D2& w1io, D2& w2io, float* xa, float* xb, int num) noexcept
{
    constexpr int S = 2 * P;
    constexpr size_t kP = static_cast<size_t> (P);
    F4 c0[kP], c1[kP], c2[kP], f1[kP], f2[kP], z1[kP], z2[kP], y[kP];
    I4 stageOf[kP];
    auto join = [] (F4 lo, F4 hi) { return F4 { lo[0], lo[1], hi[0], hi[1] }; };
    for (int p = 0; p < P; ++p)
    {
        c0[p] = join (b0[2 * p], b0[2 * p + 1]);
        c1[p] = join (b1[2 * p], b1[2 * p + 1]);
        c2[p] = join (b2[2 * p], b2[2 * p + 1]);
        f1[p] = join (a1[2 * p], a1[2 * p + 1]);
        f2[p] = join (a2[2 * p], a2[2 * p + 1]);
        z1[p] = join (z1io[2 * p], z1io[2 * p + 1]);
        z2[p] = join (z2io[2 * p], z2io[2 * p + 1]);
        y[p] = F4 {};
        stageOf[p] = I4 { 2 * p, 2 * p, 2 * p + 1, 2 * p + 1 };
    }
    D2 w1 = w1io, w2 = w2io;

    auto step = [&] (int t, bool edge)
    {
        const F4 x0 = t < num ? F4 { xa[t], xb[t], 0.0f, 0.0f } : F4 {};
        F4 in[kP];
        in[0] = F4 { x0[0], x0[1], y[0][0], y[0][1] };
        for (int p = 1; p < P; ++p)
            in[p] = __builtin_shufflevector (y[p - 1], y[p], 2, 3, 4, 5);
        for (int p = 0; p < P; ++p)
        {
            const F4 ny = c0[p] * in[p] + z1[p];
            const F4 n1 = c1[p] * in[p] - f1[p] * ny + z2[p];
            const F4 n2 = c2[p] * in[p] - f2[p] * ny;
            if (edge)
            {
                const I4 sample = t - stageOf[p];
                const I4 on = (sample >= 0) & (sample < num);
                z1[p] = (F4) (((I4) n1 & on) | ((I4) z1[p] & ~on));
                z2[p] = (F4) (((I4) n2 & on) | ((I4) z2[p] & ~on));
            }
            else
            {
                z1[p] = n1;
                z2[p] = n2;
            }
            y[p] = ny;
        }
        const int s = t - (S - 1);
        if (s < 0)
            return;
        F4 v { y[P - 1][2], y[P - 1][3], 0.0f, 0.0f };
        if constexpr (withDouble)
        {
            const D2 din { (double) v[0], (double) v[1] };
            const D2 dy = d0 * din + w1;
            w1 = w2 + d1 * din - e1 * dy;
            w2 = d2 * din - e2 * dy;
            v = F4 { (float) dy[0], (float) dy[1], 0.0f, 0.0f };
        }
        xa[s] = v[0];
        xb[s] = v[1];
    };

    const int total = num + S - 1;
    const int head = std::min (S - 1, total);
    int t = 0;
    for (; t < head; ++t)
        step (t, true);
    for (; t < num; ++t)
        step (t, false);
    for (; t < total; ++t)
        step (t, true);

    for (int p = 0; p < P; ++p)
    {
        z1io[2 * p] = F4 { z1[p][0], z1[p][1], 0.0f, 0.0f };
        z1io[2 * p + 1] = F4 { z1[p][2], z1[p][3], 0.0f, 0.0f };
        z2io[2 * p] = F4 { z2[p][0], z2[p][1], 0.0f, 0.0f };
        z2io[2 * p + 1] = F4 { z2[p][2], z2[p][3], 0.0f, 0.0f };
    }
    w1io = w1;
    w2io = w2;
}

// Stages beyond the count (a padding stage when it is odd) are pass-throughs with zero state.
template <bool withDouble>
void runCascade (int count, const F4* b0, const F4* b1, const F4* b2, const F4* a1, const F4* a2, F4* z1, F4* z2,
                 D2 d0, D2 d1, D2 d2, D2 e1, D2 e2, D2& w1, D2& w2, float* xa, float* xb, int num) noexcept
{
    switch ((count + 1) / 2)
    {
        case 0: if constexpr (withDouble) wavefront<1, true> (b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num); break;
        case 1: wavefront<1, withDouble> (b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num); break;
        case 2: wavefront<2, withDouble> (b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num); break;
        case 3: wavefront<3, withDouble> (b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num); break;
        default: wavefront<4, withDouble> (b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num); break;
    }
}
} // namespace

void processStereoCascade (BiquadStage* stagesA, int countA, BiquadStage* stagesB, int countB,
                           DoubleBiquadStage* lastA, DoubleBiquadStage* lastB, float* xa, float* xb, int num) noexcept
{
    countA = std::clamp (countA, 0, kMaxStereoCascade);
    countB = std::clamp (countB, 0, kMaxStereoCascade);
    const int count = std::max (countA, countB);

    // Coefficients and state per stage, both channels side by side. A channel without the
    // stage gets a pass-through (y = x, state staying zero).
    F4 b0[kMaxStereoCascade], b1[kMaxStereoCascade], b2[kMaxStereoCascade], a1[kMaxStereoCascade],
        a2[kMaxStereoCascade], z1[kMaxStereoCascade], z2[kMaxStereoCascade];
    for (int k = 0; k < kMaxStereoCascade; ++k)
    {
        const BiquadStage pass;
        const BiquadStage& sa = k < countA ? stagesA[k] : pass;
        const BiquadStage& sb = k < countB ? stagesB[k] : pass;
        b0[k] = F4 { sa.b0, sb.b0, 0.0f, 0.0f };
        b1[k] = F4 { sa.b1, sb.b1, 0.0f, 0.0f };
        b2[k] = F4 { sa.order == 2 ? sa.b2 : 0.0f, sb.order == 2 ? sb.b2 : 0.0f, 0.0f, 0.0f };
        a1[k] = F4 { sa.a1, sb.a1, 0.0f, 0.0f };
        a2[k] = F4 { sa.order == 2 ? sa.a2 : 0.0f, sb.order == 2 ? sb.a2 : 0.0f, 0.0f, 0.0f };
        z1[k] = F4 { sa.s1, sb.s1, 0.0f, 0.0f };
        z2[k] = F4 { sa.order == 2 ? sa.s2 : 0.0f, sb.order == 2 ? sb.s2 : 0.0f, 0.0f, 0.0f };
    }

    const DBiqCoeffs passD;
    const DBiqCoeffs& ca = lastA != nullptr ? lastA->coeffs : passD;
    const DBiqCoeffs& cb = lastB != nullptr ? lastB->coeffs : passD;
    const bool withDouble = lastA != nullptr || lastB != nullptr;
    const D2 d0 { ca.c[0], cb.c[0] }, d1 { ca.c[1], cb.c[1] }, d2 { ca.c[2], cb.c[2] }, e1 { ca.c[3], cb.c[3] },
        e2 { ca.c[4], cb.c[4] };
    D2 w1 { lastA != nullptr ? lastA->s1 : 0.0, lastB != nullptr ? lastB->s1 : 0.0 };
    D2 w2 { lastA != nullptr ? lastA->s2 : 0.0, lastB != nullptr ? lastB->s2 : 0.0 };

    if (withDouble)
        runCascade<true> (count, b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num);
    else
        runCascade<false> (count, b0, b1, b2, a1, a2, z1, z2, d0, d1, d2, e1, e2, w1, w2, xa, xb, num);

    for (int k = 0; k < countA; ++k)
    {
        stagesA[k].s1 = flushState (z1[k][0]);
        stagesA[k].s2 = stagesA[k].order == 2 ? flushState (z2[k][0]) : 0.0f;
    }
    for (int k = 0; k < countB; ++k)
    {
        stagesB[k].s1 = flushState (z1[k][1]);
        stagesB[k].s2 = stagesB[k].order == 2 ? flushState (z2[k][1]) : 0.0f;
    }
    auto keep = [] (DoubleBiquadStage* d, double s1, double s2)
    {
        if (d == nullptr)
            return;
        // A non-finite input must not poison the stage for good: start again from silence.
        const bool finite = std::isfinite (s1) && std::isfinite (s2);
        d->s1 = finite ? s1 : 0.0;
        d->s2 = finite ? s2 : 0.0;
    };
    keep (lastA, w1[0], w2[0]);
    keep (lastB, w1[1], w2[1]);
}

} // namespace rindle
