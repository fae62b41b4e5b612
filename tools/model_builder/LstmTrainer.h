#pragma once

// Forward and backward pass (truncated back-propagation through time) of the one-layer LSTM
// with residual output, written for training. The forward pass computes what LstmCPU computes
// at the model's own rate (checked against the engine); the backward pass is its exact
// gradient (checked against finite differences).

#include "dsp/NnModelData.h"

#include <cstdint>
#include <vector>

namespace builder
{

class LstmTrainer
{
public:
    // chronoMax: the longest time constant (samples) the forget gates start with.
    LstmTrainer (int hidden, float normFactor, uint64_t seed, double chronoMax = 4000.0);

    int hidden() const { return H; }
    std::vector<float> params; // Wih[4H], Whh[4H][H], bih[4H], bhh[4H], wLin[H], bLin
    rindle::LstmModelData toModel() const;
    bool fromModel (const rindle::LstmModelData& m);

    // Runs x.size() sequences side by side from a zero state: `warm` samples without loss, then
    // `len` samples whose loss is sum (pred - target)^2 / (count * norm), pred = x + normFactor * y.
    // Adds the gradient (through the `len` samples) to grad when given; writes pred of the first
    // sequence (warm + len values) when given. predGrad, when given, holds per sequence the
    // gradient of a further loss term with respect to pred over the `len` samples, back-propagated
    // with the error's.
    double run (const std::vector<const float*>& x, const std::vector<const float*>& target, int warm, int len,
                double norm, std::vector<float>* grad, float* pred = nullptr,
                const std::vector<const float*>* predGrad = nullptr);

private:
    int H;
    float nf;
    size_t oWih = 0, oWhh = 0, oBih = 0, oBhh = 0, oLin = 0, oLinB = 0;
    std::vector<float> WhhT, bias, act, Cs, Hs, gWhhT;
};

} // namespace builder
