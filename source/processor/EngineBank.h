#pragma once

// The processor's neural engines: which models a parameter state needs, their loading from a
// model source, the staged set of a backend swap and the retired set it leaves behind, the GPU
// warm-up and its pipeline rules (dormant: no GPU backend exists, so every request ends on the
// CPU).
//
// Threads: loading, staging and deletion run on the message thread or in prepareToPlay under
// the bank's recursive lock. The audio thread never takes that lock: it reads the engine slots
// with acquire loads, and only it moves engines out of the active set (swapAtSilence, into the
// retired set, which the message thread deletes later with dropRetired).
#include "dsp/WaveNetEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rindle
{

class EngineBank
{
public:
    /** One engine slot; owns its engine. The message thread publishes a fully loaded and
        prepared engine into an empty slot with a release store, the audio thread reads it with
        an acquire load, and only the audio thread moves engines out of the active set (at the
        silent point of a switch). */
    class EngineSlot
    {
    public:
        EngineSlot() = default;
        ~EngineSlot() { delete ptr.load (std::memory_order_acquire); }
        WaveNetEngine* get() const noexcept { return ptr.load (std::memory_order_acquire); }
        /** Into an empty slot only. */
        void publish (std::unique_ptr<WaveNetEngine> e) noexcept { ptr.store (e.release(), std::memory_order_release); }
        std::unique_ptr<WaveNetEngine> take() noexcept
        {
            return std::unique_ptr<WaveNetEngine> (ptr.exchange (nullptr, std::memory_order_acq_rel));
        }
        // Dilation scale and rate last given to the engine; the neural stage brings a stale
        // engine up to date before running it.
        std::atomic<int> appliedScale { 0 };
        std::atomic<double> appliedRate { 0.0 };

    private:
        std::atomic<WaveNetEngine*> ptr { nullptr };
        JUCE_DECLARE_NON_COPYABLE (EngineSlot)
    };
    using EngineSet = std::array<std::array<std::array<EngineSlot, 2>, 3>, 3>; // [hybrid row][path][channel]
    using V10EngineSet = std::array<std::array<EngineSlot, 2>, 3>;             // [path][channel]

    /** Where the loaders take model texts from: the embedded resource of that name by default.
        Returns false when there is no such model. Tests install their own. */
    using ModelSource = std::function<bool (const char* resourceName, std::string& text)>;

    /** What the owner's parameters ask of the engines for a model size and an input path (-1
        each: the parameters' own). */
    struct Wanted
    {
        bool hybridMode = false; // the non-linear stage runs the neural engines
        int row = 0;             // model size 0..2
        int path = 0;            // 0 mic low impedance, 1 mic high impedance, 2 line
        bool morph = false;      // both microphone paths (variable impedance on a microphone)
        bool v10Load = false;    // the first-generation set is requested
        bool v10Stage = false;   // the stage would run the first-generation set
    };

    /** The owner's side. `wanted` is called under the bank's lock on the thread that loads;
        `swapArmed` too, when a swap became pending (the owner then asks the audio thread for a
        switch); `warmupFinished` on the warm-up thread (the owner finishes on the message
        thread with finishWarmupIfDone). */
    struct Hooks
    {
        std::function<Wanted (int hybrid, int path)> wanted;
        std::function<void()> swapArmed;
        std::function<void()> warmupFinished;
    };

    /** The prepared rates and sizes (prepareToPlay). */
    struct PrepareInfo
    {
        double engineBaseRate = 48000.0;
        int enginePrepBlock = 0;
        bool resampling = false;
        int baseLatency = 0;
        int hostBlock = 512;
    };

    /** The stage selection of the adopted switch state. */
    struct Adopted
    {
        bool hybridMode = false;
        int hybridSize = 0;
        bool v10 = false;
    };

    /** What a swap at silence changed, for the owner's own pipelined state. */
    struct SwapResult
    {
        bool swapped = false;              // a staged set became active
        bool pipelineDelayChanged = false; // the stage engine's pipeline delay changed length
    };

    explicit EngineBank (Hooks hooks);
    ~EngineBank();

    static const char* modelResourceName (int row, int path, int channel) noexcept;
    static const char* v10ModelResourceName (int path, int channel) noexcept;
    static bool gpuBackendAvailable() noexcept;

    //==============================================================================================
    // Message thread or prepareToPlay (each takes the bank's lock).

    void setModelSource (ModelSource source);
    /** Loads what the state of `wanted` needs, into the staged set while one is being built. */
    void ensureForCurrentState (int hybrid, int path);
    /** Starts a swap to `backend` (loading first when asked); returns the latency to report, or
        -1 when there is none to report yet (no prepare, or a GPU warm-up under way). */
    int prepareSwap (int backend, int hybrid, int path, bool loadNow);
    /** After a finished warm-up: arms the swap; returns the latency to report or -1. */
    int finishWarmupIfDone();
    /** Stops (or, with wait, waits out) the warm-up thread and clears its flags. */
    void joinWarmup (bool wait);
    void dropRetired();
    void prepare (const PrepareInfo& prep);
    void release();

    /** The host block size that the GPU frame rules follow; set by prepareToPlay. */
    void setHostBlockSize (int samples) noexcept { hostBlockShared.store (samples); }
    void requestBackend (int backend) noexcept { backendRequest.store (backend); }
    int requestedBackend() const noexcept { return backendRequest.load(); }

    //==============================================================================================
    // Audio thread (or prepareToPlay while no block runs); lock-free and allocation-free.

    /** At the silent point of a switch: a pending swap is taken, the engines get the running
        rate, and the stage engine of `adopted` stands for the whole neural stage. */
    SwapResult swapAtSilence (const Adopted& adopted) noexcept;
    void resetAtSilence() noexcept;
    /** The non-linear rate of the adopted oversampling; true when a GPU pipeline frame was
        re-timed (the owner clears its pipelined state). */
    bool applyNlRate (int osIndex, int totalMultiple, double sampleRate) noexcept;
    void resetPath (int path) noexcept;
    /** The engine of a slot, brought to the running rate first; null when empty. */
    WaveNetEngine* useEngine (int row, int path, int channel) noexcept;
    WaveNetEngine* useV10Engine (int path, int channel) noexcept;
    /** True once per adopted state when the stage has no engine of its row (nor of row 0) and
        the model it needs has not already failed: the owner asks the message thread to load. */
    bool claimEngineRequest (int row, int path, bool v10) noexcept;
    /** The engine that stands for the stage of the state adopted at the last switch. */
    WaveNetEngine* activeStageEngine() const noexcept;
    bool stageIsGpu() const noexcept { return stageGpu; }
    int stageGpuLatencyHost() const noexcept;

    /** Engines the neural stage ran on its last chunk: [0] the stereo engine of the single path
        (or path 0 while morphing), [1] its expansion engine, [2] and [3] the same for path 1
        while morphing; null where none ran. Written by the stage, read by tests. */
    std::atomic<const WaveNetEngine*> lastRunEngines[4] {};

    //==============================================================================================
    // Readers (any thread).

    WaveNetEngine* getEngine (int row, int path, int channel) const noexcept;
    WaveNetEngine* getV10Engine (int path, int channel) const noexcept;
    int activeBackend() const noexcept { return backendActive.load(); }
    bool isSwapPending() const noexcept { return swapPending.load(); }
    bool isWarmingUp() const noexcept { return warmupRunning.load(); }
    /** The GPU pipeline's frame at the non-linear rate (0 on the CPU backend). */
    int pipelineFrame() const noexcept { return pipelineFrameNl.load (std::memory_order_relaxed); }

    // GPU rules and readers (the GPU backend is never available here; these keep its state
    // consistent all the same).
    int gpuFrameNlFor (int factor) const noexcept;
    int gpuLatencyHostFor (int factor) const noexcept;
    int enginePrepBlockFor (int backend) const noexcept;
    int gpuPipelineLatencyNl() const noexcept;
    int gpuUnderrunCount() const noexcept;
    GpuStats activeGpuStats() const noexcept;
    void resetActiveGpuStats() noexcept;

private:
    void ensureLoadedInto (EngineSet& set, int hybrid, int path, int backend, int pipelineFrame);
    void ensureV10Loaded (int path);
    /** Loads one model into an empty slot whose model has not failed for this state, prepared
        for the running rates; a model that does not load sets its bit in failedEngineSlots.
        A negative pipeline frame leaves the engine's own. */
    void fillSlot (EngineSlot& slot, uint32_t failBit, const char* name, WaveNetEngine::Size size,
                   WaveNetEngine::Backend backend, int pipelineFrame);
    WaveNetEngine* stageEngineIn (const EngineSet& set, int hybrid, bool v10) const noexcept;
    WaveNetEngine* stageEngineWanted (const EngineSet& set, int hybrid) const;
    int startWarmup (int hybrid);
    void setPipelineFrameNl (int frame);
    void waitForSwapExit() noexcept;
    void armSwap();
    bool loadModelText (const char* name, std::string& text);
    void syncEngineRate (EngineSlot& slot) noexcept;

    Hooks hooks;

    EngineSet engines, stagedEngines, retiredEngines;
    V10EngineSet v10Engines;
    std::recursive_mutex lock; // never taken by the audio thread
    std::atomic<bool> swapPending { false }, audioInSwap { false };
    std::atomic<int> backendRequest { 0 }, backendActive { 0 };
    int stagedBackend = 0, stagedPipelineFrame = 0;
    std::atomic<int> pipelineFrameNl { 0 };
    EngineSet* stagingTarget = nullptr;
    std::thread warmupThread;
    std::atomic<bool> warmupRunning { false }, warmupStop { false }, warmupDone { false };
    bool gpuDelayOn = false, stageGpu = false;
    int gpuDelayLength = 0;
    // The loaders' view of the prepared rates and sizes (written under the lock or at a switch).
    std::atomic<double> engineRateShared { 48000.0 }, nlRateShared { 48000.0 };
    std::atomic<int> enginePrepShared { 0 }, dilationScaleShared { 1 }, baseLatencyShared { 0 };
    std::atomic<bool> resampleShared { false };
    std::atomic<int> osFactorShared { 1 };
    std::atomic<int> hostBlockShared { 512 };
    // The running non-linear rate as the audio thread (or a prepare) last adopted it.
    int runScale = 1, runOsFactor = 1;
    double runRate = 48000.0;
    Adopted adopted;
    // One bit per slot (18 of engines, then 6 of v10Engines) whose model failed to load for
    // the current engine state; cleared when that state changes.
    std::atomic<uint32_t> failedEngineSlots { 0 };
    uint64_t engineLoadStateKey = ~uint64_t (0);
    bool engineRequestRaised = false; // audio thread: the neural stage asked for engines since the last switch
    ModelSource modelSource;

    JUCE_DECLARE_NON_COPYABLE (EngineBank)
};

} // namespace rindle
