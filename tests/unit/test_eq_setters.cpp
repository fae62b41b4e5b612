// The band setters: style limits, pinning onto the dial and channel individuality.
#include "dsp/CookbookEQ.h"
#include "dsp/EqBandModel.h"
#include "dsp/EqBandTables.h"
#include "dsp/Vicanek.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace rindle;
using Snapshot = CookbookEQ::ResponseSnapshot;

namespace
{
constexpr float kFs = 48000.0f;

// The chain stages (in chain order) and double stage of each band.
struct BandSpan
{
    int first, count;
};
constexpr BandSpan kSpan[4] = { { 2, 8 }, { 10, 5 }, { 15, 4 }, { 19, 7 } };

bool sameBand (const Snapshot& a, const Snapshot& b, int band)
{
    for (int k = kSpan[band].first; k < kSpan[band].first + kSpan[band].count; ++k)
    {
        if (a.stages[k].n != b.stages[k].n)
            return false;
        for (int i = 0; i < 5; ++i)
            if (a.stages[k].c[i] != b.stages[k].c[i])
                return false;
    }
    for (int i = 0; i < 5; ++i)
        if (a.doubleStages[band].c[i] != b.doubleStages[band].c[i])
            return false;
    return true;
}

using Setter = std::function<void (CookbookEQ&)>;

Snapshot staged (int version, const Setter& set, int channel = 0, float expansion = 0.0f)
{
    CookbookEQ eq;
    eq.prepare (kFs, 512, 2);
    eq.setEqVersion (version);
    eq.setAnalogExpansion (expansion);
    set (eq);
    return eq.snapshotResponse (channel);
}

double respDb (const Snapshot& s, double hz) { return CookbookEQ::evalResponseDb (s, (float) hz); }

// Extremum of the staged response near hz (golden-section search on the log frequency).
double extremumHz (const Snapshot& s, double hz, bool boost, double* levelOut)
{
    double lo = std::log (hz / 1.5), hi = std::log (hz * 1.5);
    auto f = [&] (double x)
    {
        const double l = respDb (s, std::exp (x));
        return boost ? -l : l;
    };
    const double g = 0.5 * (std::sqrt (5.0) - 1.0);
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    for (int i = 0; i < 80; ++i)
    {
        if (f (a) < f (b))
            hi = b;
        else
            lo = a;
        a = hi - g * (hi - lo);
        b = lo + g * (hi - lo);
    }
    const double x = 0.5 * (lo + hi);
    if (levelOut)
        *levelOut = respDb (s, std::exp (x));
    return std::exp (x);
}

// The stages the setter designs, rebuilt from the library's own steps, for record comparisons.
int modelStages (const rindle::eqdata::BandTbl& t, float hz, float q, float g, EqStage* st)
{
    return etbl::interpBand (t, hz, q, g, st);
}

void writeBand (const EqStage* st, int n, int band, Snapshot& out)
{
    BiqCoeffs* slots[8];
    for (int k = 0; k < kSpan[band].count; ++k)
        slots[k] = &out.stages[kSpan[band].first + k];
    // These dials already gave their reference curve at 48 kHz with the host-rate pinning and the
    // matched designs, which they therefore keep.
    writeEStageCascade (kFs, st, n, slots, kSpan[band].count, out.doubleStages[band], false);
}
} // namespace

TEST (EqSetters, ZeroGainIsInactiveAndFlat)
{
    for (int v = 0; v < 4; ++v)
    {
        CookbookEQ eq;
        eq.prepare (kFs, 512, 2);
        eq.setEqVersion (v);
        eq.setLF (100.0f, 6.0f, false, -1);
        eq.setLF (100.0f, 0.00005f, false, -1);
        eq.setHMF (3000.0f, 0.0f, 2.0f, 0);
        EXPECT_FALSE (eq.isBandActiveStaged (CookbookEQ::LF, 0));
        EXPECT_FALSE (eq.isBandActiveStaged (CookbookEQ::LF, 1));
        EXPECT_FALSE (eq.isBandActiveStaged (CookbookEQ::HMF, 0));
        const auto s = eq.snapshotResponse (0);
        for (double hz : { 20.0, 100.0, 1000.0, 10000.0, 20000.0 })
            EXPECT_NEAR (respDb (s, hz), 0.0, 5e-3) << "style " << v << " at " << hz; // shelves: up to rounding
    }
}

