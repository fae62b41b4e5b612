// Knob painting and LED meter cache rebuilds at 100 % and 200 %, and the decoded art and time
// to a first complete paint of the default editor's knobs (argument: UI scale in percent).
#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/FilmstripDecoder.h"
#include "ui/controls/KnobComponent.h"
#include "ui/controls/LEDMeter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <sys/resource.h>
#include <vector>

namespace
{
void initialiseJuce() { static juce::ScopedJuceInitialiser_GUI juceInit; }

// A top-level holder whose width sets the UI scale, with the editor's look-and-feel.
struct Holder : juce::Component
{
    explicit Holder (float scale)
    {
        setLookAndFeel (&laf);
        setSize (juce::roundToInt (1100.0f * scale), juce::roundToInt (1152.0f * scale));
    }
    ~Holder() override { setLookAndFeel (nullptr); }
    rindle::CustomLookAndFeel laf;
};

juce::Rectangle<int> scaled (int x, int y, int w, int h, float s)
{
    return { juce::roundToInt ((float) x * s), juce::roundToInt ((float) y * s), juce::roundToInt ((float) w * s),
             juce::roundToInt ((float) h * s) };
}

// The knobs of the default editor (EQ version 0, microphone input): kind, colour, cap, size.
struct KnobSpec
{
    rindle::KnobComponent::Style style;
    int colour;
    bool pointer;
    int x, y, w, h;
};
const KnobSpec defaultEditorKnobs[] = {
    // EQ panel: HPF, LF, LMF, HMF, HF, LPF frequency row, the four gains, the two Q knobs.
    { rindle::KnobComponent::Standard, 3, false, 25, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 2, false, 205, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 4, false, 385, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 5, false, 565, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 1, false, 745, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 3, false, 925, 42, 146, 118 },
    { rindle::KnobComponent::Standard, 2, false, 205, 282, 146, 118 },
    { rindle::KnobComponent::Standard, 4, false, 385, 282, 146, 118 },
    { rindle::KnobComponent::Standard, 5, false, 565, 282, 146, 118 },
    { rindle::KnobComponent::Standard, 1, false, 745, 282, 146, 118 },
    { rindle::KnobComponent::Small, 3, false, 414, 187, 88, 68 },
    { rindle::KnobComponent::Small, 3, false, 594, 187, 88, 68 },
    // Input stage: drive (red on the mic path), clip gain, impedance, expansion, HPF, LPF.
    { rindle::KnobComponent::Standard, 6, true, 40, 450, 130, 120 },
    { rindle::KnobComponent::Standard, 1, true, 220, 450, 130, 120 },
    { rindle::KnobComponent::Small, 3, true, 400, 470, 80, 80 },
    { rindle::KnobComponent::Small, 7, true, 520, 470, 80, 80 },
    { rindle::KnobComponent::Standard, 3, false, 660, 450, 120, 110 },
    { rindle::KnobComponent::Standard, 3, false, 840, 450, 120, 110 },
    // Trim row.
    { rindle::KnobComponent::Small, 3, false, 22, 700, 68, 68 },
    { rindle::KnobComponent::Small, 3, false, 1010, 700, 68, 68 },
};

// CPU time of every thread of the process so far, in milliseconds: decoding runs on workers,
// so this tells what a first paint costs on a machine that is not busy with anything else.
double processCpuMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void BM_DefaultEditorKnobsFirstPaint (benchmark::State& state)
{
    initialiseJuce();
    const float s = (float) state.range (0) / 100.0f;
    size_t held = 0, peak = 0;
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        rindle::FilmstripStore::instance().clear();
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();

        Holder holder (s);
        std::vector<std::unique_ptr<rindle::KnobComponent>> knobs;
        for (const auto& k : defaultEditorKnobs)
        {
            auto knob = std::make_unique<rindle::KnobComponent> (k.style);
            knob->colourIndex = k.colour;
            knob->pointerCap = k.pointer;
            holder.addAndMakeVisible (*knob);
            knobs.push_back (std::move (knob));
        }
        for (size_t i = 0; i < knobs.size(); ++i)
        {
            const auto& k = defaultEditorKnobs[i];
            knobs[i]->setBounds (scaled (k.x, k.y, k.w, k.h, s));
        }
        auto image = holder.createComponentSnapshot (holder.getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        held = rindle::FilmstripStore::instance().bytesHeld();
        peak = rindle::FilmstripStore::instance().peakBytes();
        cpuMs += processCpuMs() - cpuBefore;
    }
    state.counters["allThreadsCpuMs"] = cpuMs / (double) state.iterations();
    state.counters["artMB"] = (double) held / 1.0e6;
    state.counters["peakMB"] = (double) peak / 1.0e6;
}
BENCHMARK (BM_DefaultEditorKnobsFirstPaint)
    ->Arg (100)
    ->Arg (200)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();

// One EQ knob painted again: at the same value (the cached frame is drawn) or at a new value
// (one frame resampled into the cache first).
void BM_KnobRepaint (benchmark::State& state)
{
    initialiseJuce();
    const float s = (float) state.range (0) / 100.0f;
    const bool newFrame = state.range (1) != 0;
    Holder holder (s);
    rindle::KnobComponent knob (rindle::KnobComponent::Standard);
    knob.colourIndex = 1;
    knob.setRange (0.0, 1.0);
    holder.addAndMakeVisible (knob);
    knob.setBounds (scaled (25, 42, 146, 118, s));
    juce::Image target (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);

    int step = 0;
    for (auto _ : state)
    {
        if (newFrame)
            knob.setValue ((double) ((step++ * 37) % 141) / 140.0, juce::dontSendNotification);
        juce::Graphics g (target);
        knob.paintEntireComponent (g, false);
    }
}
BENCHMARK (BM_KnobRepaint)
    ->Args ({ 100, 0 })
    ->Args ({ 100, 1 })
    ->Args ({ 200, 0 })
    ->Args ({ 200, 1 })
    ->Unit (benchmark::kMicrosecond);

// A meter of the trim row rebuilding its 76 row images and background.
void BM_LedMeterCacheRebuild (benchmark::State& state)
{
    initialiseJuce();
    const float s = (float) state.range (0) / 100.0f;
    Holder holder (s);
    rindle::LEDMeter meter;
    holder.addAndMakeVisible (meter);
    const auto bounds = scaled (200, 10, 330, 44, s);
    int flip = 0;
    for (auto _ : state)
    {
        meter.setBounds (bounds.withWidth (bounds.getWidth() + (flip ^= 1)));
        meter.rebuildCache (s, 1.0f);
    }
}
BENCHMARK (BM_LedMeterCacheRebuild)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
} // namespace

