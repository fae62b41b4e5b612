// Kernel bodies of the neural engines, written once over a vector type and compiled once per
// instruction-set variant. NnKernels.cpp includes this file several times, each time inside its
// own namespace, after defining there:
//   NN_TGT   the function attribute that enables the variant's instructions (may be empty);
//   struct V the vector operations of the variant (type T, width W, arithmetic, selects, ...).
// No include guard on purpose; include nothing here (the includer has done so already).

#define NN_INL NN_TGT inline __attribute__ ((always_inline))

using VT = V::T;

// ----------------------------------------------------------------------------------------------
// Element functions

NN_INL VT vRatTanh (VT u)
{
    const VT u2 = V::mul (u, u);
    const VT num = V::mul (u, V::add (u2, V::set1 (27.0f)));
    const VT den = V::fmadd (u2, V::set1 (9.0f), V::set1 (27.0f));
    VT r = V::div (num, den);
    r = V::selectGt (u, V::set1 (4.0f), V::set1 (1.0f), r);
    r = V::selectLt (u, V::set1 (-4.0f), V::set1 (-1.0f), r);
    return r;
}

NN_INL VT vRatSigmoid (VT v)
{
    const VT w = V::mul (v, V::set1 (0.5f));
    const VT w2 = V::mul (w, w);
    const VT num = V::mul (V::mul (V::set1 (0.25f), v), V::add (w2, V::set1 (27.0f)));
    const VT den = V::fmadd (w2, V::set1 (9.0f), V::set1 (27.0f));
    VT r = V::add (V::div (num, den), V::set1 (0.5f));
    r = V::selectGt (w, V::set1 (4.0f), V::set1 (1.0f), r);
    r = V::selectLt (w, V::set1 (-4.0f), V::set1 (0.0f), r);
    return r;
}

// e^-v, accurate to about 2 ulp, for |v| <= 87 (the callers limit their arguments so that no
// result is subnormal; beyond that range the exponent scaling below is not valid). Range
// reduction -v = n ln2 + r with |r| <= ln2/2; n is rounded in the same step as the multiply by
// adding 1.5 * 2^23, which leaves the nearest integer in the float (valid while |n| < 2^22).
// The reduction and the polynomial are written for -r (held in rn), which saves negating v:
// each step is the exact mirror of the one it replaces, so the value is that of e^x at x = -v.
// The polynomial p0 - p1 rn + p2 rn^2 - ... - p5 rn^5 is evaluated in Estrin's form (three
// independent pairs, then two steps in z = rn^2): as many multiply-adds as Horner's form but
// three in sequence instead of five, which shortens every activation on the recurrence's path.
NN_INL VT vExpNeg (VT v)
{
    const VT magic = V::set1 (12582912.0f);
    const VT n = V::sub (V::fmadd (v, V::set1 (-1.44269504088896341f), magic), magic);
    VT rn = V::fmadd (n, V::set1 (0.693359375f), v);
    rn = V::fmadd (n, V::set1 (-2.12194440e-4f), rn);
    const VT z = V::mul (rn, rn);
    const VT p01 = V::fnmadd (V::set1 (1.6666665459e-1f), rn, V::set1 (5.0000001201e-1f));
    const VT p23 = V::fnmadd (V::set1 (8.3334519073e-3f), rn, V::set1 (4.1665795894e-2f));
    const VT p45 = V::fnmadd (V::set1 (1.9875691500e-4f), rn, V::set1 (1.3981999507e-3f));
    VT y = V::fmadd (V::fmadd (p45, z, p23), z, p01);
    y = V::fmsub (y, z, rn);
    y = V::add (y, V::set1 (1.0f));
    return V::scaleByPow2 (y, n);
}

// Logistic sigmoid 1 / (1 + e^-v). The argument is limited to +-80 so that no result is subnormal.
NN_INL VT vSigmoid (VT v)
{
    v = V::min (V::max (v, V::set1 (-80.0f)), V::set1 (80.0f));
    const VT e = vExpNeg (v);
    return V::div (V::set1 (1.0f), V::add (V::set1 (1.0f), e));
}

