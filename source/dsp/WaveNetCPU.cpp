#include "dsp/WaveNetCPU.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rindle
{

namespace
{

constexpr float kConditioningFloor = 0.08902f;

// The level follower hears at most +6 dBFS. The models learnt their conditioning from signals up
// to full scale; a louder burst (a level no real signal reaches, still inside the chain's input
// limit) would otherwise hold the follower up for a second and more after it has passed.
constexpr float kFollowerLimit = 2.0f;
inline float followerInput (float x) noexcept
{
    return x > kFollowerLimit ? kFollowerLimit : (x < -kFollowerLimit ? -kFollowerLimit : x);
}
constexpr int kMaxDilationScale = 8;
constexpr int kRingSkew = 16; // floats: one 64-byte cache line

std::vector<int> doublingDilations (int layers)
{
    std::vector<int> d;
    for (int l = 0; l < layers; ++l)
        d.push_back (2 << l);
    return d;
}

inline int roundUpRows (int m) noexcept { return (m + nn::kRowQuantum - 1) / nn::kRowQuantum * nn::kRowQuantum; }

inline void copyFloats (float* __restrict dst, const float* __restrict src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

// The per-plane copies of the histories: most runs of a tile are empty, and each call of the
// library copy costs more than checking first.
inline void copyRun (float* __restrict dst, const float* __restrict src, int n) noexcept
{
    if (n > 0)
        std::memcpy (dst, src, static_cast<size_t> (n) * sizeof (float));
}

// v mod d for v >= 0: ring positions usually stay below 2d, where a subtraction does what an
// integer division (tens of cycles, several per layer and tile) would.
inline int wrapIndex (int v, int d) noexcept
{
    if (v < d)
        return v;
    return v < 2 * d ? v - d : v % d;
}

} // namespace

WaveNetCPU::WaveNetCPU (Size size) : kern (&nn::kernels())
{
    if (size == Big)
        configureGeometry (16, doublingDilations (12), true);
    else
        configureGeometry (8, doublingDilations (10), false);
}

WaveNetCPU::~WaveNetCPU() = default;

void WaveNetCPU::configureGeometry (int channels, const std::vector<int>& dilations, bool skipSum)
{
    loaded = false;
    buffersReady = false;
    modelChannels = channels;
    modelLayers = static_cast<int> (dilations.size());
    baseDilations = dilations;
    useSkip = skipSum;
    scaledDilations.resize (dilations.size());
    for (size_t l = 0; l < dilations.size(); ++l)
        scaledDilations[l] = dilations[l] * dilationScale;
}

// ---------------------------------------------------------------------------------------------
// Loading

bool WaveNetCPU::loadFromJsonString (const std::string& json)
{
    const auto model = nn::sharedWaveNetParse (json, modelChannels);
    if (model == nullptr)
        return false;
    return loadModel (*model);
}

WaveNetCPU::Packed WaveNetCPU::pack (const WaveNetModelData& m)
{
    Packed p;
    const int C = m.channels;
    const int L = static_cast<int> (m.dilations.size());
    const int cp = C <= 8 ? 8 : 16;
    const int fileOut = m.film ? C : 2 * C;
    p.cp = cp;
    p.nOut = m.film ? cp : 2 * cp;

    p.inW.assign (static_cast<size_t> (cp), 0.0f);
    p.inB.assign (static_cast<size_t> (cp), 0.0f);
    std::copy (m.inputProjWeight.begin(), m.inputProjWeight.end(), p.inW.begin());
    std::copy (m.inputProjBias.begin(), m.inputProjBias.end(), p.inB.begin());

    const size_t convSize = static_cast<size_t> (2 * cp * p.nOut);
    p.conv.assign (convSize * static_cast<size_t> (L), 0.0f);
    p.convB.assign (static_cast<size_t> (p.nOut * L), 0.0f);
    if (! m.film)
    {
        p.res.assign (static_cast<size_t> (cp * cp * L), 0.0f);
        p.resB.assign (static_cast<size_t> (cp * L), 0.0f);
    }

    // The gated format's sigmoid half starts at column cp in the padded layout.
    auto column = [&] (int o) { return o < C ? o : cp + (o - C); };

    for (int l = 0; l < L; ++l)
    {
        const auto& layer = m.layers[static_cast<size_t> (l)];
        float* conv = p.conv.data() + convSize * static_cast<size_t> (l);
        for (int o = 0; o < fileOut; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < 2; ++k)
                    conv[(k * cp + i) * p.nOut + column (o)] =
                        layer.convWeight[static_cast<size_t> ((o * C + i) * 2 + k)];
        for (int o = 0; o < fileOut; ++o)
            p.convB[static_cast<size_t> (l * p.nOut + column (o))] = layer.convBias[static_cast<size_t> (o)];

        if (! m.film)
        {
            float* res = p.res.data() + static_cast<size_t> (cp * cp * l);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    res[i * cp + o] = layer.resProjWeight[static_cast<size_t> (o * C + i)];
            std::copy (layer.resProjBias.begin(), layer.resProjBias.end(), p.resB.begin() + cp * l);
        }
    }

    if (m.film)
    {
        const size_t n = static_cast<size_t> (cp * L);
        p.gammaW.assign (n, 0.0f);
        p.gammaB.assign (n, 0.0f);
        p.betaW.assign (n, 0.0f);
        p.betaB.assign (n, 0.0f);
        for (int l = 0; l < L; ++l)
        {
            for (int c = 0; c < C; ++c)
            {
                const size_t dst = static_cast<size_t> (l * cp + c);
                p.gammaW[dst] = m.filmWeight[static_cast<size_t> (l * C + c)];
                p.gammaB[dst] = m.filmBias[static_cast<size_t> (l * C + c)];
                p.betaW[dst] = m.filmWeight[static_cast<size_t> ((L + l) * C + c)];
                p.betaB[dst] = m.filmBias[static_cast<size_t> ((L + l) * C + c)];
            }
        }
        p.outW.assign (static_cast<size_t> (cp), 0.0f);
        std::copy (m.outProjWeight.begin(), m.outProjWeight.end(), p.outW.begin());
    }
    else
    {
        p.o1.assign (static_cast<size_t> (cp * cp), 0.0f);
        p.o1B.assign (static_cast<size_t> (cp), 0.0f);
        p.o2.assign (static_cast<size_t> (cp), 0.0f);
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                p.o1[static_cast<size_t> (i * cp + o)] = m.outProj1Weight[static_cast<size_t> (o * C + i)];
        std::copy (m.outProj1Bias.begin(), m.outProj1Bias.end(), p.o1B.begin());
        std::copy (m.outProj2Weight.begin(), m.outProj2Weight.end(), p.o2.begin());
    }

    p.primed.assign (static_cast<size_t> (cp * L), 0.0f);
    return p;
}

WaveNetCPU::Buffers WaveNetCPU::makeBuffers (const std::vector<int>& dilations, int cp, bool film, int layers)
{
    Buffers b;
    size_t total = 0;
    for (int d : dilations)
    {
        // Plane stride: the frames of the largest scaled dilation, plus one cache line. Without
        // it the planes of the long rings lie a power of two apart, and the layer kernel's reads
        // of one row from all of them (16 planes in the big geometry) compete for one level-1
        // cache set, whose ways are fewer.
        const int capacity = d * kMaxDilationScale + kRingSkew;
        b.ringBase.push_back (total);
        b.ringCapacity.push_back (capacity);
        // The slack lets a kernel read whole vectors past the last plane's end.
        total += static_cast<size_t> (cp) * static_cast<size_t> (capacity) + nn::kRowQuantum;
    }
    for (auto& h : b.histories)
    {
        h.ring = nn::FloatBuffer (total);
        h.pos.assign (dilations.size(), 0);
        h.fill.assign (dilations.size(), 0);
    }

    // Tile planes carry a prefix of kPrefix floats before their kTile samples (see olderTaps).
    const size_t cpPlanes = static_cast<size_t> (cp) * kPlane;
    const size_t gatedPlanes = film ? 0 : 4 * cpPlanes;
    const size_t modulation = 2 * static_cast<size_t> (layers) * 2 * static_cast<size_t> (cp);
    Scratch& s = b.scratch;
    s.block = nn::FloatBuffer (4 * cpPlanes + gatedPlanes + 2 * kTile + modulation);
    float* p = s.block.data();
    s.cur = p + kPrefix;
    s.next = p + cpPlanes + kPrefix;
    s.old = p + 2 * cpPlanes + kPrefix;
    s.skip = p + 3 * cpPlanes + kPrefix;
    p += 4 * cpPlanes;
    if (! film)
    {
        s.conv = p + kPrefix;
        s.act = p + 2 * cpPlanes + kPrefix;
        s.hidden = p + 3 * cpPlanes + kPrefix;
        p += gatedPlanes;
    }
    s.input[0] = p;
    s.input[1] = p + kTile;
    s.gammaBeta = p + 2 * kTile;
    return b;
}

void WaveNetCPU::adoptBuffers (Buffers&& b) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        histories[ch].ring = std::move (b.histories[ch].ring);
        histories[ch].pos.swap (b.histories[ch].pos);
        histories[ch].fill.swap (b.histories[ch].fill);
    }
    scratch.block = std::move (b.scratch.block);
    scratch.cur = b.scratch.cur;
    scratch.next = b.scratch.next;
    scratch.old = b.scratch.old;
    scratch.skip = b.scratch.skip;
    scratch.conv = b.scratch.conv;
    scratch.act = b.scratch.act;
    scratch.hidden = b.scratch.hidden;
    scratch.input[0] = b.scratch.input[0];
    scratch.input[1] = b.scratch.input[1];
    scratch.gammaBeta = b.scratch.gammaBeta;
    ringBase.swap (b.ringBase);
    ringCapacity.swap (b.ringCapacity);
    buffersReady = true;
}

