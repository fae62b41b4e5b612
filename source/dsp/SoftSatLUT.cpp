#include "dsp/SoftSatLUT.h"

#include "dsp/CpuFeatures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace rindle
{

namespace
{
bool isValidPath (int p) noexcept { return p >= 0 && p < SoftSatLUT::numPaths; }
bool isValidCh (int c) noexcept { return c >= 0 && c < SoftSatLUT::numChannels; }

// Reads a JSON array of finite numbers. Anything else (missing key, not an array, an element
// that is not a number, a number that overflowed to infinity) fails.
bool readFiniteArray (const nlohmann::json& obj, const char* key, std::vector<double>& out)
{
    const auto it = obj.find (key);
    if (it == obj.end() || ! it->is_array())
        return false;

    out.clear();
    out.reserve (it->size());
    for (const auto& v : *it)
    {
        if (! v.is_number())
            return false;
        const double d = v.get<double>();
        if (! std::isfinite (d))
            return false;
        out.push_back (d);
    }
    return true;
}

const SoftSatLUT::LUTTable& emptyTable() noexcept
{
    static const SoftSatLUT::LUTTable empty;
    return empty;
}
} // namespace

bool SoftSatLUT::loadFromJsonString (const std::string& json, Path path, Ch ch)
{
    if (! isValidPath (path) || ! isValidCh (ch))
        return false;

    // Everything is validated into a fresh table first: a rejected file must not take away
    // a table that already works.
    LUTTable fresh;
    try
    {
        const auto doc = nlohmann::json::parse (json);
        if (! doc.is_object())
            return false;

        const auto fmt = doc.find ("format");
        if (fmt == doc.end() || ! fmt->is_string() || fmt->get<std::string>() != formatName)
            return false;

        if (! readFiniteArray (doc, "x_axis", fresh.x) || ! readFiniteArray (doc, "residual", fresh.residual))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }

    if (fresh.x.size() < 2 || fresh.x.size() != fresh.residual.size())
        return false;

    // The lookup's binary search relies on an ascending axis; a repeated point would make
    // the interpolation divide by zero.
    for (size_t i = 1; i < fresh.x.size(); ++i)
        if (! (fresh.x[i] > fresh.x[i - 1]))
            return false;

    fresh.maxAbs = std::max (std::abs (fresh.x.front()), std::abs (fresh.x.back()));
    if (! (fresh.maxAbs > 0.0))
        return false;

    tables[path][ch] = std::make_shared<const LUTTable> (std::move (fresh));
    buildFastPath (path);
    return true;
}

void SoftSatLUT::buildFastPath (Path path)
{
    fast[path].reset();
    const LUTTable* l = tables[path][Left].get();
    const LUTTable* r = tables[path][Right].get();
    const LUTTable* axisOf = l != nullptr ? l : r;
    if (axisOf == nullptr)
        return;
    const auto& ax = axisOf->x;
    if (l != nullptr && r != nullptr && l->x != r->x)
        return;

    // The segment is found from the grid, so the axis must be evenly spaced (to a part in 1e9
    // of its span); anything else keeps the searching lookup.
    const size_t n = ax.size();
    const double span = ax.back() - ax.front();
    const double step = span / static_cast<double> (n - 1);
    for (size_t i = 0; i < n; ++i)
        if (std::abs (ax[i] - (ax.front() + step * static_cast<double> (i))) > 1e-9 * span)
            return;

    auto f = std::make_shared<FastPath>();
    f->first = ax.front();
    f->last = ax.back();
    f->invStep = 1.0 / step;
    f->lastSegment = static_cast<int> (n - 2);
    f->segments.resize (n - 1);
    auto at = [] (const LUTTable* t, size_t i) { return t != nullptr ? t->residual[i] : 0.0; };
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const double m0 = 0.5 * (at (l, i) + at (r, i)), m1 = 0.5 * (at (l, i + 1) + at (r, i + 1));
        const double h0 = 0.5 * (at (l, i) - at (r, i)), h1 = 0.5 * (at (l, i + 1) - at (r, i + 1));
        f->segments[i] = { m0, m1 - m0, h0, h1 - h0 };
    }
    fast[path] = std::move (f);
}

double SoftSatLUT::lookupSampledResidual (double x, const LUTTable& table) noexcept
{
    const auto& ax = table.x;
    const auto& rs = table.residual;
    const size_t n = ax.size();
    if (n < 2 || rs.size() != n || ! std::isfinite (x))
        return 0.0;

    if (x <= ax.front())
        return rs.front();
    if (x >= ax.back())
        return rs.back();

    // i = first axis index with ax[i] > x. The shipped tables sit on an even grid, so an
    // index computed from the grid is tried first; it is accepted only when it satisfies
    // exactly the condition the binary search would establish, so the result is identical.
    size_t i = 0;
    const double pos = (x - ax.front()) / (ax.back() - ax.front()) * static_cast<double> (n - 1);
    const size_t guess = static_cast<size_t> (pos) + 1; // pos in [0, n-1) here
    if (guess < n && ax[guess] > x && ax[guess - 1] <= x)
        i = guess;
    else
        i = static_cast<size_t> (std::upper_bound (ax.begin(), ax.end(), x) - ax.begin());

    const size_t j = i - 1;
    const double dx = ax[i] - ax[j];
    if (dx < 1e-30)
        return rs[j];
    return rs[j] + (rs[i] - rs[j]) * (x - ax[j]) / dx;
}

