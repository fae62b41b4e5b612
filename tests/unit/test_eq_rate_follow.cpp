// The channel EQ gives the same band curves at every host rate: each dial follows the curve it
// gives at 192 kHz, where every section lies far below Nyquist. Designs and computeFreqResponse
// only, no audio. The dense grid runs in tools/eq_rate_sweep.
#include "EqRateSweep.h"
#include "SkipUnderTsan.h"
#include "dsp/CookbookEQ.h"
#include "dsp/EqBandModel.h"
#include "dsp/Vicanek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

using namespace rindle;
using namespace rindle::ratesweep;

namespace
{
constexpr double kRates[4] { 44100.0, 48000.0, 88200.0, 96000.0 };
constexpr float kStyleMaxDb[4] { 22.0f, 15.0f, 15.0f, 18.0f };

// Magnitude in dB of one double section at hz.
double sectionDb (const double* c, double fs, double hz)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * 3.14159265358979323846 * hz / fs);
    const auto h = (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

// Largest root radius of 1 + p1 z^-1 + p2 z^-2 scaled by p0.
double rootRadius (double p0, double p1, double p2)
{
    const std::complex<double> disc = std::sqrt (std::complex<double> (p1 * p1 - 4.0 * p0 * p2));
    return std::max (std::abs ((-p1 + disc) / (2.0 * p0)), std::abs ((-p1 - disc) / (2.0 * p0)));
}
} // namespace

// Every style, band, shelf/bell, dial frequency step and gain on a 1 dB grid, at each rate against
// 192 kHz: within 1 dB up to 0.6 of the host's Nyquist, within 2 dB up to 0.8 of it, and never on
// the wrong side of 0 dB by more than 0.5 dB where the reference is not. The Q, the digital
// switches and the analog expansion (both channels are measured) rotate through the grid, so
// every combination is met; tools/eq_rate_sweep runs all of them on every dial.
TEST (EqRateFollow, EveryDialFollowsTheReferenceCurve)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    std::vector<std::unique_ptr<Sweeper>> sweepers;
    for (double r : kRates)
        sweepers.push_back (std::make_unique<Sweeper> (r, 96));
    const std::vector<float> qs = dialQs();
    long counter = 0, measured = 0;
    std::vector<std::string> failures;
    double worst[4][4] {};
    for (int style = 0; style < 4; ++style)
        for (int band = 0; band < 4; ++band)
        {
            const bool hasQ = band == CookbookEQ::LMF || band == CookbookEQ::HMF;
            for (int shape = 0; shape < (hasQ ? 1 : 2); ++shape)
                for (float hz : dialFrequencies (band, style))
                    for (int g = -22; g <= 22; ++g)
                    {
                        // Gains past the style's limit all clamp to it: one of them stands for all.
                        if (g == 0 || std::abs ((float) g) > kStyleMaxDb[style] + 1.0f)
                            continue;
                        Dial d;
                        d.style = style;
                        d.band = band;
                        d.bell = shape == 1;
                        d.hz = hz;
                        d.gainDb = (float) g;
                        const long k = counter++;
                        d.q = qs[(size_t) (k % (long) qs.size())];
                        const int sw = (int) ((k / 3) % 8);
                        d.dF = (sw & 1) != 0;
                        d.dQ = (sw & 2) != 0;
                        d.dG = (sw & 4) != 0;
                        d.expansion = (k / 5) % 2 == 0 ? 0.0f : 1.0f;
                        for (int r = 0; r < 4; ++r)
                        {
                            const Departure dep = sweepers[(size_t) r]->measure (d);
                            ++measured;
                            worst[style][r] = std::max (worst[style][r], dep.upTo08);
                            if (! dep.passes())
                            {
                                char buf[260];
                                std::snprintf (buf, sizeof buf,
                                               "%.1f kHz %s: %.2f dB (0.6 Ny) %.2f dB (0.8 Ny) at %.0f Hz, wrong side %.2f dB",
                                               kRates[r] / 1000.0, describe (d).c_str(), dep.upTo06, dep.upTo08,
                                               dep.worstHz, dep.wrongSide);
                                failures.push_back (buf);
                            }
                        }
                    }
        }
    EXPECT_GT (measured, 20000);
    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << measured << " dial-rate pairs depart; first: "
                                   << (failures.empty() ? std::string() : failures.front());
    for (size_t i = 0; i < failures.size() && i < 12; ++i)
        ADD_FAILURE() << failures[i];
    for (int s = 0; s < 4; ++s)
        std::printf ("[ worst ] %-6s 44.1k %.2f dB, 48k %.2f dB, 88.2k %.2f dB, 96k %.2f dB\n", kStyleName[s],
                     worst[s][0], worst[s][1], worst[s][2], worst[s][3]);
}