// tanh(v) = sign(v) (1 - e) / (1 + e) with e = e^(-2|v|).
NN_INL VT vTanh (VT v)
{
    const VT a = V::min (V::abs (v), V::set1 (40.0f));
    const VT e = vExpNeg (V::add (a, a));
    const VT t = V::div (V::sub (V::set1 (1.0f), e), V::add (V::set1 (1.0f), e));
    return V::copySignOfNonNegative (t, v);
}

// The denominator 1 + e^-v of the logistic sigmoid (the sigmoid is its reciprocal), with the
// argument limited as in vSigmoid.
NN_INL VT vSigmoidDenominator (VT v)
{
    v = V::min (V::max (v, V::set1 (-80.0f)), V::set1 (80.0f));
    return V::add (V::set1 (1.0f), vExpNeg (v));
}

// tanh(v) / d for d >= 1 in one division: sign(v) (1 - e) / ((1 + e) d). With d the denominator
// of a sigmoid this is the product of the two activations; d <= 1 + e^80 and 1 + e <= 2 keep
// the product far from overflow.
NN_INL VT vTanhOver (VT v, VT d)
{
    const VT a = V::min (V::abs (v), V::set1 (40.0f));
    const VT e = vExpNeg (V::add (a, a));
    const VT t = V::div (V::sub (V::set1 (1.0f), e), V::mul (V::add (V::set1 (1.0f), e), d));
    return V::copySignOfNonNegative (t, v);
}

// ----------------------------------------------------------------------------------------------
// FiLM layer. RG row vectors x NO outputs are accumulated in registers per pass; every row gets
// the same operations in the same order whatever its position, so equal inputs give equal
// outputs (silence primes to an exact zero).

// With Keep, the rows read from src are also written to keep (plane stride keepStride).
template <int Cp, size_t RG, size_t NO, bool Keep = false>
NN_INL void filmAccumulate (VT (&acc)[RG][NO], const float* src, int srcStride, const float* weight, int o0,
                            float* keep = nullptr, int keepStride = 0)
{
    for (int k = 0; k < Cp; ++k)
    {
        const float* s = src + k * srcStride;
        VT x[RG];
#pragma GCC unroll 4
        for (size_t r = 0; r < RG; ++r)
            x[r] = V::load (s + static_cast<int> (r) * V::W);
        if constexpr (Keep)
        {
#pragma GCC unroll 4
            for (size_t r = 0; r < RG; ++r)
                V::store (keep + k * keepStride + static_cast<int> (r) * V::W, x[r]);
        }
        const float* w = weight + k * Cp + o0;
#pragma GCC unroll 16
        for (size_t o = 0; o < NO; ++o)
        {
            const VT wv = V::set1 (w[o]);
#pragma GCC unroll 4
            for (size_t r = 0; r < RG; ++r)
                acc[r][o] = V::fmadd (x[r], wv, acc[r][o]);
        }
    }
}

