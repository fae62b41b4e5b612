// The editor window: construction to its first complete paint (the first editor of the process,
// which decodes the art, reported on its own), one full repaint at 200 % in each display state,
// the message-thread CPU of the 30 Hz timer with its repaints in a real window under pink noise,
// and the resident memory one editor adds. Run alone for the first-open figures:
//   rindle_bench --benchmark_filter=Editor
#include "BenchSmoke.h"
#include "BenchSupport.h"
#include "X11Lenient.h"
#include "ui/PluginEditor.h"
#include "ui/controls/KnobArt.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <malloc.h>
#include <fstream>
#include <random>
#include <thread>

namespace juce
{
// The message loop's own dispatcher (Linux), not in the public headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Before the framework opens a display: a bare X server refuses a few window requests.
const bool lenientX = []
{
    rhost::installLenientX11ErrorHandling();
    return true;
}();

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Runs the message loop for a while, idling between messages as the real loop does: blocked in
    the event loop's poll until the next message or X event (what the framework's own dispatch
    loop calls). The timers and the window post messages many times a second, so the loop ends
    within a few milliseconds of its time. Polling every millisecond instead cost the message
    thread 2.6-5 % of a core on its own, with no editor open, which the timer figure counted. */
void runMessageLoop (int ms)
{
    const double end = nowMs() + ms;
    while (nowMs() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Heap bytes in use: what an open editor holds, whatever the allocator keeps mapped. */
double heapInUseMB() { return (double) mallinfo2().uordblks / (1024.0 * 1024.0); }

double residentMB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void setState (rindle::TamselProcessor& proc, int percent, int displayState)
{
    proc.uiScalePercent = percent;
    proc.uiEqCurveExpanded = displayState != 0;
    proc.uiEqKnobVisible = displayState != 2;
}

/** Construction and one complete paint of the whole window (children included). */
double openAndPaint (rindle::TamselProcessor& proc, std::unique_ptr<rindle::TamselEditor>& editor)
{
    const double t0 = nowMs();
    editor = std::make_unique<rindle::TamselEditor> (proc);
    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    benchmark::DoNotOptimize (image);
    return nowMs() - t0;
}

struct FirstOpen
{
    double coldMs = 0, warmMs = 0, rssArtMB = 0, rssEditorMB = 0;
    // CPU time of the first open: the message thread's, and all threads' (decoding runs on
    // workers). On a shared, loaded machine these tell more than the wall time.
    double coldMessageCpuMs = 0, coldAllCpuMs = 0;
    // The first editor's first switch to the expanded state, right after its first paint
    // (while art it deferred may still be decoding): the switch and one complete paint.
    double firstExpandMs = 0;
};

double threadCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1000.0 * (double) ts.tv_sec + 1.0e-6 * (double) ts.tv_nsec;
}

double processCpuMs()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return 1000.0 * (double) ts.tv_sec + 1.0e-6 * (double) ts.tv_nsec;
}

/** The process's first editor (decoding the art) and a second one at the same scale. */
const FirstOpen& firstOpen (rindle::TamselProcessor& proc)
{
    static const FirstOpen stats = [&]
    {
        FirstOpen s;
        setState (proc, 100, 0);
        std::unique_ptr<rindle::TamselEditor> editor;
        const double rss0 = residentMB();
        const double thread0 = threadCpuMs(), process0 = processCpuMs();
        s.coldMs = openAndPaint (proc, editor);
        s.coldMessageCpuMs = threadCpuMs() - thread0;
        s.coldAllCpuMs = processCpuMs() - process0;
        const double expand0 = nowMs();
        editor->toggleEQFreqView();
        auto expanded = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (expanded);
        s.firstExpandMs = nowMs() - expand0;
        editor->toggleEQFreqView();
        editor.reset();
        // Strips the first paint did not need whole finish on workers meanwhile.
        rindle::FilmstripStore::instance().waitUntilIdle();
        const double rss1 = residentMB();
        s.warmMs = openAndPaint (proc, editor);
        s.rssEditorMB = residentMB() - rss1;
        s.rssArtMB = rss1 - rss0;
        return s;
    }();
    return stats;
}

void BM_EditorOpenToFirstPaint (benchmark::State& state)
{
    auto proc = rindle::bench::makeProcessor();
    const auto& first = firstOpen (*proc);
    setState (*proc, 100, 0);
    std::unique_ptr<rindle::TamselEditor> editor;
    for (auto _ : state)
    {
        const double ms = openAndPaint (*proc, editor);
        state.SetIterationTime (ms / 1000.0);
        editor.reset();
    }
    state.counters["firstOfProcessMs"] = first.coldMs;
    state.counters["decodeShareMs"] = first.coldMs - first.warmMs;
    state.counters["firstMessageCpuMs"] = first.coldMessageCpuMs;
    state.counters["firstAllCpuMs"] = first.coldAllCpuMs;
    state.counters["firstExpandMs"] = first.firstExpandMs;
}
BENCHMARK (BM_EditorOpenToFirstPaint)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (rindle::bench::iterations (10));

