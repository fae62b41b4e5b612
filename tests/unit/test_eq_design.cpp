// Band designs of the channel EQ: the matched sections, table interpolation, the cascade writer
// and the cascade level measurement.
#include "dsp/EqBandModel.h"
#include "dsp/EqBandTables.h"
#include "dsp/Vicanek.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace rindle;
using etbl::EqStage;

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;

double levelDbD (const double* c, double fs, double hz)
{
    const std::complex<double> z1 = std::polar (1.0, -kTwoPi * hz / fs);
    const auto num = c[0] + c[1] * z1 + c[2] * z1 * z1;
    const auto den = 1.0 + c[3] * z1 + c[4] * z1 * z1;
    return 20.0 * std::log10 (std::abs (num / den));
}

double levelDb (const BiqCoeffs& r, double fs, double hz)
{
    const double c[5] { r.c[0], r.c[1], r.c[2], r.c[3], r.c[4] };
    return levelDbD (c, fs, hz);
}

// Analog prototypes, x = frequency / design frequency (as the design matches them).
double peakProtoDb (double x, double gainDb, double q)
{
    const double A = std::pow (10.0, gainDb / 40.0), u = 1.0 - x * x;
    return 10.0 * std::log10 ((u * u + std::pow (A * x / q, 2)) / (u * u + std::pow (x / (A * q), 2)));
}

double highShelfProtoDb (double x, double gainDb, double q)
{
    const double A = std::pow (10.0, gainDb / 40.0), x2 = x * x, k = A * x2 / (q * q);
    return 10.0 * std::log10 (A * A * ((A * x2 - 1) * (A * x2 - 1) + k) / ((x2 - A) * (x2 - A) + k));
}

// Natural frequency of a digital pole pair mapped by impulse invariance.
double poleHz (double a1, double a2, double fs)
{
    const double r = std::sqrt (a2);
    const double theta = std::acos (-a1 / (2.0 * r));
    return std::sqrt (std::log (r) * std::log (r) + theta * theta) * fs / kTwoPi;
}

bool isPassThroughRec (const BiqCoeffs& r)
{
    return r.n == 5 && r.c[0] == 1.0f && r.c[1] == 0.0f && r.c[2] == 0.0f && r.c[3] == 0.0f && r.c[4] == 0.0f;
}
} // namespace

TEST (EqMatchedDesign, PeakAndShelfLevelsAtMatchPoints)
{
    struct Case
    {
        const char* what;
        int kind;
        double hz, q, gainDb;
    };
    const Case cases[] = {
        { "+6 dB peak at 1 kHz", 0, 1000, 1.0, 6.0 },          { "-9 dB narrow peak at 5 kHz", 0, 5000, 4.0, -9.0 },
        { "+12 dB low shelf at 50 Hz", 2, 50, 0.707, 12.0 },   { "+12 dB high shelf at 8 kHz", 1, 8000, 0.707, 12.0 },
        { "-15 dB high shelf at 3 kHz", 1, 3000, 0.5, -15.0 },
    };
    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        double d[5];
        if (c.kind == 0)
            vicanek::peakD (fs, c.hz, c.q, c.gainDb, d);
        else
            vicanek::shelfD (fs, c.hz, c.q, c.gainDb, c.kind == 1, d);

        const double nyqX = fs / (2.0 * c.hz);
        const double wantDc = c.kind == 2 ? c.gainDb : 0.0;
        const double wantAtF = c.kind == 0 ? c.gainDb : 0.5 * c.gainDb;
        const double wantNyq = c.kind == 0 ? peakProtoDb (nyqX, c.gainDb, c.q)
            : c.kind == 1                  ? highShelfProtoDb (nyqX, c.gainDb, c.q)
                                           : highShelfProtoDb (nyqX, -c.gainDb, c.q) + c.gainDb;
        EXPECT_NEAR (levelDbD (d, fs, 0.0), wantDc, 1e-6);
        EXPECT_NEAR (levelDbD (d, fs, c.hz), wantAtF, 1e-6);
        EXPECT_NEAR (levelDbD (d, fs, fs / 2.0), wantNyq, 1e-6);

        // The single-precision record is the same design rounded to float.
        BiqCoeffs r;
        if (c.kind == 0)
            vicanek::peakTo (r, fs, c.hz, c.q, c.gainDb);
        else
            vicanek::shelfTo (r, fs, c.hz, c.q, c.gainDb, c.kind == 1);
        EXPECT_EQ (r.n, 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (r.c[i], (float) d[i]);
    }
}

