// TEMPORARY placeholders for stages whose real implementation is still being written.
// Whoever implements one of these for real deletes it here.
#include "processor/PluginProcessor.h"

namespace rindle
{
void TamselProcessor::applyWaveNetStage (juce::dsp::AudioBlock<float>&, int, const ChunkCtx&, Mode, float* const*) noexcept {}
void TamselProcessor::swapEnginesAtSilence() noexcept {}
void TamselProcessor::resetEnginesAtSilence() noexcept {}
void TamselProcessor::applyNlRateToEngines() noexcept {}
void TamselProcessor::dropRetiredEngines() {}
void TamselProcessor::finishGpuWarmupIfDone() {}
bool TamselProcessor::gpuBackendAvailable() noexcept { return false; }
void TamselProcessor::ensureEnginesForCurrentState (int, int) {}
void TamselProcessor::prepareBackendSwap (int, int, int, bool) {}
} // namespace rindle