TEST (EqSetters, StyleGainAndFrequencyLimits)
{
    struct Case
    {
        const char* what;
        int version;
        int band;
        Setter a, b;
        bool same;
    };
    auto lf = [] (float hz, float g, bool bell = false)
    { return Setter ([=] (CookbookEQ& e) { e.setLF (hz, g, bell, -1); }); };
    auto hf = [] (float hz, float g, bool bell = false)
    { return Setter ([=] (CookbookEQ& e) { e.setHF (hz, g, bell, -1); }); };
    auto lmf = [] (float hz, float g) { return Setter ([=] (CookbookEQ& e) { e.setLMF (hz, g, 1.0f, -1); }); };
    auto hmf = [] (float hz, float g) { return Setter ([=] (CookbookEQ& e) { e.setHMF (hz, g, 1.0f, -1); }); };
    const Case cases[] = {
        { "Brown works at +15", 1, 0, lf (100, 20), lf (100, 15), true },
        { "Orange works at +15", 2, 0, lf (100, 20), lf (100, 15), true },
        { "Black works at +18", 3, 0, lf (100, 20), lf (100, 18), true },
        { "Black below +18 is not clamped", 3, 0, lf (100, 17.9f), lf (100, 18), false },
        { "Pink works at +20", 0, 0, lf (100, 20), lf (100, 22), false },
        { "Pink clamps at -22", 0, 0, lf (100, -30), lf (100, -22), true },
        { "Brown LMF below 200 Hz works at 200 Hz", 1, 1, lmf (100, 9), lmf (200, 9), true },
        { "Pink LMF interpolates below 200 Hz", 0, 1, lmf (100, 9), lmf (200, 9), false },
        { "Pink LMF 100 Hz is not 50 Hz", 0, 1, lmf (100, 9), lmf (50, 9), false },
        { "Brown HMF above 7 kHz works at 7 kHz", 1, 2, hmf (12000, 9), hmf (7000, 9), true },
        { "Pink HMF reaches 18 kHz", 0, 2, hmf (18000, 9), hmf (7000, 9), false },
        { "LF below 30 Hz works at 30 Hz", 3, 0, lf (10, 9), lf (30, 9), true },
        { "HF above 16 kHz works at 16 kHz", 2, 3, hf (20000, 9), hf (16000, 9), true },
        { "Pink ignores the LF bell switch", 0, 0, lf (200, 9, true), lf (200, 9, false), true },
        { "Pink ignores the HF bell switch", 0, 3, hf (5000, -9, true), hf (5000, -9, false), true },
        { "Brown's LF bell switch chooses its model", 1, 0, lf (200, 9, true), lf (200, 9, false), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (sameBand (staged (c.version, c.a), staged (c.version, c.b), c.band), c.same);
    }
}

TEST (EqSetters, PinkLfAsMeasuredAndPinnedByTheDigitalSwitches)
{
    // No switch: the measured model, its dominant low shelf 18.04 dB at 52.41 Hz as the last stage.
    const auto plain = staged (0, [] (CookbookEQ& e) { e.setLF (30.0f, 22.0f, false, -1); });
    double want[5];
    vicanek::shelfD (kFs, 52.41f, 0.458f, 18.04f, false, want);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (plain.doubleStages[0].c[i], want[i]);

    struct Case
    {
        bool f, g;
        double dcDb;
        double at30Db;
    };
    const Case cases[] = { { false, true, 22.0, NAN }, { true, false, NAN, 11.0 }, { true, true, 22.0, 11.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("digitalF ") + (c.f ? "on" : "off") + ", digitalG " + (c.g ? "on" : "off"));
        const auto s = staged (0,
                               [&] (CookbookEQ& e)
                               {
                                   e.setDigitalF (c.f);
                                   e.setDigitalG (c.g);
                                   e.setLF (30.0f, 22.0f, false, -1);
                               });
        if (! std::isnan (c.dcDb))
        {
            EXPECT_NEAR (respDb (s, 0.0), c.dcDb, 0.01);
        }
        if (! std::isnan (c.at30Db))
        {
            EXPECT_NEAR (respDb (s, 30.0), c.at30Db, 0.05);
        }
    }
}

TEST (EqSetters, PinnedStylesLandOnTheDial)
{
    // At 48 kHz, no expansion, digital switches off. Each within 0.01 dB and 1 Hz.
    struct PeakCase
    {
        const char* what;
        int version;
        Setter set;
        double hz, db;
    };
    const PeakCase peaks[] = {
        { "Orange LMF 1 kHz +15", 2, [] (CookbookEQ& e) { e.setLMF (1000, 15, 1.0f, -1); }, 1000, 15 },
        { "Brown LF bell 120 Hz +15", 1, [] (CookbookEQ& e) { e.setLF (120, 15, true, -1); }, 120, 15 },
        { "Black HMF 3 kHz -15", 3, [] (CookbookEQ& e) { e.setHMF (3000, -15, 1.0f, -1); }, 3000, -15 },
        { "Brown HF bell 5 kHz -9", 1, [] (CookbookEQ& e) { e.setHF (5000, -9, true, -1); }, 5000, -9 },
        { "Black LMF 450 Hz +18 (beyond the axis)", 3, [] (CookbookEQ& e) { e.setLMF (450, 18, 2.5f, -1); }, 450, 18 },
    };
    for (const auto& c : peaks)
    {
        SCOPED_TRACE (c.what);
        const auto s = staged (c.version, c.set);
        double level = 0.0;
        const double hz = extremumHz (s, c.hz, c.db > 0, &level);
        EXPECT_NEAR (hz, c.hz, 1.0);
        EXPECT_NEAR (level, c.db, 0.01);
    }

    // The Orange model starts from its measured cell: 9.03 dB at 606.7 Hz.
    EqStage st[9];
    const int n = modelStages (rindle::eqdata::ORANGE_LMF_TBL, 1000.0f, 1.0f, 15.0f, st);
    double at = 0.0;
    EXPECT_NEAR (eCascadeDb (st, n, kFs, 0, true, &at), 9.06, 0.05);
    EXPECT_NEAR (at, 606.7, 10.0);

    // Shelf models: the main shelf's corner on the dial, the DC / Nyquist gain on the dial gain.
    // (At a 50 Hz corner the single-precision record's own rounding moves the DC gain by a few
    // hundredths of a dB.)
    struct ShelfCase
    {
        const char* what;
        int version;
        int band;
        const rindle::eqdata::BandTbl* t;
        float hz, db;
        double tol;
    };
    const ShelfCase shelves[] = {
        { "Brown LF shelf 120 Hz +15", 1, 0, &rindle::eqdata::BROWN_LF_Shelf_TBL, 120, 15, 0.01 },
        { "Black HF shelf 8 kHz +12", 3, 3, &rindle::eqdata::BLACK_HF_Shelf_TBL, 8000, 12, 0.01 },
        { "Orange LF shelf 50 Hz -12", 2, 0, &rindle::eqdata::ORANGE_LF_Shelf_TBL, 50, -12, 0.05 },
    };
    for (const auto& c : shelves)
    {
        SCOPED_TRACE (c.what);
        const auto s = staged (c.version,
                               [&] (CookbookEQ& e)
                               {
                                   if (c.band == 0)
                                       e.setLF (c.hz, c.db, false, -1);
                                   else
                                       e.setHF (c.hz, c.db, false, -1);
                               });
        EXPECT_NEAR (respDb (s, c.band == 0 ? 0.0 : kFs / 2), c.db, c.tol);

        EqStage m[9];
        const int cnt = modelStages (*c.t, c.hz, 0.0f, c.db, m);
        pinStagesToDial (m, cnt, kFs, c.hz, c.db, true, true, false);
        EXPECT_NEAR (m[0].fc, c.hz, 0.01);
        Snapshot rebuilt = s;
        writeBand (m, cnt, c.band, rebuilt);
        EXPECT_TRUE (sameBand (rebuilt, s, c.band));
    }
}

TEST (EqSetters, ExpansionRatiosPerChannel)
{
    CookbookEQ eq;
    // LF boost at 30 Hz: corners 72.9 / 73.7, plateaus 18.15 / 18.14.
    EXPECT_NEAR (eq.aeRatio (72.9f, 73.7f, 1.0f, 0), 0.99727, 1e-5);
    EXPECT_NEAR (eq.aeRatio (72.9f, 73.7f, 1.0f, 1), 1.00273, 1e-5);
    EXPECT_NEAR (eq.aeRatio (18.15f, 18.14f, 1.0f, 0), 1.000138, 1e-6);
    EXPECT_NEAR (eq.aeRatio (18.15f, 18.14f, 1.0f, 1), 0.999862, 1e-6);
    EXPECT_NEAR (eq.aeL (72.9f, 73.7f, 1.0f), 73.1f, 1e-4);
    EXPECT_EQ (eq.aeRatio (1e-10f, -1e-10f, 1.0f, 0), 1.0f);
    eq.setIndividualitySwap (true);
    EXPECT_NEAR (eq.aeRatio (72.9f, 73.7f, 1.0f, 0), 1.00273, 1e-5);
    EXPECT_NEAR (eq.aeR (72.9f, 73.7f, 1.0f), 73.1f, 1e-4);

    // LMF boost at 200 Hz, dial Q 1.0.
    const PeakCell c =
        interpolatePeakCell<3> (200.0f, 1.0f, lmf_lut::FREQ_ANCHORS, lmf_lut::Q_KNOB_ANCHORS, lmf_lut::BOOST);
    CookbookEQ plain;
    const double want[2][3] = { { 1.00138, 0.99017, 0.98934 }, { 0.99862, 1.00983, 1.01066 } };
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (plain.aeRatio (c.fL, c.fR, 1.0f, ch), want[ch][0], 1e-5);
        EXPECT_NEAR (plain.aeRatio (c.qL, c.qR, 1.0f, ch), want[ch][1], 1e-5);
        EXPECT_NEAR (plain.aeRatio (std::abs (c.gL), std::abs (c.gR), 1.0f, ch), want[ch][2], 1e-5);
    }
}

