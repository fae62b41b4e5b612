#include "dsp/RealFFT.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace rindle
{
RealFFT::RealFFT (int order)
{
    assert (order >= 1 && order <= 16);
    n = 1 << order;
    half = n / 2;

    bitReversed.resize ((size_t) half);
    const int bits = order - 1;
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    // Worked out in double: single-precision angles would put the largest transform's error
    // into its twiddles.
    const double step = -2.0 * 3.14159265358979323846 / (double) n;
    splitCos.resize ((size_t) half);
    splitSin.resize ((size_t) half);
    for (int k = 0; k < half; ++k)
    {
        splitCos[(size_t) k] = (float) std::cos (step * (double) k);
        splitSin[(size_t) k] = (float) std::sin (step * (double) k);
    }

    stageCos.resize ((size_t) std::max (1, half - 1));
    stageSin.resize ((size_t) std::max (1, half - 1));
    for (int length = 2; length <= half; length *= 2)
        for (int j = 0; j < length / 2; ++j)
        {
            const int k = j * (n / length); // exp(-2 pi i j / length) = exp(-2 pi i k / n)
            stageCos[(size_t) (length / 2 - 1 + j)] = splitCos[(size_t) k];
            stageSin[(size_t) (length / 2 - 1 + j)] = splitSin[(size_t) k];
        }

    re.resize ((size_t) half);
    im.resize ((size_t) half);
}

void RealFFT::magnitudes (const float* in, const float* window, float* out) noexcept
{
    float* const r = re.data();
    float* const m = im.data();
    const int* const rev = bitReversed.data();

    // Even samples become the real parts, odd ones the imaginary parts, in bit-reversed order.
    if (window != nullptr)
        for (int i = 0; i < half; ++i)
        {
            r[rev[i]] = in[2 * i] * window[2 * i];
            m[rev[i]] = in[2 * i + 1] * window[2 * i + 1];
        }
    else
        for (int i = 0; i < half; ++i)
        {
            r[rev[i]] = in[2 * i];
            m[rev[i]] = in[2 * i + 1];
        }

    // Stages of length 2 (no multiplications) and then 4, 8, .. n/2.
    for (int b = 0; b + 1 < half; b += 2)
    {
        const float ar = r[b], ai = m[b], br = r[b + 1], bi = m[b + 1];
        r[b] = ar + br;
        m[b] = ai + bi;
        r[b + 1] = ar - br;
        m[b + 1] = ai - bi;
    }
    for (int length = 4; length <= half; length *= 2)
    {
        const int h = length / 2;
        const float* const wc = stageCos.data() + (h - 1);
        const float* const ws = stageSin.data() + (h - 1);
        for (int base = 0; base < half; base += length)
        {
            float* const r0 = r + base;
            float* const m0 = m + base;
            float* const r1 = r0 + h;
            float* const m1 = m0 + h;
            for (int j = 0; j < h; ++j)
            {
                const float tr = r1[j] * wc[j] - m1[j] * ws[j];
                const float ti = r1[j] * ws[j] + m1[j] * wc[j];
                r1[j] = r0[j] - tr;
                m1[j] = m0[j] - ti;
                r0[j] += tr;
                m0[j] += ti;
            }
        }
    }

    // Split: with Z the packed transform, the real transform's bin k is
    // E + W^k O, E = (Z[k] + conj Z[h-k]) / 2 and O = (Z[k] - conj Z[h-k]) / 2i.
    out[0] = std::abs (r[0] + m[0]);
    out[half] = std::abs (r[0] - m[0]);
    for (int k = 1; k < half; ++k)
    {
        const int c = half - k;
        const float er = 0.5f * (r[k] + r[c]);
        const float ei = 0.5f * (m[k] - m[c]);
        const float orr = 0.5f * (m[k] + m[c]);
        const float oi = -0.5f * (r[k] - r[c]);
        const float wc = splitCos[(size_t) k], ws = splitSin[(size_t) k];
        const float xr = er + wc * orr - ws * oi;
        const float xi = ei + wc * oi + ws * orr;
        out[k] = std::sqrt (xr * xr + xi * xi);
    }
}
} // namespace rindle
