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
    std::vector<float> params;

    rindle::WaveNetModelData toModel() const;
    // Takes the weights of a model of the same geometry (to continue training); false if it differs.
    bool fromModel (const rindle::WaveNetModelData& m);

    // Loss = sum over t in [skipFirst, T) of (pred - target)^2 / ((T - skipFirst) * norm), with
    // pred = x + normFactor * head. Adds its gradient to grad (same layout as params) when grad
    // is given. pred (T values) is written when given.
    double run (const float* x, const float* cond, const float* target, int T, int skipFirst, double norm,
                std::vector<float>* grad, float* pred = nullptr);

private:
    template <int C> double runC (const float* x, const float* cond, const float* target, int T, int P,
                                  double norm, std::vector<float>* grad, float* pred);
    WnConfig cfg;
    int L = 0;
    // Offsets into params.
    size_t oInW = 0, oInB = 0, oConv = 0, oConvB = 0, oFilmW = 0, oFilmB = 0, oOutW = 0, oOutB = 0;
    // Work buffers.
    std::vector<float> H, Z, S, dH, dHn, dZ, dF, Wp, gWp;
};

} // namespace builder
