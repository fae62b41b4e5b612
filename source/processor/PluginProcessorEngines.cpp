// Engine management: which neural engines a parameter state needs, their loading from the
// embedded models, the swap of a staged engine set at the silent point of a switch, the GPU
// backend hooks (dormant: no GPU backend exists, so every request ends on the CPU), and the
// neural stage of the non-linear section.
//
// Threads: loading, staging and deletion run on the message thread or in prepareToPlay under
// the recursive engineLock. The audio thread never takes that lock: it reads the engine slots
// with acquire loads, and only it moves engines out of the active set (at silence, into the
// retired set, which the message thread deletes later).
#include "processor/PluginProcessor.h"

#include "BinaryData.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace rindle
{

namespace
{
constexpr int kWaveNetRows = 3, kPaths = 3, kChannels = 2;
constexpr int kV10SlotBase = kWaveNetRows * kPaths * kChannels; // 18

const char* const kModelNames[kWaveNetRows][kPaths][kChannels] = {
    { { "wavenet_mic_lo_small_l_json", "wavenet_mic_lo_small_r_json" },
      { "wavenet_mic_hi_small_l_json", "wavenet_mic_hi_small_r_json" },
      { "wavenet_line_small_l_json", "wavenet_line_small_r_json" } },
    { { "wavenet_mic_lo_big_l_json", "wavenet_mic_lo_big_r_json" },
      { "wavenet_mic_hi_big_l_json", "wavenet_mic_hi_big_r_json" },
      { "wavenet_line_big_l_json", "wavenet_line_big_r_json" } },
    { { "lstm_mic_lo_h48_l_json", "lstm_mic_lo_h48_r_json" },
      { "lstm_mic_hi_h48_l_json", "lstm_mic_hi_h48_r_json" },
      { "lstm_line_h48_l_json", "lstm_line_h48_r_json" } },
};

const char* const kV10ModelNames[kPaths][kChannels] = {
    { "wavenet_mic_lo_small_v10_l_json", "wavenet_mic_lo_small_v10_r_json" },
    { "wavenet_mic_hi_small_v10_l_json", "wavenet_mic_hi_small_v10_r_json" },
    { "wavenet_line_small_v10_l_json", "wavenet_line_small_v10_r_json" },
};

uint32_t slotBit (int row, int path, int ch) noexcept { return 1u << (row * 6 + path * 2 + ch); }
uint32_t v10SlotBit (int path, int ch) noexcept { return 1u << (kV10SlotBase + path * 2 + ch); }

template <typename Fn>
void forEachSlot (TamselProcessor::EngineSet& set, Fn&& fn)
{
    for (auto& row : set)
        for (auto& path : row)
            for (auto& slot : path)
                fn (slot);
}

template <typename Fn>
void forEachSlot (TamselProcessor::V10EngineSet& set, Fn&& fn)
{
    for (auto& path : set)
        for (auto& slot : path)
            fn (slot);
}

int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }
} // namespace

//==================================================================================================
// Model resources

const char* TamselProcessor::modelResourceName (int row, int path, int channel) noexcept
{
    return kModelNames[juce::jlimit (0, 2, row)][juce::jlimit (0, 2, path)][channel != 0 ? 1 : 0];
}

const char* TamselProcessor::v10ModelResourceName (int path, int channel) noexcept
{
    return kV10ModelNames[juce::jlimit (0, 2, path)][channel != 0 ? 1 : 0];
}

void TamselProcessor::setModelSource (ModelSource source)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    modelSource = std::move (source);
    failedEngineSlots.store (0);
    engineLoadStateKey = ~uint64_t (0);
}

bool TamselProcessor::loadModelText (const char* name, std::string& text)
{
    if (modelSource)
        return modelSource (name, text);

    // A model that is not embedded is simply absent: the slot stays empty.
    int size = 0;
    const char* data = BinaryData::getNamedResource (name, size);
    if (data == nullptr || size <= 0)
        return false;
    text.assign (data, (size_t) size);
    return true;
}

WaveNetEngine* TamselProcessor::getEngine (int row, int path, int channel) const noexcept
{
    if (row < 0 || row > 2 || path < 0 || path > 2 || channel < 0 || channel > 1)
        return nullptr;
    return engines[(size_t) row][(size_t) path][(size_t) channel].get();
}

