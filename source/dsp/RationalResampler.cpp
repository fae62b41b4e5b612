/*
 * Converts a sample stream by the ratio L/M with a Kaiser-windowed sinc filter split into L
 * polyphase rows. prepare designs the filter, sizes the buffers and ends in reset. process and
 * processPop both cut their input into pieces of at most maxBlock for processPiece, which carries
 * history and phase across calls, so the way a stream is cut does not alter the filtered samples.
 * processPop adds a ring buffer, primed with popDelay zeros, to hand out a fixed count per call.
 */
#include "dsp/RationalResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rindle
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Largest ratio terms and taps accepted by prepare; far above anything the processor uses,
// they only keep a wrong call from allocating without bound.
constexpr int maxRatioTerm = 4096;
constexpr int maxTaps = 1024;

// x - x is 0 for a finite value and NaN for infinity or NaN. This relies on strict floating-point
// rules; fast-math options may reduce it to true.
inline bool isFiniteSample (float x) noexcept { return x - x == 0.0f; }

// Eight independent partial sums let the compiler vectorise the dot product.
inline float dot (const float* a, const float* b, int len) noexcept
{
    // For a length of 33, four rounds of eight fill the partial sums and the last product is added
    // by the tail loop.
    float acc[8] = {};
    int k = 0;
    for (; k + 8 <= len; k += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += a[k + j] * b[k + j];
    float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; k < len; ++k)
        s += a[k] * b[k];
    return s;
}
} // namespace

// Kaiser's empirical formula from stopband attenuation in dB to window shape: 80 dB gives 0.1102 *
// 71.3, about 7.86. Below 21 dB, or for a non-finite value, beta 0 makes the window rectangular.
double RationalResampler::kaiserBeta (double a) noexcept
{
    if (! std::isfinite (a) || a < 21.0)
        return 0.0;
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    return 0.5842 * std::pow (a - 21.0, 0.4) + 0.07886 * (a - 21.0);
}

// Sums the power series of I0, getting each term from the previous one by a factor q / k². For x =
// 2, q is 1 and the terms run 1, 1, 0.25, 0.028. It stops once a term no longer affects the sum.
double RationalResampler::besselI0 (double x) noexcept
{
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        term *= q / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;
        if (term < 1.0e-18 * sum)
            break;
    }
    return sum;
}

std::vector<double> RationalResampler::designPrototype (int upFactor, int downFactor, int tapsPerPhase,
                                                        double stopbandDb)
{
    const int l = std::clamp (upFactor, 1, maxRatioTerm);
    const int m = std::clamp (downFactor, 1, maxRatioTerm);
    const int taps = std::clamp (tapsPerPhase, 1, maxTaps);
    // The filter has n + 1 coefficients, from 0 to n inclusive, which is why prepare needs a spare
    // column.
    const int n = l * taps;
    const int half = n / 2;
    const double beta = kaiserBeta (stopbandDb);
    const double i0Beta = besselI0 (beta);
    // Cut-off at half the lower of the two rates, in the L-times interpolated domain.
    const double wc = pi / static_cast<double> (std::max (l, m));

    std::vector<double> h (static_cast<size_t> (n) + 1);
    for (int j = 0; j <= n; ++j)
    {
        const double u = static_cast<double> (j - half);
        // The centre uses the limit of the sinc, since the formula would divide zero by zero
        // there.
        const double s = (j == half) ? wc / pi : std::sin (wc * u) / (pi * u);
        const double t = 2.0 * static_cast<double> (j) / static_cast<double> (n) - 1.0;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - t * t))) / i0Beta;
        // The factor L makes up for the zero-stuffing of interpolation: every polyphase
        // branch then sums to 1.
        h[static_cast<size_t> (j)] = static_cast<double> (l) * s * w;
    }
    return h;
}

