#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/AsymTanhClipper.h"
#include "dsp/CookbookEQ.h"
#include "dsp/KWeighting.h"
#include "dsp/LinearRamp.h"
#include "dsp/LowEndCut.h"
#include "dsp/RationalResampler.h"
#include "dsp/SoftSatLUT.h"
#include "dsp/WaveNetEngine.h"
#include "params/ParamIds.h"
#include "params/SwitchParameter.h"
#include "params/UiSettings.h"
#include "processor/DiagRecord.h"
#include "processor/EngineBank.h"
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

/** The plug-in instance: owns the parameter tree, the signal models and the block path. */
class TamselProcessor : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::AsyncUpdater
{
public:
    /** Processing mode of the non-linear stage. */
    enum class Mode
    {
        Standard = 0,
        Hybrid = 1
    };

    /** One two-channel level meter written by the audio thread and read by the editor. */
    struct MeterPair
    {
        std::atomic<float> rmsDb[2] { { -80.0f }, { -80.0f } };
        std::atomic<float> peakDb[2] { { -80.0f }, { -80.0f } };
        double meanSquare[2] { 1.0e-10, 1.0e-10 };
        float peakLinear[2] { 0.0f, 0.0f };
        int holdRemaining[2] { 0, 0 };
    };

    /** The level measurement's state (0 idle, 1 running, 2 finished) packed with a run number
        in one atomic word. It reads like an atomic int state; the run number lets the audio
        thread claim a finish only for the run whose sums it accumulated, so a measurement that
        is cancelled and started again can never finish from the earlier run's sums. */
    class MeasureStateCell
    {
    public:
        static constexpr uint32_t stateMask = 3u;

        int load (std::memory_order order = std::memory_order_acquire) const noexcept
        {
            return stateOf (word.load (order));
        }
        operator int() const noexcept { return load(); }

        /** Sets the state and keeps the run number. */
        void store (int state) noexcept
        {
            auto w = word.load (std::memory_order_relaxed);
            while (! word.compare_exchange_weak (w, (w & ~stateMask) | ((uint32_t) state & stateMask),
                                                 std::memory_order_acq_rel, std::memory_order_relaxed))
            {
            }
        }

        uint32_t raw (std::memory_order order = std::memory_order_acquire) const noexcept { return word.load (order); }
        bool compareExchangeRaw (uint32_t& expected, uint32_t desired) noexcept
        {
            return word.compare_exchange_strong (expected, desired, std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
        }

        static int stateOf (uint32_t w) noexcept { return (int) (w & stateMask); }
        static uint32_t runOf (uint32_t w) noexcept { return w >> 2; }
        static uint32_t make (uint32_t run, int state) noexcept { return (run << 2) | ((uint32_t) state & stateMask); }

    private:
        std::atomic<uint32_t> word { 0 };
    };

    static constexpr int fftRingSize = 16384;
    static constexpr int fftRingMask = fftRingSize - 1;
    /** A spectrum ring: single writer (the audio thread), lock-free readers (the editor). */
    using FftRing = std::array<std::atomic<float>, (size_t) fftRingSize>;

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

    TamselProcessor();
    ~TamselProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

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
    // Public interface used by the editor.
    std::function<void()> onEqChanged;

    std::atomic<int> stateGeneration { 0 };
    std::atomic<bool> unityToClipUserToggled { false };
    std::atomic<bool> driveMute { false }, expansionMute { false }, clipDriveMute { false }, lecfMute { false };
    std::atomic<bool> bandGainBypass[4][2] {};
    std::atomic<bool> cutMute[2][2] {};

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState apvts;

    CookbookEQ eqEngine;

    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<float> clipGainReduction[2] { { 0.0f }, { 0.0f } };

    // Written by prepareToPlay, read by the editor (spectrum bin width) on the message thread.
    std::atomic<double> hostSampleRate { 48000.0 };
    std::atomic<int> hostBlockSize { 512 };

    MeterPair inputMeter, outputMeter;

    MeasureStateCell measureState;
    std::atomic<int> measureKind { 0 };   // 1 reference level ("Auto Input"), 2 loudness match ("Auto Output")
    std::atomic<int> measureCount { 0 };  // host-rate samples accumulated by the current run
    std::atomic<int> measureTarget { 0 }; // samples to accumulate (3 s at the rate of the start)
    std::atomic<bool> measureResetPending { false };

