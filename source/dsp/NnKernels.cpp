/*
 * Builds the same neural-network kernels for several vector widths and hands out the widest set
 * that the processor can run. Each instruction-set namespace defines a wrapper V, a target
 * attribute and a few constants, then includes one shared kernel source that is written against
 * those names and fills a KernelTable. The tables are built once, on first use; kernels() returns
 * the best one and kernelsFor() a requested one or null. Also here are a plain scalar FiLM layer
 * and a guard that keeps denormals alive for a scope.
 */
#include "dsp/NnKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// The target attributes and the inline asm below are GNU extensions, so an x86-64 compiler that
// does not define __GNUC__ takes the scalar variant.
# define RINDLE_NN_X86 1
# include <immintrin.h>
#else
# define RINDLE_NN_X86 0
#endif

namespace rindle
{

// Each output reads only its own residualIn element before being written, so out may be residualIn
// itself. It must not overlap taps, because a row's taps are read again for each later channel.
void wn_film_fused_C8K16_base (int n, const float* taps, const float* weight, const float* bias, const float* gamma,
                               const float* beta, const float* residualIn, float* out)
{
    for (int t = 0; t < n; ++t)
    {
        for (int c = 0; c < 8; ++c)
        {
            float acc = bias[c];
            // Both arrays are row-major: for t = 1, k = 3, c = 2 this multiplies taps[19] by
            // weight[26].
            for (int k = 0; k < 16; ++k)
                acc += taps[t * 16 + k] * weight[k * 8 + c];
            out[t * 8 + c] = residualIn[t * 8 + c] + nn::ratTanh (gamma[c] * acc + beta[c]);
        }
    }
}

namespace nn
{

namespace
{

#if RINDLE_NN_X86

// ---------------------------------------------------------------------------------------------
// SSE2: part of every x86-64 processor, so this variant needs no check.
namespace isa_sse2
{
# define NN_TGT
// The kernel source sees only these names, so an operation added to one V is needed in the others
// too. Loads and stores use the unaligned forms, so pointers need no particular alignment.
struct V
{
    using T = __m128;
    static constexpr int W = 4;
    static T load (const float* p) { return _mm_loadu_ps (p); }
    static void store (float* p, T v) { _mm_storeu_ps (p, v); }
    static void storeu (float* p, T v) { _mm_storeu_ps (p, v); }
    static T set1 (float f) { return _mm_set1_ps (f); }
    static T zero() { return _mm_setzero_ps(); }
    static T add (T a, T b) { return _mm_add_ps (a, b); }
    static T sub (T a, T b) { return _mm_sub_ps (a, b); }
    static T mul (T a, T b) { return _mm_mul_ps (a, b); }
    static T div (T a, T b) { return _mm_div_ps (a, b); }
    // Rounds the product and then the sum, whereas the AVX2 and AVX-512 forms round once, so
    // results may differ in the last bits between variants.
    static T fmadd (T a, T b, T c) { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static void keepInRegister (T&) {}
    static T fnmadd (T a, T b, T c) { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }
    static T fmsub (T a, T b, T c) { return _mm_sub_ps (_mm_mul_ps (a, b), c); }
    static T min (T a, T b) { return _mm_min_ps (a, b); }
    static T max (T a, T b) { return _mm_max_ps (a, b); }
    static T sqrt (T a) { return _mm_sqrt_ps (a); }
    static T abs (T a) { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }
    // The OR can set a sign bit but not clear one, hence the demand that mag has its sign bit
    // clear.
    static T copySignOfNonNegative (T mag, T s) { return _mm_or_ps (_mm_and_ps (_mm_set1_ps (-0.0f), s), mag); }
    // Each lane of m must be all ones or all zeros, as a comparison produces; anything else would
    // mix the bits of x and y.
    static T select (T m, T x, T y) { return _mm_or_ps (_mm_and_ps (m, x), _mm_andnot_ps (m, y)); }
    // A NaN in a or b makes the comparison false and yields y.
    static T selectGt (T a, T b, T x, T y) { return select (_mm_cmpgt_ps (a, b), x, y); }
    static T selectLt (T a, T b, T x, T y) { return select (_mm_cmplt_ps (a, b), x, y); }
    // y 2^n for an integral n in the normal exponent range.
    static T scaleByPow2 (T y, T n)
    {
        // Builds 2^n directly in the float's exponent field: n = 3 gives (3 + 127) << 23, the bits
        // of 8.0f. Outside -126..127 the field no longer encodes 2^n; n = 128, for example, gives
        // infinity.
        return _mm_mul_ps (
            y, _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n), _mm_set1_epi32 (127)), 23)));
    }
    static float hsum (T v)
    {
        alignas (16) float t[4];
        _mm_store_ps (t, v);
        return (t[0] + t[1]) + (t[2] + t[3]);
    }
};
// Defined ahead of the include so that the shared source picks up this namespace's own values.
// That source is included once per variant, so an include guard in it would leave the later
// namespaces empty.
constexpr int kFilm8RG = 2, kFilm8NO = 4, kFilm16RG = 2, kFilm16NO = 4, kMatRG = 1;
constexpr size_t kLstmNA = 12, kLstmPairNA = 6;
# include "dsp/NnKernelIsa.h"
# undef NN_TGT
} // namespace isa_sse2