template <int Cp, size_t RG, size_t NO, bool Skip, bool Keep>
NN_TGT void filmLayerImpl (const FilmLayerArgs& a)
{
    constexpr int rowsPerGroup = V::W * static_cast<int> (RG);
    const int groups = (a.rows + rowsPerGroup - 1) / rowsPerGroup;

    for (int g = 0; g < groups; ++g)
    {
        const int t0 = g * rowsPerGroup;

        for (int o0 = 0; o0 < Cp; o0 += static_cast<int> (NO))
        {
            VT acc[RG][NO];
#pragma GCC unroll 16
            for (size_t o = 0; o < NO; ++o)
            {
                const VT b = V::set1 (a.bias[o0 + static_cast<int> (o)]);
#pragma GCC unroll 4
                for (size_t r = 0; r < RG; ++r)
                    acc[r][o] = b;
            }

            filmAccumulate<Cp, RG, NO> (acc, a.oldTap + t0, a.oldStride, a.weight, o0);
            // The current frames go to keepCur in the last pass over the outputs, after every
            // pass has read the older frames of these rows (keepCur may be where those are).
            if (Keep && o0 + static_cast<int> (NO) == Cp)
                filmAccumulate<Cp, RG, NO, Keep> (acc, a.cur + t0, a.stride, a.weight + Cp * Cp, o0, a.keepCur + t0,
                                                  a.keepStride);
            else
                filmAccumulate<Cp, RG, NO> (acc, a.cur + t0, a.stride, a.weight + Cp * Cp, o0);

#pragma GCC unroll 16
            for (size_t o = 0; o < NO; ++o)
            {
                const int c = o0 + static_cast<int> (o);
                const VT gm = V::set1 (a.gamma[c]);
                const VT bt = V::set1 (a.beta[c]);
#pragma GCC unroll 4
                for (size_t r = 0; r < RG; ++r)
                {
                    const int idx = c * a.stride + t0 + static_cast<int> (r) * V::W;
                    const VT act = vRatTanh (V::fmadd (gm, acc[r][o], bt));
                    V::store (a.out + idx, V::add (V::load (a.cur + idx), act));
                    if constexpr (Skip)
                        V::store (a.skip + idx, V::add (V::load (a.skip + idx), act));
                }
            }
        }
    }
}

// ----------------------------------------------------------------------------------------------
// General planar product with bias (and optional addend and rectification); nOut multiple of 8.

template <size_t RG>
NN_TGT void matmulImpl (const MatArgs& a)
{
    constexpr size_t NO = 8;
    constexpr int rowsPerGroup = V::W * static_cast<int> (RG);
    const int groups = (a.rows + rowsPerGroup - 1) / rowsPerGroup;
    const int kTotal = a.ka + a.kb;

    for (int g = 0; g < groups; ++g)
    {
        const int t0 = g * rowsPerGroup;

        for (int o0 = 0; o0 < a.nOut; o0 += static_cast<int> (NO))
        {
            VT acc[RG][NO];
#pragma GCC unroll 8
            for (size_t o = 0; o < NO; ++o)
            {
                const VT b = V::set1 (a.bias != nullptr ? a.bias[o0 + static_cast<int> (o)] : 0.0f);
#pragma GCC unroll 4
                for (size_t r = 0; r < RG; ++r)
                    acc[r][o] = a.addend != nullptr ? V::add (V::load (a.addend + (o0 + static_cast<int> (o)) * a.stride
                                                                       + t0 + static_cast<int> (r) * V::W),
                                                              b)
                                                    : b;
            }

            for (int k = 0; k < kTotal; ++k)
            {
                const float* s = k < a.ka ? a.xa + k * a.xaStride + t0 : a.xb + (k - a.ka) * a.stride + t0;
                VT x[RG];
#pragma GCC unroll 4
                for (size_t r = 0; r < RG; ++r)
                    x[r] = V::load (s + static_cast<int> (r) * V::W);
                const float* w = a.weight + k * a.nOut + o0;
#pragma GCC unroll 8
                for (size_t o = 0; o < NO; ++o)
                {
                    const VT wv = V::set1 (w[o]);
#pragma GCC unroll 4
                    for (size_t r = 0; r < RG; ++r)
                        acc[r][o] = V::fmadd (x[r], wv, acc[r][o]);
                }
            }

#pragma GCC unroll 8
            for (size_t o = 0; o < NO; ++o)
            {
#pragma GCC unroll 4
                for (size_t r = 0; r < RG; ++r)
                {
                    VT v = acc[r][o];
                    if (a.relu)
                        v = V::max (v, V::zero());
                    V::store (a.out + (o0 + static_cast<int> (o)) * a.stride + t0 + static_cast<int> (r) * V::W, v);
                }
            }
        }
    }
}

