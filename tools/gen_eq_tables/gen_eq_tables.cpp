// gen_eq_tables: produces the 22 measured band tables of the channel EQ
// (source/dsp/EqBandTables.h and source/dsp/EqBandTables.cpp, namespace rindle::eqdata).
//
//   gen_eq_tables <dir>           writes EqBandTables.h and EqBandTables.cpp into <dir>
//   gen_eq_tables --check <dir>   regenerates in memory and compares with the files in <dir>
//
// The output depends only on this program: no input files, no randomness, and every value is
// rounded (frequencies to 6 significant digits and at most 2 decimals, Qs to 3 decimals, gains to
// 2 decimals) before it is printed, so the text is reproducible from one build to the next.
//
// ------------------------------------------------------------------------------------------------
// What the tables hold
//
// A band table is a grid of dial positions (frequency x Q x gain). Each cell holds a short
// cascade of peak and shelf sections whose centre/corner frequency, Q and gain describe the
// response of one console style's band at that dial position. The EQ interpolates between cells
// (frequency in the log domain, Q and gain linearly) and, for the Brown, Orange and Black styles,
// then pins the dominant section onto the dial. Axes, stage counts and stage types are fixed by
// the engine; the values are produced here.
//
// Every style is described by a small parametric model of its hardware, and every cell is the
// model evaluated at that dial position:
//
//  * A main section (the bell, or the shelf) carries the band. Its frequency is the dial frequency
//    times a style ratio (how far the hardware's real feature sits from the panel marking), its
//    gain the dial gain times a style factor (how much of the marked gain the hardware reaches),
//    its Q a style value that may follow the gain ("proportional Q").
//  * A few small secondary sections carry the hardware's character: low-level skirts below and
//    above a bell, the overshoot dip/bump next to a shelf corner, the broad mid-band interaction
//    of the shelving networks, a slight tilt at the ends of the audio band. Their gains are
//    proportional to a power of the dial gain (so they vanish at 0 dB), their frequencies follow
//    the dial with a style-specific exponent (1 = moves with the dial, 0 = fixed).
//  * Sections the style does not need are neutral: peaks at 1000 Hz, Q 1, 0 dB and shelves at
//    10 Hz (low) or 22 kHz (high), Q 0.75, 0 dB. A neutral section designs to an exact
//    pass-through, even in single precision.
//  * A section far down in the bass (below about 40 Hz at the lowest dial setting) is placed last
//    in its band whenever the band's stage types allow it, because the engine runs a band's last
//    section in double precision: in single precision the rounding of a section whose poles sit
//    that close to z = 1 would be audible (a 3 Hz bell adds noise only 40 dB down).
//
// Because every value is a smooth function of the dial, the response moves smoothly between grid
// points; at 0 dB every gain is exactly 0 (the band is flat) while frequencies and Qs take the
// mean of the boost and cut models, so interpolation towards small gains stays smooth too.
//
// The styles:
//
//  * Pink (G style): fitted to the two-channel measurements of the hardware that the EQ also
//    uses for channel individuality (mid of L and R). The mid bands (G_LMF, G_HMF) are fitted so
//    that the cascade's extremum lands on the measured centre frequency and reaches the measured
//    gain at full boost and cut (the hardware's dial is ±22 dB, while at low Q the measured peak
//    reaches only ~12 dB), with the measured Q for the main bell. Its proportional-Q character
//    (bells narrow as the gain rises) is encoded in the 0 dB cells, whose Q is 60 % of the
//    full-gain Q. G_HF mirrors the measured LF shelf (G_LF) to the top of the band: a main high
//    shelf whose half-gain crossing is fitted to the measured corner, a wide secondary
//    shelf of the same sign and a small opposite-sign overshoot below the corner. The Pink style
//    is used as measured unless a digital switch asks for pinning, so its models keep the
//    hardware's own distance from the panel markings (the bells sit within a fifth of the
//    marking; the 16 kHz HF shelf crosses half its gain near 6.5 kHz, as measured).
//  * Brown (Early): a constant-Q design: the Q of every section is the same at all gains, cut
//    mirrors boost, the main section reaches about 96 % of the marked gain. Its shelving network
//    leaves a broad, gentle interaction in the midrange (a pair of opposite high shelves and a
//    small bell), taken from the measured 120 Hz LF shelf cell.
//  * Orange (Mid): broad, gentle bells (Q about 0.4 of the dial value) centred below the marking
//    (0.6x at 1 kHz for the LMF) and reaching about 60 % of the marked gain, with very small
//    skirts, as the measured 1 kHz LMF cell shows; its shelves ring just beyond the corner (a
//    small dip above the LF shelf, a small bump above the HF shelf's corner). The setters pin it
//    onto the dial, keeping its broad shape.
//  * Black (Late): proportional Q: the Q rises with the gain (towards 0 dB it falls to 60 to 70 %
//    of its full-gain value), cuts are broader than boosts, the main section slightly overshoots the marked gain
//    (104 % as in the measured 3 kHz HMF cut), and its shelves show the opposite-sign dip above a
//    low shelf's corner (below a high shelf's) typical of later designs.
//
// The cells that were given as measured (all of G_LF, BROWN_LF_Shelf at 120 Hz +15 dB,
// ORANGE_LMF at 1 kHz Q 1 +15 dB and BLACK_HMF at 3 kHz Q 1 -15 dB) are the reference points of
// their models: each model is written as "value at the reference cell times factors that are 1
// there", so those cells come out exactly and their neighbours continue them smoothly. The
// generator checks that they are reproduced, that every 0 dB cell is flat and that all values
// stay in range, and fails otherwise.

#include "dsp/EqBandModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using rindle::EqStage;
namespace etbl = rindle::etbl;

constexpr int PK = etbl::Peak, HS = etbl::HighShelf, LS = etbl::LowShelf;

struct Stage
{
    int type = PK;
    double fc = 1000.0, q = 1.0, g = 0.0;
};

struct Dial
{
    double f = 1000.0; // dial frequency, Hz
    double q = 0.0;    // dial Q (0 for LF, HF)
    double g = 0.0;    // dial gain, dB
    double gAxisMax = 15.0;
    double a() const { return std::abs (g) / gAxisMax; }
    int side() const { return g >= 0.0 ? 1 : 0; } // 0 cut, 1 boost
};