void RationalResampler::prepare (int up, int down, int taps, double stopbandDb, int channels, int block, int initPhase,
                                 int delay)
{
    // The same clamps as in designPrototype, so the returned length matches the table filled
    // below.
    upFactor = std::clamp (up, 1, maxRatioTerm);
    downFactor = std::clamp (down, 1, maxRatioTerm);
    tapsPerPhase = std::clamp (taps, 1, maxTaps);
    channelCount = channels < 2 ? 1 : 2;
    maxBlock = block < 2 ? 1 : block;
    initialPhase = std::max (0, initPhase);
    popDelay = std::max (0, delay);

    const auto h = designPrototype (upFactor, downFactor, tapsPerPhase, stopbandDb);
    // The extra column takes the last coefficient. With L = 2 and 4 taps, h has 9 entries; entry 8
    // goes to row 0, column 4, and the same slot of row 1 stays zero.
    rowLength = tapsPerPhase + 1;
    coeffs.assign (static_cast<size_t> (upFactor) * static_cast<size_t> (rowLength), 0.0f);
    for (size_t j = 0; j < h.size(); ++j)
    {
        const size_t p = j % static_cast<size_t> (upFactor);
        const size_t col = j / static_cast<size_t> (upFactor);
        // Stored reversed within the row: oldest input sample first.
        coeffs[p * static_cast<size_t> (rowLength) + static_cast<size_t> (tapsPerPhase) - col] =
            static_cast<float> (h[j]);
    }

    // Computed in 64 bits because the product can exceed int. A piece may yield one output more
    // than this: 512 samples at 147/160 give 470.4, so 470 or 471. The margins below cover that.
    const int64_t maxOut = static_cast<int64_t> (maxBlock) * upFactor / downFactor;
    fifoCapacity = static_cast<int> (maxOut) + popDelay + 6;
    for (int c = 0; c < 2; ++c)
    {
        const bool used = c < channelCount;
        history[c].assign (used ? static_cast<size_t> (rowLength) : 0u, 0.0f);
        fifo[c].assign (used ? static_cast<size_t> (fifoCapacity) : 0u, 0.0f);
        popScratch[c].assign (used ? static_cast<size_t> (maxOut) + 2u : 0u, 0.0f);
    }
    work.assign (static_cast<size_t> (rowLength) + static_cast<size_t> (maxBlock), 0.0f);

    reset();
}

void RationalResampler::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (history[c].begin(), history[c].end(), 0.0f);
        std::fill (fifo[c].begin(), fifo[c].end(), 0.0f);
    }
    fifoRead = 0;
    // The zeros just written count as queued samples, so early pops can be met before the filter
    // has produced enough.
    fifoFill = popDelay;
    fifoWrite = popDelay % std::max (fifoCapacity, 1);
    phase = initialPhase;
    inputCount = 0;
}

// An upper bound for the output of process, for sizing its buffers; the 2 covers rounding.
int RationalResampler::maxOutputFor (int n) const noexcept
{
    return static_cast<int> (static_cast<int64_t> (std::max (n, 0)) * upFactor / downFactor) + 2;
}

// Undoes the reversed storage: i = 0 is the coefficient applied to the newest sample.
float RationalResampler::getCoefficient (int p, int i) const noexcept
{
    if (! isPrepared() || p < 0 || p >= upFactor || i < 0 || i > tapsPerPhase)
        return 0.0f;
    return coeffs[static_cast<size_t> (p) * static_cast<size_t> (rowLength) + static_cast<size_t> (tapsPerPhase - i)];
}