    std::atomic<bool> presetListDirty { false };
    std::atomic<uint8_t> currentAbSlot { 0 };
    // Written by the editor and by a host state load on any thread, hence atomic.
    std::atomic<int> abPresetIds[2] { { 1 }, { 1 } };
    std::atomic<int> currentPresetId { 1 };

    //==============================================================================================
    // State, presets, user default and A/B slots (message thread unless noted).
    juce::File getUserPresetDirectory() const;
    bool loadPresetFromPath (const juce::File& file, bool applySessionUi, bool showWarnings);
    /** The preset loader on bytes already read (at most the preset size bound). */
    bool loadPresetFromMemory (const void* data, size_t numBytes, bool applySessionUi, bool showWarnings);
    void savePresetToFile();
    /** What the save dialog does with the file the user confirmed; true when a file was written. */
    bool handleSavePresetChoice (const juce::File& chosen);
    void loadPresetFromFile();
    bool saveUserDefault (bool showWarnings);
    void applyFactoryPreset (const std::vector<std::pair<juce::String, float>>& values);
    void copyPresetAToB();
    void copyPresetBToA();
    void captureSessionUi();
    /** Slot names and trees are shared with the host's state calls: use these (any thread). */
    juce::String getAbPresetName (int slot) const;
    void setAbPresetName (int slot, const juce::String& name);
    juce::ValueTree getAbSlotState (int slot) const;
    /** Receives the preset warnings instead of the message box when set (tests, headless use). */
    std::function<void (const juce::String& message)> onPresetWarning;

    // The editor settings (params/UiSettings.h): uiScalePercent, uiLanguageJa, editWhileBypassed,
    // impMorphVariable and the others, each a std::atomic of its type.
#define RINDLE_UI_SETTING_MEMBER(type, name, def, lo, hi, read, shared) std::atomic<type> name { def };
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_MEMBER)
#undef RINDLE_UI_SETTING_MEMBER
    std::atomic<float> refCalInDb { 0.0f };

    std::atomic<bool> gpuActive { false }, gpuFallbackLatched { false };

    bool updateAvailable = false;
    juce::String latestVersion, updateUrl;

    //==============================================================================================
    // Update check (PluginProcessorUpdate.cpp) and diagnostic log (PluginProcessorDiagLog.cpp).

    /** One sample line (empty before the log started); queues change events. Writer thread. */
    juce::String buildGpuLogLine();

    // Registration with the diagnostic log and what this instance reports to it.
    std::atomic<bool> gpuLogStarted { false };
    std::atomic<int> gpuLogSamplerId { 0 };
    DiagRecord diag;

    std::atomic<bool> fftFeedEnabled { false };
    std::atomic<int> fftSourceSelect { 2 };

    //==============================================================================================
    // Metering, spectrum rings and level measurement (PluginProcessorMetering.cpp).

    /** Bits of `pendingWork`: message-thread work recorded by any thread. */
    enum PendingWork : uint32_t
    {
        HpfBand = 0x1,
        LpfBand = 0x2,
        LfBand = 0x4,
        LmfBand = 0x8,
        HmfBand = 0x10,
        HfBand = 0x20,
        EqIn = 0x40,
        DigitalF = 0x80,
        DigitalQ = 0x100,
        DigitalG = 0x200,
        AnalogExpansion = 0x400,
        EqVersion = 0x800,
        UnityToClip = 0x1000,
        PresetAB = 0x2000,
        Engines = 0x4000,
        Latency = 0x8000,
        MsSwap = 0x10000,
        DropRetired = 0x20000,
        Measurement = 0x40000
    };
    std::atomic<uint32_t> pendingWork { 0 };

    /** Meter constants, K-weighting design and meter reset for a new host rate; called by
        prepareToPlay while no block runs. */
    void prepareMetering (double sampleRate);

    /** Audio thread: feeds one block of two channels into a meter (pass the first channel twice
        for mono). */
    void updateMeterPair (const float* first, const float* second, int n, MeterPair& meter) noexcept;

    void getFFTRingSamples (float* dst, int n) const noexcept;
    void getFFTPostEQRingSamples (float* dst, int n) const noexcept;

