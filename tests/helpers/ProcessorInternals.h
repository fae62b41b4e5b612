#pragma once

// The processor's internal parts, for tests (and benchmarks) of its wiring that must feed or
// inspect them: the metering (to fill the spectrum rings or run the measurement's accumulation
// points without a block path) and the pending-work mask (which work a change left for the
// message thread), the message thread's deferred work run on request, and the prepared state,
// engine bank, preset internals and diagnostic-log fields that tests and benchmarks check.
// Everything else goes through the processor's public face.
#include "processor/PluginProcessor.h"

#include <cstdint>
#include <functional>

namespace rindle::test
{

struct ProcessorInternals
{
    using Mode = TamselProcessor::Mode;

    static Metering& metering (TamselProcessor& p) noexcept { return p.metering; }
    static PendingWork& pendingWork (TamselProcessor& p) noexcept { return p.pendingWork; }

    /** The engine bank, for tests and tools that install their own models, drive a backend swap
        or look at the loaded engines. */
    static EngineBank& engineBank (TamselProcessor& p) noexcept { return p.neuralBank; }

    // The adopted switch state and the prepared rates and sizes.
    static Mode adoptedMode (const TamselProcessor& p) noexcept { return p.processingMode; }
    static int adoptedHybridSize (const TamselProcessor& p) noexcept { return p.hybridSize; }
    static int totalLatency (const TamselProcessor& p) noexcept { return p.totalLatency.load(); }
    static int switchFadeState (const TamselProcessor& p) noexcept { return p.switchFadeState; }
    static bool isResampling (const TamselProcessor& p) noexcept { return p.resampleActive; }
    static int rateMultiple (const TamselProcessor& p) noexcept { return p.rateMultiple; }
    static double engineBaseRate (const TamselProcessor& p) noexcept { return p.engineBaseRate; }
    static int resampledBlockSize (const TamselProcessor& p) noexcept { return p.resampledBlockSize; }
    static int enginePrepBlock (const TamselProcessor& p) noexcept { return p.enginePrepBlock; }
    static int nlOsIndex (const TamselProcessor& p) noexcept { return p.nlOsIndex; }
    static int nlTotalMultiple (const TamselProcessor& p) noexcept { return p.nlTotalMultiple; }
    static int hostBlockSize (const TamselProcessor& p) noexcept { return p.hostBlockSize.load(); }

    // Gain targets the parameter reactions set for the audio thread (linear).
    static float inputGainTarget (const TamselProcessor& p) noexcept { return p.inputGainTarget.load(); }
    static float unityGainTarget (const TamselProcessor& p) noexcept { return p.unityGainTarget.load(); }
    static float clipDriveGainTarget (const TamselProcessor& p) noexcept { return p.clipDriveGainTarget.load(); }

    /** Plain value of a parameter as the processor reads it (finite, inside its range). */
    static float paramValue (const TamselProcessor& p, ParamId id) noexcept { return p.paramValue (id); }
    /** A change made on the processor's own behalf (no gesture); false for an unknown ID or a
        value that is not finite. */
    static bool setPlainValueNotifyingHost (TamselProcessor& p, const juce::String& id, float plain)
    {
        return p.setPlainValueNotifyingHost (id, plain);
    }
    static bool isListenedParam (const juce::String& id) noexcept { return TamselProcessor::isListenedParam (id); }

    // Presets below the dialogs: the loader on bytes, the save dialog's choice, the user default,
    // the stored A/B slot trees, and the sink that receives warnings instead of the message box.
    static bool loadPresetFromMemory (TamselProcessor& p, const void* data, size_t numBytes, bool applySessionUi,
                                      bool showWarnings)
    {
        return p.loadPresetFromMemory (data, numBytes, applySessionUi, showWarnings);
    }
    static bool handleSavePresetChoice (TamselProcessor& p, const juce::File& chosen)
    {
        return p.handleSavePresetChoice (chosen);
    }
    static bool saveUserDefault (TamselProcessor& p, bool showWarnings) { return p.saveUserDefault (showWarnings); }
    static juce::ValueTree getAbSlotState (const TamselProcessor& p, int slot) { return p.getAbSlotState (slot); }
    static std::function<void (const juce::String&)>& onPresetWarning (TamselProcessor& p) noexcept
    {
        return p.onPresetWarning;
    }

    // The diagnostic log's side of the processor.
    static juce::String buildGpuLogLine (TamselProcessor& p) { return p.buildGpuLogLine(); }
    static bool gpuLogStarted (const TamselProcessor& p) noexcept { return p.gpuLogStarted.load(); }
    static int gpuLogSamplerId (const TamselProcessor& p) noexcept { return p.gpuLogSamplerId.load(); }
};

/** The work that parameter changes off the message thread left for the message thread, done as
    the message thread does it (the test thread stands in for it). */
inline void runDeferredWork (TamselProcessor& p) { p.handleAsyncUpdate(); }

/** Which work is waiting for the message thread (PendingWork bits). */
inline uint32_t pendingWorkBits (TamselProcessor& p) { return ProcessorInternals::pendingWork (p).bits(); }

/** Drops the work waiting for the message thread, as if it had been done. */
inline void dropPendingWork (TamselProcessor& p) { ProcessorInternals::pendingWork (p).take (PendingWork::allBits); }

/** The pre-EQ spectrum ring (and the post-EQ one too, unless told otherwise) fed with the same
    samples, as the block path feeds them (at most a ring's length counts). */
inline void fillSpectrumRings (TamselProcessor& p, const float* samples, int n, bool postEqToo = true)
{
    float* channels[] = { const_cast<float*> (samples) };
    const juce::AudioBuffer<float> view (channels, 1, n);
    auto& m = ProcessorInternals::metering (p);
    m.pushFftPre (view, n, 0);
    if (postEqToo)
        m.pushFftPost (view, n, 0);
}

} // namespace rindle::test