using CellFn = std::function<std::vector<Stage> (const Dial&)>;

struct Anchor
{
    double f, q, g;
    std::vector<Stage> stages;
};

struct TableDef
{
    std::string name;
    std::vector<double> F, Q, G;
    std::vector<int> T;
    CellFn cell;
    std::vector<Anchor> anchors;
};

Stage neutralStage (int type)
{
    if (type == PK)
        return { PK, 1000.0, 1.0, 0.0 };
    if (type == LS)
        return { LS, 10.0, 0.75, 0.0 };
    return { HS, 22000.0, 0.75, 0.0 };
}

double clampD (double v, double lo, double hi) { return std::min (std::max (v, lo), hi); }
double limitFc (double fc) { return clampD (fc, 2.5, 30000.0); }

// ------------------------------------------------------------------------------------------------
// Cascade measurement for the fits (double-precision matched sections at a high rate, close to
// the analog response of the hardware).

constexpr double kFitRate = 192000.0;
constexpr double kTwoPi = 6.28318530717958647692;

std::vector<EqStage> toEqStages (const std::vector<Stage>& st)
{
    std::vector<EqStage> out;
    for (const auto& s : st)
        out.push_back ({ s.type, (float) s.fc, (float) s.q, (float) s.g });
    return out;
}

double levelAt (const std::vector<Stage>& st, double hz)
{
    const auto e = toEqStages (st);
    rindle::DBiqCoeffs sec[etbl::kMaxStages];
    const int n = rindle::designCascadeD (e.data(), (int) e.size(), (float) kFitRate, sec);
    return rindle::cascadeLevelDb (sec, n, kTwoPi * hz / kFitRate);
}

// Extremum of a peak-shaped cascade: level and frequency.
double extremum (const std::vector<Stage>& st, bool boost, double& hz)
{
    const auto e = toEqStages (st);
    hz = st[0].fc;
    return rindle::eCascadeDb (e.data(), (int) e.size(), (float) kFitRate, 0, boost, &hz);
}

// Frequency where a high shelf's level first reaches `level` (searching upwards).
double crossingUp (const std::vector<Stage>& st, double level)
{
    double fPrev = 20.0, lPrev = levelAt (st, fPrev);
    for (int j = 1; j <= 2000; ++j)
    {
        const double f = 20.0 * std::pow (30000.0 / 20.0, j / 2000.0);
        const double l = levelAt (st, f);
        if ((lPrev - level) * (l - level) <= 0.0)
            return std::exp (std::log (fPrev)
                             + (std::log (f) - std::log (fPrev)) * (level - lPrev) / (l - lPrev + 1e-12));
        fPrev = f;
        lPrev = l;
    }
    return 30000.0;
}

// ------------------------------------------------------------------------------------------------
// Parametric style models.

// The main section. Values are given at the model's reference position (fRef, qRef, full gain)
// for each side [cut, boost]; factors move them away from it.
struct MainModel
{
    int type = PK;
    double fRef = 1000.0, qRef = 1.0;
    double fc[2] {};       // frequency at the reference position
    double fSlope = 1.0;   // exponent of (f / fRef)
    double fLowGain = 0.0; // ln-shift of the frequency towards 0 dB (times 1 - a)
    double q[2] {};        // Q at the reference position
    double qExp = 1.0;     // exponent of (dial Q / qRef)
    double qProp = 0.0;    // proportional Q: Q x (1 - qProp (1 - a))
    double gain[2] {};     // gain at the reference position (signed, full gain)
    double soft = 0.0;     // relative gain excess at small gains: x (1 + soft (1 - a))
};

struct SecModel
{
    int type = PK;
    double fc = 1000.0;  // frequency at fRef
    double fSlope = 0.0; // exponent of (f / fRef)
    double q = 0.7;
    double gain[2] {}; // signed gain at full dial gain [cut, boost]
    double p = 1.0;    // gain shape: gain x a^p
    bool neutral = false;
};

SecModel sec (int type, double fc, double fSlope, double q, double gCut, double gBoost, double p = 1.0)
{
    SecModel s;
    s.type = type;
    s.fc = fc;
    s.fSlope = fSlope;
    s.q = q;
    s.gain[0] = gCut;
    s.gain[1] = gBoost;
    s.p = p;
    return s;
}

SecModel neutral (int type)
{
    SecModel s;
    s.type = type;
    s.neutral = true;
    return s;
}

struct StyleModel
{
    MainModel main;
    std::vector<SecModel> secs; // in stage order after the main section

    std::vector<Stage> operator() (const Dial& d) const
    {
        const double a = d.a();
        const double fr = d.f / main.fRef;
        const double qr = main.qRef > 0.0 && d.q > 0.0 ? d.q / main.qRef : 1.0;
        auto mainFc = [&] (int side, double aa)
        { return main.fc[side] * std::pow (fr, main.fSlope) * std::exp (main.fLowGain * (1.0 - aa)); };
        auto mainQ = [&] (int side, double aa)
        { return main.q[side] * std::pow (qr, main.qExp) * (1.0 - main.qProp * (1.0 - aa)); };

        std::vector<Stage> out;
        Stage m;
        m.type = main.type;
        if (d.g == 0.0)
        {
            m.fc = std::sqrt (mainFc (0, 0.0) * mainFc (1, 0.0));
            m.q = 0.5 * (mainQ (0, 0.0) + mainQ (1, 0.0));
            m.g = 0.0;
        }
        else
        {
            const int s = d.side();
            m.fc = mainFc (s, a);
            m.q = mainQ (s, a);
            const double gammaRef = std::abs (main.gain[s]) / d.gAxisMax;
            m.g = d.g * gammaRef * (1.0 + main.soft * (1.0 - a));
        }
        m.fc = limitFc (m.fc);
        out.push_back (m);

        for (const auto& sm : secs)
        {
            if (sm.neutral)
            {
                out.push_back (neutralStage (sm.type));
                continue;
            }
            Stage s;
            s.type = sm.type;
            s.fc = limitFc (sm.fc * std::pow (fr, sm.fSlope));
            s.q = sm.q;
            s.g = d.g == 0.0 ? 0.0 : sm.gain[d.side()] * std::pow (a, sm.p);
            out.push_back (s);
        }
        return out;
    }
};

