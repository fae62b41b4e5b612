#pragma once

#include "ui/controls/KnobComponent.h"
#include "ui/controls/PanelBackdrop.h"
#include "ui/controls/LedTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

namespace rindle
{
class TamselProcessor;

/** The editor's EQ section: twelve knobs for the six bands of the edited channel, "EQ IN", the
    stereo cluster (link and the two channel buttons), the version buttons, the shelf/bell and
    range switches and the analog/digital mode buttons.

    The panel edits one of the two EQ channels at a time (channel A: left or mid; B: right or
    side, whose parameters carry the suffix "B"); while the channels are linked it edits A.
    It binds its controls to the processor's parameter tree and follows every change that comes
    from elsewhere (automation, presets, A/B, undo) through parameter watchers.

    Message thread only. The controls are public so that the editor and the tests can reach
    them; everything that decides what they do is private. */
class EQPanel : public juce::Component, public juce::Slider::Listener
{
public:
    explicit EQPanel (TamselProcessor& processor);
    ~EQPanel() override;

    /** Mono input disables "Stereo Link" and both channel buttons. */
    void setMonoMode (bool mono);
    /** The `stereoLink` parameter is on (true when it is missing). */
    bool isStereoLinked() const;
    /** Edits channel 0 (A) or 1 (B, any positive value); nothing while linked. */
    void setActiveEqChannel (int channel);
    /** Enables or greys the six bypassable knobs from the processor's flags. */
    void refreshEqGainBypassUI();
    void registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map);
    /** Selects a version; the lit version's own button returns to version 0. */
    void setEqVersion (int version);
    /** Switches between the full panel and the compact strip of buttons. */
    void setCompactControlsOnly (bool compact);
    bool isCompactControlsOnly() const noexcept { return compactControlsOnly; }
    /** The text painted under a knob: its parameter's value, also where that lies beyond the
        knob's present travel (the knob then rests at the travel's end). */
    juce::String readoutText (KnobComponent& knob) const;
    /** The Q knobs show their value texts (digital Q is on). */
    bool isQTextShown() const noexcept { return digitalQTextShown; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider*) override;

    /** The faceplate with the static drawing under the controls; the window provides it. */
    PanelBackdrop backdrop;

    std::function<void (int)> onActiveChannelChanged;
    std::function<void()> onGainBypassChanged;

private:
    TamselProcessor& processor;
    bool compactControlsOnly = false;

public:
    KnobComponent hpfKnob { KnobComponent::Standard }, lfFreqKnob { KnobComponent::Standard },
        lfGainKnob { KnobComponent::Standard }, lmfFreqKnob { KnobComponent::Standard },
        lmfQKnob { KnobComponent::Small }, lmfGainKnob { KnobComponent::Standard },
        hmfFreqKnob { KnobComponent::Standard }, hmfQKnob { KnobComponent::Small },
        hmfGainKnob { KnobComponent::Standard }, hfFreqKnob { KnobComponent::Standard },
        hfGainKnob { KnobComponent::Standard }, lpfKnob { KnobComponent::Standard };
    std::array<juce::Label, 6> bandLabels;
    LedTextButton eqInButton { "EQ IN" };
    juce::TextButton analogModeButton { "Analog EQ Mode" }, digitalModeButton { "Digital EQ Mode" },
        digitalFreqButton { "Digital Freq" }, digitalQButton { "Digital Q" }, digitalGainButton { "Digital Gain" };
    LedTextButton stereoLinkButton { "Stereo Link" };
    juce::Label eqModeLabel;
    juce::TextButton channelAButton { "L" }, channelBButton { "R" };
    std::array<juce::TextButton, 4> versionButtons;
    juce::TextButton lfShelfBellButton, hfShelfBellButton, lmfDiv3Button, hmfX3Button;

    /** The edited channel: 0 = A, 1 = B. Read by the editor. */
    int activeEqChannel = 0;

    /** The knob bound to a row of the binding table (0..11). */
    KnobComponent& knobAt (int row);
    static constexpr int numKnobs = 12;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    bool pendingStereoLinkRefresh = false;
    int savedEqChannel = 0;
    bool lastLinked = true;
    bool monoMode = false;

    std::unique_ptr<SliderAttachment> hpfAttachment, lfFreqAttachment, lfGainAttachment, lmfFreqAttachment,
        lmfQAttachment, lmfGainAttachment, hmfFreqAttachment, hmfQAttachment, hmfGainAttachment, hfFreqAttachment,
        hfGainAttachment, lpfAttachment;
    // One watcher per knob's parameter: a value beyond the knob's travel leaves the knob
    // where it is, so only the parameter itself can say that the readout must change.
    std::array<std::unique_ptr<juce::ParameterAttachment>, numKnobs> readoutWatchers;
    std::unique_ptr<ButtonAttachment> eqInAttachment, lfShelfBellAttachment, hfShelfBellAttachment;
    std::unique_ptr<ButtonAttachment> digitalFAttachment, digitalQAttachment, digitalGAttachment, stereoLinkAttachment;
    std::unique_ptr<juce::ParameterAttachment> stereoLinkWatcher, msStereoWatcher, eqVersionWatcher, lmfDiv3Watcher,
        hmfX3Watcher, digitalQTextWatcher, digitalQWatcher, digitalFWatcher, digitalGWatcher;
    bool digitalQTextShown = false;

    struct KnobBinding;
    static const std::array<KnobBinding, numKnobs>& knobBindings();

    juce::String channelSuffix() const;
    bool anyKnobHeld() const;
    std::unique_ptr<juce::ParameterAttachment> makeWatcher (const juce::String& id,
                                                            std::function<void (float)> onChange);

    // Controls and channel switching.
    void setupKnobs();
    void setupEqInButton();
    void setupStereoCluster();
    void rebuildEqSliderAttachments();
    void applyKnobTextFormatters();
    void wireKnobRepaint();
    void wireGainBypass();
    void refreshMsLabels();
    void refreshStereoLinkUI();
    void showSelectedChannel();
    void rebindToActiveChannel();
    void toggleBypass (int row);
    void repaintAroundKnobs (std::initializer_list<KnobComponent*> knobs);

    // Versions, band switches and digital mode.
    int currentVersion() const;
    void setupVersionSelector();
    void updateEqVersionButtons();
    void applyEqVersionKnobColor();
    void applyVersionKnobRanges();
    void updateShelfBellVisibility();
    void setupShelfSwitches();
    void updateShelfBellLabels();
    void setupRangeToggles();
    void updateRangeBtnFaces();
    void applyRangeToggle (bool lmf, bool pullIntoBase);
    void setupDigitalButtons();
    void wireMasterButtons();
    void applyDigitalMode (bool on);
    void refreshDigitalModeBtn();
    void wireStepSubscriptions();
    bool switchIsOn (const juce::String& id) const;            // above 0.5
    bool switchIsOnAtLeastHalf (const juce::String& id) const; // 0.5 or more

    // Painting.
    void paintKnobRing (juce::Graphics&, KnobComponent& knob, float radius, float s);
    void paintValueText (juce::Graphics&, KnobComponent& knob, juce::Rectangle<int> box, float s);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQPanel)
};
} // namespace rindle
