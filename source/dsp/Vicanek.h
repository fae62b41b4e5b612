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
} // namespace rindle::vicanek
