// What an instance costs outside the audio thread: constructing a processor, switching a
// prepared one to each neural mode (message-thread time, with the shipped models), and the
// memory of an instance in its most expensive state.
#include <benchmark/benchmark.h>

#include "BenchSmoke.h"
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <time.h>
#include <unistd.h>
#include <vector>
#include "ProcessorInternals.h"

using rindle::test::ProcessorInternals;

namespace
{
double seconds (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

void set (rindle::TamselProcessor& p, const char* id, float plain)
{
    ProcessorInternals::setPlainValueNotifyingHost (p, id, plain);
}

// Construction alone (the destruction of the previous instance is outside the timed region).
// The first instance of the process also pays for what later instances share; the benchmark's
// warm-up leaves that out of the figure.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

void BM_ProcessorConstruct (benchmark::State& state)
{
    auto proc = rindle::bench::makeProcessor(); // the process's first instance, not timed
    double cpu = 0.0;
    for (auto _ : state)
    {
        proc.reset();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        proc = rindle::bench::makeProcessor();
        cpu += threadSeconds() - c0;
        state.SetIterationTime (seconds (t0));
        benchmark::DoNotOptimize (proc.get());
    }
    state.counters["cpu_ms"] = 1000.0 * cpu / (double) state.iterations();
}
BENCHMARK (BM_ProcessorConstruct)
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime (rindle::bench::minTime (0.3));

// Switching a prepared Standard instance (48 kHz, x1) to a neural mode by setting "mode" on the
// message thread, which loads, prepares and primes the engines of the current input path.
// Argument: 1 Hybrid, 2 Hybrid-, 3 Hybrid+, 4 Professional.
void BM_SwitchToNeuralMode (benchmark::State& state)
{
    static const char* const names[] = { "", "Hybrid", "Hybrid-", "Hybrid+", "Professional" };
    const int mode = (int) state.range (0);
    double cpu = 0.0;
    for (auto _ : state)
    {
        auto proc = rindle::bench::makeProcessor();
        set (*proc, "v10Mode", mode == 1 ? 1.0f : 0.0f);
        set (*proc, "hybridMode", (float) (mode >= 2 ? mode - 2 : 0));
        proc->prepareToPlay (48000.0, 512);

        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        set (*proc, "mode", 1.0f);
        cpu += threadSeconds() - c0;
        state.SetIterationTime (seconds (t0));
        benchmark::DoNotOptimize (proc.get());
    }
    state.counters["cpu_ms"] = 1000.0 * cpu / (double) state.iterations();
    state.SetLabel (names[mode]);
}
BENCHMARK (BM_SwitchToNeuralMode)
    ->DenseRange (1, 4)
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime (rindle::bench::minTime (0.2));

// Resident memory of one instance in its most expensive state (argument 1): Hybrid+ at full
// drive, both mic impedances running under the morph, 96 kHz at x4, after processing a second
// of audio; argument 0 is Standard at 48 kHz, x1 for comparison. The
// counters are the growth of the process's heap in use and of its resident set while the
// instance lives (the first instance also pays for what the process shares).
long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * ::sysconf (_SC_PAGESIZE);
}

// Bytes the allocator has handed out, small blocks and mapped large ones.
double heapInUse()
{
    const auto m = mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

void BM_InstanceMemory (benchmark::State& state)
{
    const bool expensive = state.range (0) != 0;
    double heapMB = 0.0, residentMB = 0.0;
    for (auto _ : state)
    {
        ::malloc_trim (0);
        const auto heap0 = heapInUse();
        const long rss0 = residentBytes();
        {
            auto proc = rindle::bench::makeProcessor();
            set (*proc, "driveMic", 100.0f);
            if (expensive)
            {
                set (*proc, "oversample", 2.0f);
                set (*proc, "hybridMode", 1.0f);
                proc->impMorphVariable.store (true);
                set (*proc, "impMorph", 50.0f);
                set (*proc, "mode", 1.0f);
            }
            proc->prepareToPlay (expensive ? 96000.0 : 48000.0, 512);
            rindle::bench::SineFeeder feeder { 0.5f, 0.4f };
            feeder.buffer.setSize (2, 512);
            for (int i = 0; i < rindle::bench::iterations ((expensive ? 96000 : 48000) / 512); ++i)
                feeder.block (*proc);
            // Freed memory the allocator still holds (the loaders' parse trees) is not the
            // instance's: hand it back before reading the resident set.
            ::malloc_trim (0);
            heapMB = (double) (heapInUse() - heap0) / (1024.0 * 1024.0);
            residentMB = (double) (residentBytes() - rss0) / (1024.0 * 1024.0);
        }
    }
    state.counters["heap_MB"] = heapMB;
    state.counters["resident_MB"] = residentMB;
}
BENCHMARK (BM_InstanceMemory)
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (rindle::bench::iterations (3));

} // namespace
