/*
 * Runs a small dilated convolution network over a block of samples and computes the loss gradient
 * by hand-written back-propagation. All weights sit in the one vector params, cut into blocks by
 * the offsets set in the constructor; a gradient vector uses the same layout and must have the
 * same size. run() picks the width-specific runC, whose forward half fills H, Z and S and whose
 * backward half relies on them, so both halves must use the same formulas. These buffers are
 * members, so one trainer can serve only one run() at a time. engineConditioning produces
 * per-sample level values in the form run() takes as cond.
 */
#include "WaveNetTrainer.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace builder
{
namespace
{
// Lower limit of the conditioning and also the conditioning used for the silence frame. Both uses
// must stay the same number, because a follower fed only zeros sits on this floor.
constexpr float kConditioningFloor = 0.08902f;

// Rational approximation of tanh: near 0 it returns about u, and at u = 3 it gives 3 * 36 / 108 =
// 1 exactly. A change here must be mirrored in ratTanhDeriv, or the backward pass no longer
// matches the forward pass.
inline float ratTanh (float u)
{
    if (u > 4.0f)
        return 1.0f;
    if (u < -4.0f)
        return -1.0f;
    const float u2 = u * u;
    return u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
}

// d/du of u (u^2 + 27) / (9 u^2 + 27) = (u^2 - 9)^2 / (9 (u^2 + 3)^2); 0 where clamped.
inline float ratTanhDeriv (float u)
{
    if (u > 4.0f || u < -4.0f)
        return 0.0f;
    const float u2 = u * u;
    const float a = u2 - 9.0f, b = u2 + 3.0f;
    return (a * a) / (9.0f * b * b);
}
} // namespace

// Gives one value per batch, held across it. Every batch after the first takes its value from the
// level reached before it and only then updates that level. With a batch of 64, samples 0..63 use
// their own mean square and 64..127 still use that same figure; from 128 on the smoothed level
// shows. batch must be positive, or the loop does not advance; n of 0 or less gives an empty
// result.
std::vector<float> engineConditioning (const float* x, int n, int batch, float normFactor, double rate)
{
    std::vector<float> cond (static_cast<size_t> (std::max (n, 0)));
    // At 48 kHz the exponent is -1/4096, so the level decays with a time constant of 4096 samples;
    // dividing by rate keeps that time the same in seconds.
    const float a = static_cast<float> (std::exp (-11.71875 / std::max (rate, 1.0)));
    const float inputScale = normFactor > 1e-12f ? 1.0f / normFactor : 1.0f;
    // A negative level marks the first batch; a real mean square cannot be negative.
    float m = -1.0f;
    for (int s = 0; s < n; s += batch)
    {
        const int len = std::min (batch, n - s);
        float c;
        if (m < 0.0f)
        {
            double sum = 0.0;
            for (int t = 0; t < len; ++t)
                sum += static_cast<double> (x[s + t]) * x[s + t];
            m = static_cast<float> (sum / len);
            c = std::max (kConditioningFloor, std::sqrt (m) * inputScale);
        }
        else
        {
            c = std::max (kConditioningFloor, std::sqrt (m) * inputScale);
            for (int t = 0; t < len; ++t)
            {
                const float x2 = x[s + t] * x[s + t];
                m = (m - x2) * a + x2;
            }
            // Keeps m out of the negative range, which would send the next batch down the
            // first-batch branch.
            m = m >= 0.0f ? m : 0.0f;
        }
        std::fill (cond.begin() + s, cond.begin() + s + len, c);
    }
    return cond;
}

// Lays out params block by block and fills it with seeded random values. The FiLM blocks hold the
// scales of all layers first, then the shifts of all layers. With 8 channels and 10 layers: oConv
// = 16, oConvB = 1296, oFilmW = 1376, oFilmB = 1536, oOutW = 1696, oOutB = 1704, so 1705 values in
// all. Other widths throw because runC is instantiated only for 8 and 16.
WaveNetTrainer::WaveNetTrainer (const WnConfig& config, uint64_t seed) : cfg (config)
{
    if (cfg.channels != 8 && cfg.channels != 16)
        throw std::runtime_error ("the trainer handles 8 or 16 channels");
    const int C = cfg.channels;
    L = static_cast<int> (cfg.dilations.size());
    const size_t c = static_cast<size_t> (C), l = static_cast<size_t> (L);
    oInW = 0;
    oInB = c;
    oConv = 2 * c;
    oConvB = oConv + l * 2 * c * c;
    oFilmW = oConvB + l * c;
    oFilmB = oFilmW + 2 * l * c;
    oOutW = oFilmB + 2 * l * c;
    oOutB = oOutW + c;
    params.assign (oOutB + 1, 0.0f);

    Rng r (seed);
    for (size_t i = 0; i < c; ++i)
    {
        params[oInW + i] = static_cast<float> (r.normal());
        params[oInB + i] = static_cast<float> (0.1 * r.normal());
    }
    // Each convolution output sums 2 * C inputs, so dividing by the root of that count keeps its
    // spread independent of the width: 0.7 / 4 = 0.175 for 8 channels.
    const double convStd = 0.7 / std::sqrt (2.0 * C);
    for (size_t i = 0; i < l * 2 * c * c; ++i)
        params[oConv + i] = static_cast<float> (convStd * r.normal());
    for (size_t i = 0; i < l * c; ++i)
        params[oConvB + i] = static_cast<float> (0.05 * r.normal());
    for (size_t i = 0; i < 2 * l * c; ++i)
    {
        // The first half are scales, with bias 1, the second half shifts, with bias 0, so each
        // layer begins close to an unmodulated ratTanh.
        const bool gamma = i < l * c;
        params[oFilmW + i] = static_cast<float> (0.2 * r.normal());
        params[oFilmB + i] = gamma ? 1.0f : 0.0f;
    }
    // Tiny output weights make the untrained prediction almost equal to the input.
    for (size_t i = 0; i < c; ++i)
        params[oOutW + i] = static_cast<float> (1e-3 * r.normal());
    params[oOutB] = 0.0f;
}

// Each layer looks back by its dilation, so the sum is the number of past samples that reach an
// output, not counting the current one: dilations 1, 2, 4 give 7.
int WaveNetTrainer::receptiveField() const
{
    int r = 0;
    for (int d : cfg.dilations)
        r += d;
    return r;
}

// Works as long as values stay small enough for ratTanh to act as the identity; larger signals are
// compressed. Dilations 2 and 4 multiply out to (1 + p^2 z^-2)(1 + p^4 z^-4), which weights lags
// 0, 2, 4 and 6 by 1, p^2, p^4 and p^6.
void WaveNetTrainer::seedLeakyIntegrator (double pole, float inputGain, float headWeight)
{
    const size_t C = static_cast<size_t> (cfg.channels);
    params[oInW] = inputGain;
    params[oInB] = 0.0f;
    for (size_t l = 0; l < static_cast<size_t> (L); ++l)
    {
        // File layout [out][in][tap], tap 0 the older sample: output channel 0 reads only the
        // older tap of channel 0.
        float* w = &params[oConv + l * 2 * C * C];
        for (size_t i = 0; i < C; ++i)
            for (size_t k = 0; k < 2; ++k)
                w[i * 2 + k] = 0.0f;
        w[0] = static_cast<float> (std::pow (pole, cfg.dilations[l]));
        params[oConvB + l * C] = 0.0f;
        // Zero weights with scale 1 and shift 0 make channel 0 ignore the conditioning.
        params[oFilmW + l * C] = 0.0f;
        params[oFilmB + l * C] = 1.0f;
        params[oFilmW + (static_cast<size_t> (L) + l) * C] = 0.0f;
        params[oFilmB + (static_cast<size_t> (L) + l) * C] = 0.0f;
    }
    params[oOutW] = headWeight;
}

// The blocks of params already have the model's weight order, so each field is a plain copy of one
// stretch.
rindle::WaveNetModelData WaveNetTrainer::toModel() const
{
    rindle::WaveNetModelData m;
    const size_t c = static_cast<size_t> (cfg.channels);
    m.film = true;
    m.channels = cfg.channels;
    m.dilations = cfg.dilations;
    m.useSkip = cfg.skip;
    m.normFactor = cfg.normFactor;
    m.outputGain = 1.0f;
    auto span = [&] (size_t off, size_t n) {
        return std::vector<float> (params.begin() + static_cast<long> (off),
                                   params.begin() + static_cast<long> (off + n));
    };
    m.inputProjWeight = span (oInW, c);
    m.inputProjBias = span (oInB, c);
    m.layers.resize (static_cast<size_t> (L));
    for (size_t l = 0; l < static_cast<size_t> (L); ++l)
    {
        m.layers[l].convWeight = span (oConv + l * 2 * c * c, 2 * c * c);
        m.layers[l].convBias = span (oConvB + l * c, c);
    }
    m.filmWeight = span (oFilmW, 2 * static_cast<size_t> (L) * c);
    m.filmBias = span (oFilmB, 2 * static_cast<size_t> (L) * c);
    m.outProjWeight = span (oOutW, c);
    m.outProjBias = params[oOutB];
    return m;
}

// Geometry is compared first, so a model of another shape is rejected before params is touched.
// put() then checks each block's length before copying, and the && chain stops at the first
// mismatch.
bool WaveNetTrainer::fromModel (const rindle::WaveNetModelData& m)
{
    const size_t c = static_cast<size_t> (cfg.channels), l = static_cast<size_t> (L);
    if (! m.film || m.channels != cfg.channels || m.dilations != cfg.dilations || m.useSkip != cfg.skip
        || m.layers.size() != l)
        return false;
    auto put = [&] (size_t off, const std::vector<float>& v, size_t n)
    {
        if (v.size() != n)
            return false;
        std::copy (v.begin(), v.end(), params.begin() + static_cast<long> (off));
        return true;
    };
    bool ok = put (oInW, m.inputProjWeight, c) && put (oInB, m.inputProjBias, c)
        && put (oFilmW, m.filmWeight, 2 * l * c) && put (oFilmB, m.filmBias, 2 * l * c)
        && put (oOutW, m.outProjWeight, c);
    for (size_t i = 0; ok && i < l; ++i)
        ok = put (oConv + i * 2 * c * c, m.layers[i].convWeight, 2 * c * c)
            && put (oConvB + i * c, m.layers[i].convBias, c);
    params[oOutB] = m.outProjBias;
    return ok;
}

// The constructor admits 8 or 16 channels only, so anything but 8 is 16. A compile-time width
// gives the inner loops fixed trip counts.
double WaveNetTrainer::run (const float* x, const float* cond, const float* target, int T, int P, double norm,
                            std::vector<float>* grad, float* pred, const float* predGrad)
{
    return cfg.channels == 8 ? runC<8> (x, cond, target, T, P, norm, grad, pred, predGrad)
                             : runC<16> (x, cond, target, T, P, norm, grad, pred, predGrad);
}

// Forward pass over T samples, then, if both grad and target are given, the backward pass. P is
// the first sample that counts towards the loss; earlier ones are still computed, as they feed
// later ones through the dilated taps. Gradients are added to grad, so the caller has to clear it
// between independent steps. The returned loss covers the squared error only, not the term behind
// predGrad.
template <int C>
double WaveNetTrainer::runC (const float* x, const float* cond, const float* target, int T, int P, double norm,
                             std::vector<float>* grad, float* pred, const float* predGrad)
{
    const size_t tc = static_cast<size_t> (T) * C;
    // H holds L + 1 blocks of T frames: block l is the input of layer l and block l + 1 its
    // output. Resizing without clearing is enough, since every element is written below, while S
    // is accumulated and must start at 0.
    H.resize (static_cast<size_t> (L + 1) * tc);
    Z.resize (static_cast<size_t> (L) * tc);
    S.assign (tc, 0.0f);
    const float nf = cfg.normFactor;
    const float inScale = 1.0f / nf;
    const float* p = params.data();

    // Convolution weights re-laid per layer as [tap][in][out] for vector loops over outputs.
    Wp.resize (static_cast<size_t> (L) * 2 * C * C);
    // For C = 8, output 2, input 3, tap 1 moves from (2 * 8 + 3) * 2 + 1 = 39 to 64 + 24 + 2 = 90
    // within the layer.
    for (int l = 0; l < L; ++l)
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < 2; ++k)
                    Wp[static_cast<size_t> (l) * 2 * C * C + static_cast<size_t> (k) * C * C
                       + static_cast<size_t> (i) * C + o] =
                        p[oConv + static_cast<size_t> (l) * 2 * C * C + static_cast<size_t> ((o * C + i) * 2 + k)];

    // Input projection.
    for (int t = 0; t < T; ++t)
    {
        const float xs = x[t] * inScale;
        float* h = &H[static_cast<size_t> (t) * C];
        for (int c = 0; c < C; ++c)
            h[c] = p[oInW + c] * xs + p[oInB + c];
    }

    // Layers.
    for (int l = 0; l < L; ++l)
    {
        const int d = cfg.dilations[static_cast<size_t> (l)];
        const float* hin = &H[static_cast<size_t> (l) * tc];
        float* hout = &H[static_cast<size_t> (l + 1) * tc];
        float* z = &Z[static_cast<size_t> (l) * tc];
        const float* W0 = &Wp[static_cast<size_t> (l) * 2 * C * C];
        const float* W1 = W0 + C * C;
        const float* cb = p + oConvB + static_cast<size_t> (l) * C;
        const float* gw = p + oFilmW + static_cast<size_t> (l) * C;
        const float* bw = p + oFilmW + static_cast<size_t> (L + l) * C;
        const float* gb = p + oFilmB + static_cast<size_t> (l) * C;
        const float* bb = p + oFilmB + static_cast<size_t> (L + l) * C;
        for (int t = 0; t < T; ++t)
        {
            float acc[C];
            for (int o = 0; o < C; ++o)
                acc[o] = cb[o];
            const float* hc = hin + static_cast<size_t> (t) * C;
            // Before the block starts the older tap counts as zero, so its term is dropped.
            // Outputs at t below the receptive field therefore lack full history; a P at least
            // that large keeps them out of the loss.
            if (t >= d)
            {
                const float* ho = hin + static_cast<size_t> (t - d) * C;
                for (int i = 0; i < C; ++i)
                    for (int o = 0; o < C; ++o)
                        acc[o] += ho[i] * W0[i * C + o];
            }
            for (int i = 0; i < C; ++i)
                for (int o = 0; o < C; ++o)
                    acc[o] += hc[i] * W1[i * C + o];
            const float cv = cond[t];
            float* zt = z + static_cast<size_t> (t) * C;
            float* ht = hout + static_cast<size_t> (t) * C;
            float* st = &S[static_cast<size_t> (t) * C];
            for (int o = 0; o < C; ++o)
            {
                // The convolution output is kept before scale and shift, because the backward pass
                // needs it to rebuild the ratTanh argument.
                zt[o] = acc[o];
                const float g = gw[o] * cv + gb[o];
                const float b = bw[o] * cv + bb[o];
                const float a = ratTanh (g * acc[o] + b);

                ht[o] = hc[o] + a;
                if (cfg.skip)
                    st[o] += a;
            }
        }
    }

    // The output for endless silence: every tap sees the layer's constant frame, the level
    // follower sits at its floor (the engine primes itself that way and subtracts it).
    float silence = 0.0f;
    if (cfg.silenceOffset)
    {
        sH.assign (static_cast<size_t> (L + 1) * C, 0.0f);
        sZ.assign (static_cast<size_t> (L) * C, 0.0f);
        float sS[C] {};
        // The input is zero, so the input weights drop out and only the biases remain.
        for (int c = 0; c < C; ++c)
            sH[static_cast<size_t> (c)] = p[oInB + c];
        for (int l = 0; l < L; ++l)
        {
            const float* W0 = &Wp[static_cast<size_t> (l) * 2 * C * C];
            const float* W1 = W0 + C * C;
            const float* hc = &sH[static_cast<size_t> (l) * C];
            float* hn = &sH[static_cast<size_t> (l + 1) * C];
            float* z = &sZ[static_cast<size_t> (l) * C];
            for (int o = 0; o < C; ++o)
            {
                float acc = p[oConvB + static_cast<size_t> (l) * C + o];
                for (int i = 0; i < C; ++i)
                    acc += hc[i] * W0[i * C + o];
                for (int i = 0; i < C; ++i)
                    acc += hc[i] * W1[i * C + o];
                z[o] = acc;
                const float g = p[oFilmW + static_cast<size_t> (l) * C + o] * kConditioningFloor
                    + p[oFilmB + static_cast<size_t> (l) * C + o];
                const float b = p[oFilmW + static_cast<size_t> (L + l) * C + o] * kConditioningFloor
                    + p[oFilmB + static_cast<size_t> (L + l) * C + o];
                const float a = ratTanh (g * acc + b);
                hn[o] = hc[o] + a;
                sS[o] += a;
            }
        }
        const float* F = cfg.skip ? sS : &sH[static_cast<size_t> (L) * C];
        float y = p[oOutB];
        for (int c = 0; c < C; ++c)
            y += p[oOutW + c] * F[c];
        silence = nf * y;
        // sS ends with this block; the backward pass reads the copy.
        std::copy (sS, sS + C, sSkip);
    }

    // Head and loss.
    const float* F = cfg.skip ? S.data() : &H[static_cast<size_t> (L) * tc];
    const float* ow = p + oOutW;
    const float ob = p[oOutB];
    dF.assign (tc, 0.0f);
    double loss = 0.0;
    // With T = 10, P = 2 and norm = 0.5 this is 1 / (8 * 0.5) = 0.25. The max avoids dividing by
    // zero when P reaches T.
    const double scale = 1.0 / (static_cast<double> (std::max (1, T - P)) * norm);
    std::vector<float> dy (static_cast<size_t> (T), 0.0f);
    double dSilence = 0.0; // d loss / d silence
    for (int t = 0; t < T; ++t)
    {
        float y = ob;
        const float* f = F + static_cast<size_t> (t) * C;
        for (int c = 0; c < C; ++c)
            y += ow[c] * f[c];
        const float out = x[t] + nf * y - silence;
        if (pred)
            pred[t] = out;
        if (target && t >= P)
        {
            const double e = static_cast<double> (out) - target[t];
            loss += e * e * scale;
            // dy is the loss gradient with respect to the head output y, hence the factor nf.
            // silence is subtracted from every output, so its gradient collects the negative of
            // each sample's error term.
            dy[static_cast<size_t> (t)] = static_cast<float> (2.0 * e * scale) * nf;
            dSilence -= 2.0 * e * scale;
            if (predGrad)
            {
                dy[static_cast<size_t> (t)] += predGrad[t] * nf;
                dSilence -= predGrad[t];
            }
        }
    }
    // Without a gradient request the work ends here, with pred already filled.
    if (! grad || ! target)
        return loss;

    std::vector<float>& g = *grad;
    // Head gradient.
    for (int t = P; t < T; ++t)
    {
        const float e = dy[static_cast<size_t> (t)];
        const float* f = F + static_cast<size_t> (t) * C;
        float* df = &dF[static_cast<size_t> (t) * C];
        g[oOutB] += e;
        for (int c = 0; c < C; ++c)
        {
            g[oOutW + c] += e * f[c];
            df[c] = e * ow[c];
        }
    }

    // Layers, last to first. dH holds the gradient with respect to the current layer's output.
    if (cfg.skip)
        dH.assign (tc, 0.0f);
    else
        dH = dF;
    dHn.resize (tc);
    dZ.resize (tc);
    gWp.assign (static_cast<size_t> (L) * 2 * C * C, 0.0f);
    // Entering layer l, dH is the gradient of block l + 1 of H; the swap at the end makes it that
    // of block l. With skip it starts at zero, because the head reads only the sum and not the
    // last layer's output.
    for (int l = L - 1; l >= 0; --l)
    {
        const int d = cfg.dilations[static_cast<size_t> (l)];
        const float* hin = &H[static_cast<size_t> (l) * tc];
        const float* z = &Z[static_cast<size_t> (l) * tc];
        const float* W0 = &Wp[static_cast<size_t> (l) * 2 * C * C];
        const float* W1 = W0 + C * C;
        float* gW0 = &gWp[static_cast<size_t> (l) * 2 * C * C];
        float* gW1 = gW0 + C * C;
        const size_t gwo = oFilmW + static_cast<size_t> (l) * C, bwo = oFilmW + static_cast<size_t> (L + l) * C;
        const size_t gbo = oFilmB + static_cast<size_t> (l) * C, bbo = oFilmB + static_cast<size_t> (L + l) * C;
        float dGw[C] {}, dGb[C] {}, dBw[C] {}, dBb[C] {}, dCb[C] {};
        for (int t = 0; t < T; ++t)
        {
            const float cv = cond[t];
            const float* zt = z + static_cast<size_t> (t) * C;
            const float* dh = &dH[static_cast<size_t> (t) * C];
            const float* df = &dF[static_cast<size_t> (t) * C];
            float* dz = &dZ[static_cast<size_t> (t) * C];
            for (int o = 0; o < C; ++o)
            {
                const float gm = p[gwo + o] * cv + p[gbo + o];
                const float bt = p[bwo + o] * cv + p[bbo + o];
                // With skip the activation reaches the loss by two routes, through the layer
                // output and through the sum, so both gradients add.
                const float da = dh[o] + (cfg.skip ? df[o] : 0.0f);
                const float du = da * ratTanhDeriv (gm * zt[o] + bt);
                // From u = gm * z + bt: the shift's gradient is du, the scale's is du * z, and the
                // conditioning weights get another factor cv.
                dGb[o] += du * zt[o];
                dGw[o] += du * zt[o] * cv;
                dBb[o] += du;
                dBw[o] += du * cv;
                dz[o] = du * gm;
                dCb[o] += dz[o];
            }
        }
        for (int o = 0; o < C; ++o)
        {
            g[gwo + o] += dGw[o];
            g[gbo + o] += dGb[o];
            g[bwo + o] += dBw[o];
            g[bbo + o] += dBb[o];
            g[oConvB + static_cast<size_t> (l) * C + o] += dCb[o];
        }
        // A second pass over time, because frame t needs dZ of frame t + d, which must be ready
        // first.
        for (int t = 0; t < T; ++t)
        {
            const float* dz = &dZ[static_cast<size_t> (t) * C];
            const float* hc = hin + static_cast<size_t> (t) * C;
            for (int i = 0; i < C; ++i)
                for (int o = 0; o < C; ++o)
                    gW1[i * C + o] += hc[i] * dz[o];
            if (t >= d)
            {
                const float* ho = hin + static_cast<size_t> (t - d) * C;
                for (int i = 0; i < C; ++i)
                    for (int o = 0; o < C; ++o)
                        gW0[i * C + o] += ho[i] * dz[o];
            }
            // Gradient into this layer's input: residual path, current tap, and the older tap
            // read by the sample d later.
            const float* dh = &dH[static_cast<size_t> (t) * C];
            float* dn = &dHn[static_cast<size_t> (t) * C];
            for (int i = 0; i < C; ++i)
            {
                float s = dh[i];
                for (int o = 0; o < C; ++o)
                    s += W1[i * C + o] * dz[o];
                // Frames whose later reader lies past the block get nothing from the older tap,
                // the mirror of the t >= d test in the forward pass.
                if (t + d < T)
                {
                    const float* dzl = &dZ[static_cast<size_t> (t + d) * C];
                    for (int o = 0; o < C; ++o)
                        s += W0[i * C + o] * dzl[o];
                }
                dn[i] = s;
            }
        }
        std::swap (dH, dHn);
    }

    // Input projection.
    for (int t = 0; t < T; ++t)
    {
        const float xs = x[t] * inScale;
        const float* dh = &dH[static_cast<size_t> (t) * C];
        for (int c = 0; c < C; ++c)
        {
            g[oInW + c] += dh[c] * xs;
            g[oInB + c] += dh[c];
        }
    }

    // The silence frame's share: the same network on one constant frame per layer.
    if (cfg.silenceOffset)
    {
        const float dyS = static_cast<float> (dSilence) * nf;
        const float* F = cfg.skip ? sSkip : &sH[static_cast<size_t> (L) * C];
        float dFs[C], dHs[C], dHp[C];
        g[oOutB] += dyS;
        for (int c = 0; c < C; ++c)
        {
            g[oOutW + c] += dyS * F[c];
            dFs[c] = dyS * p[oOutW + c];
            dHs[c] = cfg.skip ? 0.0f : dFs[c];
        }
        // Both taps read the same frame, so each gets the product hc * dz and the input gradient
        // uses W0 + W1. The convolution share goes into gWp, so this must run before gWp is folded
        // into grad.
        for (int l = L - 1; l >= 0; --l)
        {
            const float* W0 = &Wp[static_cast<size_t> (l) * 2 * C * C];
            const float* W1 = W0 + C * C;
            float* gW0 = &gWp[static_cast<size_t> (l) * 2 * C * C];
            float* gW1 = gW0 + C * C;
            const float* hc = &sH[static_cast<size_t> (l) * C];
            const float* z = &sZ[static_cast<size_t> (l) * C];
            const size_t gwo = oFilmW + static_cast<size_t> (l) * C, bwo = oFilmW + static_cast<size_t> (L + l) * C;
            const size_t gbo = oFilmB + static_cast<size_t> (l) * C, bbo = oFilmB + static_cast<size_t> (L + l) * C;
            float dz[C];
            for (int o = 0; o < C; ++o)
            {
                const float gm = p[gwo + o] * kConditioningFloor + p[gbo + o];
                const float bt = p[bwo + o] * kConditioningFloor + p[bbo + o];
                const float da = dHs[o] + (cfg.skip ? dFs[o] : 0.0f);
                const float du = da * ratTanhDeriv (gm * z[o] + bt);
                g[gbo + o] += du * z[o];
                g[gwo + o] += du * z[o] * kConditioningFloor;
                g[bbo + o] += du;
                g[bwo + o] += du * kConditioningFloor;
                dz[o] = du * gm;
                g[oConvB + static_cast<size_t> (l) * C + o] += dz[o];
            }
            for (int i = 0; i < C; ++i)
            {
                float sum = dHs[i];
                for (int o = 0; o < C; ++o)
                {
                    gW0[i * C + o] += hc[i] * dz[o];
                    gW1[i * C + o] += hc[i] * dz[o];
                    sum += (W0[i * C + o] + W1[i * C + o]) * dz[o];
                }
                dHp[i] = sum;
            }
            std::copy (dHp, dHp + C, dHs);
        }
        // Zero input gives the input weights no gradient here; only the biases receive one.
        for (int c = 0; c < C; ++c)
            g[oInB + c] += dHs[c];
    }

    // Convolution gradients back to the file layout.
    for (int l = 0; l < L; ++l)
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int k = 0; k < 2; ++k)
                    g[oConv + static_cast<size_t> (l) * 2 * C * C + static_cast<size_t> ((o * C + i) * 2 + k)] +=
                        gWp[static_cast<size_t> (l) * 2 * C * C + static_cast<size_t> (k) * C * C
                            + static_cast<size_t> (i) * C + o];
    return loss;
}

// The two widths run() chooses between. Another width would also need a case there and in the
// constructor, and sSkip has room for 16 channels at most.
template double WaveNetTrainer::runC<8> (const float*, const float*, const float*, int, int, double,
                                         std::vector<float>*, float*, const float*);
template double WaveNetTrainer::runC<16> (const float*, const float*, const float*, int, int, double,
                                          std::vector<float>*, float*, const float*);

} // namespace builder
