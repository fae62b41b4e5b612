// LSTM engine: loading, inference against a plain per-sample implementation of the equations,
// rate adaptation, priming, channel separation and robustness.
#include <gtest/gtest.h>

#include "SkipUnderTsan.h"

#include "dsp/LstmCPU.h"
#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"

#include "RandomModels.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
# include <xmmintrin.h>
#endif

using rindle::LstmCPU;
using rindle::LstmModelData;

namespace
{

// A float vector indexed with the int indices that the equations use.
struct Vec : std::vector<float>
{
    using std::vector<float>::vector;
    Vec (const std::vector<float>& v) : std::vector<float> (v) {}
    // Takes the int loop variables of the equations without a cast at each use. There is no range
    // check, and a negative index would turn into a huge size_t.
    float& operator[] (int i) { return std::vector<float>::operator[] (static_cast<size_t> (i)); }
    const float& operator[] (int i) const { return std::vector<float>::operator[] (static_cast<size_t> (i)); }
};


// Scalar LSTM with a linear output layer that the tests compare the engine with. The constructor
// derives the rate adaptation and primes both channels on silence; after that, step() must be
// called once per sample in time order, because it advances the h and c of its channel.
struct RefLstm
{
    LstmModelData m;
    // Number of square roots that take the forget gate to the power 1/ratio: 1, 2 or 3 for ratios
    // 2, 4 and 8. It is 0 for any other ratio, where fractional tells ratio 1 from the rest.
    int sqrtSteps = 0;
    bool fractional = false;
    float forgetExponent = 1.0f;
    Vec h[2], c[2];
    // Has to stay 0 until priming ends, because step() subtracts it from the outputs that priming
    // measures.
    float offset = 0.0f;

    RefLstm (const LstmModelData& model, int scale) : m (model)
    {
        // Ratio of the running rate to the model's own rate: scale 2 with a 96000 Hz model gives 2
        // * 48000 / 96000 = 1, so no adaptation. Scales below 1 count as 1.
        const double ratio = std::max (scale, 1) * 48000.0 / model.sampleRate;
        forgetExponent = static_cast<float> (1.0 / ratio);
        // The exact comparisons work because whole multiples such as 8 * 48000 / 48000 are exact
        // in double. Ratio 3 matches none of them, so it becomes fractional and takes the pow
        // path.
        sqrtSteps = ratio == 8.0 ? 3 : ratio == 4.0 ? 2 : ratio == 2.0 ? 1 : 0;
        fractional = sqrtSteps == 0 && ratio != 1.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            h[ch].assign (static_cast<size_t> (m.hiddenSize), 0.0f);
            c[ch].assign (static_cast<size_t> (m.hiddenSize), 0.0f);
        }
        // Priming: blocks of 256 zeros until the last output settles.
        float previous = 0.0f, last = 0.0f;
        // Runs at most 200 * 256 = 51200 samples. The test for settling waits for block 2, since
        // before that previous is only its initial 0 and not a measured output.
        for (int block = 1; block <= 200; ++block)
        {
            for (int t = 0; t < 256; ++t)
                last = step (0, 0.0f);
            // Compares the last samples of two successive blocks, 256 samples apart, so a slow
            // drift that hardly shows between neighbouring samples still keeps the loop going.
            if (block >= 2 && std::fabs (last - previous) < 1.0e-9f)
                break;
            previous = last;
        }
        // The settled output for silence becomes the offset, so that later silence gives about 0.
        // Channel 1 did not run during priming and takes over channel 0's state, which leaves both
        // channels starting alike.
        offset = last;
        h[1] = h[0];
        c[1] = c[0];
    }

    static float sigmoid (float v) { return 1.0f / (1.0f + std::exp (-v)); }