NN_TGT void gatedActImpl (const GatedActArgs& a)
{
    const int vecs = (a.rows + V::W - 1) / V::W;
    for (int c = 0; c < a.cp; ++c)
    {
        const float* th = a.conv + c * a.stride;
        const float* sg = a.conv + (a.cp + c) * a.stride;
        float* act = a.act + c * a.stride;
        float* skip = a.skip != nullptr ? a.skip + c * a.stride : nullptr;
        for (int i = 0; i < vecs; ++i)
        {
            const int t = static_cast<int> (i) * V::W;
            const VT v = V::mul (vRatTanh (V::load (th + t)), vRatSigmoid (V::load (sg + t)));
            V::store (act + t, v);
            if (skip != nullptr)
                V::store (skip + t, V::add (V::load (skip + t), v));
        }
    }
}

// ----------------------------------------------------------------------------------------------
// Input projection: the limited, scaled input once per row, then one product and one sum per
// plane. The product is kept from being fused with the sum (see InputProjArgs).

NN_TGT void inputProjImpl (const InputProjArgs& a)
{
    const VT limit = V::set1 (kInputLimit);
    const VT scale = V::set1 (a.scale);
    for (int t = 0; t < a.rows; t += V::W)
    {
        // x is finite, so min and max limit it exactly as limitInput does.
        const VT xs = V::mul (V::min (V::max (V::load (a.x + t), V::sub (V::zero(), limit)), limit), scale);
        for (int c = 0; c < a.cp; ++c)
        {
            VT p = V::mul (V::set1 (a.weight[c]), xs);
            V::keepInRegister (p);
            V::store (a.out + c * a.stride + t, V::add (p, V::set1 (a.bias[c])));
        }
    }
}

NN_TGT void headImpl (const HeadArgs& a)
{
    const VT norm = V::set1 (a.normFactor);
    const VT gain = V::set1 (a.outputGain);
    const VT offset = V::set1 (a.offset);
    const int full = a.rows / V::W;

    for (int i = 0; i <= full; ++i)
    {
        const int t = static_cast<int> (i) * V::W;
        if (t >= a.rows)
            break;
        VT y = V::set1 (a.bias);
        for (int c = 0; c < a.channels; ++c)
            y = V::fmadd (V::set1 (a.weight[c]), V::load (a.f + c * a.stride + t), y);
        const VT o = V::sub (V::mul (V::fmadd (y, norm, V::load (a.dry + t)), gain), offset);
        if (i < full)
        {
            V::storeu (a.out + t, o);
        }
        else
        {
            alignas (64) float tmp[V::W];
            V::store (tmp, o);
            for (int j = 0; t + j < a.rows; ++j)
                a.out[t + j] = tmp[j];
        }
    }
}

// ----------------------------------------------------------------------------------------------
// LSTM: gate pre-activations for NA vectors of gate rows, accumulated in registers.
//
// The recurrent matrix (48 x 192 floats for the shipped models) is larger than the level-1 data
// cache, so a walk over it in one direction every sample finds none of it there. Alternate
// samples walk it backwards: each sample then starts on the rows the previous one ended with.
// The sum order differs between the two directions, so the outputs differ in the last bits from
// a one-direction walk; the direction follows the channel's sample count (LstmArgs::phase), so
// the result does not depend on how the samples are split into blocks.

template <size_t NA>
NN_INL void lstmGateSums (const LstmArgs& a, const float* h, VT xv, int off, VT (&acc)[NA], bool backward)
{
    const int g4 = 4 * a.hp;
#pragma GCC unroll 12
    for (size_t i = 0; i < NA; ++i)
        acc[i] = V::fmadd (V::load (a.wIh + off + static_cast<int> (i) * V::W), xv,
                           V::load (a.gateBias + off + static_cast<int> (i) * V::W));

    const int last = a.hidden - 1;
    const float* row = a.wHhT + off + (backward ? last * g4 : 0);
    const float* hj = h + (backward ? last : 0);
    const int rowStride = backward ? -g4 : g4;
    const int hStride = backward ? -1 : 1;
    for (int j = 0; j <= last; ++j, row += rowStride, hj += hStride)
    {
        const VT hv = V::set1 (*hj);
#pragma GCC unroll 12
        for (size_t i = 0; i < NA; ++i)
            acc[i] = V::fmadd (hv, V::load (row + static_cast<int> (i) * V::W), acc[i]);
    }
}