double SoftSatLUT::lookupResidual (double x, Path path, Ch ch, double expansion) const noexcept
{
    if (! isValidPath (path) || ! isValidCh (ch))
        return 0.0;

    const auto& tl = getTable (path, Left);
    const auto& tr = getTable (path, Right);
    const bool hasL = tl.isLoaded();
    const bool hasR = tr.isLoaded();
    if (! hasL && ! hasR)
        return 0.0;

    const double rL = hasL ? lookupSampledResidual (x, tl) : 0.0;
    const double rR = hasR ? lookupSampledResidual (x, tr) : 0.0;
    const double e = std::isfinite (expansion) ? std::clamp (expansion, 0.0, 1.0) : 0.0;
    const double mid = 0.5 * (rL + rR);
    const double own = (ch == Right) ? rR : rL;
    return mid + e * (own - mid);
}

#if RINDLE_X86_VARIANTS
namespace
{
using D4 = double __attribute__ ((vector_size (32)));
using L4 = long long __attribute__ ((vector_size (32)));
using I4 = int __attribute__ ((vector_size (16)));

// Four lanes of fastResidual followed by the drive sum; each lane does exactly the scalar
// arithmetic (AVX2 without FMA). A non-finite lane reads a valid segment but takes residual 0.
__attribute__ ((target ("avx2"))) void addResidualsAvx2 (float* d, int n, double first, double last, double invStep,
                                                         int lastSegment, const double* seg, double w,
                                                         double drive) noexcept
{
    const D4 lo { first, first, first, first }, hi { last, last, last, last };
    for (int i = 0; i + 4 <= n; i += 4)
    {
        const D4 x { d[i], d[i + 1], d[i + 2], d[i + 3] };
        const L4 finite = (x - x) == 0.0;
        D4 c = (D4) (((L4) x & finite) | ((L4) lo & ~finite));
        c = (D4) (((c < lo) & (L4) lo) | (~(c < lo) & (L4) c));
        c = (D4) (((hi < c) & (L4) hi) | (~(hi < c) & (L4) c));
        const D4 pos = (c - first) * invStep;
        I4 j = __builtin_convertvector(pos, I4);
        j = j < lastSegment ? j : lastSegment;
        const D4 t = pos - __builtin_convertvector(j, D4);
        // The four lanes' segments, one row each, turned into one vector per field.
        D4 r0, r1, r2, r3;
        __builtin_memcpy (&r0, seg + 4 * j[0], sizeof (D4));
        __builtin_memcpy (&r1, seg + 4 * j[1], sizeof (D4));
        __builtin_memcpy (&r2, seg + 4 * j[2], sizeof (D4));
        __builtin_memcpy (&r3, seg + 4 * j[3], sizeof (D4));
        const D4 even01 = __builtin_shufflevector (r0, r1, 0, 4, 2, 6);
        const D4 odd01 = __builtin_shufflevector (r0, r1, 1, 5, 3, 7);
        const D4 even23 = __builtin_shufflevector (r2, r3, 0, 4, 2, 6);
        const D4 odd23 = __builtin_shufflevector (r2, r3, 1, 5, 3, 7);
        const D4 mean = __builtin_shufflevector (even01, even23, 0, 1, 4, 5);
        const D4 half = __builtin_shufflevector (even01, even23, 2, 3, 6, 7);
        const D4 meanSlope = __builtin_shufflevector (odd01, odd23, 0, 1, 4, 5);
        const D4 halfSlope = __builtin_shufflevector (odd01, odd23, 2, 3, 6, 7);
        D4 r = mean + meanSlope * t + w * (half + halfSlope * t);
        r = (D4) ((L4) r & finite);
        const D4 y = x + drive * r;
        for (int k = 0; k < 4; ++k)
            d[i + k] = static_cast<float> (y[k]);
    }
}
} // namespace
#endif

void SoftSatLUT::addFastResiduals (float* d, int n, Path path, double ownWeight, double drive) const noexcept
{
    int i = 0;
#if RINDLE_X86_VARIANTS
    if (cpuHasAvx2())
    {
        const FastPath& f = *fast[path];
        static_assert (sizeof (Segment) == 4 * sizeof (double), "segments are read as four doubles");
        addResidualsAvx2 (d, n, f.first, f.last, f.invStep, f.lastSegment, &f.segments[0].mean, ownWeight, drive);
        i = n & ~3;
    }
#endif
    for (; i < n; ++i)
    {
        const double x = d[i];
        d[i] = static_cast<float> (x + drive * fastResidual (x, path, ownWeight));
    }
}

const SoftSatLUT::LUTTable& SoftSatLUT::getTable (Path path, Ch ch) const noexcept
{
    if (! isValidPath (path) || ! isValidCh (ch))
        return emptyTable();
    const auto& t = tables[path][ch];
    return t != nullptr ? *t : emptyTable();
}

} // namespace rindle
