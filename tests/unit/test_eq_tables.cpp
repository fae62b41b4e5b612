// The generated band tables: every table is swept at its grid points and half-way between them
// and checked against what the data must do (ranges, flat 0 dB cells, the measured cells, the
// dominant boost or cut where the dial says before and after pinning, smooth movement).
#include "dsp/EqBandModel.h"
#include "dsp/EqBandTables.h"

#include <gtest/gtest.h>

#include "SkipUnderTsan.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace rindle;
using rindle::eqdata::BandTbl;

namespace
{
constexpr double kFs = 48000.0;
constexpr double kTwoPi = 6.28318530717958647692;

struct Feature
{
    int domType = 0;
    double domGain = 0.0;
    double level = 0.0; // extremum (peak-shaped) or DC / Nyquist level (shelf-shaped), dB
    double hz = 0.0;    // extremum frequency, or where the level crosses half of `level`
};

double levelAt (const EqStage* st, int n, double hz)
{
    DBiqCoeffs sec[9];
    const int c = designCascadeD (st, n, (float) kFs, sec);
    return cascadeLevelDb (sec, c, kTwoPi * hz / kFs);
}

// halfLevel: the level whose crossing a shelf's feature reports; by default half its edge level.
Feature featureOf (const EqStage* st, int n, bool boost, const double* halfLevel = nullptr)
{
    Feature r;
    int d = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs (st[i].gainDb) > std::abs (st[d].gainDb))
            d = i;
    r.domType = st[d].type;
    r.domGain = st[d].gainDb;
    if (r.domType == etbl::Peak)
    {
        r.level = eCascadeDb (st, n, (float) kFs, 0, boost, &r.hz);
        return r;
    }
    r.level = eCascadeDb (st, n, (float) kFs, r.domType, boost, nullptr);
    const double h = halfLevel != nullptr ? *halfLevel : 0.5 * r.level;
    DBiqCoeffs sec[9];
    const int count = designCascadeD (st, n, (float) kFs, sec);
    double fPrev = 10.0, lPrev = cascadeLevelDb (sec, count, kTwoPi * fPrev / kFs);
    r.hz = r.domType == etbl::HighShelf ? 20000.0 : 10.0;
    for (int j = 1; j <= 1000; ++j)
    {
        const double f = 10.0 * std::pow (2000.0, j / 1000.0);
        const double l = cascadeLevelDb (sec, count, kTwoPi * f / kFs);
        if ((lPrev - h) * (l - h) <= 0.0)
        {
            r.hz = std::exp (std::log (fPrev) + (std::log (f) - std::log (fPrev)) * (h - lPrev) / (l - lPrev + 1e-12));
            break;
        }
        fPrev = f;
        lPrev = l;
    }
    return r;
}

Feature featureAt (const BandTbl& t, double f, double q, double g)
{
    EqStage st[9];
    const int n = etbl::interpBand (t, (float) f, (float) q, (float) g, st);
    return featureOf (st, n, g >= 0.0);
}

// Grid points and the half-way points between them (log-spaced for frequency).
std::vector<double> sweepAxis (const float* a, int n, bool logarithmic)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
    {
        v.push_back (a[i]);
        if (i + 1 < n)
            v.push_back (logarithmic ? std::sqrt ((double) a[i] * a[i + 1]) : 0.5 * ((double) a[i] + a[i + 1]));
    }
    return v;
}

bool isPink (const std::string& name) { return name.rfind ("G_", 0) == 0; }

int expectedMainType (const std::string& name)
{
    if (name == "G_LF" || name.find ("LF_Shelf") != std::string::npos)
        return etbl::LowShelf;
    if (name == "G_HF" || name.find ("HF_Shelf") != std::string::npos)
        return etbl::HighShelf;
    return etbl::Peak;
}

struct TableCase
{
    const char* name;
    int nF, nQ, nG, nStages;
    std::vector<int> types;
};

