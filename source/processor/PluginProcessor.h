#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/CookbookEQ.h"
#include "dsp/InputStage.h"
#include "dsp/LinearRamp.h"
#include "dsp/RationalResampler.h"
#include "dsp/WaveNetEngine.h"
#include "params/ParamIds.h"
#include "params/SwitchParameter.h"
#include "params/UiSettings.h"
#include "processor/DiagRecord.h"
#include "processor/EngineBank.h"
#include "processor/Metering.h"
#include "processor/PendingWork.h"
#include "processor/ReactionTracker.h"
#include "state/AbSlots.h"
#include "state/PresetStore.h"
#include "state/StateCodec.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rindle
{

namespace test
{
struct ProcessorInternals;
}

/** The plug-in instance: owns the parameter tree, the signal models and the block path. */
class TamselProcessor : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::AsyncUpdater
{
public:
    /** One two-channel level meter written by the audio thread and read by the editor. */
    using MeterPair = Metering::MeterPair;

    TamselProcessor();
    ~TamselProcessor() override;

    /** Largest input sample magnitude the chain takes in: 64, +36.1 dBFS, far above any real
        signal. At the chain's entry a sample beyond it counts as silence, as a non-finite one
        does, so no filter, model, follower or DC blocker ever holds more than a signal at this
        level leaves behind. */
    static constexpr float kInputLimit = 64.0f;

    //==============================================================================================
    const juce::String getName() const override { return "Rindle Tamsel"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    CurveData getResponseCurve (CurveData::Type) const override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    //==============================================================================================
    // What the editor reaches: the parameter tree, the EQ, the flags and settings it toggles, the
    // meters and rings it reads, the preset and A/B services and the update-check result.
    std::function<void()> onEqChanged;

    std::atomic<int> stateGeneration { 0 };
    std::atomic<bool> unityToClipUserToggled { false };
    std::atomic<bool> driveMute { false }, expansionMute { false }, clipDriveMute { false }, lecfMute { false };
    std::atomic<bool> bandGainBypass[4][2] {};
    std::atomic<bool> cutMute[2][2] {};

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState apvts;

    CookbookEQ eqEngine;

private:
    // Meters, spectrum rings and level measurement; the editor reaches their shared values
    // through the references below, so it must be constructed before them.
    Metering metering;

public:
    std::atomic<float>& cpuLoad = metering.cpuLoad;
    std::atomic<float> (&clipGainReduction)[2] = metering.clipGainReduction;

    // Written by prepareToPlay, read by the editor (spectrum bin width) on the message thread.
    std::atomic<double> hostSampleRate { 48000.0 };

    MeterPair& inputMeter = metering.inputMeter;
    MeterPair& outputMeter = metering.outputMeter;

    Metering::MeasureStateCell& measureState = metering.measureState;
    std::atomic<int>& measureKind = metering.measureKind;     // 1 "Auto Input", 2 "Auto Output"
    std::atomic<int>& measureCount = metering.measureCount;   // host-rate samples accumulated by the current run
    std::atomic<int>& measureTarget = metering.measureTarget; // samples to accumulate (3 s at the rate of the start)

    std::atomic<bool> presetListDirty { false };
    std::atomic<uint8_t> currentAbSlot { 0 };
    // Written by the editor and by a host state load on any thread, hence atomic.
    std::atomic<int> abPresetIds[2] { { 1 }, { 1 } };
    std::atomic<int> currentPresetId { 1 };

    //==============================================================================================
    // State, presets, user default and A/B slots (message thread unless noted).
    juce::File getUserPresetDirectory() const;
    bool loadPresetFromPath (const juce::File& file, bool applySessionUi, bool showWarnings);
    void savePresetToFile();
    void loadPresetFromFile();
    void applyFactoryPreset (const std::vector<std::pair<juce::String, float>>& values);
    void switchPreset (bool toB);
    void copyPresetAToB();
    void copyPresetBToA();
    void captureSessionUi();

    // The editor settings (params/UiSettings.h): uiScalePercent, uiLanguageJa, editWhileBypassed,
    // impMorphVariable and the others, each a std::atomic of its type.
#define RINDLE_UI_SETTING_MEMBER(type, name, def, lo, hi, read, shared) std::atomic<type> name { def };
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_MEMBER)
#undef RINDLE_UI_SETTING_MEMBER
    std::atomic<float> refCalInDb { 0.0f };

    std::atomic<bool> gpuActive { false }, gpuFallbackLatched { false };

    // Update check (PluginProcessorUpdate.cpp): set on the message thread.
    bool updateAvailable = false;
    juce::String latestVersion, updateUrl;

    std::atomic<bool>& fftFeedEnabled = metering.fftFeedEnabled;
    std::atomic<int>& fftSourceSelect = metering.fftSourceSelect;

    //==============================================================================================
    // Spectrum rings and level measurement (the editor's side; Metering.h holds the rest).
    void getFFTRingSamples (float* dst, int n) const noexcept { metering.getFFTRingSamples (dst, n); }
    void getFFTPostEQRingSamples (float* dst, int n) const noexcept { metering.getFFTPostEQRingSamples (dst, n); }

    void startRMSCal() { metering.startMeasurement (Metering::referenceLevel); }
    void startLoudnessMatch() { metering.startMeasurement (Metering::loudnessMatch); }
    /** Any thread (the input panel, or a bypassed block). */
    void cancelMeasurement() noexcept { metering.cancelMeasurement(); }
    /** Message thread: a finished measurement back to idle; its trim change is posted to the
        message thread (a reference-level result then starts the loudness match). */
    void finalizeMeasurement();

    //==============================================================================================
    // Engines and parameter reactions the editor asks for.

    /** Engines are created and loaded on the message thread or in prepareToPlay only. */
    void ensureEnginesForCurrentState (int size, int path);
    bool deferEqWorkIfNotMessageThread (uint32_t bits);
    void forceParameterUpdate (const juce::String& parameterID);

    std::atomic<bool> switchPending { false };

    //==============================================================================================
    // Accessors the editor uses where a plain member would be unsafe.

    /** The preset-box text of each A/B slot. The names are shared with the host's state calls on
        other threads, so they sit behind the A/B slots' lock instead of in a public array (any
        thread). */
    juce::String getAbPresetName (int slot) const;
    void setAbPresetName (int slot, const juce::String& name);

    /** Reads a channel's clip amount and resets it to 0 in one step, so that a clip the audio
        thread records between a read and a reset is never lost. */
    float takeClipGainReduction (int channel) noexcept { return metering.takeClipGainReduction (channel); }

private:
    /** Processing mode of the non-linear stage. */
    enum class Mode
    {
        Standard = 0,
        Hybrid = 1
    };

    /** Per-chunk context handed to the stages. */
    struct ChunkCtx
    {
        int numCh = 0;
        int numSamples = 0;
        bool midSide = false;
        bool lecfOn = false;
        bool fftOn = false;
        int inputPath = 0;           // 0 mic low impedance, 1 mic high impedance, 2 line
        double driveDepth = 0.0;     // 0..1
        double expansionDepth = 0.0; // 0..0.5
        int measureSnapshot = 0;
        bool morphing = false;
    };

    /** The non-linear section's view of one chunk, at the engine base rate and oversampled. */
    struct NlBridge
    {
        juce::dsp::AudioBlock<float> engineBlock;
        juce::dsp::AudioBlock<float> nlBlock;
        int engineSamples = 0;
        int nlSamples = 0;
        float* resampled[2] { nullptr, nullptr };
    };

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Written by prepareToPlay.
    std::atomic<int> hostBlockSize { 512 };

    // Preset loading and saving below the dialogs, and the warning sink (tests and headless use
    // set it to receive the warnings instead of the message box).
    /** The preset loader on bytes already read (at most the preset size bound). */
    bool loadPresetFromMemory (const void* data, size_t numBytes, bool applySessionUi, bool showWarnings);
    /** What the save dialog does with the file the user confirmed; true when a file was written. */
    bool handleSavePresetChoice (const juce::File& chosen);
    bool saveUserDefault (bool showWarnings);
    juce::ValueTree getAbSlotState (int slot) const;
    std::function<void (const juce::String& message)> onPresetWarning;

    // Diagnostic log (PluginProcessorDiagLog.cpp).
    /** One sample line (empty before the log started); queues change events. Writer thread. */
    juce::String buildGpuLogLine();
    // Registration with the diagnostic log and what this instance reports to it.
    std::atomic<bool> gpuLogStarted { false };
    std::atomic<int> gpuLogSamplerId { 0 };
    DiagRecord diag;
    /** Audio thread, after a processed block's load figure: what the block tells the log (its
        counters every block, the prepared sizes and rates once a second). Lock-free. */
    void publishBlockDiagnostics (int numChannels) noexcept;
    int diagSnapshotCountdown = 0; // audio thread: blocks until the next once-a-second figures

    /** Audio thread, after every processed block: watches the GPU engines' underruns and falls
        back to the CPU after three rising blocks within 2 s (idle unless the stage runs on a GPU). */
    void runGpuHealthCheck (double blockSeconds) noexcept;
    struct GpuHealth
    {
        int underrunBlocks = 0, lastUnderrunTotal = 0;
        double windowSeconds = 0.0, graceSeconds = 1.0, lastEncodeSeconds = 0.0;
    };
    GpuHealth gpuHealth; // audio thread

    /** Sets a parameter to a plain value on the processor's own behalf (no change gesture) and
        tells the host. Returns false for an unknown ID or a value that is not finite. */
    bool setPlainValueNotifyingHost (const juce::String& id, float plain);

    /** Plain value of a parameter, finite and inside its range. */
    float paramValue (ParamId id) const noexcept;
    bool paramOn (ParamId id) const noexcept { return paramValue (id) > 0.5f; }
    int paramIndex (ParamId id) const noexcept { return (int) std::lround (paramValue (id)); }

    std::atomic<float> inputGainTarget { 1.0f }, unityGainTarget { 1.0f };
    std::atomic<float> clipDriveGainTarget { 1.0f };

    /** Whether the processor listens to a parameter of its layout: every one except those the
        signal path reads where it uses them (`ids::readWhereUsed`). */
    static bool isListenedParam (const juce::String& id) noexcept;

    // Block path, stages, reactions and lifecycle steps used only inside the processor.
    void loadUserDefaultIfExists();
    /** Message thread: starts the once-per-process, once-a-day update check on its own thread. */
    void checkForUpdateAsync();
    /** Registers this instance with the diagnostic log, once per instance. */
    void ensureGpuLogStarted();
    juce::String buildGpuLogHeader() const;
    void processBlockChunk (juce::AudioBuffer<float>& buffer);
    bool gainSmoothersAtUnity() const noexcept;
    void msEncode (juce::AudioBuffer<float>&, const ChunkCtx&) noexcept;
    void msDecode (juce::AudioBuffer<float>&, const ChunkCtx&) noexcept;
    static void msEncodePtr (float* a, float* b, int n) noexcept;
    static void msDecodePtr (float* a, float* b, int n) noexcept;
    NlBridge nlBridgeOpen (juce::AudioBuffer<float>& b, int n, int numCh, juce::dsp::Oversampling<float>* os) noexcept;
    void nlBridgeClose (NlBridge& bridge, juce::AudioBuffer<float>& b, int n, int numCh,
                        juce::dsp::Oversampling<float>* os) noexcept;
    void applyDcBlocker (juce::AudioBuffer<float>&, const ChunkCtx&) noexcept;
    void applySwitchCrossfade (juce::AudioBuffer<float>&, const ChunkCtx&) noexcept;
    void applyDeferredSwitch();
    void setLatencyIfChanged (int samples);
    // Non-linear section: the neural stage (the input stage's own work is in `inputStage`).
    InputStage::Settings inputStageSettings (const ChunkCtx& ctx) const noexcept;
    void applyWaveNetStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx, Mode mode,
                            float* const* undelayed) noexcept;
    void refreshEQBand (int band);
    void refreshAllEQ();
    static int eqBandForParam (const juce::String& parameterID);
    void updateInputGainTarget();
    double adoptNlOversampling();
    std::atomic<bool> v10Requested { false };
    std::atomic<bool> gpuHealthReset { false };
    std::atomic<float> outputGainTarget { 1.0f };

    // Shared with every call posted to the message thread; cleared by the destructor so that
    // a late call does nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Update-check threads this instance started; joined by the destructor.
    std::vector<std::thread> updateThreads;

    // Diagnostic-log change trackers (writer thread only) and lifecycle steps.
    DiagChangeTracker diagTracker;
    std::atomic<bool> gpuLogIdKnown { false }; // the sampler index is stored; lines may be built
    void startGpuLogIfRequested();
    void stopGpuLog();
    void postUpdateCheck();
    void joinUpdateThreads();

    SwitchParameter* bypassParam = nullptr;

    bool isDeferralThread() const noexcept;
    void noteMessageThread() noexcept;
    void updateClipDriveTarget (float driveDb) noexcept;
    // While the host renders offline, the audio thread has the work raised by parameter changes
    // done before it processes the next block (see completeDeferredWorkOffline).
    void completeDeferredWorkOffline();
    template <typename Sample>
    bool fullyBypassed (juce::AudioBuffer<Sample>& b) noexcept;
    void processChunkWithBypassFade (juce::AudioBuffer<float>& chunk) noexcept;
    bool deferStructuralEqWork (uint32_t bits);
    std::atomic<bool> structuralEqWorkDeferred { false };
    void applyEqInSwitches();
    void raisePendingWork (uint32_t bits);
    void clipperDriveFollowsInputTrim();
    void handleEngineParameterChange (const juce::String& id, float v);
    void applyGainRamp (LinearRamp<float>& ramp, float target, juce::AudioBuffer<float>& b, int n) noexcept;
    void prepareDelayLine (int latency, int blockSize);
    template <typename Sample>
    void delayForAlignment (juce::AudioBuffer<Sample>& b) noexcept;
    template <typename Sample>
    void feedAlignmentLine (const juce::AudioBuffer<Sample>& b) noexcept;
    void swapEnginesAtSilence() noexcept;
    void applyNlRateToEngines() noexcept;
    void finishGpuWarmupIfDone();

    // Prepared rates and sizes.
    bool prepared = false;
    bool resampleActive = false;
    double engineBaseRate = 48000.0;
    int rateMultiple = 1;
    int resampledBlockSize = 0;
    int baseLatency = 0;
    int enginePrepBlock = 0;
    int nlOsIndex = 0, nlTotalMultiple = 1;
    double nlSampleRate = 48000.0;
    std::atomic<int> reportedLatency { -1 }; // the diagnostic log's writer reads it
    std::atomic<int> totalLatency { 0 };     // set at a switch (audio thread), reported on the message thread
    bool preparing = false;
    std::atomic<std::thread::id> preparingThread {};
    std::atomic<std::thread::id> audioThreadId {};
    std::atomic<std::thread::id> messageThreadSeen {}; // written only by the message thread
    // Message-thread work raised by any thread, served by handleAsyncUpdate (ParameterReactions.cpp).
    PendingWork pendingWork;
    // Reactions to the listened parameters, so that an offline block can wait for one that
    // another thread has begun (or is about to begin) and not finished.
    ReactionTracker reactions;
    bool offlineWaitGaveUp = false; // audio thread: the message thread did not answer in time

    // Locks, in the one order in which they may be taken (a thread holding one of them takes
    // only those further down the list, never one above it):
    //   1. stateLock: a whole state operation (host state read or written, preset load, factory
    //      reset, A/B switch or copy, and the deferred A/B and clipper-drive work), so that the
    //      host sees each of them as one event and none of them runs into another.
    //   2. the parameter tree's own lock (held by its copyState and replaceState) and, inside it,
    //      a parameter's listener lock (held while parameterChanged runs).
    //   3. eqWorkLock: EQ setter sequences of the message thread and prepareToPlay.
    //   4. the engine bank's lock (neuralBank, below): engine loading and swaps.
    //   5. the EQ's staging lock (inside its setters) and the A/B slots' lock (abSlots), which
    //      are held only around their own data.
    // Hence parameterChanged, which runs inside the tree's and the parameter's locks, never
    // copies or replaces the tree and never waits for stateLock: the A/B switch it asks for is
    // always done by handleAsyncUpdate. The audio thread takes none of these locks.
    std::recursive_mutex stateLock;
    std::recursive_mutex eqWorkLock;
    // The thread that is applying a host state right now: reactions it triggers leave the
    // parameters and slots alone (the state says what they are).
    std::atomic<std::thread::id> restoringThread {};
    std::atomic<int> restoresWaiting { 0 }; // host state reads waiting for stateLock
    bool isRestoringOnThisThread() const noexcept { return restoringThread.load() == std::this_thread::get_id(); }
    void serveDeferredStateWork();

    // The neural engines (EngineBank) and their wiring into the processor
    // (PluginProcessorEngines.cpp).
    EngineBank::Hooks engineBankHooks();
    EngineBank::Wanted wantedEngines (int hybrid, int path) const;
    void prepareBackendSwap (int backend, int hybrid, int path, bool loadNow);
    void prepareEnginesForPlay (int blockSize);
    EngineBank neuralBank { engineBankHooks() };

    // Picks up work the audio thread raised without posting a message.
    PendingWorkPoller pendingWorkPoller { pendingWork, [this] { noteMessageThread(); },
                                          [this] { handleAsyncUpdate(); } };

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler2x, oversampler4x;
    RationalResampler upResampler, downResampler;
    juce::AudioBuffer<float> resampledBlock;
    std::vector<float> spareChannel;
    juce::AudioBuffer<float> floatScratch;

    // Delay that keeps bypassed audio aligned with the latency the host compensates for.
    juce::AudioBuffer<float> alignDelay;
    int alignDelayLength = 0, alignDelayPos = 0;

    // Adopted switch state.
    Mode processingMode = Mode::Standard;
    int inputLine = 0, hybridSize = 0;
    bool micImpedanceHi = false, morphActive = false, msActive = false, v10Active = false;
    int clipperModeAdopted = 1;

    int switchFadeState = 0;
    float switchFadeGain = 1.0f, switchFadeStep = 1.0f;
    bool fadeInOnNextChunk = false;
    // Audio thread: the running fade-in follows a switch (not a start from silence after
    // prepareToPlay or a host reset), and whether the last chunk was processed offline.
    bool fadeInAfterSwitch = false, lastChunkOffline = false;
    void settleSwitchAtRenderStart() noexcept;
    std::atomic<bool> fadeInAfterBypass { false };
    bool resumeFromBypass = false;   // audio thread: the next chunk re-adopts the settings
    bool playedSincePrepare = false; // audio thread: a block (processed or bypassed) went out
    // Weight of the processed signal against the latency-aligned dry one: 0 while bypassed;
    // entering and leaving bypass crossfade over 20 ms instead of switching.
    LinearRamp<float> bypassWetSmoother;
    juce::AudioBuffer<float> dryScratch;
    // Output polarity as a gain that walks between +1 and -1 over 5 ms; settled at -1 the
    // output is the exact negative.
    LinearRamp<float> polaritySmoother;
    std::atomic<bool> resetPending { false };

    double dcCoeff = 0.9993, dcFastCoeff = 0.0;
    int dcSettleLength = 0, dcSettleRemaining = 0;
    double dcX1[2] {}, dcY1[2] {};

    LinearRamp<float> inputGainSmoother, outputGainSmoother, unityGainSmoother;
    bool neuralWasActive = false, morphWasActive = false;

    // The non-linear input stage: low-end cut, residual tables, clipper drive and clipper, with
    // their ramps and the scratch the neural stage shares (prepared by prepareToPlay).
    InputStage inputStage;

    // Level measurement results, applied on the message thread.
    void applyInputMeasurementResult (float trimDb);
    void applyOutputMeasurementResult (float trimDb);

    // State, presets and A/B slots.
    bool writePresetOrWarn (const juce::XmlElement& xml, const juce::File& file, bool japanese, bool showWarning);
    void showPresetWarning (const juce::String& message);
    void copyPresetSlot (int from, int to);
    void replaceStateKeepingSession (const juce::ValueTree& slot);
    bool applyPreset (std::optional<PresetStore::Decoded> preset, bool applySessionUi, bool showWarnings);
    void adoptSessionUi();
    EditorSettingsRefs editorSettings() noexcept;
    MuteFlagRefs muteFlags() noexcept;

    PresetStore presetStore { apvts };
    // The slot trees and names (their lock is last in the lock order above).
    AbSlots abSlots { currentAbSlot, abPresetIds, currentPresetId };
    std::atomic<bool> switchingPreset { false };

    // Tests of the processor's wiring reach its parts through this (tests/helpers).
    friend struct test::ProcessorInternals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselProcessor)
};

} // namespace rindle