TEST (EqMatchedDesign, ShelfPolesAreShiftedBySqrtA)
{
    const double fs = 48000.0;
    double d[5];
    vicanek::shelfD (fs, 50.0, 0.707, 12.0, false, d);
    EXPECT_NEAR (poleHz (d[3], d[4], fs), 50.0 / std::sqrt (std::pow (10.0, 12.0 / 40.0)), 1e-6);
    EXPECT_NEAR (poleHz (d[3], d[4], fs), 35.4, 0.1);

    // The high shelf at 8 kHz ends at about +11.8 dB at Nyquist.
    vicanek::shelfD (fs, 8000.0, 0.707, 12.0, true, d);
    EXPECT_NEAR (levelDbD (d, fs, 24000.0), 11.8, 0.05);
    EXPECT_NEAR (levelDbD (d, fs, 0.0), 0.0, 1e-9);
}

TEST (EqMatchedDesign, ZeroGainIsPassThrough)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        double d[5];
        if (kind == 0)
            vicanek::peakD (44100.0, 700.0, 0.8, 0.0, d);
        else
            vicanek::shelfD (44100.0, 700.0, 0.8, 0.0, kind == 1, d);
        EXPECT_NEAR (d[0], 1.0, 1e-9);
        EXPECT_NEAR (d[1], d[3], 1e-9);
        EXPECT_NEAR (d[2], d[4], 1e-9);
    }
}

TEST (EqBandInterp, GridPointsClampingAndGainBeyondAxis)
{
    using namespace rindle::eqdata;
    EqStage out[9], ref[9];

    // A grid point returns its cell: BROWN_LF_Shelf at 120 Hz, +15 dB.
    const int n = etbl::interpBand (BROWN_LF_Shelf_TBL, 120.0f, 0.0f, 15.0f, out);
    ASSERT_EQ (n, 6);
    const float cell[6][3] = { { 151.15f, 0.459f, 14.39f }, { 4068.31f, 0.954f, -0.01f }, { 994.57f, 0.560f, -2.54f },
                               { 3937.34f, 0.533f, 2.58f }, { 1455.05f, 0.884f, 0.98f },  { 2.5f, 1.0f, 0.23f } };
    const int types[6] = { 2, 1, 1, 1, 0, 0 };
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ (out[s].type, types[s]);
        EXPECT_NEAR (out[s].fc, cell[s][0], cell[s][0] * 1e-5);
        EXPECT_FLOAT_EQ (out[s].q, cell[s][1]);
        EXPECT_FLOAT_EQ (out[s].gainDb, cell[s][2]);
    }

    struct Case
    {
        const char* what;
        const BandTbl* t;
        float hz, q, g;
        float refHz, refQ, refG;
        float stage0Extra;
    };
    const Case cases[] = {
        { "below the frequency axis uses the first cells", &G_LF_TBL, 20.0f, 0.0f, 11.0f, 30.0f, 0.0f, 11.0f, 0.0f },
        { "above the frequency axis uses the last cells", &BLACK_HMF_TBL, 12000.0f, 2.0f, -7.0f, 8000.0f, 2.0f, -7.0f,
          0.0f },
        { "Q outside the axis is clamped", &ORANGE_LMF_TBL, 700.0f, 9.0f, 6.0f, 700.0f, 3.0f, 6.0f, 0.0f },
        { "+18 dB on a +15 dB axis", &BROWN_LF_Bell_TBL, 80.0f, 0.0f, 18.0f, 80.0f, 0.0f, 15.0f, 3.0f },
        { "-18 dB on a -15 dB axis", &BLACK_HF_Shelf_TBL, 5000.0f, 0.0f, -18.0f, 5000.0f, 0.0f, -15.0f, -3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int na = etbl::interpBand (*c.t, c.hz, c.q, c.g, out);
        const int nb = etbl::interpBand (*c.t, c.refHz, c.refQ, c.refG, ref);
        ASSERT_EQ (na, nb);
        for (int s = 0; s < na; ++s)
        {
            EXPECT_EQ (out[s].type, ref[s].type);
            EXPECT_FLOAT_EQ (out[s].fc, ref[s].fc);
            EXPECT_FLOAT_EQ (out[s].q, ref[s].q);
            EXPECT_NEAR (out[s].gainDb, ref[s].gainDb + (s == 0 ? c.stage0Extra : 0.0f), 1e-5);
        }
    }
}

