#pragma once

// Matched second-order designs of the channel EQ's band sections.
//
// The poles are placed by impulse invariance of the analog prototype's poles; the numerator is
// then chosen so that the digital magnitude equals the analog prototype's magnitude exactly at DC,
// at the design frequency and at Nyquist. Unlike a bilinear design this keeps the analog shape up
// to the top of the audio band (no cramping near Nyquist). All arithmetic is double precision.

#include "Biquad.h"

namespace rindle::vicanek
{
// Peak (bell) at hz with the given Q and gain; single-precision record, n = 5.
void peakTo (BiqCoeffs& out, double sampleRate, double hz, double q, double gainDb) noexcept;

// Shelf with its half-gain corner at hz; high shelf when `high`, else low shelf.
void shelfTo (BiqCoeffs& out, double sampleRate, double hz, double q, double gainDb, bool high) noexcept;

// The same designs, five doubles written to out: b0, b1, b2, a1, a2.
void peakD (double sampleRate, double hz, double q, double gainDb, double* out) noexcept;
void shelfD (double sampleRate, double hz, double q, double gainDb, bool high, double* out) noexcept;

// Squared magnitude of the analog prototype that the designs imitate, at hz: shape 0 peak,
// 1 high shelf, 2 low shelf (q limited to at least 0.05).
double analogMag2 (int shape, double designHz, double q, double gainDb, double hz) noexcept;

// The analog pole pair of a design: natural frequency (Hz, not limited to Nyquist) and damping.
void analogPoles (double hz, double q, double gainDb, int shape, double& poleHz, double& damping) noexcept;

// Denominator a1, a2 of the analog pole pair (poleHz, damping) mapped by the bilinear transform,
// its frequency scale pre-warped at warpHz (below Nyquist), or unwarped when warpHz <= 0.
void bilinearPoles (double sampleRate, double poleHz, double damping, double warpHz, double* a) noexcept;

// Fits a stable second-order section at sampleRate to wanted squared magnitudes mag2[i] > 0 at the
// frequencies hz[i] (0 < hz <= Nyquist), weighted by weight[i], minimising the relative error.
// Each of the candidate denominators (a1, a2 pairs, stable) gets the numerator that fits best by
// weighted least squares; an iterated fit of both (Steiglitz-McBride on the squared magnitude as
// a ratio of quadratics in sin^2(w/2)) is one more candidate. A numerator is kept only if its
// squared magnitude stays positive up to Nyquist, so it factors into zeros strictly inside the
// unit circle. Writes b0, b1, b2, a1, a2 of the candidate with the smallest largest weighted
// departure to out and returns that departure in dB, or a negative value (out untouched) when no
// candidate is valid. count <= 128.
double fitMagnitudeD (double sampleRate, const double* hz, const double* mag2, const double* weight, int count,
                      const double (*poles)[2], int numPoles, double* out) noexcept;
} // namespace rindle::vicanek