void BM_EditorFullRepaint200 (benchmark::State& state)
{
    auto proc = rindle::bench::makeProcessor();
    firstOpen (*proc);
    setState (*proc, 200, (int) state.range (0));
    rindle::TamselEditor editor (*proc);
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    // The first paints at a new scale build the faceplate caches and ask for larger knob frames,
    // which decode on worker threads while smaller ones are drawn: paint until none is pending,
    // so that every timed paint draws what a settled window draws.
    for (int settle = 0; settle < 1000; ++settle)
    {
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
        if (! rindle::FilmstripStore::instance().isDecoding())
            break;
        while (rindle::FilmstripStore::instance().isDecoding())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    static const char* const names[] { "collapsed", "expanded", "without knobs" };
    state.SetLabel (names[state.range (0)] + std::string (" ") + std::to_string (editor.getWidth()) + "x"
                    + std::to_string (editor.getHeight()));
}
BENCHMARK (BM_EditorFullRepaint200)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

/** Resident memory of one more editor at 100 % and 200 % once the art is decoded. */
void BM_EditorResidentMemory (benchmark::State& state)
{
    auto proc = rindle::bench::makeProcessor();
    const auto& first = firstOpen (*proc);
    const int percent = (int) state.range (0);
    double added = 0;
    for (auto _ : state)
    {
        setState (*proc, percent, 1);
        std::unique_ptr<rindle::TamselEditor> editor;
        // The first editor at a scale prepares that scale's knob frames for the process (larger
        // strips finish on workers after its paint).
        openAndPaint (*proc, editor);
        editor.reset();
        rindle::FilmstripStore::instance().waitUntilIdle();
        const double before = heapInUseMB();
        openAndPaint (*proc, editor);
        added = heapInUseMB() - before;
        editor.reset();
    }
    state.counters["editorHeapMB"] = added;
    state.counters["decodedArtMB"] = first.rssArtMB;
    state.counters["firstOpenMs"] = first.coldMs;
}
BENCHMARK (BM_EditorResidentMemory)->Arg (100)->Arg (200)->Iterations (1)->Unit (benchmark::kMillisecond);

/** Seeded pink noise, the same on both channels, processed in blocks of 512 samples. */
struct PinkNoiseFeeder
{
    void block (rindle::TamselProcessor& proc)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float w = u (rng);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            const float v = 0.3f * (b0 + b1 + b2 + w * 0.1848f);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        proc.processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    std::minstd_rand rng { 7 };
    std::uniform_real_distribution<float> u { -1.0f, 1.0f };
    float b0 = 0, b1 = 0, b2 = 0;
};

/** The processor both timer benchmarks run: art decoded, prepared at 48 kHz, expanded at 100 %
    with the spectrum on. Nothing (and the benchmark skipped) without an X display. */
std::unique_ptr<rindle::TamselProcessor> timerBenchProcessor (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("needs an X display (run under Xvfb)");
        return nullptr;
    }
    auto proc = rindle::bench::makeProcessor();
    firstOpen (*proc);
    proc->prepareToPlay (48000.0, 512);
    proc->handleAsyncUpdate();
    setState (*proc, 100, 1);
    proc->uiFftEnabled = true;
    return proc;
}

/** One tick of the editor's timer and the repaint it asked for, painted into the window now. */
[[gnu::noinline]] void editorTick (rindle::TamselEditor& editor, juce::ComponentPeer& peer)
{
    editor.timerCallback();
    peer.performAnyPendingRepaintsNow();
}

/** The 30 Hz tick alone, repeatably: expanded at 100 % with the meters and the spectrum on, the
    audio (pink noise) processed on this thread between ticks, 1536 samples a tick, and the
    window's messages handled there, outside the timed region. The editor's timer is stopped: it
    ticks only where this calls it.
    Under callgrind: --collect-atstart=no --toggle-collect='*editorTick*'. */
void BM_EditorTimerTick (benchmark::State& state)
{
    auto proc = timerBenchProcessor (state);
    if (proc == nullptr)
        return;

    rindle::TamselEditor editor (*proc);
    editor.addToDesktop (0);
    editor.setVisible (true);
    runMessageLoop (rindle::bench::smokeRun() ? 50 : 300);
    auto* peer = editor.getPeer();
    if (peer == nullptr)
    {
        state.SkipWithError ("no window");
        return;
    }
    editor.stopTimer();

    PinkNoiseFeeder feeder;
    // The ring holds a whole transform of noise, and the spectrum has settled, before timing.
    // Between ticks: the next audio, and the window's messages (among them the X server's word
    // that the last image reached the window: until it comes, the window paints nothing).
    auto betweenTicks = [&]
    {
        for (int b = 0; b < 3; ++b)
            feeder.block (*proc);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    };
    for (int tick = 0; tick < 60; ++tick)
    {
        betweenTicks();
        editorTick (editor, *peer);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        betweenTicks();
        state.ResumeTiming();
        editorTick (editor, *peer);
    }
    editor.removeFromDesktop();
    proc->releaseResources();
}
BENCHMARK (BM_EditorTimerTick)->Unit (benchmark::kMicrosecond)->MinTime (rindle::bench::minTime (1.0));

/** Message-thread CPU over three seconds of a shown editor, expanded at 100 % with the meters
    and the spectrum running on pink noise processed by a second thread at real time. */
void BM_EditorTimerCpu (benchmark::State& state)
{
    auto proc = timerBenchProcessor (state);
    if (proc == nullptr)
        return;

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            PinkNoiseFeeder feeder;
            auto next = std::chrono::steady_clock::now();
            while (! stop)
            {
                feeder.block (*proc);
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        });

    rindle::TamselEditor editor (*proc);
    editor.addToDesktop (0);
    editor.setVisible (true);
    runMessageLoop (rindle::bench::smokeRun() ? 50 : 500);

    auto threadCpu = []
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
    };
    double percent = 0;
    for (auto _ : state)
    {
        const double cpu0 = threadCpu(), wall0 = nowMs();
        runMessageLoop (rindle::bench::smokeRun() ? 200 : 3000);
        percent = 100.0 * (threadCpu() - cpu0) / ((nowMs() - wall0) / 1000.0);
    }
    stop = true;
    audio.join();
    editor.removeFromDesktop();
    proc->releaseResources();
    state.counters["messageThreadCpuPercent"] = percent;
}
BENCHMARK (BM_EditorTimerCpu)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