    // Advances one channel by one sample. The gate sums are finished first from the previous h,
    // then the cell, the hidden state and the output sum are updated unit by unit.
    float step (int ch, float in)
    {
        const int H = m.hiddenSize;
        // A norm factor of practically zero would blow up the division, so the input then stays
        // unscaled. The output is still multiplied by the factor, so with 0 the network part
        // vanishes and only the direct input remains.
        const float scaleIn = m.normFactor > 1.0e-12f ? 1.0f / m.normFactor : 1.0f;
        const float x = in * scaleIn;
        // Holds four groups of H sums in the order input gate, forget gate, candidate, output
        // gate. For H = 48 these start at 0, 48, 96 and 144. All 4 * H sums must be complete
        // before the second loop, which overwrites the h they read.
        Vec a (static_cast<size_t> (4 * H));
        for (int k = 0; k < 4 * H; ++k)
        {
            float acc = m.weightIh.data()[k] * x + (m.biasIh.data()[k] + m.biasHh.data()[k]);
            for (int j = 0; j < H; ++j)
                acc += m.weightHh.data()[k * H + j] * h[ch][j];
            a[k] = acc;
        }
        float y = m.linBias;
        for (int u = 0; u < H; ++u)
        {
            const float i = sigmoid (a[u]);
            const float f = sigmoid (a[H + u]);
            const float g = std::tanh (a[2 * H + u]);
            const float o = sigmoid (a[3 * H + u]);
            // These defaults leave the ordinary LSTM update in place at ratio 1.
            float fp = f, q = 1.0f;
            if (sqrtSteps > 0 || fractional)
            {
                // Repeated roots give f^(1/ratio): at ratio 4, f = 0.81 becomes 0.9 and then about
                // 0.949. Four steps with that factor decay the cell as much as one step with 0.81.
                if (sqrtSteps > 0)
                    for (int s = 0; s < sqrtSteps; ++s)
                        fp = std::sqrt (fp);
                else
                    fp = std::pow (f, forgetExponent);
                // Scales the new contribution so that ratio steps with steady gates add up to one
                // step at the model's rate. With ratio 2 and f = 0.25, fp is 0.5 and q is 0.5 /
                // 0.75 = 0.667; two steps add 0.667 + 0.5 * 0.667 = 1 times g * i and keep 0.25 of
                // the old cell. As f nears 1 the quotient tends to 1 / ratio, which replaces it
                // before it becomes 0 / 0.
                q = (1.0f - f) > 1.0e-6f ? (1.0f - fp) / (1.0f - f) : forgetExponent;
            }
            // The cell comes first because h is taken from the new cell value, not the old one.
            c[ch][u] = g * i * q + fp * c[ch][u];
            h[ch][u] = std::tanh (c[ch][u]) * o;
            y += m.linWeight.data()[u] * h[ch][u];
        }
        // The network output is brought back to signal level and added to the unscaled input. The
        // offset comes off after the gain, matching the way priming measured it.
        return (y * m.normFactor + in) * m.outputGain - offset;
    }
};

using rindle::test::randomLstm;

// A sine under a slow envelope between 0 and 1, plus noise. The level scales only the sine, so at
// 0.02 the noise with its deviation of 0.03 dominates. The seed makes the signal repeatable, and
// different seeds give the channels different noise.
Vec testSignal (int n, unsigned seed, float level = 0.6f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.03f);
    Vec x (static_cast<size_t> (n));
    for (int t = 0; t < n; ++t)
        x[t] = level * std::sin (0.05f * t) * (0.5f + 0.5f * std::sin (0.002f * t)) + noise (rng);
    return x;
}

// Largest difference at any index of a; b must be at least as long as a. Several tests compare the
// result with exactly 0 to demand identical samples.
float maxAbsDiff (const Vec& a, const Vec& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, std::fabs (a[i] - b[i]));
    return d;
}

// Builds an engine from the model's JSON text, so tests using it go through the loader as well. A
// null table leaves the engine's kernel choice untouched. The scale passed here must be the one
// given to RefLstm for the two outputs to be comparable.
std::unique_ptr<LstmCPU> makeEngine (const LstmModelData& m, int scale, const rindle::nn::KernelTable* k = nullptr)
{
    auto e = std::make_unique<LstmCPU>();
    if (k != nullptr)
        e->useKernels (*k);
    EXPECT_TRUE (e->loadFromJsonString (rindle::nn::lstmToJson (m)));
    e->prepare (48000.0 * scale, 512, 1);
    e->setDilationScale (scale);
    return e;
}

} // namespace