// ---------------------------------------------------------------------------------------------
namespace isa_avx2
{
// Enables the wider instructions for the marked functions only; the rest of the file stays at the
// baseline, so it can run on a processor without AVX2.
# define NN_TGT __attribute__ ((target ("avx2,fma")))
struct V
{
    using T = __m256;
    static constexpr int W = 8;
    NN_TGT static T load (const float* p) { return _mm256_loadu_ps (p); }
    NN_TGT static void store (float* p, T v) { _mm256_storeu_ps (p, v); }
    NN_TGT static void storeu (float* p, T v) { _mm256_storeu_ps (p, v); }
    NN_TGT static T set1 (float f) { return _mm256_set1_ps (f); }
    NN_TGT static T zero() { return _mm256_setzero_ps(); }
    NN_TGT static T add (T a, T b) { return _mm256_add_ps (a, b); }
    NN_TGT static T sub (T a, T b) { return _mm256_sub_ps (a, b); }
    NN_TGT static T mul (T a, T b) { return _mm256_mul_ps (a, b); }
    NN_TGT static T div (T a, T b) { return _mm256_div_ps (a, b); }
    NN_TGT static T fmadd (T a, T b, T c) { return _mm256_fmadd_ps (a, b, c); }
    // An empty statement that claims to change a: stops the compiler from folding a load of a
    // into every instruction that uses it. Changes no value.
    NN_TGT static void keepInRegister (T& a) { asm("" : "+x"(a)); }
    NN_TGT static T fnmadd (T a, T b, T c) { return _mm256_fnmadd_ps (a, b, c); }
    NN_TGT static T fmsub (T a, T b, T c) { return _mm256_fmsub_ps (a, b, c); }
    NN_TGT static T min (T a, T b) { return _mm256_min_ps (a, b); }
    NN_TGT static T max (T a, T b) { return _mm256_max_ps (a, b); }
    NN_TGT static T sqrt (T a) { return _mm256_sqrt_ps (a); }
    NN_TGT static T abs (T a) { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }
    NN_TGT static T copySignOfNonNegative (T mag, T s)
    {
        return _mm256_or_ps (_mm256_and_ps (_mm256_set1_ps (-0.0f), s), mag);
    }
    // blendv takes its second operand where the mask is set, hence y before x. The ordered
    // comparison is false for NaN, which gives y as in the SSE2 form.
    NN_TGT static T selectGt (T a, T b, T x, T y) { return _mm256_blendv_ps (y, x, _mm256_cmp_ps (a, b, _CMP_GT_OQ)); }
    NN_TGT static T selectLt (T a, T b, T x, T y) { return _mm256_blendv_ps (y, x, _mm256_cmp_ps (a, b, _CMP_LT_OQ)); }
    NN_TGT static T scaleByPow2 (T y, T n)
    {
        return _mm256_mul_ps (y,
                              _mm256_castsi256_ps (_mm256_slli_epi32 (
                                  _mm256_add_epi32 (_mm256_cvttps_epi32 (n), _mm256_set1_epi32 (127)), 23)));
    }
    // Halves added in registers (a store and eight scalar loads cost more than the sum).
    NN_TGT static float hsum (T v)
    {
        // With lanes 1 to 8 the halves add to 6, 8, 10, 12; adding the upper pair gives 16, 20 in
        // the low lanes, and the last step 36. The SSE2 form adds neighbours first, so rounding
        // can differ.
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_movehdup_ps (s));
        return _mm_cvtss_f32 (s);
    }
};
constexpr int kFilm8RG = 2, kFilm8NO = 4, kFilm16RG = 2, kFilm16NO = 4, kMatRG = 1;
constexpr size_t kLstmNA = 12, kLstmPairNA = 6;
# include "dsp/NnKernelIsa.h"
# undef NN_TGT
} // namespace isa_avx2

