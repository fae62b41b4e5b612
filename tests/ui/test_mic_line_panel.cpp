// The input-stage panel: the input path and its drive, the clip-mode pair, value texts and
// typed values, gestures and the hold guard, the right-click mutes, the measurement buttons,
// layout, screws, help targets and gestures left open when the panel goes away.
#include "InputStripsFixture.h"

#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiFunctions.h"
#include "ProcessorInternals.h"

#include <cmath>

using juce::ModifierKeys;
using rindle::uitest::InputStripsTest;

namespace
{
// The two ways to ask for a mute: the right button, and the left button with Ctrl held. The mute
// test puts both through the same checks.
const ModifierKeys rightClick (ModifierKeys::rightButtonModifier);
const ModifierKeys ctrlClick (ModifierKeys::leftButtonModifier | ModifierKeys::ctrlModifier);
} // namespace

// Mic and Line act as one switch: a click on either button flips the path, whichever of them is
// lit. The drive knob is shared between the paths, so it has to change its parameter, value and
// colour together, and the impedance controls are enabled on the Mic path only.
TEST_F (InputStripsTest, EitherInputButtonTogglesThePathAndTheDriveFollowsIt)
{
    // The two drives get different values, so the knob's reading shows which parameter it is
    // attached to.
    setFromHost ("driveMic", 30.0f);
    setFromHost ("driveLine", 70.0f);
    makeStrips();
    auto& p = *panel;
    EXPECT_TRUE (p.micInButton.getToggleState());
    EXPECT_NEAR (p.driveKnob.getValue(), 30.0, 1e-3);
    EXPECT_EQ (p.driveKnob.colourIndex, 6);

    struct Step
    {
        juce::Button* clicked;
        bool line;
    };
    // The steps depend on each other: the path starts on Mic and each click begins where the last
    // one ended. Both buttons are clicked once on each path.
    const Step steps[] {
        { &p.micInButton, true }, { &p.micInButton, false }, { &p.lineInButton, true }, { &p.lineInButton, false }
    };
    for (const auto& s : steps)
    {
        advance (1000);
        // The log is emptied just before the click, so the comparison of the joined writes below
        // also proves that nothing except "input" was written.
        gestures().clear();
        clickCentre (*s.clicked);
        const auto trace =
            juce::String (s.clicked == &p.micInButton ? "mic" : "line") + (s.line ? " -> line" : " -> mic");
        EXPECT_EQ (writes().joinIntoString (" "), s.line ? "input=1" : "input=0") << trace;
        EXPECT_TRUE (gestures().balanced()) << trace << ": " << gestures().problems();
        EXPECT_EQ (p.lineInButton.getToggleState(), s.line) << trace;
        EXPECT_EQ (p.micInButton.getToggleState(), ! s.line) << trace;
        EXPECT_EQ (p.currentDriveParamId(), s.line ? "driveLine" : "driveMic") << trace;
        EXPECT_NEAR (p.driveKnob.getValue(), s.line ? 70.0 : 30.0, 1e-3) << trace;
        EXPECT_EQ (p.driveKnob.colourIndex, s.line ? 3 : 6) << trace;
        EXPECT_EQ (p.impedanceKnob.isEnabled(), ! s.line) << trace;
        EXPECT_EQ (p.impedanceLabel.isEnabled(), ! s.line) << trace;
    }

    // On the Line path the knob drives and resets driveLine alone.
    setFromHost ("input", 1.0f);
    advance (1000);
    gestures().clear();
    dragKnob (p.driveKnob);
    EXPECT_GT (value ("driveLine"), 70.5f);
    EXPECT_EQ (gestures().changes ("driveMic"), 0);
    advance (1000);
    doubleClick (p.driveKnob, p.driveKnob.getLocalBounds().getCentre().toFloat());
    // The reset goes to 0 on driveLine, while driveMic must still hold the 30 it was given at the
    // start.
    EXPECT_FLOAT_EQ (value ("driveLine"), 0.0f);
    EXPECT_FLOAT_EQ (value ("driveMic"), 30.0f);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

// The values of "clipper" are 0 for off, 1 for Practical and 2 for Accurate. Clicking the unlit
// button selects its mode and clicking the lit one returns to 0, so both buttons can be off but
// never both on.
TEST_F (InputStripsTest, ClipModePairSelectsAndTheLitButtonSwitchesOff)
{
    makeStrips();
    auto& p = *panel;
    EXPECT_TRUE (p.practicalButton.getToggleState()); // Practical is the default

    struct Step
    {
        juce::TextButton* clicked;
        float clipper;
    };
    // The order matters, as each row starts from the mode the previous one left. The third click
    // goes from 1 straight to 2, and the single gesture expected below rules out a detour through
    // 0.
    const Step steps[] { { &p.practicalButton, 0.0f }, { &p.practicalButton, 1.0f }, { &p.accurateButton, 2.0f },
                         { &p.accurateButton, 0.0f },  { &p.accurateButton, 2.0f },  { &p.practicalButton, 1.0f } };
    for (const auto& s : steps)
    {
        advance (1000);
        gestures().clear();
        clickCentre (*s.clicked);
        EXPECT_FLOAT_EQ (value ("clipper"), s.clipper) << s.clicked->getButtonText();
        EXPECT_EQ (gestures().begins ("clipper"), 1);
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
        EXPECT_EQ (p.practicalButton.getToggleState(), s.clipper == 1.0f);
        EXPECT_EQ (p.accurateButton.getToggleState(), s.clipper == 2.0f);
    }
}

TEST_F (InputStripsTest, KnobTextsAndTypedImpedance)
{
    makeStrips (1100, 208);
    auto& p = *panel;
    struct Case
    {
        KnobComponent* knob;
        double value;
        const char* text;
    };
    // The rows sit at the edges of the formatting. A gain of 0.04 rounds to zero and loses its
    // plus sign, and 0.004 reads as OFF while 0.6 is rounded up to 1. The filters show Off at 0 Hz
    // for the HPF and at 24000 Hz for the LPF, and an HPF value of 2, below the lowest frequency
    // shown, reads 5 Hz.
    const Case stepped[] {
        { &p.clipGainKnob, 0.04, "0.0 dB" },
        { &p.clipGainKnob, 3.27, "+3.3 dB" },
        { &p.clipGainKnob, -12.0, "-12.0 dB" },
        { &p.driveKnob, 0.004, "OFF" },
        { &p.driveKnob, 0.6, "1" },
        { &p.driveKnob, 100.0, "100" },
        { &p.expansionKnob, 0.004, "OFF" },
        { &p.expansionKnob, 0.6, "1" },
        { &p.expansionKnob, 100.0, "100" },
        { &p.impedanceKnob, 0.0, "Lo" },
        { &p.impedanceKnob, 1.0, "Hi" },
        { &p.hpfKnob, 0.0, "Off" },
        { &p.hpfKnob, 105.0, "105 Hz" },
        { &p.hpfKnob, 2.0, "5 Hz" },
        { &p.lpfKnob, 24000.0, "Off" },
        { &p.lpfKnob, 12000.0, "12000 Hz" },
    };
    for (const auto& c : stepped)
        EXPECT_EQ (c.knob->getTextFromValue (c.value), c.text) << c.value;

    // Typed names ignore case and surrounding spaces, and text that is not recognised counts as
    // Lo.
    EXPECT_EQ (p.impedanceKnob.getValueFromText ("HI"), 1.0);
    EXPECT_EQ (p.impedanceKnob.getValueFromText (" hi "), 1.0);
    EXPECT_EQ (p.impedanceKnob.getValueFromText ("x"), 0.0);

    // In morph mode the same knob runs from 0 to 100 on "impMorph" instead of having two
    // positions. The ends keep the names Lo and Hi, and values between them are percentages.
    p.setImpedanceMorphMode (true);
    for (const auto& [v, text] : { std::pair<double, const char*> { 0.0, "Lo" }, { 50.0, "50%" }, { 100.0, "Hi" } })
        EXPECT_EQ (p.impedanceKnob.getTextFromValue (v), text) << v;

    // Typed into the knob's editor: each applied text is one gesture; "nan" changes nothing.
    struct Typed
    {
        KnobComponent* knob;
        const char* id;
        const char* text;
        float expected;
    };
    // Numbers beyond the range are limited, so 150 and 250 both give 100. Unknown text such as "x"
    // sets the impedance to 0, but "nan" and the infinities are rejected and leave the value
    // alone.
    const Typed typed[] {
        { &p.impedanceKnob, "impMorph", "150", 100.0f },   { &p.impedanceKnob, "impMorph", " hi ", 100.0f },
        { &p.impedanceKnob, "impMorph", "Lo", 0.0f },      { &p.impedanceKnob, "impMorph", "x", 0.0f },
        { &p.impedanceKnob, "impMorph", "25", 25.0f },     { &p.impedanceKnob, "impMorph", "nan", 20.0f },
        { &p.driveKnob, "driveMic", "55", 55.0f },         { &p.driveKnob, "driveMic", "nan", 20.0f },
        { &p.driveKnob, "driveMic", "-inf", 20.0f },       { &p.expansionKnob, "analogExpansion", "250", 100.0f },
        { &p.clipGainKnob, "clipperDrive", "+4.5", 4.5f }, { &p.clipGainKnob, "clipperDrive", "inf", 20.0f },
    };
    for (const auto& [knobPtr, id, text, expected] : typed)
    {
        // Each row starts from 20, which no accepted text in the table produces. An expected value
        // of 20 therefore means that the input was refused, and the gesture count below relies on
        // this.
        setFromHost (id, 20.0f);
        advance (1000);
        auto& knob = *knobPtr;
        // The position of the double-click matters: on the value text it opens the editor, while
        // in the centre of the knob it resets the value.
        doubleClick (knob, knob.valueTextRectLocal().getCentre());
        ASSERT_TRUE (knob.isValueEditorOpen()) << text;
        // Cleared once the editor is open, so only what applying the text causes is counted.
        gestures().clear();
        knob.getValueEditor()->setText (text, true);
        key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_NEAR (value (id), expected, 1e-3) << id << " " << text;
        // Refused text must not even open a gesture, since the host would otherwise see a touch
        // with no change.
        EXPECT_EQ (gestures().begins (id), expected != 20.0f ? 1 : 0) << id << " " << text;
        EXPECT_TRUE (gestures().balanced()) << text << ": " << gestures().problems();
    }
}

// Three rules are checked for each knob: a drag is a single gesture, host changes do not move a
// knob while the user holds it, and a reset is a single gesture that contains its change.
TEST_F (InputStripsTest, EachDragAndResetIsOneGestureAndAHeldKnobIgnoresTheHost)
{
    setFromHost ("driveMic", 40.0f);
    setFromHost ("clipperDrive", 6.0f);
    makeStrips();
    auto& p = *panel;
    struct Case
    {
        KnobComponent* knob;
        const char* id;
        float hostValue;
    };
    const Case cases[] { { &p.driveKnob, "driveMic", 90.0f },
                         { &p.expansionKnob, "analogExpansion", 90.0f },
                         { &p.impedanceKnob, "micImpedance", 0.0f },
                         { &p.clipGainKnob, "clipperDrive", 30.0f } };
    for (const auto& c : cases)
    {
        advance (1000);
        gestures().clear();
        dragKnob (*c.knob, 160.0f);
        EXPECT_EQ (gesturesWithChanges (c.id), 1) << c.id;
        EXPECT_EQ (gestures().begins (c.id), 1) << c.id;
        EXPECT_TRUE (gestures().balanced()) << c.id << ": " << gestures().problems();

        // Held: the host's change does not move the knob.
        advance (1000);
        auto& knob = *c.knob;
        const auto centre = knob.getLocalBounds().getCentre().toFloat();
        press (knob, centre);
        // The small move makes this a drag in progress, not just a pressed button, when the host's
        // value arrives.
        moveTo (knob, centre.translated (0, -5));
        const double held = knob.getValue();
        setFromHost (c.id, c.hostValue);
        EXPECT_EQ (knob.getValue(), held) << c.id;
        release (knob, centre.translated (0, -5));
        // Released, it shows what the host set meanwhile.
        EXPECT_NEAR (knob.getValue(), c.hostValue, 1e-3) << c.id;
    }

    // A double-click reset is one gesture that carries the change.
    for (const auto& c : cases)
    {
        // The value is moved away from 0 first, so that the reset has a change to carry. The
        // impedance has only two positions here, so it takes 1 instead of 12.
        setFromHost (c.id, juce::String (c.id) == "micImpedance" ? 1.0f : 12.0f);
        advance (1000);
        gestures().clear();
        doubleClick (*c.knob, c.knob->getLocalBounds().getCentre().toFloat());
        EXPECT_EQ (gesturesWithChanges (c.id), 1) << c.id;
        EXPECT_NEAR (value (c.id), 0.0f, 1e-4) << c.id;
        EXPECT_TRUE (gestures().balanced()) << c.id << ": " << gestures().problems();
    }
}

// A mute is a flag on the processor, not a parameter, so it may leave neither a gesture nor an
// undo step. What a muted knob looks like depends on editWhileBypassed: when off, the knob is
// disabled; when on, it stays usable and only carries the "visuallyDisabled" property.
TEST_F (InputStripsTest, RightClickMutesFlipFlagsOnly)
{
    // A height of 208 is needed here: at this width the HPF and LPF knobs are hidden at 140 or
    // less and could not be clicked.
    makeStrips (1100, 208);
    auto& p = *panel;
    auto& tp = processor();
    struct Case
    {
        KnobComponent* knob;
        std::atomic<bool>* flag;
    };
    // The first index of cutMute is the filter, 0 for HPF and 1 for LPF; the second is the
    // channel.
    const Case cases[] { { &p.driveKnob, &tp.driveMute },
                         { &p.clipGainKnob, &tp.clipDriveMute },
                         { &p.expansionKnob, &tp.expansionMute },
                         { &p.hpfKnob, &tp.cutMute[0][0] },
                         { &p.lpfKnob, &tp.cutMute[1][0] } };
    for (const bool editable : { false, true })
    {
        tp.editWhileBypassed.store (editable);
        // The setting was stored directly in the processor, so the panel is told to read it again
        // before the clicks.
        p.refreshNlMuteUI();
        p.refreshCutMuteUI();
        for (const auto& c : cases)
        {
            for (const auto mods : { rightClick, ctrlClick })
            {
                const auto trace =
                    c.knob->getName() + (editable ? " editable" : "") + (mods.isCtrlDown() ? " ctrl" : " right");
                // Earlier actions are removed from the history, so canUndo() at the end speaks
                // only for these two clicks.
                tp.undoManager.clearUndoHistory();
                gestures().clear();
                advance (1000);
                clickCentre (*c.knob, mods);
                EXPECT_TRUE (c.flag->load()) << trace;
                EXPECT_EQ (c.knob->isEnabled(), editable) << trace;
                EXPECT_EQ ((bool) c.knob->getProperties()["visuallyDisabled"], editable) << trace;
                // A second right-click still reaches a disabled knob.
                advance (1000);
                clickCentre (*c.knob, mods);
                EXPECT_FALSE (c.flag->load()) << trace;
                EXPECT_TRUE (c.knob->isEnabled()) << trace;
                EXPECT_FALSE ((bool) c.knob->getProperties()["visuallyDisabled"]) << trace;
                EXPECT_TRUE (gestures().all().empty()) << trace;
                EXPECT_FALSE (tp.undoManager.canUndo()) << trace;
            }
        }
    }
    // Two settings x two filter knobs x two kinds of click x two clicks each (mute and unmute)
    // make 16.
    EXPECT_EQ (cutMuteCalls, 16); // the HPF and LPF clicks above
}

TEST_F (InputStripsTest, CutMutesFollowTheEditedChannelAndMonoDisablesExpansion)
{
    makeStrips (1100, 208);
    auto& p = *panel;
    auto& tp = processor();

    // Unlinked with channel B edited: B's filter is muted, A's is not.
    linked = false;
    editedChannel = 1;
    p.refreshCutMuteUI();
    clickCentre (p.hpfKnob, rightClick);
    EXPECT_TRUE (tp.cutMute[0][1].load());
    EXPECT_FALSE (tp.cutMute[0][0].load());
    EXPECT_FALSE (p.hpfKnob.isEnabled());
    EXPECT_EQ (cutMuteCalls, 1);
    editedChannel = 0;
    p.refreshCutMuteUI();
    // The knob shows the mute of the channel being edited. Channel A was never muted, so the knob
    // is enabled again although B's flag is still set.
    EXPECT_TRUE (p.hpfKnob.isEnabled());
    // Linked, channel B's choice does not matter.
    linked = true;
    editedChannel = 1;
    EXPECT_EQ (p.muteChIdx(), 0);

    // The muted channel-B filter reaches the processor through the channel-A parameter.
    tp.cutMute[0][1].store (false);
    setFromHost ("stereoLink", 0.0f);
    setFromHost ("hpfStepB", 200.0f);
    setFromHost ("hpfStep", 200.0f);
    linked = false;
    const float hz = 40.0f;
    float before = 0.0f, after = 0.0f;
    // 40 Hz lies far below the 200 Hz cut, so an active filter lowers it by well over 3 dB. Once
    // the filter is muted the response has to be flat, which shows that the flag reaches the
    // engine and not just the knob.
    tp.eqEngine.computeCutResponse (&before, &hz, 1, 1);
    advance (1000);
    clickCentre (p.hpfKnob, rightClick);
    tp.eqEngine.computeCutResponse (&after, &hz, 1, 1);
    EXPECT_LT (before, -3.0f);
    EXPECT_NEAR (after, 0.0f, 0.1f);

    // Mono: expansion and its label are off whatever edit-while-bypassed says.
    tp.expansionMute.store (true);
    tp.editWhileBypassed.store (true);
    p.setMonoMode (true);
    EXPECT_FALSE (p.expansionKnob.isEnabled());
    EXPECT_FALSE ((bool) p.expansionKnob.getProperties()["visuallyDisabled"]);
    EXPECT_FALSE (p.expansionLabel.isEnabled());
    p.setMonoMode (false);
    // Leaving mono brings back the state that the mute asks for. The label stays disabled because
    // expansion is still muted.
    EXPECT_TRUE (p.expansionKnob.isEnabled());
    EXPECT_TRUE ((bool) p.expansionKnob.getProperties()["visuallyDisabled"]);
    EXPECT_FALSE (p.expansionLabel.isEnabled());
}

// The remaining time is the target minus the count, divided by the sample rate. At 48 kHz, (144000
// - 57600) / 48000 gives 1.8 s. A target of 0 shows the full 3.0 s whatever the count, and a count
// past the target stops at 0.0 instead of going negative. Kind 1 counts on the input button and
// kind 2 on the output button, and the other button is disabled meanwhile.
TEST_F (InputStripsTest, MeasurementCountdownAndCancel)
{
    makeStrips();
    auto& p = *panel;
    auto& tp = processor();
    struct Case
    {
        int kind, count, target;
        const char* inputText;
        const char* outputText;
    };
    const Case cases[] {
        { 1, 57600, 144000, "Cal... 1.8s", "Auto Output" },
        { 2, 48000, 144000, "Auto Input", "Output... 2.0s" },
        { 1, 500, 0, "Cal... 3.0s", "Auto Output" },
        { 1, 200000, 144000, "Cal... 0.0s", "Auto Output" },
    };
    for (const auto& c : cases)
    {
        tp.measureKind.store (c.kind);
        tp.measureCount.store (c.count);
        tp.measureTarget.store (c.target);
        tp.measureState.store (1);
        p.updateMeasurementButtons();
        EXPECT_EQ (p.autoInputButton.getButtonText(), c.inputText);
        EXPECT_EQ (p.autoOutputButton.getButtonText(), c.outputText);
        EXPECT_EQ (p.autoInputButton.isEnabled(), c.kind == 1);
        EXPECT_EQ (p.autoOutputButton.isEnabled(), c.kind == 2);

        // A click on the counting button cancels; the next tick restores both.
        advance (1000);
        clickCentre (c.kind == 1 ? p.autoInputButton : p.autoOutputButton);
        EXPECT_EQ (tp.measureState.load(), 0);
        // The click changes only the processor's state here; the texts and enabled states are
        // checked after this update, which stands in for the panel's timer.
        p.updateMeasurementButtons();
        EXPECT_EQ (p.autoInputButton.getButtonText(), "Auto Input");
        EXPECT_EQ (p.autoOutputButton.getButtonText(), "Auto Output");
        EXPECT_TRUE (p.autoInputButton.isEnabled() && p.autoOutputButton.isEnabled());
    }

    // An idle click starts the measurement of its button (the audio thread restarts the count).
    tp.measureCount.store (0);
    advance (1000);
    clickCentre (p.autoOutputButton);
    EXPECT_EQ (tp.measureState.load(), 1);
    EXPECT_EQ (tp.measureKind.load(), 2);
    p.updateMeasurementButtons();
    EXPECT_EQ (p.autoOutputButton.getButtonText(), "Output... 3.0s");
}

// Both the panel's update and the processor's deferred work can complete a finished measurement.
// Each order is tried, and the input trim must change exactly once in either, so whichever comes
// second has to find nothing left to do.
TEST_F (InputStripsTest, AFinishedMeasurementIsCompletedOnceByWhicheverComesFirst)
{
    for (const bool panelFirst : { true, false })
    {
        makeStrips();
        auto& p = *panel;
        auto& tp = processor();
        // The processor is used for both passes, so any running measurement is stopped and the
        // trim is put back to 0. The later check that the trim moved by more than 1 depends on
        // this.
        tp.cancelMeasurement();
        setFromHost ("inputTrim", 0.0f);
        advance (1000);
        clickCentre (p.autoInputButton);
        ASSERT_EQ (tp.measureState.load(), 1);

        // Three seconds of a sine at -20 dBFS.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        // Three seconds are 144000 samples, or 563 blocks of 256. The limit of 600 leaves some
        // room and still ends the loop if the measurement never finishes.
        for (int block = 0; block < 600 && tp.measureState.load() == 1; ++block)
        {
            // The buffer is filled again for each block because processBlock works in place. The
            // phase runs on across blocks, so the sine has no jumps that would disturb the level.
            for (int i = 0; i < 256; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.1f * (float) std::sin (phase));
            tp.processBlock (buffer, midi);
        }
        // State 2 means that enough audio was measured but the result has not yet been applied,
        // which is the point where the two paths compete.
        ASSERT_EQ (tp.measureState.load(), 2);

        gestures().clear();
        if (panelFirst)
        {
            p.updateMeasurementButtons();
            EXPECT_EQ (p.autoInputButton.getButtonText(), "Auto Input");
            rindle::test::runDeferredWork (tp);
        }
        else
        {
            rindle::test::runDeferredWork (tp);
            p.updateMeasurementButtons();
        }
        // Lets pending messages run before counting, so a late second completion would be noticed.
        pump (50);
        EXPECT_EQ (gestures().changes ("inputTrim"), 1) << panelFirst;
        EXPECT_GT (std::abs (value ("inputTrim")), 1.0f) << panelFirst;
        // The calibrated input goes on to the loudness match.
        p.updateMeasurementButtons();
        EXPECT_TRUE (p.autoOutputButton.getButtonText().startsWith ("Output... ")) << panelFirst;
        EXPECT_FALSE (p.autoInputButton.isEnabled());

        // The follow-on output measurement is still running and must not carry over into the next
        // pass.
        tp.cancelMeasurement();
        panel.reset();
        row.reset();
    }
}

// Positions are given in design pixels for a panel 1100 wide and scaled by W / 1100, while button
// widths also depend on the measured text. The expected values are rebuilt here in the same way,
// so a change to the layout has to be made in both places.
TEST_F (InputStripsTest, PanelLayoutAtEveryScale)
{
    const int widths[] { 825, 1100, 1650, 2200 };
    for (const int W : widths)
    {
        makeStrips (W, 208);
        auto& p = *panel;
        auto u = [W] (double n) { return scaled (W, n); };

        // The font follows the width between 9 and 24: 825 gives 9, 1650 gives 18 and 2200 gives
        // 24.
        const auto font = rindle::playFontFor (p, juce::jlimit (9.0f, 24.0f, 12.0f * (float) W / 1100.0f));
        auto textW = [&font] (const char* t) { return (int) std::ceil (font.getStringWidthFloat (t)); };
        // The padding is what remains of 70 design pixels after the average width of "Mic In" and
        // "Line In". Adding it to the wider text of each pair gives both buttons of that pair the
        // same width.
        const int pad = u (70) - (textW ("Mic In") + textW ("Line In")) / 2;
        const int clipW = juce::jmax (textW ("Practical (0dBFS)"), textW ("Accurate (+30dBu)")) + pad;
        const int autoW = juce::jmax (textW ("Auto Input"), textW ("Auto Output")) + pad;

        EXPECT_EQ (p.driveKnob.getBounds(), juce::Rectangle<int> (u (352), u (26), u (88), u (68))) << W;
        EXPECT_EQ (p.clipGainKnob.getBounds(), juce::Rectangle<int> (u (725), u (26), u (88), u (68))) << W;
        EXPECT_EQ (p.practicalButton.getBounds(), juce::Rectangle<int> (u (836), u (32), clipW, u (28))) << W;
        EXPECT_EQ (p.accurateButton.getBounds(), juce::Rectangle<int> (u (836), u (64), clipW, u (28))) << W;
        EXPECT_EQ (p.autoInputButton.getBounds(),
                   juce::Rectangle<int> (u (130) + (u (110) - autoW) / 2, u (32), autoW, u (28)))
            << W;
        EXPECT_EQ (p.lineInButton.getBounds(), juce::Rectangle<int> (u (248), u (59), u (96), u (38))) << W;
        // The gap is negative because the bounds of the two filter knobs overlap. At width 1100
        // the pair takes 2 x 88 - 22 = 154 pixels and is centred below the clip-mode buttons, with
        // the LPF starting 66 to the right of the HPF.
        const int kw = u (88), gap = -u (22);
        const int x0 = u (836) + clipW / 2 - (gap + 2 * kw) / 2;
        EXPECT_EQ (p.hpfKnob.getBounds(), juce::Rectangle<int> (x0, u (108), kw, u (68))) << W;
        EXPECT_EQ (p.lpfLabel.getBounds(), juce::Rectangle<int> (x0 + kw + gap, u (178), kw, u (16))) << W;
        EXPECT_EQ (p.driveKnob.getTextBoxPosition(), juce::Slider::NoTextBox);

        // HPF and LPF only when the panel is taller than 140 design pixels.
        const int threshold = u (140);
        // Checks both sides of the limit: at width 1100, a height of 140 still hides the filters
        // and 141 shows them.
        for (const int h : { threshold, threshold + 1 })
        {
            p.setSize (W, h);
            for (juce::Component* c :
                 { static_cast<juce::Component*> (&p.hpfKnob), static_cast<juce::Component*> (&p.lpfKnob),
                   static_cast<juce::Component*> (&p.hpfLabel), static_cast<juce::Component*> (&p.lpfLabel) })
                EXPECT_EQ (c->isVisible(), h > threshold) << W << " x " << h;
        }
        panel.reset();
        row.reset();
    }
    // Fixed numbers for the scaling helper itself, since the bounds expected above were calculated
    // with it.
    EXPECT_EQ (scaled (825, 140), 105);
    EXPECT_EQ (scaled (1650, 140), 210);
    EXPECT_EQ (scaled (2200, 140), 280);
    EXPECT_EQ (scaled (1650, 352), 528);
}

TEST_F (InputStripsTest, CornerScrewsSitSeventeenPixelsInWithRadiusEleven)
{
    makeStrips (1100, 104);
    // Everything but the screws hidden, so the corners show only them.
    for (auto* child : panel->getChildren())
        child->setVisible (false);
    const auto image = snapshot (*panel, "input-panel-screws", 1.0f, false);
    const int W = panel->getWidth(), H = panel->getHeight();
    const juce::Point<int> centres[] { { 17, 17 }, { W - 17, 17 }, { 17, H - 17 }, { W - 17, H - 17 } };
    // Each corner is probed at the centre, 10 pixels to the left, and 13 pixels to the left and
    // above. The screws sit 17 pixels in, so the outermost probe is still 4 pixels inside the
    // image.
    for (const auto c : centres)
    {
        EXPECT_GT (image.getPixelAt (c.x, c.y).getAlpha(), 200) << c.x << "," << c.y;
        EXPECT_GT (image.getPixelAt (c.x - 10, c.y).getAlpha(), 0) << c.x << "," << c.y; // inside the 11 px radius
        EXPECT_EQ (image.getPixelAt (c.x - 13, c.y).getAlpha(), 0) << c.x << "," << c.y; // outside it and its shadow
        EXPECT_EQ (image.getPixelAt (c.x, c.y - 13).getAlpha(), 0) << c.x << "," << c.y;
    }
    // The panel paints no background of its own here; if it did, the transparent probes around the
    // screws would fail too.
    EXPECT_EQ (image.getPixelAt (W / 2, H / 2).getAlpha(), 0);
}

TEST_F (InputStripsTest, PanelHelpTargetsAndGesturesOpenWhenThePanelGoesAway)
{
    makeStrips();
    std::unordered_map<juce::Component*, juce::String> map;
    panel->registerHelpTargets (map);
    const auto& texts = HelpTexts::get();
    const std::pair<juce::Component*, const char*> expected[] {
        { &panel->micInButton, "input" },         { &panel->lineInButton, "input" },
        { &panel->driveKnob, "drive" },           { &panel->clipGainKnob, "clipperDrive" },
        { &panel->practicalButton, "clipper" },   { &panel->accurateButton, "clipper" },
        { &panel->impedanceKnob, "impedance" },   { &panel->expansionKnob, "analogExpansion" },
        { &panel->autoInputButton, "autoInput" }, { &panel->autoOutputButton, "autoOutput" },
        { &panel->hpfKnob, "hpfStep" },           { &panel->lpfKnob, "lpfStep" },
    };
    // The size is compared before the loop because operator[] on the map adds an entry for a
    // missing key. Equal sizes also mean that no other component has been registered.
    EXPECT_EQ (map.size(), std::size (expected));
    for (const auto& [component, key] : expected)
        EXPECT_EQ (map[component], texts.at (key)) << key;
    // count() looks the label up without inserting it.
    EXPECT_EQ (map.count (&panel->driveLabel), 0u);

    // The editor closes while the user holds the drive or the clip gain.
    for (const char* id : { "driveMic", "clipperDrive" })
    {
        makeStrips();
        auto& knob = juce::String (id) == "driveMic" ? panel->driveKnob : panel->clipGainKnob;
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        // There is deliberately no release after this: the knob is still held when the panel is
        // destroyed. The host needs an end for every begin, so destroying the panel has to close
        // the gesture.
        press (knob, c);
        moveTo (knob, c.translated (0, -30));
        EXPECT_EQ (gestures().begins (id), 1) << id;
        EXPECT_EQ (gestures().ends (id), 0) << id;
        // The knob reference dangles from here on, so the remaining checks use only the gesture
        // log, which outlives the panel.
        panel.reset();
        EXPECT_EQ (gestures().ends (id), 1) << id;
        EXPECT_TRUE (gestures().balanced()) << id << ": " << gestures().problems();
        row.reset();
    }
}