template <size_t NA>
NN_INL void lstmGateChunk (const LstmArgs& a, const float* h, VT xv, int off, float* gates, bool backward)
{
    VT acc[NA];
    lstmGateSums<NA> (a, h, xv, off, acc, backward);
#pragma GCC unroll 12
    for (size_t i = 0; i < NA; ++i)
        V::store (gates + off + static_cast<int> (i) * V::W, acc[i]);
}

template <size_t NA>
NN_INL void lstmGateSums2 (const LstmArgs& a, const float* h0, const float* h1, VT x0, VT x1, int off, VT (&acc0)[NA],
                           VT (&acc1)[NA], bool backward)
{
    const int g4 = 4 * a.hp;
#pragma GCC unroll 12
    for (size_t i = 0; i < NA; ++i)
    {
        const VT w = V::load (a.wIh + off + static_cast<int> (i) * V::W);
        const VT b = V::load (a.gateBias + off + static_cast<int> (i) * V::W);
        acc0[i] = V::fmadd (w, x0, b);
        acc1[i] = V::fmadd (w, x1, b);
    }

    const int last = a.hidden - 1;
    const int first = backward ? last : 0;
    const float* row = a.wHhT + off + first * g4;
    const int rowStride = backward ? -g4 : g4;
    const int hStride = backward ? -1 : 1;
    for (int j = 0, k = first; j <= last; ++j, row += rowStride, k += hStride)
    {
        const VT hj0 = V::set1 (h0[k]);
        const VT hj1 = V::set1 (h1[k]);
#pragma GCC unroll 12
        for (size_t i = 0; i < NA; ++i)
        {
            // One load for both channels: left alone, the compiler folds the load into each
            // multiply-add, and the doubled loads, not the multiply-adds, then set the pace.
            VT w = V::load (row + static_cast<int> (i) * V::W);
            V::keepInRegister (w);
            acc0[i] = V::fmadd (hj0, w, acc0[i]);
            acc1[i] = V::fmadd (hj1, w, acc1[i]);
        }
    }
}

template <size_t NA>
NN_INL void lstmGateChunk2 (const LstmArgs& a, const float* h0, const float* h1, VT x0, VT x1, int off, float* gates0,
                            float* gates1, bool backward)
{
    VT acc0[NA], acc1[NA];
    lstmGateSums2<NA> (a, h0, h1, x0, x1, off, acc0, acc1, backward);
#pragma GCC unroll 12
    for (size_t i = 0; i < NA; ++i)
    {
        V::store (gates0 + off + static_cast<int> (i) * V::W, acc0[i]);
        V::store (gates1 + off + static_cast<int> (i) * V::W, acc1[i]);
    }
}

// Gates of one channel for all 4 hp rows.
NN_INL void lstmGates (const LstmArgs& a, const float* h, float x, float* gates, bool backward)
{
    const int vecs = 4 * a.hp / V::W;
    const VT xv = V::set1 (x);
    int v0 = 0;
    for (; v0 + static_cast<int> (kLstmNA) <= vecs; v0 += static_cast<int> (kLstmNA))
        lstmGateChunk<kLstmNA> (a, h, xv, v0 * V::W, gates, backward);
    for (; v0 + 4 <= vecs; v0 += 4)
        lstmGateChunk<4> (a, h, xv, v0 * V::W, gates, backward);
    for (; v0 < vecs; ++v0)
        lstmGateChunk<1> (a, h, xv, v0 * V::W, gates, backward);
}

NN_INL void lstmGatesPair (const LstmArgs& a, const float* h0, const float* h1, float x0, float x1, float* gates0,
                           float* gates1, bool backward)
{
    const int vecs = 4 * a.hp / V::W;
    const VT xv0 = V::set1 (x0);
    const VT xv1 = V::set1 (x1);
    int v0 = 0;
    for (; v0 + static_cast<int> (kLstmPairNA) <= vecs; v0 += static_cast<int> (kLstmPairNA))
        lstmGateChunk2<kLstmPairNA> (a, h0, h1, xv0, xv1, v0 * V::W, gates0, gates1, backward);
    for (; v0 + 2 <= vecs; v0 += 2)
        lstmGateChunk2<2> (a, h0, h1, xv0, xv1, v0 * V::W, gates0, gates1, backward);
    for (; v0 < vecs; ++v0)
        lstmGateChunk2<1> (a, h0, h1, xv0, xv1, v0 * V::W, gates0, gates1, backward);
}

