#pragma once

// Compares the channel EQ's band curves at a host rate with the same dial at 192 kHz, where
// every band's sections sit far below Nyquist. The reference is the 192 kHz engine's stage list
// designed in double precision (referenceStageMag2): the 192 kHz single-precision records cannot
// hold the lowest LF sections (poles within a float's rounding of z = 1), so its own staged curve
// is no reference below about 60 Hz. Used by the unit suite (a sampled grid) and by
// tools/eq_rate_sweep (the dense grid). Only designs and computeFreqResponse: no audio.

#include "dsp/CookbookEQ.h"
#include "dsp/EqBandModel.h"
#include "dsp/Vicanek.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace rindle::ratesweep
{

constexpr double kRoundingZoneDb = 0.2;

struct Dial
{
    int style = 0; // eqVersion
    int band = CookbookEQ::HF;
    bool bell = false;
    float hz = 1000.0f;
    float q = 1.0f;
    float gainDb = 0.0f;
    bool dF = false, dQ = false, dG = false;
    float expansion = 0.0f;
};

inline const char* const kStyleName[4] { "Pink", "Brown", "Orange", "Black" };
inline const char* const kBandName[4] { "LF", "LMF", "HMF", "HF" };

// One line naming a dial, for failure lists and reports.
inline std::string describe (const Dial& d)
{
    char buf[200];
    std::snprintf (buf, sizeof buf, "%s %s%s %.0f Hz Q %.2f %+.1f dB F%d Q%d G%d exp %.0f", kStyleName[d.style],
                   kBandName[d.band], (d.band == 0 || d.band == 3) ? (d.bell ? " bell" : " shelf") : "", d.hz, d.q,
                   d.gainDb, d.dF, d.dQ, d.dG, d.expansion);
    return buf;
}

// The worst departures of one dial at one rate, over both channels.
struct Departure
{
    double upTo06 = 0.0;   // largest |host - reference| dB up to 0.6 of the host's Nyquist
    double upTo08 = 0.0;   // ... up to 0.8 of it
    double wrongSide = 0.0; // largest excursion past +-0.5 dB on the wrong side of a cut or boost
    double worstHz = 0.0;   // where the larger of the two range errors sits
    // Single-precision rounding: the largest gap between the host's staged curve and its own
    // design in double precision. Where it exceeds kRoundingZoneDb (the lowest LF sections, whose
    // poles lie within a float's rounding of z = 1, at every rate) the point is left out of the
    // comparison above: that is the records' precision, not the rate.
    double rounding = 0.0;
    bool passes() const noexcept { return upTo06 <= 1.0 && upTo08 <= 2.0 && wrongSide <= 0.0; }
};

inline void applyOptions (CookbookEQ& eq, const Dial& d)
{
    eq.setEqVersion (d.style);
    eq.setDigitalF (d.dF);
    eq.setDigitalQ (d.dQ);
    eq.setDigitalG (d.dG);
    eq.setIndividualitySwap (false);
    eq.setAnalogExpansion (d.expansion);
}

inline void applyDial (CookbookEQ& eq, const Dial& d)
{
    applyOptions (eq, d);
    // Only the dial's band shapes the curve: the others are flat.
    eq.setLF (100.0f, 0.0f, false, -1);
    eq.setLMF (1000.0f, 0.0f, 1.0f, -1);
    eq.setHMF (3000.0f, 0.0f, 1.0f, -1);
    eq.setHF (8000.0f, 0.0f, false, -1);
    switch (d.band)
    {
        case CookbookEQ::LF:
            eq.setLF (d.hz, d.gainDb, d.bell, -1);
            break;
        case CookbookEQ::LMF:
            eq.setLMF (d.hz, d.gainDb, d.q, -1);
            break;
        case CookbookEQ::HMF:
            eq.setHMF (d.hz, d.gainDb, d.q, -1);
            break;
        default:
            eq.setHF (d.hz, d.gainDb, d.bell, -1);
            break;
    }
}

// Measures dials at one host rate against the reference rate. Keeps its engines and buffers.
class Sweeper
{
public:
    static constexpr double kTwoPi = 6.28318530717958647692;

    explicit Sweeper (double hostRate, int points = 192) : rate (hostRate)
    {
        host.prepare (hostRate, 512, 2);
        ref.prepare (kReferenceRate, 512, 2);
        const double nyq = 0.5 * hostRate;
        const double lo = std::log (20.0), hi = std::log (0.995 * nyq);
        for (int k = 0; k < points; ++k)
            freqs.push_back ((float) std::exp (lo + (hi - lo) * k / (points - 1)));
        hostDb.resize (freqs.size());
        refDb.resize (freqs.size());
        hostDbl.resize (freqs.size());
    }

    Departure measure (const Dial& d)
    {
        applyDial (host, d);
        applyOptions (ref, d);
        Departure out;
        const double nyq = 0.5 * rate;
        const int n = (int) freqs.size();
        for (int ch = 0; ch < 2; ++ch)
        {
            host.computeFreqResponse (hostDb.data(), freqs.data(), n, ch);
            EqStage st[etbl::kMaxStages];
            const int ns = ref.bandStages (d.band, d.hz, d.gainDb, d.q, d.bell, ch, st);
            EqStage hs[etbl::kMaxStages];
            bool follow = true;
            const int nh = host.bandStages (d.band, d.hz, d.gainDb, d.q, d.bell, ch, hs, &follow);
            DBiqCoeffs hsec[etbl::kMaxStages];
            int hcount = follow ? 0 : designCascadeD (hs, nh, (float) rate, hsec);
            for (int i = 0; follow && i < nh; ++i)
                if (std::abs (hs[i].gainDb) >= 1.0e-4f)
                    designStageFollowing (hs[i], rate, hsec[hcount++].c);
            for (int k = 0; k < n; ++k)
            {
                const double f = freqs[(size_t) k];
                double m2 = 1.0;
                for (int i = 0; i < ns; ++i)
                    if (std::abs (st[i].gainDb) >= 1.0e-4f)
                    {
                        double one = 1.0;
                        referenceStageMag2 (st[i], &f, 1, &one);
                        m2 *= one;
                    }
                refDb[(size_t) k] = 10.0 * std::log10 (m2);
                hostDbl[(size_t) k] = hcount > 0 ? cascadeLevelDb (hsec, hcount, kTwoPi * f / rate) : 0.0;
            }
            for (int k = 0; k < n; ++k)
            {
                const double f = freqs[(size_t) k];
                const double h = hostDb[(size_t) k], r = refDb[(size_t) k];
                const double rounding = std::abs (h - hostDbl[(size_t) k]);
                out.rounding = std::max (out.rounding, rounding);
                if (rounding > kRoundingZoneDb)
                    continue;
                const double e = std::abs (h - r);
                if (f <= 0.6 * nyq && e > out.upTo06)
                    out.upTo06 = e;
                if (f <= 0.8 * nyq && e > out.upTo08)
                {
                    out.upTo08 = e;
                    out.worstHz = f;
                }
                // Past +-0.5 dB on the wrong side of the dial's gain, unless the reference goes
                // there too (to within 0.15 dB).
                if (d.gainDb < 0.0f)
                    out.wrongSide = std::max (out.wrongSide, h - std::max (0.5, r + 0.15));
                if (d.gainDb > 0.0f)
                    out.wrongSide = std::max (out.wrongSide, std::min (-0.5, r - 0.15) - h);
            }
        }
        return out;
    }

    double rate;

private:
    CookbookEQ host, ref;
    std::vector<float> freqs, hostDb;
    std::vector<double> refDb, hostDbl;
};

// The dial frequency steps of each band and style (the mid bands are continuous; these points
// cover their range, Pink's wider one included).
inline std::vector<float> dialFrequencies (int band, int style)
{
    switch (band)
    {
        case CookbookEQ::LF:
            return { std::begin (CookbookEQ::LF_PANEL_HZ), std::end (CookbookEQ::LF_PANEL_HZ) };
        case CookbookEQ::HF:
            // The panel's steps and the points between them where a top-octave band was reported.
            return { 1500.0f, 2000.0f, 5000.0f, 8000.0f, 10000.0f, 12000.0f, 14000.0f, 16000.0f };
        case CookbookEQ::LMF:
            return style == 0 ? std::vector<float> { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2500.0f }
                              : std::vector<float> { 200.0f, 300.0f, 550.0f, 1000.0f, 1500.0f, 2500.0f };
        default:
            return style == 0
                       ? std::vector<float> { 600.0f, 1500.0f, 3000.0f, 7000.0f, 10000.0f, 12000.0f, 14000.0f,
                                              16000.0f, 18000.0f }
                       : std::vector<float> { 600.0f, 1000.0f, 2000.0f, 3000.0f, 5000.0f, 6500.0f, 7000.0f };
    }
}

inline std::vector<float> dialQs() { return { 0.1f, 0.4f, 0.71f, 1.5f, 2.8f, 3.5f }; }
} // namespace rindle::ratesweep