bool WaveNetCPU::loadModel (const WaveNetModelData& m)
{
    if (! nn::checkWaveNetModel (m).empty())
        return false;

    const int C = m.channels;
    const int L = static_cast<int> (m.dilations.size());

    // Build everything first; only a complete set replaces the current model.
    Packed newPacked;
    Buffers newBuffers;
    std::vector<LayerW> newLayers;
    std::vector<int> newScaled;
    std::vector<float> inW, inB, fW, fB, oW, o1W, o1B, o2W;
    try
    {
        newPacked = pack (m);
        if (maxBatch > 0)
            newBuffers = makeBuffers (m.dilations, newPacked.cp, m.film, L);

        const int fileOut = m.film ? C : 2 * C;
        newLayers.resize (static_cast<size_t> (L));
        for (int l = 0; l < L; ++l)
        {
            const auto& src = m.layers[static_cast<size_t> (l)];
            auto& dst = newLayers[static_cast<size_t> (l)];
            dst.convWeight.assign (static_cast<size_t> (2 * C * fileOut), 0.0f);
            for (int o = 0; o < fileOut; ++o)
                for (int i = 0; i < C; ++i)
                    for (int k = 0; k < 2; ++k)
                        dst.convWeight[static_cast<size_t> ((k * C + i) * fileOut + o)] =
                            src.convWeight[static_cast<size_t> ((o * C + i) * 2 + k)];
            dst.convBias = src.convBias;
            if (! m.film)
            {
                dst.resProjWeight.assign (static_cast<size_t> (C * C), 0.0f);
                for (int o = 0; o < C; ++o)
                    for (int i = 0; i < C; ++i)
                        dst.resProjWeight[static_cast<size_t> (i * C + o)] =
                            src.resProjWeight[static_cast<size_t> (o * C + i)];
                dst.resProjBias = src.resProjBias;
            }
        }
        newScaled.resize (static_cast<size_t> (L));
        inW = m.inputProjWeight;
        inB = m.inputProjBias;
        if (m.film)
        {
            fW = m.filmWeight;
            fB = m.filmBias;
            oW = m.outProjWeight;
        }
        else
        {
            o1W.assign (static_cast<size_t> (C * C), 0.0f);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    o1W[static_cast<size_t> (i * C + o)] = m.outProj1Weight[static_cast<size_t> (o * C + i)];
            o1B = m.outProj1Bias;
            o2W = m.outProj2Weight;
        }
        baseDilations.reserve (m.dilations.size());
    }
    catch (...)
    {
        return false;
    }

    // Commit: moves and swaps only, nothing here can fail.
    loaded = false;
    modelChannels = C;
    modelLayers = L;
    baseDilations.assign (m.dilations.begin(), m.dilations.end()); // capacity reserved above
    for (int l = 0; l < L; ++l)
        newScaled[static_cast<size_t> (l)] = m.dilations[static_cast<size_t> (l)] * dilationScale;
    scaledDilations.swap (newScaled);
    useSkip = m.useSkip;
    filmModel = m.film;
    normFactor = m.normFactor;
    inputScale = normFactor > 1.0e-12f ? 1.0f / normFactor : 1.0f;
    outputGain = m.outputGain;
    inputProjWeight.swap (inW);
    inputProjBias.swap (inB);
    layerWeights.swap (newLayers);
    filmWeight.swap (fW);
    filmBias.swap (fB);
    outProjWeight.swap (oW);
    outProjBias = m.film ? m.outProjBias : 0.0f;
    outProj1Weight.swap (o1W);
    outProj1Bias.swap (o1B);
    outProj2Weight.swap (o2W);
    outProj2Bias = m.film ? 0.0f : m.outProj2Bias;
    packed = std::move (newPacked);
    if (maxBatch > 0)
        adoptBuffers (std::move (newBuffers));
    else
        buffersReady = false;

    loaded = true;
    reset();
    return true;
}

