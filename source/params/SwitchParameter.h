#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace rindle
{

/** An on/off host parameter that holds exactly 0 or 1. A host may set any value in between
    (validators and automation lanes do); the switch rounds it at once (0.5 and above is on), so
    what the host reads back, what the processor acts on and what a saved state holds are one
    value. The framework's own boolean parameter keeps the raw value and reports it while acting
    on its rounded one, and a state restore that finds the rounded value unchanged leaves the
    raw one in place.

    The switch does not push the rounded value back to the host when a set was rounded: the
    framework's VST3 host queues an edit that a plug-in reports from its own message thread and
    hands it back to the plug-in later, after a state restore that the host started right after
    its set, which would undo the restore. The host reads the rounded value whenever it asks the
    plug-in (and after every state restore). */
class SwitchParameter : public juce::RangedAudioParameter
{
public:
    SwitchParameter (const juce::ParameterID& id, const juce::String& name, bool defaultOn,
                     const juce::AudioParameterBoolAttributes& attributes = {});

    bool get() const noexcept { return value.load() >= 0.5f; }

    float getValue() const override { return value.load(); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    const float defaultValue;
    std::atomic<float> value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchParameter)
};

} // namespace rindle
