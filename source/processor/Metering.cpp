// Meters, clip amounts, CPU load, the two spectrum rings and the automatic level measurement.
//
// Threads: the audio thread feeds the meters and rings and accumulates the measurement; the
// editor reads meters and rings without locks; the message thread starts, cancels and finishes
// measurements. Everything the audio thread publishes is atomic.

#include "processor/Metering.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace rindle
{

namespace
{
constexpr double measureSeconds = 3.0;

constexpr double referenceLevelDb = -18.0;        // "Auto Input" brings the louder channel here
constexpr double minReferenceMeanSquare = 5.0e-8; // about -70 dB sine-calibrated
constexpr double minLoudnessMean = 1.0e-20;
constexpr float trimLimitDb = 36.0f;

constexpr double meterFloorMeanSquare = 1.0e-10;
constexpr double peakFloorLinear = 1.0e-7;
constexpr float meterFloorDb = -80.0f;

inline double usableRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
}

// A non-finite sample would leave a filter or a sum non-finite for the rest of the run.
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

inline float limitTrim (float v) noexcept
{
    return v < -trimLimitDb ? -trimLimitDb : (v > trimLimitDb ? trimLimitDb : v);
}
} // namespace

//==================================================================================================
void Metering::prepare (double sampleRate)
{
    const double sr = usableRate (sampleRate);

    meterCoeff = 1.0 - std::exp (-10.0 / sr);
    peakRelease = (float) std::pow (10.0, -1.0 / sr);

    // The shown levels stay; averages and held peaks start again.
    for (auto* meter : { &inputMeter, &outputMeter })
        for (int c = 0; c < 2; ++c)
        {
            meter->meanSquare[c] = meterFloorMeanSquare;
            meter->peakLinear[c] = 0.0f;
            meter->holdRemaining[c] = 0;
        }

    for (auto& chain : kWeightIn)
        chain.design (sr);
    for (auto& chain : kWeightOut)
        chain.design (sr);

    measureSampleRate.store (sr, std::memory_order_release);
}

//==================================================================================================
namespace
{
// One channel's smoothed mean square after a block: the one-pole recursion
//     ms += (x^2 - ms) * c      (x^2 in single precision, the rest in double)
// taken eight samples at a time. With d = 1 - c the recursion gives
//     ms_n = d^n ms_0 + c * sum_i d^(n-1-i) x_i^2,
// and the sum splits into eight interleaved Horner chains in d^8 that run side by side,
// instead of one chain whose every step waits for the previous one. A tail of fewer than
// eight samples runs the recursion directly.
double smoothMeanSquare (const float* x, int n, double ms, double c) noexcept
{
    constexpr int lanes = 8;
    const int groups = c > 0.0 ? n / lanes : 0;
    if (groups > 0)
    {
        const double d = 1.0 - c;
        double pw[lanes]; // pw[j] = d^j
        pw[0] = 1.0;
        for (int j = 1; j < lanes; ++j)
            pw[j] = pw[j - 1] * d;
        const double d8 = pw[lanes - 1] * d;

        double t[lanes] = {};
        t[lanes - 1] = ms / c; // the starting value decays along with the newest lane
        for (int g = 0; g < groups; ++g)
        {
            const float* p = x + lanes * g;
            for (int j = 0; j < lanes; ++j)
                t[j] = t[j] * d8 + (double) (p[j] * p[j]);
        }
        double sum = 0.0;
        for (int j = 0; j < lanes; ++j)
            sum += t[j] * pw[lanes - 1 - j];
        ms = c * sum;
    }
    for (int i = lanes * groups; i < n; ++i)
        ms += ((double) (x[i] * x[i]) - ms) * c;
    return ms;
}

// Largest finite magnitude of a block. Non-finite samples are left out: an infinite peak
// would never fall again. For finite floats the order of the magnitudes is the order of
// their bit patterns without the sign, which lets the loop run as a plain integer maximum.
float blockPeak (const float* x, int n) noexcept
{
    constexpr int32_t magnitudeMask = 0x7FFFFFFF, infinityBits = 0x7F800000;
    int32_t best = 0;
    for (int i = 0; i < n; ++i)
    {
        int32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        bits &= magnitudeMask;
        bits = bits < infinityBits ? bits : 0;
        best = bits > best ? bits : best;
    }
    float peak;
    std::memcpy (&peak, &best, sizeof (peak));
    return peak;
}
} // namespace