// The gate activations of all units, in place: sigmoid for the input, forget and output gates,
// tanh for the cell gate. They depend on nothing but the pre-activations, so done here in one
// pass their long chains of dependent operations overlap; interleaved with the cell updates
// (which wait for them), the out-of-order window held only a unit vector or two at a time.
NN_INL void lstmActivate (const LstmArgs& a, float* gates)
{
    const int hp = a.hp;
    for (int m = 0; m < hp; m += V::W)
    {
        V::store (gates + m, vSigmoid (V::load (gates + m)));
        V::store (gates + hp + m, vSigmoid (V::load (gates + hp + m)));
        V::store (gates + 2 * hp + m, vTanh (V::load (gates + 2 * hp + m)));
        V::store (gates + 3 * hp + m, vSigmoid (V::load (gates + 3 * hp + m)));
    }
}

// Cell state update of one vector of units from the product gi = g i and the forget gate (with
// the rate adaptation); returns the new cell values, stored.
NN_INL VT lstmCellFrom (const LstmArgs& a, VT gi, VT fg, float* c, int m)
{
    const VT one = V::set1 (1.0f);

    VT fp = fg;
    if (a.sqrtSteps > 0 || a.fractionalRate)
    {
        if (a.sqrtSteps > 0)
        {
            for (int s = 0; s < a.sqrtSteps; ++s)
                fp = V::sqrt (fp);
        }
        else
        {
            alignas (64) float tmp[V::W];
            V::store (tmp, fg);
            for (int j = 0; j < V::W; ++j)
                tmp[j] = std::pow (tmp[j], a.forgetExponent);
            fp = V::load (tmp);
        }
        const VT omf = V::sub (one, fg);
        const VT q = V::selectGt (omf, V::set1 (1.0e-6f), V::div (V::sub (one, fp), omf), V::set1 (a.forgetExponent));
        gi = V::mul (gi, q);
    }

    VT cv = V::load (c + m);
    cv = V::fmadd (fp, cv, gi);
    V::store (c + m, cv);
    return cv;
}

// Cell update of one vector of units from the activated gates; returns the read-out
// contribution accumulated onto yAcc.
NN_INL VT lstmUnitsFrom (const LstmArgs& a, VT ig, VT fg, VT gg, VT og, float* h, float* c, int m, VT yAcc)
{
    const VT cv = lstmCellFrom (a, V::mul (gg, ig), fg, c, m);
    const VT hv = V::mul (vTanh (cv), og);
    V::store (h + m, hv);
    return V::fmadd (V::load (a.wLin + m), hv, yAcc);
}

NN_INL VT lstmUnits (const LstmArgs& a, const float* gates, float* h, float* c, int m, VT yAcc)
{
    const int hp = a.hp;
    return lstmUnitsFrom (a, V::load (gates + m), V::load (gates + hp + m), V::load (gates + 2 * hp + m),
                          V::load (gates + 3 * hp + m), h, c, m, yAcc);
}

NN_INL float lstmOutput (const LstmArgs& a, VT yAcc, float dry)
{
    const float y = a.bLin + V::hsum (yAcc);
    return (y * a.normFactor + dry) * a.outputGain - a.silenceOffset;
}

