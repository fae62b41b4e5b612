/*
 * Holds the neural engines in slots by model row, path and channel, and changes their backend
 * without stopping the audio. Loading and staging happen under the lock: engines for another
 * backend are built in a staged set, a GPU set is warmed up on a thread of its own, and then a
 * swap is armed. The audio thread takes the swap at a silent point by moving pointers, so the old
 * engines land in a retired set that is emptied elsewhere. Rates and block sizes travel between
 * the threads as shared atomics, and each slot remembers the rate it was last given, so an engine
 * loaded late catches up before use.
 */
#include "processor/EngineBank.h"

#include "BinaryData.h"

#include <new>
#include <string>

namespace rindle
{

namespace
{
constexpr int kWaveNetRows = 3, kPaths = 3, kChannels = 2;
constexpr int kV10SlotBase = kWaveNetRows * kPaths * kChannels; // 18

// Indexed by row, path and channel. The row index is also cast to WaveNetEngine::Size when an
// engine is created, so the order of the rows must match that enum. The third row holds LSTM
// models, which go through the same engine class.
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

// One bit per slot for the mask of failed loads: row 1, path 2, channel 1 gives bit 6 + 4 + 1 =
// 11. The 6 is the number of paths times channels and has to follow those constants.
uint32_t slotBit (int row, int path, int ch) noexcept { return 1u << (row * 6 + path * 2 + ch); }
// The v10 bits start behind the 18 regular ones; the highest is 18 + 4 + 1 = 23, so a 32-bit mask
// holds them all.
uint32_t v10SlotBit (int path, int ch) noexcept { return 1u << (kV10SlotBase + path * 2 + ch); }

template <typename Fn>
void forEachSlot (EngineBank::EngineSet& set, Fn&& fn)
{
    for (auto& row : set)
        for (auto& path : row)
            for (auto& slot : path)
                fn (slot);
}

template <typename Fn>
void forEachSlot (EngineBank::V10EngineSet& set, Fn&& fn)
{
    for (auto& path : set)
        for (auto& slot : path)
            fn (slot);
}

// Rounds a division up, for a of zero or more and b above zero: 557 / 160 becomes 716 / 160 = 4.
int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }
} // namespace

EngineBank::EngineBank (Hooks h) : hooks (std::move (h)) {}

// A std::thread that is still joinable when destroyed ends the program, and the warm-up thread
// uses this object and a staged engine, so it has to be gone before any member is.
EngineBank::~EngineBank() { joinWarmup (false); }

//==================================================================================================
// Model resources

const char* EngineBank::modelResourceName (int row, int path, int channel) noexcept
{
    // Indices out of range are limited, so this returns a valid name for any input, whereas
    // getEngine answers them with null.
    return kModelNames[juce::jlimit (0, 2, row)][juce::jlimit (0, 2, path)][channel != 0 ? 1 : 0];
}

const char* EngineBank::v10ModelResourceName (int path, int channel) noexcept
{
    return kV10ModelNames[juce::jlimit (0, 2, path)][channel != 0 ? 1 : 0];
}

bool EngineBank::gpuBackendAvailable() noexcept { return WaveNetEngine::metalAvailable(); }

void EngineBank::setModelSource (ModelSource source)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    modelSource = std::move (source);
    // The new source may have models the old one lacked, so earlier failures are forgotten. The
    // all-ones key matches no state with a row and path of 0 to 2, which makes the next request
    // count as new. Engines already loaded stay in their slots.
    failedEngineSlots.store (0);
    engineLoadStateKey = ~uint64_t (0);
}

