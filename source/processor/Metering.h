#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/KWeighting.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

namespace rindle
{

/** What the audio thread publishes about the signal, and the automatic level measurement:
    the input and output meters, the clipper's gain reduction, the CPU load, the two spectrum
    rings, and the sums of "Auto Input" (reference level) and "Auto Output" (loudness match).

    Threads: the audio thread feeds meters and rings and accumulates the measurement; the editor
    reads meters and rings without locks; the message thread starts, cancels and finishes
    measurements. Everything the audio thread publishes is atomic. What a finished measurement
    changes (the trims) is left to the owner: `finalizeMeasurement` only returns it. */
class Metering
{
public:
    /** One two-channel level meter written by the audio thread and read by the editor. */
    struct MeterPair
    {
        std::atomic<float> rmsDb[2] { { -80.0f }, { -80.0f } };
        std::atomic<float> peakDb[2] { { -80.0f }, { -80.0f } };
        double meanSquare[2] { 1.0e-10, 1.0e-10 };
        float peakLinear[2] { 0.0f, 0.0f };
        int holdRemaining[2] { 0, 0 };
    };

    /** The level measurement's state (0 idle, 1 running, 2 finished) packed with a run number
        in one atomic word. It reads like an atomic int state; the run number lets the audio
        thread claim a finish only for the run whose sums it accumulated, so a measurement that
        is cancelled and started again can never finish from the earlier run's sums. */
    class MeasureStateCell
    {
    public:
        static constexpr uint32_t stateMask = 3u;

        int load (std::memory_order order = std::memory_order_acquire) const noexcept
        {
            return stateOf (word.load (order));
        }
        operator int() const noexcept { return load(); }

        /** Sets the state and keeps the run number. */
        void store (int state) noexcept
        {
            auto w = word.load (std::memory_order_relaxed);
            while (! word.compare_exchange_weak (w, (w & ~stateMask) | ((uint32_t) state & stateMask),
                                                 std::memory_order_acq_rel, std::memory_order_relaxed))
            {
            }
        }

        uint32_t raw (std::memory_order order = std::memory_order_acquire) const noexcept { return word.load (order); }
        bool compareExchangeRaw (uint32_t& expected, uint32_t desired) noexcept
        {
            return word.compare_exchange_strong (expected, desired, std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
        }

        static int stateOf (uint32_t w) noexcept { return (int) (w & stateMask); }
        static uint32_t runOf (uint32_t w) noexcept { return w >> 2; }
        static uint32_t make (uint32_t run, int state) noexcept { return (run << 2) | ((uint32_t) state & stateMask); }

    private:
        std::atomic<uint32_t> word { 0 };
    };

    /** Values of `measureKind`. */
    static constexpr int referenceLevel = 1; // "Auto Input": the louder input channel to -18 dB
    static constexpr int loudnessMatch = 2;  // "Auto Output": the output as loud as the input

    static constexpr int fftRingSize = 16384;
    static constexpr int fftRingMask = fftRingSize - 1;
    /** A spectrum ring: single writer (the audio thread), lock-free readers (the editor). */
    using FftRing = std::array<std::atomic<float>, (size_t) fftRingSize>;

    /** The trim change a finished measurement asks for: the input trim (or reference offset)
        for `referenceLevel`, the output trim for `loudnessMatch`; dB, within +-36. */
    struct Result
    {
        int kind = 0;
        float trimDb = 0.0f;
    };

    /** The measurement's running sums (audio thread; read by the finish once the state is 2). */
    struct Sums
    {
        double inputSquares[2] { 0.0, 0.0 };
        double inputK[2] { 0.0, 0.0 };
        double outputK[2] { 0.0, 0.0 };
    };

    //==============================================================================================
    /** Meter constants, weighting design and meter reset for a new host rate; while no block runs
        (the weighting's design allocates). */
    void prepare (double sampleRate);

    /** Audio thread: feeds one block of two channels into a meter (pass the first channel twice
        for mono, or null as the second). */
    void updateMeterPair (const float* first, const float* second, int n, MeterPair& meter) noexcept;

    //==============================================================================================
    /** Editor: the newest n samples of the pre-EQ (or post-EQ) ring, oldest first; a request
        beyond the ring's length gets zeros in front of the whole ring. */
    void getFFTRingSamples (float* dst, int n) const noexcept;
    void getFFTPostEQRingSamples (float* dst, int n) const noexcept;