WaveNetEngine* TamselProcessor::getV10Engine (int path, int channel) const noexcept
{
    if (path < 0 || path > 2 || channel < 0 || channel > 1)
        return nullptr;
    return v10Engines[(size_t) path][(size_t) channel].get();
}

//==================================================================================================
// Loading (message thread or prepareToPlay, under engineLock)

void TamselProcessor::ensureEnginesForCurrentState (int hybrid, int path)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);

    if (hybrid < 0)
        hybrid = paramIndex (ids::hybridMode);
    if (path < 0)
        path = paramIndex (ids::input) != 0 ? 2 : (paramOn (ids::micImpedance) ? 1 : 0);

    if (paramIndex (ids::mode) == 0)
        return;

    const int row = juce::jlimit (0, 2, hybrid);
    const int pathIndex = (path == 0 || path == 1) ? path : 2;
    const bool morph = pathIndex < 2 && impMorphVariable.load();
    const bool v10 = v10Requested.load();

    // A model that failed to load is tried again only once the state that needs it changes;
    // asking again for the same state (the neural stage's request, a repeated reaction) costs
    // nothing and, above all, raises no new switch fade for a load that cannot succeed.
    const uint64_t key = (uint64_t) row | ((uint64_t) pathIndex << 4) | ((uint64_t) (morph ? 1 : 0) << 8)
        | ((uint64_t) (v10 ? 1 : 0) << 9) | ((uint64_t) (stagingTarget != nullptr ? 1 : 0) << 10);
    if (key != engineLoadStateKey)
    {
        engineLoadStateKey = key;
        failedEngineSlots.store (0);
    }

    EngineSet& target = stagingTarget != nullptr ? *stagingTarget : engines;
    const int backend = stagingTarget != nullptr ? stagedBackend : activeBackend.load();
    const int frame = stagingTarget != nullptr ? stagedPipelineFrame : pipelineFrameNl.load();

    ensureEnginesLoadedInto (target, row, pathIndex, backend, frame);
    if (morph)
        ensureEnginesLoadedInto (target, row, pathIndex ^ 1, backend, frame);

    if (v10)
    {
        ensureV10EnginesLoaded (pathIndex);
        if (morph)
            ensureV10EnginesLoaded (pathIndex ^ 1);
    }
}

void TamselProcessor::ensureEnginesLoaded (int hybrid, int path)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    if (stagingTarget != nullptr)
        ensureEnginesLoadedInto (*stagingTarget, hybrid, path, stagedBackend, stagedPipelineFrame);
    else
        ensureEnginesLoadedInto (engines, hybrid, path, activeBackend.load(), pipelineFrameNl.load());
}

void TamselProcessor::ensureEnginesLoadedInto (EngineSet& set, int hybrid, int path, int backend, int pipelineFrame)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    const int row = juce::jlimit (0, 2, hybrid);
    path = juce::jlimit (0, 2, path);

    // The audio thread writes the active set only inside a swap. Loading into it while a swap
    // is pending would race that swap: hold the swap back while loading and re-arm it after
    // (it is made pending only under this lock, so it cannot be re-armed meanwhile).
    bool rearmSwap = false;
    if (&set == &engines && swapPending.load())
    {
        waitForSwapExit();
        rearmSwap = true;
    }
    struct Rearm
    {
        std::atomic<bool>& flag;
        bool on;
        ~Rearm()
        {
            if (on)
                flag.store (true);
        }
    } rearm { swapPending, rearmSwap };

    for (int ch = 0; ch < kChannels; ++ch)
    {
        auto& slot = set[(size_t) row][(size_t) path][(size_t) ch];
        const uint32_t bit = slotBit (row, path, ch);
        if (slot.get() != nullptr || (failedEngineSlots.load() & bit) != 0)
            continue;

        std::unique_ptr<WaveNetEngine> engine;
        std::string text;
        try
        {
            if (loadModelText (kModelNames[row][path][ch], text))
            {
                engine = WaveNetEngine::create ((WaveNetEngine::Size) row, (WaveNetEngine::Backend) backend);
                if (engine != nullptr && ! engine->loadFromJsonString (text))
                    engine.reset();
            }
        }
        catch (const std::bad_alloc&)
        {
            engine.reset();
        }

        if (engine == nullptr)
        {
            failedEngineSlots.fetch_or (bit);
            continue;
        }

        if (enginePrepShared.load() > 0)
            engine->prepare (engineRateShared.load(), enginePrepBlockFor (backend), 1);
        const int scale = dilationScaleShared.load();
        const double rate = nlRateShared.load();
        engine->setDilationScale (scale);
        engine->setFilmSmoothingRate (rate);
        engine->setPipelineFrame (pipelineFrame);
        slot.appliedScale.store (scale);
        slot.appliedRate.store (rate);
        slot.publish (std::move (engine));
    }
}

