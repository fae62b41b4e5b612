#include "dsp/LstmCPU.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rindle
{

namespace
{

constexpr int kPrimeBlock = 256;
constexpr int kPrimeMaxBlocks = 200;

bool near (double a, double b) noexcept { return std::fabs (a - b) < 1.0e-9; }

double sigmoid (double v) noexcept { return 1.0 / (1.0 + std::exp (-v)); }

} // namespace

// The state that silence settles to is the fixed point z = F(z) of one step on a zero input,
// z = (h, c). Walking there sample by sample takes as many samples as the slowest forget gate
// needs to forget (tens of thousands for the shipped models). At the fixed point each cell
// holds c = g i q / (1 - f') for the gates that h gives, so the slow cells drop out: h alone
// is iterated through h <- tanh(c(h)) o(h), in double precision, which settles in a few dozen
// iterations. The result only seeds the sample-by-sample priming, which still decides when the
// state has settled, so a point that silence does not actually settle to changes nothing but
// the starting point. Returns false when the iteration does not settle.
bool LstmCPU::silenceFixedPoint (std::vector<double>& hOut, std::vector<double>& cOut) const
{
    const int H = hiddenSize, hp = hiddenPadded;
    const size_t g4 = (size_t) (4 * hp);
    // Rate adaptation of the forget gate, as in the kernels: f' = f^p, q = (1 - f') / (1 - f).
    const bool adapt = sqrtSteps > 0 || fractionalRate;
    const double p = sqrtSteps > 0 ? 1.0 / (double) (1 << sqrtSteps) : (double) forgetExponent;

    std::vector<double> h ((size_t) H, 0.0), c ((size_t) H, 0.0), a (g4), hNext ((size_t) H);
    double weight = 1.0, lastMoved = HUGE_VAL;
    for (int iteration = 0; iteration < 400; ++iteration)
    {
        for (size_t k = 0; k < g4; ++k)
            a[k] = gateBias[k];
        for (int j = 0; j < H; ++j)
        {
            const float* row = wHhT.data() + (size_t) j * g4;
            const double hj = h[(size_t) j];
            for (size_t k = 0; k < g4; ++k)
                a[k] += (double) row[k] * hj;
        }
        double moved = 0.0;
        for (int m = 0; m < H; ++m)
        {
            const double i = sigmoid (a[(size_t) m]), f = sigmoid (a[(size_t) (hp + m)]);
            const double g = std::tanh (a[(size_t) (2 * hp + m)]), o = sigmoid (a[(size_t) (3 * hp + m)]);
            double fp = f, q = 1.0;
            if (adapt)
            {
                fp = std::pow (f, p);
                q = 1.0 - f > 1.0e-6 ? (1.0 - fp) / (1.0 - f) : (double) forgetExponent;
            }
            if (! (1.0 - fp > 1.0e-12))
                return false; // a cell that never forgets has no resting value
            c[(size_t) m] = g * i * q / (1.0 - fp);
            const double hn = std::tanh (c[(size_t) m]) * o;
            moved = std::max (moved, std::fabs (hn - h[(size_t) m]));
            hNext[(size_t) m] = hn;
        }
        if (! std::isfinite (moved))
            return false;
        if (moved < 1.0e-13)
        {
            hOut = h;
            cOut = c;
            return true;
        }
        // Move only part of the way while the steps do not shrink: that damps the swinging
        // between two points that the plain iteration can fall into.
        if (moved >= lastMoved)
            weight = std::max (0.05, 0.5 * weight);
        lastMoved = moved;
        for (int m = 0; m < H; ++m)
            h[(size_t) m] += weight * (hNext[(size_t) m] - h[(size_t) m]);
    }
    return false;
}

LstmCPU::LstmCPU() : kern (&nn::kernels()) {}

LstmCPU::~LstmCPU() = default;

bool LstmCPU::loadFromJsonString (const std::string& json)
{
    const auto model = nn::sharedLstmParse (json);
    if (model == nullptr)
        return false;
    return loadModel (*model);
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
                newHhT[static_cast<size_t> (j) * G + row] =
                    m.weightHh[fileRow * static_cast<size_t> (H) + static_cast<size_t> (j)];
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

void LstmCPU::prepare (double, int, int) { reset(); }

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
        s.phase = primedPhase;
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
        s.phase = 0;
    }
    silenceOffset = 0.0f;
    primed = false;
    if (hiddenSize < 1 || ! loaded)
        return;

    // Start from where silence settles, when that can be worked out; the walk below then only
    // confirms it (a few blocks instead of up to 200).
    {
        std::vector<double> h0, c0;
        if (silenceFixedPoint (h0, c0))
            for (int m = 0; m < hiddenSize; ++m)
            {
                state[0].h[(size_t) m] = (float) h0[(size_t) m];
                state[0].c[(size_t) m] = (float) c0[(size_t) m];
            }
    }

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
    primedH.assign (state[0].h.begin(), state[0].h.end()); // capacity reserved at load
    primedC.assign (state[0].c.begin(), state[0].c.end());
    state[1].h = state[0].h;
    state[1].c = state[0].c;
    primedPhase = state[1].phase = state[0].phase;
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
    auto args = kernelArgs();
    auto& st = state[channel];
    args.phase = (int) (st.phase & 1u);
    kern->lstmRun (args, st.h.data(), st.c.data(), in, out, n);
    st.phase += (unsigned) n;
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
    if (((state[0].phase ^ state[1].phase) & 1u) != 0)
    {
        // The channels walk in opposite directions (only after mono and stereo calls were
        // mixed): each runs on its own.
        stepChannel (0, inLeft, outLeft, n);
        stepChannel (1, inRight, outRight, n);
        return;
    }
    auto args = kernelArgs();
    args.phase = (int) (state[0].phase & 1u);
    kern->lstmRunPair (args, state[0].h.data(), state[0].c.data(), state[1].h.data(), state[1].c.data(), inLeft,
                       inRight, outLeft, outRight, n);
    state[0].phase += (unsigned) n;
    state[1].phase += (unsigned) n;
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
