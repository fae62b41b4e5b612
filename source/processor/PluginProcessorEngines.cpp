// The processor's side of the neural engines: what its parameters ask of the engine bank, the
// backend swap and latency reports around it, the bank's calls at the silent point of a switch,
// and the neural stage of the non-linear section.
//
// Threads: the bank loads and stages on the message thread or in prepareToPlay under its own
// lock; the audio thread takes no lock and reaches the engines only through the bank's
// lock-free calls.
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rindle
{

//==================================================================================================
// Wiring (message thread or prepareToPlay)

EngineBank::Hooks TamselProcessor::engineBankHooks()
{
    EngineBank::Hooks hooks;
    hooks.wanted = [this] (int hybrid, int path) { return wantedEngines (hybrid, path); };
    hooks.swapArmed = [this] { switchPending.store (true); };
    hooks.warmupFinished = [this, token = alive]
    {
        if (token->load())
            triggerAsyncUpdate(); // handleAsyncUpdate finishes the warm-up first
    };
    return hooks;
}

EngineBank::Wanted TamselProcessor::wantedEngines (int hybrid, int path) const
{
    EngineBank::Wanted w;
    w.hybridMode = paramIndex (ids::mode) == 1;
    if (! w.hybridMode)
        return w;

    if (hybrid < 0)
        hybrid = paramIndex (ids::hybridMode);
    if (path < 0)
        path = paramIndex (ids::input) != 0 ? 2 : (paramOn (ids::micImpedance) ? 1 : 0);

    w.row = juce::jlimit (0, 2, hybrid);
    w.path = (path == 0 || path == 1) ? path : 2;
    w.morph = w.path < 2 && impMorphVariable.load();
    w.v10Load = v10Requested.load();
    w.v10Stage = paramOn (ids::v10Mode);
    return w;
}

void TamselProcessor::ensureEnginesForCurrentState (int hybrid, int path)
{
    neuralBank.ensureForCurrentState (hybrid, path);
}

void TamselProcessor::prepareBackendSwap (int backend, int hybrid, int path, bool loadNow)
{
    if (backend == WaveNetEngine::Gpu)
    {
        const char* env = std::getenv ("RINDLE_GPU_LOG");
        if (env == nullptr || std::strcmp (env, "0") != 0)
            ensureGpuLogStarted();
    }

    const int latency = neuralBank.prepareSwap (backend, hybrid, path, loadNow);
    if (latency >= 0)
        setLatencyIfChanged (latency);
}

void TamselProcessor::finishGpuWarmupIfDone()
{
    const int latency = neuralBank.finishWarmupIfDone();
    if (latency >= 0)
        setLatencyIfChanged (latency);
}

void TamselProcessor::prepareEnginesForPlay (int hostBlock)
{
    if (gpuFallbackLatched.exchange (false))
        neuralBank.requestBackend (paramOn (ids::gpuProcessing) && EngineBank::gpuBackendAvailable()
                                       ? WaveNetEngine::Gpu
                                       : WaveNetEngine::Cpu);
    gpuHealthReset.store (true);

    neuralBank.prepare ({ engineBaseRate, enginePrepBlock, resampleActive, baseLatency, hostBlock });
}

//==================================================================================================
// GPU health (audio thread, after every processed block)

void TamselProcessor::runGpuHealthCheck (double blockSeconds) noexcept
{
    auto& h = gpuHealth;
    if (gpuHealthReset.exchange (false))
    {
        h.underrunBlocks = 0;
        h.windowSeconds = 0.0;
        h.graceSeconds = 1.0;
    }
    if (! neuralBank.stageIsGpu())
        return;

    // Underruns right after a reset or swap are the pipeline filling up, not a slow device.
    const int total = neuralBank.gpuUnderrunCount();
    if (h.graceSeconds > 0.0)
    {
        h.graceSeconds -= blockSeconds;
        h.underrunBlocks = 0;
        h.windowSeconds = 0.0;
    }
    else if (total > h.lastUnderrunTotal)
    {
        ++h.underrunBlocks;
    }
    h.lastUnderrunTotal = total;

    const double encode = neuralBank.activeGpuStats().encodeSeconds;
    const double e = encode - h.lastEncodeSeconds;
    h.lastEncodeSeconds = encode;
    if (e >= 0.0 && blockSeconds > 0.0 && gpuLogStarted.load (std::memory_order_relaxed))
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        const double ratio = e / blockSeconds;
        double sum = diag.encodeSeconds.load (relaxed);
        while (! diag.encodeSeconds.compare_exchange_weak (sum, sum + e, relaxed))
        {
        }
        if (ratio > 0.05)
            diag.over5.fetch_add (1, relaxed);
        if (ratio > 0.1)
            diag.over10.fetch_add (1, relaxed);
        if (ratio > 0.2)
            diag.over20.fetch_add (1, relaxed);
        if (ratio > 0.3)
            diag.over30.fetch_add (1, relaxed);
        const int ppm = (int) juce::jmin (ratio * 1.0e6, 2.0e9);
        int seen = diag.encodeMaxPpm.load (relaxed);
        while (ppm > seen && ! diag.encodeMaxPpm.compare_exchange_weak (seen, ppm, relaxed))
        {
        }
    }

    h.windowSeconds += blockSeconds;
    if (h.windowSeconds >= 2.0)
    {
        h.windowSeconds = 0.0;
        h.underrunBlocks = 0;
    }
    else if (h.underrunBlocks >= 3 && ! gpuFallbackLatched.load())
    {
        // Three blocks with new underruns within one window: the device cannot keep up. The
        // message thread swaps in CPU engines (from here only the bit; the poller serves it).
        gpuFallbackLatched.store (true);
        neuralBank.requestBackend (WaveNetEngine::Cpu);
        raisePendingWork (PendingWork::Engines);
    }
}

