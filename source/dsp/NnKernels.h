#pragma once

// Numeric kernels of the neural engines (WaveNet and LSTM).
//
// The hot loops exist in several instruction-set variants compiled into the same binary
// (generic SSE2, AVX2+FMA, AVX-512); the variant is chosen once at run time from what the
// processor reports, so the build never assumes a CPU feature the user's machine may lack.
//
// All per-sample buffers handed to the WaveNet kernels are planar tiles: channel c of a tile
// starts at c * stride and holds consecutive samples. Working across samples (not across
// channels) lets every lane of a vector hold a different sample, so layers of 8 or 16
// channels fill the vector units completely.

#include "dsp/CpuFeatures.h"

#include <cstddef>
#include <cstdint>

namespace rindle
{

// One FiLM layer of eight channels over n rows in the row-major layout (16 tap values per row:
// the older frame, then the current one). Plain reference form of the fused layer computation:
// out[t*8+c] = residualIn[t*8+c] + T(gamma[c] * (bias[c] + sum_k taps[t*16+k] * weight[k*8+c]) + beta[c]).
void wn_film_fused_C8K16_base (int n, const float* taps, const float* weight, const float* bias, const float* gamma,
                               const float* beta, const float* residualIn, float* out);

namespace nn
{

// Largest vector width (in floats) of any variant; tile strides and row counts are padded to
// multiples of kRowQuantum so that kernels may always work on whole vectors (and pairs of them).
constexpr int kRowQuantum = 32;

// Rational tanh: clamped to +-1 only beyond |u| > 4 (between 3 and 4 it rises slightly above 1).
inline float ratTanh (float u) noexcept
{
    if (u > 4.0f)
        return 1.0f;
    if (u < -4.0f)
        return -1.0f;
    const float u2 = u * u;
    return u * (u2 + 27.0f) / (9.0f * u2 + 27.0f);
}

// Rational sigmoid: 0.5 + 0.5 * (rational tanh of v/2), clamped beyond |v/2| > 4.
inline float ratSigmoid (float v) noexcept
{
    const float w = v * 0.5f;
    if (w > 4.0f)
        return 1.0f;
    if (w < -4.0f)
        return 0.0f;
    const float w2 = w * w;
    return 0.25f * v * (w2 + 27.0f) / (9.0f * w2 + 27.0f) + 0.5f;
}

enum class Isa
{
    Generic = 0, // SSE2 on x86-64 (part of the base architecture), scalar elsewhere
    Avx2Fma = 1,
    Avx512 = 2
};

// out[o] = cur[o] + T(gamma[o] * (bias[o] + sum_k tap_k * weight[k*Cp+o]) + beta[o]), where taps
// 0..Cp-1 are the old frame's channels and Cp..2Cp-1 the current frame's; skip[o] += T(...) when
// skip is given. Cp is 8 or 16 (models with fewer channels are zero-padded at load).
struct FilmLayerArgs
{
    int rows = 0;   // valid rows; the kernel may also compute the padding up to kRowQuantum
    int stride = 0; // plane stride of cur, out and skip
    const float* oldTap = nullptr;
    int oldStride = 0; // plane stride of oldTap (a ring buffer's may differ from the tile's)
    const float* cur = nullptr;
    const float* weight = nullptr; // 2Cp rows x Cp columns, row-major
    const float* bias = nullptr;
    const float* gamma = nullptr;
    const float* beta = nullptr;
    float* out = nullptr;
    float* skip = nullptr; // may be null
    // May be null. Otherwise the kernel also copies cur's rows to keepCur (plane stride
    // keepStride), each after the older frames of that row have been read: keepCur may be
    // oldTap itself, so a layer's history ring takes its new frames where the old ones were read.
    // rows must then be a multiple of kRowQuantum (no padding rows are written).
    float* keepCur = nullptr;
    int keepStride = 0;
};

// out[o] = (addend ? addend[o] : 0) + bias[o] + sum_k x_k * weight[k*nOut+o], x_k being plane k of
// xa for k < ka and plane k-ka of xb after that; optionally rectified (max(.,0)).
struct MatArgs
{
    int rows = 0;
    int stride = 0; // plane stride of xb, addend and out
    const float* xa = nullptr;
    int xaStride = 0;
    int ka = 0;
    const float* xb = nullptr;
    int kb = 0;
    const float* weight = nullptr; // (ka + kb) rows x nOut columns, row-major
    int nOut = 0;                  // multiple of 8
    const float* bias = nullptr;
    const float* addend = nullptr; // may be null
    float* out = nullptr;
    bool relu = false;
};

// act[c] = T(conv[c]) * S(conv[cp + c]); skip[c] += act[c] when skip is given.
struct GatedActArgs
{
    int rows = 0;
    int stride = 0;
    int cp = 0;
    const float* conv = nullptr; // 2cp planes
    float* act = nullptr;        // cp planes
    float* skip = nullptr;
};

// out[c][t] = weight[c] * (limitInput(x[t]) * scale) + bias[c] for c < cp over rows rows (a
// multiple of kRowQuantum); x must be sanitised. The product and the sum round separately, as
// in plain code without multiply-add contraction, so every variant gives the same values.
struct InputProjArgs
{
    int rows = 0;
    int stride = 0; // plane stride of out
    int cp = 0;
    const float* x = nullptr;
    float scale = 1.0f;
    const float* weight = nullptr; // cp
    const float* bias = nullptr;   // cp
    float* out = nullptr;
};

// y[t] = bias + sum_c weight[c] * f[c][t]; then out[t] = (y * normFactor + dry[t]) * outputGain - offset.
struct HeadArgs
{
    int rows = 0;
    int stride = 0;
    int channels = 0;
    const float* f = nullptr;
    const float* weight = nullptr;
    float bias = 0.0f;
    const float* dry = nullptr;
    float normFactor = 1.0f;
    float outputGain = 1.0f;
    float offset = 0.0f;
    float* out = nullptr;
};

// One channel of the LSTM engine over n samples (see LstmCPU for the equations). Gate rows are
// stored in four blocks of hp values (input, forget, cell, output); hp is H rounded up to a
// multiple of 16 with zero weights in the padding, which keeps padded units at exactly zero.
struct LstmArgs
{
    int hidden = 0;
    int hp = 0;
    const float* wIh = nullptr;      // 4hp
    const float* gateBias = nullptr; // 4hp
    const float* wHhT = nullptr;     // hidden rows of 4hp
    const float* wLin = nullptr;     // hp
    float bLin = 0.0f;
    float inputScale = 1.0f;
    float normFactor = 1.0f;
    float outputGain = 1.0f;
    float silenceOffset = 0.0f;
    int sqrtSteps = 0;
    bool fractionalRate = false;
    float forgetExponent = 1.0f;
    float* gates = nullptr; // scratch, 4hp (8hp for two channels)
    int phase = 0;          // samples the channel has run (parity: walk direction)
};

struct KernelTable
{
    Isa isa = Isa::Generic;
    const char* name = "";
    void (*filmLayer8) (const FilmLayerArgs&) = nullptr;
    void (*filmLayer16) (const FilmLayerArgs&) = nullptr;
    void (*matmul) (const MatArgs&) = nullptr;
    void (*gatedAct) (const GatedActArgs&) = nullptr;
    void (*head) (const HeadArgs&) = nullptr;
    void (*inputProj) (const InputProjArgs&) = nullptr;
    // h and c: state (hp values each); in and out may be the same buffer.
    void (*lstmRun) (const LstmArgs&, float* h, float* c, const float* in, float* out, int n) = nullptr;
    // Two channels in one pass (gates scratch of 2 x 4hp); bit-identical to two lstmRun calls
    // with the same phase.
    void (*lstmRunPair) (const LstmArgs&, float* h0, float* c0, float* h1, float* c1, const float* in0,
                         const float* in1, float* out0, float* out1, int n) = nullptr;
};

// The widest variant that a processor with these features runs (the generic one where this
// build has no wide variants).
Isa bestIsaFor (const cpu::Features& features) noexcept;

// The best variant this CPU supports, by the process-wide feature record (thread-safe).
const KernelTable& kernels() noexcept;

// A given variant, or null when this CPU or build cannot run it (tests compare the variants).
const KernelTable* kernelsFor (Isa isa) noexcept;

// Largest magnitude that the networks see as input; beyond it (and for non-finite samples) the
// input is limited so that a stray value cannot drive any state to infinity.
constexpr float kInputLimit = 1000.0f;

inline float sanitiseSample (float x) noexcept
{
    // NaN fails both comparisons; infinities are finite-limited like any large value.
    if (! (x == x))
        return 0.0f;
    if (x > 3.0e38f || x < -3.0e38f)
        return 0.0f;
    return x;
}

inline float limitInput (float x) noexcept
{
    return x > kInputLimit ? kInputLimit : (x < -kInputLimit ? -kInputLimit : x);
}

// Saves the floating-point control state and switches flush-to-zero / denormals-are-zero off
// for the lifetime of the object; restores the saved state on destruction.
class ScopedDenormalsKept
{
public:
    ScopedDenormalsKept() noexcept;
    ~ScopedDenormalsKept() noexcept;
    ScopedDenormalsKept (const ScopedDenormalsKept&) = delete;
    ScopedDenormalsKept& operator= (const ScopedDenormalsKept&) = delete;

private:
    unsigned int saved = 0;
};

} // namespace nn
} // namespace rindle
