#include <gtest/gtest.h>

#include "dsp/RationalResampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

using rindle::RationalResampler;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double hostRate = 44100.0;
constexpr double attenuationDb = 90.0;
constexpr int taps = 32;

// Design figures every threshold below is derived from. A Kaiser window designed for A dB
// keeps both pass-band and stop-band ripple within delta = 10^(-A/20); its transition width
// follows from the filter order N = L*taps: A - 8 = 2.285 * N * dw.
const double delta = std::pow (10.0, -attenuationDb / 20.0);
const double passRippleDb = 20.0 * std::log10 (1.0 + delta);
double transitionHz (int l, double inRate)
{
    const double dw = (attenuationDb - 8.0) / (2.285 * l * taps);
    return dw / (2.0 * pi) * (inRate * l);
}

struct Pair
{
    RationalResampler up, down;
    std::vector<float> mid0, mid1, spare;

    explicit Pair (int block)
    {
        up.prepare (160, 147, taps, attenuationDb, 2, block, 0, 0);
        const int midBlock = block * 160 / 147 + 2;
        down.prepare (147, 160, taps, attenuationDb, 2, midBlock, 112, 2);
        mid0.resize (static_cast<size_t> (midBlock) + 8);
        mid1.resize (static_cast<size_t> (midBlock) + 8);
        spare.resize (static_cast<size_t> (block));
    }

    // One host chunk through up and down, as the block path runs it (mono: channel 0 twice).
    bool run (const float* in, float* out, int n)
    {
        const float* ip[2] = { in, in };
        float* mp[2] = { mid0.data(), mid1.data() };
        const int u = up.process (ip, n, mp);
        const float* mip[2] = { mid0.data(), mid1.data() };
        float* op[2] = { out, spare.data() };
        return down.processPop (mip, u, op, n);
    }
};

std::vector<float> sine (double freq, double rate, double amp, size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float> (amp * std::sin (2.0 * pi * freq * static_cast<double> (i) / rate));
    return v;
}

// Runs a signal through the pair in chunks (fixed or random lengths up to block) and returns
// the output; every pop must succeed.
std::vector<float> roundTrip (const std::vector<float>& in, int block, bool randomChunks)
{
    Pair pair (block);
    std::vector<float> out (in.size());
    std::mt19937 rng (1234);
    size_t pos = 0;
    while (pos < in.size())
    {
        int n = randomChunks ? static_cast<int> (rng() % static_cast<unsigned> (block)) + 1 : block;
        n = std::min (n, static_cast<int> (in.size() - pos));
        EXPECT_TRUE (pair.run (in.data() + pos, out.data() + pos, n)) << "at " << pos;
        const int fill = pair.down.getFifoFill();
        EXPECT_GE (fill, 2);
        EXPECT_LE (fill, 3);
        pos += static_cast<size_t> (n);
    }
    return out;
}

// In-place radix-2 FFT.
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * pi / static_cast<double> (len);
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Least-squares amplitude of a sine at freq in v, and the RMS of what is left.
void fitSine (const std::vector<float>& v, size_t from, double freq, double rate, double& amp, double& restRms)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < v.size(); ++i)
    {
        const double ph = 2.0 * pi * freq * static_cast<double> (i) / rate;
        const double s = std::sin (ph), c = std::cos (ph);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += v[i] * s;
        yc += v[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    amp = std::hypot (a, b);
    double e2 = 0;
    for (size_t i = from; i < v.size(); ++i)
    {
        const double ph = 2.0 * pi * freq * static_cast<double> (i) / rate;
        const double r = v[i] - (a * std::sin (ph) + b * std::cos (ph));
        e2 += r * r;
    }
    restRms = std::sqrt (e2 / static_cast<double> (v.size() - from));
}
} // namespace

TEST (RationalResampler, KaiserDesignHelpers)
{
    EXPECT_NEAR (RationalResampler::kaiserBeta (90.0), 8.95926, 1e-5);
    EXPECT_EQ (RationalResampler::kaiserBeta (20.0), 0.0);
    EXPECT_NEAR (RationalResampler::kaiserBeta (50.0), 0.5842 * std::pow (29.0, 0.4) + 0.07886 * 29.0, 1e-12);
    EXPECT_NEAR (RationalResampler::kaiserBeta (50.1), 0.1102 * (50.1 - 8.7), 1e-12);
    EXPECT_EQ (RationalResampler::besselI0 (0.0), 1.0);
    EXPECT_NEAR (RationalResampler::besselI0 (1.0), 1.2660658777520082, 1e-14);
    EXPECT_NEAR (RationalResampler::besselI0 (8.95926), 1052.390936776177, 1e-9);
}

