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
    fPos.easyBelow = static_cast<float>(std::pow(2.0, -26.0 / nPos));
    fNeg.easyBelow = static_cast<float>(std::pow(2.0, -26.0 / nNeg));
}

namespace
{
// Four lanes of the block transfer, in the compiler's generic vector types (SSE2 on x86-64,
// NEON elsewhere): the same code serves every target.
using Vf = float __attribute__((vector_size(16)));
using Vi = int32_t __attribute__((vector_size(16)));

inline Vf splat(float v) noexcept { return Vf { v, v, v, v }; }
inline Vf select(Vi mask, Vf a, Vf b) noexcept { return (Vf) ((mask & (Vi) a) | (~mask & (Vi) b)); }
inline Vf vmin(Vf a, Vf b) noexcept { return select(a < b, a, b); }
inline Vf vmax(Vf a, Vf b) noexcept { return select(a > b, a, b); }
inline bool allLanes(Vi mask) noexcept { return (mask[0] & mask[1] & mask[2] & mask[3]) != 0; }

// log2 of a positive normal number: exponent plus the atanh series of the mantissa folded into
// [sqrt(1/2), sqrt(2)), whose truncation error (below 1e-9) is far under single precision.
inline Vf log2Positive(Vf x) noexcept
{
    const Vi bits = (Vi) x;
    Vi e = ((bits >> 23) & 0xff) - 127;
    Vf m = (Vf) ((bits & 0x007fffff) | 0x3f800000);
    const Vi high = m > splat(1.41421356f);
    m = select(high, m * 0.5f, m);
    e -= high; // a true lane is -1
    const Vf f = (m - 1.0f) / (m + 1.0f);
    const Vf f2 = f * f;
    const Vf series = 1.0f + f2 * (1.0f / 3.0f + f2 * (1.0f / 5.0f + f2 * (1.0f / 7.0f + f2 * (1.0f / 9.0f))));
    return __builtin_convertvector(e, Vf) + f * series * 2.88539008f; // 2 / ln 2
}

// 2^z for z at or below a few units; arguments under -125 give 2^-125 (nothing here needs the
// subnormal range). Rounded integer part into the exponent, the rest by a degree-7 Taylor
// polynomial on [-1/2, 1/2] (relative error below 1e-8).
inline Vf exp2Bounded(Vf z) noexcept
{
    z = vmax(z, splat(-125.0f));
    const Vi k = __builtin_convertvector(z + select(z < 0.0f, splat(-0.5f), splat(0.5f)), Vi);
    const Vf f = (z - __builtin_convertvector(k, Vf)) * 0.693147181f;
    const Vf p = 1.0f + f * (1.0f + f * (1.0f / 2.0f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
    return (Vf) ((Vi) p + (k << 23));
}

// The active values of both polarities, spread over the lanes.
struct Lanes
{
    Vf nPos, nNeg, invNPos, invNNeg, sPos, sNeg, easyPos, easyNeg, rail;
    float invRail;
};

// The transfer of processSample on four samples, with both powers taken through log2 and exp2:
// g = (v^N + 1)^(-1/N) = 2^(-log2(1 + 2^(N log2 v)) / N) for v = min(u, 1/u). An error in
// log2(1 + w) reaches y scaled by ln 2 / N, so this form is used only for exponents of at least
// 1 (every fit worth shipping); within that it stays inside 1e-6 of the exact curve. Raises
// maxReduction to the gain reduction of each finite sample above 1e-6.
inline Vf transferFour(Vf x, const Lanes& k, Vf& maxReduction) noexcept
{
    const Vi bits = (Vi) x;
    const Vi finite = (bits & 0x7f800000) != 0x7f800000;
    const Vi neg = bits < 0;
    const Vf a = select(finite, (Vf) (bits & 0x7fffffff), splat(0.0f));
    const Vf s = select(neg, k.sNeg, k.sPos);

    const Vf u = a * k.invRail;
    const Vi inside = u <= 1.0f;
    // Below 1e-37 the power is 0 to single precision; the floor keeps log2 finite.
    const Vf v = vmax(select(inside, u, 1.0f / u), splat(1.0e-37f));
    // Where v^N is below 2^-26 in every lane, (v^N + 1)^(-1/N) is 1 to single precision: most
    // samples of a mix are far enough below (or above) the rail to skip the powers.
    Vf g = splat(1.0f);
    if (! allLanes(v < select(neg, k.easyNeg, k.easyPos)))
    {
        const Vf w = exp2Bounded(select(neg, k.nNeg, k.nPos) * log2Positive(v));
        g = exp2Bounded(-(log2Positive(1.0f + w) * select(neg, k.invNNeg, k.invNPos)));
    }
    const Vf y = vmin(select(inside, a, k.rail) * s * g, k.rail);

    // y <= a * s always, so the reduction is never negative.
    const Vi counted = finite & (a > 1.0e-6f) & (s > 1.0e-6f);
    const Vf r = select(counted, 1.0f - y / select(counted, a * s, splat(1.0f)), splat(0.0f));
    maxReduction = vmax(maxReduction, r);
    return select(neg, -y, y);
}
} // namespace

float AsymTanhClipper::processBlock(float* data, int n) const noexcept
{
    float maxReduction = 0.0f;
    if (fastTransfer)
    {
        const Lanes k { splat(fPos.n), splat(fNeg.n), splat(-fPos.negInvN), splat(-fNeg.negInvN), splat(fPos.s),
                        splat(fNeg.s), splat(fPos.easyBelow), splat(fNeg.easyBelow), splat(railF), invRail };
        Vf reduction = splat(0.0f);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Vf x;
            __builtin_memcpy(&x, data + i, sizeof(x));
            const Vf y = transferFour(x, k, reduction);
            __builtin_memcpy(data + i, &y, sizeof(y));
        }
        if (i < n)
        {
            float tail[4] = {};
            std::copy(data + i, data + n, tail);
            Vf x;
            __builtin_memcpy(&x, tail, sizeof(x));
            const Vf y = transferFour(x, k, reduction);
            __builtin_memcpy(tail, &y, sizeof(y));
            std::copy(tail, tail + (n - i), data + i);
        }
        return std::max(std::max(reduction[0], reduction[1]), std::max(reduction[2], reduction[3]));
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