const TableCase kLayout[] = {
    { "G_HF", 2, 1, 3, 6, { 1, 2, 1, 0, 0, 2 } },
    { "G_LF", 2, 1, 3, 4, { 0, 2, 0, 2 } },
    { "G_LMF", 3, 3, 3, 4, { 0, 0, 1, 2 } },
    { "G_HMF", 3, 3, 3, 3, { 0, 1, 0 } },
    { "BROWN_HF_Bell", 10, 1, 13, 7, { 0, 2, 1, 2, 2, 0, 2 } },
    { "BROWN_HF_Shelf", 10, 1, 13, 7, { 1, 2, 1, 2, 2, 0, 2 } },
    { "ORANGE_HF_Bell", 10, 1, 13, 7, { 0, 2, 1, 2, 2, 0, 2 } },
    { "ORANGE_HF_Shelf", 10, 1, 13, 8, { 1, 2, 1, 0, 2, 2, 0, 2 } },
    { "BLACK_HF_Bell", 10, 1, 13, 7, { 0, 2, 1, 2, 2, 0, 2 } },
    { "BLACK_HF_Shelf", 10, 1, 13, 8, { 1, 2, 1, 0, 2, 2, 0, 2 } },
    { "BROWN_LF_Bell", 7, 1, 11, 9, { 0, 2, 1, 0, 0, 1, 1, 0, 2 } },
    { "BROWN_LF_Shelf", 7, 1, 11, 6, { 2, 1, 1, 1, 0, 0 } },
    { "ORANGE_LF_Bell", 7, 1, 11, 7, { 0, 2, 1, 1, 1, 0, 2 } },
    { "ORANGE_LF_Shelf", 7, 1, 11, 5, { 2, 1, 1, 1, 0 } },
    { "BLACK_LF_Bell", 7, 1, 11, 9, { 0, 2, 1, 0, 0, 1, 1, 0, 2 } },
    { "BLACK_LF_Shelf", 7, 1, 11, 7, { 2, 1, 0, 1, 1, 0, 0 } },
    { "BROWN_LMF", 11, 5, 9, 4, { 0, 2, 1, 2 } },
    { "ORANGE_LMF", 11, 5, 9, 5, { 0, 2, 1, 0, 2 } },
    { "BLACK_LMF", 11, 5, 9, 6, { 0, 2, 1, 0, 0, 2 } },
    { "BROWN_HMF", 11, 5, 9, 4, { 0, 2, 1, 2 } },
    { "ORANGE_HMF", 11, 5, 9, 4, { 0, 2, 1, 2 } },
    { "BLACK_HMF", 11, 5, 9, 4, { 0, 2, 1, 2 } },
};
} // namespace

TEST (EqBandTables, LayoutRangesAndFlatZeroCells)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    ASSERT_EQ (rindle::eqdata::kNumBandTables, 22);
    long total = 0;
    for (int i = 0; i < rindle::eqdata::kNumBandTables; ++i)
    {
        const BandTbl& t = rindle::eqdata::BAND_TABLES[i];
        const TableCase& want = kLayout[i];
        SCOPED_TRACE (want.name);
        ASSERT_EQ (std::string (rindle::eqdata::BAND_TABLE_NAMES[i]), want.name);
        ASSERT_EQ (t.nF, want.nF);
        ASSERT_EQ (t.nQ, want.nQ);
        ASSERT_EQ (t.nG, want.nG);
        ASSERT_EQ (t.nStages, want.nStages);
        for (int s = 0; s < t.nStages; ++s)
            EXPECT_EQ (t.T[s], want.types[(size_t) s]);
        for (int k = 1; k < t.nF; ++k)
            EXPECT_LT (t.F[k - 1], t.F[k]);
        for (int k = 1; k < t.nQ; ++k)
            EXPECT_LT (t.Q[k - 1], t.Q[k]);
        for (int k = 1; k < t.nG; ++k)
            EXPECT_LT (t.G[k - 1], t.G[k]);

        const long cells = (long) t.nF * t.nQ * t.nG;
        total += cells * t.nStages;
        for (long c = 0; c < cells; ++c)
        {
            const int iG = (int) (c % t.nG);
            for (int s = 0; s < t.nStages; ++s)
            {
                const long k = c * t.nStages + s;
                EXPECT_TRUE (t.FC[k] >= 2.5f && t.FC[k] <= 30000.0f) << "cell " << c << " stage " << s;
                EXPECT_TRUE (t.QC[k] >= 0.06f && t.QC[k] <= 6.7f) << "cell " << c << " stage " << s;
                EXPECT_TRUE (t.GC[k] >= -22.0f && t.GC[k] <= 23.0f) << "cell " << c << " stage " << s;
                if (t.G[iG] == 0.0f)
                {
                    EXPECT_EQ (t.GC[k], 0.0f) << "cell " << c << " stage " << s;
                }
            }
        }

        // A stage position that no cell uses holds a neutral stage everywhere.
        for (int s = 0; s < t.nStages; ++s)
        {
            bool used = false;
            for (long c = 0; c < cells; ++c)
                used = used || t.GC[c * t.nStages + s] != 0.0f;
            if (used)
                continue;
            const float neutralHz = t.T[s] == etbl::Peak ? 1000.0f : t.T[s] == etbl::LowShelf ? 10.0f : 22000.0f;
            const float neutralQ = t.T[s] == etbl::Peak ? 1.0f : 0.75f;
            for (long c = 0; c < cells; ++c)
            {
                EXPECT_EQ (t.FC[c * t.nStages + s], neutralHz) << "stage " << s;
                EXPECT_EQ (t.QC[c * t.nStages + s], neutralQ) << "stage " << s;
            }
        }
    }
    EXPECT_EQ (total, 22645);
}

