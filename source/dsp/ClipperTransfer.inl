// Body of the clipper's block transfer, written once over a vector width and compiled once per
// instruction-set variant. AsymTanhClipper.cpp includes this file inside its own namespace per
// variant, after defining there:
//   CT_TGT  the function attribute that enables the variant's instructions (may be empty);
//   Vf, Vi  float and int32 vectors of W lanes, and constexpr int W.
// No include guard on purpose; include nothing here (the includer has done so already).
//
// Every lane does the same operations in the same order whatever W is, and nothing is
// contracted into fused multiply-adds, so all variants compute identical samples. The
// polynomials are evaluated in pairs (Estrin) rather than nested: one sample's two powers form a
// long chain of dependent operations, and a shorter chain lets the core overlap more groups.

#define CT_INL CT_TGT inline __attribute__ ((always_inline))

CT_INL Vf splat (float v)
{
    Vf r;
    for (int i = 0; i < W; ++i)
        r[i] = v;
    return r;
}

CT_INL Vf select (Vi mask, Vf a, Vf b) { return (Vf) ((mask & (Vi) a) | (~mask & (Vi) b)); }
CT_INL Vf vmin (Vf a, Vf b) { return select (a < b, a, b); }
CT_INL Vf vmax (Vf a, Vf b) { return select (a > b, a, b); }

CT_INL bool allLanes (Vi mask)
{
    int all = -1;
    for (int i = 0; i < W; ++i)
        all &= mask[i];
    return all != 0;
}

// log2 of a positive normal number: exponent plus the atanh series of the mantissa folded into
// [sqrt(1/2), sqrt(2)), whose truncation error (below 1e-9) is far under single precision. The
// series in f^2 is evaluated in pairs (Estrin), a shorter chain than nested products.
CT_INL Vf log2Positive (Vf x)
{
    const Vi bits = (Vi) x;
    Vi e = ((bits >> 23) & 0xff) - 127;
    Vf m = (Vf) ((bits & 0x007fffff) | 0x3f800000);
    const Vi high = m > splat (1.41421356f);
    m = select (high, m * 0.5f, m);
    e -= high; // a true lane is -1
    const Vf f = (m - 1.0f) / (m + 1.0f);
    const Vf z = f * f;
    const Vf z2 = z * z;
    const Vf series = (1.0f + z * (1.0f / 3.0f)) + z2 * (((1.0f / 5.0f) + z * (1.0f / 7.0f)) + z2 * (1.0f / 9.0f));
    return __builtin_convertvector(e, Vf) + f * series * 2.88539008f; // 2 / ln 2
}

// 2^z for z at or below a few units; arguments under -125 give 2^-125 (nothing here needs the
// subnormal range). Rounded integer part into the exponent, the rest by the degree-7 Taylor
// polynomial on [-1/2, 1/2] (relative error below 1e-8), evaluated in pairs.
CT_INL Vf exp2Bounded (Vf z)
{
    z = vmax (z, splat (-125.0f));
    const Vi k = __builtin_convertvector(z + select (z < 0.0f, splat (-0.5f), splat (0.5f)), Vi);
    const Vf f = (z - __builtin_convertvector(k, Vf)) * 0.693147181f;
    const Vf f2 = f * f;
    const Vf f4 = f2 * f2;
    const Vf low = (1.0f + f) + f2 * ((1.0f / 2.0f) + f * (1.0f / 6.0f));
    const Vf high = ((1.0f / 24.0f) + f * (1.0f / 120.0f)) + f2 * ((1.0f / 720.0f) + f * (1.0f / 5040.0f));
    const Vf p = low + f4 * high;
    return (Vf) ((Vi) p + (k << 23));
}

// The active values of both polarities, spread over the lanes.
struct Lanes
{
    Vf nPos, nNeg, invNPos, invNNeg, sPos, sNeg, easyPos, easyNeg, rail, invRail;
};

// The transfer of processSample on W samples, with both powers taken through log2 and exp2:
// g = (v^N + 1)^(-1/N) = 2^(-log2(1 + 2^(N log2 v)) / N) for v = min(u, 1/u). An error in
// log2(1 + w) reaches y scaled by ln 2 / N, so this form is used only for exponents of at least
// 1 (every fit worth shipping); within that it stays inside 1e-6 of the exact curve. Raises
// maxReduction to the gain reduction of each finite sample above 1e-6.
CT_INL Vf transfer (Vf x, const Lanes& k, Vf& maxReduction)
{
    const Vi bits = (Vi) x;
    const Vi finite = (bits & 0x7f800000) != 0x7f800000;
    const Vi neg = bits < 0;
    const Vf a = select (finite, (Vf) (bits & 0x7fffffff), splat (0.0f));
    const Vf s = select (neg, k.sNeg, k.sPos);

    const Vf u = a * k.invRail;
    const Vi inside = u <= 1.0f;
    // Below 1e-37 the power is 0 to single precision; the floor keeps log2 finite.
    const Vf v = vmax (select (inside, u, 1.0f / u), splat (1.0e-37f));
    // Where v^N is below 2^-26 in every lane, (v^N + 1)^(-1/N) is 1 to single precision: quiet
    // passages of a mix skip the powers.
    Vf g = splat (1.0f);
    if (! allLanes (v < select (neg, k.easyNeg, k.easyPos)))
    {
        const Vf w = exp2Bounded (select (neg, k.nNeg, k.nPos) * log2Positive (v));
        g = exp2Bounded (-(log2Positive (1.0f + w) * select (neg, k.invNNeg, k.invNPos)));
    }
    const Vf y = vmin (select (inside, a, k.rail) * s * g, k.rail);

    // y <= a * s always, so the reduction is never negative.
    const Vi counted = finite & (a > 1.0e-6f) & (s > 1.0e-6f);
    const Vf r = select (counted, 1.0f - y / select (counted, a * s, splat (1.0f)), splat (0.0f));
    maxReduction = vmax (maxReduction, r);
    return select (neg, -y, y);
}

// Clips n samples in place; returns the largest gain reduction among them.
CT_TGT float transferBlock (const Scalars& c, float* data, int n)
{
    const Lanes k { splat (c.nPos), splat (c.nNeg),    splat (c.invNPos), splat (c.invNNeg), splat (c.sPos),
                    splat (c.sNeg), splat (c.easyPos), splat (c.easyNeg), splat (c.rail),    splat (c.invRail) };
    Vf reduction = splat (0.0f);
    int i = 0;
    for (; i + W <= n; i += W)
    {
        Vf x;
        __builtin_memcpy (&x, data + i, sizeof (x));
        const Vf y = transfer (x, k, reduction);
        __builtin_memcpy (data + i, &y, sizeof (y));
    }
    if (i < n)
    {
        float tail[W] = {};
        std::copy (data + i, data + n, tail);
        Vf x;
        __builtin_memcpy (&x, tail, sizeof (x));
        const Vf y = transfer (x, k, reduction);
        __builtin_memcpy (tail, &y, sizeof (y));
        std::copy (tail, tail + (n - i), data + i);
    }
    float m = 0.0f;
    for (int j = 0; j < W; ++j)
        m = std::max (m, reduction[j]);
    return m;
}

#undef CT_INL