// ---------------------------------------------------------------------------------------------
// GCC 12 reports its own _mm512_undefined_ps() placeholders as "maybe uninitialized".
# if ! defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
# endif
namespace isa_avx512
{
// Only the foundation subset of AVX-512 is enabled, so intrinsics from its extensions, such as DQ,
// cannot be used in these functions.
# define NN_TGT __attribute__ ((target ("avx512f,avx2,fma")))
struct V
{
    using T = __m512;
    static constexpr int W = 16;
    NN_TGT static T load (const float* p) { return _mm512_loadu_ps (p); }
    NN_TGT static void store (float* p, T v) { _mm512_storeu_ps (p, v); }
    NN_TGT static void storeu (float* p, T v) { _mm512_storeu_ps (p, v); }
    NN_TGT static T set1 (float f) { return _mm512_set1_ps (f); }
    NN_TGT static T zero() { return _mm512_setzero_ps(); }
    NN_TGT static T add (T a, T b) { return _mm512_add_ps (a, b); }
    NN_TGT static T sub (T a, T b) { return _mm512_sub_ps (a, b); }
    NN_TGT static T mul (T a, T b) { return _mm512_mul_ps (a, b); }
    NN_TGT static T div (T a, T b) { return _mm512_div_ps (a, b); }
    NN_TGT static T fmadd (T a, T b, T c) { return _mm512_fmadd_ps (a, b, c); }
    // The v constraint admits all 32 vector registers, where x would allow only the first 16.
    NN_TGT static void keepInRegister (T& a) { asm("" : "+v"(a)); }
    NN_TGT static T fnmadd (T a, T b, T c) { return _mm512_fnmadd_ps (a, b, c); }
    NN_TGT static T fmsub (T a, T b, T c) { return _mm512_fmsub_ps (a, b, c); }
    NN_TGT static T min (T a, T b) { return _mm512_min_ps (a, b); }
    NN_TGT static T max (T a, T b) { return _mm512_max_ps (a, b); }
    NN_TGT static T sqrt (T a) { return _mm512_sqrt_ps (a); }
    NN_TGT static T abs (T a)
    {
        // Done on integers because the floating-point logic instructions of this width belong to
        // AVX-512DQ.
        return _mm512_castsi512_ps (_mm512_and_si512 (_mm512_castps_si512 (a), _mm512_set1_epi32 (0x7fffffff)));
    }
    // (signBit & s) | mag in one three-input logic instruction.
    NN_TGT static T copySignOfNonNegative (T mag, T s)
    {
        const __m512i signBit = _mm512_set1_epi32 (static_cast<int> (0x80000000u));
        // Bit (4 * signBit + 2 * s + mag) of the constant is the result for those three input
        // bits. The expression is 1 for indices 1, 3, 5, 6 and 7, which makes 0xEA.
        return _mm512_castsi512_ps (
            _mm512_ternarylogic_epi32 (signBit, _mm512_castps_si512 (s), _mm512_castps_si512 (mag), 0xEA));
    }
    NN_TGT static T selectGt (T a, T b, T x, T y)
    {
        // The last operand is taken where the mask bit is set, so x comes after y.
        return _mm512_mask_blend_ps (_mm512_cmp_ps_mask (a, b, _CMP_GT_OQ), y, x);
    }
    NN_TGT static T selectLt (T a, T b, T x, T y)
    {
        return _mm512_mask_blend_ps (_mm512_cmp_ps_mask (a, b, _CMP_LT_OQ), y, x);
    }
    // One instruction (exact for an integral n in the normal exponent range).
    NN_TGT static T scaleByPow2 (T y, T n) { return _mm512_scalef_ps (y, n); }
    // Halves added in registers (a store and sixteen scalar loads cost more than the sum).
    NN_TGT static float hsum (T v)
    {
        // The upper half is extracted as four doubles because the eight-float extract needs
        // AVX-512DQ; the casts change no bits.
        const __m256 h = _mm256_add_ps (_mm512_castps512_ps256 (v),
                                        _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_movehdup_ps (s));
        return _mm_cvtss_f32 (s);
    }
};
constexpr int kFilm8RG = 2, kFilm8NO = 8, kFilm16RG = 2, kFilm16NO = 8, kMatRG = 2;
constexpr size_t kLstmNA = 12, kLstmPairNA = 12;
# include "dsp/NnKernelIsa.h"
# undef NN_TGT
} // namespace isa_avx512
# if ! defined(__clang__)
#  pragma GCC diagnostic pop
# endif

#else // not x86: one portable scalar variant