TEST (EqBandTables, MeasuredCellsAreReproduced)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    using namespace rindle::eqdata;
    struct Cell
    {
        const BandTbl* t;
        int iF, iQ, iG;
        std::vector<std::vector<float>> stages;
    };
    const std::vector<Cell> cells = {
        { &G_LF_TBL,
          0,
          0,
          0,
          { { 6274.85f, 0.901f, 0 },
            { 187.50f, 0.557f, -2.33f },
            { 914.86f, 0.297f, 0.49f },
            { 52.37f, 0.459f, -18.04f } } },
        { &G_LF_TBL,
          0,
          0,
          1,
          { { 5706.05f, 0.949f, 0 }, { 185.51f, 0.553f, 0 }, { 903.43f, 0.299f, 0 }, { 52.39f, 0.458f, 0 } } },
        { &G_LF_TBL,
          0,
          0,
          2,
          { { 5188.81f, 1.000f, 0 },
            { 183.54f, 0.549f, 2.40f },
            { 892.14f, 0.302f, -0.47f },
            { 52.41f, 0.458f, 18.04f } } },
        { &G_LF_TBL,
          1,
          0,
          0,
          { { 179.15f, 0.561f, -1.04f },
            { 1501.82f, 0.732f, -3.89f },
            { 4050.08f, 0.796f, 1.61f },
            { 574.06f, 0.536f, -13.78f } } },
        { &G_LF_TBL,
          1,
          0,
          1,
          { { 173.80f, 0.581f, 0 }, { 1520.56f, 0.757f, 0 }, { 4080.76f, 0.798f, 0 }, { 589.99f, 0.530f, 0 } } },
        { &G_LF_TBL,
          1,
          0,
          2,
          { { 168.62f, 0.602f, 1.17f },
            { 1539.53f, 0.783f, 2.98f },
            { 4111.68f, 0.799f, -1.60f },
            { 606.36f, 0.525f, 14.77f } } },
        { &BROWN_LF_Shelf_TBL,
          3,
          0,
          10,
          { { 151.15f, 0.459f, 14.39f },
            { 4068.31f, 0.954f, -0.01f },
            { 994.57f, 0.560f, -2.54f },
            { 3937.34f, 0.533f, 2.58f },
            { 1455.05f, 0.884f, 0.98f },
            { 2.5f, 1.0f, 0.23f } } },
        { &ORANGE_LMF_TBL,
          6,
          1,
          8,
          { { 606.70f, 0.408f, 9.03f },
            { 217.45f, 0.6f, 0.03f },
            { 11103.7f, 0.7f, 0.03f },
            { 1000, 1.0f, 0 },
            { 10, 0.75f, 0 } } },
        { &BLACK_HMF_TBL,
          6,
          1,
          0,
          { { 3017.03f, 0.25f, -15.6f }, { 2201.84f, 0.6f, 0.02f }, { 12952.4f, 0.7f, 0.37f }, { 10, 0.75f, 0 } } },
    };
    for (const auto& c : cells)
    {
        const long base = ((long) (c.iF * c.t->nQ + c.iQ) * c.t->nG + c.iG) * c.t->nStages;
        for (size_t s = 0; s < c.stages.size(); ++s)
        {
            EXPECT_EQ (c.t->FC[base + (long) s], c.stages[s][0]);
            EXPECT_EQ (c.t->QC[base + (long) s], c.stages[s][1]);
            EXPECT_EQ (c.t->GC[base + (long) s], c.stages[s][2]);
        }
    }
}

