// The processor's side of the diagnostic log: registering with the shared log, the header
// block and the once-a-second sample line with its change events.
#include "processor/PluginProcessor.h"
#include "processor/GpuDiagLog.h"

#include <cstdlib>

namespace rindle
{

namespace
{
float rawParam (const juce::AudioProcessorValueTreeState& apvts, ParamId id) noexcept
{
    if (auto* v = apvts.getRawParameterValue (id))
        return v->load (std::memory_order_relaxed);
    return 0.0f;
}
} // namespace

void TamselProcessor::startGpuLogIfRequested()
{
    // RINDLE_GPU_LOG wins when set; otherwise the GPU switch decides (still at its default
    // here, since no state has been loaded yet).
    if (GpuDiagLog::wantedAtConstruction (std::getenv ("RINDLE_GPU_LOG"), rawParam (apvts, ids::gpuProcessing) > 0.5f))
        ensureGpuLogStarted();
}

void TamselProcessor::ensureGpuLogStarted()
{
    if (gpuLogStarted.exchange (true))
        return;

    const int id = GpuDiagLog::shared().addSampler (
        "Rindle", [this] { return buildGpuLogLine(); }, [this] { return buildGpuLogHeader(); });
    gpuLogSamplerId.store (id);
    gpuLogIdKnown.store (true);
}

void TamselProcessor::stopGpuLog()
{
    if (! gpuLogStarted.load())
        return;

    auto& log = GpuDiagLog::shared();
    const int id = gpuLogSamplerId.load();
    log.event ("EVENT shutdown id=" + juce::String (id));
    log.removeSampler (id);
}

// Every store here is a relaxed atomic of the record: the writer thread may read a line that
// mixes two blocks, never a torn value, and the audio thread never waits for it.
void TamselProcessor::publishBlockDiagnostics (int numChannels) noexcept
{
    if (! gpuLogStarted.load (std::memory_order_relaxed))
        return;

    constexpr auto relaxed = std::memory_order_relaxed;
    const bool gpuStage = neuralBank.stageIsGpu();
    diag.blockCount.fetch_add (1, relaxed);
    diag.lastBlockMs.store (juce::Time::getMillisecondCounterHiRes(), relaxed);
    diag.cpuPercent.store (100.0f * cpuLoad.load (relaxed), relaxed);
    diag.hits.store (gpuHealth.underrunBlocks, relaxed);
    diag.underrunTotal.store (gpuStage ? neuralBank.gpuUnderrunCount() : 0, relaxed);

    // The prepared figures change only with a prepare (which restarts the countdown) or a
    // switch, so once a second is enough to follow them.
    if (--diagSnapshotCountdown > 0)
        return;
    const double sr = hostSampleRate.load (relaxed);
    const int bs = hostBlockSize.load (relaxed);
    diagSnapshotCountdown = juce::jmax ((int) (sr / juce::jmax (bs, 1)), 1);

    const auto gpu = gpuStage ? neuralBank.activeGpuStats() : GpuStats {};
    diag.timeouts.store (gpu.fenceTimeouts, relaxed);
    diag.deviceLost.store (gpu.deviceLost, relaxed);
    diag.sampleRate.store (sr, relaxed);
    diag.blockSize.store (bs, relaxed);
    diag.tier.store (hybridSize, relaxed);
    diag.osFactor.store (nlOsIndex == 2 ? 4 : nlOsIndex == 1 ? 2 : 1, relaxed);
    diag.frameNl.store (neuralBank.pipelineFrame(), relaxed);
    diag.channels.store (numChannels, relaxed);
    diag.offline.store (isNonRealtime(), relaxed);
}

juce::String TamselProcessor::buildGpuLogHeader() const
{
    return GpuDiagLog::formatHeader (GpuDiagLog::collectHeaderInfo());
}

juce::String TamselProcessor::buildGpuLogLine()
{
    // A pass may run between registration and the index being stored; it waits a second.
    if (! gpuLogStarted.load() || ! gpuLogIdKnown.load())
        return {};

    constexpr auto relaxed = std::memory_order_relaxed;
    GpuDiagSample s;

    // Counters the reader resets.
    s.blocks = diag.blockCount.exchange (0);
    s.over5 = diag.over5.exchange (0);
    s.over10 = diag.over10.exchange (0);
    s.over20 = diag.over20.exchange (0);
    s.over30 = diag.over30.exchange (0);
    s.encodeMaxPpm = diag.encodeMaxPpm.exchange (0);
    s.encodeSeconds = diag.encodeSeconds.exchange (0.0);

    const int underrunTotal = diag.underrunTotal.load (relaxed);
    s.underrunDelta = juce::jmax (0, underrunTotal - diagTracker.lastUnderrunTotal);
    diagTracker.lastUnderrunTotal = underrunTotal;

    s.timeouts = diag.timeouts.load (relaxed);
    s.deviceLost = diag.deviceLost.load (relaxed);
    s.sampleRate = diag.sampleRate.load (relaxed);
    s.blockSize = diag.blockSize.load (relaxed);
    const double lastBlockMs = diag.lastBlockMs.load (relaxed);

    s.id = gpuLogSamplerId.load (relaxed);
    s.tier = diag.tier.load (relaxed);
    s.osFactor = diag.osFactor.load (relaxed);
    s.frameNl = diag.frameNl.load (relaxed);
    s.channels = diag.channels.load (relaxed);
    s.offline = diag.offline.load (relaxed);
    s.bypass = rawParam (apvts, ids::bypass);
    s.input = rawParam (apvts, ids::input);
    s.analogExpansion = rawParam (apvts, ids::analogExpansion);
    s.clipper = rawParam (apvts, ids::clipper);
    s.micImpedance = rawParam (apvts, ids::micImpedance);
    s.impMorph = rawParam (apvts, ids::impMorph);
    s.engineLabel = diag.engineLabel.exchange ("-");
    s.tierEff = diag.tierEff.exchange (-1);
    s.pathEff = diag.pathEff.exchange (-1);
    s.v10 = diag.v10.exchange (false);
    s.neuralGate = diag.neuralGate.load (relaxed);
    s.neuralMode = diag.neuralMode.load (relaxed);
    s.hybrid = diag.hybrid.load (relaxed);
    s.drive = diag.drive.load (relaxed);
    s.cpuPercent = diag.cpuPercent.load (relaxed);
    s.fallback = gpuFallbackLatched.load (relaxed);
    s.hits = diag.hits.load (relaxed);
    s.backendRequest = neuralBank.requestedBackend();
    s.activeBackend = neuralBank.activeBackend();
    s.swapPending = neuralBank.isSwapPending();
    s.warmupRunning = neuralBank.isWarmingUp();
    s.latency = reportedLatency;
    s.enterCount = diag.enterCount.exchange (0);
    s.blockAgoMs = lastBlockMs > 0.0 ? (int) (juce::Time::getMillisecondCounterHiRes() - lastBlockMs) : -1;

    const auto line = GpuDiagLog::formatSampleLine (s);

    // Change events land in the queue during this very pass, so they precede the sample lines.
    auto& log = GpuDiagLog::shared();
    if (s.activeBackend != diagTracker.lastBackend)
    {
        log.event ("EVENT backend_changed from=" + juce::String (diagTracker.lastBackend)
                   + " to=" + juce::String (s.activeBackend) + " lat=" + juce::String (s.latency));
        diagTracker.lastBackend = s.activeBackend;
    }
    if (s.timeouts != diagTracker.lastTimeouts)
    {
        log.event ("EVENT fence_timeout total=" + juce::String (s.timeouts));
        diagTracker.lastTimeouts = s.timeouts;
    }
    if (s.deviceLost && ! diagTracker.deviceLostLogged)
    {
        log.event ("EVENT device_lost");
        diagTracker.deviceLostLogged = true;
    }
    if (s.fallback != diagTracker.lastFallback)
    {
        log.event (juce::String ("EVENT fallback_") + (s.fallback ? "latched" : "cleared"));
        diagTracker.lastFallback = s.fallback;
    }

    return line;
}

} // namespace rindle
