// The real-input transform against a direct DFT in double precision.
#include "dsp/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using rindle::RealFFT;

namespace
{
/** |X[k]| of a direct DFT of the (windowed) samples, for every step-th bin and the last. */
std::vector<std::pair<int, double>> directMagnitudes (const std::vector<float>& x, const std::vector<float>& w,
                                                      int step)
{
    const int n = (int) x.size();
    std::vector<std::pair<int, double>> bins;
    // The stride is shortened once so the walk lands on the Nyquist bin n/2. With n = 2048 and
    // step 7, k reaches 1022, moves by 2 to 1024, and the next full step ends the loop.
    for (int k = 0; k <= n / 2; k += (k + step > n / 2 && k != n / 2) ? (n / 2 - k) : step)
    {
        double sr = 0, si = 0;
        for (int i = 0; i < n; ++i)
        {
            const double v = (double) x[(size_t) i] * (w.empty() ? 1.0 : (double) w[(size_t) i]);
            // Taking k * i modulo n first keeps the angle within one turn, so the reference does
            // not lose precision to large arguments of cos and sin.
            const double a = -2.0 * M_PI * (double) ((long long) k * i % n) / (double) n;
            sr += v * std::cos (a);
            si += v * std::sin (a);
        }
        bins.emplace_back (k, std::hypot (sr, si));
    }
    return bins;
}
} // namespace

TEST (RealFFT, MatchesADirectDftOnSeveralSignals)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int order : { 1, 2, 3, 5, 11, 12, 13 })
    {
        const int n = 1 << order;
        RealFFT fft (order);
        ASSERT_EQ (fft.size(), n);

        std::vector<std::vector<float>> signals;
        std::vector<float> x ((size_t) n, 0.0f);
        // Index 3 needs at least four samples, so the two-sample transform of order 1 puts its
        // impulse at index 1.
        x[(size_t) (n > 2 ? 3 : 1)] = 1.0f; // an impulse off the origin: flat magnitude, every phase
        signals.push_back (x);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = u (rng);
        signals.push_back (x);
        for (int i = 0; i < n; ++i) // between bins, over DC and the Nyquist bin
            x[(size_t) i] = 0.7f * (float) std::sin (2.0 * M_PI * 10.37 * i / n) + 0.2f + ((i & 1) ? 0.1f : -0.1f);
        signals.push_back (x);

        std::vector<float> window;
        // The first pass hands over a null window; the random weights drawn at its end serve the
        // second.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (const auto& s : signals)
            {
                // A magnitude cannot be negative, so a bin left unwritten keeps -1 and fails the
                // comparison.
                std::vector<float> out ((size_t) (n / 2 + 1), -1.0f);
                fft.magnitudes (s.data(), window.empty() ? nullptr : window.data(), out.data());
                // The sum of |s| bounds every bin, as the weights stay within 0 to 1, so the
                // tolerance grows with the signal. The impulse has scale 1 and gets 1.5e-6; 8192
                // uniform random samples have about 4096 and get about 2e-3.
                double scale = 0;
                for (int i = 0; i < n; ++i)
                    scale += std::abs ((double) s[(size_t) i]);
                for (auto [k, expected] : directMagnitudes (s, window, n > 1024 ? 7 : 1))
                    EXPECT_NEAR (out[(size_t) k], expected, 5.0e-7 * scale + 1.0e-6)
                        << "order " << order << " bin " << k << " window " << pass;
            }
            window.resize ((size_t) n);
            for (auto& v : window)
                v = 0.5f * (u (rng) + 1.0f);
        }
    }
}

TEST (RealFFT, InPlaceAndAfterANonFiniteBlock)
{
    constexpr int order = 10, n = 1 << order;
    RealFFT fft (order);
    // Room for n values, not n / 2 + 1, because this buffer also holds the input of the in-place
    // call.
    std::vector<float> x (n), expected (n / 2 + 1), out (n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) std::sin (0.05 * i) + 0.001f * (float) (i % 7);
    fft.magnitudes (x.data(), nullptr, expected.data());

    out = x;
    fft.magnitudes (out.data(), nullptr, out.data());
    // Exact equality: sharing one buffer must not change a single bit of the result.
    for (int k = 0; k <= n / 2; ++k)
        EXPECT_EQ (out[(size_t) k], expected[(size_t) k]) << k;

    // A sample that is not finite reaches every bin of its own block, and no later block.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto poisoned = x;
        poisoned[100] = bad;
        fft.magnitudes (poisoned.data(), nullptr, out.data());
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_FALSE (std::isfinite (out[(size_t) k])) << k;
        // The same object runs again on clean samples, so anything kept from the poisoned block
        // would show here.
        fft.magnitudes (x.data(), nullptr, out.data());
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_EQ (out[(size_t) k], expected[(size_t) k]) << k;
    }
}