MainModel mainModel (int type, double fRef, double qRef, double fcCut, double fcBoost, double fSlope, double qCut,
                     double qBoost, double qExp, double qProp, double gCut, double gBoost, double soft = 0.0,
                     double fLowGain = 0.0)
{
    MainModel m;
    m.type = type;
    m.fRef = fRef;
    m.qRef = qRef;
    m.fc[0] = fcCut;
    m.fc[1] = fcBoost;
    m.fSlope = fSlope;
    m.fLowGain = fLowGain;
    m.q[0] = qCut;
    m.q[1] = qBoost;
    m.qExp = qExp;
    m.qProp = qProp;
    m.gain[0] = gCut;
    m.gain[1] = gBoost;
    m.soft = soft;
    return m;
}

// ------------------------------------------------------------------------------------------------
// Pink (G style) models fitted to the two-channel measurements.

struct PinkPeakMeasure
{
    double f, q, g;
};

PinkPeakMeasure midOf (const rindle::PeakCell& c)
{
    return { 0.5 * ((double) c.fL + (double) c.fR), 0.5 * ((double) c.qL + (double) c.qR),
             0.5 * ((double) c.gL + (double) c.gR) };
}

// Builds a Pink mid-band cascade for one measured full-gain peak: the main bell is fitted so
// that the cascade's extremum sits at the measured frequency with the measured level.
std::vector<Stage> fitPinkPeak (const PinkPeakMeasure& m, const std::vector<int>& types, double dialG,
                                const std::function<void (std::vector<Stage>&, const Stage&)>& addSecondaries)
{
    Stage main { PK, m.f, m.q, m.g };
    std::vector<Stage> st;
    for (int it = 0; it < 12; ++it)
    {
        st.clear();
        st.push_back (main);
        addSecondaries (st, main);
        double hz = 0.0;
        const double level = extremum (st, m.g >= 0.0, hz);
        main.g += m.g - level;
        main.fc *= m.f / hz;
    }
    st.clear();
    st.push_back (main);
    addSecondaries (st, main);
    (void) types;
    (void) dialG;
    return st;
}

TableDef pinkMidTable (const std::string& name, bool lmf)
{
    TableDef t;
    t.name = name;
    t.Q = { 0.4, 1.0, 2.8 };
    t.G = { -22.0, 0.0, 22.0 };
    if (lmf)
    {
        t.F = { 50.0, 200.0, 2500.0 };
        t.T = { PK, PK, HS, LS };
    }
    else
    {
        t.F = { 600.0, 7000.0, 18000.0 };
        t.T = { PK, HS, PK };
    }

    // Secondary sections: a broad skirt of the same sign under the main bell (a tenth of its
    // gain), the hardware's slight loss at the ends of the band on boost (and lift on cut).
    auto secondaries = [lmf] (std::vector<Stage>& st, const Stage& main)
    {
        const double s = main.g / 22.0;
        if (lmf)
        {
            st.push_back ({ PK, main.fc, 0.5 * main.q + 0.05, 0.1 * main.g });
            st.push_back ({ HS, 16000.0, 0.7, -0.09 * s });
            st.push_back ({ LS, 25.0, 0.7, -0.09 * s });
        }
        else
        {
            st.push_back ({ HS, 20000.0, 0.7, -0.11 * s });
            st.push_back ({ PK, main.fc, 0.5 * main.q + 0.05, 0.1 * main.g });
        }
    };

    const auto& boostCells = lmf ? rindle::lmf_lut::BOOST : rindle::hmf_lut::BOOST;
    const auto& cutCells = lmf ? rindle::lmf_lut::CUT : rindle::hmf_lut::CUT;

    t.cell = [=] (const Dial& d)
    {
        int iF = 0, iQ = 0;
        for (int i = 0; i < 3; ++i)
        {
            if (std::abs (t.F[(size_t) i] - d.f) < 1e-6)
                iF = i;
            if (std::abs (t.Q[(size_t) i] - d.q) < 1e-6)
                iQ = i;
        }
        auto full = [&] (int side)
        {
            const PinkPeakMeasure m = midOf (side == 1 ? boostCells[iF][iQ] : cutCells[iF][iQ]);
            return fitPinkPeak (m, t.T, side == 1 ? 22.0 : -22.0, secondaries);
        };
        if (d.g > 0.0)
            return full (1);
        if (d.g < 0.0)
            return full (0);
        // 0 dB: geometric mean frequencies, 60 % of the mean full-gain Q (proportional Q), flat.
        const auto b = full (1), c = full (0);
        std::vector<Stage> z;
        for (size_t i = 0; i < b.size(); ++i)
        {
            Stage s = b[i];
            s.fc = std::sqrt (b[i].fc * c[i].fc);
            s.q = b[i].type == PK ? 0.6 * 0.5 * (b[i].q + c[i].q) : 0.5 * (b[i].q + c[i].q);
            s.g = 0.0;
            z.push_back (s);
        }
        return z;
    };
    return t;
}

// G_LF as measured (all six cells).
TableDef pinkLfTable()
{
    TableDef t;
    t.name = "G_LF";
    t.F = { 30.0, 450.0 };
    t.Q = { 0.0 };
    t.G = { -22.0, 0.0, 22.0 };
    t.T = { PK, LS, PK, LS };
    auto S = [] (int type, double f, double q, double g) { return Stage { type, f, q, g }; };
    t.anchors = {
        { 30,
          0,
          -22,
          { S (PK, 6274.85, 0.901, 0), S (LS, 187.50, 0.557, -2.33), S (PK, 914.86, 0.297, 0.49),
            S (LS, 52.37, 0.459, -18.04) } },
        { 30,
          0,
          0,
          { S (PK, 5706.05, 0.949, 0), S (LS, 185.51, 0.553, 0), S (PK, 903.43, 0.299, 0), S (LS, 52.39, 0.458, 0) } },
        { 30,
          0,
          22,
          { S (PK, 5188.81, 1.000, 0), S (LS, 183.54, 0.549, 2.40), S (PK, 892.14, 0.302, -0.47),
            S (LS, 52.41, 0.458, 18.04) } },
        { 450,
          0,
          -22,
          { S (PK, 179.15, 0.561, -1.04), S (LS, 1501.82, 0.732, -3.89), S (PK, 4050.08, 0.796, 1.61),
            S (LS, 574.06, 0.536, -13.78) } },
        { 450,
          0,
          0,
          { S (PK, 173.80, 0.581, 0), S (LS, 1520.56, 0.757, 0), S (PK, 4080.76, 0.798, 0),
            S (LS, 589.99, 0.530, 0) } },
        { 450,
          0,
          22,
          { S (PK, 168.62, 0.602, 1.17), S (LS, 1539.53, 0.783, 2.98), S (PK, 4111.68, 0.799, -1.60),
            S (LS, 606.36, 0.525, 14.77) } },
    };
    const auto anchors = t.anchors;
    t.cell = [anchors] (const Dial& d)
    {
        for (const auto& an : anchors)
            if (std::abs (an.f - d.f) < 1e-6 && std::abs (an.g - d.g) < 1e-6)
                return an.stages;
        return std::vector<Stage> {};
    };
    return t;
}

