// WaveNet engine: loading, inference checked against a plain per-sample implementation of the
// network equations, priming, level following, rate scaling and robustness.
#include <gtest/gtest.h>

#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetCPU.h"
#include "dsp/WaveNetEngine.h"

#include "RandomModels.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

using rindle::WaveNetCPU;
using rindle::WaveNetEngine;
using rindle::WaveNetModelData;

namespace
{

// A float vector indexed with the int indices that the equations use.
struct Vec : std::vector<float>
{
    using std::vector<float>::vector;
    // Inherited constructors leave out the one that copies the base class, so this conversion is
    // needed to build a Vec from a plain vector, as step() does with a history frame.
    Vec (const std::vector<float>& v) : std::vector<float> (v) {}
    float& operator[] (int i) { return std::vector<float>::operator[] (static_cast<size_t> (i)); }
    const float& operator[] (int i) const { return std::vector<float>::operator[] (static_cast<size_t> (i)); }
};


// ---------------------------------------------------------------------------------------------
// Plain reference: one sample at a time, straight from the model file's tensors.

float refT (float u)
{
    // The fraction is a rational approximation of tanh. It gives 1 at u = 3 (3 * 36 / 108) and 172
    // / 171 at u = 4, so values slightly above 1 occur before the cut at 4 returns exactly 1.
    if (u > 4.0f)
        return 1.0f;
    if (u < -4.0f)
        return -1.0f;
    return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f);
}

float refS (float v)
{
    // The sigmoid is 0.5 * tanh (v / 2) + 0.5, using the same approximation as refT: 0.25 * v is
    // 0.5 * w. For v = 2, w = 1 and the result is 0.5 * 28 / 36 + 0.5 = 0.889.
    const float w = v / 2.0f;
    if (w > 4.0f)
        return 1.0f;
    if (w < -4.0f)
        return 0.0f;
    return 0.25f * v * (w * w + 27.0f) / (9.0f * w * w + 27.0f) + 0.5f;
}

// Keeps separate state for two channels that share one copy of the model. process() picks the
// conditioning, runs step() for the sample and then moves the level follower; prime() puts both
// channels into the state of endless silence.
struct RefWaveNet
{
    WaveNetModelData m;
    // Multiplies both the layer dilations and the 256-sample conditioning period, so both keep
    // their length in seconds when the sample rate is multiplied by the same factor.
    int scale = 1;
    float smoothing = 0.0f;
    float meanSquare[2] { 0.0f, 0.0f };
    // Position within the conditioning period; a new conditioning value is taken when it is 0.
    int phase[2] { 0, 0 };
    int heard[2] { 0, 0 }; // samples since the reset, up to one period
    float cond[2] { 0.08902f, 0.08902f };
    // The model's raw answer to silence at the floor conditioning, found by prime() and subtracted
    // in step() so that silence in gives silence out.
    float offset = 0.0f;
    // [channel][layer]: past layer inputs, oldest first, exactly D frames
    std::vector<std::deque<std::vector<float>>> hist[2];

    // The follower decays by exp (-11.71875 / rate) per sample, a time constant of 1 / 11.71875 s
    // or 4096 samples at 48 kHz, where the factor is about 0.999756. The lower limit of 1 on the
    // rate prevents a division by zero.
    RefWaveNet (const WaveNetModelData& model, int dilationScale, double rate)
        : m (model), scale (dilationScale)
    {
        smoothing = static_cast<float> (std::exp (-11.71875 / std::max (rate, 1.0)));
        prime();
    }

    int C() const { return m.channels; }
    int L() const { return static_cast<int> (m.dilations.size()); }
    // A norm factor of zero or close to it would blow up the input, so it counts as 1. A factor of
    // 0.5 scales the input by 2, and step() multiplies the network's output by the factor again.
    float inScale() const { return m.normFactor > 1.0e-12f ? 1.0f / m.normFactor : 1.0f; }

    // The offset must be 0 before the first step, since step() subtracts it and would otherwise
    // measure against an old value. Both channels have the same weights, input and conditioning,
    // so the output of channel 0 serves as the offset for both. The follower and counters are
    // cleared last, so the next sample starts a new conditioning period.
    void prime()
    {
        offset = 0.0f;
        for (auto& h : hist)
            h.assign (static_cast<size_t> (L()), {});
        const float y = step (0, 0.0f, 0.08902f, true);
        step (1, 0.0f, 0.08902f, true);
        offset = y;
        meanSquare[0] = meanSquare[1] = 0.0f;
        phase[0] = phase[1] = heard[0] = heard[1] = 0;
        cond[0] = cond[1] = 0.08902f;
    }

    // The conditioning holds from one conditioning point to the next (every 256 samples at the
    // model's rate, counted from the reset); the follower moves every sample from silence on,
    // as the running mean square over the first period and as the exponential follower after.
    float conditioningAt (int ch)
    {
        // Root mean square in the network's input scale, held at or above 0.08902, which is
        // therefore the value for silence.
        return std::max (0.08902f, std::sqrt (meanSquare[ch]) * inScale());
    }

