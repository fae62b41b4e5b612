/*
 * Turns the settings of an EQ band into biquad coefficients by way of a short list of stages. The
 * band tables are interpolated into such a list, which can then be moved so that its computed
 * response meets the dial, and is finally written out as a cascade with a double precision last
 * section. At rates below the reference rate a stage can be fitted to the curve it has at the
 * reference rate, and a separate check tells whether the plain design is already close enough. The
 * functions keep no state between calls; they work on the arrays they are given, and the tables at
 * the end are constant.
 */
#include "EqBandModel.h"
#include "Vicanek.h"

#include <algorithm>
#include <cmath>

namespace rindle
{
namespace
{
constexpr double kTwoPi = 6.28318530717958647692;
// Gain in dB, of either sign, under which a stage may be treated as flat.
constexpr double kGainEps = 1.0e-4;

// Two axis indices and the weight t of the second; the first weighs 1 - t. With t = 0 the second
// index contributes nothing.
struct AxisBracket
{
    int i0 = 0, i1 = 0;
    double t = 0.0;
};

// Bracket of a clamped value on an ascending axis; logarithmic or linear weight.
AxisBracket bracketAxis (const float* a, int n, double v, bool logarithmic) noexcept
{
    AxisBracket b;
    // At or below the first entry, or on an axis of one entry, the defaults stand: index 0 with
    // full weight.
    if (n <= 1 || v <= (double) a[0])
        return b;
    if (v >= (double) a[n - 1])
    {
        b.i0 = b.i1 = n - 1;
        return b;
    }
    // Finds the first entry not below v. On the axis 100, 200, 400, v = 200 gives i1 = 1 and t =
    // 1, so the table value at 200 is used unblended.
    int i1 = 1;
    while (i1 < n - 1 && (double) a[i1] < v)
        ++i1;
    b.i0 = i1 - 1;
    b.i1 = i1;
    const double lo = a[b.i0], hi = a[b.i1];
    // The entry before i1 is below v and the one at i1 is not, so hi > lo and neither division is
    // by zero. For v = 200 between 100 and 400 the logarithmic weight is 0.5 and the linear one
    // 1/3. The logarithmic form needs positive entries.
    b.t = logarithmic ? std::log (v / lo) / std::log (hi / lo) : (v - lo) / (hi - lo);
    return b;
}

double clampD (double v, double lo, double hi) noexcept { return std::min (std::max (v, lo), hi); }

// Keeps a corner at 1 Hz or more and just under Nyquist: at 48000 Hz the upper limit is 23520 Hz.
double limitFc (double fc, double fs) noexcept { return clampD (fc, 1.0, 0.49 * fs); }

// Writes five coefficients: three of the numerator, then two of the denominator, whose leading 1
// is implied. Any type other than the two shelves is designed as a peak. The floor of 0.05 on Q
// keeps a zero or negative Q out of the design formulas.
void designStageD (const EqStage& s, double fs, double* out) noexcept
{
    const double f = limitFc ((double) s.fc, fs);
    const double q = std::max ((double) s.q, 0.05);
    if (s.type == etbl::LowShelf)
        vicanek::shelfD (fs, f, q, (double) s.gainDb, false, out);
    else if (s.type == etbl::HighShelf)
        vicanek::shelfD (fs, f, q, (double) s.gainDb, true, out);
    else
        vicanek::peakD (fs, f, q, (double) s.gainDb, out);
}

// Evaluates numerator and denominator on the unit circle as real and imaginary parts. The
// imaginary signs are dropped since they are squared. The caller supplies the sines and cosines,
// so one set serves all sections of a cascade at that frequency, and the floor on the denominator
// avoids a division by zero.
double sectionMag2 (const DBiqCoeffs& d, double cw, double sw, double c2w, double s2w) noexcept
{
    const double nr = d.c[0] + d.c[1] * cw + d.c[2] * c2w;
    const double ni = d.c[1] * sw + d.c[2] * s2w;
    const double dr = 1.0 + d.c[3] * cw + d.c[4] * c2w;
    const double di = d.c[3] * sw + d.c[4] * s2w;
    return (nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-24);
}

// Where the following design checks and fits a stage: a few points up to a tenth of Nyquist (the
// stages concerned are high ones, flat down there) and evenly spaced points from there to
// Nyquist. The band's curve must follow closely up to 0.8 of Nyquist and keep its sense above.
constexpr int kFollowLow = 6, kFollowHigh = 42, kFollowPoints = kFollowLow + kFollowHigh;

// Test frequencies with their weights and the cosine and sine of their angle at the host rate,
// computed once and reused for each section tested.
struct FollowGrid
{
    double hz[kFollowPoints], weight[kFollowPoints], cw[kFollowPoints], sw[kFollowPoints];
};

void makeFollowGrid (double fs, FollowGrid& g) noexcept
{
    const double nyq = 0.5 * fs;
    const double lo = std::log (20.0), hi = std::log (0.1 * nyq);
    for (int i = 0; i < kFollowPoints; ++i)
    {
        // At 44100 Hz the low points start at 20 Hz and stay under 2205 Hz, the first evenly
        // spaced point is 2677.5 Hz and the last is Nyquist itself, 22050 Hz.
        const double f = i < kFollowLow ? std::exp (lo + (hi - lo) * i / kFollowLow)
                                        : nyq * (0.1 + 0.9 * (i - kFollowLow + 1) / kFollowHigh);
        g.hz[i] = f;
        // A departure of 1 dB above 0.8 of Nyquist counts as 0.4 dB.
        g.weight[i] = f <= 0.8 * nyq ? 1.0 : 0.4;
        const double w = kTwoPi * f / fs;
        g.cw[i] = std::cos (w);
        g.sw[i] = std::sin (w);
    }
}

double sectionMag2At (const double* c, const FollowGrid& g, int i) noexcept
{
    const double cw = g.cw[i], sw = g.sw[i];
    const double c2w = 2.0 * cw * cw - 1.0, s2w = 2.0 * sw * cw;
    DBiqCoeffs d;
    std::copy (c, c + 5, d.c);
    return sectionMag2 (d, cw, sw, c2w, s2w);
}

// Largest weighted departure in dB of a section from the wanted squared magnitudes.
double followError (const double* c, const FollowGrid& g, const double* want) noexcept
{
    double err = 0.0;
    for (int i = 0; i < kFollowPoints; ++i)
    {
        const double m = sectionMag2At (c, g, i);
        // A zero, infinite or NaN magnitude becomes a huge error. Without this a NaN would vanish,
        // because std::max keeps err when the comparison with NaN is false, and a broken section
        // would look perfect.
        const double e = m > 0.0 && std::isfinite (m) ? std::abs (10.0 * std::log10 (m / want[i])) : 1.0e9;
        err = std::max (err, g.weight[i] * e);
    }
    return err;
}

// The result is also handed to eCascadeDb as its kind, where 2 measures at 0 Hz, 1 at Nyquist and
// other values search for the extreme.
int stageKindOf (const EqStage& s) noexcept { return s.type; }

// One common factor preserves the ratios between the corners, except for a corner that limitFc
// stops at either end.
void scaleFrequencies (EqStage* st, int n, double k, double fs) noexcept
{
    for (int i = 0; i < n; ++i)
        st[i].fc = (float) limitFc ((double) st[i].fc * k, fs);
}
} // namespace

double pinningRate (double hostRate) noexcept { return std::max (hostRate, kReferenceRate); }

// Gives the squared magnitudes a stage has at the reference rate, at frequencies in hertz, so the
// result can be compared with a design made at another rate.
void referenceStageMag2 (const EqStage& s, const double* hz, int count, double* mag2) noexcept
{
    const double fc = limitFc ((double) s.fc, kReferenceRate);
    // Very low corners skip the digital design and take the analog formula directly.
    if (fc < 20.0)
    {
        const int shape = s.type == etbl::HighShelf ? 1 : s.type == etbl::LowShelf ? 2 : 0;
        for (int i = 0; i < count; ++i)
            mag2[i] = vicanek::analogMag2 (shape, fc, (double) s.q, (double) s.gainDb, hz[i]);
        return;
    }
    DBiqCoeffs d;
    designStageD (s, kReferenceRate, d.c);
    for (int i = 0; i < count; ++i)
    {
        const double w = kTwoPi * hz[i] / kReferenceRate;
        const double cw = std::cos (w), sw = std::sin (w);
        mag2[i] = sectionMag2 (d, cw, sw, 2.0 * cw * cw - 1.0, 2.0 * sw * cw);
    }
}

// Writes the matched design first, so out is filled on every return path. Below the reference rate
// it is then replaced if a magnitude fit over the follow grid comes closer to the reference curve.
void designStageFollowing (const EqStage& s, double fs, double* out) noexcept
{
    designStageD (s, fs, out);
    // At or above the reference rate the matched design is final; the negated comparison sends a
    // NaN rate the same way.
    if (! (fs < kReferenceRate))
        return;
    // A matched design within this of the reference stands as it is.
    constexpr double kMatchedStandsDb = 0.05;
    const int shape = s.type == etbl::HighShelf ? 1 : s.type == etbl::LowShelf ? 2 : 0;
    const double refFc = limitFc ((double) s.fc, kReferenceRate);
    FollowGrid g;
    makeFollowGrid (fs, g);
    double refGrid[kFollowPoints];
    referenceStageMag2 (s, g.hz, kFollowPoints, refGrid);
    const double matchedErr = followError (out, g, refGrid);
    if (matchedErr <= kMatchedStandsDb)
        return;
    // Candidate poles: the matched design's own, and the analog pair mapped by the bilinear
    // transform, pre-warped where it lies below Nyquist and unwarped (which keeps a pair far above
    // Nyquist as a gentle tilt).
    double poleHz = 0.0, damping = 0.0;
    vicanek::analogPoles (refFc, std::max ((double) s.q, 0.05), (double) s.gainDb, shape, poleHz, damping);
    double poles[4][2] { { out[3], out[4] } };
    // The pre-warp frequency is held below Nyquist: at 44100 Hz a pole at 30000 Hz is warped about
    // 19845 Hz.
    vicanek::bilinearPoles (fs, poleHz, damping, std::min (poleHz, 0.45 * fs), poles[1]);
    vicanek::bilinearPoles (fs, poleHz, damping, std::min ((double) s.fc, 0.45 * fs), poles[2]);
    vicanek::bilinearPoles (fs, poleHz, damping, 0.0, poles[3]);
    double fit[5];
    const double fitErr = vicanek::fitMagnitudeD (fs, g.hz, refGrid, g.weight, kFollowPoints, poles, 4, fit);
    // The fit must be strictly better and its error not negative; a tie or a NaN leaves the
    // matched design in place.
    if (fitErr >= 0.0 && fitErr < matchedErr)
        std::copy (fit, fit + 5, out);
}

namespace etbl
{
// Blends up to eight table cells around the clamped settings and returns the number of stages
// written, at most kMaxStages. The table needs at least one stage, because out[0] is adjusted at
// the end without a check.
int interpBand (const rindle::eqdata::BandTbl& t, float hz, float q, float gainDb, EqStage* out) noexcept
{
    const int count = std::min (t.nStages, kMaxStages);

    // With a single Q entry the Q dial has no effect, as the bracket then always selects index 0.
    const double qc = t.nQ <= 1 ? (double) t.Q[0] : clampD ((double) q, t.Q[0], t.Q[t.nQ - 1]);
    const double gc = clampD ((double) gainDb, t.G[0], t.G[t.nG - 1]);
    const double fc = clampD ((double) hz, t.F[0], t.F[t.nF - 1]);

    const AxisBracket bf = bracketAxis (t.F, t.nF, fc, true);
    const AxisBracket bq = bracketAxis (t.Q, t.nQ, qc, false);
    const AxisBracket bg = bracketAxis (t.G, t.nG, gc, false);

    double lnF[kMaxStages] {}, qs[kMaxStages] {}, gs[kMaxStages] {};
    for (int cf = 0; cf < 2; ++cf)
    {
        const double wF = cf == 0 ? 1.0 - bf.t : bf.t;
        // Zero weights are skipped on each axis, so a setting that lies exactly on the grid reads
        // one cell. The weights that remain add up to 1.
        if (wF == 0.0)
            continue;
        const int iF = cf == 0 ? bf.i0 : bf.i1;
        for (int cq = 0; cq < 2; ++cq)
        {
            const double wQ = cq == 0 ? 1.0 - bq.t : bq.t;
            if (wQ == 0.0)
                continue;
            const int iQ = cq == 0 ? bq.i0 : bq.i1;
            for (int cg = 0; cg < 2; ++cg)
            {
                const double wG = cg == 0 ? 1.0 - bg.t : bg.t;
                if (wG == 0.0)
                    continue;
                const int iG = cg == 0 ? bg.i0 : bg.i1;
                const double w = wF * wQ * wG;
                // Frequency is the outermost table dimension, followed by Q, gain and stage. With
                // nQ = 3, nG = 5 and nStages = 2, the cell iF = 1, iQ = 2, iG = 4 starts at ((1 *
                // 3 + 2) * 5 + 4) * 2 = 58.
                const long base = ((long) (iF * t.nQ + iQ) * t.nG + iG) * t.nStages;
                for (int s = 0; s < count; ++s)
                {
                    // Corners are averaged as logarithms: 100 and 400 Hz in equal parts give 200
                    // Hz, not 250. The floor keeps the logarithm finite for a zero entry.
                    lnF[s] += w * std::log (std::max ((double) t.FC[base + s], 0.001));
                    qs[s] += w * (double) t.QC[base + s];
                    gs[s] += w * (double) t.GC[base + s];
                }
            }
        }
    }

    for (int s = 0; s < count; ++s)
    {
        // The type is stored per stage and not per cell, so it does not change across the grid.
        out[s].type = t.T[s];
        out[s].fc = (float) std::exp (lnF[s]);
        out[s].q = (float) qs[s];
        out[s].gainDb = (float) gs[s];
    }
    // Dial gain outside the table's range goes to the first stage: if the axis ends at 15 dB, a
    // dial of 18 dB adds 3 dB here. Inside the range the difference is zero.
    out[0].gainDb = (float) ((double) out[0].gainDb + ((double) gainDb - gc));
    return count;
}
} // namespace etbl

// Shorthand for the full form with following switched on.
void writeEStageCascade (float sampleRate, const EqStage* stages, int n, BiqCoeffs* const* slots, int nSlots,
                         DBiqCoeffs& last) noexcept
{
    writeEStageCascade (sampleRate, stages, n, slots, nSlots, last, true);
}

// Tells whether the plain matched design of the host stages stays near the reference stages'
// curve: within 0.75 dB up to 0.6 of Nyquist and 1.5 dB up to 0.8. At all tested points it must
// also keep the sense of the dial, boost or cut.
bool matchedFollowsReference (const EqStage* host, int nHost, const EqStage* ref, int nRef, double fs,
                              float dialDb) noexcept
{
    DBiqCoeffs sec[etbl::kMaxStages];
    // Flat stages are left out, so count can be smaller than nHost; a count of 0 is read below as
    // a level of 0 dB.
    const int count = nHost > 0 ? designCascadeD (host, nHost, (float) fs, sec) : 0;
    constexpr int kPoints = 64;
    const double nyq = 0.5 * fs, lo = std::log (20.0), hi = std::log (0.995 * nyq);
    double hz[kPoints], refMag2[kPoints], one[kPoints];
    for (int k = 0; k < kPoints; ++k)
    {
        hz[k] = std::exp (lo + (hi - lo) * k / (kPoints - 1));
        refMag2[k] = 1.0;
    }
    for (int i = 0; i < nRef; ++i)
        if (std::abs ((double) ref[i].gainDb) >= kGainEps)
        {
            // Squared magnitudes of stages in series multiply, so the product stays linear until
            // the single conversion to dB.
            referenceStageMag2 (ref[i], hz, kPoints, one);
            for (int k = 0; k < kPoints; ++k)
                refMag2[k] *= one[k];
        }
    for (int k = 0; k < kPoints; ++k)
    {
        const double f = hz[k];
        const double h = count > 0 ? cascadeLevelDb (sec, count, kTwoPi * f / fs) : 0.0;
        const double r = 10.0 * std::log10 (std::max (refMag2[k], 1.0e-30));
        const double e = std::abs (h - r);
        if ((f <= 0.6 * nyq && e > 0.75) || (f <= 0.8 * nyq && e > 1.5))
            return false;
        // A cut may not turn into a boost. With the reference at -6 dB the host may reach 0.5 dB;
        // where the reference itself rises to 1 dB the limit becomes 1.1 dB.
        if (dialDb < 0.0f && h > std::max (0.5, r + 0.1))
            return false;
        if (dialDb > 0.0f && h < std::min (-0.5, r - 0.1))
            return false;
    }
    return true;
}

// Stages before the last go to the float slots in order, and stage n - 1 goes to last in double
// precision. With n = 3 and nSlots = 4, slots 0 and 1 take stages 0 and 1, slots 2 and 3 pass
// through, and last takes stage 2. nSlots must be at least n - 1 for all stages to be heard.
void writeEStageCascade (float sampleRate, const EqStage* stages, int n, BiqCoeffs* const* slots, int nSlots,
                         DBiqCoeffs& last, bool follow) noexcept
{
    const double fs = sampleRate;
    // The outer max covers n = 0, where n - 1 would be negative.
    const int m = std::max (0, std::min (nSlots, n - 1));
    for (int i = 0; i < m; ++i)
    {
        const EqStage& s = stages[i];
        BiqCoeffs& slot = *slots[i];
        // In the slots just a flat peak is bypassed; a shelf is designed even at a tiny gain.
        if (s.type == etbl::Peak && std::abs ((double) s.gainDb) < kGainEps)
        {
            slot = passThroughBiq();
            continue;
        }
        double c[5];
        if (follow)
            designStageFollowing (s, fs, c);
        else
            designStageD (s, fs, c);
        for (int k = 0; k < 5; ++k)
            slot.c[k] = (float) c[k];
        slot.n = 5;
    }
    // Spare slots are overwritten too, otherwise they would go on filtering with whatever
    // coefficients they held before.
    for (int i = m; i < nSlots; ++i)
        *slots[i] = passThroughBiq();

    // Here the gain alone decides, whatever the type.
    if (n > 0 && std::abs ((double) stages[n - 1].gainDb) >= kGainEps)
    {
        if (follow)
            designStageFollowing (stages[n - 1], fs, last.c);
        else
            designStageD (stages[n - 1], fs, last.c);
    }
    else
        last = passThroughDBiq();
}

// Flat stages are skipped and the sections packed together, so out[i] need not belong to
// stages[i]. The caller provides room for up to kMaxStages sections and uses the returned count.
int designCascadeD (const EqStage* stages, int n, float sampleRate, DBiqCoeffs* out) noexcept
{
    int count = 0;
    for (int i = 0; i < n && count < etbl::kMaxStages; ++i)
        if (std::abs ((double) stages[i].gainDb) >= kGainEps)
            designStageD (stages[i], (double) sampleRate, out[count++].c);
    return count;
}

// Takes w in radians per sample. An empty cascade gives 0 dB, and the floor limits the result to
// -180 dB instead of minus infinity.
double cascadeLevelDb (const DBiqCoeffs* sections, int count, double w) noexcept
{
    const double cw = std::cos (w), sw = std::sin (w);
    const double c2w = 2.0 * cw * cw - 1.0, s2w = 2.0 * sw * cw;
    double mag2 = 1.0;
    for (int i = 0; i < count; ++i)
        mag2 *= sectionMag2 (sections[i], cw, sw, c2w, s2w);
    return 20.0 * std::log10 (std::max (1.0e-9, std::sqrt (mag2)));
}

// Measures the cascade at the place that characterises its kind. peakHz is written by the search
// alone, not for kinds 1 and 2 or an all-flat cascade, so callers set it beforehand.
double eCascadeDb (const EqStage* stages, int n, float sampleRate, int kind, bool boost, double* peakHz) noexcept
{
    DBiqCoeffs sec[etbl::kMaxStages];
    const int count = n > 0 ? designCascadeD (stages, n, sampleRate, sec) : 0;
    if (count == 0)
        return 0.0;

    const double fs = sampleRate;
    // A low shelf is fully developed at 0 Hz and a high shelf at Nyquist, which is pi radians per
    // sample at any rate.
    if (kind == 2)
        return cascadeLevelDb (sec, count, 0.0);
    if (kind == 1)
        return cascadeLevelDb (sec, count, kTwoPi * 0.5);

    constexpr int kPoints = 481;
    // The search ends at 19000 Hz for a 44100 Hz rate and at 14400 Hz for 32000 Hz. Its points are
    // spaced evenly in log frequency, about 1.4 percent apart.
    const double fmax = std::min (0.45 * fs, 19000.0);
    const double l0 = std::log (20.0), span = std::log (fmax) - l0;
    double levels[kPoints];
    int best = 0;
    for (int k = 0; k < kPoints; ++k)
    {
        const double f = std::exp (l0 + k * span / (kPoints - 1));
        levels[k] = cascadeLevelDb (sec, count, kTwoPi * f / fs);
        if (k > 0 && (boost ? levels[k] > levels[best] : levels[k] < levels[best]))
            best = k;
    }

    if (peakHz != nullptr)
    {
        double d = 0.0;
        // The refinement needs a neighbour on both sides, so an extreme at either end of the grid
        // is reported as it is.
        if (best >= 1 && best <= kPoints - 2)
        {
            const double ym = levels[best - 1], y0 = levels[best], yp = levels[best + 1];
            const double den = ym - 2.0 * y0 + yp;
            if (std::abs (den) > 1.0e-12)
            {
                // Vertex of the parabola through three levels, in grid steps. Levels 1, 3, 2 give
                // 0.5 * (1 - 2) / -3 = 1/6, a small shift towards the higher neighbour.
                const double cand = 0.5 * (ym - yp) / den;
                if (std::abs (cand) <= 1.0)
                    d = cand;
            }
        }
        *peakHz = std::exp (l0 + (best + d) * span / (kPoints - 1));
    }
    // The level is that of the best grid point; the refinement applies to the frequency alone.
    return levels[best];
}

// Edits the stages in place so that their response, measured at sampleRate, approaches the dial.
// Frequency is corrected by scaling all corners, gain by changing the dominant stage alone. Each
// changes the other's measurement, hence the repeated passes, whose number is bounded.
void pinStagesToDial (EqStage* st, int n, float sampleRate, float dialHz, float dialDb, bool pinFreq, bool pinGain,
                      bool halfGainCorner) noexcept
{
    if (std::abs (dialDb) < 0.001f || n <= 0 || (! pinFreq && ! pinGain))
        return;

    const double fs = sampleRate;
    // The dominant stage has the largest gain in either direction; on a tie the earlier one wins.
    int d = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs (st[i].gainDb) > std::abs (st[d].gainDb))
            d = i;
    if (std::abs (st[d].gainDb) < 0.001f)
        return;

