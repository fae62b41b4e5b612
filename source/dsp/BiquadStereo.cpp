#include "dsp/Biquad.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
# include <emmintrin.h>
#endif

namespace rindle
{

namespace
{
using D2 = double __attribute__ ((vector_size (16)));
using F4 = float __attribute__ ((vector_size (16)));

// Lanes 0 and 1 to double precision and back (the upper lanes of the result zero); one
// instruction each where the processor has one.
inline __attribute__ ((always_inline)) D2 widen2 (F4 v)
{
#if defined(__SSE2__)
    return (D2) _mm_cvtps_pd ((__m128) v);
#else
    return D2 { (double) v[0], (double) v[1] };
#endif
}

inline __attribute__ ((always_inline)) F4 narrow2 (D2 v)
{
#if defined(__SSE2__)
    return (F4) _mm_cvtpd_ps ((__m128d) v);
#else
    return F4 { (float) v[0], (float) v[1], 0.0f, 0.0f };
#endif
}

float flushState (float v) noexcept
{
    return (v >= kSmallestNormal && v < 3.0e38f) || (v <= -kSmallestNormal && v > -3.0e38f) ? v : 0.0f;
}

// Per-stage values of both channels side by side (index 2 k + channel), padded so that the
// widest vector of the last group of stages stays inside; and the double stage's values.
struct Flat
{
    alignas (32) float b0[2 * kMaxStereoCascade], b1[2 * kMaxStereoCascade], b2[2 * kMaxStereoCascade],
        a1[2 * kMaxStereoCascade], a2[2 * kMaxStereoCascade], z1[2 * kMaxStereoCascade], z2[2 * kMaxStereoCascade];
    D2 d0, d1, d2, e1, e2;
};

// A piece of a chain laid out for one pass: per float vector of W lanes, W / 2 elements of both
// channels side by side (index 2 slot + channel; slots without a stage pass through), and per
// vector the double-precision element that may follow it. `stage` and `last` say where each
// lane's state goes back to (null: a pass-through).
constexpr int kChainVectors = 8;
constexpr int kChainLanes = 8 * kChainVectors;
struct ChainLayout
{
    alignas (32) float b0[kChainLanes], b1[kChainLanes], b2[kChainLanes], a1[kChainLanes], a2[kChainLanes],
        z1[kChainLanes], z2[kChainLanes];
    BiquadStage* stage[kChainLanes];
    int numVectors = 0;
    bool hasDouble[kChainVectors];
    D2 d0[kChainVectors], d1[kChainVectors], d2[kChainVectors], e1[kChainVectors], e2[kChainVectors], w1[kChainVectors],
        w2[kChainVectors];
    DoubleBiquadStage* last[kChainVectors][2];
};

namespace v4
{
#define WF_TGT
using V = float __attribute__ ((vector_size (16)));
using IV = int __attribute__ ((vector_size (16)));
constexpr int W = 4;
#include "dsp/BiquadWavefront.inl"
#include "dsp/BiquadSections.inl"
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
# include "dsp/BiquadSections.inl"
# undef WF_TGT
} // namespace v8

// The same eight lanes with the 32 vector registers of AVX-512: a chain of several vectors keeps
// its state in registers instead of on the stack. This file is built without contraction into
// fused multiply-adds, so the arithmetic is still that of process().
namespace v8r
{
# define WF_TGT __attribute__ ((target ("avx2,avx512f,avx512vl")))
using V = float __attribute__ ((vector_size (32)));
using IV = int __attribute__ ((vector_size (32)));
constexpr int W = 8;
# include "dsp/BiquadWavefront.inl"
# include "dsp/BiquadSections.inl"
# undef WF_TGT
} // namespace v8r

bool cpuHasAvx512Vl() noexcept { return cpu::detect().avx512; }
#endif
} // namespace

struct StereoChainAccess
{
    static void put (ChainLayout& c, int lane, BiquadStage* s) noexcept
    {
        c.stage[lane] = s;
        if (s == nullptr)
            return;
        const bool second = s->order == 2;
        c.b0[lane] = s->b0;
        c.b1[lane] = s->b1;
        c.b2[lane] = second ? s->b2 : 0.0f;
        c.a1[lane] = s->a1;
        c.a2[lane] = second ? s->a2 : 0.0f;
        c.z1[lane] = s->s1;
        c.z2[lane] = second ? s->s2 : 0.0f;
    }

