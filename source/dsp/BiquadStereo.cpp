#include "dsp/Biquad.h"

#include <algorithm>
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
    for (int k = 0; k < count; ++k)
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

    for (int i = 0; i < num; ++i)
    {
        F4 v { xa[i], xb[i], 0.0f, 0.0f };
        for (int k = 0; k < count; ++k)
        {
            const F4 in = v;
            const F4 y = b0[k] * in + z1[k];
            z1[k] = b1[k] * in - a1[k] * y + z2[k];
            z2[k] = b2[k] * in - a2[k] * y;
            v = y;
        }
        if (withDouble)
        {
            const D2 in { (double) v[0], (double) v[1] };
            const D2 y = d0 * in + w1;
            w1 = w2 + d1 * in - e1 * y;
            w2 = d2 * in - e2 * y;
            v = F4 { (float) y[0], (float) y[1], 0.0f, 0.0f };
        }
        xa[i] = v[0];
        xb[i] = v[1];
    }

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