    // Returns the output sample (with the offset removed).
    float step (int ch, float x, float condition, bool priming)
    {
        const int Cn = C();
        Vec h (static_cast<size_t> (Cn)), skip (static_cast<size_t> (Cn), 0.0f);
        // Spreads the scaled input sample over the model's channels; h then carries the running
        // layer signal from layer to layer.
        for (int c = 0; c < Cn; ++c)
            h[c] = m.inputProjWeight.data()[c] * (x * inScale()) + m.inputProjBias.data()[c];

        for (int l = 0; l < L(); ++l)
        {
            const int D = m.dilations.data()[l] * scale;
            auto& hl = hist[ch][static_cast<size_t> (l)];
            // Filling the history with the present input makes the older tap equal the current
            // one, as after an endless constant signal. A single priming step per channel
            // therefore settles the layers one after another, without running through the whole
            // receptive field.
            if (priming)
                hl.assign (static_cast<size_t> (D), h);
            // The copy is taken before pop_front() destroys the frame. With exactly D frames
            // stored, the front is the input from D samples ago, and the push after the pop keeps
            // the length at D.
            const Vec old = hl.front();
            hl.pop_front();
            hl.push_back (h);

            const auto& layer = m.layers.data()[l];
            // A gated layer computes two values per channel, the first half for refT and the
            // second for refS; a FiLM layer needs one.
            const int nOut = m.film ? Cn : 2 * Cn;
            Vec z (static_cast<size_t> (nOut));
            for (int o = 0; o < nOut; ++o)
            {
                float acc = layer.convBias.data()[o];
                // Weights are laid out as [output][input][tap], with tap 0 on the delayed frame
                // and tap 1 on the current one. With 8 channels, output 1, input 2, tap 1 is at (1
                // * 8 + 2) * 2 + 1 = 21.
                for (int i = 0; i < Cn; ++i)
                    acc += layer.convWeight.data()[(o * Cn + i) * 2 + 0] * old[i]
                        + layer.convWeight.data()[(o * Cn + i) * 2 + 1] * h[i];
                z[o] = acc;
            }
            Vec next (static_cast<size_t> (Cn));
            if (m.film)
            {
                for (int c = 0; c < Cn; ++c)
                {
                    // The gammas of all layers come first and the betas follow, in the weights as
                    // in the biases. With 3 layers of 8 channels, layer 1, channel 2 has its gamma
                    // at 10 and its beta at (3 + 1) * 8 + 2 = 34.
                    const float gamma = m.filmWeight.data()[l * Cn + c] * condition + m.filmBias.data()[l * Cn + c];
                    const float beta =
                        m.filmWeight.data()[(L() + l) * Cn + c] * condition + m.filmBias.data()[(L() + l) * Cn + c];
                    const float act = refT (gamma * z[c] + beta);
                    // In the FiLM model the activation joins the residual path directly, while the
                    // gated model sends it through the residual projection first. In both, the
                    // skip sum takes the activation itself.
                    next[c] = h[c] + act;
                    skip[c] += act;
                }
            }
            else
            {
                Vec act (static_cast<size_t> (Cn));
                for (int c = 0; c < Cn; ++c)
                {
                    act[c] = refT (z[c]) * refS (z[Cn + c]);
                    skip[c] += act[c];
                }
                for (int o = 0; o < Cn; ++o)
                {
                    float acc = h[o] + layer.resProjBias.data()[o];
                    for (int i = 0; i < Cn; ++i)
                        acc += layer.resProjWeight.data()[o * Cn + i] * act[i];
                    next[o] = acc;
                }
            }
            h = next;
        }

        // The head reads either the sum of the layer activations or the output of the last layer,
        // depending on the model.
        const Vec& f = m.useSkip ? skip : h;
        float y = 0.0f;
        if (m.film)
        {
            y = m.outProjBias;
            for (int c = 0; c < Cn; ++c)
                y += m.outProjWeight.data()[c] * f[c];
        }
        else
        {
            // The gated head is two projections with negative values cut to 0 before each of them,
            // unlike the single linear projection of the FiLM head.
            y = m.outProj2Bias;
            for (int o = 0; o < Cn; ++o)
            {
                float acc = m.outProj1Bias.data()[o];
                for (int i = 0; i < Cn; ++i)
                    acc += m.outProj1Weight.data()[o * Cn + i] * std::max (f[i], 0.0f);
                y += m.outProj2Weight.data()[o] * std::max (acc, 0.0f);
            }
        }
        // The dry sample is added after the norm factor and before the output gain, so the gain
        // applies to both. The offset was measured with the gain included and so comes off last.
        return (y * m.normFactor + x) * m.outputGain - offset;
    }

    void process (int channels, const float* const* in, float* const* out, int n)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int t = 0; t < n; ++t)
            {
                // The conditioning is taken before the sample reaches the follower, so it depends
                // on earlier samples alone and the first period after a reset runs at the floor.
                // The gated model has no conditioning and ignores the 0 passed to step().
                if (m.film && phase[ch] == 0)
                    cond[ch] = conditioningAt (ch);
                const float x = in[ch][t];
                out[ch][t] = step (ch, x, m.film ? cond[ch] : 0.0f, false);
                // For the first period this is a true mean of the squares so far, so it reaches
                // the level without a slow rise from 0: a constant 0.25 gives 0.0625 from the
                // first sample on. The exponential decay then continues from that mean.
                if (heard[ch] < 256 * scale)
                {
                    ++heard[ch];
                    meanSquare[ch] += (x * x - meanSquare[ch]) / static_cast<float> (heard[ch]);
                }
                else
                {
                    meanSquare[ch] = smoothing * meanSquare[ch] + (1.0f - smoothing) * x * x;
                }
                phase[ch] = (phase[ch] + 1) % (256 * scale);
            }
    }
};

// ---------------------------------------------------------------------------------------------

using rindle::test::randomModel;

// The same seed gives the same signal within a build, so tests can build identical inputs for two
// engines. The tone's amplitude moves between 0.3 and 1 times level, from 0.15 to 0.5 with the
// default.
Vec testSignal (int n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    Vec x (static_cast<size_t> (n));
    for (int t = 0; t < n; ++t)
    {
        // A tone whose level moves over the block (so the FiLM conditioning changes), plus noise.
        const float env = level * (0.3f + 0.7f * std::fabs (std::sin (0.0013f * t)));
        x[t] = env * std::sin (0.071f * t) + noise (rng);
    }
    return x;
}

// Starts at 2, not 1: three layers give 2, 4, 8, ten layers end at 1024 and twelve at 4096.
std::vector<int> doubling (int layers)
{
    std::vector<int> d;
    for (int l = 0; l < layers; ++l)
        d.push_back (2 << l);
    return d;
}

// The model goes through its JSON form, so tests that use this also exercise the loader. A null
// table leaves the engine's own choice of kernels. A failed load is recorded as a test failure,
// but the engine is still returned. The scale and the smoothing rate are set after the load.
std::unique_ptr<WaveNetCPU> makeEngine (const WaveNetModelData& m, int block, double rate, int scale,
                                        const rindle::nn::KernelTable* k = nullptr)
{
    auto e = std::make_unique<WaveNetCPU> (WaveNetEngine::Small);
    if (k != nullptr)
        e->useKernels (*k);
    e->prepare (rate, block, 1);
    EXPECT_TRUE (e->loadFromJsonString (rindle::nn::waveNetToJson (m)));
    e->setDilationScale (scale);
    e->setFilmSmoothingRate (rate);
    return e;
}

// Runs over the length of a, so b must be at least as long.
float maxAbsDiff (const Vec& a, const Vec& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, std::fabs (a[i] - b[i]));
    return d;
}

