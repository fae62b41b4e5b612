#pragma once

// Small neural models with seeded random weights, for the engine tests: each seed gives the
// same model every run.
#include "dsp/NnModelData.h"

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace rindle::test
{

/** Uniformly distributed floats from a seeded generator, one at a time or as a vector. */
struct SeededUniform
{
    std::mt19937 rng;

    explicit SeededUniform (unsigned seed) : rng (seed) {}
    float operator() (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }
    std::vector<float> vec (size_t n, float lo, float hi)
    {
        std::vector<float> v (n);
        for (auto& x : v)
            x = (*this) (lo, hi);
        return v;
    }
};

/** A WaveNet model of the given geometry (FiLM or gated, with or without skip sums). */
inline WaveNetModelData randomModel (bool film, int channels, std::vector<int> dilations, bool skip, unsigned seed,
                                     float norm = 0.7943f, float gain = 1.0f)
{
    SeededUniform uni (seed);
    auto fillv = [&] (size_t n, float lo, float hi) { return uni.vec (n, lo, hi); };

    WaveNetModelData m;
    m.film = film;
    m.channels = channels;
    m.dilations = std::move (dilations);
    m.useSkip = skip;
    m.normFactor = norm;
    m.outputGain = gain;
    const size_t C = static_cast<size_t> (channels);
    const size_t L = m.dilations.size();
    const float ws = 1.2f / std::sqrt (static_cast<float> (2 * channels));
    m.inputProjWeight = fillv (C, -1.0f, 1.0f);
    m.inputProjBias = fillv (C, -0.2f, 0.2f);
    m.layers.resize (L);
    for (auto& layer : m.layers)
    {
        const size_t nOut = film ? C : 2 * C;
        layer.convWeight = fillv (nOut * C * 2, -ws, ws);
        layer.convBias = fillv (nOut, -0.1f, 0.1f);
        if (! film)
        {
            layer.resProjWeight = fillv (C * C, -ws, ws);
            layer.resProjBias = fillv (C, -0.05f, 0.05f);
        }
    }
    if (film)
    {
        m.filmWeight = fillv (2 * L * C, -1.5f, 1.5f);
        m.filmBias = fillv (2 * L * C, -0.3f, 0.3f);
        for (size_t i = 0; i < L * C; ++i)
            m.filmBias.data()[i] += 1.0f; // gammas around 1
        m.outProjWeight = fillv (C, -0.2f, 0.2f);
        m.outProjBias = uni (-0.05f, 0.05f);
    }
    else
    {
        m.outProj1Weight = fillv (C * C, -ws, ws);
        m.outProj1Bias = fillv (C, -0.1f, 0.2f);
        m.outProj2Weight = fillv (C, -0.3f, 0.3f);
        m.outProj2Bias = uni (-0.05f, 0.05f);
    }
    return m;
}

/** An LSTM model of H hidden units whose forget gates lean towards remembering. */
inline LstmModelData randomLstm (int H, unsigned seed, int sampleRate = 48000, float norm = 0.7943f)
{
    SeededUniform uni (seed);
    LstmModelData m;
    m.hiddenSize = H;
    m.normFactor = norm;
    m.outputGain = 1.0f;
    m.sampleRate = sampleRate;
    const float r = 1.5f / std::sqrt (static_cast<float> (H));
    for (int k = 0; k < 4 * H; ++k)
    {
        m.weightIh.push_back (uni (-1.5f, 1.5f));
        m.biasIh.push_back (uni (-0.3f, 0.3f) + ((k >= H && k < 2 * H) ? 1.5f : 0.0f)); // remembering forget gates
        m.biasHh.push_back (uni (-0.3f, 0.3f));
        for (int j = 0; j < H; ++j)
            m.weightHh.push_back (uni (-r, r));
    }
    for (int j = 0; j < H; ++j)
        m.linWeight.push_back (uni (-0.3f, 0.3f));
    m.linBias = uni (-0.1f, 0.1f);
    return m;
}

} // namespace rindle::test
