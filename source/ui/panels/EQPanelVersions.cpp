// The EQ panel's version buttons and everything that follows the version (knob colours, knob
// travel, which band switches show), the shelf/bell and range switches, and the analog and
// digital mode buttons.
#include "params/StepFreqRange.h"
#include "processor/PluginProcessor.h"
#include "ui/controls/UiFunctions.h"
#include "ui/panels/EQPanel.h"
#include "ui/panels/EQPanelTables.h"

namespace rindle
{
namespace
{
constexpr juce::uint32 greyBody = 0xffc8ccd4, pinkLit = 0xffe85aa0, redLit = 0xffda2c35, lightText = 0xfff0f0f0,
                       darkText = 0xff0f0f0f;

// The text has the same colour in both states, so the body colour alone tells whether the button
// is on.
void styleVintage (juce::TextButton& b, juce::uint32 onColour)
{
    b.getProperties().set ("vintageButton", true);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (greyBody));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (lightText));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (lightText));
}

/** Full panel: the switch-face picture; compact strip: a grey push button. */
void setFaceStyle (juce::TextButton& b, bool compact)
{
    // The two properties are set as opposites, so a change of layout never leaves both styles
    // switched on.
    b.getProperties().set ("korralPngButton", ! compact);
    b.getProperties().set ("vintageButton", compact);
    // The full layout sets no colours here; callers set their text colours after this call. The
    // strip sets all four again, which undoes the dark texts left behind by the full layout.
    if (compact)
    {
        b.setColour (juce::TextButton::buttonColourId, juce::Colour (greyBody));
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (redLit));
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (lightText));
        b.setColour (juce::TextButton::textColourOnId, juce::Colour (lightText));
    }
}

// Expects a normalised value from 0 to 1. The begin and end calls bracket the write, so that the
// host takes it as one finished change.
void writeAsGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}
} // namespace

int EQPanel::currentVersion() const
{
    // The parameter itself, not the tree's raw copy: watchers hear of a change before the tree
    // has updated its copy.
    if (auto* parameter = processor.apvts.getParameter ("eqVersion"))
        return eqpanel::versionFromRaw (parameter->convertFrom0to1 (parameter->getValue()));
    // Without the parameter the panel behaves as version 0, the one with the range switches.
    return 0;
}

//==================================================================================================
void EQPanel::setupVersionSelector()
{
    for (int v = 0; v < 4; ++v)
    {
        auto& b = versionButtons[(size_t) v];
        b.setVisible (true);
        // A click must not light the button by itself. updateEqVersionButtons() sets all four from
        // the parameter, so a single one is lit whichever way the version changed.
        b.setClickingTogglesState (false);
        styleVintage (b, pinkLit);
        b.onClick = [this, v] { setEqVersion (v); };
    }

    stereoLinkWatcher = makeWatcher ("stereoLink", [this] (float) { refreshStereoLinkUI(); });
    msStereoWatcher = makeWatcher ("msStereoMode", [this] (float) { refreshMsLabels(); });
    // Goes through the children present at this moment, so a knob added to the panel afterwards
    // would not get the listener.
    for (auto* child : getChildren())
        if (auto* knob = dynamic_cast<KnobComponent*> (child))
            knob->addListener (this);
    refreshStereoLinkUI();

    // Handles version changes from any source, such as the host or a preset. setEqVersion() runs
    // the same refresh steps, so a new step that depends on the version belongs in both places.
    eqVersionWatcher = makeWatcher ("eqVersion",
                                    [this] (float)
                                    {
                                        applyEqVersionKnobColor();
                                        updateEqVersionButtons();
                                        applyVersionKnobRanges();
                                        updateShelfBellVisibility();
                                        resized();
                                        repaint();
                                    });
    updateEqVersionButtons();
    updateShelfBellVisibility();
}