TEST (EqSetters, ChannelIndividualityInTheRecords)
{
    // Pink LF boost at 30 Hz, full expansion: each channel's stages scaled by its own factors.
    struct Case
    {
        const char* what;
        bool swap, digitalF;
        double fA, fB;
    };
    const Case cases[] = {
        { "no swap", false, false, 0.99727, 1.00273 },
        { "swapped", true, false, 1.00273, 0.99727 },
        { "digital F", false, true, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CookbookEQ eq;
        eq.prepare (kFs, 512, 2);
        eq.setAnalogExpansion (1.0f);
        eq.setIndividualitySwap (c.swap);
        eq.setDigitalF (c.digitalF);
        eq.setLF (30.0f, 22.0f, false, -1);

        EqStage base[9];
        const int n = modelStages (rindle::eqdata::G_LF_TBL, 30.0f, 0.0f, 22.0f, base);
        if (c.digitalF)
            pinStagesToDial (base, n, kFs, 30.0f, 22.0f, true, false, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float rf = eq.aeRatio (72.9f, 73.7f, c.digitalF ? 0.0f : 1.0f, ch);
            const float rg = eq.aeRatio (18.15f, 18.14f, 1.0f, ch);
            EXPECT_NEAR (rf, ch == 0 ? c.fA : c.fB, 1e-5);
            EqStage own[9];
            for (int i = 0; i < n; ++i)
            {
                own[i] = base[i];
                own[i].fc *= rf;
                own[i].gainDb *= rg;
            }
            const auto s = eq.snapshotResponse (ch);
            Snapshot rebuilt = s;
            writeBand (own, n, 0, rebuilt);
            EXPECT_TRUE (sameBand (rebuilt, s, 0)) << "channel " << ch;
        }
    }

    // No expansion: one call gives both channels identical records.
    CookbookEQ eq;
    eq.prepare (kFs, 512, 2);
    eq.setAnalogExpansion (0.0001f);
    eq.setEqVersion (2);
    eq.setHMF (2500.0f, 7.0f, 1.5f, -1);
    EXPECT_TRUE (sameBand (eq.snapshotResponse (0), eq.snapshotResponse (1), 2));

    // A call for channel B leaves channel A's records and flag untouched.
    const auto aBefore = eq.snapshotResponse (0);
    eq.setHMF (4000.0f, 0.0f, 1.0f, 1);
    EXPECT_TRUE (sameBand (aBefore, eq.snapshotResponse (0), 2));
    EXPECT_TRUE (eq.isBandActiveStaged (CookbookEQ::HMF, 0));
    EXPECT_FALSE (eq.isBandActiveStaged (CookbookEQ::HMF, 1));

    // With expansion the two channels differ.
    eq.setAnalogExpansion (1.0f);
    eq.setHMF (2500.0f, 7.0f, 1.5f, -1);
    EXPECT_FALSE (sameBand (eq.snapshotResponse (0), eq.snapshotResponse (1), 2));
}

TEST (EqSetters, NonFiniteDialValuesStageAFlatBand)
{
    CookbookEQ eq;
    eq.prepare (kFs, 512, 2);
    eq.setEqVersion (1);
    eq.setLMF (std::nanf (""), std::nanf (""), std::nanf (""), -1);
    eq.setHF (INFINITY, 6.0f, false, -1);
    const auto s = eq.snapshotResponse (0);
    for (double hz : { 50.0, 500.0, 5000.0 })
        EXPECT_TRUE (std::isfinite (respDb (s, hz)));
    EXPECT_FALSE (eq.isBandActiveStaged (CookbookEQ::LMF, 0));
    // HF at its 16 kHz limit, on the curve the same dial gives at 192 kHz.
    CookbookEQ ref;
    ref.prepare (192000.0, 512, 2);
    ref.setEqVersion (1);
    ref.setHF (16000.0f, 6.0f, false, -1);
    const auto r = ref.snapshotResponse (0);
    for (double hz : { 8000.0, 16000.0, 19000.0 })
        EXPECT_NEAR (respDb (s, hz), respDb (r, hz), 0.5) << hz;
}
