#pragma once

// One-layer LSTM engine on the CPU: a single input, H hidden units, a linear read-out added to
// the dry input, run sample by sample for one or two channels.
//
// The model is trained at its own sample rate; at an integer multiple of it the forget gate is
// taken to the matching root (f^(1/ratio)) and the input scaled so that the cell keeps the same
// time constants and the same steady state.
//
// The engine computes with flush-to-zero and denormals-are-zero switched off (the model's
// numerics are those it was trained with), restoring the caller's mode afterwards; its gates are
// limited so that they never become subnormal themselves.

#include "dsp/NnBuffer.h"
#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetEngine.h"

#include <string>
#include <memory>
#include <vector>

namespace rindle
{

class LstmCPU : public WaveNetEngine
{
public:
    struct ChannelState
    {
        nn::AlignedFloats h;
        nn::AlignedFloats c;
        unsigned phase = 0; // samples run since priming began (its parity picks the walk direction)
    };

    LstmCPU();
    ~LstmCPU() override;

    const char* backendName() const override { return "LSTM-CPU"; }
    bool loadFromJsonString (const std::string& json) override;
    void prepare (double sampleRate, int maxBlock, int channels) override;
    void reset() override;
    void setFilmSmoothingRate (double) override {}
    void setDilationScale (int scale) override;
    void processChannel (const float* in, float* out, int n) override;
    void processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) override;

    // Loads a model held in memory; all or nothing: on failure the engine keeps its previous
    // model and state. Message thread only (priming runs up to 51200 samples).
    bool loadModel (const LstmModelData& model);

    // Selects a kernel variant (tests and benchmarks compare them) and re-primes.
    void useKernels (const nn::KernelTable& table);
    const nn::KernelTable& kernelTable() const noexcept { return *kern; }

    size_t memoryBytes() const noexcept;

    // Runs a model over a whole buffer the way the plug-in does, at `scale` times the model's
    // rate, primed. Returns false when the model is not usable.
    static bool renderOffline (const LstmModelData& model, const float* in, float* out, int n, int scale = 1);

    // ---- State (read-only outside the engine) ----
    // Gate rows are stored in four blocks of hiddenPadded values (input, forget, cell, output);
    // hiddenPadded is H rounded up to a multiple of 16, the padding holding zero weights.
    int hiddenSize = 0;
    int hiddenPadded = 0;
    float normFactor = 1.0f;
    float inputScale = 1.0f;
    float outputGain = 1.0f;
    int modelSampleRate = 48000;
    nn::AlignedFloats wIh;      // 4 blocks
    nn::AlignedFloats wHhT;     // H rows (hidden unit j) of 4 blocks (gate row k)
    nn::AlignedFloats gateBias; // input bias + recurrent bias, 4 blocks
    nn::AlignedFloats wLin;
    float bLin = 0.0f;
    ChannelState state[2];
    nn::AlignedFloats primedH;
    nn::AlignedFloats primedC;
    unsigned primedPhase = 0;
    bool primed = false;
    float silenceOffset = 0.0f;
    double rateRatio = 1.0;
    int sqrtSteps = 0;
    bool fractionalRate = false;
    float forgetExponent = 1.0f;
    bool loaded = false;

private:
    nn::LstmArgs kernelArgs() noexcept;
    bool silenceFixedPoint (std::vector<double>& h, std::vector<double>& c) const;
    void stepChannel (int channel, const float* in, float* out, int n) noexcept;
    void primeSilence();
    bool applyRate (int scale) noexcept; // true when the ratio changed

    const nn::KernelTable* kern = nullptr;
    int scaleSetting = 1;
    alignas (64) float gates[2 * 4 * 96] {}; // gate pre-activations of two channels
};

} // namespace rindle