// The gate activations of accumulators that hold all 4 hp gate rows of one channel (see
// lstmActivate for the order), in the form lstmUnitsInRegisters takes them: the input and cell
// gates as their product i g (one division for both), the forget gate, and the output gate as
// the denominator of its sigmoid (divided out together with tanh(c)). The divider, busy for
// many cycles per vector division, sets the pace of this phase: 9 divisions per 48 units
// instead of 15. The products round differently from the separate forms (last bits).
template <size_t NA>
NN_INL void lstmActivateInRegisters (VT (&acc)[NA])
{
    constexpr int U = static_cast<int> (NA) / 4; // unit vectors
#pragma GCC unroll 4
    for (int m = 0; m < U; ++m)
    {
        acc[2 * U + m] = vTanhOver (acc[2 * U + m], vSigmoidDenominator (acc[m]));
        acc[U + m] = vSigmoid (acc[U + m]);
        acc[3 * U + m] = vSigmoidDenominator (acc[3 * U + m]);
    }
}

// Cell update of one vector of units from lstmActivateInRegisters' forms (gi = i g, the forget
// gate, od = the output gate's denominator); returns the read-out contribution added to yAcc.
NN_INL VT lstmUnitsInRegisters (const LstmArgs& a, VT gi, VT fg, VT od, float* h, float* c, int m, VT yAcc)
{
    const VT cv = lstmCellFrom (a, gi, fg, c, m);
    const VT hv = vTanhOver (cv, od);
    V::store (h + m, hv);
    return V::fmadd (V::load (a.wLin + m), hv, yAcc);
}

// One channel whose gate rows fill exactly the accumulators of one walk (H = 48 with 16-float
// vectors): the gates are activated and used straight from the registers, without the round
// trip through the scratch buffer (which also leaves more of the level-1 cache to the matrix),
// and with fewer divisions (lstmActivateInRegisters), so its results differ from the general
// form's in the last bits. The one- and two-channel passes both use this form, so a channel
// gets the same values from either.
NN_INL void lstmRunInRegisters (const LstmArgs& a, float* h, float* c, const float* in, float* out, int n)
{
    constexpr int U = static_cast<int> (kLstmNA) / 4; // unit vectors
    for (int t = 0; t < n; ++t)
    {
        const float dry = sanitiseSample (in[t]);
        VT acc[kLstmNA];
        lstmGateSums<kLstmNA> (a, h, V::set1 (limitInput (dry) * a.inputScale), 0, acc, ((a.phase + t) & 1) != 0);
        lstmActivateInRegisters (acc);
        VT yAcc = V::zero();
#pragma GCC unroll 4
        for (int m = 0; m < U; ++m)
            yAcc = lstmUnitsInRegisters (a, acc[2 * U + m], acc[U + m], acc[3 * U + m], h, c, m * V::W, yAcc);
        out[t] = lstmOutput (a, yAcc, dry);
    }
}

NN_TGT void lstmRunImpl (const LstmArgs& a, float* h, float* c, const float* in, float* out, int n)
{
    if (kLstmNA % 4 == 0 && 4 * a.hp == static_cast<int> (kLstmNA) * V::W)
    {
        lstmRunInRegisters (a, h, c, in, out, n);
        return;
    }
    for (int t = 0; t < n; ++t)
    {
        const float dry = sanitiseSample (in[t]);
        lstmGates (a, h, limitInput (dry) * a.inputScale, a.gates, ((a.phase + t) & 1) != 0);
        lstmActivate (a, a.gates);
        VT yAcc = V::zero();
        for (int m = 0; m < a.hp; m += V::W)
            yAcc = lstmUnits (a, a.gates, h, c, m, yAcc);
        out[t] = lstmOutput (a, yAcc, dry);
    }
}

