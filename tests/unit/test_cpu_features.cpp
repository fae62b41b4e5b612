// The CPU feature record: the flags the CPUID leaves and the operating system's saved register
// state allow, and the neural kernels running what that one record says.
#include <gtest/gtest.h>

#include "dsp/CpuFeatures.h"
#include "dsp/NnKernels.h"

using rindle::cpu::Features;
using rindle::cpu::Readings;

namespace
{
// Feature bits as CPUID leaf 1 reports them; the next line holds those of leaf 7.
constexpr uint32_t osxsave = 1u << 27, avx = 1u << 28, fma = 1u << 12;
constexpr uint32_t avx2 = 1u << 5, avx512All = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
// Each mask contains the one before: the AVX mask adds bit 2, the AVX-512 mask bits 5 to 7.
constexpr uint64_t xcrSse = 0x3, xcrAvx = 0x7, xcrAvx512 = 0xE7;
} // namespace

// computeFeatures() works from the readings passed in, so processors other than the one running
// the test can be described here.
TEST (CpuFeatures, FlagsFollowTheLeavesAndWhatTheSystemSaves)
{
    struct Case
    {
        const char* what;
        // In order: the highest CPUID leaf, the leaf 1 bits, the leaf 7 bits and the register
        // state the system saves.
        Readings r;
        Features expected; // avx, avx2, avx512, fma
    };
    // Most rows spoil one reading of the full set. With highest leaf 6, the leaf 7 bits are
    // supplied but must be ignored: AVX2 and AVX-512 go, while AVX and FMA from leaf 1 stay.
    // Without AVX nothing else may be reported, even if its own bit is set.
    const Case cases[] = {
        { "everything", { 0xD, osxsave | avx | fma, avx2 | avx512All, xcrAvx512 }, { true, true, true, true } },
        { "no leaf beyond 0", { 0, osxsave | avx | fma, avx2 | avx512All, xcrAvx512 }, {} },
        { "no OSXSAVE", { 0xD, avx | fma, avx2 | avx512All, xcrAvx512 }, {} },
        { "system saves no AVX state", { 0xD, osxsave | avx | fma, avx2 | avx512All, xcrSse }, {} },
        { "system saves no AVX-512 state",
          { 0xD, osxsave | avx | fma, avx2 | avx512All, xcrAvx },
          { true, true, false, true } },
        { "AVX-512 without VL",
          { 0xD, osxsave | avx | fma, avx2 | (avx512All & ~(1u << 31)), xcrAvx512 },
          { true, true, false, true } },
        { "AVX-512 without DQ",
          { 0xD, osxsave | avx | fma, avx2 | (avx512All & ~(1u << 17)), xcrAvx512 },
          { true, true, false, true } },
        { "no leaf 7", { 6, osxsave | avx | fma, avx2 | avx512All, xcrAvx512 }, { true, false, false, true } },
        { "AVX without FMA or AVX2", { 0xD, osxsave | avx, 0, xcrAvx }, { true, false, false, false } },
        { "AVX2 bit without AVX", { 0xD, osxsave | fma, avx2, xcrAvx }, {} },
    };
    for (const auto& c : cases)
    {
        const auto f = rindle::cpu::computeFeatures (c.r);
        EXPECT_EQ (f.avx, c.expected.avx) << c.what;
        EXPECT_EQ (f.avx2, c.expected.avx2) << c.what;
        EXPECT_EQ (f.avx512, c.expected.avx512) << c.what;
        EXPECT_EQ (f.fma, c.expected.fma) << c.what;
    }
}

TEST (CpuFeatures, TheNeuralKernelsRunWhatTheOneRecordAllows)
{
    using rindle::nn::Isa;
    struct Case
    {
        Features f;
        Isa expected;
    };
    // The last row has AVX-512 and FMA but no AVX2 and must still fall back to Generic: the wider
    // kernels also require the narrower features.
    const Case cases[] = {
        { {}, Isa::Generic },
        { { true, false, false, true }, Isa::Generic },
        { { true, true, false, false }, Isa::Generic }, // the AVX2 kernels multiply-add in one step
        { { true, true, false, true }, Isa::Avx2Fma },
        { { true, true, true, true }, Isa::Avx512 },
        { { true, false, true, true }, Isa::Generic },
    };
#if RINDLE_X86_VARIANTS
    for (const auto& c : cases)
        EXPECT_EQ (rindle::nn::bestIsaFor (c.f), c.expected) << c.f.avx << c.f.avx2 << c.f.avx512 << c.f.fma;
#endif

    // This machine: the probe is made once, agrees with the compiler's own view, and the
    // kernels take exactly what it allows; the narrower variants stay reachable.
    const auto& here = rindle::cpu::detect();
    // Equal addresses show that both calls return the same record.
    EXPECT_EQ (&here, &rindle::cpu::detect());
#if RINDLE_X86_VARIANTS
    __builtin_cpu_init();
    EXPECT_EQ (here.avx2, (bool) __builtin_cpu_supports ("avx2"));
    EXPECT_EQ (here.fma, (bool) __builtin_cpu_supports ("fma"));
    // Checked in one direction only. The record also needs other bits such as DQ, so it may
    // rightly say no where the compiler reports both of these.
    if (here.avx512)
    {
        EXPECT_TRUE (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"));
    }
    EXPECT_EQ (rindle::cpuHasAvx2(), here.avx2);
#endif
    const Isa best = rindle::nn::bestIsaFor (here);
    EXPECT_EQ (rindle::nn::kernels().isa, best);
    EXPECT_NE (rindle::nn::kernelsFor (Isa::Generic), nullptr);
    // Variants up to the best one exist and wider ones are null. If best is Avx2Fma, Generic and
    // Avx2Fma return kernels and Avx512 returns null.
    EXPECT_EQ (rindle::nn::kernelsFor (Isa::Avx2Fma) != nullptr, best != Isa::Generic);
    EXPECT_EQ (rindle::nn::kernelsFor (Isa::Avx512) != nullptr, best == Isa::Avx512);
}