void EQPanel::setEqVersion (int version)
{
    // The write goes through the watcher, so without one a click does nothing.
    if (eqVersionWatcher == nullptr)
        return;

    const int current = currentVersion();
    // A click on the version already in use goes back to 0: with version 2 active, button 2 gives
    // 0 and button 3 gives 3.
    const int next = version == current ? 0 : juce::jlimit (0, 3, version);
    // Writes first, because the refresh calls below read the version back from the parameter and
    // would otherwise still see the old one.
    eqVersionWatcher->setValueAsCompleteGesture ((float) next);

    updateEqVersionButtons();
    applyEqVersionKnobColor();
    updateShelfBellVisibility();
    applyVersionKnobRanges();
    resized();
    repaint();
}

void EQPanel::updateEqVersionButtons()
{
    const int v = currentVersion();
    // Must stay silent: a notification would run the click handler, which calls setEqVersion() and
    // would change the version again.
    for (int i = 0; i < 4; ++i)
        versionButtons[(size_t) i].setToggleState (i == v, juce::dontSendNotification);
}

void EQPanel::applyEqVersionKnobColor()
{
    using eqpanel::Band;
    const int v = currentVersion();
    // The frequency and gain knobs of a band share one colour. The Q knobs and the two filter
    // knobs are not listed, so they keep theirs under each version.
    const std::pair<Band, std::array<KnobComponent*, 2>> groups[] {
        { eqpanel::lf, { &lfFreqKnob, &lfGainKnob } },
        { eqpanel::lmf, { &lmfFreqKnob, &lmfGainKnob } },
        { eqpanel::hmf, { &hmfFreqKnob, &hmfGainKnob } },
        { eqpanel::hf, { &hfFreqKnob, &hfGainKnob } },
    };
    for (const auto& [band, knobs] : groups)
        for (auto* knob : knobs)
        {
            knob->colourIndex = eqpanel::bandKnobColour (band, v);
            knob->repaint();
        }
}

// Sets travel, value and text of the eight band knobs for the shown channel. It is called after a
// change of version or range switch, since both alter the tables.
void EQPanel::applyVersionKnobRanges()
{
    // The suffix picks the parameters of the channel being shown; the range switches below have
    // one parameter for both channels.
    const auto suffix = channelSuffix();
    const int v = currentVersion();
    const double g = eqpanel::gainTravel (v);
    // A switch may still be on in its parameter under versions 1 to 3, but it has no effect there.
    const bool div3 = v == 0 && switchIsOnAtLeastHalf ("lmfDiv3");
    const bool x3 = v == 0 && switchIsOnAtLeastHalf ("hmfX3");

    // The travel only limits the knob: a parameter beyond it is shown at the end of the travel
    // and keeps its value until the knob is moved.
    const std::tuple<KnobComponent*, eqpanel::Band, const char*> freqKnobs[] {
        { &lfFreqKnob, eqpanel::lf, "lfStep" },
        { &lmfFreqKnob, eqpanel::lmf, "lmfFreq" },
        { &hmfFreqKnob, eqpanel::hmf, "hmfFreq" },
        { &hfFreqKnob, eqpanel::hf, "hfStep" },
    };
    for (const auto& [knob, band, id] : freqKnobs)
    {
        const auto table = eqpanel::frequencyTable (band, v, div3, x3);
        // The range has to be set before the value, because the slider limits a new value to the
        // travel it has at that moment.
        knob->setNormalisableRange (eqpanel::limitedRange (makeStepFreqRange<double> (table.values, table.size)));
        // Silent, so that a value cut off at the end of the travel is not sent on as if the user
        // had turned the knob there.
        knob->setValue (uiParamValue (processor.apvts, id + suffix), juce::dontSendNotification);
        // Asked for by hand because the text can change while the knob's position does not:
        // readoutText() shows the parameter's own value once it lies outside the travel.
        knob->updateText();
    }

    const std::pair<KnobComponent*, const char*> gainKnobs[] {
        { &lfGainKnob, "lfGain" }, { &lmfGainKnob, "lmfGain" }, { &hmfGainKnob, "hmfGain" }, { &hfGainKnob, "hfGain" }
    };
    for (const auto& [knob, id] : gainKnobs)
    {
        // A linear travel in steps of 0.01 dB, for example -18 to +18 under version 3.
        knob->setNormalisableRange (juce::NormalisableRange<double> (-g, g, 0.01, 1.0));
        knob->setValue (uiParamValue (processor.apvts, id + suffix), juce::dontSendNotification);
        knob->updateText();
    }
}