TEST (LstmEngine, MatchesReferenceAtEveryRateAndKernel)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    const int n = 4000;
    const auto xl = testSignal (n, 1);
    const auto xr = testSignal (n, 2, 0.9f);
    // 1 and 96 are the ends of the range of hidden sizes the loader test covers. 20 is not a
    // multiple of 8 or 16, the float counts of AVX2 and AVX-512 registers, so whole registers
    // leave a remainder.
    for (int H : { 48, 20, 96, 1 })
    {
        const auto model = randomLstm (H, 30u + static_cast<unsigned> (H));
        for (int scale : { 1, 2, 3, 4, 8 })
        {
            // One reference run per model and scale serves as the yardstick for the kernels tried
            // below.
            RefLstm ref (model, scale);
            Vec rl (n), rr (n);
            for (int t = 0; t < n; ++t)
            {
                rl[t] = ref.step (0, xl[t]);
                rr[t] = ref.step (1, xr[t]);
            }
            for (auto isa : { rindle::nn::Isa::Generic, rindle::nn::Isa::Avx2Fma, rindle::nn::Isa::Avx512 })
            {
                const auto* k = rindle::nn::kernelsFor (isa);
                // A null table means this instruction set cannot be used here, so it is skipped
                // rather than failed.
                if (k == nullptr)
                    continue;
                SCOPED_TRACE ("H " + std::to_string (H) + " scale " + std::to_string (scale) + " " + k->name);
                auto e = makeEngine (model, scale, k);
                Vec el (n), er (n);
                // Cuts the signal into 12 blocks of 333 and a last one of 4, so the state has to
                // carry over block edges and a very short block occurs too.
                for (int pos = 0; pos < n; pos += 333)
                {
                    const int len = std::min (333, n - pos);
                    e->processStereo (xl.data() + pos, xr.data() + pos, el.data() + pos, er.data() + pos, len);
                }
                EXPECT_LT (maxAbsDiff (el, rl), 1.0e-4f);
                EXPECT_LT (maxAbsDiff (er, rr), 1.0e-4f);
                // Guards the comparison itself: if the network added next to nothing to the input,
                // engine and reference would agree without saying much about the LSTM.
                float wet = 0.0f;
                for (int t = 0; t < n; ++t)
                    wet = std::max (wet, std::fabs (el[t] - xl[t]));
                EXPECT_GT (wet, 0.01f);
            }
        }
    }
}

// Gate pre-activations far beyond the range where the activations saturate (the exponential's
// argument limits and its rounding of the exponent), on every kernel, mono and paired.
TEST (LstmEngine, SaturatedGatesMatchTheReference)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    auto model = randomLstm (48, 77);
    // Only the input weights grow; the biases and recurrent weights stay as they were, so the
    // input signal is what pushes the gate sums outwards.
    for (auto& w : model.weightIh)
        w *= 60.0f;
    const int n = 2000;
    const auto xl = testSignal (n, 4, 3.0f);
    const auto xr = testSignal (n, 5, 0.02f);
    RefLstm ref (model, 1);
    Vec rl (n), rr (n);
    float widest = 0.0f;
    for (int t = 0; t < n; ++t)
    {
        rl[t] = ref.step (0, xl[t]);
        rr[t] = ref.step (1, xr[t]);
        // Tracks just the input term of gate row 0, x * weight / normFactor, leaving out bias and
        // recurrence. The assertion below stops the test if the signal and model no longer reach
        // the saturated range.
        widest = std::max (widest, std::fabs (xl[t] * model.weightIh[0] / model.normFactor));
    }
    ASSERT_GT (widest, 200.0f); // the input alone drives the gates past every limit
    for (auto isa : { rindle::nn::Isa::Generic, rindle::nn::Isa::Avx2Fma, rindle::nn::Isa::Avx512 })
    {
        const auto* k = rindle::nn::kernelsFor (isa);
        if (k == nullptr)
            continue;
        SCOPED_TRACE (k->name);
        auto paired = makeEngine (model, 1, k);
        auto mono = makeEngine (model, 1, k);
        Vec el (n), er (n), em (n);
        paired->processStereo (xl.data(), xr.data(), el.data(), er.data(), n);
        mono->processChannel (xl.data(), em.data(), n);
        EXPECT_LT (maxAbsDiff (el, rl), 1.0e-4f);
        EXPECT_LT (maxAbsDiff (er, rr), 1.0e-4f);
        // Paired and mono passes on the same kernel have to agree to the last bit, whereas the
        // reference gets a tolerance because its arithmetic differs from the kernels'.
        EXPECT_EQ (maxAbsDiff (em, el), 0.0f);
    }
}