TEST (RationalResampler, PolyphaseBranchesHaveUnityGain)
{
    for (auto [l, m] : { std::pair { 160, 147 }, std::pair { 147, 160 } })
    {
        RationalResampler r;
        r.prepare (l, m, taps, attenuationDb, 2, 64, 0, 0);
        for (int p = 0; p < l; ++p)
        {
            double s = 0;
            for (int i = 0; i <= taps; ++i)
                s += r.getCoefficient (p, i);
            ASSERT_NEAR (s, 1.0, 2e-5) << "row " << p;
            if (p > 0)
            {
                EXPECT_EQ (r.getCoefficient (p, taps), 0.0f);
            }
        }
    }
}

// The prototype of the up-resampler, referred to its 44.1 kHz input, from the coefficients
// the resampler really uses (single precision).
TEST (RationalResampler, PrototypeResponseMeetsItsDesign)
{
    const int l = 160;
    RationalResampler r;
    r.prepare (l, 147, taps, attenuationDb, 2, 64, 0, 0);

    const size_t fftSize = size_t (1) << 20;
    std::vector<std::complex<double>> a (fftSize);
    for (int p = 0; p < l; ++p)
        for (int i = 0; i <= taps; ++i)
            a[static_cast<size_t> (p + i * l)] = r.getCoefficient (p, i);
    fft (a);
    const double upRate = hostRate * l;
    const double binHz = upRate / static_cast<double> (fftSize);
    auto db = [&] (size_t bin) { return 20.0 * std::log10 (std::abs (a[bin]) / l + 1e-300); };
    auto dbAt = [&] (double hz) { return db (static_cast<size_t> (std::lround (hz / binHz))); };

    double passWorst = 0.0;
    for (size_t k = 0; k * binHz <= 17600.0; ++k)
        passWorst = std::max (passWorst, std::abs (db (k)));

    // Kaiser's estimate puts the stop-band edge near 26.0 kHz; the edge is not sharp (about
    // -89 dB right there), so the stop band is checked from 26.5 kHz on, which must lie beyond
    // the estimated edge.
    const double stopEdge = hostRate / 2.0 + transitionHz (l, hostRate) / 2.0;
    double stopWorst = -400.0;
    for (size_t k = static_cast<size_t> (std::ceil (26500.0 / binHz)); k <= fftSize / 2; ++k)
        stopWorst = std::max (stopWorst, db (k));

    RecordProperty ("passband_ripple_db", std::to_string (passWorst));
    RecordProperty ("stopband_db", std::to_string (stopWorst));
    EXPECT_LE (passWorst, passRippleDb); // measured about 0.00025 dB (bound 0.000275)
    EXPECT_NEAR (dbAt (19800.0), -0.34, 0.02);
    EXPECT_NEAR (dbAt (22050.0), -6.02, 0.02);
    EXPECT_LE (stopWorst, -attenuationDb); // measured -90.8 dB
    EXPECT_LT (stopEdge, 26500.0);
}

TEST (RationalResampler, UpResamplerYieldsTheExactRatio)
{
    RationalResampler up;
    up.prepare (160, 147, taps, attenuationDb, 2, 147, 0, 0);
    std::vector<float> in (147, 0.25f), o0 ((size_t) up.maxOutputFor (147)), o1 ((size_t) up.maxOutputFor (147));
    const float* ip[2] = { in.data(), in.data() };
    float* op[2] = { o0.data(), o1.data() };
    long total = 0;
    for (int k = 0; k < 50; ++k)
    {
        const int u = up.process (ip, 147, op);
        EXPECT_LE (u, up.maxOutputFor (147));
        total += u;
    }
    EXPECT_EQ (total, 160 * 50);
    EXPECT_EQ (up.getInputCount(), 147 * 50);

    // n = 0 produces nothing and changes nothing.
    const auto phase = up.getPhase();
    EXPECT_EQ (up.process (ip, 0, op), 0);
    EXPECT_EQ (up.getPhase(), phase);
    EXPECT_EQ (up.getInputCount(), 147 * 50);
}