// The dials a mixing engineer found wrong in the top octave at 44.1 and 48 kHz, with their half
// steps of gain: each follows its 192 kHz curve and keeps the sense of its gain everywhere.
TEST (EqRateFollow, TopOctaveDialsKeepTheirShape)
{
    struct Case
    {
        int style;
        bool bell;
        float hz, db;
        bool dF, dG;
    };
    const Case cases[] = {
        { 3, true, 12000.0f, -17.5f, false, false }, // was +31 dB at 15 kHz at 44.1 kHz
        { 3, true, 14000.0f, -22.0f, false, false }, // was 14.5 dB off at 12.7 kHz
        { 1, false, 16000.0f, 9.5f, false, false },  // was a -44 dB notch at 7.1 kHz
        { 2, false, 16000.0f, 9.5f, false, false },
        { 3, false, 16000.0f, 9.5f, false, false },
        { 0, false, 14000.0f, 8.0f, true, true }, // was -29 dB at 7.5 kHz
        { 1, false, 12000.0f, 15.0f, false, false },
        { 2, false, 12000.0f, 15.0f, false, false },
        { 3, false, 12000.0f, 15.0f, false, false },
    };
    for (double rate : { 44100.0, 48000.0 })
    {
        Sweeper sw (rate, 256);
        for (const Case& c : cases)
        {
            Dial d;
            d.style = c.style;
            d.band = CookbookEQ::HF;
            d.bell = c.bell;
            d.hz = c.hz;
            d.gainDb = c.db;
            d.dF = c.dF;
            d.dG = c.dG;
            SCOPED_TRACE (describe (d) + " at " + std::to_string ((int) rate) + " Hz");
            const Departure dep = sw.measure (d);
            EXPECT_LE (dep.upTo06, 1.0);
            EXPECT_LE (dep.upTo08, 2.0);
            EXPECT_EQ (dep.wrongSide, 0.0);
        }
    }
}

// Where the matched design's constraints cannot be met together (a shelf whose poles would lie
// past Nyquist), the following design keeps every zero inside the unit circle and follows the
// stage's curve at the reference rate; where the matched design already follows it, it stands
// bit for bit.
TEST (EqRateFollow, StageDesignDegradesGracefully)
{
    struct Case
    {
        int type;
        float fc, q, db;
        double rate;
    };
    const Case hard[] = {
        { etbl::HighShelf, 16000.0f, 0.7f, 9.5f, 44100.0 },
        { etbl::HighShelf, 19000.0f, 0.5f, 15.0f, 48000.0 },
        { etbl::HighShelf, 14000.0f, 1.2f, -12.0f, 44100.0 },
        { etbl::Peak, 21000.0f, 0.4f, -17.5f, 44100.0 },
        { etbl::Peak, 30000.0f, 0.8f, 6.0f, 48000.0 },
        { etbl::LowShelf, 20000.0f, 0.7f, -9.0f, 44100.0 },
    };
    for (const Case& c : hard)
    {
        SCOPED_TRACE (std::to_string (c.type) + " " + std::to_string (c.fc) + " Hz " + std::to_string (c.db) + " dB");
        EqStage s;
        s.type = c.type;
        s.fc = c.fc;
        s.q = c.q;
        s.gainDb = c.db;
        double out[5], ref[5];
        designStageFollowing (s, c.rate, out);
        designStageFollowing (s, kReferenceRate, ref);
        EXPECT_LT (rootRadius (out[0], out[1], out[2]), 0.9999);
        EXPECT_LT (rootRadius (1.0, out[3], out[4]), 1.0);
        double err = 0.0;
        for (double f = 20.0; f <= 0.8 * 0.5 * c.rate; f *= 1.02)
            err = std::max (err, std::abs (sectionDb (out, c.rate, f) - sectionDb (ref, kReferenceRate, f)));
        EXPECT_LT (err, 1.0);
        // Never on the wrong side of 0 dB further than the reference goes.
        for (double f = 20.0; f < 0.5 * c.rate; f *= 1.02)
        {
            const double l = sectionDb (out, c.rate, f), r = sectionDb (ref, kReferenceRate, f);
            EXPECT_TRUE (c.db > 0 ? l > std::min (-0.5, r - 0.15) : l < std::max (0.5, r + 0.15))
                << f << " Hz: " << l << " dB, reference " << r << " dB";
        }
    }

    // A stage far below Nyquist keeps its matched design exactly.
    EqStage low;
    low.type = etbl::Peak;
    low.fc = 1000.0f;
    low.q = 1.2f;
    low.gainDb = 8.0f;
    double follow[5], matched[5];
    designStageFollowing (low, 48000.0, follow);
    vicanek::peakD (48000.0, 1000.0, (double) 1.2f, 8.0, matched);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (follow[i], matched[i]);
}
