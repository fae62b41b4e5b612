#pragma once

#include <juce_dsp/juce_dsp.h>

namespace rindle
{

/** One channel's loudness weighting for the level measurement: a +4 dB high shelf at 1500 Hz
    followed by a 60 Hz high-pass, in double precision (close to the usual broadcast curve). */
struct KWeightChain
{
    KWeightChain() { design (48000.0); }
    /** Designs both filters for a sample rate (48 kHz for one that is not finite or positive)
        and clears their state. Not on the audio thread: the framework allocates coefficients. */
    void design (double sampleRate);
    void reset() noexcept
    {
        shelf.reset();
        highPass.reset();
    }
    double process (double x) noexcept { return highPass.processSample (shelf.processSample (x)); }

    juce::dsp::IIR::Filter<double> shelf, highPass;
};

} // namespace rindle