// G_HF: the measured LF shelf mirrored to the top of the band, its main corner fitted so that the
// cascade crosses half its shelf gain at the measured HF corner.
TableDef pinkHfTable()
{
    TableDef t;
    t.name = "G_HF";
    t.F = { 1500.0, 16000.0 };
    t.Q = { 0.0 };
    t.G = { -22.0, 0.0, 22.0 };
    t.T = { HS, LS, HS, PK, PK, LS };

    struct EndModel
    {
        double mainQ, mainG[2];
        double secRatio, secQ, secG[2];
        double dipRatio, dipQ, dipG[2];
        double airRatio, airQ, airG[2];
        double tiltG[2];
    };
    // Inner end (1500 Hz) mirrors the measured 450 Hz LF cells, outer end (16 kHz) the 30 Hz ones.
    const EndModel inner { 0.53, { -13.78, 14.77 }, 1.0 / 2.6, 0.76, { -3.89, 2.98 }, 1.0 / 6.9,
                           0.80, { 1.61, -1.60 },   3.4,       0.58, { -1.04, 1.17 }, { 0.2, -0.2 } };
    const EndModel outer { 0.458, { -18.04, 18.04 }, 1.0 / 3.5, 0.55, { -2.33, 2.40 }, 1.0 / 17.0,
                           0.30,  { 0.49, -0.47 },   1.6,       1.0,  { 0.0, 0.0 },    { 0.1, -0.1 } };

    auto build = [] (const EndModel& m, int side, double mainFc)
    {
        std::vector<Stage> st;
        st.push_back ({ HS, mainFc, m.mainQ, m.mainG[side] });
        st.push_back ({ LS, 60.0, 0.7, m.tiltG[side] });
        st.push_back ({ HS, mainFc * m.secRatio, m.secQ, m.secG[side] });
        st.push_back ({ PK, mainFc * m.dipRatio, m.dipQ, m.dipG[side] });
        st.push_back ({ PK, std::min (mainFc * m.airRatio, 30000.0), m.airQ, m.airG[side] });
        st.push_back (neutralStage (LS));
        return st;
    };

    auto fitted = [build, inner, outer] (bool innerEnd, int side)
    {
        const EndModel& m = innerEnd ? inner : outer;
        const int anchor = innerEnd ? 0 : 4;
        const double target =
            0.5 * ((double) rindle::hf_lut::CORNER[anchor][side][0] + (double) rindle::hf_lut::CORNER[anchor][side][1]);
        const double level = 0.5 * (m.mainG[side] + m.secG[side]);
        // Bisection on the main corner (log domain): the 3 dB point rises with the corner.
        double lo = std::log (target * 0.25), hi = std::log (std::min (target * 6.0, 29000.0));
        for (int it = 0; it < 60; ++it)
        {
            const double mid = 0.5 * (lo + hi);
            const double fx = crossingUp (build (m, side, std::exp (mid)), level);
            (fx < target ? lo : hi) = mid;
        }
        return build (m, side, std::exp (0.5 * (lo + hi)));
    };

    t.cell = [fitted] (const Dial& d)
    {
        const bool innerEnd = d.f < 5000.0;
        if (d.g > 0.0)
            return fitted (innerEnd, 1);
        if (d.g < 0.0)
            return fitted (innerEnd, 0);
        const auto b = fitted (innerEnd, 1), c = fitted (innerEnd, 0);
        std::vector<Stage> z;
        for (size_t i = 0; i < b.size(); ++i)
            z.push_back ({ b[i].type, std::sqrt (b[i].fc * c[i].fc), 0.5 * (b[i].q + c[i].q), 0.0 });
        return z;
    };
    return t;
}

// ------------------------------------------------------------------------------------------------
// Brown, Orange and Black.

const std::vector<double> kLfF { 30, 50, 80, 120, 200, 300, 450 };
const std::vector<double> kLfG { -15, -12, -9, -6, -3, 0, 3, 6, 9, 12, 15 };
const std::vector<double> kHfF { 1500, 2000, 3000, 4000, 5000, 6800, 8000, 10000, 12000, 16000 };
const std::vector<double> kHfG { -15, -13.5, -12, -9, -6, -3, 0, 3, 6, 9, 12, 13.5, 15 };
const std::vector<double> kLmfF { 200, 300, 400, 550, 700, 850, 1000, 1250, 1500, 2000, 2500 };
const std::vector<double> kHmfF { 600, 800, 1000, 1500, 2000, 2500, 3000, 4000, 5000, 6500, 8000 };
const std::vector<double> kMidQ { 0.5, 1.0, 1.5, 2.0, 3.0 };
const std::vector<double> kMidG { -15, -12, -9, -6, 0, 6, 9, 12, 15 };

TableDef styleTable (const std::string& name, const std::vector<double>& F, const std::vector<double>& Q,
                     const std::vector<double>& G, const StyleModel& model)
{
    TableDef t;
    t.name = name;
    t.F = F;
    t.Q = Q;
    t.G = G;
    t.T.push_back (model.main.type);
    for (const auto& s : model.secs)
        t.T.push_back (s.type);
    t.cell = model;
    return t;
}

