/*
 * Builds the controls of an input stage and keeps them in step with the processor's parameters in
 * both directions. Parameter changes arrive through attachments whose callbacks move knobs and
 * buttons without notification, while user moves go through onValueChange or onClick back to the
 * parameter. A shared flag, syncingFromParameter, stops the panel's own knob updates from being
 * written back, and an open drag is tracked so that each begun change gesture gets its end. The
 * controls are built and given ranges first, then attached. Switching the input rebinds the drive
 * knob to another parameter, and the impedance knob changes range and parameter with its morph
 * mode.
 */
#include "ui/panels/MicLinePanel.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/UiFunctions.h"

#include <cmath>

namespace rindle
{
namespace
{
constexpr juce::uint32 captionColour = 0xffe85aa0;
constexpr juce::uint32 textColour = 0xfff0f0f0;

/** The user holds the knob: values from the parameter must not move it. */
bool isHeld (const KnobComponent& knob) { return knob.getThumbBeingDragged() >= 0; }

// Parameters store a normalised 0 to 1 value, so this converts to the parameter's own units. An
// unknown parameter reads as 0.0, which lets callers pass the result of getParameter unchecked.
double realValueOf (juce::RangedAudioParameter* parameter)
{
    return parameter != nullptr ? (double) parameter->convertFrom0to1 (parameter->getValue()) : 0.0;
}
} // namespace

//==================================================================================================
MicLinePanel::MicLinePanel (TamselProcessor& p) : processor (p)
{
    buildMicLineButtons();
    buildMeasurementControls();
    buildDriveKnobs();
    buildProcessingKnobs();
    buildAttachments();
    // Comes last because buildAttachments installs the stepped impedance text and double-click
    // default. This call replaces both, along with range and value, to suit the mode the processor
    // currently holds.
    setImpedanceMorphMode (processor.impMorphVariable.load());
}

MicLinePanel::~MicLinePanel()
{
    // A knob held while the editor closes ends its drag (and with it the change gesture the
    // panel holds) while the attachments still exist, so the host is never left with a
    // parameter touched.
    for (auto* knob : { &driveKnob, &clipGainKnob, &impedanceKnob, &expansionKnob, &hpfKnob, &lpfKnob })
        knob->finishOpenDrag();
    // Does nothing if the knobs' own drag-end handlers have already closed the gesture, so calling
    // it after the loop cannot end one twice.
    endKnobGesture();
    if (clipDragActive && clipDriveAttachment != nullptr)
        clipDriveAttachment->endGesture();
    clipDragActive = false;
}

void MicLinePanel::styleParamLabel (juce::Label& label)
{
    label.setVisible (true);
    label.setColour (juce::Label::textColourId, juce::Colour (captionColour));
    label.setJustificationType (juce::Justification::centred);
}

void MicLinePanel::styleKnobTextBox (KnobComponent& knob)
{
    // The true argument makes the text box read-only.
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 80, 16);
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colour (textColour));
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

void MicLinePanel::styleButton (juce::TextButton& button)
{
    button.getProperties().set ("vintageButton", true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (captionColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (textColour));
}

// Repaints the panel, not just the knob, over an area grown by half the knob's size on each side:
// a 60 by 60 knob refreshes 120 by 120. Anything the panel draws around the knob is therefore
// redrawn as well.
void MicLinePanel::repaintAroundKnob (KnobComponent& knob)
{
    const auto b = knob.getBounds();
    repaint (b.expanded (b.getWidth() / 2, b.getHeight() / 2));
}

// Returns null when the tree has no parameter with this id, so every user of the result has to
// test it. The callback receives the value in the parameter's own units, not normalised, and no
// undo manager is involved.
std::unique_ptr<juce::ParameterAttachment> MicLinePanel::makeAttachment (const char* id,
                                                                         std::function<void (float)> onChange)
{
    if (auto* parameter = processor.apvts.getParameter (id))
        return std::make_unique<juce::ParameterAttachment> (*parameter, std::move (onChange), nullptr);
    return nullptr;
}

//==================================================================================================
void MicLinePanel::buildMicLineButtons()
{
    for (auto* label : { &inputLabel, &driveLabel, &clipGainLabel, &expansionLabel })
    {
        styleParamLabel (*label);
        addAndMakeVisible (*label);
    }

    auto setupInput = [this] (LedTextButton& button, const char* text, const char* off, const char* on)
    {
        addAndMakeVisible (button);
        // A click must not flip the light by itself: the lit state follows the input parameter and
        // is set in bindInputButtons.
        button.setClickingTogglesState (false);
        button.setLabelText (text);
        button.setImages (assets::sharedImage (off), assets::sharedImage (on));
        button.ledScale = 0.44f;
        button.repaint();
    };
    setupInput (micInButton, "Mic In", "Korral_Red_LED_Off_png", "Korral_Red_LED_On_png");
    setupInput (lineInButton, "Line In", "Korral_Green_LED_Off_png", "Korral_Green_LED_On_png");
    // A starting state only. The initial update of the input attachment replaces it with the real
    // choice.
    micInButton.setToggleState (true, juce::dontSendNotification);

    for (auto* button : { &practicalButton, &accurateButton })
    {
        addAndMakeVisible (*button);
        button->setClickingTogglesState (true);
        // Sharing a radio group means that lighting one button turns the other off.
        // bindClipModeButtons relies on this and also handles the state where neither is lit.
        button->setRadioGroupId (201);
        styleButton (*button);
    }
    // Has to follow the loop, since styleButton gives both buttons the same lit colour and would
    // overwrite this one.
    practicalButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffda2c35));
}