TEST (RationalResampler, ConstantInputPassesAtUnity)
{
    RationalResampler up;
    up.prepare (160, 147, taps, attenuationDb, 1, 64, 0, 0);
    std::vector<float> in (64, 1.0f), out (static_cast<size_t> (up.maxOutputFor (64)));
    const float* ip[1] = { in.data() };
    float* op[1] = { out.data() };
    for (int k = 0; k < 10; ++k)
    {
        const int u = up.process (ip, 64, op);
        if (k >= 1) // history full
        {
            for (int i = 0; i < u; ++i)
                ASSERT_NEAR (out[static_cast<size_t> (i)], 1.0f, 2e-5f);
        }
    }
}

// The pair reproduces its input delayed by exactly 32 host samples, for fixed and random
// chunk lengths.
TEST (RationalResampler, PairDelaysByExactly32Samples)
{
    const auto in = sine (300.0, hostRate, 0.5, 20000);
    for (bool randomChunks : { false, true })
    {
        SCOPED_TRACE (randomChunks ? "random chunks" : "chunks of 64");
        const auto out = roundTrip (in, 64, randomChunks);
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (out[1], 0.0f);
        double worst = 0;
        for (size_t i = 1000; i < in.size(); ++i)
            worst = std::max (worst, static_cast<double> (std::abs (out[i] - in[i - 32])));
        EXPECT_LT (worst, 2e-5);
    }
}

// Round-trip error across the pass band. Each filter deviates by at most delta in its pass
// band and the up direction leaves images at most delta below the signal, so the error of
// the pair, relative to the signal, stays within 4 delta (about 1.3e-4, -78 dB).
TEST (RationalResampler, RoundTripErrorAcrossThePassBand)
{
    for (double f : { 1000.0, 5000.0, 10000.0, 15000.0, 17600.0 })
    {
        const double amp = 0.5;
        const auto in = sine (f, hostRate, amp, 16000);
        const auto out = roundTrip (in, 512, true);
        double worst = 0;
        for (size_t i = 1000; i < in.size(); ++i)
            worst = std::max (worst, static_cast<double> (std::abs (out[i] - in[i - 32])));
        RecordProperty ("roundtrip_rel_error_" + std::to_string (static_cast<int> (f)), std::to_string (worst / amp));
        EXPECT_LT (worst / amp, 4.0 * delta) << f << " Hz";
    }
}

// What the non-linear stages receive: a 44.1 kHz sine converted to 48 kHz. Everything but the
// sine is an image of it folded into the band; the two images next to the transition are at
// most delta each, so the rest stays below sqrt(2) delta, with the sine at unity gain.
TEST (RationalResampler, UpConversionImagesStayBelowTheDesignAttenuation)
{
    for (double f : { 1000.0, 9000.0, 17600.0 })
    {
        RationalResampler up;
        up.prepare (160, 147, taps, attenuationDb, 1, 256, 0, 0);
        const auto in = sine (f, hostRate, 1.0, 44100);
        std::vector<float> out;
        std::vector<float> buf (static_cast<size_t> (up.maxOutputFor (256)));
        for (size_t pos = 0; pos < in.size(); pos += 256)
        {
            const int n = static_cast<int> (std::min<size_t> (256, in.size() - pos));
            const float* ip[1] = { in.data() + pos };
            float* op[1] = { buf.data() };
            const int u = up.process (ip, n, op);
            out.insert (out.end(), buf.begin(), buf.begin() + u);
        }
        double amp = 0, rest = 0;
        fitSine (out, 2000, f, 48000.0, amp, rest);
        const double spurDb = 20.0 * std::log10 (rest * std::sqrt (2.0) / amp);
        RecordProperty ("image_level_db_" + std::to_string (static_cast<int> (f)), std::to_string (spurDb));
        EXPECT_NEAR (amp, 1.0, 1e-4) << f;
        EXPECT_LT (spurDb, 20.0 * std::log10 (std::sqrt (2.0) * delta)) << f << " Hz";
    }
}