    // The sign decides whether the highest or the lowest level is measured. A pinned gain takes it
    // from the dial, its target; otherwise the stage's own sign counts.
    const bool boost = pinGain ? (dialDb >= 0.0f) : (st[d].gainDb >= 0.0f);
    // With the dial at 6 dB and a measured 5.2 dB the stage is raised by 0.8 dB.
    auto correctGain = [&] (double levelDb)
    { st[d].gainDb = (float) ((double) st[d].gainDb + ((double) dialDb - levelDb)); };

    const int kind = stageKindOf (st[d]);
    const bool shelf = (kind == etbl::HighShelf || kind == etbl::LowShelf);

    if (shelf && ! (pinFreq && halfGainCorner))
    {
        // Here the dominant stage's own corner is placed on the dial: 160 Hz with a dial of 200 Hz
        // scales all corners by 1.25.
        if (pinFreq)
            scaleFrequencies (st, n, (double) dialHz / std::max ((double) st[d].fc, 1.0), fs);
        if (pinGain)
            for (int pass = 0; pass < 3; ++pass)
                correctGain (eCascadeDb (st, n, sampleRate, kind, boost, nullptr));
        return;
    }

    if (shelf)
    {
        // Half-gain corner: move the frequency where the level crosses half the dial gain.
        const double h = 0.5 * (double) dialDb;
        const double fmax = std::min (0.49 * fs, 20000.0);
        const double l10 = std::log (10.0), span = std::log (fmax) - l10;
        for (int pass = 0; pass < 4; ++pass)
        {
            // The gain comes first because the half-gain crossing depends on the height of the
            // shelf.
            if (pinGain)
                correctGain (eCascadeDb (st, n, sampleRate, kind, boost, nullptr));
            DBiqCoeffs sec[etbl::kMaxStages];
            const int count = designCascadeD (st, n, sampleRate, sec);
            if (count == 0)
                break;

            double fPrev = 10.0;
            double lPrev = cascadeLevelDb (sec, count, kTwoPi * fPrev / fs);
            // If no crossing is found, the end of the range nearest the shelf's plateau stands in
            // for it.
            double fx = kind == etbl::HighShelf ? fmax : 10.0;
            for (int j = 1; j <= 512; ++j)
            {
                const double f = std::exp (l10 + j * span / 512.0);
                const double l = cascadeLevelDb (sec, count, kTwoPi * f / fs);
                // A product of zero or less means the level h lies between the two points or on
                // one of them. The scan runs upwards and takes the first such interval.
                if ((lPrev - h) * (l - h) <= 0.0)
                {
                    const double lf0 = std::log (fPrev), lf1 = std::log (f);
                    // Interpolates in log frequency: levels 2 and 4 dB with h = 3 dB give the
                    // geometric mean of the two frequencies. The small term avoids 0 / 0 when both
                    // levels equal h.
                    fx = std::exp (lf0 + (lf1 - lf0) * (h - lPrev) / (l - lPrev + 1.0e-12));
                    break;
                }
                fPrev = f;
                lPrev = l;
            }
            if (fx < 1.0)
                break;
            const double k = (double) dialHz / fx;
            // Stops once the crossing is within 0.05 percent of the dial.
            if (std::abs (k - 1.0) < 5.0e-4)
                break;
            scaleFrequencies (st, n, k, fs);
        }
        // The last scaling may have shifted the level, so the gain is measured and corrected once
        // more.
        if (pinGain)
            correctGain (eCascadeDb (st, n, sampleRate, kind, boost, nullptr));
        return;
    }