namespace isa_scalar
{
# define NN_TGT
// With a width of one, the shared kernel source handles a single value per step and hsum has
// nothing to add.
struct V
{
    using T = float;
    static constexpr int W = 1;
    static T load (const float* p) { return *p; }
    static void store (float* p, T v) { *p = v; }
    static void storeu (float* p, T v) { *p = v; }
    static T set1 (float f) { return f; }
    static T zero() { return 0.0f; }
    static T add (T a, T b) { return a + b; }
    static T sub (T a, T b) { return a - b; }
    static T mul (T a, T b) { return a * b; }
    static T div (T a, T b) { return a / b; }
    static T fmadd (T a, T b, T c) { return a * b + c; }
    static void keepInRegister (T&) {}
    static T fnmadd (T a, T b, T c) { return c - a * b; }
    static T fmsub (T a, T b, T c) { return a * b - c; }
    static T min (T a, T b) { return b < a ? b : a; }
    static T max (T a, T b) { return a < b ? b : a; }
    static T sqrt (T a) { return std::sqrt (a); }
    static T abs (T a) { return std::fabs (a); }
    static T copySignOfNonNegative (T mag, T s) { return std::copysign (mag, s); }
    static T selectGt (T a, T b, T x, T y) { return a > b ? x : y; }
    static T selectLt (T a, T b, T x, T y) { return a < b ? x : y; }
    static T scaleByPow2 (T y, T n) { return std::ldexp (y, static_cast<int> (n)); }
    static float hsum (T v) { return v; }
};
constexpr int kFilm8RG = 1, kFilm8NO = 8, kFilm16RG = 1, kFilm16NO = 8, kMatRG = 1;
constexpr size_t kLstmNA = 12, kLstmPairNA = 6;
# include "dsp/NnKernelIsa.h"
# undef NN_TGT
} // namespace isa_scalar

#endif

// Not modified after construction, so threads may read it without locking.
struct Tables
{
    KernelTable generic, avx2, avx512;
    // Say whether a wide table may be handed out. In the scalar build they stay false and the wide
    // tables keep their null function pointers.
    bool hasAvx2 = false, hasAvx512 = false;

    Tables()
    {
#if RINDLE_NN_X86
        isa_sse2::fillTable (generic);
        generic.isa = Isa::Generic;
        generic.name = "SSE2";
        // Runs before the processor is checked, as does the AVX-512 call below, so fillTable
        // itself must use baseline instructions only.
        isa_avx2::fillTable (avx2);
        avx2.isa = Isa::Avx2Fma;
        avx2.name = "AVX2";
        isa_avx512::fillTable (avx512);
        avx512.isa = Isa::Avx512;
        avx512.name = "AVX-512";
        // What may run here is the process-wide record's answer (the benchmarks and tests still
        // reach each narrower variant through kernelsFor).
        const Isa best = bestIsaFor (cpu::detect());
        // Any result above Generic implies AVX2, since bestIsaFor requires avx2 and fma before it
        // considers AVX-512.
        hasAvx2 = best != Isa::Generic;
        hasAvx512 = best == Isa::Avx512;
#else
        isa_scalar::fillTable (generic);
        generic.isa = Isa::Generic;
        generic.name = "scalar";
#endif
    }
};

const Tables& tables() noexcept
{
    // A function-local static is initialised once even when threads race for the first call, and
    // it keeps its address, so references and pointers into it stay valid.
    static const Tables t;
    return t;
}

} // namespace

Isa bestIsaFor (const cpu::Features& f) noexcept
{
#if RINDLE_NN_X86
    // Both flags are needed because the AVX2 and AVX-512 variants are each compiled with avx2 and
    // fma enabled. A processor with AVX2 but no FMA gets the generic table.
    if (f.avx2 && f.fma)
        return f.avx512 ? Isa::Avx512 : Isa::Avx2Fma;
#else
    (void) f;
#endif
    return Isa::Generic;
}

const KernelTable& kernels() noexcept
{
    // The choice is made on the first call only; later calls return the stored reference.
    static const KernelTable& best = []() -> const KernelTable&
    {
        const auto& t = tables();
        if (t.hasAvx512)
            return t.avx512;
        if (t.hasAvx2)
            return t.avx2;
        return t.generic;
    }();
    return best;
}

const KernelTable* kernelsFor (Isa isa) noexcept
{
    const auto& t = tables();
    switch (isa)
    {
        case Isa::Generic:
            return &t.generic;
        case Isa::Avx2Fma:
            return t.hasAvx2 ? &t.avx2 : nullptr;
        case Isa::Avx512:
            return t.hasAvx512 ? &t.avx512 : nullptr;
    }
    // Reached only for a value that is none of the enumerators.
    return nullptr;
}

ScopedDenormalsKept::ScopedDenormalsKept() noexcept
{
#if RINDLE_NN_X86
    // The control register belongs to the calling thread, so the object must be destroyed on the
    // thread that created it. Only the two denormal bits are cleared: 0x9FC0 becomes 0x1F80.
    saved = _mm_getcsr();
    _mm_setcsr (saved & ~0x8040u); // clear FTZ (bit 15) and DAZ (bit 6)
#endif
}

ScopedDenormalsKept::~ScopedDenormalsKept() noexcept
{
#if RINDLE_NN_X86
    // Writes back the whole register, so a rounding mode set or exception flags raised during the
    // scope are dropped too. Nested objects must end in reverse order of creation.
    _mm_setcsr (saved);
#endif
}

} // namespace nn
} // namespace rindle
