/*
 * Keeps an on/off host parameter at exactly 0 or 1: numbers are split at 0.5 on entry, and typed
 * text is parsed back to the same two values.
 */
#include "params/SwitchParameter.h"

namespace rindle
{

SwitchParameter::SwitchParameter (const juce::ParameterID& id, const juce::String& parameterName, bool defaultOn,
                                  const juce::AudioParameterBoolAttributes& attributes)
    : juce::RangedAudioParameter (id, parameterName, attributes.getAudioProcessorParameterWithIDAttributes()),
      defaultValue (defaultOn ? 1.0f : 0.0f), value (defaultOn ? 1.0f : 0.0f)
{
}

void SwitchParameter::setValue (float newValue)
{
    // NaN counts as off, like any value below the middle.
    value.store (newValue >= 0.5f ? 1.0f : 0.0f);
}

juce::String SwitchParameter::getText (float normalised, int) const { return normalised >= 0.5f ? "On" : "Off"; }

float SwitchParameter::getValueForText (const juce::String& text) const
{
    const auto t = text.trim().toLowerCase();
    for (auto* on : { "on", "yes", "true" })
        if (t == on)
            return 1.0f;
    for (auto* off : { "off", "no", "false" })
        if (t == off)
            return 0.0f;
    // Any other text is read as an integer: "1" and "-2" give on, while "0", "0.7" and text
    // without a leading number give off.
    return t.getIntValue() != 0 ? 1.0f : 0.0f;
}

} // namespace rindle