std::vector<TableDef> allTables()
{
    std::vector<TableDef> v;
    v.push_back (pinkHfTable());
    v.push_back (pinkLfTable());
    v.push_back (pinkMidTable ("G_LMF", true));
    v.push_back (pinkMidTable ("G_HMF", false));

    const std::vector<double> noQ { 0.0 };

    // ---- HF bells (types PK, LS, HS, LS, LS, PK, LS) ---------------------------------------
    {
        StyleModel brown;
        brown.main = mainModel (PK, 8000, 0, 8000, 8100, 1.0, 0.8, 0.8, 1.0, 0.0, -14.7, 14.55);
        brown.secs = { sec (LS, 200, 0.3, 0.7, 0.08, -0.1),       sec (HS, 18000, 0.3, 0.7, -0.15, 0.2),
                       sec (LS, 120, 0.2, 0.7, -0.04, 0.04),      neutral (LS),
                       sec (PK, 2700, 1.0, 0.8, 0.35, -0.4, 1.3), neutral (LS) };
        v.push_back (styleTable ("BROWN_HF_Bell", kHfF, noQ, kHfG, brown));
    }
    {
        StyleModel brown;
        brown.main = mainModel (HS, 8000, 0, 6600, 6400, 1.0, 0.5, 0.5, 1.0, 0.0, -14.55, 14.4);
        brown.secs = { sec (LS, 200, 0.3, 0.7, 0.12, -0.15),     sec (HS, 2200, 1.0, 0.5, -1.0, 1.1),
                       sec (LS, 60, 0.2, 0.7, -0.05, 0.05),      neutral (LS),
                       sec (PK, 2000, 1.0, 0.9, 0.7, -0.8, 1.3), neutral (LS) };
        v.push_back (styleTable ("BROWN_HF_Shelf", kHfF, noQ, kHfG, brown));
    }
    {
        StyleModel orange;
        orange.main = mainModel (PK, 8000, 0, 7200, 7000, 1.0, 0.52, 0.55, 1.0, 0.1, -9.9, 9.6, 0.05);
        orange.secs = { sec (LS, 200, 0.3, 0.7, 0.08, -0.1),  sec (HS, 18000, 0.3, 0.7, -0.15, 0.2),
                        sec (LS, 120, 0.2, 0.7, -0.04, 0.04), neutral (LS),
                        sec (PK, 7000, 1.0, 0.3, -0.4, 0.5),  neutral (LS) };
        v.push_back (styleTable ("ORANGE_HF_Bell", kHfF, noQ, kHfG, orange));
    }
    {
        StyleModel orange;
        orange.main = mainModel (HS, 8000, 0, 7000, 7200, 1.0, 0.58, 0.6, 1.0, 0.0, -14.1, 13.8, 0.03);
        orange.secs = { sec (LS, 180, 0.3, 0.7, 0.08, -0.1),
                        sec (HS, 2600, 1.0, 0.5, -0.8, 0.9),
                        sec (PK, 11000, 1.0, 1.2, -0.6, 0.8, 1.5),
                        sec (LS, 50, 0.2, 0.7, -0.04, 0.04),
                        neutral (LS),
                        sec (PK, 2400, 1.0, 0.9, 0.5, -0.6, 1.3),
                        neutral (LS) };
        v.push_back (styleTable ("ORANGE_HF_Shelf", kHfF, noQ, kHfG, orange));
    }
    {
        StyleModel black;
        black.main = mainModel (PK, 8000, 0, 8000, 8050, 1.0, 0.75, 1.0, 1.0, 0.4, -15.45, 15.6);
        black.secs = { sec (LS, 200, 0.3, 0.7, 0.08, -0.1),      sec (HS, 18000, 0.3, 0.7, -0.15, 0.2),
                       sec (LS, 120, 0.2, 0.7, -0.04, 0.04),     neutral (LS),
                       sec (PK, 2700, 1.0, 0.8, 0.5, -0.7, 1.3), neutral (LS) };
        v.push_back (styleTable ("BLACK_HF_Bell", kHfF, noQ, kHfG, black));
    }
    {
        StyleModel black;
        black.main = mainModel (HS, 8000, 0, 6900, 6800, 1.0, 0.6, 0.7, 1.0, 0.3, -15.3, 15.45);
        black.secs = { sec (LS, 220, 0.3, 0.7, 0.1, -0.12),
                       sec (HS, 2400, 1.0, 0.5, -0.6, 0.7),
                       sec (PK, 3400, 1.0, 0.8, 1.0, -1.4, 1.4),
                       sec (LS, 55, 0.2, 0.7, -0.05, 0.05),
                       neutral (LS),
                       sec (PK, 18000, 0.3, 0.8, -0.25, 0.3),
                       neutral (LS) };
        v.push_back (styleTable ("BLACK_HF_Shelf", kHfF, noQ, kHfG, black));
    }

    // ---- LF bells and shelves --------------------------------------------------------------
    {
        StyleModel brown; // PK, LS, HS, PK, PK, HS, HS, PK, LS
        brown.main = mainModel (PK, 120, 0, 121, 124, 1.0, 0.75, 0.75, 1.0, 0.0, -14.7, 14.55);
        brown.secs = { neutral (LS),
                       sec (HS, 9000, 0.05, 0.7, 0.05, -0.06),
                       sec (PK, 480, 1.0, 0.8, 0.5, -0.6, 1.3),
                       sec (PK, 1100, 1.0, 0.9, -0.15, 0.2, 1.3),
                       sec (HS, 1100, 0.5, 0.56, 0.85, -0.9, 1.3),
                       sec (HS, 3900, 0.5, 0.53, -0.87, 0.92, 1.3),
                       sec (PK, 120, 1.0, 0.3, -0.35, 0.4),
                       sec (LS, 22, 0.3, 0.7, 0.2, -0.25) };
        v.push_back (styleTable ("BROWN_LF_Bell", kLfF, noQ, kLfG, brown));
    }
    {
        StyleModel brown; // LS, HS, HS, HS, PK, PK -- reference: the measured 120 Hz, +15 dB cell
        brown.main = mainModel (LS, 120, 0, 148.0, 151.15, 1.0, 0.47, 0.459, 1.0, 0.0, -14.48, 14.39, 0.0, 0.05);
        brown.secs = { sec (HS, 4068.31, 0.1, 0.954, 0.01, -0.01), sec (HS, 994.57, 0.5, 0.560, 2.45, -2.54, 1.3),
                       sec (HS, 3937.34, 0.5, 0.533, -2.50, 2.58, 1.3), sec (PK, 1455.05, 0.5, 0.884, -0.95, 0.98, 1.3),
                       sec (PK, 2.5, 0.0, 1.0, -0.22, 0.23) };
        TableDef t = styleTable ("BROWN_LF_Shelf", kLfF, noQ, kLfG, brown);
        auto S = [] (int type, double f, double q, double g) { return Stage { type, f, q, g }; };
        t.anchors = { { 120,
                        0,
                        15,
                        { S (LS, 151.15, 0.459, 14.39), S (HS, 4068.31, 0.954, -0.01), S (HS, 994.57, 0.560, -2.54),
                          S (HS, 3937.34, 0.533, 2.58), S (PK, 1455.05, 0.884, 0.98), S (PK, 2.5, 1.0, 0.23) } } };
        v.push_back (t);
    }
    {
        StyleModel orange; // PK, LS, HS, HS, HS, PK, LS
        orange.main = mainModel (PK, 120, 0, 115, 112, 0.98, 0.52, 0.55, 1.0, 0.1, -9.9, 9.6, 0.05);
        orange.secs = { neutral (LS),
                        sec (HS, 8000, 0.05, 0.7, 0.04, -0.05),
                        sec (HS, 900, 0.5, 0.6, 0.6, -0.7, 1.2),
                        sec (HS, 3200, 0.5, 0.6, -0.6, 0.7, 1.2),
                        sec (PK, 110, 1.0, 0.3, -0.4, 0.5),
                        sec (LS, 25, 0.3, 0.7, 0.15, -0.2) };
        v.push_back (styleTable ("ORANGE_LF_Bell", kLfF, noQ, kLfG, orange));
    }
    {
        StyleModel orange; // LS, HS, HS, HS, PK
        orange.main = mainModel (LS, 120, 0, 132, 138, 0.97, 0.58, 0.62, 1.0, 0.0, -14.25, 13.95, 0.03);
        orange.secs = { sec (HS, 5200, 0.15, 0.8, 0.06, -0.08), sec (HS, 820, 0.5, 0.6, 1.5, -1.6, 1.2),
                        sec (HS, 3000, 0.5, 0.6, -1.45, 1.55, 1.2), sec (PK, 312, 1.0, 0.9, 0.9, -1.1, 1.5) };
        v.push_back (styleTable ("ORANGE_LF_Shelf", kLfF, noQ, kLfG, orange));
    }
    {
        StyleModel black; // PK, LS, HS, PK, PK, HS, HS, PK, LS
        black.main = mainModel (PK, 120, 0, 121, 122, 1.0, 0.7, 0.9, 1.0, 0.4, -15.45, 15.6);
        black.secs = { neutral (LS),
                       sec (HS, 9000, 0.05, 0.7, 0.05, -0.06),
                       sec (PK, 450, 1.0, 0.8, 0.8, -1.0, 1.3),
                       sec (PK, 1000, 1.0, 0.9, -0.25, 0.3, 1.3),
                       sec (HS, 1200, 0.5, 0.56, 0.6, -0.65, 1.3),
                       sec (HS, 4000, 0.5, 0.53, -0.6, 0.66, 1.3),
                       sec (PK, 120, 1.0, 0.3, -0.3, 0.35),
                       sec (LS, 22, 0.3, 0.7, 0.2, -0.25) };
        v.push_back (styleTable ("BLACK_LF_Bell", kLfF, noQ, kLfG, black));
    }
    {
        StyleModel black; // LS, HS, PK, HS, HS, PK, PK
        black.main = mainModel (LS, 120, 0, 140, 145, 1.0, 0.55, 0.68, 1.0, 0.3, -15.3, 15.45);
        black.secs = { sec (HS, 6000, 0.1, 0.7, 0.05, -0.05),
                       sec (PK, 400, 1.0, 0.7, 1.2, -1.8, 1.4),
                       sec (HS, 1100, 0.5, 0.55, 0.8, -0.9, 1.2),
                       sec (HS, 4200, 0.5, 0.55, -0.8, 0.9, 1.2),
                       neutral (PK),
                       sec (PK, 3.0, 0.0, 1.0, -0.25, 0.3) };
        v.push_back (styleTable ("BLACK_LF_Shelf", kLfF, noQ, kLfG, black));
    }

    // ---- LMF -------------------------------------------------------------------------------
    {
        StyleModel brown; // PK, LS, HS, LS
        brown.main = mainModel (PK, 1000, 1.0, 995, 1010, 1.0, 0.62, 0.62, 0.9, 0.0, -14.55, 14.4);
        brown.secs = { sec (LS, 190, 0.9, 0.6, -0.15, 0.18), sec (HS, 9500, 0.35, 0.7, 0.10, -0.12), neutral (LS) };
        v.push_back (styleTable ("BROWN_LMF", kLmfF, kMidQ, kMidG, brown));
    }
    {
        StyleModel orange; // PK, LS, HS, PK, LS -- reference: the measured 1 kHz, Q 1, +15 dB cell
        orange.main = mainModel (PK, 1000, 1.0, 640, 606.70, 0.96, 0.42, 0.408, 0.85, 0.15, -9.6, 9.03, 0.08);
        orange.secs = { sec (LS, 217.45, 0.9, 0.6, -0.03, 0.03), sec (HS, 11103.7, 0.35, 0.7, -0.03, 0.03),
                        neutral (PK), neutral (LS) };
        TableDef t = styleTable ("ORANGE_LMF", kLmfF, kMidQ, kMidG, orange);
        auto S = [] (int type, double f, double q, double g) { return Stage { type, f, q, g }; };
        t.anchors = { { 1000,
                        1.0,
                        15,
                        { S (PK, 606.70, 0.408, 9.03), S (LS, 217.45, 0.6, 0.03), S (HS, 11103.7, 0.7, 0.03),
                          S (PK, 1000, 1.0, 0), S (LS, 10, 0.75, 0) } } };
        v.push_back (t);
    }
    {
        StyleModel black; // PK, LS, HS, PK, PK, LS
        black.main = mainModel (PK, 1000, 1.0, 1006, 1004, 1.0, 0.26, 0.34, 0.7, 0.35, -15.6, 15.45);
        black.secs = { sec (LS, 720, 1.0, 0.6, 0.02, -0.02), sec (HS, 4300, 0.6, 0.7, 0.37, -0.35),
                       sec (PK, 1000, 1.0, 0.25, -0.6, 0.6), neutral (PK), neutral (LS) };
        v.push_back (styleTable ("BLACK_LMF", kLmfF, kMidQ, kMidG, black));
    }

    // ---- HMF -------------------------------------------------------------------------------
    {
        StyleModel brown; // PK, LS, HS, LS
        brown.main = mainModel (PK, 3000, 1.0, 2990, 3020, 1.0, 0.62, 0.62, 0.9, 0.0, -14.55, 14.4);
        brown.secs = { sec (LS, 600, 0.9, 0.6, -0.12, 0.15), sec (HS, 14000, 0.5, 0.7, 0.12, -0.15), neutral (LS) };
        v.push_back (styleTable ("BROWN_HMF", kHmfF, kMidQ, kMidG, brown));
    }
    {
        StyleModel orange; // PK, LS, HS, LS
        orange.main = mainModel (PK, 3000, 1.0, 2550, 2450, 0.97, 0.43, 0.42, 0.85, 0.15, -9.75, 9.3, 0.08);
        orange.secs = { sec (LS, 650, 0.9, 0.6, -0.04, 0.04), sec (HS, 16000, 0.4, 0.7, -0.04, 0.04), neutral (LS) };
        v.push_back (styleTable ("ORANGE_HMF", kHmfF, kMidQ, kMidG, orange));
    }
    {
        StyleModel black; // PK, LS, HS, LS -- reference: the measured 3 kHz, Q 1, -15 dB cell
        black.main = mainModel (PK, 3000, 1.0, 3017.03, 2995, 1.0, 0.25, 0.33, 0.7, 0.35, -15.6, 15.45);
        black.secs = { sec (LS, 2201.84, 1.0, 0.6, 0.02, -0.02), sec (HS, 12952.4, 0.6, 0.7, 0.37, -0.36),
                       neutral (LS) };
        TableDef t = styleTable ("BLACK_HMF", kHmfF, kMidQ, kMidG, black);
        auto S = [] (int type, double f, double q, double g) { return Stage { type, f, q, g }; };
        t.anchors = { { 3000,
                        1.0,
                        -15,
                        { S (PK, 3017.03, 0.25, -15.6), S (LS, 2201.84, 0.6, 0.02), S (HS, 12952.4, 0.7, 0.37),
                          S (LS, 10, 0.75, 0) } } };
        v.push_back (t);
    }
    return v;
}