bool EngineBank::loadModelText (const char* name, std::string& text)
{
    // A model source replaces the embedded resources completely: when it returns false, they are
    // not tried as a fallback.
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

WaveNetEngine* EngineBank::getEngine (int row, int path, int channel) const noexcept
{
    if (row < 0 || row > 2 || path < 0 || path > 2 || channel < 0 || channel > 1)
        return nullptr;
    return engines[(size_t) row][(size_t) path][(size_t) channel].get();
}

WaveNetEngine* EngineBank::getV10Engine (int path, int channel) const noexcept
{
    if (path < 0 || path > 2 || channel < 0 || channel > 1)
        return nullptr;
    return v10Engines[(size_t) path][(size_t) channel].get();
}

//==================================================================================================
// Loading (message thread or prepareToPlay, under the lock)

void EngineBank::ensureForCurrentState (int hybrid, int path)
{
    // The mutex is recursive because prepareSwap and prepare already hold it when they call this,
    // and the loaders below take it again.
    const std::lock_guard<std::recursive_mutex> sl (lock);

    const Wanted w = hooks.wanted (hybrid, path);
    if (! w.hybridMode)
        return;

    const int row = w.row;
    const int pathIndex = w.path;
    const bool morph = w.morph;
    const bool v10 = w.v10Load;

    // A model that failed to load is tried again only once the state that needs it changes;
    // asking again for the same state (the neural stage's request, a repeated reaction) costs
    // nothing and, above all, raises no new switch fade for a load that cannot succeed.
    const uint64_t key = (uint64_t) row | ((uint64_t) pathIndex << 4) | ((uint64_t) (morph ? 1 : 0) << 8)
        | ((uint64_t) (v10 ? 1 : 0) << 9) | ((uint64_t) (stagingTarget != nullptr ? 1 : 0) << 10);
    // The key holds the row, the path and three flags: row 1, path 2 while staging gives 1 + 32 +
    // 1024 = 1057. The staging flag is part of it because the staged and the active set share the
    // same failure bits, so a failure in one must not block the load into the other.
    if (key != engineLoadStateKey)
    {
        engineLoadStateKey = key;
        failedEngineSlots.store (0);
    }

    // While prepareSwap stages, the same loading code is pointed at the staged set, with the
    // backend and frame those engines will run with instead of the active ones.
    EngineSet& target = stagingTarget != nullptr ? *stagingTarget : engines;
    const int backend = stagingTarget != nullptr ? stagedBackend : backendActive.load();
    const int frame = stagingTarget != nullptr ? stagedPipelineFrame : pipelineFrameNl.load();

    ensureLoadedInto (target, row, pathIndex, backend, frame);
    // The xor pairs path 0 with path 1, so both ends of a morph are loaded. Path 2 gives 3, which
    // the loader limits back to 2, where fillSlot finds the slots already handled.
    if (morph)
        ensureLoadedInto (target, row, pathIndex ^ 1, backend, frame);

    if (v10)
    {
        // There is a single v10 set for both backends, so it is filled directly even while the
        // other models are being staged.
        ensureV10Loaded (pathIndex);
        if (morph)
            ensureV10Loaded (pathIndex ^ 1);
    }
}

void EngineBank::ensureLoadedInto (EngineSet& set, int hybrid, int path, int backend, int pipelineFrame)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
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
        fillSlot (set[(size_t) row][(size_t) path][(size_t) ch], slotBit (row, path, ch), kModelNames[row][path][ch],
                  (WaveNetEngine::Size) row, (WaveNetEngine::Backend) backend, pipelineFrame);
}

void EngineBank::ensureV10Loaded (int path)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    path = juce::jlimit (0, 2, path);

    // The first-generation models exist for the CPU only, and run without a pipeline frame.
    for (int ch = 0; ch < kChannels; ++ch)
        fillSlot (v10Engines[(size_t) path][(size_t) ch], v10SlotBit (path, ch), kV10ModelNames[path][ch],
                  WaveNetEngine::Small, WaveNetEngine::Cpu, -1);
}