void MicLinePanel::buildMeasurementControls()
{
    styleParamLabel (autoGainLabel);
    addAndMakeVisible (autoGainLabel);
    for (auto* button : { &autoInputButton, &autoOutputButton })
    {
        addAndMakeVisible (*button);
        styleButton (*button);
    }
    // Both buttons test the same measureState, so while any measurement is running a click on
    // either one cancels it instead of starting another.
    autoInputButton.onClick = [this]
    {
        if (processor.measureState.load() != 0)
            processor.cancelMeasurement();
        else
            processor.startRMSCal();
    };
    autoOutputButton.onClick = [this]
    {
        if (processor.measureState.load() != 0)
            processor.cancelMeasurement();
        else
            processor.startLoudnessMatch();
    };
}

void MicLinePanel::buildDriveKnobs()
{
    addAndMakeVisible (driveKnob);
    driveKnob.setRange (0.0, 100.0, 0.0);
    // A placeholder until buildAttachments reads the real drive from the parameter. The zero
    // interval in the range above makes the knob continuous.
    driveKnob.setValue (50.0, juce::dontSendNotification);
    styleKnobTextBox (driveKnob);

    addAndMakeVisible (clipGainKnob);
    auto* unityToClip = processor.apvts.getParameter ("unityToClip");
    // The lower limit must already be right here, because bindClipGain shows the stored drive
    // before the unityToClip attachment sends its first update. With a range starting at 0, a
    // stored -12 would be clamped to 0 and widening the range later would not bring it back.
    clipGainKnob.setRange (unityToClip != nullptr && unityToClip->getValue() > 0.5f ? -36.0 : 0.0, 36.0, 0.01);
    clipGainKnob.setValue (0.0, juce::dontSendNotification);
    styleKnobTextBox (clipGainKnob);
    clipGainKnob.textFromValueFunction = [] (double v) { return clipGainText (v); };
    clipGainKnob.valueFromTextFunction = [this] (const juce::String& t)
    { return numberFromText (t, clipGainKnob.getValue()); };

    styleParamLabel (clipModeLabel);
    addAndMakeVisible (clipModeLabel);
}

void MicLinePanel::buildProcessingKnobs()
{
    styleParamLabel (impedanceLabel);
    addAndMakeVisible (impedanceLabel);
    auto setupSmallKnob = [this] (KnobComponent& knob, int colour, double maximum, double interval)
    {
        addAndMakeVisible (knob);
        knob.colourIndex = colour;
        knob.pointerCap = true;
        knob.repaint();
        knob.setRange (0.0, maximum, interval);
        knob.setValue (0.0, juce::dontSendNotification);
    };
    // A range of 0 to 1 with interval 1 gives two positions, matching the stepped impedance.
    // setImpedanceMorphMode widens it to a continuous 0 to 100 when morphing.
    setupSmallKnob (impedanceKnob, 3, 1.0, 1.0);
    setupSmallKnob (expansionKnob, 7, 100.0, 0.0);

    for (auto* knob : { &driveKnob, &impedanceKnob, &expansionKnob, &clipGainKnob, &hpfKnob, &lpfKnob })
    {
        knob->getProperties().set ("externalScale", true);
        // This handler stays in force for the two cut knobs, whose SliderAttachment listens
        // separately. For the other four, buildAttachments later replaces it with handlers that
        // also write the parameter, so those must do their own repainting.
        knob->onValueChange = [this, knob] { repaintAroundKnob (*knob); };
    }
    driveKnob.pointerCap = true;
    driveKnob.colourIndex = 3;
    clipGainKnob.pointerCap = true;
    clipGainKnob.colourIndex = 1;
    hpfKnob.colourIndex = 3;
    lpfKnob.colourIndex = 3;
}