// Two channels at once: the weight loads are shared and the two independent recurrences
// interleave, hiding each other's latency. Each channel gets exactly the operations of the
// one-channel form.
NN_INL void lstmRunPairInRegisters (const LstmArgs& a, float* h0, float* c0, float* h1, float* c1, const float* in0,
                                    const float* in1, float* out0, float* out1, int n)
{
    constexpr int U = static_cast<int> (kLstmPairNA) / 4;
    for (int t = 0; t < n; ++t)
    {
        const float dry0 = sanitiseSample (in0[t]);
        const float dry1 = sanitiseSample (in1[t]);
        VT acc0[kLstmPairNA], acc1[kLstmPairNA];
        lstmGateSums2<kLstmPairNA> (a, h0, h1, V::set1 (limitInput (dry0) * a.inputScale),
                                    V::set1 (limitInput (dry1) * a.inputScale), 0, acc0, acc1,
                                    ((a.phase + t) & 1) != 0);
        lstmActivateInRegisters (acc0);
        lstmActivateInRegisters (acc1);
        VT y0 = V::zero();
        VT y1 = V::zero();
#pragma GCC unroll 4
        for (int m = 0; m < U; ++m)
        {
            y0 = lstmUnitsInRegisters (a, acc0[2 * U + m], acc0[U + m], acc0[3 * U + m], h0, c0, m * V::W, y0);
            y1 = lstmUnitsInRegisters (a, acc1[2 * U + m], acc1[U + m], acc1[3 * U + m], h1, c1, m * V::W, y1);
        }
        out0[t] = lstmOutput (a, y0, dry0);
        out1[t] = lstmOutput (a, y1, dry1);
    }
}

NN_TGT void lstmRunPairImpl (const LstmArgs& a, float* h0, float* c0, float* h1, float* c1, const float* in0,
                             const float* in1, float* out0, float* out1, int n)
{
    if (kLstmPairNA % 4 == 0 && 4 * a.hp == static_cast<int> (kLstmPairNA) * V::W)
    {
        lstmRunPairInRegisters (a, h0, c0, h1, c1, in0, in1, out0, out1, n);
        return;
    }
    float* gates0 = a.gates;
    float* gates1 = a.gates + 4 * a.hp;
    for (int t = 0; t < n; ++t)
    {
        const float dry0 = sanitiseSample (in0[t]);
        const float dry1 = sanitiseSample (in1[t]);
        lstmGatesPair (a, h0, h1, limitInput (dry0) * a.inputScale, limitInput (dry1) * a.inputScale, gates0, gates1,
                       ((a.phase + t) & 1) != 0);
        lstmActivate (a, gates0);
        lstmActivate (a, gates1);
        VT y0 = V::zero();
        VT y1 = V::zero();
        for (int m = 0; m < a.hp; m += V::W)
        {
            y0 = lstmUnits (a, gates0, h0, c0, m, y0);
            y1 = lstmUnits (a, gates1, h1, c1, m, y1);
        }
        out0[t] = lstmOutput (a, y0, dry0);
        out1[t] = lstmOutput (a, y1, dry1);
    }
}

// ----------------------------------------------------------------------------------------------

inline void fillTable (KernelTable& k)
{
    k.filmLayer8 = [] (const FilmLayerArgs& a)
    {
        if (a.keepCur != nullptr)
        {
            if (a.skip != nullptr)
                filmLayerImpl<8, kFilm8RG, kFilm8NO, true, true> (a);
            else
                filmLayerImpl<8, kFilm8RG, kFilm8NO, false, true> (a);
        }
        else if (a.skip != nullptr)
            filmLayerImpl<8, kFilm8RG, kFilm8NO, true, false> (a);
        else
            filmLayerImpl<8, kFilm8RG, kFilm8NO, false, false> (a);
    };
    k.filmLayer16 = [] (const FilmLayerArgs& a)
    {
        if (a.keepCur != nullptr)
        {
            if (a.skip != nullptr)
                filmLayerImpl<16, kFilm16RG, kFilm16NO, true, true> (a);
            else
                filmLayerImpl<16, kFilm16RG, kFilm16NO, false, true> (a);
        }
        else if (a.skip != nullptr)
            filmLayerImpl<16, kFilm16RG, kFilm16NO, true, false> (a);
        else
            filmLayerImpl<16, kFilm16RG, kFilm16NO, false, false> (a);
    };
    k.matmul = &matmulImpl<kMatRG>;
    k.gatedAct = &gatedActImpl;
    k.head = &headImpl;
    k.inputProj = &inputProjImpl;
    k.lstmRun = &lstmRunImpl;
    k.lstmRunPair = &lstmRunPairImpl;
}

#undef NN_INL
