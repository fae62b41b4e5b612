// Neural engines on the audio thread: cost per sample and channel of each engine kind, the
// multiply-adds per sample of each geometry, the rate achieved against this core's measured
// multiply-add peak, the memory an engine holds, and the CBLAS product against the engines'
// own layer kernel.
//
// Peak: the fused multiply-add throughput of one core, measured here by 24 independent FMA
// chains on the widest vector unit the CPU offers (AVX-512, else AVX2, else SSE2 mul+add),
// reported by BM_NnPeakMultiplyAdd and used for the "pct_peak" counters.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include "dsp/LstmCPU.h"
#include "dsp/NnKernels.h"
#include "dsp/NnModelData.h"
#include "dsp/WaveNetCPU.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
# include <immintrin.h>
# define BENCH_X86 1
#else
# define BENCH_X86 0
#endif

namespace
{

using rindle::LstmCPU;
using rindle::LstmModelData;
using rindle::WaveNetCPU;
using rindle::WaveNetModelData;

// ---------------------------------------------------------------------------------------------
// Peak multiply-add rate of one core

#if BENCH_X86
template <size_t N>
__attribute__ ((target ("avx512f"))) double fmaRate512 (long iterations)
{
    // Each accumulator depends only on its own previous value, so the N chains can overlap in the
    // pipeline and throughput is measured rather than the latency of one multiply-add. The
    // function is compiled for AVX-512 whatever the rest of the program targets, so the caller
    // must check the CPU first, or it stops on an illegal instruction.
    __m512 acc[N];
    // With these constants every chain drifts towards b / (1 - a), about 0.1, so the values
    // neither overflow nor sink into denormals, which could change the speed.
    const __m512 a = _mm512_set1_ps (0.999999f), b = _mm512_set1_ps (1.0e-7f);
    // Different start values keep the chains distinct; identical ones could be merged into one by
    // the compiler.
    for (size_t i = 0; i < N; ++i)
        acc[i] = _mm512_set1_ps (static_cast<float> (i));
    const auto t0 = std::chrono::steady_clock::now();
    // The unroll limit of 32 exceeds the 24 chains in use, so the inner loop can be flattened
    // completely. The 24 accumulators and two constants then fit in the 32 vector registers of
    // AVX-512.
    for (long it = 0; it < iterations; ++it)
    {
# pragma GCC unroll 32
        for (size_t i = 0; i < N; ++i)
            acc[i] = _mm512_fmadd_ps (acc[i], a, b);
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Every chain goes into the sum and the sum is marked as used, so no chain can be dropped as
    // dead code. This happens after t1 and is not timed.
    __m512 s = acc[0];
    for (size_t i = 1; i < N; ++i)
        s = _mm512_add_ps (s, acc[i]);
    benchmark::DoNotOptimize (s);
    // Iterations times chains times 16 floats per vector: 4000000 * 24 * 16 = 1.536e9
    // multiply-adds, divided by the elapsed seconds.
    return static_cast<double> (iterations) * N * 16 / std::chrono::duration<double> (t1 - t0).count();
}

template <size_t N>
__attribute__ ((target ("avx2,fma"))) double fmaRate256 (long iterations)
{
    // The same measurement on vectors of eight floats. AVX2 has 16 vector registers, so the caller
    // uses 12 chains: with the two constants they take 14, and nothing has to be spilled to memory
    // inside the timed loop.
    __m256 acc[N];
    const __m256 a = _mm256_set1_ps (0.999999f), b = _mm256_set1_ps (1.0e-7f);
    for (size_t i = 0; i < N; ++i)
        acc[i] = _mm256_set1_ps (static_cast<float> (i));
    const auto t0 = std::chrono::steady_clock::now();
    for (long it = 0; it < iterations; ++it)
    {
# pragma GCC unroll 32
        for (size_t i = 0; i < N; ++i)
            acc[i] = _mm256_fmadd_ps (acc[i], a, b);
    }
    const auto t1 = std::chrono::steady_clock::now();
    __m256 s = acc[0];
    for (size_t i = 1; i < N; ++i)
        s = _mm256_add_ps (s, acc[i]);
    benchmark::DoNotOptimize (s);
    // For 12 chains and 8000000 iterations this is 768 million multiply-adds over the elapsed
    // seconds.
    return static_cast<double> (iterations) * N * 8 / std::chrono::duration<double> (t1 - t0).count();
}
#endif

template <size_t N>
double mulAddRateGeneric (long iterations)
{
    // Fallback without intrinsics: N groups of four floats, the width of one SSE vector, leaving
    // the vectorising to the compiler. With N = 8 there are 32 independent chains.
    float acc[N * 4];
    for (size_t i = 0; i < N * 4; ++i)
        acc[i] = static_cast<float> (i);
    const auto t0 = std::chrono::steady_clock::now();
    for (long it = 0; it < iterations; ++it)
        for (size_t i = 0; i < N * 4; ++i)
            acc[i] = acc[i] * 0.999999f + 1.0e-7f;
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (acc);
    return static_cast<double> (iterations) * N * 4 / std::chrono::duration<double> (t1 - t0).count();
}

// Returns the best of five runs, since interruptions and a core still raising its clock can only
// lower a rate. how must not be null: it receives the description of the loop that ran.
double measurePeak (const char** how)
{
    const auto& cpu = rindle::cpu::detect();
    double best = 0.0;
    for (int rep = 0; rep < 5; ++rep)
    {
#if BENCH_X86
        // The widest supported unit wins. The continue after each vector branch keeps the narrower
        // loops from running as well, so the generic one is reached only when neither test passes.
        if (cpu.avx512 && cpu.fma)
        {
            best = std::max (best, fmaRate512<24> (4000000));
            *how = "AVX-512 FMA, 24 chains";
            continue;
        }
        if (cpu.avx2 && cpu.fma)
        {
            best = std::max (best, fmaRate256<12> (8000000));
            *how = "AVX2 FMA, 12 chains";
            continue;
        }
#endif
        best = std::max (best, mulAddRateGeneric<8> (8000000));
        *how = "scalar/SSE mul+add";
    }
    return best;
}

double peakMacPerSecond()
{
    // Measured on the first call and kept for the life of the process, so every pct_peak counter
    // is relative to the same figure.
    static const char* how = "";
    static const double peak = measurePeak (&how);
    return peak;
}

void BM_NnPeakMultiplyAdd (benchmark::State& state)
{
    // Calls measurePeak directly instead of reading the cached peak, so the reported rate is a
    // fresh measurement. One iteration is enough, as it already holds five repetitions.
    const char* how = "";
    double rate = 0.0;
    for (auto _ : state)
        rate = measurePeak (&how);
    state.counters["GMAC_per_s"] = rate / 1.0e9;
    state.SetLabel (how);
}
BENCHMARK (BM_NnPeakMultiplyAdd)->Iterations (1)->Unit (benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Models with random weights of the shipped geometries

std::vector<float> randomVector (std::mt19937& rng, size_t n, float lo, float hi)
{
    // Values are drawn in order from the caller's generator. Adding, removing or resizing one draw
    // therefore changes every later weight of a model built from the same seed.
    std::uniform_real_distribution<float> d (lo, hi);
    std::vector<float> v (n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

// Builds a FiLM WaveNet whose array sizes follow from channels and layers alone; the same
// arguments give the same weights on every run with the same standard library.
WaveNetModelData filmModel (int channels, int layers, bool skip, unsigned seed)
{
    std::mt19937 rng (seed);
    WaveNetModelData m;
    m.film = true;
    m.channels = channels;
    // The dilations double from 2: ten layers end at 1024, twelve at 4096.
    for (int l = 0; l < layers; ++l)
        m.dilations.push_back (2 << l);
    m.useSkip = skip;
    m.normFactor = 0.7943f;
    const size_t C = static_cast<size_t> (channels), L = static_cast<size_t> (layers);
    // Each convolution output sums 2 * C products, so the weight range shrinks with the root of
    // that number to keep the sums of similar size: 0.25 for 8 channels, about 0.18 for 16.
    const float ws = 1.0f / std::sqrt (2.0f * static_cast<float> (channels));
    m.inputProjWeight = randomVector (rng, C, -1.0f, 1.0f);
    m.inputProjBias = randomVector (rng, C, -0.1f, 0.1f);
    m.layers.resize (L);
    for (auto& layer : m.layers)
    {
        // Two taps, each a C by C matrix: 128 weights for 8 channels, 512 for 16.
        layer.convWeight = randomVector (rng, 2 * C * C, -ws, ws);
        layer.convBias = randomVector (rng, C, -0.1f, 0.1f);
    }
    // Two modulation values for every layer and channel, so 2 * 10 * 8 = 160 entries in the small
    // geometry.
    m.filmWeight = randomVector (rng, 2 * L * C, -1.0f, 1.0f);
    m.filmBias = randomVector (rng, 2 * L * C, 0.5f, 1.0f);
    m.outProjWeight = randomVector (rng, C, -0.2f, 0.2f);
    return m;
}

LstmModelData lstmModel (int H, unsigned seed)
{
    std::mt19937 rng (seed);
    LstmModelData m;
    m.hiddenSize = H;
    m.normFactor = 0.7943f;
    // Four gates share each matrix, so H = 48 gives G = 192 and a recurrent matrix of 192 * 48 =
    // 9216 weights. Their range shrinks with the root of H, to about 0.14 here, because each gate
    // sums H recurrent products.
    const size_t G = 4 * static_cast<size_t> (H);
    const float r = 1.0f / std::sqrt (static_cast<float> (H));
    m.weightIh = randomVector (rng, G, -1.0f, 1.0f);
    m.weightHh = randomVector (rng, G * static_cast<size_t> (H), -r, r);
    m.biasIh = randomVector (rng, G, -0.2f, 0.2f);
    m.biasHh = randomVector (rng, G, -0.2f, 0.2f);
    m.linWeight = randomVector (rng, static_cast<size_t> (H), -0.2f, 0.2f);
    return m;
}

// Multiply-adds per sample and channel, counting every product of the model's equations
// (input projection, convolutions, FiLM modulation, residual and head).
double waveNetMacs (int C, int L) { return C + L * (2.0 * C * C + C) + C; }

double lstmMacs (int H)
{
    // For H = 48: 192 + 9216 + 96 + 48 = 9552, nearly all of it the recurrent product.
    return 4.0 * H + 4.0 * H * H + 2.0 * H + H; // input, recurrent, cell update, read-out
}

std::vector<float> signal (int n)
{
    // The fixed seed gives each run the same input: a sine with a period of about 203 samples
    // under a little noise.
    std::mt19937 rng (99);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    std::vector<float> x (static_cast<size_t> (n));
    for (int t = 0; t < n; ++t)
        x[static_cast<size_t> (t)] = 0.5f * std::sin (0.031f * static_cast<float> (t)) + noise (rng);
    return x;
}

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size. If the file cannot be opened, resident stays 0 and so does the result.
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}

constexpr int kBlock = 512;      // samples per call, as a non-linear block at 48 kHz
constexpr int kPrepBlock = 2048; // the processor prepares its engines for four such blocks

// Turns totals over the whole timed loop into rates; the library divides by the measured time once
// the benchmark function has returned. macsPerSample is per channel, so samples counts both
// channels of a stereo run.
void setCounters (benchmark::State& state, double macsPerSample, int channels, size_t memory, long rssDelta)
{
    const double samples = static_cast<double> (state.iterations()) * kBlock * channels;
    // kIsRate divides by the seconds and kInvert flips the quotient; the factor 1e-9 makes the
    // result nanoseconds. 1000 stereo iterations are 1024000 channel samples: if they take 10.24
    // ms, the counter shows 10.
    state.counters["ns_per_sample_ch"] =
        benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["MAC_per_sample"] = macsPerSample;
    state.counters["GMAC_per_s"] = benchmark::Counter (samples * macsPerSample * 1.0e-9, benchmark::Counter::kIsRate);
    // Multiply-adds per second as a percentage of the peak: 20 GMAC/s on a core that reaches 80
    // shows 25.
    state.counters["pct_peak"] =
        benchmark::Counter (samples * macsPerSample * 100.0 / peakMacPerSecond(), benchmark::Counter::kIsRate);
    state.counters["engine_kB"] = static_cast<double> (memory) / 1024.0;
    state.counters["rss_delta_kB"] = static_cast<double> (rssDelta) / 1024.0;
}

// Arguments: channels (1 or 2), dilation scale, kernel variant (-1 = dispatch choice).
void runWaveNet (benchmark::State& state, const WaveNetModelData& model)
{
    const int channels = static_cast<int> (state.range (0));
    const int scale = static_cast<int> (state.range (1));
    const int isa = static_cast<int> (state.range (2));
    // A negative isa takes the table the engines choose for themselves, any other value asks for
    // one variant. A null table means this CPU cannot run it, and the case is reported as skipped
    // before an engine is built.
    const rindle::nn::KernelTable* kernels =
        isa < 0 ? &rindle::nn::kernels() : rindle::nn::kernelsFor (static_cast<rindle::nn::Isa> (isa));
    if (kernels == nullptr)
    {
        state.SkipWithError ("kernel variant not supported by this CPU");
        return;
    }
    // Fills the cached peak before the memory baseline is read, so the later call in setCounters
    // only looks it up.
    peakMacPerSecond();

    // The difference taken from this baseline covers more than the engine: the test signal is
    // allocated in between as well, 48512 floats or about 190 kB at scale 1. engine_kB is the
    // engine's own count.
    const long rssBefore = residentBytes();
    auto engine = std::make_unique<WaveNetCPU> (rindle::WaveNetEngine::Small);
    engine->prepare (48000.0 * scale, kPrepBlock, 1);
    // The random model passes through JSON and the engine's own loader, so a mismatch between
    // array sizes and geometry can show up here as a skipped case.
    if (! engine->loadFromJsonString (rindle::nn::waveNetToJson (model)))
    {
        state.SkipWithError ("model did not load");
        return;
    }
    engine->useKernels (*kernels);
    engine->setDilationScale (scale);
    engine->setFilmSmoothingRate (48000.0 * scale);

    const int span = 48000 * scale; // one second of signal, so the histories are all in use
    // The extra kBlock samples leave room for a full block from the last position and for the
    // right channel, which reads seven samples ahead so that the two channels differ.
    const auto x = signal (span + kBlock);
    std::vector<float> l (kBlock), r (kBlock);
    // Untimed warm-up, in stereo even when the timed loop is mono.
    for (int pos = 0; pos < span; pos += kBlock)
        engine->processStereo (x.data() + pos, x.data() + pos + 7, l.data(), r.data(), kBlock);
    const long rssDelta = residentBytes() - rssBefore;

    int pos = 0;
    for (auto _ : state)
    {
        if (channels == 2)
            engine->processStereo (x.data() + pos, x.data() + pos + 7, l.data(), r.data(), kBlock);
        else
            engine->processChannel (x.data() + pos, l.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
        // At scale 1 the span is not a whole number of blocks, so 47616 is followed by 128 instead
        // of 0. pos stays a multiple of 128 and never exceeds 47872; the furthest read ends at
        // 47872 + 7 + 512 = 48391, within the 48512 samples.
        pos = (pos + kBlock) % span;
    }
    // The small geometry comes to 8 + 10 * (128 + 8) + 8 = 1376 multiply-adds per sample, the big
    // one to 16 + 12 * (512 + 16) + 16 = 6368.
    setCounters (state, waveNetMacs (model.channels, static_cast<int> (model.dilations.size())), channels,
                 engine->memoryBytes(), rssDelta);
    state.SetLabel (kernels->name);
}

void BM_NnWaveNetSmall (benchmark::State& state)
{
    // Static because the library may call this function several times, for each argument set and
    // while it searches for an iteration count; the weights are generated once.
    static const auto model = filmModel (8, 10, false, 1);
    runWaveNet (state, model);
}

// The first-generation small models have the small geometry; they run the same code.
void BM_NnWaveNetSmallV10 (benchmark::State& state)
{
    static const auto model = filmModel (8, 10, false, 2);
    runWaveNet (state, model);
}

void BM_NnWaveNetBig (benchmark::State& state)
{
    // The big geometry: twice the channels, two more layers, and the skip path switched on.
    static const auto model = filmModel (16, 12, true, 3);
    runWaveNet (state, model);
}

void waveNetArgs (benchmark::internal::Benchmark* b)
{
    // Mono and stereo at the base rate, then mono at eight times the rate, all with the dispatched
    // kernels.
    b->ArgNames ({ "ch", "scale", "isa" });
    b->Args ({ 1, 1, -1 })->Args ({ 2, 1, -1 })->Args ({ 1, 8, -1 });
}

void waveNetIsaArgs (benchmark::internal::Benchmark* b)
{
    // Adds the three kernel variants by number, in mono at the base rate, to compare with the
    // dispatched choice in the first row.
    waveNetArgs (b);
    b->Args ({ 1, 1, 0 })->Args ({ 1, 1, 1 })->Args ({ 1, 1, 2 });
}

BENCHMARK (BM_NnWaveNetSmall)->Apply (waveNetIsaArgs);
BENCHMARK (BM_NnWaveNetSmallV10)->Apply (waveNetArgs);
BENCHMARK (BM_NnWaveNetBig)->Apply (waveNetIsaArgs);

// Arguments: channels, dilation scale (rate multiple), kernel variant.
void BM_NnLstmH48 (benchmark::State& state)
{
    // Follows the same plan as runWaveNet, but without a warm-up pass, and the signal stays 48000
    // samples long whatever the scale.
    const int channels = static_cast<int> (state.range (0));
    const int scale = static_cast<int> (state.range (1));
    const int isa = static_cast<int> (state.range (2));
    const rindle::nn::KernelTable* kernels =
        isa < 0 ? &rindle::nn::kernels() : rindle::nn::kernelsFor (static_cast<rindle::nn::Isa> (isa));
    if (kernels == nullptr)
    {
        state.SkipWithError ("kernel variant not supported by this CPU");
        return;
    }
    peakMacPerSecond();
    static const auto model = lstmModel (48, 4);
    const long rssBefore = residentBytes();
    LstmCPU engine;
    engine.loadFromJsonString (rindle::nn::lstmToJson (model));
    engine.useKernels (*kernels);
    engine.setDilationScale (scale);
    engine.prepare (48000.0 * scale, kPrepBlock, 1);

    const auto x = signal (48000 + kBlock);
    std::vector<float> l (kBlock), r (kBlock);
    const long rssDelta = residentBytes() - rssBefore;
    int pos = 0;
    for (auto _ : state)
    {
        if (channels == 2)
            engine.processStereo (x.data() + pos, x.data() + pos + 7, l.data(), r.data(), kBlock);
        else
            engine.processChannel (x.data() + pos, l.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
        pos = (pos + kBlock) % 48000;
    }
    // The 48 here has to match the hidden size given to lstmModel above, or the multiply-add
    // counters describe another model.
    setCounters (state, lstmMacs (48), channels, engine.memoryBytes(), rssDelta);
    state.SetLabel (kernels->name);
}
BENCHMARK (BM_NnLstmH48)
    ->ArgNames ({ "ch", "scale", "isa" })
    ->Args ({ 1, 1, -1 })
    ->Args ({ 2, 1, -1 })
    ->Args ({ 1, 2, -1 })
    ->Args ({ 1, 1, 0 })
    ->Args ({ 1, 1, 1 })
    ->Args ({ 1, 1, 2 });

// ---------------------------------------------------------------------------------------------
// Reset (the processor resets engines on the audio thread at every structural switch): a
// WaveNet primes with one sample and leaves its histories alone; an LSTM copies its primed state.

void BM_NnResetWaveNetBig (benchmark::State& state)
{
    static const auto model = filmModel (16, 12, true, 3);
    WaveNetCPU engine (rindle::WaveNetEngine::Big);
    // 384000 is 48000 times the dilation scale of 8 set below; the two belong together.
    engine.prepare (384000.0, kPrepBlock, 1);
    engine.loadFromJsonString (rindle::nn::waveNetToJson (model));
    engine.setDilationScale (8);
    const auto x = signal (48000);
    std::vector<float> l (48000), r (48000);
    // One pass of signal before timing, so the resets act on an engine that has been in use.
    engine.processStereo (x.data(), x.data(), l.data(), r.data(), 48000);
    for (auto _ : state)
        engine.reset();
    // The factor 1e-6 makes the inverted rate microseconds: 1000 resets in 5 ms show 5.
    state.counters["us_per_reset"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1.0e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_NnResetWaveNetBig);

void BM_NnResetLstm (benchmark::State& state)
{
    static const auto model = lstmModel (48, 4);
    LstmCPU engine;
    engine.loadFromJsonString (rindle::nn::lstmToJson (model));
    engine.prepare (48000.0, kPrepBlock, 1);
    for (auto _ : state)
        engine.reset();
    state.counters["us_per_reset"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1.0e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_NnResetLstm);

// ---------------------------------------------------------------------------------------------
// One FiLM layer: CBLAS product against the engines' own kernel, on the same work.
//
// CBLAS form: rows of 2 Ch tap values (older frame, current frame) for both channels stacked,
// one row-major product onto rows prefilled with the bias, then modulation, rational tanh and
// residual add per value. Own kernel: the same computation, fused, in planar tiles.

void BM_NnFilmLayer (benchmark::State& state)
{
    // C must be 8 or 16: the own-kernel branch picks filmLayer8 for 8 and filmLayer16 for anything
    // else, and the buffers here are sized by C.
    const int C = static_cast<int> (state.range (0));
    const int mode = static_cast<int> (state.range (1)); // 0 own kernel, 1 CBLAS + epilogue, 2 CBLAS product alone
    const bool useBlas = mode != 0;
    const int rows = 2 * kBlock; // a stereo block
    std::mt19937 rng (5);
    const auto weight = randomVector (rng, static_cast<size_t> (2 * C * C), -0.2f, 0.2f);
    const auto bias = randomVector (rng, static_cast<size_t> (C), -0.1f, 0.1f);
    const auto gamma = randomVector (rng, static_cast<size_t> (C), 0.5f, 1.5f);
    const auto beta = randomVector (rng, static_cast<size_t> (C), -0.1f, 0.1f);
    const size_t values = static_cast<size_t> (rows * C);
    // Each row holds two taps of C values, so taps is twice as long as cur: 32768 floats against
    // 16384 for 16 channels.
    auto taps = randomVector (rng, 2 * values, -1.0f, 1.0f);
    auto cur = randomVector (rng, values, -1.0f, 1.0f);
    std::vector<float> conv (values), out (values), skip (values, 0.0f);

    const auto& k = rindle::nn::kernels();
    // rows, 1024 here, must be a multiple of this tile size: every kernel call handles a full
    // tile, and a partial last one would run past the buffers.
    constexpr int tile = WaveNetCPU::kTile;

    for (auto _ : state)
    {
        if (useBlas)
        {
            // The product below is added to what conv already holds, so the bias must be restored
            // in every iteration; otherwise results would pile up from one to the next.
            for (int t = 0; t < rows; ++t)
                std::copy (bias.begin(), bias.end(), conv.begin() + t * C);
            // Multiplies rows by 2C taps with 2C by C weights. For C = 16 that is 1024 * 32 * 16 =
            // 524288 multiply-adds.
            cblas_sgemm (CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, C, 2 * C, 1.0f, taps.data(), 2 * C,
                         weight.data(), C, 1.0f, conv.data(), C);
            // The mode test sits in the loop condition, so mode 2 leaves before the first row and
            // times only the bias fill and the product.
            for (int t = 0; mode == 1 && t < rows; ++t)
            {
                for (int c = 0; c < C; ++c)
                {
                    const size_t i = static_cast<size_t> (t * C + c);
                    const float act =
                        rindle::nn::ratTanh (gamma[static_cast<size_t> (c)] * conv[i] + beta[static_cast<size_t> (c)]);
                    // The activation is used twice: added to the current frame as the residual
                    // output, and accumulated into the skip sum.
                    out[i] = cur[i] + act;
                    skip[i] += act;
                }
            }
        }
        else
        {
            // Planar tiles of `tile` rows: taps hold the older frame planes, cur the current.
            for (int t0 = 0; t0 < rows; t0 += tile)
            {
                // Each tile stores one channel's rows after another's, hence the strides of tile
                // and the start offset of t0 * C. The older frames come from the first half of
                // taps, the current ones from cur.
                rindle::nn::FilmLayerArgs a;
                a.rows = tile;
                a.stride = tile;
                a.oldTap = taps.data() + static_cast<size_t> (t0 * C);
                a.oldStride = tile;
                a.cur = cur.data() + static_cast<size_t> (t0 * C);
                a.weight = weight.data();
                a.bias = bias.data();
                a.gamma = gamma.data();
                a.beta = beta.data();
                a.out = out.data() + static_cast<size_t> (t0 * C);
                a.skip = skip.data() + static_cast<size_t> (t0 * C);
                (C == 8 ? k.filmLayer8 : k.filmLayer16) (a);
            }
        }
        benchmark::DoNotOptimize (out.data());
        // Makes the compiler treat the written buffers as read, so the stores cannot be removed or
        // moved out of the loop.
        benchmark::ClobberMemory();
    }
    // A row is one sample of one channel, so a stereo block of 512 counts as 1024.
    const double r = static_cast<double> (state.iterations()) * rows;
    state.counters["ns_per_row"] =
        benchmark::Counter (r * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Counts the convolution product alone, 512 multiply-adds per row for 16 channels and 128 for
    // 8, in all three modes, so their rates compare directly even where modulation and residual
    // are also computed.
    state.counters["GMAC_per_s"] = benchmark::Counter (r * 2.0 * C * C * 1.0e-9, benchmark::Counter::kIsRate);
    state.SetLabel (mode == 1       ? "cblas_sgemm + epilogue"
                        : mode == 2 ? "cblas_sgemm alone"
                                    : std::string ("own fused kernel, ") + k.name);
}
// Run with OPENBLAS_NUM_THREADS=1 for a single-core comparison (OpenBLAS otherwise spreads
// products of this size over threads, which the audio thread must not do).
BENCHMARK (BM_NnFilmLayer)
    ->ArgNames ({ "ch", "blas" })
    ->Args ({ 16, 0 })
    ->Args ({ 16, 1 })
    ->Args ({ 16, 2 })
    ->Args ({ 8, 0 })
    ->Args ({ 8, 1 })
    ->Args ({ 8, 2 });

} // namespace