// Filters one piece, where n must not exceed maxBlock or the work buffer would overflow. Channels
// share phase and inputCount, so these are updated after the loop and both channels start from the
// same position.
int RationalResampler::processPiece (const float* const* in, int inOffset, int n, float* const* out,
                                     int outOffset) noexcept
{
    const int hist = rowLength;
    const int64_t l = upFactor;
    const int m = downFactor;
    int produced = 0;
    int64_t bEnd = phase;

    for (int c = 0; c < channelCount; ++c)
    {
        float* w = work.data();
        std::memcpy (w, history[c].data(), sizeof (float) * static_cast<size_t> (hist));
        const float* src = in[c] + inOffset;
        for (int i = 0; i < n; ++i)
            w[hist + i] = isFiniteSample (src[i]) ? src[i] : 0.0f;

        // f = input index of the next output, p its polyphase row; both advance by M/L.
        int64_t f = phase / l;
        int p = static_cast<int> (phase % l);
        const int64_t end = inputCount + n;
        float* dst = out[c] + outOffset;
        int k = 0;
        // An output is due once its newest input sample f has arrived; the window is the hist
        // samples ending at f.
        while (f < end)
        {
            const float* row = coeffs.data() + static_cast<size_t> (p) * static_cast<size_t> (hist);
            dst[k++] = dot (row, w + 1 + (f - inputCount), hist);
            // For L = 3 and M = 2, p runs 0, 2, 1, 0 while f advances by 0, 1, 1: three outputs
            // for two inputs.
            p += m;
            while (p >= l)
            {
                p -= static_cast<int> (l);
                ++f;
            }
        }
        produced = k;
        bEnd = f * l + p;

        // Keeps the last hist samples; if n is smaller, part of the old history is carried over.
        std::memcpy (history[c].data(), w + n, sizeof (float) * static_cast<size_t> (hist));
    }

    phase = bEnd;
    inputCount += n;
    return produced;
}

int RationalResampler::process (const float* const* in, int n, float* const* out) noexcept
{
    if (! isPrepared() || n <= 0)
        return 0;
    int done = 0, written = 0;
    while (done < n)
    {
        const int piece = std::min (maxBlock, n - done);
        // written is both the offset for this piece and the running total.
        written += processPiece (in, done, piece, out, written);
        done += piece;
    }
    return written;
}

void RationalResampler::pushToFifo (float* const* src, int u) noexcept
{
    if (u <= 0)
        return;
    // Only a caller that never pops could fill the ring; then the oldest samples give way.
    const int overflow = fifoFill + u - fifoCapacity;
    // With capacity 100, fill 98 and 5 new samples, 3 old ones are dropped, leaving 95 before the
    // write and 100 after.
    if (overflow > 0)
    {
        fifoRead = (fifoRead + overflow) % fifoCapacity;
        fifoFill -= overflow;
    }
    for (int c = 0; c < channelCount; ++c)
    {
        int wpos = fifoWrite;
        for (int i = 0; i < u; ++i)
        {
            fifo[c][static_cast<size_t> (wpos)] = src[c][i];
            if (++wpos == fifoCapacity)
                wpos = 0;
        }
    }
    fifoWrite = (fifoWrite + u) % fifoCapacity;
    fifoFill += u;
}

// Queues the converted input first, then delivers count samples or none at all.
bool RationalResampler::processPop (const float* const* in, int n, float* const* out, int count) noexcept
{
    count = std::max (count, 0);
    if (isPrepared() && n > 0)
    {
        float* scratch[2] = { popScratch[0].data(), popScratch[1].data() };
        int done = 0;
        while (done < n)
        {
            const int piece = std::min (maxBlock, n - done);
            const int u = processPiece (in, done, piece, scratch, 0);
            pushToFifo (scratch, u);
            done += piece;
        }
    }

    if (isPrepared() && fifoFill >= count && count <= fifoCapacity)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            int rpos = fifoRead;
            for (int i = 0; i < count; ++i)
            {
                out[c][i] = fifo[c][static_cast<size_t> (rpos)];
                if (++rpos == fifoCapacity)
                    rpos = 0;
            }
        }
        if (fifoCapacity > 0)
            fifoRead = (fifoRead + count) % fifoCapacity;
        fifoFill -= count;
        return true;
    }

    // Too few samples: the output is silence and the queue is left as it is, so its contents go to
    // a later call.
    for (int c = 0; c < channelCount; ++c)
        std::fill (out[c], out[c] + count, 0.0f);
    return false;
}

} // namespace rindle
