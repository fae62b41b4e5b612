#include "dsp/KWeighting.h"

#include <algorithm>
#include <cmath>

namespace rindle
{

namespace
{
constexpr double weightShelfHz = 1500.0;
constexpr double weightShelfQ = 0.707107;
constexpr double weightShelfGain = 1.5848931924611136; // +4 dB as a linear factor
constexpr double weightHighPassHz = 60.0;
constexpr double weightHighPassQ = 0.5;
} // namespace

void KWeightChain::design (double sampleRate)
{
    using Coeffs = juce::dsp::IIR::Coefficients<double>;
    const double sr = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    // Keep both corners below Nyquist even at unusually low rates.
    shelf.coefficients = Coeffs::makeHighShelf (sr, std::min (weightShelfHz, 0.45 * sr), weightShelfQ, weightShelfGain);
    highPass.coefficients = Coeffs::makeHighPass (sr, std::min (weightHighPassHz, 0.45 * sr), weightHighPassQ);
    reset(); // sizes each state to its filter's order and zeroes it
}

} // namespace rindle