// ------------------------------------------------------------------------------------------------
// Output

enum class Kind
{
    Freq,
    Q,
    Gain
};

double roundTo (double v, int decimals)
{
    const double s = std::pow (10.0, decimals);
    double r = std::round (v * s) / s;
    if (r == 0.0)
        r = 0.0; // no negative zero
    return r;
}

int decimalsFor (double v, Kind k)
{
    if (k == Kind::Q)
        return 3;
    if (k == Kind::Gain)
        return 2;
    const double a = std::abs (v);
    const int intDigits = a >= 1.0 ? (int) std::floor (std::log10 (a)) + 1 : 1;
    return std::max (0, std::min (2, 6 - intDigits));
}

double quantise (double v, Kind k) { return roundTo (v, decimalsFor (v, k)); }

std::string fmt (double v, Kind k)
{
    const int dec = decimalsFor (v, k);
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.*f", dec, roundTo (v, dec));
    std::string s = buf;
    if (s.find ('.') != std::string::npos)
    {
        while (! s.empty() && s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.push_back ('0');
    }
    else
        s += ".0";
    return s + "f";
}

std::string fmtAxis (double v)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    if (s.find ('.') == std::string::npos && s.find ('e') == std::string::npos)
        s += ".0";
    return s + "f";
}

struct Built
{
    TableDef def;
    std::vector<Stage> cells; // all cells, nStages each, in table order
};