    /** Audio thread, once per chunk: the ring source for this chunk from `fftSourceSelect`
        (0 first channel, 1 second, 2 their mean). */
    int fftSourceForChunk (int numCh, bool midSide) const noexcept;
    /** Audio thread: the chunk before and after the EQ's main bands into the two rings. */
    void pushFftPre (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept;
    void pushFftPost (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept;

    /** Where the next sample of each ring goes (what the editor's reads end at). */
    int preRingWriteIndex() const noexcept { return fftWritePre.load (std::memory_order_acquire); }
    int postRingWriteIndex() const noexcept { return fftWritePost.load (std::memory_order_acquire); }

    //==============================================================================================
    /** Audio thread: raises a channel's clip amount to at least `amount`. */
    void noteClipGainReduction (int channel, float amount) noexcept;
    /** Editor: reads a channel's clip amount and resets it to 0 in one step. */
    float takeClipGainReduction (int channel) noexcept;

    /** Audio thread: smooths `cpuLoad` with one block's processing time over its duration. */
    void updateCpuLoad (double elapsedSeconds, double blockSeconds) noexcept;
    /** Audio thread, after a processed block that began at `startTicks` (high-resolution ticks):
        the CPU load and the running block-time statistics. */
    void takeLoadStatistics (int64_t startTicks, double blockSeconds) noexcept;

    //==============================================================================================
    /** Message thread: starts a measurement of the given kind over 3 s at the prepared rate,
        unless one runs or waits to be finished. */
    void startMeasurement (int kind);
    /** Any thread: back to idle; the sums are abandoned. */
    void cancelMeasurement() noexcept;

    /** Audio thread: the chunk after the input gain, with the state read once for the chunk. */
    void accumulateMeasurementInput (const juce::AudioBuffer<float>& buffer, int n, int numCh, int state) noexcept;
    /** Audio thread: the same chunk at the output. Returns true when this chunk completed the run
        (state 2 from now on): the owner then has the message thread call `finalizeMeasurement`. */
    bool accumulateMeasurementOutput (const juce::AudioBuffer<float>& buffer, int n, int numCh, int state) noexcept;

    /** Message thread: a finished measurement back to idle. Returns the trim it asks for when
        samples were accumulated and their level is usable, and nothing otherwise, or when it was
        not finished, or was cancelled meanwhile. */
    std::optional<Result> finalizeMeasurement() noexcept;

    //==============================================================================================
    // Read by tests of the meters and the weighting.
    double getMeterCoeff() const noexcept { return meterCoeff; }
    float getPeakRelease() const noexcept { return peakRelease; }
    const Sums& getSums() const noexcept { return sums; }

    //==============================================================================================
    // Shared with the editor, which reaches them through the processor under the same names.
    MeterPair inputMeter, outputMeter;
    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<float> clipGainReduction[2] { { 0.0f }, { 0.0f } };

    std::atomic<bool> fftFeedEnabled { false };
    std::atomic<int> fftSourceSelect { 2 };

    MeasureStateCell measureState;
    std::atomic<int> measureKind { 0 };   // referenceLevel or loudnessMatch
    std::atomic<int> measureCount { 0 };  // host-rate samples accumulated by the current run
    std::atomic<int> measureTarget { 0 }; // samples to accumulate (3 s at the rate of the start)
    std::atomic<bool> measureResetPending { false };

private:
    static void readFftRing (float* dst, int n, const FftRing& ring, const std::atomic<int>& writeIndex) noexcept;
    /** Audio thread: appends n samples of the chosen source (0 first, 1 second, 2 their mean). */
    static void fillFftRing (FftRing& ring, std::atomic<int>& writeIndex, const juce::AudioBuffer<float>& buffer, int n,
                             int source) noexcept;

    double meterCoeff = 1.0 - std::exp (-10.0 / 48000.0);        // 100 ms mean-square smoothing per sample
    float peakRelease = (float) std::pow (10.0, -1.0 / 48000.0); // held peaks fall 20 dB per second

    FftRing fftRingPre {}, fftRingPost {};
    std::atomic<int> fftWritePre { 0 }, fftWritePost { 0 };

    KWeightChain kWeightIn[2], kWeightOut[2];
    Sums sums;

    // Rate of the last prepare (read by the message thread's start), and the audio thread's own
    // view of the run it is accumulating.
    std::atomic<double> measureSampleRate { 48000.0 };
    uint32_t measureAccumRun = 0;
    int measureAccumKind = 0;
    int measureAccumTarget = 0;

    // Block-time statistics (audio thread).
    double blockSecondsTotal = 0.0, blockSecondsMax = 0.0, audioSecondsTotal = 0.0;
    std::atomic<int64_t> processedBlocks { 0 };
};

} // namespace rindle
