/*
 * Trains a one-layer LSTM whose weights all live in one flat vector, addressed through offsets
 * fixed at construction, so that an optimiser can treat them as plain numbers. The forward pass
 * runs a batch of sequences, stores activations and states for the scored samples, and the
 * backward pass walks over that store from the last sample to the first. Gates are laid out in the
 * order input, forget, candidate, output throughout, in weights, biases and activations alike. The
 * work buffers are members reused between calls, so one instance cannot run two passes at once.
 */
#include "LstmTrainer.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace builder
{
namespace
{
inline float sigm (float v) { return 1.0f / (1.0f + std::exp (-v)); }
} // namespace

LstmTrainer::LstmTrainer (int hidden, float normFactor, uint64_t seed, double chronoMax) : H (hidden), nf (normFactor)
{
    // Offsets for H = 2: g = 8, so Wih starts at 0, Whh at 8, bih at 24, bhh at 32, the output
    // weights at 40 and the output bias at 42, 43 values in all.
    const size_t h = static_cast<size_t> (H), g = 4 * h;
    oWih = 0;
    oWhh = g;
    oBih = oWhh + g * h;
    oBhh = oBih + g;
    oLin = oBhh + g;
    oLinB = oLin + h;
    params.assign (oLinB + 1, 0.0f);
    Rng r (seed);
    const double k = 1.0 / std::sqrt (static_cast<double> (H));
    // Fills everything below the output weights; the loops that follow overwrite parts of it, so
    // they must come after. The candidate and output gate biases keep these random values.
    for (size_t i = 0; i < oLin; ++i)
        params[i] = static_cast<float> (r.uniform (-k, k));
    for (size_t i = 0; i < g; ++i)
        params[oBhh + i] = 0.0f;
    // Chrono initialisation (Tallec and Ollivier, "Can recurrent neural networks warp time?",
    // ICLR 2018): forget biases log(u), u uniform over 1 .. chronoMax samples (4000 by default),
    // input biases their negative, so that the units start with time constants spread up to the
    // transformer's low-frequency corner instead of having to learn them from scratch.
    for (size_t i = 0; i < h; ++i)
    {
        // A bias of log(u) opens the forget gate to u / (u + 1): u = 4000 gives 8.29 and a gate of
        // 0.99975, a memory of roughly 4000 samples.
        const float bf = static_cast<float> (std::log (r.uniform (1.0, chronoMax)));
        params[oBih + h + i] = bf;
        params[oBih + i] = -bf;
    }
    // Tiny output weights, with the output bias left at 0, make the untrained prediction almost
    // equal to the input, as the network adds only a correction to it.
    for (size_t i = 0; i < h; ++i)
        params[oLin + i] = static_cast<float> (1e-3 * r.normal());
}

rindle::LstmModelData LstmTrainer::toModel() const
{
    rindle::LstmModelData m;
    const size_t h = static_cast<size_t> (H), g = 4 * h;
    m.hiddenSize = H;
    m.normFactor = nf;
    m.outputGain = 1.0f;
    m.sampleRate = 48000;
    auto span = [&] (size_t off, size_t n) {
        return std::vector<float> (params.begin() + static_cast<long> (off),
                                   params.begin() + static_cast<long> (off + n));
    };
    m.weightIh = span (oWih, g);
    m.weightHh = span (oWhh, g * h);
    m.biasIh = span (oBih, g);
    m.biasHh = span (oBhh, g);
    m.linWeight = span (oLin, h);
    m.linBias = params[oLinB];
    return m;
}

bool LstmTrainer::fromModel (const rindle::LstmModelData& m)
{
    const size_t h = static_cast<size_t> (H), g = 4 * h;
    // Sizes are checked before the first copy, so a refused model leaves the parameters untouched.
    if (m.hiddenSize != H || m.weightIh.size() != g || m.weightHh.size() != g * h || m.biasIh.size() != g
        || m.biasHh.size() != g || m.linWeight.size() != h)
        return false;
    std::copy (m.weightIh.begin(), m.weightIh.end(), params.begin() + static_cast<long> (oWih));
    std::copy (m.weightHh.begin(), m.weightHh.end(), params.begin() + static_cast<long> (oWhh));
    std::copy (m.biasIh.begin(), m.biasIh.end(), params.begin() + static_cast<long> (oBih));
    std::copy (m.biasHh.begin(), m.biasHh.end(), params.begin() + static_cast<long> (oBhh));
    std::copy (m.linWeight.begin(), m.linWeight.end(), params.begin() + static_cast<long> (oLin));
    params[oLinB] = m.linBias;
    return true;
}

// Each sequence must hold at least warm + len samples. State is advanced sample by sample for all
// sequences, and the gradient stops at the first scored sample, so the warm-up shapes the starting
// state without being trained through.
double LstmTrainer::run (const std::vector<const float*>& x, const std::vector<const float*>& target, int warm, int len,
                         double norm, std::vector<float>* grad, float* pred, const std::vector<const float*>* predGrad)
{
    const int B = static_cast<int> (x.size());
    const int G = 4 * H;
    const size_t h = static_cast<size_t> (H), g = static_cast<size_t> (G);
    const float* p = params.data();
    const float inScale = 1.0f / nf;

    // The transpose puts all weights fed by one hidden unit side by side, so the inner loops over
    // k run through contiguous memory.
    WhhT.resize (h * g);
    for (int k = 0; k < G; ++k)
        for (int j = 0; j < H; ++j)
            WhhT[static_cast<size_t> (j) * g + static_cast<size_t> (k)] =
                p[oWhh + static_cast<size_t> (k) * h + static_cast<size_t> (j)];
    bias.resize (g);
    for (size_t k = 0; k < g; ++k)
        bias[k] = p[oBih + k] + p[oBhh + k];
    const float* wih = p + oWih;
    const float* wl = p + oLin;
    const float bl = p[oLinB];

    const int steps = warm + len;
    // Stored for the `len` samples: activations (i, f, g, o), cell and hidden state, index 0
    // holding the state before the first of them.
    act.resize (static_cast<size_t> (len) * static_cast<size_t> (B) * g);
    Cs.assign (static_cast<size_t> (len + 1) * static_cast<size_t> (B) * h, 0.0f);
    Hs.assign (static_cast<size_t> (len + 1) * static_cast<size_t> (B) * h, 0.0f);
    std::vector<float> hcur (static_cast<size_t> (B) * h, 0.0f), ccur (static_cast<size_t> (B) * h, 0.0f), a (g);
    std::vector<float> dyAll (static_cast<size_t> (len) * static_cast<size_t> (B), 0.0f);
    // Averages over samples and sequences: len = 100, B = 4 and norm = 0.5 give 1/200.
    const double scale = 1.0 / (static_cast<double> (len) * B * norm);
    double loss = 0.0;

    for (int t = 0; t < steps; ++t)
    {
        const bool rec = t >= warm;
        const int tt = t - warm;
        // Slot 0 receives the state left by the warm-up, which the backward pass needs as the
        // predecessor of the first scored sample. With warm = 0 it is the zero state.
        if (t == warm)
        {
            std::copy (hcur.begin(), hcur.end(), Hs.begin());
            std::copy (ccur.begin(), ccur.end(), Cs.begin());
        }
        for (int b = 0; b < B; ++b)
        {
            const float xin = x[static_cast<size_t> (b)][t];
            const float xs = xin * inScale;
            float* hb = &hcur[static_cast<size_t> (b) * h];
            float* cb = &ccur[static_cast<size_t> (b) * h];
            for (int k = 0; k < G; ++k)
                a[static_cast<size_t> (k)] = wih[k] * xs + bias[static_cast<size_t> (k)];
            // All sums must be complete before the unit loop below, since that loop overwrites hb
            // in place and every gate depends on the previous sample's whole hidden state.
            for (int j = 0; j < H; ++j)
            {
                const float hj = hb[j];
                const float* row = &WhhT[static_cast<size_t> (j) * g];
                for (int k = 0; k < G; ++k)
                    a[static_cast<size_t> (k)] += hj * row[k];
            }
            // Scored samples keep their activations at time, then sequence, then gate; the warm-up
            // has no use for them.
            float* ac = rec ? &act[(static_cast<size_t> (tt) * static_cast<size_t> (B) + static_cast<size_t> (b)) * g]
                            : a.data();
            float y = bl;
            for (int m = 0; m < H; ++m)
            {
                const float ig = sigm (a[static_cast<size_t> (m)]);
                const float fg = sigm (a[static_cast<size_t> (H + m)]);
                const float gg = std::tanh (a[static_cast<size_t> (2 * H + m)]);
                const float og = sigm (a[static_cast<size_t> (3 * H + m)]);
                cb[m] = gg * ig + fg * cb[m];
                hb[m] = std::tanh (cb[m]) * og;
                y += wl[m] * hb[m];
                if (rec)
                {
                    ac[m] = ig;
                    ac[H + m] = fg;
                    ac[2 * H + m] = gg;
                    ac[3 * H + m] = og;
                }
            }
            const float out = xin + nf * y;
            if (pred && b == 0)
                pred[t] = out;
            if (rec)
            {
                std::copy (hb, hb + H,
                           &Hs[(static_cast<size_t> (tt + 1) * static_cast<size_t> (B) + static_cast<size_t> (b)) * h]);
                std::copy (cb, cb + H,
                           &Cs[(static_cast<size_t> (tt + 1) * static_cast<size_t> (B) + static_cast<size_t> (b)) * h]);
                if (! target.empty())
                {
                    const double e = static_cast<double> (out) - target[static_cast<size_t> (b)][t];
                    loss += e * e * scale;
                    // The extra gradient joins here but not in the returned loss, which stays the
                    // pure squared error.
                    float dOut = static_cast<float> (2.0 * e * scale);
                    if (predGrad)
                        dOut += (*predGrad)[static_cast<size_t> (b)][tt];
                    // The factor nf comes from out = xin + nf * y, so what is stored is the
                    // derivative with respect to y.
                    dyAll[static_cast<size_t> (tt) * static_cast<size_t> (B) + static_cast<size_t> (b)] = dOut * nf;
                }
            }
        }
    }
    if (! grad || target.empty())
        return loss;

    // Must already be as long as params; results are added, so several calls can accumulate into
    // it.
    std::vector<float>& gr = *grad;
    gWhhT.assign (h * g, 0.0f);
    // Zero at the start, as no loss lies beyond the last sample.
    std::vector<float> dhN (static_cast<size_t> (B) * h, 0.0f), dcN (static_cast<size_t> (B) * h, 0.0f), da (g);
    for (int tt = len - 1; tt >= 0; --tt)
    {
        const int t = tt + warm;
        for (int b = 0; b < B; ++b)
        {
            const float xs = x[static_cast<size_t> (b)][t] * inScale;
            const size_t sb = static_cast<size_t> (b) * h;
            // N marks the state after sample tt, P the one before it; the shift by one slot comes
            // from slot 0 holding the initial state.
            const float* hN = &Hs[static_cast<size_t> (tt + 1) * static_cast<size_t> (B) * h + sb];
            const float* hP = &Hs[static_cast<size_t> (tt) * static_cast<size_t> (B) * h + sb];
            const float* cN = &Cs[static_cast<size_t> (tt + 1) * static_cast<size_t> (B) * h + sb];
            const float* cP = &Cs[static_cast<size_t> (tt) * static_cast<size_t> (B) * h + sb];
            const float* ac = &act[(static_cast<size_t> (tt) * static_cast<size_t> (B) + static_cast<size_t> (b)) * g];
            const float dy = dyAll[static_cast<size_t> (tt) * static_cast<size_t> (B) + static_cast<size_t> (b)];
            gr[oLinB] += dy;
            float* dh = &dhN[sb];
            float* dc = &dcN[sb];
            for (int m = 0; m < H; ++m)
            {
                gr[oLin + static_cast<size_t> (m)] += dy * hN[m];
                // The hidden state acts on the loss along two paths: through the next sample's
                // gates (dh) and through this sample's output (dy).
                const float dhm = dh[m] + dy * wl[m];
                const float ig = ac[m], fg = ac[H + m], gg = ac[2 * H + m], og = ac[3 * H + m];
                const float tc = std::tanh (cN[m]);
                const float dO = dhm * tc;
                // The cell's gradient joins the path through tanh and the output gate with what
                // the next sample's cell passed back.
                const float dC = dhm * og * (1.0f - tc * tc) + dc[m];
                // Each line multiplies by the slope of its gate's function, written from the
                // stored activation: s(1 - s) for a sigmoid, 1 - g² for tanh. The forget gate
                // scales the previous cell value, hence cP.
                da[static_cast<size_t> (m)] = dC * gg * ig * (1.0f - ig);
                da[static_cast<size_t> (H + m)] = dC * cP[m] * fg * (1.0f - fg);
                da[static_cast<size_t> (2 * H + m)] = dC * ig * (1.0f - gg * gg);
                da[static_cast<size_t> (3 * H + m)] = dO * og * (1.0f - og);
                // The cell reaches the previous sample through the forget gate alone; an open gate
                // hands the gradient back nearly undiminished.
                dc[m] = dC * fg;
            }
            for (int k = 0; k < G; ++k)
            {
                gr[oWih + static_cast<size_t> (k)] += da[static_cast<size_t> (k)] * xs;
                // Both bias vectors enter only as their sum, so the gradient is booked on the
                // input bias and the entries of bhh in grad are left as they were.
                gr[oBih + static_cast<size_t> (k)] += da[static_cast<size_t> (k)];
            }
            for (int j = 0; j < H; ++j)
            {
                const float hj = hP[j];
                const float* row = &WhhT[static_cast<size_t> (j) * g];
                float* grow = &gWhhT[static_cast<size_t> (j) * g];
                float s = 0.0f;
                for (int k = 0; k < G; ++k)
                {
                    grow[k] += hj * da[static_cast<size_t> (k)];
                    s += row[k] * da[static_cast<size_t> (k)];
                }
                // Replaces the gradient that came from the next sample, which the unit loop above
                // has already consumed, by the one for the previous sample.
                dh[j] = s;
            }
        }
    }
    // The recurrent gradient was gathered in transposed order; this puts it back into the
    // row-per-gate order of params.
    for (int k = 0; k < G; ++k)
        for (int j = 0; j < H; ++j)
            gr[oWhh + static_cast<size_t> (k) * h + static_cast<size_t> (j)] +=
                gWhhT[static_cast<size_t> (j) * g + static_cast<size_t> (k)];
    return loss;
}

} // namespace builder
