#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
# include <cpuid.h>
# define RINDLE_X86_VARIANTS 1
#else
# define RINDLE_X86_VARIANTS 0
#endif

// What this processor may run: one probe of the CPU and the operating system, made once per
// process and read by every part that picks an instruction-set variant (the neural kernels, the
// EQ's filter cascades, the clipper and the residual tables), so they all agree.
namespace rindle
{
namespace cpu
{

/** The instruction sets the signal models' wide variants use, each usable only when the
    operating system also saves the registers it needs. */
struct Features
{
    bool avx = false;
    bool avx2 = false;
    bool avx512 = false; // F, DQ, BW and VL
    bool fma = false;    // the neural kernels' AVX2 and AVX-512 variants multiply-add in one step
};

/** The raw answers the probe reads: the highest standard CPUID leaf, leaf 1's ECX, leaf 7
    (sub-leaf 0)'s EBX, and XCR0 (read only when leaf 1 reports OSXSAVE). */
struct Readings
{
    uint32_t maxLeaf = 0;
    uint32_t leaf1Ecx = 0;
    uint32_t leaf7Ebx = 0;
    uint64_t xcr0 = 0;
};

namespace detail
{
constexpr bool bit (uint64_t word, int n) noexcept { return ((word >> n) & 1u) != 0; }
} // namespace detail

/** The flags these readings allow (no instruction is executed). */
inline Features computeFeatures (const Readings& r) noexcept
{
    using detail::bit;
    Features f;
    if (r.maxLeaf == 0 || ! bit (r.leaf1Ecx, 27)) // no leaves beyond 0, or no OSXSAVE
        return f;

    // XCR0: bits 1 and 2 (SSE and AVX state) for AVX; with bits 5 to 7 (opmask and the upper
    // ZMM registers) for AVX-512.
    const bool osAvx = (r.xcr0 & 0x6u) == 0x6u;
    const bool osAvx512 = (r.xcr0 & 0xE6u) == 0xE6u;

    f.avx = osAvx && bit (r.leaf1Ecx, 28);
    f.fma = f.avx && bit (r.leaf1Ecx, 12);
    if (r.maxLeaf >= 7)
    {
        f.avx2 = f.avx && bit (r.leaf7Ebx, 5);
        f.avx512 =
            osAvx512 && bit (r.leaf7Ebx, 16) && bit (r.leaf7Ebx, 17) && bit (r.leaf7Ebx, 30) && bit (r.leaf7Ebx, 31);
    }
    return f;
}

/** Probes this machine (all flags false on a processor that is not x86-64). */
inline Features computeFeatures() noexcept
{
    Readings r;
#if RINDLE_X86_VARIANTS
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid (0, a, b, c, d);
    r.maxLeaf = a;
    if (r.maxLeaf >= 1)
    {
        __cpuid (1, a, b, c, d);
        r.leaf1Ecx = c;
        // XGETBV exists only when the operating system has enabled it (OSXSAVE).
        if (detail::bit (r.leaf1Ecx, 27))
        {
            uint32_t lo = 0, hi = 0;
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            r.xcr0 = ((uint64_t) hi << 32) | lo;
        }
    }
    if (r.maxLeaf >= 7)
    {
        __cpuid_count (7, 0, a, b, c, d);
        r.leaf7Ebx = b;
    }
#endif
    return computeFeatures (r);
}

/** The process-wide record, probed by the first call (thread-safe); any thread. */
inline const Features& detect() noexcept
{
    static const Features features = computeFeatures();
    return features;
}

} // namespace cpu

// AVX2 alone (no FMA): the variants built on it keep the arithmetic of the baseline code, so
// every processor computes the same samples.
inline bool cpuHasAvx2() noexcept { return cpu::detect().avx2; }

} // namespace rindle