TEST (RationalResampler, FirstPopWaitsForEnoughSamples)
{
    RationalResampler down;
    down.prepare (147, 160, taps, attenuationDb, 1, 64, 112, 2);
    EXPECT_EQ (down.getFifoFill(), 2);
    std::vector<float> in (64, 0.5f), out (64, 9.0f);
    const float* ip[1] = { in.data() };
    float* op[1] = { out.data() };

    // 1 input sample yields 1 output (phase 112 < 147): 3 waiting, 4 wanted -> zeros, false.
    EXPECT_FALSE (down.processPop (ip, 1, op, 4));
    EXPECT_EQ (down.getFifoFill(), 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (out[static_cast<size_t> (i)], 0.0f);

    // Enough now: the two pre-filled zeros come first.
    std::fill (out.begin(), out.end(), 9.0f);
    EXPECT_TRUE (down.processPop (ip, 2, op, 4));
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);

    // A count beyond the FIFO's capacity can never be served: silence, nothing lost.
    const int fill = down.getFifoFill();
    std::vector<float> big (static_cast<size_t> (down.getFifoCapacity()) + 1, 9.0f);
    float* bp[1] = { big.data() };
    EXPECT_FALSE (down.processPop (ip, 0, bp, down.getFifoCapacity() + 1));
    EXPECT_EQ (down.getFifoFill(), fill);
    EXPECT_EQ (big.back(), 0.0f);
}

TEST (RationalResampler, ResetReturnsToThePreparedState)
{
    const auto in = sine (1000.0, hostRate, 0.5, 3000);
    Pair a (128), b (128);
    std::vector<float> junk (3000), outA (3000), outB (3000);
    for (size_t pos = 0; pos < 1500; pos += 100)
        a.run (in.data() + pos, junk.data(), 100);
    a.up.reset();
    a.down.reset();
    EXPECT_EQ (a.up.getPhase(), 0);
    EXPECT_EQ (a.down.getPhase(), 112);
    EXPECT_EQ (a.down.getFifoFill(), 2);
    for (size_t pos = 0; pos < 3000; pos += 100)
    {
        a.run (in.data() + pos, outA.data() + pos, 100);
        b.run (in.data() + pos, outB.data() + pos, 100);
    }
    EXPECT_EQ (outA, outB);
}

// A non-finite sample enters the filter as 0: the output stays finite and the stream
// recovers as soon as the sample has left the history.
TEST (RationalResampler, NonFiniteInputDoesNotPoisonTheHistory)
{
    auto in = sine (1000.0, hostRate, 0.5, 4000);
    auto clean = roundTrip (in, 64, false);
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[1001] = std::numeric_limits<float>::infinity();
    const auto out = roundTrip (in, 64, false);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
    for (size_t i = 1200; i < out.size(); ++i)
        ASSERT_EQ (out[i], clean[i]) << i;
}

TEST (RationalResampler, BadArgumentsStaySafe)
{
    // Unprepared: nothing produced, pop gives silence.
    RationalResampler r;
    std::vector<float> in (16, 1.0f), out (64, 9.0f);
    const float* ip[2] = { in.data(), in.data() };
    float* op[2] = { out.data(), out.data() + 32 };
    EXPECT_EQ (r.process (ip, 16, op), 0);
    EXPECT_FALSE (r.processPop (ip, 16, op, 8));
    EXPECT_EQ (out[0], 0.0f);

    // Channel and block arguments out of range are limited.
    r.prepare (160, 147, taps, attenuationDb, 5, 0, 0, 0);
    EXPECT_EQ (r.getNumChannels(), 2);
    EXPECT_EQ (r.getMaxBlock(), 1);

    // A block longer than maxBlock is processed in pieces, with the same result as
    // calls that respect the limit.
    RationalResampler big, small;
    big.prepare (160, 147, taps, attenuationDb, 1, 16, 0, 0);
    small.prepare (160, 147, taps, attenuationDb, 1, 16, 0, 0);
    const auto s = sine (500.0, hostRate, 0.5, 160);
    std::vector<float> o1 (200), o2 (200);
    const float* sp[1] = { s.data() };
    float* p1[1] = { o1.data() };
    const int u1 = big.process (sp, 160, p1);
    int u2 = 0;
    for (int pos = 0; pos < 160; pos += 16)
    {
        const float* pp[1] = { s.data() + pos };
        float* q[1] = { o2.data() + u2 };
        u2 += small.process (pp, 16, q);
    }
    EXPECT_EQ (u1, u2);
    EXPECT_EQ (o1, o2);
}
