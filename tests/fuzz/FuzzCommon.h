// Shared set-up of the fuzz targets: a private HOME (the processor writes its user default
// there), the framework's message thread, and one long-lived processor instance.
#pragma once

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include "ProcessorInternals.h"

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace rindle::fuzz
{

inline void useScratchHome()
{
    char tmpl[] = "/tmp/rindle-fuzz-home-XXXXXX";
    if (const char* dir = ::mkdtemp (tmpl))
    {
        ::setenv ("HOME", dir, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
    }
}

/** The instance lives until the process ends and is deliberately never destroyed: libFuzzer
    leaves through exit(), where the framework's own statics may already be gone. */
inline TamselProcessor& processor()
{
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static auto* proc = []
    {
        auto* p = new TamselProcessor();
        rindle::test::ProcessorInternals::onPresetWarning (*p) = [] (const juce::String&) {};
        return p;
    }();
    juce::ignoreUnused (juceInit);
    return *proc;
}

/** What must hold after any input: every parameter finite and inside its range, every
    editor setting inside its allowed set. A violation aborts, which the fuzzer reports. */
inline void checkInvariants (TamselProcessor& p)
{
    for (auto* prm : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        const float v = p.apvts.getRawParameterValue (r->getParameterID())->load();
        const auto& range = r->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            std::abort();
    }

    const int scale = p.uiScalePercent.load(), db = p.uiDbScale.load();
    if (scale < 75 || scale > 200 || (db != 3 && db != 6 && db != 12 && db != 18) || p.uiFftSize.load() < 0
        || p.uiFftSize.load() > 2 || p.uiOctCorr.load() < 0 || p.uiOctCorr.load() > 2 || p.uiFftViewCycle.load() < 0
        || p.uiFftViewCycle.load() > 2 || ! std::isfinite (p.refCalInDb.load())
        || std::abs (p.refCalInDb.load()) > 36.0f)
        std::abort();

    if (p.apvts.state.getType() != juce::Identifier ("Parameters"))
        std::abort();
    for (const auto& child : p.apvts.state)
        if (child.getType() != juce::Identifier ("PARAM"))
            std::abort();

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto t = rindle::test::ProcessorInternals::getAbSlotState (p, slot);
        if (t.isValid() && t.getType() != juce::Identifier ("Parameters"))
            std::abort();
    }
}

} // namespace rindle::fuzz