    // Peak-shaped model: bring its highest (boost) or lowest (cut) level to the dial.
    double out = st[d].fc;
    // out is preset to the dominant corner, which remains if eCascadeDb finds no active stage.
    double level = eCascadeDb (st, n, sampleRate, 0, boost, &out);
    if (pinFreq)
    {
        for (int pass = 0; pass < 3; ++pass)
        {
            // The measured extreme is moved to the dial, not the stage's corner, as overlapping
            // stages can pull the two apart.
            scaleFrequencies (st, n, (double) dialHz / limitFc (out, fs), fs);
            if (pinGain)
                correctGain (level);
            if (pass < 2)
            {
                out = st[d].fc;
                level = eCascadeDb (st, n, sampleRate, 0, boost, &out);
            }
        }
        // The third pass corrected the gain with a level measured before its own scaling. Where
        // scaling changes the shape (broad sections reaching Nyquist) that level is stale and the
        // band would miss the dial gain by up to a few dB, so two more corrections follow, each
        // with a fresh measurement.
        if (pinGain)
            for (int pass = 0; pass < 2; ++pass)
            {
                out = st[d].fc;
                correctGain (eCascadeDb (st, n, sampleRate, 0, boost, &out));
            }
    }
    else
    {
        // No frequency has moved since the measurement above, so it can be used directly; two
        // fresh rounds follow.
        correctGain (level);
        for (int pass = 0; pass < 2; ++pass)
        {
            out = st[d].fc;
            level = eCascadeDb (st, n, sampleRate, 0, boost, &out);
            correctGain (level);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Channel individuality, measured on the two channels of the modelled hardware.

namespace lf_lut
{
const float CORNER[5][2][2] = {
    { { 73.7f, 73.9f }, { 72.9f, 73.7f } },         { { 156.12f, 156.42f }, { 154.88f, 155.72f } },
    { { 288.49f, 288.86f }, { 286.89f, 287.17f } }, { { 482.17f, 482.55f }, { 480.47f, 479.15f } },
    { { 811.6f, 811.8f }, { 810.4f, 805.1f } },
};
// The middle index separates cut (0) from boost (1), as the signs show.
const float PLATEAU[5][2][2] = {
    { { -17.94f, -17.93f }, { 18.15f, 18.14f } }, { { -18.15f, -18.11f }, { 18.31f, 18.3f } },
    { { -18.32f, -18.25f }, { 18.44f, 18.43f } }, { { -18.46f, -18.38f }, { 18.55f, 18.54f } },
    { { -18.6f, -18.5f }, { 18.66f, 18.65f } },
};
} // namespace lf_lut

namespace hf_lut
{
const float CORNER[5][2][2] = {
    { { 893.0f, 866.0f }, { 891.0f, 873.0f } },       { { 1596.41f, 1557.32f }, { 1623.13f, 1601.64f } },
    { { 2449.5f, 2399.94f }, { 2525.32f, 2504.9f } }, { { 4008.87f, 3947.49f }, { 4199.52f, 4190.64f } },
    { { 6493.0f, 6425.0f }, { 6909.0f, 6935.0f } },
};
const float PLATEAU[5][2][2] = {
    { { -16.8f, -16.5f }, { 17.0f, 16.8f } },     { { -16.89f, -16.7f }, { 17.53f, 17.47f } },
    { { -16.95f, -16.86f }, { 17.92f, 17.97f } }, { { -17.03f, -17.03f }, { 18.36f, 18.54f } },
    { { -17.1f, -17.2f }, { 18.8f, 19.1f } },
};
} // namespace hf_lut

namespace lmf_lut
{
const float FREQ_ANCHORS[3] = { 50.0f, 200.0f, 2500.0f };
const float Q_KNOB_ANCHORS[3] = { 0.4f, 1.0f, 2.8f };
// Rows follow FREQ_ANCHORS and columns Q_KNOB_ANCHORS, so a new anchor needs new cells here and in
// CUT. In the lowest row just the middle pair of values changes with the Q knob.
const PeakCell BOOST[3][3] = {
    { { 48.4f, 47.9f, 0.412f, 0.379f, 20.73f, 20.04f },
      { 48.4f, 47.9f, 0.589f, 0.541f, 20.73f, 20.04f },
      { 48.4f, 47.9f, 0.825f, 0.758f, 20.73f, 20.04f } },
    { { 199.7f, 198.3f, 0.445f, 0.453f, 12.34f, 12.54f },
      { 199.6f, 198.5f, 0.723f, 0.752f, 17.68f, 18.45f },
      { 199.6f, 198.5f, 0.926f, 0.974f, 19.45f, 20.52f } },
    { { 2075.7f, 2071.1f, 0.206f, 0.207f, 21.33f, 21.34f },
      { 2080.6f, 2077.0f, 0.496f, 0.507f, 20.68f, 21.2f },
      { 2080.8f, 2077.3f, 0.712f, 0.748f, 21.08f, 21.94f } },
};
const PeakCell CUT[3][3] = {
    { { 48.1f, 47.4f, 0.428f, 0.437f, -22.01f, -20.52f },
      { 48.1f, 47.4f, 0.611f, 0.624f, -22.01f, -20.52f },
      { 48.1f, 47.4f, 0.855f, 0.874f, -22.01f, -20.52f } },
    { { 200.1f, 199.3f, 0.433f, 0.431f, -11.84f, -11.6f },
      { 200.0f, 199.0f, 0.721f, 0.736f, -17.19f, -17.38f },
      { 199.9f, 198.9f, 0.92f, 0.96f, -18.85f, -19.39f } },
    { { 2089.3f, 2088.0f, 0.208f, 0.208f, -21.45f, -21.51f },
      { 2087.2f, 2084.5f, 0.514f, 0.526f, -20.84f, -21.42f },
      { 2086.0f, 2083.1f, 0.721f, 0.755f, -21.26f, -22.18f } },
};
} // namespace lmf_lut

namespace hmf_lut
{
const float FREQ_ANCHORS[3] = { 600.0f, 7000.0f, 18000.0f };
const float Q_KNOB_ANCHORS[3] = { 0.4f, 1.0f, 2.8f };
const PeakCell BOOST[3][3] = {
    { { 593.4f, 566.3f, 0.257f, 0.255f, 19.42f, 18.28f },
      { 596.1f, 568.8f, 0.568f, 0.536f, 21.59f, 19.23f },
      { 596.5f, 569.2f, 0.784f, 0.694f, 22.37f, 19.26f } },
    { { 6394.2f, 6265.2f, 0.174f, 0.176f, 21.43f, 21.11f },
      { 6347.8f, 6216.3f, 0.454f, 0.455f, 20.89f, 20.06f },
      { 6318.8f, 6190.6f, 0.66f, 0.624f, 21.43f, 20.25f } },
    { { 17936.8f, 18094.6f, 0.276f, 0.262f, 19.73f, 19.83f },
      { 17936.8f, 18094.6f, 0.501f, 0.476f, 19.73f, 19.83f },
      { 17936.8f, 18094.6f, 0.677f, 0.643f, 19.73f, 19.83f } },
};
// Same grid as BOOST with a negative last pair. In the highest row just the middle pair varies
// along the Q knob.
const PeakCell CUT[3][3] = {
    { { 595.7f, 567.3f, 0.243f, 0.253f, -18.42f, -18.16f },
      { 597.5f, 569.3f, 0.538f, 0.529f, -20.4f, -19.02f },
      { 597.7f, 569.6f, 0.767f, 0.693f, -21.1f, -19.08f } },
    { { 6459.6f, 6293.0f, 0.175f, 0.176f, -21.51f, -21.18f },
      { 6376.5f, 6231.0f, 0.455f, 0.455f, -20.97f, -20.12f },
      { 6340.2f, 6203.2f, 0.661f, 0.624f, -21.53f, -20.32f } },
    { { 17971.8f, 18133.0f, 0.26f, 0.258f, -20.63f, -20.16f },
      { 17971.8f, 18133.0f, 0.473f, 0.47f, -20.63f, -20.16f },
      { 17971.8f, 18133.0f, 0.639f, 0.634f, -20.63f, -20.16f } },
};
} // namespace hmf_lut

} // namespace rindle