void Metering::updateMeterPair (const float* first, const float* second, int n, MeterPair& meter) noexcept
{
    double ms0 = meter.meanSquare[0], ms1 = meter.meanSquare[1];
    float p0 = 0.0f, p1 = 0.0f;

    if (n > 0 && first != nullptr)
    {
        if (second == nullptr)
            second = first;
        ms0 = smoothMeanSquare (first, n, ms0, meterCoeff);
        p0 = blockPeak (first, n);
        if (second == first)
        {
            // Mono: the second channel repeats the first, so does its average once both agree.
            ms1 = meter.meanSquare[1] == meter.meanSquare[0] ? ms0 : smoothMeanSquare (second, n, ms1, meterCoeff);
            p1 = p0;
        }
        else
        {
            ms1 = smoothMeanSquare (second, n, ms1, meterCoeff);
            p1 = blockPeak (second, n);
        }
    }
    else
    {
        n = 0;
    }

    const float fall = n > 0 ? (float) std::pow ((double) peakRelease, (double) n) : 1.0f;
    double ms[2] = { ms0, ms1 };
    const float peaks[2] = { p0, p1 };

    for (int c = 0; c < 2; ++c)
    {
        if (! std::isfinite (ms[c]))
            ms[c] = meterFloorMeanSquare;
        meter.meanSquare[c] = ms[c];
        meter.rmsDb[c].store ((float) (10.0 * std::log10 (2.0 * ms[c] + 1.0e-100)), std::memory_order_relaxed);

        float held = meter.peakLinear[c];
        if (held <= peaks[c])
            held = peaks[c];
        else
            held = std::max (held * fall, peaks[c]);
        meter.peakLinear[c] = held;

        meter.peakDb[c].store ((double) held > peakFloorLinear ? (float) (20.0 * std::log10 ((double) held))
                                                               : meterFloorDb,
                               std::memory_order_relaxed);
    }
}

