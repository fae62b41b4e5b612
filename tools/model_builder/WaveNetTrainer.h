#pragma once

// Forward and backward pass of the FiLM WaveNet, written for training. The forward pass
// computes what WaveNetCPU computes (the builder checks that against the engine); the backward
// pass is its exact gradient (checked against finite differences).

#include "dsp/NnModelData.h"

#include <cstdint>
#include <vector>

namespace builder
{

struct WnConfig
{
    int channels = 8;
    std::vector<int> dilations;
    bool skip = false;
    float normFactor = 0.7943f;
    // Subtract the model's output for silence from every prediction, as the engine does after
    // priming (its gradient included). Without it a constant offset, which the engine removes
    // anyway, costs loss and dominates the error of quiet segments.
    bool silenceOffset = false;
};

// Conditioning values per sample as the engine computes them (level follower from a reset,
// batches of `batch` samples, the first measuring itself).
std::vector<float> engineConditioning (const float* x, int n, int batch, float normFactor, double rate = 48000.0);

class WaveNetTrainer
{
public:
    WaveNetTrainer (const WnConfig& config, uint64_t seed);

    const WnConfig& config() const { return cfg; }
    int receptiveField() const;
    // Turns channel 0 into a leaky integrator of the input over the receptive field: each layer
    // adds its input delayed by its dilation times pole^dilation, so the last layer (or the skip
    // sum) holds inputGain / normFactor times the sum over even lags k of pole^k x[t - k], and
    // the head reads it with headWeight. The other channels keep their random start.
    void seedLeakyIntegrator (double pole, float inputGain, float headWeight);
    std::vector<float> params;

    rindle::WaveNetModelData toModel() const;
    // Takes the weights of a model of the same geometry (to continue training); false if it differs.
    bool fromModel (const rindle::WaveNetModelData& m);

    // Loss = sum over t in [skipFirst, T) of (pred - target)^2 / ((T - skipFirst) * norm), with
    // pred = x + normFactor * head. Adds its gradient to grad (same layout as params) when grad
    // is given. pred (T values) is written when given. predGrad, when given, is the gradient of
    // a further loss term with respect to pred (T values; those before skipFirst are ignored),
    // back-propagated with the error's.
    double run (const float* x, const float* cond, const float* target, int T, int skipFirst, double norm,
                std::vector<float>* grad, float* pred = nullptr, const float* predGrad = nullptr);

private:
    template <int C>
    double runC (const float* x, const float* cond, const float* target, int T, int P, double norm,
                 std::vector<float>* grad, float* pred, const float* predGrad);
    WnConfig cfg;
    int L = 0;
    // Offsets into params.
    size_t oInW = 0, oInB = 0, oConv = 0, oConvB = 0, oFilmW = 0, oFilmB = 0, oOutW = 0, oOutB = 0;
    // Work buffers.
    std::vector<float> H, Z, S, dH, dHn, dZ, dF, Wp, gWp;
    std::vector<float> sH, sZ; // the silence frame: layer inputs and convolution outputs
    float sSkip[16] {};        // and its skip sum
};

} // namespace builder