bool sameStage (const Stage& a, const Stage& b)
{
    return a.type == b.type && quantise (a.fc, Kind::Freq) == quantise (b.fc, Kind::Freq)
        && quantise (a.q, Kind::Q) == quantise (b.q, Kind::Q)
        && quantise (a.g, Kind::Gain) == quantise (b.g, Kind::Gain);
}

Built build (const TableDef& def, std::string& errors)
{
    Built b { def, {} };
    const double gMax = std::max (std::abs (def.G.front()), std::abs (def.G.back()));
    const size_t nS = def.T.size();
    for (double f : def.F)
        for (double q : def.Q)
            for (double g : def.G)
            {
                Dial d;
                d.f = f;
                d.q = q;
                d.g = g;
                d.gAxisMax = gMax;
                std::vector<Stage> st = def.cell (d);
                for (const auto& an : def.anchors)
                    if (std::abs (an.f - f) < 1e-9 && std::abs (an.q - q) < 1e-9 && std::abs (an.g - g) < 1e-9)
                    {
                        for (size_t i = 0; i < st.size() && i < an.stages.size(); ++i)
                            if (! sameStage (st[i], an.stages[i]))
                                errors +=
                                    def.name + ": model misses the measured cell at stage " + std::to_string (i) + "\n";
                        st = an.stages;
                    }
                if (st.size() != nS)
                {
                    errors += def.name + ": wrong stage count\n";
                    st.resize (nS);
                }
                for (size_t i = 0; i < nS; ++i)
                {
                    Stage s = st[i];
                    if (s.type != def.T[i])
                        errors += def.name + ": stage type mismatch\n";
                    s.fc = quantise (s.fc, Kind::Freq);
                    s.q = quantise (s.q, Kind::Q);
                    s.g = quantise (s.g, Kind::Gain);
                    if (g == 0.0 && s.g != 0.0)
                        errors += def.name + ": gain at 0 dB\n";
                    if (! (s.fc >= 2.5 && s.fc <= 30000.0))
                        errors += def.name + ": frequency out of range\n";
                    if (! (s.q >= 0.06 && s.q <= 6.7))
                        errors += def.name + ": Q out of range\n";
                    if (! (s.g >= -22.0 && s.g <= 23.0))
                        errors += def.name + ": gain out of range\n";
                    b.cells.push_back (s);
                }
            }
    return b;
}

