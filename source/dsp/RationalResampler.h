#pragma once

#include <cstdint>
#include <vector>

namespace rindle
{

// Converts one or two channels by the rational factor L/M with a Kaiser-windowed sinc
// low-pass in polyphase form. The up direction (process) returns however many samples the
// ratio yields for a block; the down direction (processPop) keeps an output FIFO with a small
// pre-fill of zeros so it can always hand back exactly the requested count.
//
// The processor's pair (160/147 up, 147/160 down with initial phase 112 and pop delay 2,
// both 32 taps per phase at 90 dB) delays by exactly 32 host samples.
//
// prepare() allocates; process(), processPop() and reset() never do. Not thread-safe: prepare
// on the preparing thread while no audio runs, process on the audio thread only.
class RationalResampler
{
public:
    RationalResampler() = default;

    // upFactor L, downFactor M, taps per polyphase branch, stop-band attenuation (dB) of the
    // Kaiser design, channels (1 or 2; above 2 counts as 2), largest input block per call
    // (below 1 counts as 1), initial phase in 1/L input samples, pop delay in output samples.
    // Designs the filter and resets all state.
    void prepare (int upFactor, int downFactor, int tapsPerPhase, double stopbandDb, int channels, int maxBlock,
                  int initialPhase, int popDelay);

    // Consumes n samples per channel and writes the outputs that became available; each
    // output channel needs room for maxOutputFor(n) samples. Returns the count written per
    // channel. Blocks longer than maxBlock are handled in pieces; an unprepared resampler
    // writes nothing and returns 0. Non-finite input samples enter the filter as 0.
    int process (const float* const* in, int n, float* const* out) noexcept;

    // Consumes n samples per channel like process, appends the outputs to the FIFO, then
    // writes exactly count samples per channel: the oldest count samples when that many are
    // waiting (true), else count zeros (false; the FIFO keeps its samples).
    bool processPop (const float* const* in, int n, float* const* out, int count) noexcept;

    // Back to the state right after prepare (history and FIFO cleared, FIFO pre-filled with
    // the pop delay, phase at its initial value) without designing the filter again.
    void reset() noexcept;

    bool isPrepared() const noexcept { return ! coeffs.empty(); }
    int getUpFactor() const noexcept { return upFactor; }
    int getDownFactor() const noexcept { return downFactor; }
    int getTapsPerPhase() const noexcept { return tapsPerPhase; }
    int getNumChannels() const noexcept { return channelCount; }
    int getMaxBlock() const noexcept { return maxBlock; }
    int getInitialPhase() const noexcept { return initialPhase; }
    int getPopDelay() const noexcept { return popDelay; }
    int getFifoCapacity() const noexcept { return fifoCapacity; }
    int getFifoFill() const noexcept { return fifoFill; }
    int64_t getPhase() const noexcept { return phase; }
    int64_t getInputCount() const noexcept { return inputCount; }

    // Room an output channel of process() needs for an n-sample input: floor(n*L/M) + 2.
    int maxOutputFor (int n) const noexcept;

    // Coefficient i (0..taps) of polyphase row p (0..L-1), i.e. prototype tap p + i*L.
    float getCoefficient (int p, int i) const noexcept;

    // Design helpers, exposed so the filter can be inspected.
    static double kaiserBeta (double stopbandDb) noexcept;
    static double besselI0 (double x) noexcept;
    // The L*taps + 1 prototype coefficients (gain L in the pass band).
    static std::vector<double> designPrototype (int upFactor, int downFactor, int tapsPerPhase, double stopbandDb);

private:
    int upFactor = 1;
    int downFactor = 1;
    int tapsPerPhase = 32;
    int channelCount = 2;
    int maxBlock = 0;
    int initialPhase = 0;
    int popDelay = 0;

    // coeffs holds row p reversed (oldest tap first), so the dot product runs forward over
    // the work buffer; rowLength = taps + 1.
    int rowLength = 0;
    std::vector<float> coeffs;
    std::vector<float> history[2];
    std::vector<float> work;
    std::vector<float> fifo[2];
    std::vector<float> popScratch[2];
    int fifoCapacity = 0;
    int fifoRead = 0;
    int fifoWrite = 0;
    int fifoFill = 0;
    int64_t phase = 0;
    int64_t inputCount = 0;

    int processPiece (const float* const* in, int inOffset, int n, float* const* out, int outOffset) noexcept;
    void pushToFifo (float* const* src, int u) noexcept;
};

} // namespace rindle