//==================================================================================================
void MicLinePanel::buildAttachments()
{
    auto& tree = processor.apvts;

    expansionAttachment = makeAttachment (
        "analogExpansion", [this] (float) { syncMappedKnobFromParameter (expansionKnob, "analogExpansion"); });
    // Two attachments serve the one impedance knob. Each ignores its parameter unless its own mode
    // is active, so a change to the idle parameter cannot move the knob. Changes skipped during a
    // drag are picked up by the sync in onDragEnd.
    micImpedanceAttachment =
        makeAttachment ("micImpedance",
                        [this] (float v)
                        {
                            if (impedanceMorphMode || isHeld (impedanceKnob))
                                return;
                            impedanceKnob.setValue (v > 0.5f ? 1.0 : 0.0, juce::dontSendNotification);
                        });
    impMorphAttachment = makeAttachment ("impMorph",
                                         [this] (float v)
                                         {
                                             if (! impedanceMorphMode || isHeld (impedanceKnob))
                                                 return;
                                             impedanceKnob.setValue (v, juce::dontSendNotification);
                                             repaintAroundKnob (impedanceKnob);
                                         });
    // The temporary string from currentDriveParamId lives until the end of this whole statement,
    // so the raw pointer is valid while makeAttachment looks the parameter up. The callback asks
    // for the id afresh and ignores its argument.
    driveAttachment =
        makeAttachment (currentDriveParamId().toRawUTF8(),
                        [this] (float) { syncMappedKnobFromParameter (driveKnob, currentDriveParamId()); });
    for (auto* attachment :
         { expansionAttachment.get(), micImpedanceAttachment.get(), impMorphAttachment.get(), driveAttachment.get() })
        if (attachment != nullptr)
            attachment->sendInitialUpdate();

    applyDoubleClickDefault (expansionKnob, tree, "analogExpansion");
    applyDoubleClickDefault (impedanceKnob, tree, "micImpedance");
    applyDoubleClickDefault (driveKnob, tree, currentDriveParamId());

    // When the exchange fails, current is reloaded with the flag's present value, so the next try
    // flips that. If it read false but another thread has just stored true, the retry writes
    // false, and neither flip is lost.
    auto toggle = [] (std::atomic<bool>& flag)
    {
        // One atomic read-modify-write: the audio thread reads the flag meanwhile.
        for (bool current = flag.load(); ! flag.compare_exchange_weak (current, ! current);)
        {
        }
    };
    driveKnob.onRightClick = [this, toggle]
    {
        toggle (processor.driveMute);
        refreshNlMuteUI();
    };
    clipGainKnob.onRightClick = [this, toggle]
    {
        toggle (processor.clipDriveMute);
        processor.forceParameterUpdate ("clipperDrive");
        refreshNlMuteUI();
    };
    expansionKnob.onRightClick = [this, toggle]
    {
        toggle (processor.expansionMute);
        processor.forceParameterUpdate ("analogExpansion");
        refreshNlMuteUI();
    };
    refreshNlMuteUI();

    impedanceKnob.textFromValueFunction = [] (double v) { return steppedImpedanceText (v); };
    impedanceKnob.valueFromTextFunction = [] (const juce::String& t) { return steppedImpedanceFromText (t); };
    impedanceKnob.updateText();
    for (auto* knob : { &expansionKnob, &driveKnob })
    {
        knob->textFromValueFunction = [] (double v) { return percentText (v); };
        knob->valueFromTextFunction = [knob] (const juce::String& t) { return numberFromText (t, knob->getValue()); };
        knob->updateText();
    }

    // The id is passed as a function and evaluated at every use, so the same wiring follows the
    // input switch from driveMic to driveLine without being redone.
    wireMappedKnob (driveKnob, [this] { return currentDriveParamId(); });
    wireMappedKnob (expansionKnob, [] { return juce::String ("analogExpansion"); });
    // Writes to whichever parameter the current mode uses: the 0 to 100 knob value when morphing,
    // otherwise exactly 0 or 1, split at 0.5.
    impedanceKnob.onValueChange = [this]
    {
        if (! syncingFromParameter)
        {
            if (impedanceMorphMode)
                setParameterValue ("impMorph", impedanceKnob.getValue());
            else
                setParameterValue ("micImpedance", impedanceKnob.getValue() > 0.5 ? 1.0 : 0.0);
        }
        repaint();
    };
    impedanceKnob.onDragStart = [this] { beginKnobGesture (impedanceMorphMode ? "impMorph" : "micImpedance"); };
    impedanceKnob.onDragEnd = [this]
    {
        endKnobGesture();
        syncImpedanceFromParameter();
    };

    buildCutKnob (hpfKnob, hpfLabel, "hpfStep", hpfAttachment, [] (double v) { return hpfText (v); });
    buildCutKnob (lpfKnob, lpfLabel, "lpfStep", lpfAttachment, [] (double v) { return lpfText (v); });
    hpfKnob.onRightClick = [this] { toggleCutMute (0, "hpfStep"); };
    lpfKnob.onRightClick = [this] { toggleCutMute (1, "lpfStep"); };
    refreshCutMuteUI();

    // bindInputButtons sends an initial update that runs refreshDriveInputUI, which replaces the
    // drive attachment made above and sets up the impedance knob again, so the knobs need to be
    // wired by now.
    bindClipGain();
    bindInputButtons();
    bindClipModeButtons();

    unityToClipAttachment = makeAttachment ("unityToClip", [this] (float v) { onUnityToClipChanged (v); });
    if (unityToClipAttachment != nullptr)
        unityToClipAttachment->sendInitialUpdate();

    // Repeats what refreshDriveInputUI does so that the enabled state is also set when there is no
    // input parameter. In that case currentDriveParamId answers driveMic and the impedance knob
    // stays enabled.
    const bool mic = currentDriveParamId() == "driveMic";
    impedanceKnob.setEnabled (mic);
    impedanceLabel.setEnabled (mic);
}