void EngineBank::fillSlot (EngineSlot& slot, uint32_t failBit, const char* name, WaveNetEngine::Size size,
                           WaveNetEngine::Backend backend, int pipelineFrame)
{
    // A filled slot is left alone, which makes repeated requests cheap. A slot whose load failed
    // is skipped until its bit is cleared.
    if (slot.get() != nullptr || (failedEngineSlots.load() & failBit) != 0)
        return;

    std::unique_ptr<WaveNetEngine> engine;
    std::string text;
    try
    {
        if (loadModelText (name, text))
        {
            // A text that the engine rejects counts as a failed load, and the half-built engine is
            // freed here instead of reaching a slot.
            engine = WaveNetEngine::create (size, backend);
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
        // A missing model, an engine that could not be created, a rejected text and a lack of
        // memory all end here and are treated alike: the slot stays empty and its bit stops
        // further attempts.
        failedEngineSlots.fetch_or (failBit);
        return;
    }

    // Before the first prepare() no block size is known, so the engine is stored unprepared;
    // prepare() later goes through the filled slots and prepares them.
    if (enginePrepShared.load() > 0)
        engine->prepare (engineRateShared.load(), enginePrepBlockFor (backend), 1);
    // Both values are read once, so that what the engine is given and what the slot records agree.
    // If the audio thread changes the rate meanwhile, syncEngineRate sees the difference and
    // applies the newer one.
    const int scale = dilationScaleShared.load();
    const double rate = nlRateShared.load();
    engine->setDilationScale (scale);
    engine->setFilmSmoothingRate (rate);
    if (pipelineFrame >= 0)
        engine->setPipelineFrame (pipelineFrame);
    slot.appliedScale.store (scale);
    slot.appliedRate.store (rate);
    // Publishing comes last, because from here on the audio thread may pick the engine up and must
    // find it fully set up.
    slot.publish (std::move (engine));
}

//==================================================================================================
// Stage engine and GPU rules

WaveNetEngine* EngineBank::stageEngineIn (const EngineSet& set, int hybrid, bool v10) const noexcept
{
    // The v10 models are not part of any swap, so the set passed in plays no role for them. In
    // both cases the left channel of the first path that has an engine stands for the whole stage.
    if (v10)
    {
        for (int p = 0; p < kPaths; ++p)
            if (auto* e = v10Engines[(size_t) p][0].get())
                return e;
        return nullptr;
    }

    const int row = juce::jlimit (0, 2, hybrid);
    // Row 0 serves as the fallback when the requested row has no left engine on any path. For row
    // 0 itself the second pass merely repeats the first.
    for (int r : { row, 0 })
        for (int p = 0; p < kPaths; ++p)
            if (auto* e = set[(size_t) r][(size_t) p][0].get())
                return e;
    return nullptr;
}

WaveNetEngine* EngineBank::stageEngineWanted (const EngineSet& set, int hybrid) const
{
    // Asks for the state that is wanted now, which may be ahead of the audio thread;
    // activeStageEngine answers for the state adopted at the last silent point.
    const Wanted w = hooks.wanted (hybrid, -1);
    if (! w.hybridMode)
        return nullptr;
    return stageEngineIn (set, w.row, w.v10Stage);
}

WaveNetEngine* EngineBank::activeStageEngine() const noexcept
{
    if (! adopted.hybridMode)
        return nullptr;
    return stageEngineIn (engines, adopted.hybridSize, adopted.v10);
}

int EngineBank::gpuFrameNlFor (int factor) const noexcept
{
    // Host blocks below 256 are treated as 256. With resampling, a block of 512 gives w = 81920 /
    // 147 = 557, rounded up to 4 units of 160, so the frame is 640 at factor 1 and 1280 at factor
    // 2. Without resampling, factor 2 gives 1024.
    const int b = juce::jmax (hostBlockShared.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    factor = juce::jmax (1, factor);
    return resampleShared.load() ? factor * 160 * ceilDiv (w, 160) : factor * b;
}

int EngineBank::gpuLatencyHostFor (int) const noexcept
{
    // Two frames expressed in host samples, which is why the oversampling factor is ignored. For a
    // block of 512 with resampling, the frame of 640 matches 588 host samples (147 for every 160),
    // so the result is 294 * 4 = 1176; without resampling it is 1024.
    const int b = juce::jmax (hostBlockShared.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    return resampleShared.load() ? 294 * ceilDiv (w, 160) : 2 * b;
}

int EngineBank::enginePrepBlockFor (int backend) const noexcept
{
    const int prep = enginePrepShared.load();
    if (backend != WaveNetEngine::Gpu)
        return prep;
    // A GPU engine has to hold a frame at the largest factor, 4, so that a change of oversampling
    // needs no new prepare. For a block of 512 with resampling, 4 * 557 = 2228 is rounded up to
    // 2560, which equals gpuFrameNlFor (4).
    const int b = juce::jmax (hostBlockShared.load(), 256);
    const int w = (int) ((int64_t) 160 * b / 147);
    const int g = resampleShared.load() ? 640 * ceilDiv (4 * w, 640) : 4 * b;
    return juce::jmax (prep, g);
}

int EngineBank::gpuPipelineLatencyNl() const noexcept
{
    auto* e = activeStageEngine();
    return e != nullptr ? e->pipelineLatency() : 0;
}

int EngineBank::stageGpuLatencyHost() const noexcept { return gpuDelayLength > 0 ? gpuLatencyHostFor (1) : 0; }

int EngineBank::gpuUnderrunCount() const noexcept
{
    // Counts the engines of the active set only, so the total can fall when a swap replaces them.
    int total = 0;
    for (auto& row : engines)
        for (auto& path : row)
            for (auto& slot : path)
                if (auto* e = slot.get())
                    total += (int) e->underrunCount();
    return total;
}

GpuStats EngineBank::activeGpuStats() const noexcept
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
                    // Times are added up across the engines but frames are not, so seconds divided
                    // by frames gives the cost of one frame for all engines together: two channels
                    // with 0.1 s over 100 frames each yield 0.2 s over 100 frames, or 2 ms.
                    all.frames = juce::jmax (all.frames, s.frames);
                    all.inFlightMax = juce::jmax (all.inFlightMax, s.inFlightMax);
                }
    return all;
}

void EngineBank::resetActiveGpuStats() noexcept
{
    forEachSlot (engines,
                 [] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->resetGpuStats();
                 });
}