TEST (LstmEngine, DilationScaleSelectsTheRateAdaptation)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    auto e = makeEngine (randomLstm (16, 7), 1);
    EXPECT_EQ (e->sqrtSteps, 0);
    EXPECT_FALSE (e->fractionalRate);

    // Scale 1 again: no change and no reset (the state carries on).
    const auto x = testSignal (500, 8);
    Vec y (500);
    e->processChannel (x.data(), y.data(), 500);
    // Snapshot of the running state, taken after 500 samples have moved it, so that an unwanted
    // reset in the next two calls would show.
    const auto h = e->state[0].h;
    e->setDilationScale (1);
    // Scale 0 counts as 1, so the ratio stays the same and the state must survive.
    e->setDilationScale (0);
    EXPECT_EQ (e->state[0].h, h);
    EXPECT_EQ (e->rateRatio, 1.0);

    struct
    {
        int scale;
        int steps;
        bool fractional;
        float exponent;
    } table[] = {
        { 2, 1, false, 0.5f },       { 4, 2, false, 0.25f }, { 8, 3, false, 0.125f },
        { 3, 0, true, 1.0f / 3.0f }, { 1, 0, false, 1.0f },
    };
    // The order of the table matters: the ratio goes from 1 to 2, 4, 8, 3 and back to 1, so each
    // entry is a real change and has to trigger the reset.
    for (auto c : table)
    {
        // Moves the state away from its primed values first; otherwise the equality checks below
        // would hold even without a reset.
        e->processChannel (x.data(), y.data(), 500);
        e->setDilationScale (c.scale);
        EXPECT_EQ (e->sqrtSteps, c.steps) << c.scale;
        EXPECT_EQ (e->fractionalRate, c.fractional) << c.scale;
        EXPECT_FLOAT_EQ (e->forgetExponent, c.exponent) << c.scale;
        // A new ratio resets both channels to the primed state.
        EXPECT_EQ (e->state[0].h, e->primedH) << c.scale;
        EXPECT_EQ (e->state[1].c, e->primedC) << c.scale;
    }

    // A model made at 96 kHz runs at ratio 1 at scale 2.
    auto hi = makeEngine (randomLstm (16, 9, 96000), 2);
    EXPECT_EQ (hi->rateRatio, 1.0);
    EXPECT_EQ (hi->sqrtSteps, 0);
    EXPECT_FALSE (hi->fractionalRate);
}

TEST (LstmEngine, ChannelsAreIndependent)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    const auto model = randomLstm (48, 10);
    auto stereo = makeEngine (model, 1);
    auto mono = makeEngine (model, 1);
    const auto x = testSignal (1500, 11);
    Vec z (1500, 0.0f), l (1500), r (1500), m (1500);
    stereo->processStereo (x.data(), x.data(), l.data(), r.data(), 1500);
    // Equal input on both sides must give bit-identical output, so neither side of the paired pass
    // may compute differently.
    EXPECT_EQ (maxAbsDiff (l, r), 0.0f);
    // Brings the stereo engine back to its starting state, which makes the next pass comparable
    // with the freshly built mono engine.
    stereo->reset();
    stereo->processStereo (x.data(), z.data(), l.data(), r.data(), 1500);
    mono->processChannel (x.data(), m.data(), 1500);
    EXPECT_EQ (maxAbsDiff (l, m), 0.0f);
    // The right channel got silence while the left played. Its output must stay near 0, the level
    // left once the silence offset is taken off, so leakage from the left would show here.
    for (float v : r)
        ASSERT_LE (std::fabs (v), 1.0e-6f);
}

