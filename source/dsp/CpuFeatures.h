#pragma once

// Run-time checks for the instruction sets that the signal models' wide variants use. The
// answer is worked out once per process (a function-local static: thread-safe first use).
namespace rindle
{

#if defined(__x86_64__) && defined(__GNUC__)
# define RINDLE_X86_VARIANTS 1
// AVX2 alone (no FMA): the variants built on it keep the arithmetic of the baseline code, so
// every processor computes the same samples.
inline bool cpuHasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
}
#else
# define RINDLE_X86_VARIANTS 0
inline bool cpuHasAvx2() noexcept { return false; }
#endif

} // namespace rindle
