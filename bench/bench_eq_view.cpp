// EQ curve view: one spectrum update (two windowed transforms) per transform size, and one
// whole paint with both spectra, the curves of both channels and the nodes at 100 % and 200 %
// (and, for comparison, one without the spectrum). The editor runs both at 30 Hz while the view is expanded.
#include "BenchSupport.h"
#include "ProcessorInternals.h"
#include "ui/panels/EQFreqView.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using rindle::test::ProcessorInternals;

namespace
{
// Both rings full of pink-ish noise, so every bin is drawn above the plot's floor.
void fillRings (rindle::TamselProcessor& proc)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise ((size_t) rindle::Metering::fftRingSize);
    float b0 = 0.0f, b1 = 0.0f;
    for (auto& v : noise)
    {
        const float w = u (rng);
        b0 = 0.997f * b0 + 0.03f * w;
        b1 = 0.9f * b1 + 0.2f * w;
        v = 0.3f * (b0 + b1 + 0.1f * w);
    }
    rindle::test::fillSpectrumRings (proc, noise.data(), (int) noise.size());
}

void BM_EqViewUpdateFFT (benchmark::State& state)
{
    auto proc = rindle::bench::makeProcessor();
    fillRings (*proc);
    rindle::EQFreqView view (*proc);
    view.setSize (1100, 326);
    view.setFftOrder ((int) state.range (0));
    for (auto _ : state)
        view.updateFFT();
    state.SetLabel ("size " + std::to_string (1 << state.range (0)));
}
BENCHMARK (BM_EqViewUpdateFFT)->Arg (11)->Arg (12)->Arg (13)->Unit (benchmark::kMicrosecond);

void BM_EqViewPaint (benchmark::State& state)
{
    const int percent = (int) state.range (0);
    auto proc = rindle::bench::makeProcessor();
    fillRings (*proc);
    ProcessorInternals::setPlainValueNotifyingHost (*proc, "stereoLink", 0.0f);
    ProcessorInternals::setPlainValueNotifyingHost (*proc, "hpfStep", 50.0f);
    ProcessorInternals::setPlainValueNotifyingHost (*proc, "lpfStep", 16000.0f);
    ProcessorInternals::setPlainValueNotifyingHost (*proc, "lmfGain", 6.0f);
    ProcessorInternals::setPlainValueNotifyingHost (*proc, "hfGainB", -4.0f);

    rindle::EQFreqView view (*proc);
    view.setSize (1100 * percent / 100, 326 * percent / 100);
    view.setEqDisplay (0, false);
    view.setFftOrder ((int) state.range (1));
    view.setFFTEnabled (state.range (2) != 0);
    for (int i = 0; i < 20; ++i)
        view.updateFFT();

    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
    }
    state.SetLabel (std::to_string (percent) + " %, "
                    + (state.range (2) != 0 ? "spectra of size " + std::to_string (1 << state.range (1))
                                            : std::string ("no spectrum")));
}
BENCHMARK (BM_EqViewPaint)
    ->Args ({ 100, 12, 1 })
    ->Args ({ 200, 12, 1 })
    ->Args ({ 100, 13, 1 })
    ->Args ({ 200, 13, 1 })
    ->Args ({ 100, 12, 0 })
    ->Unit (benchmark::kMicrosecond);

} // namespace