// Reads the parameter and not the button, so the answer is right even before the button has caught
// up. A missing parameter counts as off.
bool EQPanel::switchIsOnAtLeastHalf (const juce::String& id) const
{
    auto* parameter = processor.apvts.getParameter (id);
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

// Also called at the end of resized(), so it must not call resized() itself.
void EQPanel::updateShelfBellVisibility()
{
    const int v = currentVersion();
    // Each of these buttons shares its rectangle with a range switch shown under version 0, so the
    // two conditions must remain exact opposites or the pair would cover each other.
    lfShelfBellButton.setVisible (v != 0);
    hfShelfBellButton.setVisible (v != 0);
    updateShelfBellLabels();
    lmfDiv3Button.setVisible (v == 0);
    hmfX3Button.setVisible (v == 0);
    updateRangeBtnFaces();
    analogModeButton.setVisible (true);
    digitalModeButton.setVisible (true);
    // compactLayout() has no place for these three.
    for (auto* b : { &digitalFreqButton, &digitalQButton, &digitalGainButton })
        b->setVisible (! compactControlsOnly);
    repaint();
}

//==================================================================================================
void EQPanel::setupShelfSwitches()
{
    for (auto* b : { &lfShelfBellButton, &hfShelfBellButton })
    {
        b->setVisible (true);
        b->setClickingTogglesState (true);
        // Fires for toggles that do not come from a click as well, so the text also follows a
        // state set from elsewhere. Hovering and pressing trigger it too, so the handler should
        // stay cheap and leave the toggle state alone.
        b->onStateChange = [this] { updateShelfBellLabels(); };
    }
    updateShelfBellLabels();
}

void EQPanel::updateShelfBellLabels()
{
    const std::pair<juce::TextButton*, const char*> switches[] { { &lfShelfBellButton, "LF" },
                                                                 { &hfShelfBellButton, "HF" } };
    for (const auto& [b, band] : switches)
    {
        // Comes before the text colours: in the strip it sets light texts, in the full panel it
        // leaves them to the lines below.
        setFaceStyle (*b, compactControlsOnly);
        const bool bell = b->getToggleState();
        if (compactControlsOnly)
        {
            b->setButtonText (juce::String (band) + (bell ? " Bell" : " Shelf"));
        }
        else
        {
            b->setColour (juce::TextButton::textColourOffId, juce::Colour (darkText));
            b->setColour (juce::TextButton::textColourOnId, juce::Colour (darkText));
            b->setButtonText (bell ? "Bell" : "Shelf");
        }
        b->repaint();
    }
}

void EQPanel::setupRangeToggles()
{
    // The switches follow their parameters through watchers instead of button attachments, so
    // that a click by the user can be told apart from a change that arrives from elsewhere.
    const std::tuple<juce::TextButton*, const char*, bool> switches[] { { &lmfDiv3Button, "lmfDiv3", true },
                                                                        { &hmfX3Button, "hmfX3", false } };
    for (const auto& [b, id, lmf] : switches)
    {
        b->setVisible (true);
        // The button flips before its click handler runs, so getToggleState() in the handler
        // already gives the new state.
        b->setClickingTogglesState (true);
        b->onStateChange = [this] { updateRangeBtnFaces(); };
        // Plain copies for the lambdas, since structured bindings cannot be captured before C++20.
        auto* button = b;
        const bool isLmf = lmf;
        auto watcher = makeWatcher (id,
                                    [this, button, isLmf] (float value)
                                    {
                                        // Silent, so that a change from the host does not run the
                                        // click handler and get written back as if the user had
                                        // clicked.
                                        button->setToggleState (value >= 0.5f, juce::dontSendNotification);
                                        updateRangeBtnFaces();
                                        // False means that just the knob travel is refreshed; a
                                        // switch turned off from elsewhere leaves the band's
                                        // frequencies as they are.
                                        applyRangeToggle (isLmf, false);
                                    });
        // Runs the callback once to take over the parameter's present state. The callback does not
        // use the watcher members, so it can run before the watcher is moved into its place.
        if (watcher != nullptr)
            watcher->sendInitialUpdate();
        (isLmf ? lmfDiv3Watcher : hmfX3Watcher) = std::move (watcher);

        // Only the user's own click writes the switch, and only a click that turns it off pulls
        // the band's frequencies into the base range.
        b->onClick = [this, button, isLmf]
        {
            auto* w = (isLmf ? lmfDiv3Watcher : hmfX3Watcher).get();
            if (w == nullptr)
                return;
            // The write must come before applyRangeToggle(), which reads the switch back from the
            // parameter. The other way round, a click that turns the switch off would still find
            // it on and pull nothing.
            w->setValueAsCompleteGesture (button->getToggleState() ? 1.0f : 0.0f);
            applyRangeToggle (isLmf, true);
        };
    }
    updateRangeBtnFaces();
}

// Needed after a toggle and after a change of layout, as the texts are longer in the strip and the
// colours differ.
void EQPanel::updateRangeBtnFaces()
{
    const bool lmfOn = lmfDiv3Button.getToggleState(), hmfOn = hmfX3Button.getToggleState();
    setFaceStyle (lmfDiv3Button, compactControlsOnly);
    setFaceStyle (hmfX3Button, compactControlsOnly);
    if (compactControlsOnly)
    {
        // The literal is split before the digit because a hex escape takes in all hex digits that
        // follow; written as one piece, the digit would become part of the escape.
        lmfDiv3Button.setButtonText (juce::String::fromUTF8 (lmfOn ? "LMF Freq \xc3\xb7"
                                                                     "3"
                                                                   : "LMF Freq \xc3\xb7"
                                                                     "1"));
        hmfX3Button.setButtonText (hmfOn ? "HMF Freq x3" : "HMF Freq x1");
    }
    else
    {
        lmfDiv3Button.setColour (juce::TextButton::textColourOffId, juce::Colour (darkText));
        lmfDiv3Button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2d89ec));
        lmfDiv3Button.setButtonText (juce::String::fromUTF8 (lmfOn ? "\xc3\xb7"
                                                                     "3"
                                                                   : "\xc3\xb7"
                                                                     "1"));
        hmfX3Button.setColour (juce::TextButton::textColourOffId, juce::Colour (darkText));
        hmfX3Button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff4fcfba));
        hmfX3Button.setButtonText (hmfOn ? "x3" : "x1");
    }
    lmfDiv3Button.repaint();
    hmfX3Button.repaint();
}