// Connects a 0 to 100 knob to a parameter through setParameterValue and the panel's single
// gesture. The handlers keep a reference to the knob, so it has to live as long as they do; the
// callers pass members of this panel.
void MicLinePanel::wireMappedKnob (KnobComponent& knob, std::function<juce::String()> parameterId)
{
    knob.onValueChange = [this, &knob, parameterId]
    {
        if (! syncingFromParameter)
            setParameterValue (parameterId(), juce::jlimit (0.0, 100.0, knob.getValue()));
        repaint();
    };
    knob.onDragStart = [this, parameterId] { beginKnobGesture (parameterId()); };
    knob.onDragEnd = [this, &knob, parameterId]
    {
        endKnobGesture();
        // Show what the host may have set while the knob was held.
        syncMappedKnobFromParameter (knob, parameterId());
    };
}

void MicLinePanel::buildCutKnob (KnobComponent& knob, juce::Label& label, const char* id,
                                 std::unique_ptr<SliderAttachment>& attachment,
                                 std::function<juce::String (double)> text)
{
    styleParamLabel (label);
    addAndMakeVisible (label);
    addAndMakeVisible (knob);
    styleKnobTextBox (knob);
    auto& tree = processor.apvts;
    if (auto* parameter = tree.getParameter (id))
    {
        // The SliderAttachment takes over range, value and gestures for this knob, so the cut
        // knobs use neither setParameterValue nor the panel's gesture. The result is stored in the
        // caller's member, which keeps the link alive.
        attachment = std::make_unique<SliderAttachment> (tree, id, knob);
        knob.boundParameter = parameter;
        applyDoubleClickDefault (knob, tree, id);
    }
    // After the attachment, which installs the parameter's own text; typed values keep the
    // parameter's own reading.
    knob.textFromValueFunction = std::move (text);
    // Replacing the text function does not redraw a value that is already shown, so the text is
    // refreshed explicitly.
    knob.updateText();
}

