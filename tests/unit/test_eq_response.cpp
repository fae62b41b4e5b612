// Response curves of the channel EQ: they must agree with what the running filter does.
#include "dsp/CookbookEQ.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using rindle::CookbookEQ;

namespace
{
constexpr double kFs = 48000.0;

void configure (CookbookEQ& eq, int version)
{
    eq.prepare (kFs, 4096, 2);
    eq.setEqVersion (version);
    eq.setAnalogExpansion (1.0f);
    // Channel A: every band and both cut filters.
    eq.setHPF (50.0f, 0);
    eq.setLPF (16000.0f, 0);
    eq.setLF (80.0f, 9.0f, version == 2, 0);
    eq.setLMF (400.0f, -7.0f, 1.5f, 0);
    eq.setHMF (2500.0f, 6.0f, 2.0f, 0);
    eq.setHF (8000.0f, -5.0f, version == 1, 0);
    // Channel B: other settings.
    eq.setHPF (20.0f, 1);
    eq.setLF (300.0f, -12.0f, version != 2, 1);
    eq.setLMF (1500.0f, 11.0f, 0.7f, 1);
    eq.setHMF (6000.0f, -9.0f, 1.0f, 1);
    eq.setHF (12000.0f, 10.0f, version != 1, 1);
}

// Magnitude in dB of each channel's impulse response at the FFT bins.
std::vector<std::vector<float>> measuredDb (CookbookEQ& eq, int order)
{
    const int n = 1 << order;
    juce::AudioBuffer<float> buf (2, n);
    buf.clear();
    buf.setSample (0, 0, 1.0f);
    buf.setSample (1, 0, 1.0f);
    // The audio thread works in chunks, as the processor does.
    for (int start = 0; start < n; start += 4096)
    {
        juce::AudioBuffer<float> chunk (buf.getArrayOfWritePointers(), 2, start, 4096);
        eq.processMain (chunk);
        eq.processHPFLPF (chunk);
    }
    juce::dsp::FFT fft (order);
    std::vector<std::vector<float>> out;
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> data ((size_t) (2 * n), 0.0f);
        std::copy (buf.getReadPointer (ch), buf.getReadPointer (ch) + n, data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data());
        std::vector<float> db ((size_t) (n / 2));
        for (int k = 0; k < n / 2; ++k)
            db[(size_t) k] = 20.0f * std::log10 (std::max (data[(size_t) k], 1e-9f));
        out.push_back (std::move (db));
    }
    return out;
}
} // namespace

TEST (EqResponse, CurvesMatchTheRunningFilterInEveryStyle)
{
    constexpr int order = 16;
    const int n = 1 << order;
    for (int version = 0; version < 4; ++version)
    {
        SCOPED_TRACE (version);
        CookbookEQ eq;
        configure (eq, version);
        const auto measured = measuredDb (eq, order);

        // Bins spread logarithmically from 20 Hz to 20 kHz.
        std::vector<float> freqs;
        std::vector<int> bins;
        for (int i = 0; i <= 120; ++i)
        {
            const int k = (int) std::lround (20.0 * std::pow (1000.0, i / 120.0) * n / kFs);
            bins.push_back (k);
            freqs.push_back ((float) (k * kFs / n));
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<float> curve (freqs.size());
            eq.computeFreqResponse (curve.data(), freqs.data(), (int) freqs.size(), ch);
            // In the bass the single-precision stages' own rounding shows in a measured impulse
            // response (their poles sit close to z = 1 there), so the tolerance widens below
            // 200 Hz and again below 60 Hz.
            for (size_t i = 0; i < freqs.size(); ++i)
                if (curve[i] > -60.0f)
                {
                    const double tol = freqs[i] < 60.0f ? 0.6 : freqs[i] < 200.0f ? 0.06 : 0.02;
                    EXPECT_NEAR (curve[i], measured[(size_t) ch][(size_t) bins[i]], tol)
                        << "channel " << ch << " at " << freqs[i] << " Hz";
                }

            // The snapshot path gives the same numbers.
            const auto s = eq.snapshotResponse (ch);
            EXPECT_EQ (CookbookEQ::evalResponseDb (s, freqs[40]), curve[40]);
        }
    }
}

TEST (EqResponse, CurveEdgeCases)
{
    const float freqs[6] { 2.0f, 20.0f, 200.0f, 2000.0f, 20000.0f, 23999.0f };
    float curve[6], cut[6];

    // Right after prepare: flat (the neutral set is all-pass and pass-through).
    CookbookEQ eq;
    eq.prepare (kFs, 512, 2);
    eq.computeFreqResponse (curve, freqs, 6, 0);
    for (float v : curve)
        EXPECT_NEAR (v, 0.0f, 1e-4f);

    // The curves show a setter's effect before any audio ran: -3 dB at the corner of the Pink
    // high-pass (first order at -3 dB, second order with Q 1 at 0 dB).
    eq.setHPF (120.0f, 0);
    const float corner = 109.3f;
    eq.computeCutResponse (cut, &corner, 1, 0);
    EXPECT_NEAR (cut[0], -3.01f, 0.02f);

    // Far in the stop band of the 18 dB/oct high-pass the curve stops at -120 dB.
    const float deep = 1.0f;
    eq.computeFreqResponse (curve, &deep, 1, 0);
    EXPECT_FLOAT_EQ (curve[0], -120.0f);

    // The cut curve ignores the bands; with only a band boost it is flat.
    CookbookEQ bands;
    bands.prepare (kFs, 512, 2);
    bands.setLMF (1000.0f, 12.0f, 1.0f, -1);
    bands.computeCutResponse (cut, freqs, 6, 0);
    for (float v : cut)
        EXPECT_EQ (v, 0.0f);
    bands.computeFreqResponse (curve, freqs, 6, 0);
    EXPECT_GT (curve[3], 6.0f);

    // Channel mapping: 2 or more reads B, 0 and negatives read A.
    bands.setLMF (1000.0f, -12.0f, 1.0f, 1);
    const float f1k = 1000.0f;
    float a = 0, b = 0, neg = 0, two = 0;
    bands.computeFreqResponse (&a, &f1k, 1, 0);
    bands.computeFreqResponse (&b, &f1k, 1, 1);
    bands.computeFreqResponse (&neg, &f1k, 1, -1);
    bands.computeFreqResponse (&two, &f1k, 1, 2);
    EXPECT_GT (a, 6.0f);
    EXPECT_LT (b, -6.0f);
    EXPECT_EQ (neg, a);
    EXPECT_EQ (two, b);

    // A channel whose EQ is out: flat curve and flat cut curve, whatever its filters.
    eq.setLPF (3000.0f, 0);
    eq.setEQIn (false, 0);
    eq.computeFreqResponse (curve, freqs, 6, 0);
    eq.computeCutResponse (cut, freqs, 6, 0);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (curve[i], 0.0f);
        EXPECT_EQ (cut[i], 0.0f);
    }
}