// A null table is skipped, so the tests cover whichever kernel sets kernelsFor() provides here and
// still pass where one is absent.
std::vector<const rindle::nn::KernelTable*> availableKernels()
{
    std::vector<const rindle::nn::KernelTable*> v;
    for (auto isa : { rindle::nn::Isa::Generic, rindle::nn::Isa::Avx2Fma, rindle::nn::Isa::Avx512 })
        if (auto* k = rindle::nn::kernelsFor (isa))
            v.push_back (k);
    return v;
}

// A valid FiLM model with 8 channels and dilations 1, 2, 4 that loads as it stands, so a test can
// break one thing at a time in it.
nlohmann::json smallFilmJson (unsigned seed = 1)
{
    return nlohmann::json::parse (rindle::nn::waveNetToJson (randomModel (true, 8, { 1, 2, 4 }, false, seed)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Inference against the reference

struct RefCase
{
    const char* name;
    bool film;
    int channels;
    std::vector<int> dilations;
    bool skip;
    // Given to both the engine and the reference, and also multiplies the sample rate.
    int scale;
    int block; // prepare() block size
    bool stereo;
};

// Feeds the same stream in the same calls to the engine and the reference, for each combination of
// case and kernel table. The limit of 2.0e-4 leaves room for rounding, since the two need not add
// up their terms in the same order.
TEST (WaveNetEngine, MatchesReferenceAcrossGeometriesScalesAndKernels)
{
    // The cases vary the channel count, the head input and both model kinds, with dilations that
    // are not powers of two among them. In the twelve-layer case the last dilation, 4096, is
    // longer than the 3000 samples run, so its delayed tap reads primed history throughout and
    // checks the priming.
    const std::vector<RefCase> cases = {
        { "small film", true, 8, doubling (10), false, 1, 256, false },
        { "small film stereo x2", true, 8, doubling (10), false, 2, 300, true },
        { "big film skip", true, 16, doubling (12), true, 1, 512, true },
        { "big film skip x8", true, 16, { 2, 4, 8, 16, 32, 64 }, true, 8, 128, false },
        { "odd channels film skip", true, 5, { 1, 3, 7, 2 }, true, 4, 100, true },
        { "twelve channels film", true, 12, { 1, 5, 9 }, false, 1, 64, false },
        { "gated", false, 8, { 1, 2, 4, 8 }, false, 1, 200, true },
        { "gated skip odd", false, 3, { 2, 3 }, true, 2, 64, false },
        { "gated sixteen", false, 16, { 1, 16, 7 }, false, 1, 96, true },
    };

    // Equals the sum of the call lengths below, so each length is used once and the last call is
    // not cut.
    const int n = 3000;
    const auto xl = testSignal (n, 11);
    const auto xr = testSignal (n, 12, 0.8f);
    // Calls of irregular length, some longer than the batch, some not a multiple of the tile.
    const std::vector<int> calls = { 1, 63, 64, 65, 700, 31, 1000, 17, 1059 };

    for (const auto& rc : cases)
    {
        const auto model =
            randomModel (rc.film, rc.channels, rc.dilations, rc.skip, 100u + static_cast<unsigned> (rc.channels));
        for (const auto* k : availableKernels())
        {
            SCOPED_TRACE (std::string (rc.name) + " / " + k->name);
            // The rate grows with the dilation scale, up to 384 kHz for x8, and both sides get the
            // same one so that their followers decay alike.
            const double rate = 48000.0 * rc.scale;
            auto engine = makeEngine (model, rc.block, rate, rc.scale, k);
            RefWaveNet ref (model, rc.scale, rate);

            Vec el (n), er (n), rl (n), rr (n);
            int pos = 0;
            for (size_t i = 0; pos < n; ++i)
            {
                const int len = std::min (calls[i % calls.size()], n - pos);
                const float* rin[2] = { xl.data() + pos, xr.data() + pos };
                float* rout[2] = { rl.data() + pos, rr.data() + pos };
                if (rc.stereo)
                {
                    engine->processStereo (xl.data() + pos, xr.data() + pos, el.data() + pos, er.data() + pos, len);
                    ref.process (2, rin, rout, len);
                }
                else
                {
                    engine->processChannel (xl.data() + pos, el.data() + pos, len);
                    ref.process (1, rin, rout, len);
                }
                pos += len;
            }
            EXPECT_LT (maxAbsDiff (el, rl), 2.0e-4f);
            if (rc.stereo)
            {
                EXPECT_LT (maxAbsDiff (er, rr), 2.0e-4f);
            }

            // The model must actually do something, or the comparison proves little.
            float wet = 0.0f;
            for (int t = 0; t < n; ++t)
                wet = std::max (wet, std::fabs (el[t] - xl[t]));
            EXPECT_GT (wet, 0.002f);
        }
    }
}

TEST (WaveNetEngine, BatchSizeAndInPlaceAndChannelContinuation)
{
    const auto model = randomModel (true, 8, { 1, 2, 4, 8 }, false, 5);
    // A prepared block of 32 is raised to a batch of 64, while 65 is kept as it is and not rounded
    // up.
    EXPECT_EQ (makeEngine (model, 32, 48000.0, 1)->maxBatch, 64);
    EXPECT_EQ (makeEngine (model, 65, 48000.0, 1)->maxBatch, 65);

    // The output depends neither on the block size the engine was prepared for nor on how the
    // calls cut the stream: the conditioning points lie at fixed places of the stream. (It did:
    // each call's batches took the level follower's value at their own start, 27 dB apart at
    // worst here between one 1000-sample call and calls of 1 to 1059 samples.)
    const auto x = testSignal (1000, 3);
    auto engine = makeEngine (model, 256, 48000.0, 1);
    Vec y (1000);
    // A single call longer than the prepared 256, so the engine has to split it. Its output is
    // checked against the reference first, because the exact comparisons below then use it as the
    // standard.
    engine->processChannel (x.data(), y.data(), 1000);
    {
        RefWaveNet ref (model, 1, 48000.0);
        Vec r (1000);
        const float* in[1] = { x.data() };
        float* out[1] = { r.data() };
        ref.process (1, in, out, 1000);
        EXPECT_LT (maxAbsDiff (y, r), 1.0e-4f);
    }
    const std::vector<int> calls = { 1, 63, 64, 65, 7, 300, 31, 17, 1059, 256, 255, 2 };
    for (int prepared : { 64, 100, 256, 500, 4096 })
        for (size_t offset = 0; offset < calls.size(); offset += 5)
        {
            auto other = makeEngine (model, prepared, 48000.0, 1);
            Vec z (1000);
            for (int pos = 0, i = (int) offset; pos < 1000; ++i)
            {
                // The last call is cut to what is left. From entry 0 the first eight calls cover
                // 548 samples, and the 1059 becomes 452.
                const int len = std::min (calls[(size_t) i % calls.size()], 1000 - pos);
                other->processChannel (x.data() + pos, z.data() + pos, len);
                pos += len;
            }
            // Exact equality, not a tolerance: another way of cutting the stream must not change
            // even the rounding.
            EXPECT_EQ (maxAbsDiff (z, y), 0.0f) << "prepared for " << prepared << ", calls from " << offset;
        }

    // In place gives the same as separate buffers.
    auto inPlace = makeEngine (model, 256, 48000.0, 1);
    Vec buf = x;
    inPlace->processChannel (buf.data(), buf.data(), 1000);
    EXPECT_EQ (maxAbsDiff (buf, y), 0.0f);

    // processChannel after processStereo continues the left channel.
    auto a = makeEngine (model, 256, 48000.0, 1);
    auto b = makeEngine (model, 256, 48000.0, 1);
    Vec ya (1000), yb (1000), right (1000), other = testSignal (1000, 9);
    // The right channel gets a different signal, so any leak into the left would show against the
    // engine that has run in mono throughout.
    a->processStereo (x.data(), other.data(), ya.data(), right.data(), 600);
    a->processChannel (x.data() + 600, ya.data() + 600, 400);
    b->processChannel (x.data(), yb.data(), 600);
    b->processChannel (x.data() + 600, yb.data() + 600, 400);
    EXPECT_EQ (maxAbsDiff (ya, yb), 0.0f);
}

// A channel run in a stereo pair gets exactly what it gets alone (with the same calls, which
// set the batches): through irregular calls, when one channel of the pair starts later than
// the other, and when each output buffer is the other channel's input.
TEST (WaveNetEngine, PairedChannelsMatchSeparateRunsExactly)
{
    const int n = 2000;
    const auto xl = testSignal (n, 21);
    const auto xr = testSignal (n, 22, 0.9f);
    const std::vector<int> calls = { 1, 63, 64, 65, 700, 31, 1000, 17 };
    // The small model has dilations around the 64-sample mark and the big one has 70 and 200,
    // which are not powers of two, together with the skip head.
    const std::vector<WaveNetModelData> models = { randomModel (true, 8, { 2, 4, 8, 16, 32, 64, 128 }, false, 31),
                                                   randomModel (true, 16, { 1, 3, 70, 200 }, true, 32) };
    for (const auto& model : models)
    {
        for (const auto* k : availableKernels())
        {
            SCOPED_TRACE (std::string (k->name) + (model.channels == 8 ? " small" : " big"));
            // Runs `process (pos, len)` over [from, n) in the irregular calls.
            auto inCalls = [&] (int from, auto&& process)
            {
                // The list starts from its first entry in each run, so mono and paired runs are
                // cut at the same places.
                for (size_t i = 0; from < n; ++i)
                {
                    const int len = std::min (calls[i % calls.size()], n - from);
                    process (static_cast<size_t> (from), len);
                    from += len;
                }
            };
            // Uses a new engine each time, so one channel's run leaves nothing behind for the
            // other's. Samples before the start position stay 0 in the result.
            auto runMono = [&] (const Vec& x, int from)
            {
                auto e = makeEngine (model, 256, 48000.0, 1, k);
                Vec y (static_cast<size_t> (n), 0.0f);
                inCalls (from, [&] (size_t pos, int len) { e->processChannel (x.data() + pos, y.data() + pos, len); });
                return y;
            };
            const Vec monoL = runMono (xl, 0);
            const Vec monoR = runMono (xr, 0);

            auto paired = makeEngine (model, 256, 48000.0, 1, k);
            Vec pl (static_cast<size_t> (n)), pr (static_cast<size_t> (n));
            inCalls (
                0,
                [&] (size_t pos, int len)
                { paired->processStereo (xl.data() + pos, xr.data() + pos, pl.data() + pos, pr.data() + pos, len); });
            EXPECT_EQ (maxAbsDiff (pl, monoL), 0.0f);
            EXPECT_EQ (maxAbsDiff (pr, monoR), 0.0f);

            // The right channel joins after the left has run alone for one call of 700 samples;
            // in the pair's call each output overwrites the other channel's input.
            auto late = makeEngine (model, 256, 48000.0, 1, k);
            auto alone = makeEngine (model, 256, 48000.0, 1, k);
            Vec ll (static_cast<size_t> (n)), al (static_cast<size_t> (n));
            // Both engines hear the same first 700 samples on the left, so a difference afterwards
            // can come only from the right channel joining.
            late->processChannel (xl.data(), ll.data(), 700);
            alone->processChannel (xl.data(), al.data(), 700);
            alone->processChannel (xl.data() + 700, al.data() + 700, n - 700);
            // Copies are needed because the paired call overwrites both inputs.
            Vec bufL (xl.begin() + 700, xl.end()), bufR (xr.begin() + 700, xr.end());
            // The outputs are crossed: the left result lands in bufR and the right one in bufL.
            // The engine must therefore have read the inputs of a stretch before it writes either
            // output for it.
            late->processStereo (bufL.data(), bufR.data(), bufR.data(), bufL.data(), n - 700);
            std::copy (bufR.begin(), bufR.end(), ll.begin() + 700);
            EXPECT_EQ (maxAbsDiff (ll, al), 0.0f);

            // The right channel of the late engine has heard nothing before sample 700, so it must
            // match a new engine that starts there. This holds only if history, follower and
            // conditioning period are counted per channel.
            auto fresh = makeEngine (model, 256, 48000.0, 1, k);
            Vec rr (static_cast<size_t> (n - 700));
            fresh->processChannel (xr.data() + 700, rr.data(), n - 700);
            EXPECT_EQ (maxAbsDiff (bufL, rr), 0.0f);
        }
    }
}

TEST (WaveNetEngine, ConditioningFollowsTheInputLevel)
{
    auto e = makeEngine (randomModel (true, 8, { 1, 2 }, false, 7, 0.5f), 64, 48000.0, 1);
    const float silence[64] {};
    // On silence the conditioning is exactly the floor.
    EXPECT_EQ (e->updateFilmRms (0, silence, 64), 0.08902f);

    // After a reset the follower starts from silence, so the first conditioning is the floor;
    // over the first 256 samples it is the running mean square of what it heard: a constant
    // 0.25 gives 0.0625, rms 0.25, conditioning 0.25 / 0.5.
    e->reset();
    // The reset restarts the sample count as well as the mean. Without it the 64 silent samples
    // above would count too and the mean would come out at half the value expected here.
    Vec loud (64, 0.25f);
    EXPECT_EQ (e->updateFilmRms (0, loud.data(), 64), 0.08902f);
    EXPECT_NEAR (e->filmMeanSquare[0], 0.0625f, 1.0e-7f);
    // The next call takes the follower's value before it; 64 silent samples halve the mean.
    Vec quiet (64, 0.0f);
    // The mean square of 0.0625 left by the loud block gives 0.25 / 0.5 = 0.5. After this call 64
    // loud and 64 silent samples have been heard, which gives 0.0625 / 2 = 0.03125.
    EXPECT_NEAR (e->updateFilmRms (0, quiet.data(), 64), 0.5f, 1.0e-6f);
    EXPECT_NEAR (e->filmMeanSquare[0], 0.03125f, 1.0e-7f);
    // After the first 256 samples it decays with the 85 ms time constant: 64 samples at 48 kHz.
    Vec rest (128, 0.0f);
    // Completes the first 256 samples, 64 of them loud: 0.0625 * 64 / 256 = 0.015625. From here on
    // the exponential decay applies.
    e->updateFilmRms (0, rest.data(), 128);
    const float warm = e->filmMeanSquare[0];
    EXPECT_NEAR (warm, 0.015625f, 1.0e-7f);
    e->updateFilmRms (0, quiet.data(), 64);
    // The exponent is 64 / 4096 = 0.015625, a factor of about 0.9845, so the mean falls from
    // 0.015625 to about 0.01538.
    EXPECT_NEAR (e->filmMeanSquare[0], warm * static_cast<float> (std::exp (-64.0 * 11.71875 / 48000.0)), 1.0e-7f);
    EXPECT_EQ (e->filmMeanSquare[1], 0.0f); // the other channel is untouched
}

// The follower hears at most +6 dBFS: a burst at +35 dBFS leaves it where a burst at +6 dBFS
// does (it rose to 900 times that, and took a second to come down from it).
TEST (WaveNetEngine, FollowerHearsAtMostSixDecibelsAboveFullScale)
{
    const auto model = randomModel (true, 8, { 1, 2 }, false, 7, 0.5f);
    auto loud = makeEngine (model, 256, 48000.0, 1);
    auto hot = makeEngine (model, 256, 48000.0, 1);
    Vec x (2000, 0.0f), y (2000);
    const auto burst = [&] (float level)
    {
        // 960 samples of burst with the signs in the pattern plus, plus, minus, between stretches
        // of silence. At level 60 the squares are 3600, at level 2 they are 4.
        for (int t = 0; t < 2000; ++t)
            x[(size_t) t] = (t >= 500 && t < 1460) ? ((t % 3 == 2) ? -level : level) : 0.0f;
        return x;
    };
    // The lambda refills the shared x and returns a copy, so the second burst does not change the
    // first.
    auto a = burst (60.0f);
    loud->processChannel (a.data(), y.data(), 2000);
    auto b = burst (2.0f);
    hot->processChannel (b.data(), y.data(), 2000);
    // Exact equality is possible because both bursts look the same to the follower once limited to
    // 2 in size. The mean of such squares can't exceed 2 * 2 = 4.
    EXPECT_EQ (loud->filmMeanSquare[0], hot->filmMeanSquare[0]);
    EXPECT_LE (loud->filmMeanSquare[0], 4.0f);
}

TEST (WaveNetEngine, DilationScaleLimitsAndReset)
{
    auto e = makeEngine (randomModel (true, 8, doubling (10), false, 8), 256, 48000.0, 1);
    struct
    {
        int asked, got;
    } table[] = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 9, 8 }, { -3, 1 }, { 3, 3 } };
    // Requests are held within 1 to 8, and 3 shows that values between the powers of two are
    // accepted. The engine stays the same throughout, so the rows also change the scale of an
    // engine already in use.
    for (auto c : table)
    {
        e->setDilationScale (c.asked);
        EXPECT_EQ (e->dilationScale, c.got) << c.asked;
    }
    e->setDilationScale (2);
    // The scaled dilations come from the model's own, 2 to 1024, and not from those of the
    // previous scale, which was 3: they are 4 to 2048.
    EXPECT_EQ (e->scaledDilations.front(), 4);
    EXPECT_EQ (e->scaledDilations.back(), 2048);

    // Setting the current scale again neither resets nor changes the output.
    const auto model = randomModel (true, 8, { 1, 2, 4 }, false, 9);
    auto a = makeEngine (model, 128, 48000.0, 2);
    auto b = makeEngine (model, 128, 48000.0, 2);
    const auto x = testSignal (600, 10);
    Vec ya (600), yb (600);
    // Both engines first gather history and follower state, so a reset caused by the repeated call
    // would make the second half differ.
    a->processChannel (x.data(), ya.data(), 300);
    b->processChannel (x.data(), yb.data(), 300);
    b->setDilationScale (2);
    a->processChannel (x.data() + 300, ya.data() + 300, 300);
    b->processChannel (x.data() + 300, yb.data() + 300, 300);
    EXPECT_EQ (maxAbsDiff (ya, yb), 0.0f);
}

TEST (WaveNetEngine, NonFiniteInputDoesNotPoisonTheState)
{
    const auto model = randomModel (true, 16, { 1, 2, 4, 8 }, true, 12);
    auto a = makeEngine (model, 128, 48000.0, 1);
    auto b = makeEngine (model, 128, 48000.0, 1);
    auto x = testSignal (2000, 13);
    auto clean = x;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 3; ++i)
    {
        // The bad values sit at samples 100, 400 and 700, and the clean copy has 0 in the same
        // places.
        x[static_cast<size_t> (100 + 300 * i)] = bad[i];
        clean[static_cast<size_t> (100 + 300 * i)] = 0.0f;
    }
    // Its square is beyond the range of a float, about 3.4e38, so a follower that took it
    // unlimited would become infinite.
    x[1500] = 1.0e30f; // absurdly large but finite
    Vec ya (2000), yb (2000);
    a->processChannel (x.data(), ya.data(), 2000);
    for (float v : ya)
        ASSERT_TRUE (std::isfinite (v));
    // A non-finite sample counts as silence; everything before the huge sample is unaffected.
    b->processChannel (clean.data(), yb.data(), 1500);
    for (int t = 0; t < 1500; ++t)
        ASSERT_EQ (ya[t], yb[t]) << t;

    // After the burst the engine still answers silence with silence once it is reset, and its
    // follower holds a finite value.
    EXPECT_TRUE (std::isfinite (a->filmMeanSquare[0]));
    // The reset must clear what the huge sample left in the layer histories, otherwise the output
    // for silence would not return to zero.
    a->reset();
    Vec z (500, 0.0f), out (500);
    a->processChannel (z.data(), out.data(), 500);
    for (float v : out)
        ASSERT_LE (std::fabs (v), 1.0e-6f);
}

