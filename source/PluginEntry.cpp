#include "processor/PluginProcessor.h"

// The framework's VST3 client calls this once per plug-in instance and owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new rindle::TamselProcessor(); }