//==================================================================================================
void Metering::readFftRing (float* dst, int n, const FftRing& ring, const std::atomic<int>& writeIndex) noexcept
{
    if (dst == nullptr || n <= 0)
        return;

    // The ring holds no more than its length: the rest of a longer request comes first, silent,
    // so the newest sample still lands at the end.
    if (n > fftRingSize)
    {
        const int lead = n - fftRingSize;
        std::fill (dst, dst + lead, 0.0f);
        dst += lead;
        n = fftRingSize;
    }

    const int w = writeIndex.load (std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        dst[i] = ring[(size_t) ((w - n + i) & fftRingMask)].load (std::memory_order_relaxed);
}

void Metering::getFFTRingSamples (float* dst, int n) const noexcept { readFftRing (dst, n, fftRingPre, fftWritePre); }

void Metering::getFFTPostEQRingSamples (float* dst, int n) const noexcept
{
    readFftRing (dst, n, fftRingPost, fftWritePost);
}

void Metering::fillFftRing (FftRing& ring, std::atomic<int>& writeIndex, const juce::AudioBuffer<float>& buffer, int n,
                            int source) noexcept
{
    const int channels = buffer.getNumChannels();
    n = std::min (n, buffer.getNumSamples());
    if (channels <= 0 || n <= 0)
        return;
    const float* first = buffer.getReadPointer (0);
    const float* second = buffer.getReadPointer (std::min (channels, 2) - 1);

    int w = writeIndex.load (std::memory_order_relaxed) & fftRingMask;
    for (int i = 0; i < n; ++i)
    {
        const float v = source == 2 ? (first[i] + second[i]) * 0.5f : (source == 1 ? second[i] : first[i]);
        ring[(size_t) w].store (finiteOrZero (v), std::memory_order_relaxed);
        w = (w + 1) & fftRingMask;
    }
    // Samples first, then the index that makes them visible.
    writeIndex.store (w, std::memory_order_release);
}

int Metering::fftSourceForChunk (int numCh, bool midSide) const noexcept
{
    if (numCh < 2)
        return 0;

    const int selected = fftSourceSelect.load (std::memory_order_relaxed);
    if (selected == 2)
        // In mid/side the first channel already is the mean of left and right; the mean of mid
        // and side would be half the left channel.
        return midSide ? 0 : 2;
    return selected == 1 ? 1 : 0;
}

void Metering::pushFftPre (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept
{
    fillFftRing (fftRingPre, fftWritePre, buffer, n, source);
}

void Metering::pushFftPost (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept
{
    fillFftRing (fftRingPost, fftWritePost, buffer, n, source);
}

//==================================================================================================
void Metering::noteClipGainReduction (int channel, float amount) noexcept
{
    if (channel < 0 || channel > 1 || ! (amount > 0.0f))
        return;

    auto& cell = clipGainReduction[channel];
    float current = cell.load (std::memory_order_relaxed);
    while (amount > current && ! cell.compare_exchange_weak (current, amount, std::memory_order_relaxed))
    {
    }
}

float Metering::takeClipGainReduction (int channel) noexcept
{
    if (channel < 0 || channel > 1)
        return 0.0f;
    return clipGainReduction[channel].exchange (0.0f, std::memory_order_relaxed);
}

void Metering::updateCpuLoad (double elapsedSeconds, double blockSeconds) noexcept
{
    const float ratio = blockSeconds > 0.0 ? (float) (elapsedSeconds / blockSeconds) : 0.0f;
    const float previous = cpuLoad.load (std::memory_order_relaxed);
    cpuLoad.store (0.9f * previous + 0.1f * (std::isfinite (ratio) ? ratio : 0.0f), std::memory_order_relaxed);
}

void Metering::takeLoadStatistics (int64_t startTicks, double blockSeconds) noexcept
{
    const double elapsed =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - (juce::int64) startTicks);
    updateCpuLoad (elapsed, blockSeconds);
    blockSecondsTotal += elapsed;
    blockSecondsMax = std::max (blockSecondsMax, elapsed);
    audioSecondsTotal += blockSeconds;
    processedBlocks.fetch_add (1, std::memory_order_relaxed);
}

//==================================================================================================
void Metering::startMeasurement (int kind)
{
    auto word = measureState.raw();
    if (MeasureStateCell::stateOf (word) != 0)
        return;

    const double target = std::round (measureSeconds * measureSampleRate.load (std::memory_order_acquire));
    measureTarget.store ((int) juce::jlimit (1.0, (double) INT_MAX, target), std::memory_order_relaxed);
    measureKind.store (kind, std::memory_order_relaxed);
    measureResetPending.store (true, std::memory_order_relaxed);

    // Publishing state 1 with a new run number releases the target, kind and reset request.
    measureState.compareExchangeRaw (word, MeasureStateCell::make (MeasureStateCell::runOf (word) + 1, 1));
}

void Metering::cancelMeasurement() noexcept
{
    measureState.store (0);
    measureResetPending.store (false, std::memory_order_release);
}

void Metering::accumulateMeasurementInput (const juce::AudioBuffer<float>& buffer, int n, int numCh, int state) noexcept
{
    if (state != 1 || n <= 0 || numCh <= 0 || buffer.getNumChannels() <= 0)
        return;

    const auto word = measureState.raw();
    if (MeasureStateCell::stateOf (word) != 1)
        return;

    // A new run (or an explicit reset request) starts from empty sums and settled filters.
    const auto run = MeasureStateCell::runOf (word);
    const bool resetRequested = measureResetPending.exchange (false, std::memory_order_acq_rel);
    if (resetRequested || run != measureAccumRun)
    {
        for (int c = 0; c < 2; ++c)
        {
            sums.inputSquares[c] = sums.inputK[c] = sums.outputK[c] = 0.0;
            kWeightIn[c].reset();
            kWeightOut[c].reset();
        }
        measureCount.store (0, std::memory_order_relaxed);
        measureAccumRun = run;
        measureAccumKind = measureKind.load (std::memory_order_relaxed);
        measureAccumTarget = measureTarget.load (std::memory_order_relaxed);
    }

    const int count = std::min (n, buffer.getNumSamples());
    const float* left = buffer.getReadPointer (0);
    const float* right = (numCh >= 2 && buffer.getNumChannels() >= 2) ? buffer.getReadPointer (1) : left;

    double sq0 = sums.inputSquares[0], sq1 = sums.inputSquares[1];
    if (measureAccumKind == loudnessMatch)
    {
        double k0 = sums.inputK[0], k1 = sums.inputK[1];
        for (int i = 0; i < count; ++i)
        {
            const double l = finiteOrZero (left[i]), r = finiteOrZero (right[i]);
            sq0 += l * l;
            sq1 += r * r;
            const double wl = kWeightIn[0].process (l), wr = kWeightIn[1].process (r);
            k0 += wl * wl;
            k1 += wr * wr;
        }
        sums.inputK[0] = k0;
        sums.inputK[1] = k1;
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const double l = finiteOrZero (left[i]), r = finiteOrZero (right[i]);
            sq0 += l * l;
            sq1 += r * r;
        }
    }
    sums.inputSquares[0] = sq0;
    sums.inputSquares[1] = sq1;
}

bool Metering::accumulateMeasurementOutput (const juce::AudioBuffer<float>& buffer, int n, int numCh,
                                            int state) noexcept
{
    if (state != 1 || n <= 0 || numCh <= 0 || buffer.getNumChannels() <= 0)
        return false;

    // Only the run whose input side this chunk fed may count it.
    const auto word = measureState.raw();
    const auto run = MeasureStateCell::runOf (word);
    if (MeasureStateCell::stateOf (word) != 1 || run != measureAccumRun)
        return false;

    const int count = std::min (n, buffer.getNumSamples());
    if (measureAccumKind == loudnessMatch)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = (numCh >= 2 && buffer.getNumChannels() >= 2) ? buffer.getReadPointer (1) : left;
        double k0 = sums.outputK[0], k1 = sums.outputK[1];
        for (int i = 0; i < count; ++i)
        {
            const double wl = kWeightOut[0].process (finiteOrZero (left[i]));
            const double wr = kWeightOut[1].process (finiteOrZero (right[i]));
            k0 += wl * wl;
            k1 += wr * wr;
        }
        sums.outputK[0] = k0;
        sums.outputK[1] = k1;
    }

    const int total = measureCount.fetch_add (count, std::memory_order_acq_rel) + count;
    if (total < measureAccumTarget)
        return false;

    // The finish is claimed for this run only: if the run was cancelled or replaced meanwhile,
    // the exchange fails and these sums are never read.
    auto expected = MeasureStateCell::make (run, 1);
    return measureState.compareExchangeRaw (expected, MeasureStateCell::make (run, 2));
}