// The clip gain knob opens and closes gestures through its own attachment, tracked by
// clipDragActive, and stays apart from activeGestureParamId. Both mechanisms are closed in the
// destructor.
void MicLinePanel::bindClipGain()
{
    clipDriveAttachment = makeAttachment ("clipperDrive",
                                          [this] (float v)
                                          {
                                              if (isHeld (clipGainKnob))
                                                  return;
                                              clipGainKnob.setValue (v, juce::dontSendNotification);
                                              repaintAroundKnob (clipGainKnob);
                                          });
    if (clipDriveAttachment != nullptr)
        clipDriveAttachment->sendInitialUpdate();

    clipGainKnob.onValueChange = [this]
    {
        if (clipDriveAttachment != nullptr)
        {
            const auto v = (float) clipGainKnob.getValue();
            // During a drag the gesture is already open, so only the value is sent. A change
            // outside a drag, such as a reset, gets a begin and end of its own.
            if (clipDragActive)
                clipDriveAttachment->setValueAsPartOfGesture (v);
            else
                clipDriveAttachment->setValueAsCompleteGesture (v);
        }
        repaintAroundKnob (clipGainKnob);
    };
    clipGainKnob.onDragStart = [this]
    {
        if (clipDriveAttachment != nullptr && ! clipDragActive)
        {
            clipDriveAttachment->beginGesture();
            clipDragActive = true;
        }
    };
    clipGainKnob.onDragEnd = [this]
    {
        if (clipDragActive)
        {
            // No null test is needed because clipDragActive is set only after the attachment was
            // found to exist.
            clipDriveAttachment->endGesture();
            clipDragActive = false;
        }
        // Host changes were ignored while the knob was held, so it now takes the parameter's
        // current value.
        if (auto* parameter = processor.apvts.getParameter ("clipperDrive"))
            clipGainKnob.setValue (realValueOf (parameter), juce::dontSendNotification);
    };
    // A double-click, or a click with Alt held, returns to 0, which lies inside both the 0 to 36
    // and the -36 to 36 range.
    clipGainKnob.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

void MicLinePanel::bindInputButtons()
{
    // Value 0 lights the mic button and 1 the line button. The refresh must follow each change,
    // since the drive knob has to move to the other parameter.
    inputAttachment = makeAttachment ("input",
                                      [this] (float v)
                                      {
                                          const int i = juce::roundToInt (v);
                                          micInButton.setToggleState (i == 0, juce::dontSendNotification);
                                          lineInButton.setToggleState (i == 1, juce::dontSendNotification);
                                          refreshDriveInputUI();
                                      });
    if (inputAttachment != nullptr)
        inputAttachment->sendInitialUpdate();

    // Either button toggles the path.
    auto onClick = [this]
    {
        if (inputAttachment == nullptr)
            return;
        const int current = juce::roundToInt (uiParamValue (processor.apvts, "input"));
        const int next = current == 0 ? 1 : 0;
        inputAttachment->setValueAsCompleteGesture ((float) next);
        micInButton.setToggleState (next == 0, juce::dontSendNotification);
        lineInButton.setToggleState (next == 1, juce::dontSendNotification);
        refreshDriveInputUI();
    };
    micInButton.onClick = onClick;
    lineInButton.onClick = onClick;
}

void MicLinePanel::bindClipModeButtons()
{
    // Value 1 lights the practical button, 2 the accurate one, and 0 leaves both dark, meaning the
    // clipper is off.
    clipperAttachment = makeAttachment ("clipper",
                                        [this] (float v)
                                        {
                                            const int i = juce::roundToInt (v);
                                            practicalButton.setToggleState (i == 1, juce::dontSendNotification);
                                            accurateButton.setToggleState (i == 2, juce::dontSendNotification);
                                        });
    if (clipperAttachment != nullptr)
        clipperAttachment->sendInitialUpdate();

    // The radio pair lights the clicked button (and turns the other off, whose action then
    // does nothing); a click on the lit button switches the clipper off.
    auto bind = [this] (juce::TextButton& button, int mode)
    {
        button.onClick = [this, &button, mode]
        {
            if (! button.getToggleState() || clipperAttachment == nullptr)
                return;
            // With mode 1 active, clicking the accurate button writes 2, while clicking the
            // practical button again finds current equal to mode and writes 0. The attachment
            // callback then turns the light off.
            const int current = juce::roundToInt (uiParamValue (processor.apvts, "clipper"));
            clipperAttachment->setValueAsCompleteGesture ((float) (current == mode ? 0 : mode));
        };
    };
    bind (practicalButton, 1);
    bind (accurateButton, 2);
}

//==================================================================================================
juce::String MicLinePanel::currentDriveParamId() const
{
    auto* input = processor.apvts.getParameter ("input");
    // The value is normalised here, so anything below 0.5 is the mic input. A missing input
    // parameter also counts as mic.
    return input == nullptr || input->getValue() < 0.5f ? "driveMic" : "driveLine";
}

// Takes a value in the parameter's own units and normalises it for the host; on a linear 0 to 100
// range, 50 becomes 0.5. Unknown ids and non-finite values are dropped before anything is sent.
void MicLinePanel::setParameterValue (const juce::String& id, double value)
{
    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr || ! std::isfinite (value))
        return;
    const auto normalised = (float) processor.apvts.getParameterRange (id).convertTo0to1 ((float) value);
    // An open drag on this id already has its begin, so a second one must not be nested inside it.
    // If the knob's parameter changes in mid-drag, the ids differ and each write becomes a
    // complete gesture of its own.
    if (activeGestureParamId == id)
    {
        parameter->setValueNotifyingHost (normalised);
        return;
    }
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void MicLinePanel::syncMappedKnobFromParameter (KnobComponent& knob, const juce::String& id)
{
    if (isHeld (knob))
        return;
    // The setter restores the earlier flag value on leaving, so this can be called from code that
    // has already raised the flag.
    const juce::ScopedValueSetter<bool> syncing (syncingFromParameter, true);
    knob.setRange (0.0, 100.0, 0.0);
    const double v = realValueOf (processor.apvts.getParameter (id));
    // The finite test comes first because clamping lets NaN through. NaN and infinity both become
    // 0, while an ordinary 120 becomes 100.
    knob.setValue (juce::jlimit (0.0, 100.0, std::isfinite (v) ? v : 0.0), juce::dontSendNotification);
    knob.updateText();
}

void MicLinePanel::beginKnobGesture (const juce::String& id)
{
    // Only one gesture is tracked at a time, so any earlier one is closed before its id is
    // overwritten. An unknown id leaves none open.
    endKnobGesture();
    if (auto* parameter = processor.apvts.getParameter (id))
    {
        parameter->beginChangeGesture();
        activeGestureParamId = id;
    }
}

void MicLinePanel::endKnobGesture()
{
    if (activeGestureParamId.isEmpty())
        return;
    // Uses the id stored at the start, not the knob's current one, so the parameter that received
    // the begin also gets the end, even if the input or mode changed during the drag.
    if (auto* parameter = processor.apvts.getParameter (activeGestureParamId))
        parameter->endChangeGesture();
    activeGestureParamId.clear();
}

//==================================================================================================
void MicLinePanel::refreshDriveInputUI()
{
    const auto id = currentDriveParamId();
    const bool mic = id == "driveMic";
    driveKnob.colourIndex = mic ? 6 : 3;
    driveKnob.repaint();
    impedanceKnob.setEnabled (mic);
    impedanceLabel.setEnabled (mic);

    // Destroys the running link to the old drive parameter, so this method must not be called from
    // driveAttachment's own callback. The new attachment's initial update then shows the other
    // parameter's value.
    driveAttachment.reset();
    driveAttachment = makeAttachment (
        id.toRawUTF8(), [this] (float) { syncMappedKnobFromParameter (driveKnob, currentDriveParamId()); });
    if (driveAttachment != nullptr)
        driveAttachment->sendInitialUpdate();
    applyDoubleClickDefault (driveKnob, processor.apvts, id);

    {
        // The flag is held only for the range changes, which can clamp a knob's value. The block
        // closes before setImpedanceMorphMode, which clears the flag itself.
        const juce::ScopedValueSetter<bool> syncing (syncingFromParameter, true);
        driveKnob.setRange (0.0, 100.0, 0.0);
        expansionKnob.setRange (0.0, 100.0, 0.0);
    }
    setImpedanceMorphMode (impedanceMorphMode);
    syncMappedKnobFromParameter (driveKnob, id);
    syncMappedKnobFromParameter (expansionKnob, "analogExpansion");
    repaint();
}

void MicLinePanel::setImpedanceMorphMode (bool morph)
{
    impedanceMorphMode = morph;
    // Set by hand and cleared at the end instead of being restored, so a caller cannot count on
    // the flag still being raised after this call.
    syncingFromParameter = true;
    auto& tree = processor.apvts;
    const char* defaultId = morph ? "impMorph" : "micImpedance";
    if (morph)
    {
        impedanceKnob.setRange (0.0, 100.0, 0.0);
        impedanceKnob.textFromValueFunction = [] (double v) { return morphImpedanceText (v); };
        impedanceKnob.valueFromTextFunction = [k = &impedanceKnob] (const juce::String& t)
        { return morphImpedanceFromText (t, k->getValue()); };
    }
    else
    {
        impedanceKnob.setRange (0.0, 1.0, 1.0);
        impedanceKnob.textFromValueFunction = [] (double v) { return steppedImpedanceText (v); };
        impedanceKnob.valueFromTextFunction = [] (const juce::String& t) { return steppedImpedanceFromText (t); };
    }
    // Must follow the new range: a morph value of 70 set while the range is still 0 to 1 would be
    // clamped to 1.
    syncImpedanceFromParameter();
    applyDoubleClickDefault (impedanceKnob, tree, defaultId);
    // The value may be the same in both modes, for example 0, and then setValue leaves the old
    // text standing. This redraws it with the new text function.
    impedanceKnob.updateText();
    syncingFromParameter = false;
    repaintAroundKnob (impedanceKnob);
}

// Does not test whether the knob is held. It runs at the end of a drag and on a mode change, when
// the knob has to take the parameter's value.
void MicLinePanel::syncImpedanceFromParameter()
{
    const juce::ScopedValueSetter<bool> syncing (syncingFromParameter, true);
    if (impedanceMorphMode)
    {
        if (auto* parameter = processor.apvts.getParameter ("impMorph"))
            impedanceKnob.setValue (realValueOf (parameter), juce::dontSendNotification);
    }
    else if (auto* parameter = processor.apvts.getParameter ("micImpedance"))
    {
        impedanceKnob.setValue (parameter->getValue() > 0.5f ? 1.0 : 0.0, juce::dontSendNotification);
    }
}

//==================================================================================================
void MicLinePanel::onUnityToClipChanged (float x)
{
    // The deferred calls below may run after the editor has closed. This pointer turns null once
    // the panel is deleted, and both calls test it.
    juce::Component::SafePointer<MicLinePanel> safe (this);
    if (x > 0.5f)
    {
        // Told before the processor replaces the drive: this is still the user's drive.
        rememberedClipDrive = realValueOf (processor.apvts.getParameter ("clipperDrive"));
        // Clears the user flag after switching on, so that the test made at switch-off does not
        // see a mark left over from this change.
        juce::MessageManager::callAsync (
            [safe]
            {
                if (safe != nullptr)
                    safe->processor.unityToClipUserToggled.store (false);
            });
        hasRememberedClipDrive = true;
        // Recorded with the drive so that the switch-off can tell whether the parameters were
        // replaced in the meantime.
        rememberedStateGeneration = processor.stateGeneration.load();
        clipGainKnob.setRange (-36.0, 36.0, 0.01);
        return;
    }

    clipGainKnob.setRange (0.0, 36.0, 0.01);
    // Covers the initial update with the switch already off, where there is no drive to bring
    // back. Clearing the mark below makes each remembered drive good for one switch-off.
    if (! hasRememberedClipDrive)
        return;
    hasRememberedClipDrive = false;
    // Drive and generation are copied into the call, so switching on again before it runs cannot
    // alter what it compares or restores.
    juce::MessageManager::callAsync (
        [safe, drive = rememberedClipDrive, generation = rememberedStateGeneration]
        {
            if (safe == nullptr)
                return;
            auto& panel = *safe;
            // Only the trim row's button switching it off brings the drive back, and only when no
            // state, preset or slot replaced the parameters in between.
            const bool byUser = panel.processor.unityToClipUserToggled.exchange (false);
            // The flag was consumed above whether or not the restore goes ahead. A remembered
            // drive of 6 is written back as 6, and one of -3 becomes 0, the lowest value the
            // narrowed knob can show.
            if (byUser && panel.clipDriveAttachment != nullptr && panel.processor.stateGeneration.load() == generation)
                panel.clipDriveAttachment->setValueAsCompleteGesture ((float) juce::jlimit (0.0, 36.0, drive));
        });
}
} // namespace rindle