    static void keep (BiquadStage* s, float z1, float z2) noexcept
    {
        if (s == nullptr)
            return;
        s->s1 = flushState (z1);
        s->s2 = s->order == 2 ? flushState (z2) : 0.0f;
    }
};

namespace
{
void clearVector (ChainLayout& c, int p, int lanes) noexcept
{
    for (int l = lanes * p; l < lanes * (p + 1); ++l)
    {
        c.b0[l] = 1.0f;
        c.b1[l] = c.b2[l] = c.a1[l] = c.a2[l] = c.z1[l] = c.z2[l] = 0.0f;
        c.stage[l] = nullptr;
    }
    c.hasDouble[p] = false;
    c.last[p][0] = c.last[p][1] = nullptr;
}

// Lays out sections from `first` on into vectors of `lanes` lanes, as many as fit; returns the
// first section left out.
int layOut (ChainLayout& c, const StereoSection* sections, int first, int count, int lanes) noexcept
{
    const int perVector = lanes / 2;
    int vectors = 0, used = 0; // used: slots taken in the last vector
    int i = first;
    for (; i < count; ++i)
    {
        const StereoSection& sec = sections[i];
        if (sec.isDouble)
        {
            if (sec.da == nullptr && sec.db == nullptr)
                continue;
            // A double element follows a vector; right at the start or after another double
            // element it gets a vector of pass-throughs of its own.
            if (vectors == 0 || (used == perVector && c.hasDouble[vectors - 1]))
            {
                if (vectors == kChainVectors)
                    break;
                clearVector (c, vectors++, lanes);
            }
            used = perVector;
            const int p = vectors - 1;
            c.hasDouble[p] = true;
            c.last[p][0] = sec.da;
            c.last[p][1] = sec.db;
            const DBiqCoeffs pass;
            const DBiqCoeffs& ca = sec.da != nullptr ? sec.da->coeffs : pass;
            const DBiqCoeffs& cb = sec.db != nullptr ? sec.db->coeffs : pass;
            c.d0[p] = D2 { ca.c[0], cb.c[0] };
            c.d1[p] = D2 { ca.c[1], cb.c[1] };
            c.d2[p] = D2 { ca.c[2], cb.c[2] };
            c.e1[p] = D2 { ca.c[3], cb.c[3] };
            c.e2[p] = D2 { ca.c[4], cb.c[4] };
            c.w1[p] = D2 { sec.da != nullptr ? sec.da->s1 : 0.0, sec.db != nullptr ? sec.db->s1 : 0.0 };
            c.w2[p] = D2 { sec.da != nullptr ? sec.da->s2 : 0.0, sec.db != nullptr ? sec.db->s2 : 0.0 };
            continue;
        }
        if (sec.a == nullptr && sec.b == nullptr)
            continue;
        if (vectors == 0 || used == perVector)
        {
            if (vectors == kChainVectors)
                break;
            clearVector (c, vectors++, lanes);
            used = 0;
        }
        const int lane = lanes * (vectors - 1) + 2 * used;
        StereoChainAccess::put (c, lane, sec.a);
        StereoChainAccess::put (c, lane + 1, sec.b);
        ++used;
    }
    c.numVectors = vectors;
    return i;
}

void keepDouble (DoubleBiquadStage* d, double s1, double s2) noexcept
{
    if (d == nullptr)
        return;
    // A non-finite input must not poison the stage for good: start again from silence.
    const bool finite = std::isfinite (s1) && std::isfinite (s2);
    d->s1 = finite ? s1 : 0.0;
    d->s2 = finite ? s2 : 0.0;
}
} // namespace

void processStereoChain (const StereoSection* sections, int count, float* xa, float* xb, int num) noexcept
{
    if (num <= 0 || sections == nullptr)
        return;
#if RINDLE_X86_VARIANTS
    const bool wide = cpuHasAvx2();
#else
    const bool wide = false;
#endif
    const int lanes = wide ? 8 : 4;
    ChainLayout c;
    for (int first = 0; first < count;)
    {
        const int next = layOut (c, sections, first, count, lanes);
        first = next;
        if (c.numVectors == 0)
            continue;
#if RINDLE_X86_VARIANTS
        if (wide && cpuHasAvx512Vl())
            v8r::chain (c, xa, xb, num);
        else if (wide)
            v8::chain (c, xa, xb, num);
        else
#endif
            v4::chain (c, xa, xb, num);
        for (int l = 0; l < lanes * c.numVectors; ++l)
            StereoChainAccess::keep (c.stage[l], c.z1[l], c.z2[l]);
        for (int p = 0; p < c.numVectors; ++p)
            if (c.hasDouble[p])
            {
                keepDouble (c.last[p][0], c.w1[p][0], c.w2[p][0]);
                keepDouble (c.last[p][1], c.w1[p][1], c.w2[p][1]);
            }
    }
}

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
    if (count > 2 && cpuHasAvx512Vl())
        v8r::cascade (count, f, xa, xb, num, st, w1, w2, withDouble);
    else if (count > 2 && cpuHasAvx2())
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
