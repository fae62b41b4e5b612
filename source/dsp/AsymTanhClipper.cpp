#include "dsp/AsymTanhClipper.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rindle
{

namespace
{
bool readNumber(const nlohmann::json& obj, const char* key, double lo, double hi, double& out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || ! it->is_number())
        return false;
    const double v = it->get<double>();
    if (! std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool readFit(const nlohmann::json& doc, const char* key, AsymTanhClipper::Fit& fit)
{
    const auto it = doc.find(key);
    if (it == doc.end() || ! it->is_object())
        return false;
    using C = AsymTanhClipper;
    return readNumber(*it, "R", C::minRail, C::maxRail, fit.R)
        && readNumber(*it, "N_pos", C::minExponent, C::maxExponent, fit.nPos)
        && readNumber(*it, "N_neg", C::minExponent, C::maxExponent, fit.nNeg);
}
} // namespace

AsymTanhClipper::AsymTanhClipper() noexcept
{
    // Fields start at their documented defaults (active rail 1, exponents 8, scales 1);
    // only the single-precision copies need deriving.
    updateFloatCopies();
}

bool AsymTanhClipper::loadFromJsonString(const std::string& json)
{
    Fit p {}, a {};
    try
    {
        const auto doc = nlohmann::json::parse(json);
        if (! doc.is_object() || ! readFit(doc, "practical_mode", p) || ! readFit(doc, "accurate_mode", a))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }

    practical = p;
    accurate = a;
    setMode(activeMode);
    return true;
}

void AsymTanhClipper::setMode(Mode mode) noexcept
{
    activeMode = (mode == Accurate) ? Accurate : Practical;
    const Fit& f = (activeMode == Accurate) ? accurate : practical;
    R = f.R;
    nPos = f.nPos;
    nNeg = f.nNeg;
    if (activeMode == Accurate)
    {
        scalePos = scaleNeg = 1.0;
    }
    else
    {
        scalePos = std::pow(2.0, 1.0 / nPos);
        scaleNeg = std::pow(2.0, 1.0 / nNeg);
    }
    updateFloatCopies();
}

void AsymTanhClipper::updateFloatCopies() noexcept
{
    railF = static_cast<float>(R);
    invRail = 1.0f / railF;
    fPos.n = static_cast<float>(nPos);
    fPos.negInvN = -1.0f / fPos.n;
    fPos.s = static_cast<float>(scalePos);
    fNeg.n = static_cast<float>(nNeg);
    fNeg.negInvN = -1.0f / fNeg.n;
    fNeg.s = static_cast<float>(scaleNeg);
    fastTransfer = fPos.n >= 1.0f && fNeg.n >= 1.0f;
}

namespace
{
// Four lanes of the block transfer, in the compiler's generic vector types (SSE2 on x86-64,
// NEON elsewhere): the same code serves every target.
using V4f = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4f splat(float v) noexcept { return V4f { v, v, v, v }; }
inline V4f select(V4i mask, V4f a, V4f b) noexcept { return (V4f) ((mask & (V4i) a) | (~mask & (V4i) b)); }
inline V4f vmin(V4f a, V4f b) noexcept { return select(a < b, a, b); }
inline V4f vmax(V4f a, V4f b) noexcept { return select(a > b, a, b); }

// log2 of a positive normal number: exponent plus the atanh series of the mantissa folded into
// [sqrt(1/2), sqrt(2)), whose truncation error (below 1e-9) is far under single precision.
inline V4f log2Positive(V4f x) noexcept
{
    const V4i bits = (V4i) x;
    V4i e = ((bits >> 23) & 0xff) - 127;
    V4f m = (V4f) ((bits & 0x007fffff) | 0x3f800000);
    const V4i high = m > splat(1.41421356f);
    m = select(high, m * 0.5f, m);
    e -= high; // a true lane is -1
    const V4f f = (m - 1.0f) / (m + 1.0f);
    const V4f f2 = f * f;
    const V4f series = 1.0f + f2 * (1.0f / 3.0f + f2 * (1.0f / 5.0f + f2 * (1.0f / 7.0f + f2 * (1.0f / 9.0f))));
    return __builtin_convertvector(e, V4f) + f * series * 2.88539008f; // 2 / ln 2
}

// 2^z for z at or below a few units; arguments under -125 give 2^-125 (nothing here needs the
// subnormal range). Rounded integer part into the exponent, the rest by a degree-7 Taylor
// polynomial on [-1/2, 1/2] (relative error below 1e-8).
inline V4f exp2Bounded(V4f z) noexcept
{
    z = vmax(z, splat(-125.0f));
    const V4i k = __builtin_convertvector(z + select(z < 0.0f, splat(-0.5f), splat(0.5f)), V4i);
    const V4f f = (z - __builtin_convertvector(k, V4f)) * 0.693147181f;
    const V4f p = 1.0f + f * (1.0f + f * (1.0f / 2.0f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
    return (V4f) ((V4i) p + (k << 23));
}
} // namespace

// The transfer of processSample on four samples at once, with both powers taken through log2
// and exp2: g = (v^N + 1)^(-1/N) = 2^(-log2(1 + 2^(N log2 v)) / N) for v = min(u, 1/u). An error
// in log2(1 + w) reaches y scaled by ln 2 / N, so the fast form is used only for exponents of at
// least 1 (every fit worth shipping); within that it stays inside 1e-6 of the exact curve.
// Returns the largest gain reduction of the four.
float AsymTanhClipper::processFour(float* data) const noexcept
{
    V4f x;
    __builtin_memcpy(&x, data, sizeof(x));
    const V4i bits = (V4i) x;
    const V4i finite = (bits & 0x7f800000) != 0x7f800000;
    const V4i neg = bits < 0;
    const V4f a = select(finite, (V4f) (bits & 0x7fffffff), splat(0.0f));

    const V4f n = select(neg, splat(fNeg.n), splat(fPos.n));
    const V4f invN = select(neg, splat(-fNeg.negInvN), splat(-fPos.negInvN));
    const V4f s = select(neg, splat(fNeg.s), splat(fPos.s));
    const V4f rail = splat(railF);

    const V4f u = a * invRail;
    const V4i inside = u <= 1.0f;
    // Below 1e-37 the power is 0 to single precision; the floor keeps log2 finite.
    const V4f v = vmax(select(inside, u, 1.0f / u), splat(1.0e-37f));
    const V4f w = exp2Bounded(n * log2Positive(v));
    const V4f g = exp2Bounded(-(log2Positive(1.0f + w) * invN));
    const V4f y = vmin(select(inside, a, rail) * s * g, rail);

    const V4f out = select(neg, -y, y);
    __builtin_memcpy(data, &out, sizeof(out));

    // Gain reduction over the finite samples above 1e-6 (y <= a * s always, so it is >= 0).
    const V4i counted = finite & (a > 1.0e-6f) & (s > 1.0e-6f);
    const V4f r = select(counted, 1.0f - y / select(counted, a * s, splat(1.0f)), splat(0.0f));
    return std::max(std::max(r[0], r[1]), std::max(r[2], r[3]));
}

float AsymTanhClipper::processBlock(float* data, int n) const noexcept
{
    float maxReduction = 0.0f;
    if (fastTransfer)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            maxReduction = std::max(maxReduction, processFour(data + i));
        if (i < n)
        {
            float tail[4] = {};
            std::copy(data + i, data + n, tail);
            maxReduction = std::max(maxReduction, processFour(tail));
            std::copy(tail, tail + (n - i), data + i);
        }
        return maxReduction;
    }

    for (int i = 0; i < n; ++i)
    {
        const float x = data[i];
        const float y = processSample(x);
        data[i] = y;
        const float ax = std::abs(x);
        const float s = scaleFor(x);
        if (ax > 1.0e-6f && s > 1.0e-6f && isFiniteSample(x))
        {
            const float r = 1.0f - std::abs(y) / (ax * s);
            if (r > maxReduction)
                maxReduction = r;
        }
    }
    return maxReduction;
}

} // namespace rindle