std::optional<Metering::Result> Metering::finalizeMeasurement() noexcept
{
    auto word = measureState.raw();
    if (MeasureStateCell::stateOf (word) != 2)
        return std::nullopt;

    const int n = measureCount.load (std::memory_order_acquire);
    const int kind = measureKind.load (std::memory_order_relaxed);
    bool haveResult = false;
    float trimDb = 0.0f;

    if (n > 0)
    {
        const double count = (double) n;
        if (kind == referenceLevel)
        {
            const double m = std::max (sums.inputSquares[0] / count, sums.inputSquares[1] / count);
            if (m > minReferenceMeanSquare)
            {
                trimDb = limitTrim ((float) (-10.0 * std::log10 (2.0 * m + 1.0e-100) + referenceLevelDb));
                haveResult = true;
            }
        }
        else if (kind == loudnessMatch)
        {
            const double a = (sums.inputK[0] + sums.inputK[1]) / count;
            const double b = (sums.outputK[0] + sums.outputK[1]) / count;
            if (a > minLoudnessMean && b > minLoudnessMean)
            {
                trimDb = limitTrim ((float) (10.0 * std::log10 (a / b)));
                haveResult = true;
            }
        }
    }

    // Back to idle; a bypass that cancelled in the meantime wins and nothing is applied.
    const bool ended =
        measureState.compareExchangeRaw (word, MeasureStateCell::make (MeasureStateCell::runOf (word), 0));
    if (! ended || ! haveResult)
        return std::nullopt;
    return Result { kind, trimDb };
}

} // namespace rindle
