#pragma once

#include <vector>

namespace rindle
{
/** Magnitude spectrum of a block of real samples, for power-of-two sizes.

    The n real samples are packed as n/2 complex ones (even samples real, odd imaginary), run
    through an n/2-point complex transform and separated into the n/2 + 1 bins of the real
    transform by one split pass: half the work of a full n-point complex transform of real data
    with zero imaginary parts. The result is unscaled: a full-scale sine on a bin reads n/2.

    Tables and work buffers are sized at construction; magnitudes() allocates nothing. One
    instance is used by one thread at a time (the work buffers are its own). */
class RealFFT
{
public:
    /** order 1 .. 16: n = 2^order samples per transform. */
    explicit RealFFT (int order);

    int size() const noexcept { return n; }

    /** |X[k]| for k = 0 .. n/2 into out (n/2 + 1 values) of n samples from in, each multiplied
        by window[i] first when a window is given. out may be in (every sample is read before a bin is
        written). A sample that is not finite makes every bin
        not finite; nothing of it remains for the next call. */
    void magnitudes (const float* in, const float* window, float* out) noexcept;

private:
    int n = 0, half = 0;
    std::vector<int> bitReversed; // of the n/2-point transform
    // exp(-2 pi i k / n) for k < n/2: the split pass uses them all, the n/2-point transform's
    // stages every second one (per stage copied out contiguously, below).
    std::vector<float> splitCos, splitSin;
    // The twiddles of each stage of length L = 2, 4, .., n/2 in a row (L/2 each), at offset L/2 - 1.
    std::vector<float> stageCos, stageSin;
    std::vector<float> re, im;
};
} // namespace rindle