void TamselProcessor::ensureV10EnginesLoaded (int path)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    path = juce::jlimit (0, 2, path);

    for (int ch = 0; ch < kChannels; ++ch)
    {
        auto& slot = v10Engines[(size_t) path][(size_t) ch];
        const uint32_t bit = v10SlotBit (path, ch);
        if (slot.get() != nullptr || (failedEngineSlots.load() & bit) != 0)
            continue;

        std::unique_ptr<WaveNetEngine> engine;
        std::string text;
        try
        {
            if (loadModelText (kV10ModelNames[path][ch], text))
            {
                engine = WaveNetEngine::create (WaveNetEngine::Small, WaveNetEngine::Cpu);
                if (engine != nullptr && ! engine->loadFromJsonString (text))
                    engine.reset();
            }
        }
        catch (const std::bad_alloc&)
        {
            engine.reset();
        }

        if (engine == nullptr)
        {
            failedEngineSlots.fetch_or (bit);
            continue;
        }

        const int prep = enginePrepShared.load();
        if (prep > 0)
            engine->prepare (engineRateShared.load(), prep, 1);
        const int scale = dilationScaleShared.load();
        const double rate = nlRateShared.load();
        engine->setDilationScale (scale);
        engine->setFilmSmoothingRate (rate);
        slot.appliedScale.store (scale);
        slot.appliedRate.store (rate);
        slot.publish (std::move (engine));
    }
}

//==================================================================================================
// Stage engine and GPU rules

WaveNetEngine* TamselProcessor::stageEngineIn (const EngineSet& set, int hybrid, bool v10) const noexcept
{
    if (v10)
    {
        for (int p = 0; p < kPaths; ++p)
            if (auto* e = v10Engines[(size_t) p][0].get())
                return e;
        return nullptr;
    }

    const int row = juce::jlimit (0, 2, hybrid);
    for (int r : { row, 0 })
        for (int p = 0; p < kPaths; ++p)
            if (auto* e = set[(size_t) r][(size_t) p][0].get())
                return e;
    return nullptr;
}

WaveNetEngine* TamselProcessor::stageEngineFromApvts (const EngineSet& set, int hybrid) const noexcept
{
    if (paramIndex (ids::mode) != 1)
        return nullptr;
    return stageEngineIn (set, hybrid < 0 ? paramIndex (ids::hybridMode) : hybrid, paramOn (ids::v10Mode));
}

WaveNetEngine* TamselProcessor::activeStageEngine() const noexcept
{
    if (processingMode != Mode::Hybrid)
        return nullptr;
    return stageEngineIn (engines, hybridSize, v10Active);
}