void EngineBank::setPipelineFrameNl (int frame)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    // Zero means that there is no pipeline frame, and applyNlRate then leaves the frame alone;
    // negative sizes are stored as zero too.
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

void EngineBank::waitForSwapExit() noexcept
{
    // A swap not yet taken is cancelled; one under way is waited out (it only moves pointers).
    bool expected = true;
    // This relies on swapAtSilence raising audioInSwap before it takes swapPending: if the audio
    // thread took the flag first, the loop below is certain to see it inside. Call it under the
    // lock, or another thread could arm a new swap right after.
    swapPending.compare_exchange_strong (expected, false);
    while (audioInSwap.load())
        std::this_thread::yield();
}

void EngineBank::armSwap()
{
    // The flag is set before the hook runs, so a switch that the hook starts already finds the
    // swap pending. The hook is called with the lock held.
    swapPending.store (true);
    if (hooks.swapArmed)
        hooks.swapArmed();
}

int EngineBank::prepareSwap (int backend, int hybrid, int path, bool loadNow)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    // The warm-up thread may still be using an engine of the staged set, which is emptied below,
    // so it has to end first.
    joinWarmup (false);

    // Without a block size nothing can be staged. prepare() later takes over the requested backend
    // itself, and -1 tells the caller that there is no latency to report yet.
    if (enginePrepShared.load() < 1)
    {
        if (loadNow)
            ensureForCurrentState (hybrid, path);
        return -1;
    }

    waitForSwapExit();

    // With no swap pending or under way, the audio thread touches neither set, so the engines can
    // be deleted here, on the calling thread.
    for (auto* set : { &stagedEngines, &retiredEngines })
        forEachSlot (*set, [] (EngineSlot& slot) { slot.take().reset(); });

    if (loadNow)
        ensureForCurrentState (hybrid, path);

    const int base = baseLatencyShared.load();
    // The backend already runs, so nothing is staged, and a swap to another backend that was still
    // waiting has been cancelled above. The GPU latency is added only if the stage engine really
    // has a pipeline.
    if (backend == backendActive.load())
    {
        auto* e = stageEngineWanted (engines, hybrid);
        return base + (e != nullptr && e->pipelineLatency() >= 1 ? gpuLatencyHostFor (1) : 0);
    }

    // The frame is based on the oversampling factor known now; swapAtSilence works it out again in
    // case the factor has changed by then.
    stagedBackend = backend;
    stagedPipelineFrame = backend == WaveNetEngine::Gpu ? gpuFrameNlFor (osFactorShared.load()) : 0;
    stagingTarget = &stagedEngines;
    ensureForCurrentState (hybrid, path);
    stagingTarget = nullptr;

    // A CPU set can be swapped in at once, while a GPU set is warmed up first and armed later by
    // finishWarmupIfDone.
    if (backend == WaveNetEngine::Gpu)
        return startWarmup (hybrid);

    auto* e = stageEngineWanted (stagedEngines, hybrid);
    const int latency = base + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
    armSwap();
    return latency;
}