TEST (LstmEngine, LoaderRules)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    using json = nlohmann::json;
    // One edit to an otherwise valid model document, and whether the loader must still accept the
    // result.
    struct Case
    {
        const char* what;
        std::function<void (json&)> edit;
        bool loads;
    };
    // Replaces the whole document instead of only hidden_size, since the tensors must have the
    // matching number of values for the load to succeed.
    auto rebuild = [] (json& j, int H) { j = json::parse (rindle::nn::lstmToJson (randomLstm (H, 12))); };
    const std::vector<Case> cases = {
        { "valid", [] (json&) {}, true },
        { "model_type missing", [] (json& j) { j["__metadata__"].erase ("model_type"); }, false },
        { "model_type other", [] (json& j) { j["__metadata__"]["model_type"] = "GRU"; }, false },
        { "model_type other case", [] (json& j) { j["__metadata__"]["model_type"] = "lstm"; }, false },
        { "input_size 2", [] (json& j) { j["__metadata__"]["input_size"] = 2; }, false },
        { "num_layers 2", [] (json& j) { j["__metadata__"]["num_layers"] = 2; }, false },
        { "input_size absent", [] (json& j) { j["__metadata__"].erase ("input_size"); }, true },
        { "hidden_size 0", [] (json& j) { j["__metadata__"]["hidden_size"] = 0; }, false },
        { "hidden_size 97", [] (json& j) { j["__metadata__"]["hidden_size"] = 97; }, false },
        { "hidden_size absent", [] (json& j) { j["__metadata__"].erase ("hidden_size"); }, false },
        { "hidden_size 96", [&] (json& j) { rebuild (j, 96); }, true },
        { "hidden_size as text", [] (json& j) { j["__metadata__"]["hidden_size"] = "8"; }, false },
        { "sample_rate 0", [] (json& j) { j["__metadata__"]["sample_rate"] = 0; }, false },
        { "sample_rate absent", [] (json& j) { j["__metadata__"].erase ("sample_rate"); }, true },
        { "no metadata", [] (json& j) { j.erase ("__metadata__"); }, false },
        { "metadata not an object", [] (json& j) { j["__metadata__"] = 3; }, false },
        { "recurrent weights flat",
          [] (json& j)
          {
              // Joins the rows into one plain list in the same order; the loader has to accept
              // this form as well as the nested one.
              json f = json::array();
              for (auto& row : j["weights"]["lstm.weight_hh_l0"])
                  for (auto& v : row)
                      f.push_back (v);
              j["weights"]["lstm.weight_hh_l0"] = f;
          },
          true },
        { "recurrent weights one too many", [] (json& j) { j["weights"]["lstm.weight_hh_l0"][0].push_back (0.0); },
          false },
        { "missing tensor", [] (json& j) { j["weights"].erase ("lstm.bias_hh_l0"); }, false },
        { "boolean leaf", [] (json& j) { j["weights"]["linear.weight"][0][0] = true; }, false },
        { "empty linear.bias", [] (json& j) { j["weights"]["linear.bias"] = json::array(); }, false },
        { "linear.bias with two values",
          [] (json& j) {
              // The surplus second value is tolerated. The check on bLin further down shows that
              // the first one is used.
              j["weights"]["linear.bias"] = { 0.25, 9.0 };
          },
          true },
        { "norm_factor 0", [] (json& j) { j["__metadata__"]["norm_factor"] = 0.0; }, true },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh valid document, so edits do not pile up. The engine is new
        // as well, because a failed load keeps an earlier model and loaded would then stay true.
        json j = json::parse (rindle::nn::lstmToJson (randomLstm (48, 12)));
        c.edit (j);
        LstmCPU e;
        EXPECT_EQ (e.loadFromJsonString (j.dump()), c.loads) << c.what;
        EXPECT_EQ (e.loaded, c.loads) << c.what;
    }

    // The 48-unit recurrent matrix nested as 48 rows of 192 values: only the count matters.
    auto model = randomLstm (48, 13);
    json j = json::parse (rindle::nn::lstmToJson (model));
    json rows = json::array();
    const auto& w = model.weightHh;
    // 48 rows of 192 hold the same 9216 values as 192 rows of 48, and reading them row by row
    // gives the same sequence.
    for (int r = 0; r < 48; ++r)
        rows.push_back (Vec (w.begin() + r * 192, w.begin() + (r + 1) * 192));
    j["weights"]["lstm.weight_hh_l0"] = rows;
    LstmCPU e;
    ASSERT_TRUE (e.loadFromJsonString (j.dump()));
    EXPECT_EQ (e.hiddenSize, 48);

    // Loads again into the engine that already holds a model, so the checks below also show that a
    // successful load replaces the earlier values.
    j["weights"]["linear.bias"] = { 0.25, 9.0 };
    j["__metadata__"]["norm_factor"] = 0.0;
    ASSERT_TRUE (e.loadFromJsonString (j.dump()));
    EXPECT_EQ (e.bLin, 0.25f);
    // A norm factor of 0 gives an input scale of 1, the same fallback that RefLstm::step uses.
    EXPECT_EQ (e.inputScale, 1.0f);
    // The loader folds the two bias tensors into one sum per gate row.
    EXPECT_EQ (e.gateBias[5], model.biasIh.data()[5] + model.biasHh.data()[5]);
    // Transposed recurrent weights: entry (j, k) is the weight of unit j into gate row k.
    EXPECT_EQ (e.wHhT[3 * 192 + 100], model.weightHh.data()[100 * 48 + 3]);
}

