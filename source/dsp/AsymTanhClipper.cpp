#include "dsp/AsymTanhClipper.h"
#include "dsp/CpuFeatures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rindle
{

namespace
{
bool readNumber (const nlohmann::json& obj, const char* key, double lo, double hi, double& out)
{
    const auto it = obj.find (key);
    if (it == obj.end() || ! it->is_number())
        return false;
    const double v = it->get<double>();
    if (! std::isfinite (v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool readFit (const nlohmann::json& doc, const char* key, AsymTanhClipper::Fit& fit)
{
    const auto it = doc.find (key);
    if (it == doc.end() || ! it->is_object())
        return false;
    using C = AsymTanhClipper;
    return readNumber (*it, "R", C::minRail, C::maxRail, fit.R)
        && readNumber (*it, "N_pos", C::minExponent, C::maxExponent, fit.nPos)
        && readNumber (*it, "N_neg", C::minExponent, C::maxExponent, fit.nNeg);
}
} // namespace

AsymTanhClipper::AsymTanhClipper() noexcept
{
    // Fields start at their documented defaults (active rail 1, exponents 8, scales 1);
    // only the single-precision copies need deriving.
    updateFloatCopies();
}

bool AsymTanhClipper::loadFromJsonString (const std::string& json)
{
    Fit p {}, a {};
    try
    {
        const auto doc = nlohmann::json::parse (json);
        if (! doc.is_object() || ! readFit (doc, "practical_mode", p) || ! readFit (doc, "accurate_mode", a))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }

    practical = p;
    accurate = a;
    setMode (activeMode);
    return true;
}

void AsymTanhClipper::setMode (Mode mode) noexcept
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
        scalePos = std::pow (2.0, 1.0 / nPos);
        scaleNeg = std::pow (2.0, 1.0 / nNeg);
    }
    updateFloatCopies();
}

void AsymTanhClipper::updateFloatCopies() noexcept
{
    railF = static_cast<float> (R);
    invRail = 1.0f / railF;
    fPos.n = static_cast<float> (nPos);
    fPos.negInvN = -1.0f / fPos.n;
    fPos.s = static_cast<float> (scalePos);
    fNeg.n = static_cast<float> (nNeg);
    fNeg.negInvN = -1.0f / fNeg.n;
    fNeg.s = static_cast<float> (scaleNeg);
    fastTransfer = fPos.n >= 1.0f && fNeg.n >= 1.0f;
    fPos.easyBelow = static_cast<float> (std::pow (2.0, -26.0 / nPos));
    fNeg.easyBelow = static_cast<float> (std::pow (2.0, -26.0 / nNeg));
}

namespace
{
// The active values of both polarities, as the block transfer reads them.
struct Scalars
{
    float nPos, nNeg, invNPos, invNNeg, sPos, sNeg, easyPos, easyNeg, rail, invRail;
};

// The helpers pass vectors wider than the baseline registers by value; they are always inlined,
// so no call ever uses the ABI the compiler warns about (it warns at the end of the file, hence
// no pop).
#pragma GCC diagnostic ignored "-Wpsabi"

// Four lanes in the compiler's generic vector types (SSE2 on x86-64, NEON elsewhere): the same
// code serves every target.
namespace v4
{
#define CT_TGT
using Vf = float __attribute__ ((vector_size (16)));
using Vi = int32_t __attribute__ ((vector_size (16)));
constexpr int W = 4;
#include "dsp/ClipperTransfer.inl"
#undef CT_TGT
} // namespace v4

#if RINDLE_X86_VARIANTS
// Eight lanes in AVX2 registers (no FMA: the samples are those of the four-lane code).
namespace v8
{
# define CT_TGT __attribute__ ((target ("avx2")))
using Vf = float __attribute__ ((vector_size (32)));
using Vi = int32_t __attribute__ ((vector_size (32)));
constexpr int W = 8;
# include "dsp/ClipperTransfer.inl"
# undef CT_TGT
} // namespace v8
#endif
} // namespace

std::atomic<bool> AsymTanhClipper::wideVectors { cpuHasAvx2() };

float AsymTanhClipper::processBlock (float* data, int n) const noexcept
{
    if (fastTransfer)
    {
        const Scalars c { fPos.n, fNeg.n,         -fPos.negInvN,  -fNeg.negInvN, fPos.s,
                          fNeg.s, fPos.easyBelow, fNeg.easyBelow, railF,         invRail };
#if RINDLE_X86_VARIANTS
        if (wideVectors.load (std::memory_order_relaxed))
            return v8::transferBlock (c, data, n);
#endif
        return v4::transferBlock (c, data, n);
    }

    float maxReduction = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = data[i];
        const float y = processSample (x);
        data[i] = y;
        const float ax = std::abs (x);
        const float s = scaleFor (x);
        if (ax > 1.0e-6f && s > 1.0e-6f && isFiniteSample (x))
        {
            const float r = 1.0f - std::abs (y) / (ax * s);
            if (r > maxReduction)
                maxReduction = r;
        }
    }
    return maxReduction;
}

} // namespace rindle
