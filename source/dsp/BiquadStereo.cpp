#include "dsp/Biquad.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace rindle
{

namespace
{
using D2 = double __attribute__ ((vector_size (16)));

float flushState (float v) noexcept
{
    return (v > 1.0e-8f && v < 3.0e38f) || (v < -1.0e-8f && v > -3.0e38f) ? v : 0.0f;
}

// Per-stage values of both channels side by side (index 2 k + channel), padded so that the
// widest vector of the last group of stages stays inside; and the double stage's values.
struct Flat
{
    alignas (32) float b0[2 * kMaxStereoCascade], b1[2 * kMaxStereoCascade], b2[2 * kMaxStereoCascade],
        a1[2 * kMaxStereoCascade], a2[2 * kMaxStereoCascade], z1[2 * kMaxStereoCascade], z2[2 * kMaxStereoCascade];
    D2 d0, d1, d2, e1, e2;
};

namespace v4
{
#define WF_TGT
using V = float __attribute__ ((vector_size (16)));
using IV = int __attribute__ ((vector_size (16)));
constexpr int W = 4;
#include "dsp/BiquadWavefront.inl"
#undef WF_TGT
} // namespace v4

#if RINDLE_X86_VARIANTS
// Eight lanes: four stages of both channels per vector. No FMA: the arithmetic stays that of
// process() on every processor.
namespace v8
{
# define WF_TGT __attribute__ ((target ("avx2")))
using V = float __attribute__ ((vector_size (32)));
using IV = int __attribute__ ((vector_size (32)));
constexpr int W = 8;
# include "dsp/BiquadWavefront.inl"
# undef WF_TGT
} // namespace v8
#endif
} // namespace

void processStereoCascade (BiquadStage* stagesA, int countA, BiquadStage* stagesB, int countB, DoubleBiquadStage* lastA,
                           DoubleBiquadStage* lastB, float* xa, float* xb, int num) noexcept
{
    countA = std::clamp (countA, 0, kMaxStereoCascade);
    countB = std::clamp (countB, 0, kMaxStereoCascade);
    const int count = std::max (countA, countB);

    // Coefficients and state per stage, both channels side by side. A channel without the
    // stage gets a pass-through (y = x, state staying zero).
    Flat f, st;
    for (int k = 0; k < kMaxStereoCascade; ++k)
    {
        const BiquadStage pass;
        const BiquadStage* both[2] { k < countA ? &stagesA[k] : &pass, k < countB ? &stagesB[k] : &pass };
        for (int c = 0; c < 2; ++c)
        {
            const BiquadStage& s = *both[c];
            const bool second = s.order == 2;
            f.b0[2 * k + c] = s.b0;
            f.b1[2 * k + c] = s.b1;
            f.b2[2 * k + c] = second ? s.b2 : 0.0f;
            f.a1[2 * k + c] = s.a1;
            f.a2[2 * k + c] = second ? s.a2 : 0.0f;
            st.z1[2 * k + c] = s.s1;
            st.z2[2 * k + c] = second ? s.s2 : 0.0f;
        }
    }

    const DBiqCoeffs passD;
    const DBiqCoeffs& ca = lastA != nullptr ? lastA->coeffs : passD;
    const DBiqCoeffs& cb = lastB != nullptr ? lastB->coeffs : passD;
    const bool withDouble = lastA != nullptr || lastB != nullptr;
    f.d0 = D2 { ca.c[0], cb.c[0] };
    f.d1 = D2 { ca.c[1], cb.c[1] };
    f.d2 = D2 { ca.c[2], cb.c[2] };
    f.e1 = D2 { ca.c[3], cb.c[3] };
    f.e2 = D2 { ca.c[4], cb.c[4] };
    D2 w1 { lastA != nullptr ? lastA->s1 : 0.0, lastB != nullptr ? lastB->s1 : 0.0 };
    D2 w2 { lastA != nullptr ? lastA->s2 : 0.0, lastB != nullptr ? lastB->s2 : 0.0 };

#if RINDLE_X86_VARIANTS
    // Wide vectors pay off from four stages on; below that the half-empty vector costs more.
    if (count > 2 && cpuHasAvx2())
        v8::cascade (count, f, xa, xb, num, st, w1, w2, withDouble);
    else
#endif
        v4::cascade (count, f, xa, xb, num, st, w1, w2, withDouble);

    for (int k = 0; k < countA; ++k)
    {
        stagesA[k].s1 = flushState (st.z1[2 * k]);
        stagesA[k].s2 = stagesA[k].order == 2 ? flushState (st.z2[2 * k]) : 0.0f;
    }
    for (int k = 0; k < countB; ++k)
    {
        stagesB[k].s1 = flushState (st.z1[2 * k + 1]);
        stagesB[k].s2 = stagesB[k].order == 2 ? flushState (st.z2[2 * k + 1]) : 0.0f;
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