    /** Audio thread: appends n samples of the chosen source (0 first, 1 second, 2 their mean). */
    static void fillFftRingSel (FftRing& ring, std::atomic<int>& writeIndex, const float* first, const float* second,
                                int n, int source) noexcept;
    /** Audio thread, once per chunk: the ring source for this chunk from `fftSourceSelect`. */
    int fftSourceForChunk (int numCh, bool midSide) const noexcept;
    /** Audio thread: the chunk before and after the EQ's main bands into the two rings. */
    void pushFftPre (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept;
    void pushFftPost (const juce::AudioBuffer<float>& buffer, int n, int source) noexcept;

    void startRMSCal();
    void startLoudnessMatch();
    /** Any thread (the input panel, or a bypassed block). */
    void cancelMeasurement() noexcept;
    void accumulateMeasurementInput (juce::AudioBuffer<float>& buffer, int n, int numCh, int state) noexcept;
    void accumulateMeasurementOutput (juce::AudioBuffer<float>& buffer, int n, int numCh, int state) noexcept;
    void finalizeMeasurement();

    /** Audio thread: raises a channel's clip amount to at least `amount`. */
    void noteClipGainReduction (int channel, float amount) noexcept;
    /** Editor: reads a channel's clip amount and resets it to 0 in one step. */
    float takeClipGainReduction (int channel) noexcept;
    /** Audio thread: smooths `cpuLoad` with one block's processing time over its duration. */
    void updateCpuLoad (double elapsedSeconds, double blockSeconds) noexcept;

    double meterCoeff = 1.0 - std::exp (-10.0 / 48000.0);        // 100 ms mean-square smoothing per sample
    float peakRelease = (float) std::pow (10.0, -1.0 / 48000.0); // held peaks fall 20 dB per second

    FftRing fftRingPre {}, fftRingPost {};
    std::atomic<int> fftWritePre { 0 }, fftWritePost { 0 };

    double inputSumSquares[2] { 0.0, 0.0 };
    double inputSumK[2] { 0.0, 0.0 };
    double outputSumK[2] { 0.0, 0.0 };

    //==============================================================================================
    // Block path.


    // Engines (created and loaded on the message thread or in prepareToPlay only).
    void ensureEnginesForCurrentState (int size, int path);

    /** The engine bank, for tests and tools that install their own models, drive a backend
        swap or look at the loaded engines; the editor never uses it. */
    EngineBank& engineBank() noexcept { return neuralBank; }
    const EngineBank& engineBank() const noexcept { return neuralBank; }

    Mode getAdoptedMode() const noexcept { return processingMode; }
    int getAdoptedHybridSize() const noexcept { return hybridSize; }
    int getTotalLatency() const noexcept { return totalLatency; }

    // Presets and A/B slots.
    void switchPreset (bool toB);

    // Parameter reactions.
    bool deferEqWorkIfNotMessageThread (uint32_t bits);
    void forceParameterUpdate (const juce::String& parameterID);

    /** Sets a parameter to a plain value on the processor's own behalf (no change gesture) and
        tells the host. Returns false for an unknown ID or a value that is not finite. */
    bool setPlainValueNotifyingHost (const juce::String& id, float plain);

    /** Plain value of a parameter, finite and inside its range. */
    float paramValue (ParamId id) const noexcept;
    bool paramOn (ParamId id) const noexcept { return paramValue (id) > 0.5f; }
    int paramIndex (ParamId id) const noexcept { return (int) std::lround (paramValue (id)); }

    /** The same read by a string ID, for editor code that names parameters by text; an unknown
        ID asserts in a debug build and reads 0. The processor itself uses the `ids` constants. */
    float paramValue (const juce::String& id) const noexcept;
    bool paramOn (const juce::String& id) const noexcept { return paramValue (id) > 0.5f; }
    int paramIndex (const juce::String& id) const noexcept { return (int) std::lround (paramValue (id)); }

    // Prepared state the tests and the editor read.
    bool isResampling() const noexcept { return resampleActive; }
    int getRateMultiple() const noexcept { return rateMultiple; }
    double getEngineBaseRate() const noexcept { return engineBaseRate; }
    int getResampledBlockSize() const noexcept { return resampledBlockSize; }
    int getEnginePrepBlock() const noexcept { return enginePrepBlock; }
    int getNlOsIndex() const noexcept { return nlOsIndex; }
    int getNlTotalMultiple() const noexcept { return nlTotalMultiple; }
    int getSwitchFadeState() const noexcept { return switchFadeState; }
    const SoftSatLUT& getResidualTables() const noexcept { return softSat; }
    const AsymTanhClipper& getClipper() const noexcept { return clipper; }
    /** Embedded tables and clipper fit that failed to load at construction (0 when all loaded). */
    int getEmbeddedLoadFailures() const noexcept { return embeddedLoadFailures; }

    std::atomic<float> inputGainTarget { 1.0f }, unityGainTarget { 1.0f };
    std::atomic<float> clipDriveGainTarget { 1.0f };
    std::atomic<bool> switchPending { false };

    /** Whether the processor listens to a parameter of its layout: every one except those the
        signal path reads where it uses them (`ids::readWhereUsed`). */
    static bool isListenedParam (const juce::String& id) noexcept;

private:
    // Block path, stages, reactions and lifecycle steps used only inside the processor.
    void loadUserDefaultIfExists();
    /** Message thread: starts the once-per-process, once-a-day update check on its own thread. */
    void checkForUpdateAsync();
    /** Registers this instance with the diagnostic log, once per instance. */
    void ensureGpuLogStarted();
    juce::String buildGpuLogHeader() const;
    /** Copies the newest n samples of a ring into dst, oldest first. A request beyond the ring's
        length gets zeros in front of the whole ring. */
    static void readFftRing (float* dst, int n, const FftRing& ring, const std::atomic<int>& writeIndex) noexcept;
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
    // Non-linear section (input stage models and clipper).
    void prepareNonLinear (int nlBlock);
    void updateLecf (ChunkCtx& ctx) noexcept;
    void applyLutStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx, Mode mode) noexcept;
    void applyWaveNetStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx, Mode mode,
                            float* const* undelayed) noexcept;
    void applyClipperStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx) noexcept;
    void refreshEQBand (int band);
    void refreshAllEQ();
    static int eqBandForParam (const juce::String& parameterID);
    void updateInputGainTarget();
    double adoptNlOversampling();
    std::atomic<bool> v10Requested { false };
    std::atomic<bool> gpuHealthReset { false };
    KWeightChain kWeightIn[2], kWeightOut[2];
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
    bool deferredWorkOutstanding() const noexcept;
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
    void takeLoadStatistics (double startTicks, int numSamples) noexcept;
    void applyClipperMode (int clipperIndex) noexcept;
    void resetLecfState() noexcept;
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
    // Counts of handleAsyncUpdate runs begun and finished, so that an offline block can wait
    // for work that the message thread has taken but not yet done.
    std::atomic<uint32_t> deferredWorkTaken { 0 }, deferredWorkDone { 0 };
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
    struct PendingWorkPoller : juce::Timer
    {
        explicit PendingWorkPoller (TamselProcessor& p) : owner (p) {}
        void timerCallback() override;
        TamselProcessor& owner;
    };
    PendingWorkPoller pendingWorkPoller { *this };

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
    LinearRamp<float> clipDriveSmoother, driveMuteSmoother, expansionMuteSmoother;
    LinearRamp<double> morphSmoother;

    // Non-linear section scratch (sized by prepareToPlay).
    std::vector<float> lecfScratch[2], nlOutA[2], nlOutB[2], nlOutR;
    std::vector<double> driveRamp, expansionRamp, morphRamp;
    bool expansionRampArmed = false;
    int expansionRampRemaining = 0, expansionRampLength = 0;
    bool neuralWasActive = false, morphWasActive = false;

    // Input-stage models, read-only after construction, and the low-end cut of their input.
    SoftSatLUT softSat;
    AsymTanhClipper clipper;
    int embeddedLoadFailures = 0;
    LowEndCutSection lecfMain[2], lecfPipelined[2];
    // The drive and expansion depths follow their parameters on 5 ms ramps at the non-linear rate.
    LinearRamp<double> driveDepthSmoother, expansionDepthSmoother;
    bool depthSmoothersPrimed = false;
    void loadEmbeddedModels();
    bool driveAudible() const noexcept;

    double blockSecondsTotal = 0.0, blockSecondsMax = 0.0, audioSecondsTotal = 0.0;
    std::atomic<int64_t> processedBlocks { 0 };

    // Level measurement: rate of the last prepare (read by the message thread's start), and the
    // audio thread's own view of the run it is accumulating.
    std::atomic<double> measureSampleRate { 48000.0 };
    uint32_t measureAccumRun = 0;
    int measureAccumKind = 0;
    int measureAccumTarget = 0;
    void startMeasurement (int kind);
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselProcessor)
};

} // namespace rindle