void writeArray (std::ostringstream& os, const std::string& name, const std::vector<Stage>& cells, size_t nS, Kind k)
{
    os << "const float " << name << "[" << cells.size() << "] = {\n";
    for (size_t i = 0; i < cells.size(); i += nS)
    {
        os << "   ";
        for (size_t s = 0; s < nS; ++s)
        {
            const Stage& st = cells[i + s];
            os << ' ' << fmt (k == Kind::Freq ? st.fc : k == Kind::Q ? st.q : st.g, k) << ',';
        }
        os << '\n';
    }
    os << "};\n";
}

void writeAxis (std::ostringstream& os, const std::string& name, const std::vector<double>& v)
{
    os << "const float " << name << "[" << v.size() << "] = {";
    for (size_t i = 0; i < v.size(); ++i)
        os << (i ? ", " : " ") << fmtAxis (v[i]);
    os << " };\n";
}

const char* kBanner = "// Generated by tools/gen_eq_tables. Do not edit: change the generator and run it again.\n";

std::string makeHeader (const std::vector<Built>& tables)
{
    std::ostringstream os;
    os << kBanner
       << "// The measured band tables of the channel EQ: one per style and band (see the generator for\n"
          "// the model of each style).\n\n"
          "#pragma once\n\n#include \"EqBandModel.h\"\n\nnamespace rindle::eqdata\n{\n\n";
    os << "constexpr int kNumBandTables = " << tables.size() << ";\n\n";
    os << "// All tables, in the order of the names below.\n";
    os << "extern const BandTbl BAND_TABLES[kNumBandTables];\n";
    os << "extern const char* const BAND_TABLE_NAMES[kNumBandTables];\n\n";
    for (const auto& b : tables)
        os << "extern const BandTbl& " << b.def.name << "_TBL;\n";
    os << "\n";
    for (const auto& b : tables)
    {
        const auto& n = b.def.name;
        os << "extern const float " << n << "_F[" << b.def.F.size() << "], " << n << "_Q[" << b.def.Q.size() << "], "
           << n << "_G[" << b.def.G.size() << "];\n";
        os << "extern const float " << n << "_FC[" << b.cells.size() << "], " << n << "_QC[" << b.cells.size() << "], "
           << n << "_GC[" << b.cells.size() << "];\n";
        os << "extern const int " << n << "_T[" << b.def.T.size() << "];\n";
    }
    os << "\n} // namespace rindle::eqdata\n";
    return os.str();
}

std::string makeSource (const std::vector<Built>& tables)
{
    std::ostringstream os;
    size_t total = 0;
    for (const auto& b : tables)
        total += b.cells.size();
    os << kBanner << "// " << tables.size() << " tables, " << total << " stages.\n\n"
       << "#include \"EqBandTables.h\"\n\nnamespace rindle::eqdata\n{\n";
    for (const auto& b : tables)
    {
        const auto& n = b.def.name;
        const size_t nS = b.def.T.size();
        os << "\n// " << n << ": " << b.def.F.size() << " x " << b.def.Q.size() << " x " << b.def.G.size() << " cells, "
           << nS << " stages each; one line per cell.\n";
        writeAxis (os, n + "_F", b.def.F);
        writeAxis (os, n + "_Q", b.def.Q);
        writeAxis (os, n + "_G", b.def.G);
        os << "const int " << n << "_T[" << nS << "] = {";
        for (size_t i = 0; i < nS; ++i)
            os << (i ? ", " : " ") << b.def.T[i];
        os << " };\n";
        writeArray (os, n + "_FC", b.cells, nS, Kind::Freq);
        writeArray (os, n + "_QC", b.cells, nS, Kind::Q);
        writeArray (os, n + "_GC", b.cells, nS, Kind::Gain);
    }
    os << "\nconst BandTbl BAND_TABLES[kNumBandTables] = {\n";
    for (const auto& b : tables)
    {
        const auto& n = b.def.name;
        os << "    { " << b.def.F.size() << ", " << b.def.Q.size() << ", " << b.def.G.size() << ", " << b.def.T.size()
           << ", " << n << "_F, " << n << "_Q, " << n << "_G, " << n << "_FC, " << n << "_QC, " << n << "_GC, " << n
           << "_T },\n";
    }
    os << "};\n\nconst char* const BAND_TABLE_NAMES[kNumBandTables] = {\n";
    for (const auto& b : tables)
        os << "    \"" << b.def.name << "\",\n";
    os << "};\n\n";
    for (size_t i = 0; i < tables.size(); ++i)
        os << "const BandTbl& " << tables[i].def.name << "_TBL = BAND_TABLES[" << i << "];\n";
    os << "\n} // namespace rindle::eqdata\n";
    return os.str();
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

int main (int argc, char** argv)
{
    const bool check = argc == 3 && std::string (argv[1]) == "--check";
    if (! (argc == 2 || check))
    {
        std::cerr << "usage: gen_eq_tables <dir> | gen_eq_tables --check <dir>\n";
        return 2;
    }
    const std::string dir = check ? argv[2] : argv[1];

    std::string errors;
    std::vector<Built> tables;
    for (const auto& def : allTables())
        tables.push_back (build (def, errors));
    if (! errors.empty())
    {
        std::cerr << errors;
        return 1;
    }
    const std::string header = makeHeader (tables), source = makeSource (tables);
    const std::string hPath = dir + "/EqBandTables.h", cPath = dir + "/EqBandTables.cpp";

    if (check)
    {
        bool ok = true;
        if (readFile (hPath) != header)
        {
            std::cerr << hPath << " differs from the generator's output\n";
            ok = false;
        }
        if (readFile (cPath) != source)
        {
            std::cerr << cPath << " differs from the generator's output\n";
            ok = false;
        }
        if (ok)
            std::cout << "band tables match the generator\n";
        return ok ? 0 : 1;
    }
    std::ofstream (hPath, std::ios::binary) << header;
    std::ofstream (cPath, std::ios::binary) << source;
    std::cout << "wrote " << hPath << " and " << cPath << "\n";
    return 0;
}