bool WaveNetCPU::allocateScratch()
{
    try
    {
        adoptBuffers (makeBuffers (baseDilations, packed.cp, filmModel, modelLayers));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool WaveNetCPU::exportForGpu (std::vector<float>& flat, RindleWnGeom& g) const
{
    if (! loaded || ! filmModel || modelLayers > 16)
        return false;

    flat.clear();
    g = RindleWnGeom {};
    g.channels = modelChannels;
    g.layers = modelLayers;
    g.skip = useSkip ? 1 : 0;
    g.fixedOne = 1;
    g.normFactor = normFactor;
    g.invNormFactor = inputScale;
    g.outputGain = outputGain;

    auto append = [&flat] (const std::vector<float>& v)
    {
        const auto offset = static_cast<int32_t> (flat.size());
        flat.insert (flat.end(), v.begin(), v.end());
        return offset;
    };
    g.inputWeightOffset = append (inputProjWeight);
    g.inputBiasOffset = append (inputProjBias);
    g.outputWeightOffset = append (outProjWeight);
    g.outputBiasOffset = static_cast<int32_t> (flat.size());
    flat.push_back (outProjBias);
    g.filmWeightOffset = append (filmWeight);
    g.filmBiasOffset = append (filmBias);
    for (int l = 0; l < modelLayers; ++l)
    {
        g.layerWeightOffsets[l] = append (layerWeights[static_cast<size_t> (l)].convWeight);
        g.layerBiasOffsets[l] = append (layerWeights[static_cast<size_t> (l)].convBias);
        g.dilations[l] = baseDilations[static_cast<size_t> (l)];
    }
    g.total = static_cast<int32_t> (flat.size());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Preparation and state

void WaveNetCPU::prepare (double sampleRate, int maxBlock, int /*channels*/)
{
    const int batch = maxBlock <= 64 ? 64 : maxBlock;
    if (! buffersReady)
    {
        try
        {
            adoptBuffers (makeBuffers (baseDilations, packed.cp, filmModel, modelLayers));
        }
        catch (...)
        {
            // Out of memory: stay as before (an unprepared engine passes audio through).
            return;
        }
    }
    maxBatch = batch;
    setFilmSmoothingRate (sampleRate);
    reset();
}

void WaveNetCPU::reset() { primeSilence(); }

void WaveNetCPU::setFilmSmoothingRate (double rate)
{
    const double r = rate > 1.0 ? rate : 1.0; // also maps NaN to 1
    filmSmoothing = static_cast<float> (std::exp (-11.71875 / r));
}

void WaveNetCPU::setDilationScale (int scale)
{
    const int s = scale > kMaxDilationScale ? kMaxDilationScale : (scale < 2 ? 1 : scale);
    if (s == dilationScale)
        return;
    dilationScale = s;
    for (size_t l = 0; l < scaledDilations.size() && l < baseDilations.size(); ++l)
        scaledDilations[l] = baseDilations[l] * s;
    reset();
}

void WaveNetCPU::useKernels (const nn::KernelTable& table)
{
    kern = &table;
    reset();
}

size_t WaveNetCPU::memoryBytes() const noexcept
{
    auto vec = [] (const auto& v) { return v.capacity() * sizeof (float); };
    size_t bytes = sizeof (*this) + histories[0].ring.bytes() + histories[1].ring.bytes() + scratch.block.bytes();
    bytes += vec (inputProjWeight) + vec (inputProjBias) + vec (filmWeight) + vec (filmBias) + vec (outProjWeight)
        + vec (outProj1Weight) + vec (outProj1Bias) + vec (outProj2Weight);
    for (const auto& l : layerWeights)
        bytes += vec (l.convWeight) + vec (l.convBias) + vec (l.resProjWeight) + vec (l.resProjBias);
    bytes += vec (packed.inW) + vec (packed.inB) + vec (packed.conv) + vec (packed.convB) + vec (packed.res)
        + vec (packed.resB) + vec (packed.gammaW) + vec (packed.gammaB) + vec (packed.betaW) + vec (packed.betaB)
        + vec (packed.outW) + vec (packed.o1) + vec (packed.o1B) + vec (packed.o2) + vec (packed.primed);
    return bytes;
}

void WaveNetCPU::primeSilence()
{
    silenceOffset = 0.0f;
    filmMeanSquare[0] = filmMeanSquare[1] = 0.0f;

    if (buffersReady)
    {
        for (auto& h : histories)
        {
            std::fill (h.pos.begin(), h.pos.end(), 0);
            std::fill (h.fill.begin(), h.fill.end(), 0);
        }
    }

    if (ready())
    {
        // One silent sample through the network with every layer's older tap equal to its
        // current input: the frames it sees are those that endless silence leaves behind, and
        // runTile records them as each layer's history before the first real frame.
        priming = true;
        const float zero = 0.0f;
        computeModulation (0, updateFilmRms (0, &zero, 1));
        float x[1] = { 0.0f };
        float y[1] = { 0.0f };
        std::fill (scratch.input[0], scratch.input[0] + kTile, 0.0f);
        copyFloats (scratch.input[0], x, 1);
        runTile (0, scratch.input[0], y, 1);
        priming = false;
        silenceOffset = y[0];
    }
    else
    {
        std::fill (packed.primed.begin(), packed.primed.end(), 0.0f);
    }

    // The follower starts from the silence the histories were primed with, so the first
    // conditioning point (the first sample) sees the floor; over the first period it takes the
    // plain mean square of what it has heard (see advanceFollowerWarm), so the second point
    // sees the level of the signal that started instead of a follower still rising from zero.
    filmMeanSquare[0] = filmMeanSquare[1] = 0.0f;
    conditioningPhase[0] = conditioningPhase[1] = 0;
    followerWarmup[0] = followerWarmup[1] = 0;
}

// ---------------------------------------------------------------------------------------------
// Processing

float WaveNetCPU::conditioningFor (float meanSquare) const noexcept
{
    return std::max (kConditioningFloor, std::sqrt (std::max (meanSquare, 0.0f)) * inputScale);
}

float WaveNetCPU::updateFilmRms (int channel, const float* in, int n)
{
    const float cond = conditioningFor (filmMeanSquare[channel]);
    const int period = conditioningPeriod();
    for (int done = 0; done < n;)
    {
        float x[kTile];
        const int m = std::min (kTile, n - done);
        for (int t = 0; t < m; ++t)
            x[t] = nn::sanitiseSample (in[done + t]);
        if (followerWarmup[channel] < period)
            advanceFollowerWarm (channel, x, m);
        else
            advanceFollower (x, m, filmMeanSquare[channel]);
        filmMeanSquare[channel] = filmMeanSquare[channel] >= 0.0f ? filmMeanSquare[channel] : 0.0f;
        done += m;
    }
    return cond;
}

void WaveNetCPU::advanceFollowerWarm (int channel, const float* x, int n) noexcept
{
    const int period = conditioningPeriod();
    float m = filmMeanSquare[channel];
    int k = followerWarmup[channel];
    const float a = filmSmoothing;
    for (int t = 0; t < n; ++t)
    {
        const float v = followerInput (x[t]);
        const float v2 = v * v;
        if (k < period)
        {
            // The running mean square of the k + 1 samples heard so far.
            ++k;
            m = (m - v2) * ((float) (k - 1) / (float) k) + v2;
        }
        else
        {
            m = (m - v2) * a + v2;
        }
    }
    filmMeanSquare[channel] = m;
    followerWarmup[channel] = k;
}

void WaveNetCPU::computeModulation (int channel, float cond) noexcept
{
    if (! filmModel)
        return;
    const int cp = packed.cp;
    float* gb = scratch.gammaBeta
        + static_cast<size_t> (channel) * static_cast<size_t> (modelLayers) * 2 * static_cast<size_t> (cp);
    for (int l = 0; l < modelLayers; ++l)
    {
        float* gamma = gb + 2 * cp * l;
        float* beta = gamma + cp;
        const size_t o = static_cast<size_t> (l * cp);
        for (int c = 0; c < cp; ++c)
        {
            gamma[c] = packed.gammaW[o + static_cast<size_t> (c)] * cond + packed.gammaB[o + static_cast<size_t> (c)];
            beta[c] = packed.betaW[o + static_cast<size_t> (c)] * cond + packed.betaB[o + static_cast<size_t> (c)];
        }
    }
}

void WaveNetCPU::processChannel (const float* in, float* out, int n)
{
    if (! loaded || n < 1)
        return;
    if (! ready())
    {
        if (in != out)
            std::memmove (out, in, static_cast<size_t> (n) * sizeof (float));
        return;
    }
    const float* ins[1] = { in };
    float* outs[1] = { out };
    processBatchBlock (1, ins, outs, n);
}

void WaveNetCPU::processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    if (! loaded || n < 1)
        return;
    if (! ready())
    {
        if (inLeft != outLeft)
            std::memmove (outLeft, inLeft, static_cast<size_t> (n) * sizeof (float));
        if (inRight != outRight)
            std::memmove (outRight, inRight, static_cast<size_t> (n) * sizeof (float));
        return;
    }
    const float* ins[2] = { inLeft, inRight };
    float* outs[2] = { outLeft, outRight };
    processBatchBlock (2, ins, outs, n);
}

void WaveNetCPU::processBatchBlock (int channels, const float* const* in, float* const* out, int n)
{
    if (! ready() || n < 1)
        return;
    const int nch = channels >= 2 ? 2 : 1;
    const int period = conditioningPeriod();

    // The conditioning is taken from the level follower at fixed points of the stream, every
    // `period` samples counted from the reset, and holds until the next one; the follower itself
    // moves sample by sample. Where the host cut its blocks therefore changes nothing: a tile
    // never crosses one of those points, and every other step is the same per sample however
    // the tiles fall. Nothing is read after a tile writes, so an output buffer may be any of
    // the inputs.
    for (int done = 0; done < n;)
    {
        int m = std::min (kTile, n - done);
        if (filmModel)
        {
            for (int ch = 0; ch < nch; ++ch)
            {
                if (conditioningPhase[ch] == 0)
                    computeModulation (ch, conditioningFor (filmMeanSquare[ch]));
                m = std::min (m, period - conditioningPhase[ch]);
            }
        }

        const int padded = roundUpRows (m);
        for (int ch = 0; ch < nch; ++ch)
        {
            float* x = scratch.input[ch];
            const float* src = in[ch] + done;
            for (int t = 0; t < m; ++t)
                x[t] = nn::sanitiseSample (src[t]);
            for (int t = m; t < padded; ++t)
                x[t] = 0.0f;
        }
        if (filmModel)
        {
            // The follower's chain of dependent operations overlaps the layer work below.
            const bool warming = followerWarmup[0] < period || (nch == 2 && followerWarmup[1] < period);
            if (warming)
                for (int ch = 0; ch < nch; ++ch)
                    advanceFollowerWarm (ch, scratch.input[ch], m);
            else if (nch == 2)
                advanceFollowers (scratch.input[0], scratch.input[1], m, filmMeanSquare[0], filmMeanSquare[1]);
            else
                advanceFollower (scratch.input[0], m, filmMeanSquare[0]);
            for (int ch = 0; ch < nch; ++ch)
            {
                filmMeanSquare[ch] = filmMeanSquare[ch] >= 0.0f ? filmMeanSquare[ch] : 0.0f;
                conditioningPhase[ch] = (conditioningPhase[ch] + m) % period;
            }
        }
        for (int ch = 0; ch < nch; ++ch)
            runTile (ch, scratch.input[ch], out[ch] + done, m);
        done += m;
    }
}

void WaveNetCPU::advanceFollower (const float* x, int n, float& meanSquare) const noexcept
{
    const float a = filmSmoothing;
    float m = meanSquare;
    for (int t = 0; t < n; ++t)
    {
        const float v = followerInput (x[t]);
        const float v2 = v * v;
        m = (m - v2) * a + v2;
    }
    meanSquare = m;
}

void WaveNetCPU::advanceFollowers (const float* x0, const float* x1, int n, float& meanSquare0,
                                   float& meanSquare1) const noexcept
{
    // Two independent chains in one loop: each waits on its own previous step only.
    const float a = filmSmoothing;
    float m0 = meanSquare0;
    float m1 = meanSquare1;
    for (int t = 0; t < n; ++t)
    {
        const float v0 = followerInput (x0[t]);
        const float v1 = followerInput (x1[t]);
        const float s0 = v0 * v0;
        const float s1 = v1 * v1;
        m0 = (m0 - s0) * a + s0;
        m1 = (m1 - s1) * a + s1;
    }
    meanSquare0 = m0;
    meanSquare1 = m1;
}

const float* WaveNetCPU::olderTaps (int channel, int layer, float* cur, int m, int& stride, float*& inRing) noexcept
{
    const int cp = packed.cp;
    stride = kPlane;
    inRing = nullptr;

    if (priming)
    {
        for (int c = 0; c < cp; ++c)
            scratch.old[c * kPlane] = cur[c * kPlane];
        return scratch.old;
    }

    ChannelHistory& h = histories[channel];
    const int D = scaledDilations[static_cast<size_t> (layer)];
    const int pos = h.pos[static_cast<size_t> (layer)];
    const int fill = h.fill[static_cast<size_t> (layer)];
    const int capacity = ringCapacity[static_cast<size_t> (layer)];
    float* ring = h.ring.data() + ringBase[static_cast<size_t> (layer)];
    const float* primed = packed.primed.data() + static_cast<size_t> (layer * cp);

    // Rows [0, rows) of `dst` receive the older frames that precede this tile: the primed frame
    // for times before anything was stored since the reset, the ring after that.
    auto gather = [&] (float* dst, int rows)
    {
        const int constantRows = std::min (std::max (D - fill, 0), rows);
        const int firstRunEnd = std::min (std::max (D - pos, constantRows), rows);
        for (int c = 0; c < cp; ++c)
        {
            float* o = dst + c * kPlane;
            const float* r = ring + static_cast<size_t> (c) * static_cast<size_t> (capacity);
            const float p = primed[c];
            for (int t = 0; t < constantRows; ++t)
                o[t] = p;
            copyRun (o + constantRows, r + pos + constantRows, firstRunEnd - constantRows);
            copyRun (o + firstRunEnd, r + pos + firstRunEnd - D, rows - firstRunEnd);
        }
    };

    if (D < m)
    {
        // Short dilation: rows t >= D read the tile itself D rows back, so the D older frames go
        // into the prefix in front of the tile and the kernel reads cur - D in place.
        gather (cur - D, D);
        return cur - D;
    }

    // Long dilation, common case: the ring holds all older frames of this tile in one run.
    if (fill >= D && pos + m <= D)
    {
        stride = capacity;
        inRing = ring + pos;
        return inRing;
    }

    gather (scratch.old, m);
    return scratch.old;
}

void WaveNetCPU::storeHistory (int channel, int layer, const float* cur, int m) noexcept
{
    ChannelHistory& h = histories[channel];
    const size_t l = static_cast<size_t> (layer);
    const int D = scaledDilations[l];
    const int capacity = ringCapacity[l];
    float* ring = h.ring.data() + ringBase[l];
    const int pos = h.pos[l];

    const int first = std::max (0, m - D); // only the last D frames survive
    const int count = m - first;
    const int start = wrapIndex (pos + first, D);
    const int run = std::min (count, D - start);
    for (int c = 0; c < packed.cp; ++c)
    {
        float* r = ring + static_cast<size_t> (c) * static_cast<size_t> (capacity);
        const float* src = cur + c * kPlane + first;
        copyRun (r + start, src, run);
        copyRun (r, src + run, count - run);
    }
    advanceHistory (channel, layer, m);
}

void WaveNetCPU::advanceHistory (int channel, int layer, int m) noexcept
{
    ChannelHistory& h = histories[channel];
    const size_t l = static_cast<size_t> (layer);
    const int D = scaledDilations[l];
    h.pos[l] = wrapIndex (h.pos[l] + m, D);
    h.fill[l] = std::min (D, h.fill[l] + m);
}

void WaveNetCPU::runTile (int channel, const float* x, float* out, int m) noexcept
{
    const int cp = packed.cp;
    const int rows = roundUpRows (m);
    float* cur = scratch.cur;
    float* next = scratch.next;

    // Input projection over the whole padded tile (the padding rows see silence, which keeps
    // every value the kernels touch bounded).
    nn::InputProjArgs ip;
    ip.rows = rows;
    ip.stride = kPlane;
    ip.cp = cp;
    ip.x = x;
    ip.scale = inputScale;
    ip.weight = packed.inW.data();
    ip.bias = packed.inB.data();
    ip.out = cur;
    kern->inputProj (ip);
    if (useSkip)
        std::fill (scratch.skip, scratch.skip + (cp - 1) * kPlane + kTile, 0.0f);

    const float* gb = scratch.gammaBeta
        + static_cast<size_t> (channel) * static_cast<size_t> (modelLayers) * 2 * static_cast<size_t> (cp);
    const size_t convSize = static_cast<size_t> (2 * cp * packed.nOut);

    for (int l = 0; l < modelLayers; ++l)
    {
        int oldStride = kPlane;
        float* inRing = nullptr;
        const float* old = olderTaps (channel, l, cur, m, oldStride, inRing);
        // When the older frames are read in place from the ring, the FiLM kernel puts the
        // tile's frames there itself as it goes (for whole row quanta only: it must not write
        // padding rows over frames still to be read).
        const bool keptByKernel = filmModel && inRing != nullptr && m % nn::kRowQuantum == 0;
        const float* conv = packed.conv.data() + convSize * static_cast<size_t> (l);
        const float* convB = packed.convB.data() + static_cast<size_t> (l * packed.nOut);

        if (filmModel)
        {
            nn::FilmLayerArgs a;
            a.rows = m;
            a.stride = kPlane;
            a.oldTap = old;
            a.oldStride = oldStride;
            a.cur = cur;
            a.weight = conv;
            a.bias = convB;
            a.gamma = gb + 2 * cp * l;
            a.beta = a.gamma + cp;
            a.out = next;
            a.skip = useSkip ? scratch.skip : nullptr;
            if (keptByKernel)
            {
                a.keepCur = inRing;
                a.keepStride = oldStride;
            }
            (cp == 8 ? kern->filmLayer8 : kern->filmLayer16) (a);
        }
        else
        {
            nn::MatArgs c;
            c.rows = m;
            c.stride = kPlane;
            c.xa = old;
            c.xaStride = oldStride;
            c.ka = cp;
            c.xb = cur;
            c.kb = cp;
            c.weight = conv;
            c.nOut = 2 * cp;
            c.bias = convB;
            c.out = scratch.conv;
            kern->matmul (c);

            nn::GatedActArgs g;
            g.rows = m;
            g.stride = kPlane;
            g.cp = cp;
            g.conv = scratch.conv;
            g.act = scratch.act;
            g.skip = useSkip ? scratch.skip : nullptr;
            kern->gatedAct (g);

            nn::MatArgs r;
            r.rows = m;
            r.stride = kPlane;
            r.xa = scratch.act;
            r.xaStride = kPlane;
            r.ka = cp;
            r.weight = packed.res.data() + static_cast<size_t> (cp * cp * l);
            r.nOut = cp;
            r.bias = packed.resB.data() + static_cast<size_t> (cp * l);
            r.addend = cur;
            r.out = next;
            kern->matmul (r);
        }

        if (priming)
        {
            float* primed = packed.primed.data() + static_cast<size_t> (l * cp);
            for (int c = 0; c < cp; ++c)
                primed[c] = cur[c * kPlane];
        }
        else if (keptByKernel)
        {
            advanceHistory (channel, l, m);
        }
        else
        {
            storeHistory (channel, l, cur, m);
        }
        std::swap (cur, next);
    }

    const float* f = useSkip ? scratch.skip : cur;
    nn::HeadArgs h;
    h.rows = m;
    h.stride = kPlane;
    h.channels = modelChannels;
    h.dry = x;
    h.normFactor = normFactor;
    h.outputGain = outputGain;
    h.offset = silenceOffset;
    h.out = out;

    if (filmModel)
    {
        h.f = f;
        h.weight = packed.outW.data();
        h.bias = outProjBias;
    }
    else
    {
        float* relu = scratch.act;
        for (int c = 0; c < cp; ++c)
            for (int t = 0; t < rows; ++t)
                relu[c * kPlane + t] = f[c * kPlane + t] > 0.0f ? f[c * kPlane + t] : 0.0f;

        nn::MatArgs o;
        o.rows = m;
        o.stride = kPlane;
        o.xa = relu;
        o.xaStride = kPlane;
        o.ka = cp;
        o.weight = packed.o1.data();
        o.nOut = cp;
        o.bias = packed.o1B.data();
        o.out = scratch.hidden;
        o.relu = true;
        kern->matmul (o);

        h.f = scratch.hidden;
        h.weight = packed.o2.data();
        h.bias = outProj2Bias;
    }
    kern->head (h);
}

// ---------------------------------------------------------------------------------------------

bool WaveNetCPU::renderOffline (const WaveNetModelData& model, const float* in, float* out, int n, int scale,
                                double rate, int block)
{
    WaveNetCPU engine (Small);
    engine.prepare (rate, block, 1);
    if (! engine.loadModel (model) || engine.maxBatch < 1)
        return false;
    engine.setDilationScale (scale);
    engine.setFilmSmoothingRate (rate);
    engine.reset();
    const int step = std::max (1, block);
    for (int done = 0; done < n; done += step)
        engine.processChannel (in + done, out + done, std::min (step, n - done));
    return true;
}

} // namespace rindle