int TamselProcessor::gpuFrameNlFor (int factor) const noexcept
{
    const int b = juce::jmax (hostBlockSize.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    factor = juce::jmax (1, factor);
    return resampleShared.load() ? factor * 160 * ceilDiv (w, 160) : factor * b;
}

int TamselProcessor::gpuLatencyHostFor (int) const noexcept
{
    const int b = juce::jmax (hostBlockSize.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    return resampleShared.load() ? 294 * ceilDiv (w, 160) : 2 * b;
}

int TamselProcessor::enginePrepBlockFor (int backend) const noexcept
{
    const int prep = enginePrepShared.load();
    if (backend != WaveNetEngine::Gpu)
        return prep;
    const int b = juce::jmax (hostBlockSize.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    const int g = resampleShared.load() ? 640 * ceilDiv (4 * w, 640) : 4 * b;
    return juce::jmax (prep, g);
}

int TamselProcessor::gpuPipelineLatencyNl() const noexcept
{
    auto* e = activeStageEngine();
    return e != nullptr ? e->pipelineLatency() : 0;
}

int TamselProcessor::stageGpuLatencyHost() const noexcept { return gpuDelayLength > 0 ? gpuLatencyHostFor (1) : 0; }

int TamselProcessor::gpuUnderrunCount() const noexcept
{
    int total = 0;
    for (auto& row : engines)
        for (auto& path : row)
            for (auto& slot : path)
                if (auto* e = slot.get())
                    total += (int) e->underrunCount();
    return total;
}

GpuStats TamselProcessor::activeGpuStats() const noexcept
{
    GpuStats all;
    for (auto& row : engines)
        for (auto& path : row)
            for (auto& slot : path)
                if (auto* e = slot.get())
                {
                    const auto s = e->gpuStats();
                    if (s.frames == 0)
                        continue;
                    all.encodeSeconds += s.encodeSeconds;
                    all.encodeSecondsMax = juce::jmax (all.encodeSecondsMax, s.encodeSecondsMax);
                    all.gpuSeconds += s.gpuSeconds;
                    all.gpuSecondsMax = juce::jmax (all.gpuSecondsMax, s.gpuSecondsMax);
                    all.frames = juce::jmax (all.frames, s.frames);
                    all.inFlightMax = juce::jmax (all.inFlightMax, s.inFlightMax);
                }
    return all;
}

void TamselProcessor::resetActiveGpuStats() noexcept
{
    forEachSlot (engines,
                 [] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->resetGpuStats();
                 });
}

void TamselProcessor::setGpuPipelineFrameNl (int frame)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    pipelineFrameNl.store (frame > 0 ? frame : 0);
    forEachSlot (engines,
                 [f = pipelineFrameNl.load()] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->setPipelineFrame (f);
                 });
}

//==================================================================================================
// Backend swap (message thread)

void TamselProcessor::waitForSwapExit() noexcept
{
    // A swap not yet taken is cancelled; one under way is waited out (it only moves pointers).
    bool expected = true;
    swapPending.compare_exchange_strong (expected, false);
    while (audioInSwap.load())
        std::this_thread::yield();
}

void TamselProcessor::prepareBackendSwap (int backend, int hybrid, int path, bool loadNow)
{
    if (backend == WaveNetEngine::Gpu)
    {
        const char* env = std::getenv ("RINDLE_GPU_LOG");
        if (env == nullptr || std::strcmp (env, "0") != 0)
            ensureGpuLogStarted();
    }

    int latency = -1;
    {
        const std::lock_guard<std::recursive_mutex> sl (engineLock);
        joinGpuWarmup (false);

        if (enginePrepShared.load() < 1)
        {
            if (loadNow)
                ensureEnginesForCurrentState (hybrid, path);
            return;
        }

        waitForSwapExit();

        for (auto* set : { &stagedEngines, &retiredEngines })
            forEachSlot (*set, [] (EngineSlot& slot) { slot.take().reset(); });

        if (loadNow)
            ensureEnginesForCurrentState (hybrid, path);

        const int base = baseLatencyShared.load();
        if (backend == activeBackend.load())
        {
            auto* e = stageEngineFromApvts (engines, hybrid);
            latency = base + (e != nullptr && e->pipelineLatency() >= 1 ? gpuLatencyHostFor (1) : 0);
        }
        else
        {
            stagedBackend = backend;
            stagedPipelineFrame = backend == WaveNetEngine::Gpu ? gpuFrameNlFor (osFactorShared.load()) : 0;
            stagingTarget = &stagedEngines;
            ensureEnginesForCurrentState (hybrid, path);
            stagingTarget = nullptr;

            if (backend == WaveNetEngine::Gpu)
            {
                latency = startGpuWarmup (hybrid);
            }
            else
            {
                auto* e = stageEngineFromApvts (stagedEngines, hybrid);
                latency = base + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
                swapPending.store (true);
                switchPending.store (true);
            }
        }
    }

    if (latency >= 0)
        setLatencyIfChanged (latency);
}

