#pragma once

#include "ui/controls/CycleButton.h"
#include "ui/controls/KnobComponent.h"
#include "ui/controls/LEDMeter.h"
#include "ui/controls/PanelBackdrop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace rindle
{
class TamselProcessor;

/** The editor strip of the input and output trims with their level readouts, the two LED
    meters and, between them, "Unity" (Off / Unity / Ref Cal) and "Unity > Clip".

    The editor feeds the meters (updateMeters on every tick, updateNumberLabels on every third)
    and sets the meter mode; the row's own 30 Hz timer follows the reference-calibration offset
    that a measurement may change. Message thread only. The controls are public so that the
    editor and the tests can reach them. */
class TrimMeterRow : public juce::Component, private juce::Timer
{
public:
    explicit TrimMeterRow (TamselProcessor& processor);
    ~TrimMeterRow() override;

    /** true: meters and readouts show the held peaks; false: the levels. */
    void setMeterMode (bool peak);
    void updateMeters();
    void updateNumberLabels();
    void registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map);

    /** The faceplate with the knob shadows under the controls; the window provides it. */
    PanelBackdrop backdrop;

    /** The Unity state from the parameters: 0 Off, 1 Unity, 2 Ref Cal. */
    int currentUnityState() const;
    void refreshUnityButton();
    void cycleUnityState (int step);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The trim knob's text: "0.0 dB" near 0, else one decimal, signed when positive. */
    static juce::String trimText (double dB);
    /** A readout's text for a level: "-80.0" at or below -79.95 dB or when not finite. */
    static juce::String readoutText (float dB);
    /** "Unity" button width at the row width W (the font's text widths plus a margin). */
    int unityButtonWidth() const;

    float getSmoothedInDb() const noexcept { return smoothedInDb; }
    float getSmoothedOutDb() const noexcept { return smoothedOutDb; }
    bool isPeakMode() const noexcept { return peakMode; }

private:
    TamselProcessor& processor;

public:
    KnobComponent inputTrimKnob { KnobComponent::Small };
    KnobComponent outputTrimKnob { KnobComponent::Small };
    juce::Label inLabel { {}, "IN" }, outLabel { {}, "OUT" };
    juce::Label inReadout { {}, "-80.0" }, outReadout { {}, "-80.0" };

private:
    bool peakMode = false;
    float smoothedInDb = -80.0f, smoothedOutDb = -80.0f;

public:
    LEDMeter inLedMeter, outLedMeter;
    CycleButton unityButton { "Unity" };
    juce::TextButton unityToClipButton { "Unity > Clip" };

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputTrimAttachment, outputTrimAttachment;
    std::unique_ptr<juce::ParameterAttachment> unityToClipAttachment;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> unityAttachments;
    float lastRefCalInDb = 0.0f;

    void timerCallback() override;
    void setupTrimKnob (KnobComponent& knob, const char* id,
                        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment);
    void unityToClipClicked();
    bool switchOn (const char* id) const;
    void writeSwitch (const char* id, bool on);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrimMeterRow)
};
} // namespace rindle