int EngineBank::startWarmup (int hybrid)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    WaveNetEngine* first = nullptr;
    forEachSlot (stagedEngines,
                 [&first] (EngineSlot& slot)
                 {
                     if (first == nullptr)
                         first = slot.get();
                 });

    // With nothing staged there is nothing to warm up, so the swap is armed at once; taking it
    // still changes the active backend.
    if (first == nullptr)
    {
        armSwap();
        auto* e = stageEngineWanted (stagedEngines, hybrid);
        return baseLatencyShared.load() + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
    }

    warmupRunning.store (true);
    warmupThread = std::thread (
        [this, first]
        {
            // Neither this thread nor the warmupFinished hook it calls may wait for the lock:
            // joinWarmup joins the thread while holding it, and the two would block each other for
            // good.
            first->warmUpGpu (300, warmupStop);
            if (! warmupStop.load())
            {
                // Set before the hook runs, so that a call to finishWarmupIfDone prompted by the
                // hook finds the result.
                warmupDone.store (true);
                if (hooks.warmupFinished)
                    hooks.warmupFinished(); // the owner finishes on the message thread
            }
        });
    return -1;
}

void EngineBank::joinWarmup (bool wait)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    // The thread is joined in either case; wait only decides whether the warm-up may run to its
    // end or is asked to stop early.
    if (! wait)
        warmupStop.store (true);
    if (warmupThread.joinable())
        warmupThread.join();
    // The flags are cleared after the join, since the thread can set warmupDone until it ends. A
    // leftover flag would let finishWarmupIfDone act on a staging that has been given up.
    warmupRunning.store (false);
    warmupStop.store (false);
    warmupDone.store (false);
}

int EngineBank::finishWarmupIfDone()
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    // The exchange lets a finished warm-up be handled once; further calls return -1 and change
    // nothing.
    if (! warmupDone.exchange (false))
        return -1;
    if (warmupThread.joinable())
        warmupThread.join();
    warmupRunning.store (false);
    warmupStop.store (false);

    bool anyStaged = false;
    forEachSlot (stagedEngines, [&anyStaged] (EngineSlot& slot) { anyStaged = anyStaged || slot.get() != nullptr; });
    // If another backend was requested during the warm-up, this result is outdated. The staged
    // engines stay where they are until the next prepareSwap or prepare empties the set.
    if (! anyStaged || backendRequest.load() != stagedBackend)
        return -1;

    // The swap must find the retired set empty, so that it never has to delete an engine on the
    // audio thread.
    while (audioInSwap.load())
        std::this_thread::yield();
    forEachSlot (retiredEngines, [] (EngineSlot& slot) { slot.take().reset(); });
    armSwap();
    auto* e = stageEngineWanted (stagedEngines, -1);
    return baseLatencyShared.load() + (e != nullptr && e->pipelineLatency() > 0 ? gpuLatencyHostFor (1) : 0);
}

void EngineBank::dropRetired()
{
    // Frees the engines that the last swap replaced, away from the audio thread. If another swap
    // is pending it returns at once and leaves the work to a later call.
    const std::lock_guard<std::recursive_mutex> sl (lock);
    // Swaps are made pending only under this lock, so once none is pending and the audio
    // thread has left the swap section, nothing can move into the retired set meanwhile.
    if (swapPending.load())
        return;
    while (audioInSwap.load())
        std::this_thread::yield();
    forEachSlot (retiredEngines, [] (EngineSlot& slot) { slot.take().reset(); });
}

//==================================================================================================
// Prepare and release