void EQPanel::applyRangeToggle (bool lmf, bool pullIntoBase)
{
    // A click that turns the switch on comes here with the same flag, so the state is tested as
    // well: no frequency is pulled while the extended range is in force.
    if (pullIntoBase && ! switchIsOnAtLeastHalf (lmf ? "lmfDiv3" : "hmfX3"))
    {
        // The switch has no channel of its own, so both channels are pulled in, including the one
        // not shown.
        for (const char* id : lmf ? std::array<const char*, 2> { "lmfFreq", "lmfFreqB" }
                                  : std::array<const char*, 2> { "hmfFreq", "hmfFreqB" })
        {
            auto* parameter = processor.apvts.getParameter (id);
            if (parameter == nullptr)
                continue;
            const double v = uiParamValue (processor.apvts, id);
            const double c = eqpanel::pullIntoBase (lmf, v);
            // Skips the write when the value already lies inside, so the host sees no empty
            // gesture. An LMF frequency of 120 is written as 200, one of 800 is left alone.
            if (c != v)
                writeAsGesture (*parameter, juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 ((float) c)));
        }
    }
    // Runs in all cases, because the switch changes the frequency table even when no parameter was
    // moved.
    applyVersionKnobRanges();
    repaint();
}

//==================================================================================================
void EQPanel::setupDigitalButtons()
{
    for (auto* b : { &analogModeButton, &digitalModeButton, &digitalFreqButton, &digitalQButton, &digitalGainButton })
    {
        b->setVisible (true);
        // For the analog and digital buttons wireMasterButtons() turns this off again, so it has
        // to run after this method.
        b->setClickingTogglesState (true);
        styleVintage (*b, redLit);
    }
}