int TamselProcessor::startGpuWarmup (int hybrid)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    WaveNetEngine* first = nullptr;
    forEachSlot (stagedEngines,
                 [&first] (EngineSlot& slot)
                 {
                     if (first == nullptr)
                         first = slot.get();
                 });

    if (first == nullptr)
    {
        swapPending.store (true);
        switchPending.store (true);
        auto* e = stageEngineFromApvts (stagedEngines, hybrid);
        return baseLatencyShared.load() + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
    }

    warmupRunning.store (true);
    auto token = alive;
    warmupThread = std::thread (
        [this, first, token]
        {
            first->warmUpGpu (300, warmupStop);
            if (! warmupStop.load() && token->load())
            {
                warmupDone.store (true);
                triggerAsyncUpdate(); // handleAsyncUpdate finishes the warm-up first
            }
        });
    return -1;
}

void TamselProcessor::joinGpuWarmup (bool wait)
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    if (! wait)
        warmupStop.store (true);
    if (warmupThread.joinable())
        warmupThread.join();
    warmupRunning.store (false);
    warmupStop.store (false);
    warmupDone.store (false);
}

void TamselProcessor::finishGpuWarmupIfDone()
{
    int latency = -1;
    {
        const std::lock_guard<std::recursive_mutex> sl (engineLock);
        if (! warmupDone.exchange (false))
            return;
        if (warmupThread.joinable())
            warmupThread.join();
        warmupRunning.store (false);
        warmupStop.store (false);

        bool anyStaged = false;
        forEachSlot (stagedEngines,
                     [&anyStaged] (EngineSlot& slot) { anyStaged = anyStaged || slot.get() != nullptr; });
        if (anyStaged && backendRequest.load() == stagedBackend)
        {
            // The swap must find the retired set empty, so that it never has to delete an
            // engine on the audio thread.
            while (audioInSwap.load())
                std::this_thread::yield();
            forEachSlot (retiredEngines, [] (EngineSlot& slot) { slot.take().reset(); });
            swapPending.store (true);
            switchPending.store (true);
            auto* e = stageEngineFromApvts (stagedEngines, -1);
            latency = baseLatencyShared.load() + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
        }
    }
    if (latency >= 0)
        setLatencyIfChanged (latency);
}

void TamselProcessor::dropRetiredEngines()
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    // Swaps are made pending only under this lock, so once none is pending and the audio
    // thread has left the swap section, nothing can move into the retired set meanwhile.
    if (swapPending.load())
        return;
    while (audioInSwap.load())
        std::this_thread::yield();
    forEachSlot (retiredEngines, [] (EngineSlot& slot) { slot.take().reset(); });
}

bool TamselProcessor::gpuBackendAvailable() noexcept { return WaveNetEngine::metalAvailable(); }

//==================================================================================================
// Prepare and release

void TamselProcessor::prepareEnginesForPlay (int hostBlock)
{
    if (gpuFallbackLatched.exchange (false))
        backendRequest.store (paramOn (ids::gpuProcessing) && WaveNetEngine::metalAvailable() ? WaveNetEngine::Gpu
                                                                                              : WaveNetEngine::Cpu);
    gpuHealthReset.store (true);

    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    joinGpuWarmup (false);
    swapPending.store (false);
    while (audioInSwap.load())
        std::this_thread::yield();

    forEachSlot (stagedEngines, [] (EngineSlot& slot) { slot.take().reset(); });

    // No block runs during prepare, so the active set may be emptied here.
    if (backendRequest.load() != activeBackend.load())
    {
        activeBackend.store (backendRequest.load());
        forEachSlot (engines, [] (EngineSlot& slot) { slot.take().reset(); });
    }

    engineRateShared.store (engineBaseRate);
    enginePrepShared.store (enginePrepBlock);
    resampleShared.store (resampleActive);
    baseLatencyShared.store (baseLatency);

    const int w = enginePrepBlockFor (activeBackend.load());
    forEachSlot (engines,
                 [this, w] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                     {
                         e->prepare (engineBaseRate, w, 1);
                         slot.appliedScale.store (0); // the switch that follows gives it the running rate
                     }
                 });
    forEachSlot (v10Engines,
                 [this] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                     {
                         e->prepare (engineBaseRate, enginePrepBlock, 1);
                         slot.appliedScale.store (0);
                     }
                 });

    ensureEnginesForCurrentState (-1, -1);

    int frame = 0;
    if (activeBackend.load() == WaveNetEngine::Gpu)
    {
        const int b = juce::jmax (hostBlock, 256);
        frame = resampleActive ? ceilDiv ((int) ((int64_t) b * 160 / 147), 160) * 160 : b;
    }
    setGpuPipelineFrameNl (frame);
}

