/*
 * Turns the raw cut setting into a corner frequency, then into the prewarped coefficient for the
 * filter sections.
 */
#include "dsp/LowEndCut.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace rindle
{

double lowEndCutCornerHz (double value) noexcept
{
    const double v = std::isfinite (value) ? juce::jlimit (0.0, 10.0, value) : 0.0;
    // Equal steps multiply the corner equally: 5 gives 20 * sqrt(25) = 100 Hz.
    return 20.0 * std::pow (25.0, v * 0.1);
}

double lowEndCutWarpedCorner (double value, double fs) noexcept
{
    const double fc = lowEndCutCornerHz (value);
    // The upper limit keeps the tangent's argument below its pole at pi/2.
    const double f = fc < 1.0 ? 1.0 : juce::jmin (0.45 * fs, fc);
    return std::tan (juce::MathConstants<double>::pi * f / fs);
}

} // namespace rindle
