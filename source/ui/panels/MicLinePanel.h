#pragma once

#include "ui/controls/KnobComponent.h"
#include "ui/controls/PanelBackdrop.h"
#include "ui/controls/LedTextButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>

namespace rindle
{
class TamselProcessor;

/** The editor's strip for the modelled input stage: the input path ("Mic In" / "Line In"),
    drive (of the selected path), microphone impedance (stepped Lo/Hi or a continuous morph),
    analog expansion, the clipper's pre-gain and mode, the two level-measurement buttons and the
    HPF and LPF knobs (shown only when the panel is tall enough).

    The 0..100 knobs and the choice buttons are bound through parameter attachments with the
    panel's own writes; HPF and LPF through the framework's slider attachments. A right-click
    (or Ctrl-click) on drive, clip gain, expansion, HPF or LPF toggles the processor's mute flag
    without changing a parameter. Message thread only. The controls are public so that the
    editor and the tests can reach them. */
class MicLinePanel : public juce::Component
{
public:
    explicit MicLinePanel (TamselProcessor& processor);
    ~MicLinePanel() override;

    /** The faceplate with the static drawing under the controls; the window provides it. */
    PanelBackdrop backdrop;

    std::function<void()> onCutMuteChanged;
    std::function<int()> editChannelProvider;
    std::function<bool()> linkStateProvider;

    void setImpedanceMorphMode (bool morph);
    bool isImpedanceMorphMode() const noexcept { return impedanceMorphMode; }
    void refreshDriveInputUI();
    /** "driveMic" on the Mic path (or when `input` is missing), else "driveLine". */
    juce::String currentDriveParamId() const;
    void setParameterValue (const juce::String& id, double value);
    void syncMappedKnobFromParameter (KnobComponent& knob, const juce::String& id);
    void beginKnobGesture (const juce::String& id);
    void endKnobGesture();

    void refreshNlMuteUI();
    void refreshCutMuteUI();
    void toggleCutMute (int cut, const char* id);
    int muteChIdx() const;
    void setMonoMode (bool mono);
    void updateMeasurementButtons();
    void registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Value texts of the knobs (v is the knob's value). */
    static juce::String percentText (double v);
    static juce::String clipGainText (double v);
    static juce::String steppedImpedanceText (double v);
    static juce::String morphImpedanceText (double v);
    static juce::String hpfText (double v);
    static juce::String lpfText (double v);
    /** Typed texts; `current` is kept for a number that is not finite. */
    static double numberFromText (const juce::String& text, double current);
    static double steppedImpedanceFromText (const juce::String& text);
    static double morphImpedanceFromText (const juce::String& text, double current);

    /** Layout widths at the current size (Play's text widths; see resized). */
    struct ButtonWidths
    {
        int pad = 0, clipW = 0, autoW = 0;
    };
    ButtonWidths buttonWidths() const;

    /** The clip drive remembered when unity-to-clip went on (tests read it). */
    bool hasRememberedDrive() const noexcept { return hasRememberedClipDrive; }

private:
    TamselProcessor& processor;
    bool monoMode = false;

public:
    juce::Label inputLabel { {}, "Input" };
    LedTextButton micInButton { "Mic In" };
    LedTextButton lineInButton { "Line In" };
    juce::Label driveLabel { {}, "Drive" };
    KnobComponent driveKnob { KnobComponent::Standard };
    juce::Label clipGainLabel { {}, "Clip Gain" };
    KnobComponent clipGainKnob { KnobComponent::Standard };
    juce::Label clipModeLabel { {}, "Clip Mode" };
    juce::TextButton practicalButton { "Practical (0dBFS)" };
    juce::TextButton accurateButton { "Accurate (+30dBu)" };
    juce::Label autoGainLabel { {}, "Auto Gain" };
    juce::TextButton autoInputButton { "Auto Input" };
    juce::TextButton autoOutputButton { "Auto Output" };
    juce::Label impedanceLabel { {}, "Impedance" };
    KnobComponent impedanceKnob { KnobComponent::Small };
    juce::Label expansionLabel { {}, "Analog Expansion" };
    KnobComponent expansionKnob { KnobComponent::Small };
    juce::Label hpfLabel { {}, "HPF" };
    KnobComponent hpfKnob { KnobComponent::Standard };
    juce::Label lpfLabel { {}, "LPF" };
    KnobComponent lpfKnob { KnobComponent::Standard };

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    std::unique_ptr<juce::ParameterAttachment> driveAttachment;
    std::unique_ptr<juce::ParameterAttachment> micImpedanceAttachment;
    std::unique_ptr<juce::ParameterAttachment> impMorphAttachment;
    bool impedanceMorphMode = false;
    std::unique_ptr<juce::ParameterAttachment> expansionAttachment;
    std::unique_ptr<SliderAttachment> hpfAttachment;
    std::unique_ptr<SliderAttachment> lpfAttachment;
    std::unique_ptr<juce::ParameterAttachment> clipDriveAttachment;
    std::unique_ptr<juce::ParameterAttachment> inputAttachment;
    std::unique_ptr<juce::ParameterAttachment> clipperAttachment;
    std::unique_ptr<juce::ParameterAttachment> unityToClipAttachment;
    double rememberedClipDrive = 0.0;
    bool hasRememberedClipDrive = false;
    int rememberedStateGeneration = 0;
    bool syncingFromParameter = false;
    juce::String activeGestureParamId;
    bool clipDragActive = false;

    void buildMicLineButtons();
    void buildMeasurementControls();
    void buildDriveKnobs();
    void buildProcessingKnobs();
    void buildAttachments();
    void buildCutKnob (KnobComponent& knob, juce::Label& label, const char* id,
                       std::unique_ptr<SliderAttachment>& attachment, std::function<juce::String (double)> text);
    void bindInputButtons();
    void bindClipModeButtons();
    void bindClipGain();
    void wireMappedKnob (KnobComponent& knob, std::function<juce::String()> parameterId);
    void onUnityToClipChanged (float value);
    void syncImpedanceFromParameter();

    static void styleParamLabel (juce::Label& label);
    static void styleKnobTextBox (KnobComponent& knob);
    static void styleButton (juce::TextButton& button);
    void repaintAroundKnob (KnobComponent& knob);
    std::unique_ptr<juce::ParameterAttachment> makeAttachment (const char* id, std::function<void (float)> onChange);
    void setMuteLook (KnobComponent& knob, bool muted);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicLinePanel)
};
} // namespace rindle
