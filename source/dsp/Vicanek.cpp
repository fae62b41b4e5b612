#include "Vicanek.h"

#include <algorithm>
#include <cmath>

namespace rindle::vicanek
{
namespace
{
constexpr double kTwoPi = 6.28318530717958647692;

struct Poles
{
    double a1, a2;
};

// Impulse-invariant mapping of a pole pair with natural frequency fp and damping z.
Poles polesFor (double fs, double fp, double z) noexcept
{
    const double wp = kTwoPi * fp / fs;
    const double c = z <= 1.0 ? std::cos (std::sqrt (1.0 - z * z) * wp) : std::cosh (std::sqrt (z * z - 1.0) * wp);
    return { -2.0 * std::exp (-z * wp) * c, std::exp (-2.0 * z * wp) };
}

// Squared analog magnitudes, x = frequency / design frequency.
double peakMag2 (double x, double A, double q) noexcept
{
    const double u = 1.0 - x * x;
    const double num = u * u + (A * x / q) * (A * x / q);
    const double den = u * u + (x / (A * q)) * (x / (A * q));
    return num / den;
}

double highShelfMag2 (double x, double A, double q) noexcept
{
    const double x2 = x * x;
    const double k = A * x2 / (q * q);
    const double num = (A * x2 - 1.0) * (A * x2 - 1.0) + k;
    const double den = (x2 - A) * (x2 - A) + k;
    return A * A * num / den;
}

double lowShelfMag2 (double x, double A, double q) noexcept
{
    const double x2 = x * x;
    const double k = A * x2 / (q * q);
    const double num = (A - x2) * (A - x2) + k;
    const double den = (1.0 - A * x2) * (1.0 - A * x2) + k;
    return A * A * num / den;
}

// Numerator b0, b1, b2 that meets the wanted squared magnitudes at DC, Nyquist and w.
void matchNumerator (double a1, double a2, double w, double h0, double hNyq, double hW, double* out) noexcept
{
    const double T0 = std::sqrt (std::max (0.0, (1.0 + a1 + a2) * (1.0 + a1 + a2) * h0));
    const double T1 = std::sqrt (std::max (0.0, (1.0 - a1 + a2) * (1.0 - a1 + a2) * hNyq));
    const double cw = std::cos (w), sw = std::sin (w);
    const double c2w = std::cos (2.0 * w), s2w = std::sin (2.0 * w);
    const double dr = 1.0 + a1 * cw + a2 * c2w, di = a1 * sw + a2 * s2w;
    const double P = (dr * dr + di * di) * hW;
    const double b1 = 0.5 * (T0 - T1);
    const double S = 0.5 * (T0 + T1);
    const double R = S * S + 4.0 * (b1 * b1 + 2.0 * b1 * S * cw + S * S - P) / (2.0 * c2w - 2.0);
    const double D = std::sqrt (std::max (0.0, R));
    out[0] = 0.5 * (S + D);
    out[1] = b1;
    out[2] = 0.5 * (S - D);
    out[3] = a1;
    out[4] = a2;
}

void toRecord (const double* d, BiqCoeffs& out) noexcept
{
    for (int i = 0; i < 5; ++i)
        out.c[i] = (float) d[i];
    out.n = 5;
}
} // namespace

void peakD (double fs, double f, double q, double gainDb, double* out) noexcept
{
    q = std::max (q, 0.05);
    const double A = std::pow (10.0, gainDb * 0.025);
    const double z = 0.5 / std::max (A * q, 0.05);
    const Poles p = polesFor (fs, f, z);
    const double w = kTwoPi * f / fs;
    matchNumerator (p.a1, p.a2, w, peakMag2 (0.0, A, q), peakMag2 (fs / (2.0 * f), A, q), peakMag2 (1.0, A, q), out);
}

void shelfD (double fs, double f, double q, double gainDb, bool high, double* out) noexcept
{
    q = std::max (q, 0.05);
    const double A = std::pow (10.0, gainDb * 0.025);
    const double sqrtA = std::sqrt (A);
    const double fp = std::clamp (high ? f * sqrtA : f / sqrtA, 1.0, 0.49 * fs);
    const double z = 0.5 / q;
    const Poles p = polesFor (fs, fp, z);
    const double w = kTwoPi * f / fs;
    const double xN = fs / (2.0 * f);
    if (high)
        matchNumerator (p.a1, p.a2, w, highShelfMag2 (0.0, A, q), highShelfMag2 (xN, A, q), highShelfMag2 (1.0, A, q),
                        out);
    else
        matchNumerator (p.a1, p.a2, w, lowShelfMag2 (0.0, A, q), lowShelfMag2 (xN, A, q), lowShelfMag2 (1.0, A, q),
                        out);
}

void peakTo (BiqCoeffs& out, double fs, double f, double q, double gainDb) noexcept
{
    double d[5];
    peakD (fs, f, q, gainDb, d);
    toRecord (d, out);
}

void shelfTo (BiqCoeffs& out, double fs, double f, double q, double gainDb, bool high) noexcept
{
    double d[5];
    shelfD (fs, f, q, gainDb, high, d);
    toRecord (d, out);
}

} // namespace rindle::vicanek
