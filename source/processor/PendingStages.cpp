// TEMPORARY placeholders for stages whose real implementation is still being written.
// Whoever implements one of these for real deletes it here.
#include "processor/PluginProcessor.h"

namespace rindle
{
void TamselProcessor::prepareNonLinear (int) {}
void TamselProcessor::updateLecf (ChunkCtx& ctx) noexcept { ctx.lecfOn = false; }
void TamselProcessor::applyLutStage (juce::dsp::AudioBlock<float>&, int, const ChunkCtx&, Mode) noexcept {}
void TamselProcessor::applyWaveNetStage (juce::dsp::AudioBlock<float>&, int, const ChunkCtx&, Mode, float* const*) noexcept {}
void TamselProcessor::applyClipperStage (juce::dsp::AudioBlock<float>&, int, const ChunkCtx&) noexcept {}
void TamselProcessor::applyClipperMode (int) noexcept {}
void TamselProcessor::resetLecfState() noexcept {}
void TamselProcessor::swapEnginesAtSilence() noexcept {}
void TamselProcessor::resetEnginesAtSilence() noexcept {}
void TamselProcessor::applyNlRateToEngines() noexcept {}
void TamselProcessor::dropRetiredEngines() {}
void TamselProcessor::finishGpuWarmupIfDone() {}
bool TamselProcessor::gpuBackendAvailable() noexcept { return false; }
void TamselProcessor::ensureEnginesForCurrentState (int, int) {}
void TamselProcessor::prepareBackendSwap (int, int, int, bool) {}
} // namespace rindle