TEST (EqBandInterp, HalfWayIsGeometricMeanInFrequencyAndLinearInGain)
{
    using namespace rindle::eqdata;
    EqStage out[9];
    etbl::interpBand (G_LF_TBL, (float) std::sqrt (30.0 * 450.0), 0.0f, 0.0f, out);
    EXPECT_NEAR (out[0].fc, std::sqrt (5706.05 * 173.80), 0.01);
    EXPECT_NEAR (out[0].q, 0.5 * (0.949 + 0.581), 1e-5);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (out[s].gainDb, 0.0f);

    // Between +6 and +9 dB on the gain axis, and between Q 1 and 1.5.
    EqStage a[9], b[9], c[9], d[9];
    etbl::interpBand (BROWN_HMF_TBL, 3000.0f, 1.25f, 7.5f, out);
    etbl::interpBand (BROWN_HMF_TBL, 3000.0f, 1.0f, 6.0f, a);
    etbl::interpBand (BROWN_HMF_TBL, 3000.0f, 1.5f, 6.0f, b);
    etbl::interpBand (BROWN_HMF_TBL, 3000.0f, 1.0f, 9.0f, c);
    etbl::interpBand (BROWN_HMF_TBL, 3000.0f, 1.5f, 9.0f, d);
    EXPECT_NEAR (out[0].gainDb, 0.25f * (a[0].gainDb + b[0].gainDb + c[0].gainDb + d[0].gainDb), 1e-4);
    EXPECT_NEAR (out[0].q, 0.25f * (a[0].q + b[0].q + c[0].q + d[0].q), 1e-5);
    EXPECT_NEAR (std::log (out[0].fc),
                 0.25 * (std::log (a[0].fc) + std::log (b[0].fc) + std::log (c[0].fc) + std::log (d[0].fc)), 1e-6);
}