TEST (LstmEngine, UnloadedWritesNothingAndFailedLoadKeepsTheModel)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    LstmCPU empty;
    // The 3.0 in y is a marker: it must still be there after both calls, which shows that an
    // engine without a model leaves the output buffer alone.
    Vec x (64, 0.5f), y (64, 3.0f);
    empty.prepare (48000.0, 64, 1);
    empty.processChannel (x.data(), y.data(), 64);
    empty.processStereo (x.data(), x.data(), y.data(), y.data(), 64);
    EXPECT_EQ (y[10], 3.0f);

    const auto model = randomLstm (24, 14);
    // Two identical engines play the same signal, but only the first suffers a failed load
    // halfway. Equal second halves prove that its running state survived, not just its weights.
    auto a = makeEngine (model, 1);
    auto b = makeEngine (model, 1);
    const auto s = testSignal (600, 15);
    Vec ya (600), yb (600);
    a->processChannel (s.data(), ya.data(), 300);
    b->processChannel (s.data(), yb.data(), 300);
    auto bad = nlohmann::json::parse (rindle::nn::lstmToJson (randomLstm (48, 16)));
    // Leaves 47 output weights for 48 units. The model also differs from the loaded one in hidden
    // size, so a partly applied load would show in hiddenSize.
    bad["weights"]["linear.weight"][0].erase (0);
    EXPECT_FALSE (a->loadFromJsonString (bad.dump()));
    EXPECT_TRUE (a->loaded);
    EXPECT_EQ (a->hiddenSize, 24);
    a->processChannel (s.data() + 300, ya.data() + 300, 300);
    b->processChannel (s.data() + 300, yb.data() + 300, 300);
    EXPECT_EQ (maxAbsDiff (ya, yb), 0.0f);
}

TEST (LstmEngine, KeepsItsOwnDenormalModeAndSurvivesNonFiniteInput)
{
    RINDLE_SINGLE_THREADED_NUMERIC_CHECK();
    auto e = makeEngine (randomLstm (48, 17), 1);
    auto x = testSignal (1000, 18);
    // Puts a NaN, an infinity and a huge finite value into one block; the samples after them must
    // come out finite too, so nothing may stick in the recurrent state.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    x[300] = -1.0e35f;
    Vec y (1000);
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned before = _mm_getcsr();
    _mm_setcsr (before | 0x8040u); // the block path runs with FTZ and DAZ on
    e->processChannel (x.data(), y.data(), 1000);
    // Compares the whole control register, including its sticky exception flags, so the engine
    // must restore it completely. A failed EXPECT lets the test go on, so the caller's original
    // mode is still put back on the next line.
    EXPECT_EQ (_mm_getcsr(), before | 0x8040u);
    _mm_setcsr (before);
#else
    e->processChannel (x.data(), y.data(), 1000);
#endif
    for (float v : y)
        ASSERT_TRUE (std::isfinite (v));
    // After a reset silence must read as about 0 again, without traces of the extreme samples.
    e->reset();
    Vec z (500, 0.0f);
    e->processChannel (z.data(), y.data(), 500);
    for (int t = 0; t < 500; ++t)
        ASSERT_LE (std::fabs (y[t]), 1.0e-6f);
}

