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

    const int id = GpuDiagLog::shared().addSampler ("Rindle",
                                                   [this] { return buildGpuLogLine(); },
                                                   [this] { return buildGpuLogHeader(); });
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
    s.blocks = diagBlockCount.exchange (0);
    s.over5 = diagOver5.exchange (0);
    s.over10 = diagOver10.exchange (0);
    s.over20 = diagOver20.exchange (0);
    s.over30 = diagOver30.exchange (0);
    s.encodeMaxPpm = diagEncodeMaxPpm.exchange (0);
    s.encodeSeconds = diagEncodeSeconds.exchange (0.0);

    const int underrunTotal = diagUnderrunTotal.load (relaxed);
    s.underrunDelta = juce::jmax (0, underrunTotal - diagLastUnderrunTotal);
    diagLastUnderrunTotal = underrunTotal;

    s.timeouts = diagTimeouts.load (relaxed);
    s.deviceLost = diagDeviceLost.load (relaxed);
    s.sampleRate = diagSampleRate.load (relaxed);
    s.blockSize = diagBlockSize.load (relaxed);
    const double lastBlockMs = diagLastBlockMs.load (relaxed);

    s.id = gpuLogSamplerId.load (relaxed);
    s.tier = diagTier.load (relaxed);
    s.osFactor = diagOsFactor.load (relaxed);
    s.frameNl = diagFrameNl.load (relaxed);
    s.channels = diagChannels.load (relaxed);
    s.offline = diagOffline.load (relaxed);
    s.bypass = rawParam (apvts, ids::bypass);
    s.input = rawParam (apvts, ids::input);
    s.analogExpansion = rawParam (apvts, ids::analogExpansion);
    s.clipper = rawParam (apvts, ids::clipper);
    s.micImpedance = rawParam (apvts, ids::micImpedance);
    s.impMorph = rawParam (apvts, ids::impMorph);
    s.engineLabel = diagEngineLabel.exchange ("-");
    s.tierEff = diagTierEff.exchange (-1);
    s.pathEff = diagPathEff.exchange (-1);
    s.v10 = diagV10.exchange (false);
    s.neuralGate = diagNeuralGate.load (relaxed);
    s.neuralMode = diagNeuralMode.load (relaxed);
    s.hybrid = diagHybrid.load (relaxed);
    s.drive = diagDrive.load (relaxed);
    s.cpuPercent = diagCpuPercent.load (relaxed);
    s.fallback = gpuFallbackLatched.load (relaxed);
    s.hits = diagHits.load (relaxed);
    s.backendRequest = backendRequest.load (relaxed);
    s.activeBackend = activeBackend.load (relaxed);
    s.swapPending = swapPending.load (relaxed);
    s.warmupRunning = warmupRunning.load (relaxed);
    s.latency = reportedLatency;
    s.enterCount = diagEnterCount.exchange (0);
    s.blockAgoMs = lastBlockMs > 0.0 ? (int) (juce::Time::getMillisecondCounterHiRes() - lastBlockMs) : -1;

    const auto line = GpuDiagLog::formatSampleLine (s);

    // Change events land in the queue during this very pass, so they precede the sample lines.
    auto& log = GpuDiagLog::shared();
    if (s.activeBackend != diagLastBackend)
    {
        log.event ("EVENT backend_changed from=" + juce::String (diagLastBackend) + " to="
                   + juce::String (s.activeBackend) + " lat=" + juce::String (s.latency));
        diagLastBackend = s.activeBackend;
    }
    if (s.timeouts != diagLastTimeouts)
    {
        log.event ("EVENT fence_timeout total=" + juce::String (s.timeouts));
        diagLastTimeouts = s.timeouts;
    }
    if (s.deviceLost && ! diagDeviceLostLogged)
    {
        log.event ("EVENT device_lost");
        diagDeviceLostLogged = true;
    }
    if (s.fallback != diagLastFallback)
    {
        log.event (juce::String ("EVENT fallback_") + (s.fallback ? "latched" : "cleared"));
        diagLastFallback = s.fallback;
    }

    return line;
}

} // namespace rindle