// One knob filmstrip decoded on this thread, whole (every frame) at a stored frame width
// (argument: big plain strip at 64, 96 and 286 pixels; small pointer strip at 64).
void BM_FilmstripDecode (benchmark::State& state)
{
    const bool big = state.range (1) != 0;
    const char* name = big ? "knob_big_pink_plain_286x300_141f_png" : "knob_small_pink_pointer_198x190_121f_png";
    const int frameW = big ? 286 : 198, frameH = big ? 300 : 190;
    int size = 0;
    const void* data = rindle::assets::findResource (name, size);
    if (data == nullptr)
    {
        state.SkipWithError ("the knob art is not in this build");
        return;
    }
    const int storedW = (int) state.range (0);
    const int storedH = juce::roundToInt ((float) frameH * (float) storedW / (float) frameW);
    for (auto _ : state)
    {
        juce::Image image;
        int frames = 0;
        rindle::decodeFilmstripPng (data, (size_t) size, frameW, storedW, storedH, image, frames);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_FilmstripDecode)
    ->Args ({ 64, 1 })
    ->Args ({ 96, 1 })
    ->Args ({ 286, 1 })
    ->Args ({ 64, 0 })
    ->Unit (benchmark::kMillisecond);

// The 2048 x 2048 panel texture decoded to opaque ARGB: through the framework's reader and a
// format conversion (argument 0), or in one pass with the tint table (argument 1).
void BM_PanelTextureDecode (benchmark::State& state)
{
    int size = 0;
    const void* data = rindle::assets::findResource ("rindle_panel_texture_3dcg_png", size);
    if (data == nullptr)
    {
        state.SkipWithError ("the panel texture is not in this build");
        return;
    }
    juce::uint8 table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = (juce::uint8) v;
    for (auto _ : state)
    {
        juce::Image image;
        if (state.range (0) == 0)
            image = juce::ImageFileFormat::loadFrom (data, (size_t) size).convertedToFormat (juce::Image::ARGB);
        else
            rindle::decodeOpaquePngMapped (data, (size_t) size, table, image);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}
BENCHMARK (BM_PanelTextureDecode)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