// The walk direction of the recurrent weights follows each channel's sample count, so the
// output is the same however the samples are cut into blocks, and the two-channel pass gives
// each channel exactly what the one-channel pass gives it.
TEST (LstmEngine, OutputDoesNotDependOnBlockSplitOrPairing)
{
    const auto model = randomLstm (48, 21);
    const int n = 3001;
    const auto x = testSignal (n, 3);
    auto whole = makeEngine (model, 1);
    Vec ref (n);
    whole->processChannel (x.data(), ref.data(), n);

    // 1, 7 and 333 make blocks begin at both odd and even sample counts, while 256 keeps to even
    // ones. With 3001 samples, the sizes above 1 end in a short block: 5, 185 and 4 samples.
    for (int block : { 1, 7, 256, 333 })
    {
        auto split = makeEngine (model, 1);
        auto paired = makeEngine (model, 1);
        Vec y (n), l (n), r (n);
        for (int pos = 0; pos < n; pos += block)
        {
            const int len = std::min (block, n - pos);
            split->processChannel (x.data() + pos, y.data() + pos, len);
            paired->processStereo (x.data() + pos, x.data() + pos, l.data() + pos, r.data() + pos, len);
        }
        for (int t = 0; t < n; ++t)
        {
            // Exact equality is intended: adding floats in another order can change the last bits,
            // so a walk direction that restarted with the block would show up here.
            ASSERT_EQ (y[t], ref[t]) << "block " << block << " sample " << t;
            ASSERT_EQ (l[t], ref[t]) << "block " << block << " sample " << t;
            ASSERT_EQ (r[t], ref[t]) << "block " << block << " sample " << t;
        }
    }
}

// Engines of several instances load the same model text at once (each instance loads the
// same embedded models): the parsed model they share is built once, safely, and every engine
// ends up primed identically.
TEST (LstmEngineThreads, ConcurrentLoadsOfOneModelAgree)
{
    const std::string texts[] = { rindle::nn::lstmToJson (randomLstm (48, 41)),
                                  rindle::nn::lstmToJson (randomLstm (48, 42)) };
    constexpr int kThreads = 6;
    // Sized before the threads start, so each thread writes only its own slot and the vector does
    // not move while they run. The lambda takes i by value because the loop goes on changing it.
    std::vector<std::unique_ptr<LstmCPU>> engines (kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back (
            [&, i]
            {
                engines[(size_t) i] = std::make_unique<LstmCPU>();
                EXPECT_TRUE (engines[(size_t) i]->loadFromJsonString (texts[i % 2]));
            });
    // The engines may be read only after the joins, which make the threads' writes visible here.
    for (auto& t : threads)
        t.join();
    // Engines 0 and 1 stand for the two models: 2 and 4 are compared with 0, 3 and 5 with 1.
    for (int i = 2; i < kThreads; ++i)
    {
        const auto& a = *engines[(size_t) (i % 2)];
        const auto& b = *engines[(size_t) i];
        EXPECT_EQ (a.silenceOffset, b.silenceOffset);
        EXPECT_TRUE (std::equal (a.primedH.begin(), a.primedH.end(), b.primedH.begin()));
        EXPECT_TRUE (std::equal (a.primedC.begin(), a.primedC.end(), b.primedC.begin()));
    }
    // The two models must stay distinct; handing one shared model to every engine would pass the
    // comparisons above but fail here.
    EXPECT_NE (engines[0]->silenceOffset, engines[1]->silenceOffset);
}
