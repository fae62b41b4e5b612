#include "dsp/LstmCPU.h"

#include <algorithm>
#include <cmath>

namespace rindle
{

namespace
{

constexpr int kPrimeBlock = 256;
constexpr int kPrimeMaxBlocks = 200;

bool near (double a, double b) noexcept
{
    return std::fabs (a - b) < 1.0e-9;
}

} // namespace

LstmCPU::LstmCPU()
    : kern (&nn::kernels())
{
}

LstmCPU::~LstmCPU() = default;

bool LstmCPU::loadFromJsonString (const std::string& json)
{
    LstmModelData model;
    if (! nn::parseLstmJson (json, model))
        return false;
    return loadModel (model);
}

bool LstmCPU::loadModel (const LstmModelData& m)
{
    if (! nn::checkLstmModel (m).empty())
        return false;

    const int H = m.hiddenSize;
    const int hp = (H + 15) / 16 * 16;
    const size_t G = 4 * static_cast<size_t> (hp);

    nn::AlignedFloats newIh, newBias, newHhT, newLin, zeros, h0, c0, h1, c1;
    try
    {
        newIh.assign (G, 0.0f);
        newBias.assign (G, 0.0f);
        newHhT.assign (G * static_cast<size_t> (H), 0.0f);
        newLin.assign (static_cast<size_t> (hp), 0.0f);
        zeros.assign (static_cast<size_t> (hp), 0.0f);
        h0 = c0 = h1 = c1 = zeros;
        primedH.reserve (static_cast<size_t> (hp));
        primedC.reserve (static_cast<size_t> (hp));
    }
    catch (...)
    {
        return false;
    }

    for (int gate = 0; gate < 4; ++gate)
    {
        for (int u = 0; u < H; ++u)
        {
            const size_t fileRow = static_cast<size_t> (gate * H + u);
            const size_t row = static_cast<size_t> (gate * hp + u);
            newIh[row] = m.weightIh[fileRow];
            newBias[row] = m.biasIh[fileRow] + m.biasHh[fileRow];
            for (int j = 0; j < H; ++j)
                newHhT[static_cast<size_t> (j) * G + row] = m.weightHh[fileRow * static_cast<size_t> (H) + static_cast<size_t> (j)];
        }
    }
    std::copy (m.linWeight.begin(), m.linWeight.end(), newLin.begin());

    // Commit: swaps only.
    hiddenSize = H;
    hiddenPadded = hp;
    normFactor = m.normFactor;
    inputScale = normFactor > 1.0e-12f ? 1.0f / normFactor : 1.0f;
    outputGain = m.outputGain;
    modelSampleRate = m.sampleRate;
    wIh.swap (newIh);
    gateBias.swap (newBias);
    wHhT.swap (newHhT);
    wLin.swap (newLin);
    bLin = m.linBias;
    state[0].h.swap (h0);
    state[0].c.swap (c0);
    state[1].h.swap (h1);
    state[1].c.swap (c1);
    loaded = true;

    // The rate adaptation follows the new model's own rate at the scale set last.
    applyRate (scaleSetting);
    primed = false;
    primeSilence();
    return true;
}

void LstmCPU::prepare (double, int, int)
{
    reset();
}

void LstmCPU::reset()
{
    if (! primed)
    {
        primeSilence();
        return;
    }
    for (auto& s : state)
    {
        std::copy (primedH.begin(), primedH.end(), s.h.begin());
        std::copy (primedC.begin(), primedC.end(), s.c.begin());
    }
}

void LstmCPU::setDilationScale (int scale)
{
    if (applyRate (scale))
        reset();
}

bool LstmCPU::applyRate (int scale) noexcept
{
    const int s = scale < 2 ? 1 : scale;
    scaleSetting = s;
    const double ratio = static_cast<double> (s) * 48000.0 / static_cast<double> (modelSampleRate);
    if (near (ratio, rateRatio))
        return false;

    rateRatio = ratio;
    forgetExponent = static_cast<float> (1.0 / ratio);
    sqrtSteps = near (ratio, 8.0) ? 3 : near (ratio, 4.0) ? 2 : near (ratio, 2.0) ? 1 : 0;
    fractionalRate = sqrtSteps == 0 && ! near (ratio, 1.0);
    return true;
}

void LstmCPU::useKernels (const nn::KernelTable& table)
{
    kern = &table;
    primed = false;
    primeSilence();
}

size_t LstmCPU::memoryBytes() const noexcept
{
    auto vec = [] (const nn::AlignedFloats& v) { return v.capacity() * sizeof (float); };
    return sizeof (*this) + vec (wIh) + vec (wHhT) + vec (gateBias) + vec (wLin) + vec (primedH) + vec (primedC)
           + vec (state[0].h) + vec (state[0].c) + vec (state[1].h) + vec (state[1].c);
}

void LstmCPU::primeSilence()
{
    for (auto& s : state)
    {
        std::fill (s.h.begin(), s.h.end(), 0.0f);
        std::fill (s.c.begin(), s.c.end(), 0.0f);
    }
    silenceOffset = 0.0f;
    primed = false;
    if (hiddenSize < 1 || ! loaded)
        return;

    nn::ScopedDenormalsKept keepDenormals;
    const float zeros[kPrimeBlock] {};
    float out[kPrimeBlock];
    float previous = 0.0f;
    float last = 0.0f;
    for (int block = 1; block <= kPrimeMaxBlocks; ++block)
    {
        stepChannel (0, zeros, out, kPrimeBlock);
        last = out[kPrimeBlock - 1];
        if (block >= 2 && std::fabs (last - previous) < 1.0e-9f)
            break;
        previous = last;
    }
    silenceOffset = last;
    primedH.assign (state[0].h.begin(), state[0].h.end());  // capacity reserved at load
    primedC.assign (state[0].c.begin(), state[0].c.end());
    state[1].h = state[0].h;
    state[1].c = state[0].c;
    primed = true;
}

nn::LstmArgs LstmCPU::kernelArgs() noexcept
{
    nn::LstmArgs a;
    a.hidden = hiddenSize;
    a.hp = hiddenPadded;
    a.wIh = wIh.data();
    a.gateBias = gateBias.data();
    a.wHhT = wHhT.data();
    a.wLin = wLin.data();
    a.bLin = bLin;
    a.inputScale = inputScale;
    a.normFactor = normFactor;
    a.outputGain = outputGain;
    a.silenceOffset = silenceOffset;
    a.sqrtSteps = sqrtSteps;
    a.fractionalRate = fractionalRate;
    a.forgetExponent = forgetExponent;
    a.gates = gates;
    return a;
}

void LstmCPU::stepChannel (int channel, const float* in, float* out, int n) noexcept
{
    if (n < 1)
        return;
    kern->lstmRun (kernelArgs(), state[channel].h.data(), state[channel].c.data(), in, out, n);
}

void LstmCPU::processChannel (const float* in, float* out, int n)
{
    if (! loaded || n < 1)
        return;
    nn::ScopedDenormalsKept keepDenormals;
    stepChannel (0, in, out, n);
}

void LstmCPU::processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    if (! loaded || n < 1)
        return;
    nn::ScopedDenormalsKept keepDenormals;
    kern->lstmRunPair (kernelArgs(), state[0].h.data(), state[0].c.data(), state[1].h.data(), state[1].c.data(),
                       inLeft, inRight, outLeft, outRight, n);
}

bool LstmCPU::renderOffline (const LstmModelData& model, const float* in, float* out, int n, int scale)
{
    LstmCPU engine;
    if (! engine.loadModel (model))
        return false;
    engine.setDilationScale (scale);
    engine.prepare (48000.0 * scale, 2048, 1);
    engine.processChannel (in, out, n);
    return true;
}

} // namespace rindle