TEST (EqCascadeWriter, StageCountsAndZeroGain)
{
    BiqCoeffs recs[8];
    BiqCoeffs* slots[8];
    for (int i = 0; i < 8; ++i)
    {
        slots[i] = &recs[i];
        vicanek::peakTo (recs[i], 48000.0, 500.0, 1.0, 5.0); // dirty values to be overwritten
    }
    DBiqCoeffs last;

    // n = 1: every slot passes through, the only stage goes into the double record.
    const EqStage one[1] = { { etbl::LowShelf, 80.0f, 0.7f, 6.0f } };
    writeEStageCascade (48000.0f, one, 1, slots, 8, last);
    for (auto& r : recs)
        EXPECT_TRUE (isPassThroughRec (r));
    double want[5];
    vicanek::shelfD (48000.0, 80.0, (double) 0.7f, 6.0, false, want);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (last.c[i], want[i]);

    // n = 0: everything passes through.
    writeEStageCascade (48000.0f, one, 0, slots, 8, last);
    EXPECT_TRUE (isPassThrough (last));

    // A band at 0 dB: peaks exactly pass through, shelves up to rounding.
    using namespace rindle::eqdata;
    EqStage st[9];
    const int n = etbl::interpBand (BLACK_LF_Bell_TBL, 200.0f, 0.0f, 0.0f, st);
    for (int s = 0; s < n; ++s)
        EXPECT_EQ (st[s].gainDb, 0.0f);
    writeEStageCascade (48000.0f, st, n, slots, 8, last);
    EXPECT_TRUE (isPassThrough (last));
    for (int s = 0; s < 8; ++s)
    {
        if (st[s].type == etbl::Peak)
        {
            EXPECT_TRUE (isPassThroughRec (recs[s]));
        }
        for (double hz : { 10.0, 100.0, 1000.0, 10000.0, 23000.0 })
            EXPECT_NEAR (levelDb (recs[s], 48000.0, hz), 0.0, 1e-4);
    }

    // A section far below Nyquist keeps its matched design; one past Nyquist (with a Q below the
    // limit) is realised to follow its curve at the reference rate, not clamped to 0.49 fs.
    const EqStage wild[3] = { { etbl::Peak, 1000.0f, 0.7f, 6.0f },
                              { etbl::Peak, 40000.0f, 0.001f, 6.0f },
                              { etbl::Peak, 1000.0f, 1.0f, 0.0f } };
    writeEStageCascade (48000.0f, wild, 3, slots, 8, last);
    BiqCoeffs matched;
    vicanek::peakTo (matched, 48000.0, 1000.0, (double) 0.7f, 6.0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (recs[0].c[i], matched.c[i]);
    for (double hz : { 100.0, 5000.0, 15000.0 })
        EXPECT_NEAR (levelDb (recs[1], 48000.0, hz),
                     10.0 * std::log10 (vicanek::analogMag2 (0, 40000.0, 0.05, 6.0, hz)), 0.5);
}

TEST (EqCascadeLevel, PicksAndEdges)
{
    const float fs = 48000.0f;
    EqStage none[1] = { { etbl::Peak, 1000.0f, 1.0f, 0.0f } };
    double hz = -1.0;
    EXPECT_EQ (eCascadeDb (none, 1, fs, 0, true, &hz), 0.0);
    EXPECT_EQ (hz, -1.0); // untouched when nothing qualifies

    // A cut returns its deepest level and frequency.
    EqStage cut[2] = { { etbl::Peak, 2000.0f, 2.0f, -12.0f }, { etbl::Peak, 300.0f, 2.0f, -4.0f } };
    const double deepest = eCascadeDb (cut, 2, fs, 0, false, &hz);
    EXPECT_NEAR (deepest, -12.0, 0.05);
    EXPECT_NEAR (hz, 2000.0, 20.0);

    // A low-shelf boost searched as a peak: its highest level is the first point, 20 Hz, which
    // is not refined (no neighbour below it).
    EqStage shelfAsPeak[1] = { { etbl::LowShelf, 300.0f, 0.7f, 9.0f } };
    const double top = eCascadeDb (shelfAsPeak, 1, fs, 0, true, &hz);
    EXPECT_DOUBLE_EQ (hz, 20.0);
    EXPECT_GT (top, 8.9);

    // Shelf kinds read DC and Nyquist.
    EqStage ls[1] = { { etbl::LowShelf, 100.0f, 0.7f, 9.0f } };
    EqStage hs[1] = { { etbl::HighShelf, 2000.0f, 0.7f, -9.0f } };
    EXPECT_NEAR (eCascadeDb (ls, 1, fs, 2, true, nullptr), 9.0, 1e-6);
    EXPECT_NEAR (eCascadeDb (hs, 1, fs, 1, false, nullptr), -9.0, 0.05);
}

TEST (EqPinning, HalfGainSearchFallsBackToTheSearchEnds)
{
    // A high shelf whose level never reaches half the dial gain inside 10 Hz .. 20 kHz: the search
    // falls back to fmax and scales towards it, so the corner moves down by dial / fmax.
    const float fs = 48000.0f;
    EqStage st[1] = { { etbl::HighShelf, 19000.0f, 0.7f, 1.0f } };
    pinStagesToDial (st, 1, fs, 5000.0f, 12.0f, true, false, true);
    EXPECT_LT (st[0].fc, 19000.0f * 0.5f);
    EXPECT_GT (st[0].fc, 1.0f);

    // Nothing happens below 0.001 dB dial gain or without a pin request.
    EqStage keep[1] = { { etbl::Peak, 700.0f, 1.0f, 6.0f } };
    pinStagesToDial (keep, 1, fs, 1000.0f, 0.0005f, true, true, false);
    pinStagesToDial (keep, 1, fs, 1000.0f, 6.0f, false, false, false);
    EXPECT_EQ (keep[0].fc, 700.0f);
    EXPECT_EQ (keep[0].gainDb, 6.0f);
}

TEST (EqIndividuality, PeakCellInterpolation)
{
    // At anchors the cell itself; between them log-domain frequency, linear gain.
    const PeakCell c =
        interpolatePeakCell<3> (200.0f, 1.0f, lmf_lut::FREQ_ANCHORS, lmf_lut::Q_KNOB_ANCHORS, lmf_lut::BOOST);
    EXPECT_FLOAT_EQ (c.fL, 199.6f);
    EXPECT_FLOAT_EQ (c.gR, 18.45f);
    const float mid = (float) std::sqrt (200.0 * 2500.0);
    const PeakCell h = interpolatePeakCell<3> (mid, 0.4f, lmf_lut::FREQ_ANCHORS, lmf_lut::Q_KNOB_ANCHORS, lmf_lut::CUT);
    EXPECT_NEAR (h.fL, std::sqrt (200.1 * 2089.3), 0.01);
    EXPECT_NEAR (h.gL, 0.5 * (-11.84 + -21.45), 1e-4);
    const PeakCell clamped =
        interpolatePeakCell<3> (30000.0f, 9.0f, hmf_lut::FREQ_ANCHORS, hmf_lut::Q_KNOB_ANCHORS, hmf_lut::BOOST);
    EXPECT_FLOAT_EQ (clamped.qR, 0.643f);
}