void EQPanel::wireMasterButtons()
{
    // These two act as commands. Their lit state comes from refreshDigitalModeBtn(), so a click on
    // the lit button does not switch it off.
    analogModeButton.setClickingTogglesState (false);
    digitalModeButton.setClickingTogglesState (false);
    analogModeButton.onClick = [this] { applyDigitalMode (false); };
    digitalModeButton.onClick = [this] { applyDigitalMode (true); };
}

void EQPanel::applyDigitalMode (bool on)
{
    // Three parameters make up the mode, and each is written as a gesture of its own. One that
    // does not exist is skipped.
    for (const char* id : { "digitalF", "digitalQ", "digitalG" })
        if (auto* parameter = processor.apvts.getParameter (id))
            writeAsGesture (*parameter, on ? 1.0f : 0.0f);

    refreshDigitalModeBtn();
    // The flag has to be set before updateText(), since the Q texts are empty while it is off.
    digitalQTextShown = on;
    for (auto* knob : { &lmfQKnob, &hmfQKnob })
    {
        knob->updateText();
        knob->repaint();
    }
    repaint();
}

// The two buttons are not simply opposites: with one or two of the three parameters on, neither is
// lit.
void EQPanel::refreshDigitalModeBtn()
{
    int present = 0, on = 0;
    for (const char* id : { "digitalF", "digitalQ", "digitalG" })
        if (auto* parameter = processor.apvts.getParameter (id))
        {
            ++present;
            on += parameter->getValue() > 0.5f ? 1 : 0;
        }
    // Digital needs all three parameters to exist and be on. Analog needs just that none is on, so
    // it is also lit when none exists.
    digitalModeButton.setToggleState (present == 3 && on == 3, juce::dontSendNotification);
    analogModeButton.setToggleState (on == 0, juce::dontSendNotification);
}

void EQPanel::wireStepSubscriptions()
{
    // This watcher looks after the Q texts. A second one on the same parameter, further down,
    // looks after the mode buttons.
    digitalQTextWatcher = makeWatcher ("digitalQ",
                                       [this] (float value)
                                       {
                                           digitalQTextShown = value > 0.5f;
                                           for (auto* knob : { &lmfQKnob, &hmfQKnob })
                                           {
                                               knob->updateText();
                                               knob->repaint();
                                           }
                                           repaint();
                                       });
    // Brings the flag and the Q texts in line with the parameter at the start, before anything has
    // changed.
    if (digitalQTextWatcher != nullptr)
        digitalQTextWatcher->sendInitialUpdate();

    digitalQWatcher = makeWatcher ("digitalQ", [this] (float) { refreshDigitalModeBtn(); });
    digitalFWatcher = makeWatcher ("digitalF", [this] (float) { refreshDigitalModeBtn(); });
    digitalGWatcher = makeWatcher ("digitalG", [this] (float) { refreshDigitalModeBtn(); });
    // Sets the buttons once directly, as the three watchers above get no initial update here.
    refreshDigitalModeBtn();
}
} // namespace rindle
