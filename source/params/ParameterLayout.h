#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace rindle
{

/** One EQ band parameter, written once and added for both channels. */
struct EqBandDef
{
    const char* id;
    const char* name;
    int bandKind; // 0 stepped frequency, 1 plain float, 2 switch
    juce::NormalisableRange<float> range;
    float defaultValue;
    const char* unit; // "Hz", "dB" or ""
    float offValue;   // what the text "off" converts to
};

/** Value text shared by the float and percent rules: 4-decimal trimmed Q form, hertz with
    0/1/2 decimals by magnitude, everything else with 2 decimals; unit after one blank. */
juce::String formatParamValue (float value, const juce::String& unit, bool qForm);

/** Text to plain value: "off" (any case, surrounding blanks ignored) gives offValue, otherwise
    the leading decimal number (no number gives 0). Never returns a non-finite value. */
float parseParamText (const juce::String& text, float offValue);

std::unique_ptr<juce::AudioParameterFloat> makePercentParam (const juce::String& id, const juce::String& name,
                                                             juce::NormalisableRange<float> range, float defaultValue,
                                                             const juce::String& unit);

std::unique_ptr<juce::AudioParameterFloat> makeFloatParam (const juce::String& id, const juce::String& name,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           const juce::String& unit, bool meta, float offValue);

/** The 14 EQ band entries, in layout order. */
const std::vector<EqBandDef>& eqBandTable();

void addBandParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const EqBandDef& def, bool channelB);

/** The plugin's 60 host parameters, in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The plain value of a parameter as the signal path may use it: finite and inside its range
    (a host or a state can hand the tree anything; a NaN must never reach the audio). */
float sanitisedParamValue (const juce::RangedAudioParameter& p, float plainValue) noexcept;

} // namespace rindle
