/*
 * Turns an analog peak or shelf into biquad coefficients, and fits a biquad to arbitrary magnitude
 * points. The fixed designs first get a1 and a2 from the analog pole pair, then solve b0, b1 and
 * b2 against that denominator, so the poles must be final before the numerator is matched. The fit
 * works on squared magnitudes as quadratics in sin^2(w/2); each candidate must pass a positivity
 * test and a factorisation before its error in dB is compared with the best so far. Results are
 * ordered b0, b1, b2, a1, a2, and no state survives a call.
 */
#include "Vicanek.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace rindle::vicanek
{
namespace
{
constexpr double kTwoPi = 6.28318530717958647692;

// Denominator 1 + a1 z^-1 + a2 z^-2, with the leading 1 implied.
struct Poles
{
    double a1, a2;
};

// Impulse-invariant mapping of a pole pair with natural frequency fp and damping z.
Poles polesFor (double fs, double fp, double z) noexcept
{
    const double wp = kTwoPi * fp / fs;
    // Up to z = 1 the poles are a complex pair and the cosine applies; above it they are two real
    // poles and the root would turn imaginary, so cosh takes over. Both branches give 1 at z = 1.
    const double c = z <= 1.0 ? std::cos (std::sqrt (1.0 - z * z) * wp) : std::cosh (std::sqrt (z * z - 1.0) * wp);
    // For positive wp and z, a2 is below 1. Example: fp = fs / 4 and z = 0.5 give wp = 1.571, a1 =
    // -0.191 and a2 = 0.208.
    return { -2.0 * std::exp (-z * wp) * c, std::exp (-2.0 * z * wp) };
}

// Squared analog magnitudes, x = frequency / design frequency.
double peakMag2 (double x, double A, double q) noexcept
{
    // At x = 1, u vanishes and the ratio is A^4, the full gain as a power ratio; at x = 0 it is 1.
    const double u = 1.0 - x * x;
    const double num = u * u + (A * x / q) * (A * x / q);
    const double den = u * u + (x / (A * q)) * (x / (A * q));
    return num / den;
}

double highShelfMag2 (double x, double A, double q) noexcept
{
    // The ratio runs from 1 at x = 0 towards A^4 far above the corner. At x = 1 num equals den,
    // leaving A^2, which is half the gain in dB.
    const double x2 = x * x;
    const double k = A * x2 / (q * q);
    const double num = (A * x2 - 1.0) * (A * x2 - 1.0) + k;
    const double den = (x2 - A) * (x2 - A) + k;
    return A * A * num / den;
}

double lowShelfMag2 (double x, double A, double q) noexcept
{
    // Mirror image of the high shelf: A^4 at x = 0, A^2 at x = 1, and towards 1 far above.
    const double x2 = x * x;
    const double k = A * x2 / (q * q);
    const double num = (A - x2) * (A - x2) + k;
    const double den = (1.0 - A * x2) * (1.0 - A * x2) + k;
    return A * A * num / den;
}

// Numerator b0, b1, b2 that meets the wanted squared magnitudes at DC, Nyquist and w.
void matchNumerator (double a1, double a2, double w, double h0, double hNyq, double hW, double* out) noexcept
{
    // At DC z^-1 is 1 and at Nyquist it is -1, so T0 is b0 + b1 + b2 and T1 is b0 - b1 + b2, both
    // taken with the positive root.
    const double T0 = std::sqrt (std::max (0.0, (1.0 + a1 + a2) * (1.0 + a1 + a2) * h0));
    const double T1 = std::sqrt (std::max (0.0, (1.0 - a1 + a2) * (1.0 - a1 + a2) * hNyq));
    const double cw = std::cos (w), sw = std::sin (w);
    const double c2w = std::cos (2.0 * w), s2w = std::sin (2.0 * w);
    const double dr = 1.0 + a1 * cw + a2 * c2w, di = a1 * sw + a2 * s2w;
    const double P = (dr * dr + di * di) * hW;
    // Half the difference of the two sums isolates b1; half their total, S, is b0 + b2.
    const double b1 = 0.5 * (T0 - T1);
    const double S = 0.5 * (T0 + T1);
    // |N|^2 at w depends on b0 and b2 only through S and the product b0 b2. Solving for that
    // product and forming S^2 - 4 b0 b2 gives R = (b0 - b2)^2. The divisor is zero at w = 0 and w
    // = pi, so w must lie strictly between them.
    const double R = S * S + 4.0 * (b1 * b1 + 2.0 * b1 * S * cw + S * S - P) / (2.0 * c2w - 2.0);
    // A negative R has no real solution. D = 0 then makes b0 equal b2, which still meets DC and
    // Nyquist but not the value at w.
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
    // The floor keeps the divisions by q finite.
    q = std::max (q, 0.05);
    // Dividing dB by 40 makes A the square root of the amplitude gain: +12 dB gives A = 1.995 and
    // A^2 = 3.98.
    const double A = std::pow (10.0, gainDb * 0.025);
    // The peak's denominator has bandwidth 1 / (A q), hence damping 1 / (2 A q). The floor caps z
    // at 10 for deep cuts with low q.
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
    // The shelf's poles sit off the corner by sqrt(A). Example: a +12 dB high shelf at 10 kHz has
    // them at about 14.1 kHz. The clamp holds only the poles below Nyquist; the numerator is still
    // matched at f itself.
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

namespace
{
// The least value of c0 + c1 p + c2 p^2 for p in [0, 1].
double quadMinOnUnit (double c0, double c1, double c2) noexcept
{
    // The ends suffice unless the parabola opens upwards with its vertex inside the interval.
    // Example: 1 - 2p + 2p^2 is 1 at both ends but 0.5 at p = 0.5.
    double m = std::min (c0, c0 + c1 + c2);
    if (c2 > 0.0)
    {
        const double v = -c1 / (2.0 * c2);
        if (v > 0.0 && v < 1.0)
            m = std::min (m, c0 + v * (c1 + c2 * v));
    }
    return m;
}

double quadAt (const double* c, double p) noexcept { return c[0] + p * (c[1] + p * c[2]); }

// Minimum-phase factor of a squared magnitude given as c0 + c1 p + c2 p^2, p = sin^2(w/2):
// g (1 + p1 z^-1 + p2 z^-2) with |g P(e^jw)|^2 equal to the polynomial. With p = (2 - y) / 4 and
// y = z + 1/z on the unit circle, each root y of the polynomial gives a reciprocal pair of roots z;
// the one inside the unit circle is kept. False when a root lies on or too near the unit circle.
bool minimumPhaseFactor (const double* c, double& g, double& p1, double& p2) noexcept
{
    using C = std::complex<double>;
    // Coefficients of the same polynomial rewritten in y, after substituting p = (2 - y) / 4.
    const double e2 = c[2] / 16.0, e1 = -(c[1] + c[2]) / 4.0, e0 = c[0] + c[1] / 2.0 + c[2] / 4.0;
    const double scale = std::abs (e0) + std::abs (e1) + std::abs (e2);
    if (! (scale > 0.0) || ! std::isfinite (scale))
        return false;
    // Solves z^2 - y z + 1 = 0, whose roots multiply to 1. Example: y = 2.5 gives 2 and 0.5, and
    // 0.5 is kept.
    auto inside = [] (C y)
    {
        const C r = std::sqrt (y * y - 4.0);
        const C za = 0.5 * (y + r), zb = 0.5 * (y - r);
        return std::abs (za) < std::abs (zb) ? za : zb;
    };
    // A root left at 0 contributes a factor of 1, which covers polynomials of lower degree.
    C z0 (0.0), z1 (0.0);
    if (std::abs (e2) > 1.0e-13 * scale)
    {
        const double disc = e1 * e1 - 4.0 * e2 * e0;
        C y0, y1;
        if (disc >= 0.0)
        {
            // Adding two terms of equal sign avoids cancellation; the other root then follows from
            // the product of the roots, e0 / e2.
            const double qq = -0.5 * (e1 + std::copysign (std::sqrt (disc), e1));
            y0 = C (qq / e2);
            y1 = qq != 0.0 ? C (e0 / qq) : C (qq / e2);
        }
        else
        {
            y0 = C (-e1 / (2.0 * e2), std::sqrt (-disc) / (2.0 * e2));
            y1 = std::conj (y0);
        }
        z0 = inside (y0);
        z1 = inside (y1);
    }
    else if (std::abs (e1) > 1.0e-13 * scale)
        z0 = inside (C (-e0 / e1));
    // The margin also rejects real y between -2 and 2, whose z pair lies on the circle itself.
    if (std::abs (z0) > 1.0 - 1.0e-7 || std::abs (z1) > 1.0 - 1.0e-7)
        return false;
    p1 = -(z0 + z1).real();
    p2 = (z0 * z1).real();
    // |P|^2 at p = 0, 1/2 and 1 against the polynomial there gives the gain.
    const double atDc = (1.0 + p1 + p2) * (1.0 + p1 + p2);
    const double atNyq = (1.0 - p1 + p2) * (1.0 - p1 + p2);
    const double atMid = (1.0 - p2) * (1.0 - p2) + p1 * p1;
    // Summing three points keeps the gain well defined even where one of the values is close to
    // zero.
    const double want = quadAt (c, 0.0) + quadAt (c, 0.5) + quadAt (c, 1.0);
    const double have = atDc + atMid + atNyq;
    if (! (want > 0.0) || ! (have > 0.0))
        return false;
    g = std::sqrt (want / have);
    return std::isfinite (g) && std::isfinite (p1) && std::isfinite (p2);
}

// Least squares by Householder reflections: rows x 5 matrix a (row-major), right side r.
bool leastSquares5 (double* a, double* r, int rows, double* x) noexcept
{
    constexpr int n = 5;
    for (int k = 0; k < n; ++k)
    {
        double norm = 0.0;
        for (int i = k; i < rows; ++i)
            norm += a[i * n + k] * a[i * n + k];
        norm = std::sqrt (norm);
        // A column with nothing left means the unknowns are not independent. The negated
        // comparison also catches NaN.
        if (! (norm > 1.0e-300))
            return false;
        // Taking the sign opposite to the pivot makes the subtraction below add magnitudes instead
        // of cancelling.
        const double alpha = a[k * n + k] > 0.0 ? -norm : norm;
        a[k * n + k] -= alpha;
        double vv = 0.0;
        for (int i = k; i < rows; ++i)
            vv += a[i * n + k] * a[i * n + k];
        if (vv > 0.0)
        {
            for (int j = k + 1; j < n; ++j)
            {
                double d = 0.0;
                for (int i = k; i < rows; ++i)
                    d += a[i * n + k] * a[i * n + j];
                d = 2.0 * d / vv;
                for (int i = k; i < rows; ++i)
                    a[i * n + j] -= d * a[i * n + k];
            }
            double d = 0.0;
            for (int i = k; i < rows; ++i)
                d += a[i * n + k] * r[i];
            d = 2.0 * d / vv;
            for (int i = k; i < rows; ++i)
                r[i] -= d * a[i * n + k];
        }
        // The column held the reflection vector until now; its diagonal becomes the entry of the
        // triangular factor that back substitution divides by.
        a[k * n + k] = alpha;
    }
    for (int k = n - 1; k >= 0; --k)
    {
        double s = r[k];
        for (int j = k + 1; j < n; ++j)
            s -= a[k * n + j] * x[j];
        x[k] = s / a[k * n + k];
        if (! std::isfinite (x[k]))
            return false;
    }
    return true;
}
} // namespace

double analogMag2 (int shape, double f, double q, double gainDb, double hz) noexcept
{
    q = std::max (q, 0.05);
    const double A = std::pow (10.0, gainDb * 0.025);
    const double x = hz / f;
    return shape == 0 ? peakMag2 (x, A, q) : shape == 1 ? highShelfMag2 (x, A, q) : lowShelfMag2 (x, A, q);
}

// Repeats the pole formulas of peakD and shelfD, without the shelf's clamp, so a change to either
// must be made in both.
void analogPoles (double f, double q, double gainDb, int shape, double& poleHz, double& damping) noexcept
{
    q = std::max (q, 0.05);
    const double A = std::pow (10.0, gainDb * 0.025);
    if (shape == 0)
    {
        poleHz = f;
        damping = 0.5 / std::max (A * q, 0.05);
        return;
    }
    poleHz = shape == 1 ? f * std::sqrt (A) : f / std::sqrt (A);
    damping = 0.5 / q;
}

void bilinearPoles (double fs, double fp, double z, double warpHz, double* a) noexcept
{
    const double wp = kTwoPi * fp;
    // k is the factor in s = k (1 - z^-1) / (1 + z^-1). The warped value maps warpHz onto itself:
    // at fs = 48000 and warpHz = 12000 the tangent is 1 and k is 75398, against 96000 unwarped.
    const double k = warpHz > 0.0 ? kTwoPi * warpHz / std::tan (0.5 * kTwoPi * warpHz / fs) : 2.0 * fs;
    const double a0 = k * k + 2.0 * z * wp * k + wp * wp;
    a[0] = 2.0 * (wp * wp - k * k) / a0;
    a[1] = (k * k - 2.0 * z * wp * k + wp * wp) / a0;
}

double fitMagnitudeD (double fs, const double* hz, const double* mag2, const double* weight, int count,
                      const double (*poles)[2], int numPoles, double* out) noexcept
{
    constexpr int kMaxRows = 128;
    if (count < 6 || count > kMaxRows || ! (fs > 0.0))
        return -1.0;
    double phi[kMaxRows], cw[kMaxRows], c2w[kMaxRows], sw[kMaxRows], s2w[kMaxRows];
    for (int i = 0; i < count; ++i)
    {
        const double w = kTwoPi * hz[i] / fs;
        const double s = std::sin (0.5 * w);
        // Runs from 0 at DC to 1 at Nyquist, with 0.5 at fs / 4.
        phi[i] = s * s;
        cw[i] = std::cos (w);
        sw[i] = std::sin (w);
        c2w[i] = std::cos (2.0 * w);
        s2w[i] = std::sin (2.0 * w);
        if (! (mag2[i] > 0.0) || ! std::isfinite (mag2[i]))
            return -1.0;
    }
    double bestErr = 1.0e300;
    auto consider = [&] (const double* N, double a1, double a2)
    {
        // Numerators that touch or cross zero within the band are dropped before factoring.
        if (! (quadMinOnUnit (N[0], N[1], N[2]) > 1.0e-12))
            return;
        double g, n1, n2;
        if (! minimumPhaseFactor (N, g, n1, n2))
            return;
        const double c[5] { g, g * n1, g * n2, a1, a2 };
        double err = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double nr = c[0] + c[1] * cw[i] + c[2] * c2w[i], ni = c[1] * sw[i] + c[2] * s2w[i];
            const double dr = 1.0 + a1 * cw[i] + a2 * c2w[i], di = a1 * sw[i] + a2 * s2w[i];
            const double m = (nr * nr + ni * ni) / std::max (dr * dr + di * di, 1.0e-300);
            err = std::max (err, weight[i] * std::abs (10.0 * std::log10 (m / mag2[i])));
        }
        // The strict comparison keeps the earlier candidate on a tie, and out is written only on
        // an improvement.
        if (std::isfinite (err) && err < bestErr)
        {
            bestErr = err;
            std::copy (c, c + 5, out);
        }
    };

    // Numerator for each given denominator: N(phi) / (T D) = 1 in the weighted least-squares sense,
    // which is linear in N's three coefficients.
    for (int p = 0; p < numPoles; ++p)
    {
        const double a1 = poles[p][0], a2 = poles[p][1];
        double ata[3][3] {}, atb[3] {};
        for (int i = 0; i < count; ++i)
        {
            const double dr = 1.0 + a1 * cw[i] + a2 * c2w[i], di = a1 * sw[i] + a2 * s2w[i];
            // Dividing by T |D|^2 turns the target into 1 at each point, so errors count relative
            // to the wanted magnitude. Negative weights act as zero here.
            const double s = std::sqrt (std::max (weight[i], 0.0)) / (mag2[i] * (dr * dr + di * di));
            const double row[3] { s, s * phi[i], s * phi[i] * phi[i] };
            const double rhs = std::sqrt (std::max (weight[i], 0.0));
            for (int r = 0; r < 3; ++r)
            {
                atb[r] += row[r] * rhs;
                for (int c = 0; c < 3; ++c)
                    ata[r][c] += row[r] * row[c];
            }
        }
        // 3 x 3 solve by Cramer's rule.
        auto det3 = [] (const double m[3][3])
        {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                   + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det3 (ata);
        if (! (std::abs (d) > 1.0e-300))
            continue;
        double N[3];
        for (int k = 0; k < 3; ++k)
        {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = c == k ? atb[r] : ata[r][c];
            N[k] = det3 (m) / d;
        }
        if (std::isfinite (N[0]) && std::isfinite (N[1]) && std::isfinite (N[2]))
            consider (N, a1, a2);
    }

    // Both numerator and denominator: iterated equation error (Steiglitz-McBride), N - T D
    // weighted by 1 / (T D_previous), which converges towards the relative error of N / D.
    double dPrev[kMaxRows];
    // Ones make the first pass weight by 1 / T alone, since no denominator estimate exists yet.
    std::fill (dPrev, dPrev + count, 1.0);
    for (int iter = 0; iter < 6; ++iter)
    {
        double a[kMaxRows * 5], r[kMaxRows], x[5];
        for (int i = 0; i < count; ++i)
        {
            const double p = phi[i], t = mag2[i];
            const double s = std::sqrt (std::max (weight[i], 0.0)) / (t * dPrev[i]);
            double* row = a + i * 5;
            row[0] = s;
            row[1] = s * p;
            row[2] = s * p * p;
            row[3] = -s * t * p;
            row[4] = -s * t * p * p;
            r[i] = s * t;
        }
        // dPrev has not changed at this point, so another pass would fail in the same way.
        if (! leastSquares5 (a, r, count, x))
            break;
        const double N[3] { x[0], x[1], x[2] }, D[3] { 1.0, x[3], x[4] };
        // Updated before the checks below, so a rejected denominator still steers the next pass;
        // the floor keeps the weights finite and positive.
        for (int i = 0; i < count; ++i)
            dPrev[i] = std::max (quadAt (D, phi[i]), 1.0e-6);
        if (! (quadMinOnUnit (D[0], D[1], D[2]) > 1.0e-9))
            continue;
        double gD, d1, d2;
        if (! minimumPhaseFactor (D, gD, d1, d2))
            continue;
        // D equals gD^2 times the squared magnitude of 1 + d1 z^-1 + d2 z^-2, so N is divided by
        // gD^2 to keep the ratio. With gD = 2, N shrinks to a quarter.
        const double scaled[3] { N[0] / (gD * gD), N[1] / (gD * gD), N[2] / (gD * gD) };
        // Each pass is scored, so a good early iterate survives if later ones get worse.
        consider (scaled, d1, d2);
    }
    return bestErr < 1.0e300 ? bestErr : -1.0;
}

// The design stays in double until the end; only the finished coefficients are rounded to float.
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