void TamselProcessor::releaseEngines()
{
    const std::lock_guard<std::recursive_mutex> sl (engineLock);
    joinGpuWarmup (false);
    resetEnginesAtSilence();
}

//==================================================================================================
// At the silent point of a switch (audio thread, or prepareToPlay)

void TamselProcessor::swapEnginesAtSilence() noexcept
{
    audioInSwap.store (true);
    if (swapPending.exchange (false))
    {
        for (size_t r = 0; r < 3; ++r)
            for (size_t p = 0; p < 3; ++p)
                for (size_t c = 0; c < 2; ++c)
                {
                    if (auto old = engines[r][p][c].take())
                    {
                        // Staging always empties the retired set first, so this deletes nothing
                        // in practice; it only keeps an engine from ever being lost.
                        retiredEngines[r][p][c].take().reset();
                        retiredEngines[r][p][c].publish (std::move (old));
                    }
                    if (auto fresh = stagedEngines[r][p][c].take())
                        engines[r][p][c].publish (std::move (fresh));
                }

        activeBackend.store (stagedBackend);
        pipelineFrameNl.store (
            activeBackend.load() == WaveNetEngine::Gpu ? gpuFrameNlFor (1 << juce::jlimit (0, 2, nlOsIndex)) : 0);
        gpuHealthReset.store (true);
        inputStage.clearPipelinedCut();

        const int frame = pipelineFrameNl.load();
        forEachSlot (engines,
                     [this, frame] (EngineSlot& slot)
                     {
                         if (auto* e = slot.get())
                         {
                             e->setDilationScale (nlTotalMultiple);
                             e->setFilmSmoothingRate (nlSampleRate);
                             e->setPipelineFrame (frame);
                             slot.appliedScale.store (nlTotalMultiple);
                             slot.appliedRate.store (nlSampleRate);
                         }
                     });
        raisePendingWork (PendingWork::DropRetired);
    }
    audioInSwap.store (false);

    // The stage engine of the adopted state stands for the whole neural stage.
    auto* stage = activeStageEngine();
    stageIsGpu = stage != nullptr && stage->isGpu();
    gpuActive.store (stageIsGpu);
    const int length = stage != nullptr ? stage->pipelineLatency() : 0;
    if (length != gpuDelayLength)
    {
        gpuDelayLength = length;
        inputStage.clearPipelinedCut();
    }
    gpuDelayOn = length > 0;

    // A new adopted state may ask for its engines once.
    engineRequestRaised = false;
}

void TamselProcessor::resetEnginesAtSilence() noexcept
{
    forEachSlot (engines,
                 [] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->reset();
                 });
    forEachSlot (v10Engines,
                 [] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->reset();
                 });
}

void TamselProcessor::applyNlRateToEngines() noexcept
{
    dilationScaleShared.store (nlTotalMultiple);
    nlRateShared.store (nlSampleRate);
    osFactorShared.store (1 << juce::jlimit (0, 2, nlOsIndex));

    auto apply = [this] (EngineSlot& slot) { syncEngineRate (slot); };
    forEachSlot (engines, apply);
    forEachSlot (v10Engines, apply);

    // Only a GPU set has a pipeline frame to re-time.
    if (pipelineFrameNl.load() > 0)
    {
        const int frame = gpuFrameNlFor (1 << juce::jlimit (0, 2, nlOsIndex));
        if (frame != pipelineFrameNl.load())
        {
            pipelineFrameNl.store (frame);
            gpuDelayLength = 2 * frame;
            forEachSlot (engines,
                         [frame] (EngineSlot& slot)
                         {
                             if (auto* e = slot.get())
                                 e->setPipelineFrame (frame);
                         });
            inputStage.clearPipelinedCut();
        }
    }
}