void EngineBank::prepare (const PrepareInfo& prep)
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    joinWarmup (false);
    // A pending swap is dropped because its staged engines are deleted next; the requested backend
    // is loaded straight into the active set below instead.
    swapPending.store (false);
    while (audioInSwap.load())
        std::this_thread::yield();

    forEachSlot (stagedEngines, [] (EngineSlot& slot) { slot.take().reset(); });

    // No block runs during prepare, so the active set may be emptied here.
    if (backendRequest.load() != backendActive.load())
    {
        backendActive.store (backendRequest.load());
        forEachSlot (engines, [] (EngineSlot& slot) { slot.take().reset(); });
    }

    // These have to be stored before the steps below, because enginePrepBlockFor and fillSlot read
    // them to size and prepare the engines.
    engineRateShared.store (prep.engineBaseRate);
    enginePrepShared.store (prep.enginePrepBlock);
    resampleShared.store (prep.resampling);
    baseLatencyShared.store (prep.baseLatency);

    const int w = enginePrepBlockFor (backendActive.load());
    forEachSlot (engines,
                 [&prep, w] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                     {
                         e->prepare (prep.engineBaseRate, w, 1);
                         slot.appliedScale.store (0); // the switch that follows gives it the running rate
                     }
                 });
    forEachSlot (v10Engines,
                 [&prep] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                     {
                         e->prepare (prep.engineBaseRate, prep.enginePrepBlock, 1);
                         slot.appliedScale.store (0);
                     }
                 });

    // Fills the slots that are still empty, among them those just cleared by a change of backend;
    // fillSlot prepares the new engines itself.
    ensureForCurrentState (-1, -1);

    int frame = 0;
    if (backendActive.load() == WaveNetEngine::Gpu)
    {
        // The frame for factor 1: a block of 512 gives 640 with resampling and 512 without.
        // applyNlRate adapts it to the running factor, but only if a frame above zero is stored
        // here.
        const int b = juce::jmax (prep.hostBlock, 256);
        frame = prep.resampling ? ceilDiv ((int) ((int64_t) b * 160 / 147), 160) * 160 : b;
    }
    setPipelineFrameNl (frame);
}

void EngineBank::release()
{
    const std::lock_guard<std::recursive_mutex> sl (lock);
    joinWarmup (false);
    // The engines stay loaded and prepared; only their signal history is cleared, so a later start
    // does not have to load them again.
    resetAtSilence();
}

//==================================================================================================
// At the silent point of a switch (audio thread, or prepareToPlay)

EngineBank::SwapResult EngineBank::swapAtSilence (const Adopted& state) noexcept
{
    SwapResult result;
    // Adopted first, because activeStageEngine chooses by this state further down.
    adopted = state;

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
                    // The old engine has left the slot in any case, so a slot with nothing staged
                    // ends up empty and the set does not mix engines of two backends.
                    if (auto fresh = stagedEngines[r][p][c].take())
                        engines[r][p][c].publish (std::move (fresh));
                }

        backendActive.store (stagedBackend);
        pipelineFrameNl.store (backendActive.load() == WaveNetEngine::Gpu ? gpuFrameNlFor (runOsFactor) : 0);
        result.swapped = true;

        const int frame = pipelineFrameNl.load();
        // The staged engines got their rate when they were loaded, and it may have changed since,
        // so all of them are given the running values before their first block.
        forEachSlot (engines,
                     [this, frame] (EngineSlot& slot)
                     {
                         if (auto* e = slot.get())
                         {
                             e->setDilationScale (runScale);
                             e->setFilmSmoothingRate (runRate);
                             e->setPipelineFrame (frame);
                             slot.appliedScale.store (runScale);
                             slot.appliedRate.store (runRate);
                         }
                     });
    }
    // Lowered only after the new engines are set up, since threads waiting on this flag go on to
    // delete or load engines.
    audioInSwap.store (false);

    // The stage engine of the adopted state stands for the whole neural stage.
    auto* stage = activeStageEngine();
    stageGpu = stage != nullptr && stage->isGpu();
    // The delay is taken from the engine itself, so a GPU set whose stage engine is missing counts
    // as no delay.
    const int length = stage != nullptr ? stage->pipelineLatency() : 0;
    if (length != gpuDelayLength)
    {
        gpuDelayLength = length;
        result.pipelineDelayChanged = true;
    }
    gpuDelayOn = length > 0;

    // A new adopted state may ask for its engines once.
    engineRequestRaised = false;
    return result;
}

void EngineBank::resetAtSilence() noexcept
{
    auto reset = [] (EngineSlot& slot)
    {
        if (auto* e = slot.get())
            e->reset();
    };
    forEachSlot (engines, reset);
    forEachSlot (v10Engines, reset);
}

