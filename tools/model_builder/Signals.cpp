/*
 * Builds test signals as sample vectors from a seeded generator. makeProgramme strings randomly
 * chosen passages together until the requested length is reached; each passage function draws its
 * length, level and character from the one Rng passed by reference, then fades its ends so that
 * neighbours join without clicks. Because that Rng is shared, adding, removing or reordering a
 * draw changes everything that follows it for a given seed. Passages are computed in double and
 * narrowed to float when they are appended.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace builder
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// Peak level of a passage: spread over the range, weighted towards the loud end where the
// stage's character lives.
double drawPeakDb (Rng& r)
{
    const double u = r.uniform();
    // The square root pushes draws upwards: u = 0.25 already gives -20 dB, so three quarters of
    // the draws land above that.
    return -40.0 + 40.0 * std::sqrt (u);
}

// Raised-cosine ramp on both ends, gain 0 at the outermost sample and 0.5 halfway through the
// ramp. Capping len at half the signal keeps the two ramps from overlapping; a len of 0 skips the
// loop, so the division never sees it.
void fade (std::vector<double>& s, int len)
{
    const int n = static_cast<int> (s.size());
    len = std::min (len, n / 2);
    for (int i = 0; i < len; ++i)
    {
        const double g = 0.5 - 0.5 * std::cos (twoPi * 0.5 * i / len);
        s[static_cast<size_t> (i)] *= g;
        s[static_cast<size_t> (n - 1 - i)] *= g;
    }
}

void normalisePeak (std::vector<double>& s, double peak)
{
    double m = 0.0;
    for (double v : s)
        m = std::max (m, std::abs (v));
    // An all-zero passage has no peak to scale and stays as it is.
    if (m > 0.0)
        for (double& v : s)
            v *= peak / m;
}

std::vector<double> sinePassage (Rng& r, double fs)
{
    const int n = static_cast<int> (fs * r.uniform (0.15, 0.8));
    const double f = 20.0 * std::pow (600.0, r.uniform()); // 20 Hz .. 12 kHz, log-uniform
    const double a0 = dbToGain (drawPeakDb (r));
    // Half of them jump in level halfway (the bias has to follow and recover).
    const double a1 = r.uniform() < 0.5 ? a0 : dbToGain (drawPeakDb (r));
    std::vector<double> s (static_cast<size_t> (n));
    double ph = r.uniform (0.0, twoPi);
    for (int i = 0; i < n; ++i)
    {
        const double a = i < n / 2 ? a0 : a1;
        s[static_cast<size_t> (i)] = a * std::sin (ph);
        ph += twoPi * f / fs;
    }
    fade (s, static_cast<int> (0.005 * fs));
    return s;
}

std::vector<double> sweepPassage (Rng& r, double fs)
{
    const int n = static_cast<int> (fs * r.uniform (0.4, 1.5));
    // f0 falls in 20 to 80 Hz and f1 in 5 to 20 kHz; swapping them turns the rising sweep into a
    // falling one.
    double f0 = 20.0 * std::pow (4.0, r.uniform()), f1 = 20000.0 / std::pow (4.0, r.uniform());
    if (r.uniform() < 0.5)
        std::swap (f0, f1);
    const double a = dbToGain (drawPeakDb (r));
    std::vector<double> s (static_cast<size_t> (n));
    double ph = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = f0 * std::pow (f1 / f0, static_cast<double> (i) / n);
        s[static_cast<size_t> (i)] = a * std::sin (ph);
        // Summing the phase step by step keeps the wave continuous while f changes; a sweep from
        // 20 Hz to 20 kHz passes 632 Hz at its midpoint.
        ph += twoPi * f / fs;
    }
    fade (s, static_cast<int> (0.005 * fs));
    return s;
}

std::vector<double> noisePassage (Rng& r, double fs)
{
    const int n = static_cast<int> (fs * r.uniform (0.1, 0.6));
    // One-pole low-pass on white noise: from bright to bass-heavy.
    const double fc = 30.0 * std::pow (500.0, r.uniform());
    const double p = std::exp (-twoPi * fc / fs);
    const double attack = fs * r.uniform (0.0005, 0.02), decay = fs * r.uniform (0.03, 0.4);
    std::vector<double> s (static_cast<size_t> (n));
    double lp = 0.0;
    for (int i = 0; i < n; ++i)
    {
        lp = (1.0 - p) * r.normal() + p * lp;
        const double env = i < attack ? i / attack : std::exp (-(i - attack) / decay);
        s[static_cast<size_t> (i)] = lp * env;
    }
    // The filter lowers the level by an amount that depends on fc, so the drawn peak can be set
    // only once the samples exist.
    normalisePeak (s, dbToGain (drawPeakDb (r)));
    fade (s, 16);
    return s;
}

// A note: a few harmonics falling off with order, an attack-decay-sustain envelope, a slight
// vibrato.
void addNote (std::vector<double>& s, Rng& r, double fs, int start, int len, double f0, double amp)
{
    const int harmonics = 1 + r.below (7);
    const double tilt = r.uniform (0.8, 2.0);
    const double att = fs * r.uniform (0.002, 0.03), dec = fs * r.uniform (0.05, 0.5);
    const double sus = r.uniform (0.2, 0.8);
    const double vib = r.uniform (0.0, 0.004), vibF = r.uniform (4.0, 6.5);
    // All eight phases are drawn though at most seven are used, so the number of draws per note
    // does not depend on harmonics.
    double ph[8];
    for (double& p : ph)
        p = r.uniform (0.0, twoPi);
    for (int i = 0; i < len && start + i < static_cast<int> (s.size()); ++i)
    {
        const double env = i < att ? i / att : sus + (1.0 - sus) * std::exp (-(i - att) / dec);
        // Linear release over the last 10 ms, so a note ends near zero whatever its sustain level.
        const double rel = std::min (1.0, (len - i) / (0.01 * fs));
        const double f = f0 * (1.0 + vib * std::sin (twoPi * vibF * i / fs));
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k)
        {
            // Harmonics near half the sample rate would alias; f * k grows with k, so the first
            // one too high ends the loop.
            if (f * k > 0.45 * fs)
                break;
            ph[k - 1] += twoPi * f * k / fs;
            v += std::sin (ph[k - 1]) / std::pow (static_cast<double> (k), tilt);
        }
        s[static_cast<size_t> (start + i)] += amp * env * rel * v;
    }
}

std::vector<double> musicPassage (Rng& r, double fs)
{
    const int n = static_cast<int> (fs * r.uniform (0.8, 2.5));
    std::vector<double> s (static_cast<size_t> (n), 0.0);
    const double beat = fs * 60.0 / r.uniform (80.0, 160.0);
    const double root = 55.0 * std::pow (2.0, r.below (24) / 12.0);
    // Semitone offsets from root, one row per four beats; after 16 beats the rows repeat.
    static const int chord[4][3] = { { 0, 4, 7 }, { 0, 3, 7 }, { -3, 0, 4 }, { 2, 5, 9 } };

    // Bass line, a chord per bar, sometimes drums.
    for (int b = 0; b * beat < n; ++b)
    {
        const int start = static_cast<int> (b * beat);
        const int step = chord[(b / 4) % 4][r.below (3)];
        // Bass: a random chord tone in the octave below, held for 0.9 of the beat to leave a gap
        // before the next.
        addNote (s, r, fs, start, static_cast<int> (beat * 0.9), root * std::pow (2.0, step / 12.0) * 0.5, 0.8);
        if (b % 4 == 0)
            for (int k = 0; k < 3; ++k)
                addNote (s, r, fs, start, static_cast<int> (beat * 4),
                         root * 2.0 * std::pow (2.0, chord[(b / 4) % 4][k] / 12.0), 0.25);
    }
    if (r.uniform() < 0.6)
    {
        for (int b = 0; b * beat < n; ++b)
        {
            const int start = static_cast<int> (b * beat);
            if (b % 2 == 0) // kick: falling pitch, short decay
            {
                double ph = 0.0;
                for (int i = 0; i < static_cast<int> (0.25 * fs) && start + i < n; ++i)
                {
                    const double f = 50.0 + 100.0 * std::exp (-i / (0.02 * fs));
                    ph += twoPi * f / fs;
                    s[static_cast<size_t> (start + i)] += 1.2 * std::exp (-i / (0.09 * fs)) * std::sin (ph);
                }
            }
            else // snare: noise and a tone
            {
                double hp = 0.0, prev = 0.0;
                for (int i = 0; i < static_cast<int> (0.2 * fs) && start + i < n; ++i)
                {
                    const double w = r.normal();
                    hp = 0.7 * (hp + w - prev);
                    prev = w;
                    s[static_cast<size_t> (start + i)] +=
                        std::exp (-i / (0.05 * fs)) * (0.4 * hp + 0.3 * std::sin (twoPi * 190.0 * i / fs));
                }
            }
        }
    }
    normalisePeak (s, dbToGain (drawPeakDb (r)));
    fade (s, static_cast<int> (0.003 * fs));
    return s;
}
} // namespace

double Rng::normal()
{
    // Box-Muller transform; the lower bound on u1 keeps log away from 0, which uniform() can
    // return.
    const double u1 = std::max (uniform(), 1e-300), u2 = uniform();
    return std::sqrt (-2.0 * std::log (u1)) * std::cos (twoPi * u2);
}

std::vector<float> makeProgramme (uint64_t seed, double seconds, double fs)
{
    Rng r (seed);
    const size_t total = static_cast<size_t> (seconds * fs);
    std::vector<float> out;
    // The longest passage lasts at most 2.5 s, so 3 s of headroom covers the overshoot past total
    // before the final resize cuts it off.
    out.reserve (total + static_cast<size_t> (3 * fs));
    while (out.size() < total)
    {
        std::vector<double> s;
        // Shares: 16% sines, 12% sweeps, 18% noise, 42% music, 12% silence.
        const double k = r.uniform();
        if (k < 0.16)
            s = sinePassage (r, fs);
        else if (k < 0.28)
            s = sweepPassage (r, fs);
        else if (k < 0.46)
            s = noisePassage (r, fs);
        else if (k < 0.88)
            s = musicPassage (r, fs);
        else
            s.assign (static_cast<size_t> (fs * r.uniform (0.05, 0.3)), 0.0); // silence
        for (double v : s)
            out.push_back (static_cast<float> (std::clamp (v, -1.0, 1.0)));
    }
    out.resize (total);
    return out;
}

std::vector<float> makeSine (double freq, double amplitude, int n, double fs)
{
    std::vector<float> s (static_cast<size_t> (n));
    // Phase comes from the index, not a running sum, so rounding errors do not pile up over long
    // signals.
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t> (i)] = static_cast<float> (amplitude * std::sin (twoPi * freq * i / fs));
    return s;
}

} // namespace builder