//==================================================================================================
// At the silent point of a switch (audio thread, or prepareToPlay)

void TamselProcessor::swapEnginesAtSilence() noexcept
{
    const auto swap = neuralBank.swapAtSilence ({ processingMode == Mode::Hybrid, hybridSize, v10Active });
    if (swap.swapped)
    {
        gpuHealthReset.store (true);
        raisePendingWork (PendingWork::DropRetired);
    }
    // The pipelined low-end cut runs beside the engines' pipeline: it starts afresh with a new
    // set or a new pipeline delay.
    if (swap.swapped || swap.pipelineDelayChanged)
        inputStage.clearPipelinedCut();
    gpuActive.store (neuralBank.stageIsGpu());
}

void TamselProcessor::applyNlRateToEngines() noexcept
{
    if (neuralBank.applyNlRate (nlOsIndex, nlTotalMultiple, nlSampleRate))
        inputStage.clearPipelinedCut();
}

//==================================================================================================
// Neural stage (audio thread)

void TamselProcessor::applyWaveNetStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx, Mode mode,
                                         float* const* /*undelayed*/) noexcept
{
    for (auto& e : neuralBank.lastRunEngines)
        e.store (nullptr, std::memory_order_relaxed);

    const bool gate = mode == Mode::Hybrid && inputStage.driveAudible();
    diag.neuralGate.store (gate, std::memory_order_relaxed);
    diag.neuralMode.store (mode == Mode::Hybrid ? 1 : 0, std::memory_order_relaxed);
    diag.hybrid.store (-1, std::memory_order_relaxed);
    diag.drive.store ((float) ctx.driveDepth, std::memory_order_relaxed);

    const int numCh = juce::jmin (ctx.numCh, (int) block.getNumChannels(), 2);
    n = juce::jmin (n, (int) block.getNumSamples(), inputStage.scratchCapacity());
    if (! gate || n <= 0 || numCh <= 0)
    {
        neuralWasActive = morphWasActive = false;
        return;
    }

    const int row = juce::jlimit (0, 2, hybridSize);
    const int path = juce::jlimit (0, 2, ctx.inputPath);
    auto& bank = neuralBank;

    // Missing engines: ask the message thread to load them, once per adopted state, and not at
    // all for a model that already failed to load for this state (that would only raise one
    // switch fade after another).
    if (bank.claimEngineRequest (row, path, v10Active))
        raisePendingWork (PendingWork::Engines);

    // Engines start from a reset state whenever the stage or a morph starts.
    if (! neuralWasActive)
    {
        if (ctx.morphing)
        {
            bank.resetPath (0);
            bank.resetPath (1);
        }
        else
        {
            bank.resetPath (path);
        }
    }
    if (ctx.morphing && ! morphWasActive)
        bank.resetPath (inputStage.morphPosition() < 0.5 ? 1 : 0);
    morphWasActive = ctx.morphing;
    auto& fade = inputStage.expansionFade();
    if (! neuralWasActive)
        fade.armed = false;
    neuralWasActive = true;

    const bool expansionActive = inputStage.expansionAudible();
    const bool stereo = numCh >= 2;

    const int fadeLength = juce::jmax (nlTotalMultiple, 1) * 8192;

    // Inputs and references: the low-end cut of the channels when it is on.
    float* x[2] { block.getChannelPointer (0), stereo ? block.getChannelPointer (1) : nullptr };
    const float* in[2] { x[0], x[1] };
    if (ctx.lecfOn)
        for (int c = 0; c < numCh; ++c)
            in[c] = inputStage.lowCutCopy (c, x[c], n);
    const float* const* ref = in;

    const bool logging = gpuLogStarted.load (std::memory_order_relaxed);
    auto logEngine = [&] (WaveNetEngine* e, int r, int p, bool v10)
    {
        if (! logging)
            return;
        diag.engineLabel.store (e != nullptr ? e->backendName() : "-", std::memory_order_relaxed);
        diag.tierEff.store (r, std::memory_order_relaxed);
        diag.pathEff.store (p, std::memory_order_relaxed);
        diag.v10.store (v10, std::memory_order_relaxed);
    };
    auto use = [&bank] (bool v10, int r, int p, int c) -> WaveNetEngine*
    { return v10 ? bank.useV10Engine (p, c) : bank.useEngine (r, p, c); };

    if (! ctx.morphing)
    {
        int w = row;
        if (bank.getEngine (w, path, 0) == nullptr && bank.getEngine (0, path, 0) != nullptr)
            w = 0;
        const bool takeV10 = v10Active && bank.getV10Engine (path, 0) != nullptr;
        WaveNetEngine* L = use (takeV10, w, path, 0);
        WaveNetEngine* R = use (takeV10, w, path, 1);
        logEngine (L, w, path, takeV10);
        if (L == nullptr)
            return;
        bank.lastRunEngines[0].store (L, std::memory_order_relaxed);

        float* a0 = inputStage.engineOut (0, 0);
        float* a1 = inputStage.engineOut (0, 1);
        if (! stereo)
        {
            fade.armed = true;
            L->processChannel (in[0], a0, n);
            for (int i = 0; i < n; ++i)
            {
                const double d = inputStage.nextDrive();
                inputStage.nextExpansion(); // the expansion ramp keeps time with the drive
                x[0][i] = (float) ((double) x[0][i] + ((double) a0[i] - (double) ref[0][i]) * d);
            }
            return;
        }

        const bool withR = R != nullptr && expansionActive;
        if (withR && fade.armed)
            fade.start (fadeLength);
        if (! withR)
            fade.armed = true;

        L->processStereo (in[0], in[1], a0, a1, n);
        float* rOut = inputStage.expansionOut();
        if (withR)
        {
            R->processChannel (ctx.midSide ? in[0] : in[1], rOut, n);
            bank.lastRunEngines[1].store (R, std::memory_order_relaxed);
        }

        for (int i = 0; i < n; ++i)
        {
            const double d = inputStage.nextDrive();
            const double eDepth = inputStage.nextExpansion();
            double o0 = a0[i], o1 = a1[i];
            if (withR)
            {
                const double e = eDepth * fade.next();
                if (ctx.midSide)
                    o0 += ((double) rOut[i] - o0) * e;
                else
                    o1 += ((double) rOut[i] - o1) * e;
            }
            x[0][i] = (float) ((double) x[0][i] + (o0 - (double) ref[0][i]) * d);
            x[1][i] = (float) ((double) x[1][i] + (o1 - (double) ref[1][i]) * d);
        }
        return;
    }

    // Morphing: both microphone paths run and are blended by the morph position.
    const int b = (bank.getEngine (row, 0, 0) != nullptr && bank.getEngine (row, 1, 0) != nullptr) ? row : 0;
    const bool stereoExpansion = expansionActive && stereo;
    if (stereoExpansion && fade.armed)
        fade.start (fadeLength);
    if (! stereoExpansion)
        fade.armed = true;

    double* driveRamp = inputStage.driveWeights();
    double* expansionRamp = inputStage.expansionWeights();
    double* morphRamp = inputStage.morphWeights();
    for (int i = 0; i < n; ++i)
    {
        driveRamp[i] = inputStage.nextDrive();
        const double e = inputStage.nextExpansion();
        expansionRamp[i] = stereoExpansion ? e * fade.next() : e;
        morphRamp[i] = inputStage.nextMorph();
    }

    for (int p = 0; p < 2; ++p)
    {
        const bool takeV10 = v10Active && bank.getV10Engine (p, 0) != nullptr;
        WaveNetEngine* L = use (takeV10, b, p, 0);
        WaveNetEngine* R = use (takeV10, b, p, 1);
        logEngine (L, b, p, takeV10);
        float* o0 = inputStage.engineOut (p, 0);
        float* o1 = inputStage.engineOut (p, 1);

        if (L == nullptr)
        {
            // A missing path contributes nothing.
            std::memcpy (o0, ref[0], sizeof (float) * (size_t) n);
            if (stereo)
                std::memcpy (o1, ref[1], sizeof (float) * (size_t) n);
            continue;
        }
        bank.lastRunEngines[2 * p].store (L, std::memory_order_relaxed);

        if (! stereo)
        {
            L->processChannel (in[0], o0, n);
            continue;
        }

        L->processStereo (in[0], in[1], o0, o1, n);
        if (R != nullptr && expansionActive)
        {
            float* rOut = inputStage.expansionOut();
            R->processChannel (ctx.midSide ? in[0] : in[1], rOut, n);
            bank.lastRunEngines[2 * p + 1].store (R, std::memory_order_relaxed);
            float* target = ctx.midSide ? o0 : o1;
            for (int i = 0; i < n; ++i)
                target[i] = (float) ((double) target[i] + ((double) rOut[i] - (double) target[i]) * expansionRamp[i]);
        }
    }

    for (int c = 0; c < numCh; ++c)
    {
        const float* A = inputStage.engineOut (0, c);
        const float* B = inputStage.engineOut (1, c);
        for (int i = 0; i < n; ++i)
        {
            const double a = A[i];
            x[c][i] = (float) ((double) x[c][i]
                               + driveRamp[i] * (((double) B[i] - a) * morphRamp[i] + a - (double) ref[c][i]));
        }
    }
}

} // namespace rindle