// The band's response at every grid point and every half-way point: the dominant section is the
// model's main one and has the dial's sign; the response's main feature (the extremum of a bell,
// the half-gain crossing of a shelf) lies near the dial; half-way points lie between their
// neighbours; and once pinned as the setters pin, the feature lands on the dial.
TEST (EqBandTables, SweepDominantFeatureSmoothnessAndPinning)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    for (int ti = 0; ti < rindle::eqdata::kNumBandTables; ++ti)
    {
        const BandTbl& t = rindle::eqdata::BAND_TABLES[ti];
        const std::string name = rindle::eqdata::BAND_TABLE_NAMES[ti];
        SCOPED_TRACE (name);
        const int mainType = expectedMainType (name);
        const bool pink = isPink (name);
        const bool shelfModel = mainType != etbl::Peak;
        int failures = 0;

        const auto F = sweepAxis (t.F, t.nF, true), Q = sweepAxis (t.Q, t.nQ, false), G = sweepAxis (t.G, t.nG, false);
        std::vector<Feature> features (F.size() * Q.size() * G.size());
        auto at = [&] (size_t iF, size_t iQ, size_t iG) -> Feature&
        { return features[(iF * Q.size() + iQ) * G.size() + iG]; };
        for (size_t iF = 0; iF < F.size(); ++iF)
            for (size_t iQ = 0; iQ < Q.size(); ++iQ)
                for (size_t iG = 0; iG < G.size(); ++iG)
                    if (G[iG] != 0.0)
                        at (iF, iQ, iG) = featureAt (t, F[iF], Q[iQ], G[iG]);

        for (size_t iF = 0; iF < F.size() && failures <= 10; ++iF)
            for (size_t iQ = 0; iQ < Q.size(); ++iQ)
                for (size_t iG = 0; iG < G.size(); ++iG)
                {
                    const double f = F[iF], q = Q[iQ], g = G[iG];
                    if (g == 0.0)
                        continue;
                    const Feature& r = at (iF, iQ, iG);
                    const auto where = [&] {
                        return "at " + std::to_string (f) + " Hz, Q " + std::to_string (q) + ", " + std::to_string (g)
                            + " dB";
                    };

                    // Unpinned: the hardware's own offsets from the panel markings stay within an
                    // octave for bells and 1.6 octaves for shelves (the Pink 16 kHz shelf crosses
                    // half its gain near 6.5 kHz, as measured).
                    const double octaves = std::abs (std::log2 (r.hz / f));
                    const bool ok = r.domType == mainType && (r.domGain > 0.0) == (g > 0.0)
                        && (r.level > 0.0) == (g > 0.0) && std::abs (r.level) >= 0.3 * std::abs (g)
                        && octaves <= (shelfModel ? 1.6 : 1.0);
                    EXPECT_TRUE (ok) << where() << ": dominant type " << r.domType << " gain " << r.domGain
                                     << ", level " << r.level << " at " << r.hz << " Hz";
                    failures += ok ? 0 : 1;

                    // Half-way points lie between their neighbours.
                    auto between = [&] (const Feature& a, const Feature& b, const char* axis)
                    {
                        const double lo = std::min (a.level, b.level), hi = std::max (a.level, b.level);
                        const double tol = 0.25 + 0.05 * (hi - lo) + 0.05 * std::abs (g);
                        const bool inside = r.level >= lo - tol && r.level <= hi + tol
                            && r.hz >= std::min (a.hz, b.hz) / 1.15 && r.hz <= std::max (a.hz, b.hz) * 1.15;
                        EXPECT_TRUE (inside) << where() << " along " << axis << ": " << r.level << " dB at " << r.hz
                                             << " Hz; neighbours " << a.level << " dB at " << a.hz << " Hz and "
                                             << b.level << " dB at " << b.hz << " Hz";
                        failures += inside ? 0 : 1;
                    };
                    if (iF % 2 == 1)
                        between (at (iF - 1, iQ, iG), at (iF + 1, iQ, iG), "frequency");
                    if (iQ % 2 == 1)
                        between (at (iF, iQ - 1, iG), at (iF, iQ + 1, iG), "Q");
                    if (iG % 2 == 1 && G[iG - 1] != 0.0 && G[iG + 1] != 0.0)
                        between (at (iF, iQ, iG - 1), at (iF, iQ, iG + 1), "gain");

                    // Pinned as the setters pin (Brown, Orange, Black always; Pink with digital F and G).
                    EqStage st[9];
                    const int n = etbl::interpBand (t, (float) f, (float) q, (float) g, st);
                    const bool halfGain = pink && shelfModel;
                    pinStagesToDial (st, n, (float) kFs, (float) f, (float) g, true, true, halfGain);
                    const double half = 0.5 * g;
                    const Feature p = featureOf (st, n, g >= 0.0, halfGain ? &half : nullptr);
                    // Above 0.2 fs the sections' designs lose the analog shape they were fitted
                    // with (a shelf cannot reach its full gain before Nyquist, a wide cut's dip
                    // moves below its centre), so the fixed passes of the pinning land less
                    // precisely there; the Pink models, pinned only on request, are the widest.
                    const bool nearNyquist = f > 0.2 * kFs;
                    const double levelTol = nearNyquist ? 3.0 : pink ? 0.25 : 0.05;
                    bool pinned = std::abs (p.level - g) < levelTol;
                    if (! shelfModel)
                        // A broad bell is flat-topped: its level at the dial may stand for its extremum.
                        pinned = pinned
                            && (std::abs (p.hz / f - 1.0) < (f > 0.3 * kFs ? 0.2 : 0.01)
                                || std::abs (levelAt (st, n, f) - p.level) < 0.05 + 0.04 * std::abs (g));
                    else if (halfGain)
                        pinned = pinned
                            && (nearNyquist ? std::abs (std::log2 (p.hz / f)) < 1.0 : std::abs (p.hz / f - 1.0) < 0.03);
                    else
                    {
                        int d = 0;
                        for (int i = 1; i < n; ++i)
                            if (std::abs (st[i].gainDb) > std::abs (st[d].gainDb))
                                d = i;
                        pinned = pinned && std::abs (st[d].fc / f - 1.0) < 1e-4;
                    }
                    EXPECT_TRUE (pinned) << where() << " pinned: " << p.level << " dB, feature at " << p.hz << " Hz";
                    failures += pinned ? 0 : 1;
                }
    }
}