TEST (WaveNetEngine, UnloadedWritesNothingAndUnpreparedPassesThrough)
{
    // The output starts at 7, so a write of silence or of the input would both be noticed. The
    // first call finds the engine neither prepared nor loaded, the second prepared but not loaded.
    WaveNetCPU e (WaveNetEngine::Small);
    Vec x (100, 0.3f), y (100, 7.0f);
    e.processChannel (x.data(), y.data(), 100);
    e.prepare (48000.0, 256, 1);
    e.processStereo (x.data(), x.data(), y.data(), y.data(), 100);
    EXPECT_EQ (y[0], 7.0f);
    EXPECT_EQ (y[99], 7.0f);

    WaveNetCPU unprepared (WaveNetEngine::Small);
    ASSERT_TRUE (unprepared.loadFromJsonString (smallFilmJson().dump()));
    // Loaded but not prepared, the engine copies its input to the output, unlike the case without
    // a model above.
    unprepared.processChannel (x.data(), y.data(), 100);
    EXPECT_EQ (y[50], 0.3f);
    // Preparing after the load makes it run the model.
    unprepared.prepare (48000.0, 256, 1);
    unprepared.processChannel (x.data(), y.data(), 100);
    EXPECT_NE (y[50], 0.3f);
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST (WaveNetEngine, FactoryAndNeutralGpuOperations)
{
    // A GPU is asked for, yet each engine reports a CPU backend. The values 7 and -1 also give a
    // plain CPU engine, and 2 gives the LSTM one.
    for (int size : { 0, 1, 2, 7, -1 })
    {
        auto e = WaveNetEngine::create (static_cast<WaveNetEngine::Size> (size), WaveNetEngine::Gpu);
        ASSERT_NE (e, nullptr);
        EXPECT_STREQ (e->backendName(), size == 2 ? "LSTM-CPU" : "CPU");
        EXPECT_FALSE (e->isGpu());
        const auto s = e->gpuStats();
        EXPECT_EQ (s.encodeSeconds, 0.0);
        EXPECT_EQ (s.encodeSecondsMax, 0.0);
        EXPECT_EQ (s.gpuSeconds, 0.0);
        EXPECT_EQ (s.gpuSecondsMax, 0.0);
        EXPECT_EQ (s.frames, 0);
        EXPECT_EQ (s.inFlightMax, 0);
        EXPECT_EQ (s.fenceTimeouts, 0);
        EXPECT_FALSE (s.deviceLost);
        EXPECT_EQ (e->pipelineLatency(), 0);
        EXPECT_EQ (e->underrunCount(), 0u);
        // The flag stays false, so warmUpGpu() has to return by itself. The pipeline frame set
        // afterwards must not add latency either.
        std::atomic<bool> stop { false };
        e->warmUpGpu (300, stop);
        e->setPipelineFrame (1024);
        e->resetGpuStats();
        EXPECT_EQ (e->pipelineLatency(), 0);
    }
    auto big = WaveNetEngine::create (WaveNetEngine::Big, WaveNetEngine::Cpu);
    // The cast is unchecked and relies on create() returning a WaveNetCPU for this size and
    // backend.
    EXPECT_EQ (static_cast<WaveNetCPU&> (*big).modelChannels, 16);
    EXPECT_TRUE (static_cast<WaveNetCPU&> (*big).useSkip);
    EXPECT_EQ (static_cast<WaveNetCPU&> (*big).modelLayers, 12);

    EXPECT_FALSE (WaveNetEngine::metalAvailable());
    EXPECT_FALSE (WaveNetEngine::metalIsStub());
    EXPECT_FALSE (rindle::rindleMetalDeviceAvailable());
    EXPECT_TRUE (rindle::rindleMetalDeviceName().empty());
    const auto& info = rindle::rindleMetalInfo();
    // Compares addresses: both calls must return the same object, not equal copies.
    EXPECT_EQ (&info, &rindle::rindleMetalInfo());
    EXPECT_FALSE (info.present);
    EXPECT_TRUE (info.name.empty() && info.family.empty());
    EXPECT_EQ (info.memoryBytes, 0u);
    EXPECT_EQ (info.deviceCount, 0);
}

// Each case edits a valid model and states whether it still loads. A case expected to load also
// states the channel count the engine must then report.
TEST (WaveNetEngine, MetadataRules)
{
    using json = nlohmann::json;
    struct Case
    {
        const char* what;
        std::function<void (json&)> edit;
        bool loads;
        int channelsAfter; // when it loads
    };
    // Rebuilding the tensors for another channel count keeps the cases about metadata only.
    auto withChannels = [] (json& j, int ch, bool dropKey)
    {
        // Replaces the whole document, so the tensors fit the new channel count and only the
        // metadata can decide the outcome. Without the key the engine has to fall back on its own
        // count.
        j = json::parse (rindle::nn::waveNetToJson (randomModel (true, ch, { 1, 2, 4 }, false, 3)));
        if (dropKey)
            j["__metadata__"].erase ("channels");
    };
    // The engine is a small one, yet 16 channels load into it: its size sets the default count,
    // not a limit. A model type that is not matched exactly is read as gated, and the load then
    // fails on this FiLM file.
    const std::vector<Case> cases = {
        { "valid", [] (json&) {}, true, 8 },
        { "channels 0", [] (json& j) { j["__metadata__"]["channels"] = 0; }, false, 0 },
        { "channels 17", [] (json& j) { j["__metadata__"]["channels"] = 17; }, false, 0 },
        { "channels 1", [&] (json& j) { withChannels (j, 1, false); }, true, 1 },
        { "channels 16 into a small engine", [&] (json& j) { withChannels (j, 16, false); }, true, 16 },
        { "no channels: engine's own", [&] (json& j) { withChannels (j, 8, true); }, true, 8 },
        { "channels as text", [] (json& j) { j["__metadata__"]["channels"] = "8"; }, false, 0 },
        { "no dilations", [] (json& j) { j["__metadata__"].erase ("dilations"); }, false, 0 },
        { "empty dilations", [] (json& j) { j["__metadata__"]["dilations"] = json::array(); }, false, 0 },
        { "dilations not an array", [] (json& j) { j["__metadata__"]["dilations"] = 4; }, false, 0 },
        { "dilation 0",
          [] (json& j) {
              j["__metadata__"]["dilations"] = { 1, 0, 4 };
          },
          false, 0 },
        { "dilation negative",
          [] (json& j) {
              j["__metadata__"]["dilations"] = { 1, -2, 4 };
          },
          false, 0 },
        { "dilation absurd",
          [] (json& j) {
              // Far beyond the range of a 32-bit int, so it has to be turned down before it is
              // converted to one.
              j["__metadata__"]["dilations"] = { 1, 2, 1.0e12 };
          },
          false, 0 },
        { "fractional dilation truncated",
          [] (json& j) {
              // Fractions are cut off, not rounded: 1.9 becomes 1 and 4.2 becomes 4, which are the
              // dilations the model has anyway.
              j["__metadata__"]["dilations"] = { 1.9, 2, 4.2 };
          },
          true, 8 },
        { "no metadata", [] (json& j) { j.erase ("__metadata__"); }, false, 0 },
        { "root not an object",
          [] (json& j) {
              j = json::array ({ 1, 2 });
          },
          false, 0 },
        { "use_skip not boolean", [] (json& j) { j["__metadata__"]["use_skip"] = 1; }, false, 0 },
        { "norm_factor as text", [] (json& j) { j["__metadata__"]["norm_factor"] = "0.5"; }, false, 0 },
        { "model type in other case is gated", [] (json& j) { j["__metadata__"]["model_type"] = "wavenetfilm"; }, false,
          0 },
        { "model type missing is gated", [] (json& j) { j["__metadata__"].erase ("model_type"); }, false, 0 },
        { "flat tensor",
          [] (json& j)
          {
              // The tensor is normally nested with one leaf per innermost array. The flat list has
              // the same numbers in the same order, and the loader accepts it, so the nesting does
              // not matter.
              json f = json::array();
              for (auto& a : j["weights"]["input_proj.weight"])
                  f.push_back (a[0][0]);
              j["weights"]["input_proj.weight"] = f;
          },
          true, 8 },
        { "boolean leaf counts as a number", [] (json& j) { j["weights"]["input_proj.bias"][0] = true; }, true, 8 },
        { "text leaf", [] (json& j) { j["weights"]["input_proj.bias"][0] = "x"; }, false, 0 },
        { "out_proj.bias with three values",
          [] (json& j) {
              // Surplus values are tolerated here, and the check after the loop shows that the
              // first one is used.
              j["weights"]["out_proj.bias"] = { 0.1, 0.2, 0.3 };
          },
          true, 8 },
        { "empty out_proj.bias", [] (json& j) { j["weights"]["out_proj.bias"] = json::array(); }, false, 0 },
        { "missing tensor", [] (json& j) { j["weights"].erase ("convs.1.conv.weight"); }, false, 0 },
        { "tensor too short", [] (json& j) { j["weights"]["convs.2.conv.bias"].erase (0); }, false, 0 },
        { "value beyond single precision", [] (json& j) { j["weights"]["film.bias"][0] = 1.0e39; }, false, 0 },
        { "norm_factor 0", [] (json& j) { j["__metadata__"]["norm_factor"] = 0; }, true, 8 },
    };

    for (const auto& c : cases)
    {
        // A new document and a new engine for each case, so a failed load can't influence the next
        // one.
        json j = smallFilmJson();
        c.edit (j);
        WaveNetCPU e (WaveNetEngine::Small);
        e.prepare (48000.0, 128, 1);
        EXPECT_EQ (e.loadFromJsonString (j.dump()), c.loads) << c.what;
        EXPECT_EQ (e.loaded, c.loads) << c.what;
        if (c.loads)
        {
            EXPECT_EQ (e.modelChannels, c.channelsAfter) << c.what;
        }
    }

    // Defaults and values read.
    json j = smallFilmJson();
    // A norm factor of 0 loads and gives an input scale of 1, the same rule as inScale() in the
    // reference.
    j["__metadata__"]["norm_factor"] = 0;
    // These values are exact in binary, so the bias can be compared with EXPECT_EQ after the
    // conversion from text.
    j["weights"]["out_proj.bias"] = { 0.125, 0.5, 0.75 };
    WaveNetCPU e (WaveNetEngine::Big);
    ASSERT_TRUE (e.loadFromJsonString (j.dump()));
    EXPECT_EQ (e.inputScale, 1.0f);
    EXPECT_EQ (e.outProjBias, 0.125f);
    EXPECT_TRUE (e.filmModel);

    // A model without "channels" takes 16 in a big engine (tensors sized for 16 here).
    json big = nlohmann::json::parse (rindle::nn::waveNetToJson (randomModel (true, 16, { 2, 4 }, true, 4)));
    // The same file loads into the big engine, which assumes 16 channels, and fails in the small
    // one, which assumes 8.
    big["__metadata__"].erase ("channels");
    WaveNetCPU b (WaveNetEngine::Big);
    EXPECT_TRUE (b.loadFromJsonString (big.dump()));
    EXPECT_EQ (b.modelChannels, 16);
    WaveNetCPU s (WaveNetEngine::Small);
    EXPECT_FALSE (s.loadFromJsonString (big.dump())); // 8 channels do not fit tensors of 16

    EXPECT_FALSE (e.loadFromJsonString ("{ not json"));
    EXPECT_FALSE (e.loadFromJsonString (""));
    // Deep nesting is rejected without exhausting the stack.
    EXPECT_FALSE (e.loadFromJsonString (std::string (100000, '[') + std::string (100000, ']')));
}

TEST (WaveNetEngine, FailedLoadLeavesTheEngineAsItWas)
{
    const auto model = randomModel (true, 8, { 1, 2, 4 }, false, 14);
    auto e = makeEngine (model, 128, 48000.0, 1);
    auto twin = makeEngine (model, 128, 48000.0, 1);
    const auto x = testSignal (800, 15);
    Vec ya (800), yb (800);
    // Both engines run halfway first, so there is history and follower state that a failed load
    // could damage.
    e->processChannel (x.data(), ya.data(), 400);
    twin->processChannel (x.data(), yb.data(), 400);

    // Attempts with another geometry that fail late (a bad tensor size, a bad dilation).
    auto other = nlohmann::json::parse (rindle::nn::waveNetToJson (randomModel (true, 16, doubling (12), true, 16)));
    // Shortens a tensor of the last of twelve layers, so the metadata and the earlier layers are
    // valid and the load gets far before it fails.
    other["weights"]["convs.11.conv.bias"].erase (0);
    EXPECT_FALSE (e->loadFromJsonString (other.dump()));
    other = nlohmann::json::parse (rindle::nn::waveNetToJson (randomModel (true, 16, doubling (12), true, 16)));
    other["__metadata__"]["dilations"][3] = 0;
    EXPECT_FALSE (e->loadFromJsonString (other.dump()));

    EXPECT_TRUE (e->loaded);
    EXPECT_EQ (e->modelChannels, 8);
    EXPECT_EQ (e->modelLayers, 3);
    // Going on without a reset shows that not only the weights but also the history, the follower
    // and the conditioning period survived both failed loads. The twin never saw one.
    e->processChannel (x.data() + 400, ya.data() + 400, 400);
    twin->processChannel (x.data() + 400, yb.data() + 400, 400);
    EXPECT_EQ (maxAbsDiff (ya, yb), 0.0f);
}

TEST (WaveNetEngine, ExportForGpu)
{
    auto e = makeEngine (randomModel (true, 8, doubling (10), false, 17), 256, 48000.0, 1);
    Vec flat;
    RindleWnGeom g;
    ASSERT_TRUE (e->exportForGpu (flat, g));
    EXPECT_EQ (g.channels, 8);
    EXPECT_EQ (g.layers, 10);
    EXPECT_EQ (g.skip, 0);
    EXPECT_EQ (g.fixedOne, 1);
    // Input weights, input biases and output weights are 8 each and the output bias is 1. FiLM
    // weights and biases are 2 * 10 * 8 = 160 each, and every layer adds 8 * 8 * 2 = 128
    // convolution weights and 8 biases: 1705 in all.
    EXPECT_EQ (g.total, 8 + 8 + 8 + 1 + 160 + 160 + 10 * (128 + 8));
    EXPECT_EQ (static_cast<int> (flat.size()), g.total);
    for (int l = 0; l < 10; ++l)
        EXPECT_EQ (g.dilations[l], 2 << l);
    // The entries after the model's own layers are zero.
    EXPECT_EQ (g.dilations[10], 0);
    // The re-laid convolution: element (row k * Ch + i, column o) = W[o][i][k].
    const auto& w = e->layerWeights[3].convWeight;
    // Tap 1, input 2, output 5: row 1 * 8 + 2 = 10, and 10 * 8 + 5 = 85 within the layer's
    // weights. The export uses the same layout as the engine's own weights, so both sides take the
    // same index.
    EXPECT_EQ (flat[static_cast<size_t> (g.layerWeightOffsets[3] + (1 * 8 + 2) * 8 + 5)], w[(1 * 8 + 2) * 8 + 5]);
    EXPECT_EQ (flat[static_cast<size_t> (g.outputBiasOffset)], e->outProjBias);

    WaveNetCPU unloaded (WaveNetEngine::Small);
    EXPECT_FALSE (unloaded.exportForGpu (flat, g));
    auto gated = makeEngine (randomModel (false, 4, { 1, 2 }, false, 18), 64, 48000.0, 1);
    // The export covers FiLM models, so a loaded gated one is refused just like an engine without
    // a model.
    EXPECT_FALSE (gated->exportForGpu (flat, g));
}

TEST (WaveNetEngine, ConvolutionIsReLaidByTap)
{
    // Single layer, single channel, hand-made: out = x + T(gamma * (b + w0 * x[t-d] + w1 * x[t]) + beta)
    // with the head reading the layer output. Swapping the two taps must change the response to
    // an impulse at exactly the dilation.
    WaveNetModelData m;
    m.film = true;
    m.channels = 1;
    // The impulse at sample 0 must come back at sample 3 and nowhere else.
    m.dilations = { 3 };
    m.normFactor = 1.0f;
    m.inputProjWeight = { 1.0f };
    m.inputProjBias = { 0.0f };
    m.layers.resize (1);
    m.layers.data()[0].convWeight = { 0.5f, 0.0f }; // W[0][0][tap 0 = older] = 0.5, current = 0
    m.layers.data()[0].convBias = { 0.0f };
    // With zero FiLM weights the conditioning has no effect, so gamma and beta are the biases
    // whatever the input level.
    m.filmWeight = { 0.0f, 0.0f };
    m.filmBias = { 1.0f, 0.0f }; // gamma 1, beta 0
    m.outProjWeight = { 1.0f };
    m.outProjBias = 0.0f;
    auto e = makeEngine (m, 64, 48000.0, 1);
    Vec x (10, 0.0f), y (10);
    x[0] = 0.5f;
    e->processChannel (x.data(), y.data(), 10);
    // Head output = layer output = h + T(0.5 * h[t-3]); plus the dry input.
    EXPECT_NEAR (y[0], 2 * 0.5f, 1.0e-6f);
    // The delayed 0.5 times the weight 0.5 gives 0.25, and refT of that is about 0.2455. With the
    // taps swapped this would appear at sample 0 on top of the 1.0 there, and sample 3 would be
    // silent.
    EXPECT_NEAR (y[3], refT (0.25f), 1.0e-6f);
    EXPECT_NEAR (y[1], 0.0f, 1.0e-6f);
    EXPECT_NEAR (y[4], 0.0f, 1.0e-6f);
}