bool EngineBank::applyNlRate (int osIndex, int totalMultiple, double sampleRate) noexcept
{
    runScale = totalMultiple;
    runRate = sampleRate;
    // Index 0, 1 or 2 gives a factor of 1, 2 or 4; larger indices stay at 4.
    runOsFactor = 1 << juce::jlimit (0, 2, osIndex);
    // The run values belong to the audio side; these copies let fillSlot give the same rate to an
    // engine that is loaded later on another thread.
    dilationScaleShared.store (runScale);
    nlRateShared.store (runRate);
    osFactorShared.store (runOsFactor);

    auto apply = [this] (EngineSlot& slot) { syncEngineRate (slot); };
    forEachSlot (engines, apply);
    forEachSlot (v10Engines, apply);

    // Only a GPU set has a pipeline frame to re-time.
    if (pipelineFrameNl.load() <= 0)
        return false;
    const int frame = gpuFrameNlFor (runOsFactor);
    if (frame == pipelineFrameNl.load())
        return false;
    pipelineFrameNl.store (frame);
    // The pipeline delays by two frames: for a block of 512 with resampling at factor 2, the frame
    // is 1280 and the delay 2560. The return value of true tells the caller that the delay has
    // changed.
    gpuDelayLength = 2 * frame;
    forEachSlot (engines,
                 [frame] (EngineSlot& slot)
                 {
                     if (auto* e = slot.get())
                         e->setPipelineFrame (frame);
                 });
    return true;
}

void EngineBank::syncEngineRate (EngineSlot& slot) noexcept
{
    auto* e = slot.get();
    if (e == nullptr)
        return;
    // The engine is called only when the value differs, so this is cheap enough for every use.
    // prepare() records a scale of 0 to force the next call through.
    if (slot.appliedScale.load (std::memory_order_relaxed) != runScale)
    {
        e->setDilationScale (runScale);
        slot.appliedScale.store (runScale, std::memory_order_relaxed);
    }
    if (slot.appliedRate.load (std::memory_order_relaxed) != runRate)
    {
        e->setFilmSmoothingRate (runRate);
        slot.appliedRate.store (runRate, std::memory_order_relaxed);
    }
}

//==================================================================================================
// Neural stage (audio thread)

void EngineBank::resetPath (int path) noexcept
{
    path = juce::jlimit (0, 2, path);
    // All rows and the v10 set are cleared, not just the adopted one, so no engine on this path
    // keeps old signal.
    for (auto& row : engines)
        for (auto& slot : row[(size_t) path])
            if (auto* e = slot.get())
                e->reset();
    for (auto& slot : v10Engines[(size_t) path])
        if (auto* e = slot.get())
            e->reset();
}

WaveNetEngine* EngineBank::useEngine (int row, int path, int channel) noexcept
{
    // The indices are not checked here, so the caller must keep them in range. An engine loaded
    // since the last rate change is brought up to date first; an empty slot returns null.
    auto& slot = engines[(size_t) row][(size_t) path][(size_t) channel];
    syncEngineRate (slot);
    return slot.get();
}

WaveNetEngine* EngineBank::useV10Engine (int path, int channel) noexcept
{
    auto& slot = v10Engines[(size_t) path][(size_t) channel];
    syncEngineRate (slot);
    return slot.get();
}

bool EngineBank::claimEngineRequest (int row, int path, bool v10) noexcept
{
    // Returns true at most once per adopted state, as swapAtSilence clears the flag, so the audio
    // thread does not repeat its request in every block.
    if (engineRequestRaised)
        return false;
    bool anyLeft = false;
    // Looks where stageEngineIn looks: the left channel of every path, in the given row and in row
    // 0. Any engine found there can stand in for the stage, so nothing is requested.
    for (int p = 0; p < kPaths && ! anyLeft; ++p)
        anyLeft = v10
            ? v10Engines[(size_t) p][0].get() != nullptr
            : (engines[(size_t) row][(size_t) p][0].get() != nullptr || engines[0][(size_t) p][0].get() != nullptr);
    if (anyLeft)
        return false;
    // A model already known to have failed is not asked for again, and the flag stays down, so a
    // request is still possible once the failure bits are cleared.
    const uint32_t needed = v10 ? v10SlotBit (path, 0) : slotBit (row, path, 0);
    if ((failedEngineSlots.load (std::memory_order_relaxed) & needed) != 0)
        return false;
    engineRequestRaised = true;
    return true;
}

} // namespace rindle
