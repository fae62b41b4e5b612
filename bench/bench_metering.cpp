// What metering costs per chunk on the audio thread. The per-chunk set is what the block path
// runs: the measurement's two accumulation points, the input and output meters and, only while
// the editor's spectrum is on, the two ring writes. Compare BM_ChunkMeteringSpectrumOff with
// the same chunk's real-time budget (512 samples at 48 kHz = 10.67 ms).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "processor/Metering.h"

#include <cmath>
#include <memory>

namespace
{
struct MeteringRig
{
    MeteringRig() { m.prepare (48000.0); }

    void fill (int n)
    {
        buffer.setSize (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
            buffer.setSample (1, i, 0.4f * std::sin (0.031f * (float) i));
        }
    }

    // The metering calls of one chunk, in the block path's order.
    void chunk (int n, bool spectrumOn) noexcept
    {
        auto& p = m;
        const int snapshot = p.measureState.load();
        p.accumulateMeasurementInput (buffer, n, 2, snapshot);
        p.updateMeterPair (buffer.getReadPointer (0), buffer.getReadPointer (1), n, p.inputMeter);
        if (spectrumOn)
        {
            const int source = p.fftSourceForChunk (2, false);
            p.pushFftPre (buffer, n, source);
            p.pushFftPost (buffer, n, source);
        }
        p.accumulateMeasurementOutput (buffer, n, 2, snapshot);
        p.updateMeterPair (buffer.getReadPointer (0), buffer.getReadPointer (1), n, p.outputMeter);
    }

    // On the heap, as inside the processor (the rings alone are 128 kB).
    std::unique_ptr<rindle::Metering> owned = std::make_unique<rindle::Metering>();
    rindle::Metering& m = *owned;
    juce::AudioBuffer<float> buffer;
};

void setBlockCounters (benchmark::State& state, int n)
{
    state.SetItemsProcessed (state.iterations() * n);
    state.counters["blocks/s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

static void BM_MeterPair (benchmark::State& state)
{
    MeteringRig rig;
    const int n = (int) state.range (0);
    rig.fill (n);
    for (auto _ : state)
    {
        rig.m.updateMeterPair (rig.buffer.getReadPointer (0), rig.buffer.getReadPointer (1), n, rig.m.inputMeter);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_MeterPair)->Arg (64)->Arg (512)->Arg (2048);

static void BM_ChunkMeteringSpectrumOff (benchmark::State& state)
{
    MeteringRig rig;
    const int n = (int) state.range (0);
    rig.fill (n);
    for (auto _ : state)
    {
        rig.chunk (n, false);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_ChunkMeteringSpectrumOff)->Arg (64)->Arg (512)->Arg (2048);

static void BM_ChunkMeteringSpectrumOn (benchmark::State& state)
{
    MeteringRig rig;
    const int n = (int) state.range (0);
    rig.fill (n);
    for (auto _ : state)
    {
        rig.chunk (n, true);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_ChunkMeteringSpectrumOn)->Arg (64)->Arg (512)->Arg (2048);

// The idle measurement's two calls alone: what a chunk pays when no measurement runs.
static void BM_MeasurementIdle (benchmark::State& state)
{
    MeteringRig rig;
    const int n = 512;
    rig.fill (n);
    for (auto _ : state)
    {
        const int snapshot = rig.m.measureState.load();
        rig.m.accumulateMeasurementInput (rig.buffer, n, 2, snapshot);
        rig.m.accumulateMeasurementOutput (rig.buffer, n, 2, snapshot);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_MeasurementIdle);

// A running loudness match (the K-weighting filters run on input and output). The target is
// pushed out of reach so the run never finishes during the benchmark.
static void BM_LoudnessMatchRunning (benchmark::State& state)
{
    MeteringRig rig;
    const int n = 512;
    rig.fill (n);
    rig.m.startMeasurement (rindle::Metering::loudnessMatch);
    rig.m.measureTarget.store (1 << 30);
    rig.chunk (n, false); // adopts the run
    for (auto _ : state)
    {
        rig.m.measureCount.store (0);
        rig.m.accumulateMeasurementInput (rig.buffer, n, 2, 1);
        rig.m.accumulateMeasurementOutput (rig.buffer, n, 2, 1);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_LoudnessMatchRunning);

// The editor's read of one spectrum frame (the largest FFT size).
static void BM_RingRead8192 (benchmark::State& state)
{
    MeteringRig rig;
    std::vector<float> dst (8192);
    for (auto _ : state)
    {
        rig.m.getFFTRingSamples (dst.data(), 8192);
        benchmark::DoNotOptimize (dst.data());
    }
}
BENCHMARK (BM_RingRead8192);

// The whole single-precision block path of a prepared processor at its default settings, with
// the spectrum feed off and on: metering is a small part of a block's work.
static void BM_ProcessBlockSpectrum (benchmark::State& state)
{
    MeteringRig rig;
    const int n = 512;
    const bool spectrumOn = state.range (0) != 0;
    auto proc = rindle::bench::makeProcessor();
    proc->prepareToPlay (48000.0, n);
    proc->fftFeedEnabled.store (spectrumOn);
    juce::MidiBuffer midi;
    rig.fill (n);
    const juce::AudioBuffer<float> source (rig.buffer);
    for (auto _ : state)
    {
        // Fresh input each time (the copy costs the same in both variants).
        rig.buffer.makeCopyOf (source, true);
        proc->processBlock (rig.buffer, midi);
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, n);
}
BENCHMARK (BM_ProcessBlockSpectrum)->Arg (0)->Arg (1);