void TamselProcessor::syncEngineRate (EngineSlot& slot) noexcept
{
    auto* e = slot.get();
    if (e == nullptr)
        return;
    if (slot.appliedScale.load (std::memory_order_relaxed) != nlTotalMultiple)
    {
        e->setDilationScale (nlTotalMultiple);
        slot.appliedScale.store (nlTotalMultiple, std::memory_order_relaxed);
    }
    if (slot.appliedRate.load (std::memory_order_relaxed) != nlSampleRate)
    {
        e->setFilmSmoothingRate (nlSampleRate);
        slot.appliedRate.store (nlSampleRate, std::memory_order_relaxed);
    }
}

//==================================================================================================
// Neural stage (audio thread)

void TamselProcessor::resetEnginesOfPath (int path) noexcept
{
    path = juce::jlimit (0, 2, path);
    for (auto& row : engines)
        for (auto& slot : row[(size_t) path])
            if (auto* e = slot.get())
                e->reset();
    for (auto& slot : v10Engines[(size_t) path])
        if (auto* e = slot.get())
            e->reset();
}

void TamselProcessor::applyWaveNetStage (juce::dsp::AudioBlock<float>& block, int n, const ChunkCtx& ctx, Mode mode,
                                         float* const* /*undelayed*/) noexcept
{
    for (auto& e : lastRunEngines)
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
    auto slotOf = [this] (int r, int p, int c) -> EngineSlot& { return engines[(size_t) r][(size_t) p][(size_t) c]; };

    // Missing engines: ask the message thread to load them, once per adopted state, and not at
    // all for a model that already failed to load for this state (that would only raise one
    // switch fade after another).
    {
        bool anyLeft = false;
        for (int p = 0; p < kPaths && ! anyLeft; ++p)
            anyLeft = v10Active ? v10Engines[(size_t) p][0].get() != nullptr
                                : (slotOf (row, p, 0).get() != nullptr || slotOf (0, p, 0).get() != nullptr);
        if (! anyLeft && ! engineRequestRaised)
        {
            const uint32_t needed = v10Active ? v10SlotBit (path, 0) : slotBit (row, path, 0);
            if ((failedEngineSlots.load (std::memory_order_relaxed) & needed) == 0)
            {
                engineRequestRaised = true;
                raisePendingWork (PendingWork::Engines);
            }
        }
    }

    // Engines start from a reset state whenever the stage or a morph starts.
    if (! neuralWasActive)
    {
        if (ctx.morphing)
        {
            resetEnginesOfPath (0);
            resetEnginesOfPath (1);
        }
        else
        {
            resetEnginesOfPath (path);
        }
    }
    if (ctx.morphing && ! morphWasActive)
        resetEnginesOfPath (inputStage.morphPosition() < 0.5 ? 1 : 0);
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
    auto use = [this] (EngineSlot& slot) -> WaveNetEngine*
    {
        syncEngineRate (slot);
        return slot.get();
    };

    if (! ctx.morphing)
    {
        int w = row;
        if (slotOf (w, path, 0).get() == nullptr && slotOf (0, path, 0).get() != nullptr)
            w = 0;
        const bool takeV10 = v10Active && v10Engines[(size_t) path][0].get() != nullptr;
        WaveNetEngine* L = use (takeV10 ? v10Engines[(size_t) path][0] : slotOf (w, path, 0));
        WaveNetEngine* R = use (takeV10 ? v10Engines[(size_t) path][1] : slotOf (w, path, 1));
        logEngine (L, w, path, takeV10);
        if (L == nullptr)
            return;
        lastRunEngines[0].store (L, std::memory_order_relaxed);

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
            lastRunEngines[1].store (R, std::memory_order_relaxed);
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
    const int b = (slotOf (row, 0, 0).get() != nullptr && slotOf (row, 1, 0).get() != nullptr) ? row : 0;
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
        const bool takeV10 = v10Active && v10Engines[(size_t) p][0].get() != nullptr;
        WaveNetEngine* L = use (takeV10 ? v10Engines[(size_t) p][0] : slotOf (b, p, 0));
        WaveNetEngine* R = use (takeV10 ? v10Engines[(size_t) p][1] : slotOf (b, p, 1));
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
        lastRunEngines[2 * p].store (L, std::memory_order_relaxed);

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
            lastRunEngines[2 * p + 1].store (R, std::memory_order_relaxed);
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