TEST (EqBandTables, StylesDifferAsModelled)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    using namespace rindle::eqdata;
    // At 1 kHz, Q 1, +12 dB, before pinning: Orange is broad, low and below the marking; Brown is
    // close to the marking.
    auto mainStage = [] (const BandTbl& t, float g)
    {
        EqStage st[9];
        etbl::interpBand (t, 1000.0f, 1.0f, g, st);
        return st[0];
    };
    const EqStage brown = mainStage (BROWN_LMF_TBL, 12.0f), orange = mainStage (ORANGE_LMF_TBL, 12.0f);
    EXPECT_NEAR (brown.fc, 1000.0f, 30.0f);
    EXPECT_LT (orange.fc, 0.75f * 1000.0f);
    EXPECT_LT (orange.gainDb, 0.75f * 12.0f);
    EXPECT_LT (orange.q, brown.q);

    // Proportional Q: Black's Q grows with gain, Brown's does not.
    EXPECT_GT (mainStage (BLACK_LMF_TBL, 15.0f).q, 1.3f * mainStage (BLACK_LMF_TBL, 3.0f).q);
    EXPECT_NEAR (mainStage (BROWN_LMF_TBL, 15.0f).q, mainStage (BROWN_LMF_TBL, 3.0f).q, 1e-6f);
}
