// The trim and meter row: the Unity cycle and its writes, "Unity > Clip", the reference
// calibration text, trim and readout texts, the meters' smoothing and peak mode, layout, help
// targets and a trim held while the row goes away.
#include "InputStripsFixture.h"

#include "ui/controls/HelpTexts.h"

#include <cmath>
#include <limits>

using juce::ModifierKeys;
using rindle::uitest::InputStripsTest;

namespace
{
const ModifierKeys rightClick (ModifierKeys::rightButtonModifier);
const ModifierKeys ctrlClick (ModifierKeys::leftButtonModifier | ModifierKeys::ctrlModifier);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST_F (InputStripsTest, UnityCycleWritesEachParameterInItsOwnGesture)
{
    struct Case
    {
        // The starting flags, set from the host before the click. A step of +1 is a plain click
        // and -1 a step back. End state 0 is off, 1 is Unity and 2 is Ref Cal.
        bool refCal, unityGain;
        int step;
        const char* expectedWrites;
        int endState;
    };
    // The order of the writes is part of the check. The mode being left is cleared before the new
    // one is set: from Unity a plain click writes unityGain=0 and then refCal=1, so both flags are
    // not on together halfway through. Reaching off also clears unityToClip, while the moves into
    // Unity or Ref Cal leave it alone.
    const Case cases[] {
        { false, false, +1, "refCal=0 unityGain=1", 1 },
        { false, true, +1, "unityGain=0 refCal=1", 2 },
        { true, false, +1, "refCal=0 unityGain=0 unityToClip=0", 0 },
        { true, true, +1, "refCal=0 unityGain=0 unityToClip=0", 0 }, // both on (automation) is Ref Cal
        { false, false, -1, "unityGain=0 refCal=1", 2 },
        { false, true, -1, "refCal=0 unityGain=0 unityToClip=0", 0 },
        { true, false, -1, "refCal=0 unityGain=1", 1 },
    };
    makeStrips();
    for (const auto& c : cases)
    {
        // The step back comes from the right button and from Ctrl alike.
        for (const auto mods :
             c.step > 0 ? std::vector<ModifierKeys> { {} } : std::vector<ModifierKeys> { rightClick, ctrlClick })
        {
            setFromHost ("refCal", c.refCal ? 1.0f : 0.0f);
            setFromHost ("unityGain", c.unityGain ? 1.0f : 0.0f);
            advance (1000);
            // Cleared after the host has set the flags, so that writes() and the gesture counts
            // below cover the click alone.
            gestures().clear();
            clickCentre (row->unityButton, mods);

            const auto trace = juce::String (c.refCal ? "refCal " : "") + (c.unityGain ? "unity " : "") + "step "
                + juce::String (c.step) + (mods.isCtrlDown() ? " ctrl" : "");
            EXPECT_EQ (writes().joinIntoString (" "), c.expectedWrites) << trace;
            // The expected text has one token per write, so "refCal=0 unityGain=0 unityToClip=0"
            // asks for three begins. One gesture wrapped around all three writes would fail here.
            EXPECT_EQ (gestures().total (rindle::uitest::GestureRecorder::Kind::begin),
                       juce::StringArray::fromTokens (c.expectedWrites, " ", "").size())
                << trace;
            EXPECT_TRUE (gestures().balanced()) << trace << ": " << gestures().problems();
            EXPECT_EQ (row->currentUnityState(), c.endState) << trace;
            // The button is lit in both Unity and Ref Cal, so only its text tells the two apart.
            EXPECT_EQ (row->unityButton.getToggleState(), c.endState != 0) << trace;
            EXPECT_EQ (row->unityButton.getButtonText(), c.endState == 2 ? "Ref Cal" : "Unity") << trace;
        }
    }

    // Three clicks from Off come back to Off.
    setFromHost ("refCal", 0.0f);
    setFromHost ("unityGain", 0.0f);
    // Only the end state counts here, so the gestures are not cleared: the clicks go 0 to 1, 1 to
    // 2 and 2 to 0.
    for (int i = 0; i < 3; ++i)
    {
        advance (1000);
        clickCentre (row->unityButton);
    }
    EXPECT_EQ (row->currentUnityState(), 0);
}

TEST_F (InputStripsTest, UnityToClipSetsTheFlagFirstAndLightsUnity)
{
    makeStrips();
    // Whatever reacts to the switch finds the flag already set.
    struct FlagWatch : juce::AudioProcessorListener
    {
        rindle::TamselProcessor& p;
        // seen counts the changes of unityToClip and seenSet those that found the flag already
        // true. Both must be 1 after the click; a flag raised after the write would leave seenSet
        // at 0.
        int seen = 0, seenSet = 0;
        explicit FlagWatch (rindle::TamselProcessor& proc) : p (proc) { p.addListener (this); }
        // The processor holds a plain pointer to this listener, so it has to be removed before the
        // local object dies at the end of the test.
        ~FlagWatch() override { p.removeListener (this); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            // The callback gives only an index, and the base parameter class has no paramID, hence
            // the cast. A parameter without an ID gives null and is skipped.
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p.getParameters()[index]);
                withId != nullptr && withId->paramID == "unityToClip")
            {
                ++seen;
                // Read inside the callback, because the flag is down again by the time the click
                // has been handled.
                seenSet += p.unityToClipUserToggled.load() ? 1 : 0;
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } watch (processor());

    clickCentre (row->unityToClipButton);
    EXPECT_EQ (watch.seen, 1);
    EXPECT_EQ (watch.seenSet, 1);
    // Limited to these two IDs, since the clipper drive may change as well and is checked on its
    // own below.
    EXPECT_EQ (writes ({ "unityToClip", "unityGain" }).joinIntoString (" "), "unityToClip=1 unityGain=1");
    for (const char* id : { "unityToClip", "unityGain" })
        EXPECT_EQ (gesturesWithChanges (id), 1) << id;
    // The clipper drive that follows the trim is the processor's own change: no gesture.
    EXPECT_EQ (gestures().begins ("clipperDrive"), 0);
    EXPECT_TRUE (row->unityToClipButton.getToggleState());
    EXPECT_TRUE (row->unityButton.getToggleState());
    EXPECT_FALSE (processor().unityToClipUserToggled.load()); // the panel took it

    advance (1000);
    gestures().clear();
    clickCentre (row->unityToClipButton);
    // Switching the clip mode off is a single write. It does not undo the unityGain that switching
    // it on had set, so Unity stays lit.
    EXPECT_EQ (writes().joinIntoString (" "), "unityToClip=0");
    EXPECT_FALSE (row->unityToClipButton.getToggleState());
    EXPECT_GT (value ("unityGain"), 0.5f);
    EXPECT_TRUE (row->unityButton.getToggleState());

    // A change from elsewhere shows without a click.
    setFromHost ("unityToClip", 1.0f);
    EXPECT_TRUE (row->unityToClipButton.getToggleState());
}

TEST_F (InputStripsTest, RefCalTextFollowsTheOffsetOnlyAfterADriftOfAtLeastATwentieth)
{
    makeStrips();
    setFromHost ("refCal", 1.0f);
    struct Step
    {
        float offset;
        const char* text;
    };
    // The steps build on each other, because each offset is compared with the one last shown. 6.27
    // would round to +6.3, but it is only 0.03 away from 6.24, so the text stays at +6.2. An
    // offset of 0.04 is too near zero to be shown, and one that is not a number leaves the plain
    // name.
    const Step steps[] {
        { 0.04f, "Ref Cal" },         { 6.24f, "Ref Cal (+6.2)" }, { 6.27f, "Ref Cal (+6.2)" }, // a drift of 0.03
        { -3.04f, "Ref Cal (-3.0)" }, { -3.0f, "Ref Cal (-3.0)" }, { 0.04f, "Ref Cal" },        { kNaN, "Ref Cal" },
    };
    for (const auto& s : steps)
    {
        processor().refCalInDb.store (s.offset);
        pump (120); // a few ticks of the row's timer
        EXPECT_EQ (row->unityButton.getButtonText(), s.text) << s.offset;
    }
    EXPECT_EQ (row->unityButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffda2c35));
    setFromHost ("refCal", 0.0f);
    EXPECT_EQ (row->unityButton.getButtonText(), "Unity");
}

TEST_F (InputStripsTest, TrimAndReadoutTexts)
{
    makeStrips();
    // A value that rounds to zero carries no sign, so -0.04 must not read "-0.0 dB". From 0.06,
    // which rounds to 0.1, positive values get a plus.
    const std::pair<float, const char*> trims[] {
        { 0.04f, "0.0 dB" }, { -0.04f, "0.0 dB" }, { 0.06f, "+0.1 dB" }, { -6.0f, "-6.0 dB" }, { 36.0f, "+36.0 dB" },
    };
    for (const auto& [db, text] : trims)
    {
        setFromHost ("outputTrim", db);
        EXPECT_EQ (row->outputTrimKnob.getTextFromValue (row->outputTrimKnob.getValue()), text) << db;
    }

    // The readout is held between -80.0 and +24.0: -100 reads as the floor and 30 as the ceiling.
    // -79.95 already counts as the floor, while -79.9 is shown as it is. Positive infinity also
    // reads as the floor, not as the ceiling.
    const std::pair<float, const char*> readouts[] {
        { -79.95f, "-80.0" }, { -100.0f, "-80.0" }, { -79.9f, "-79.9" }, { kNaN, "-80.0" },  { kInf, "-80.0" },
        { -kInf, "-80.0" },   { 3.2f, "+3.2" },     { -18.0f, "-18.0" }, { 24.0f, "+24.0" }, { 30.0f, "+24.0" },
    };
    for (const auto& [db, text] : readouts)
        EXPECT_EQ (TrimMeterRow::readoutText (db), text) << db;
}

TEST_F (InputStripsTest, LevelReadoutsSmoothAndRecoverFromReadingsThatAreNotFinite)
{
    makeStrips();
    auto setLevels = [this] (float a, float b)
    {
        processor().inputMeter.rmsDb[0].store (a);
        processor().inputMeter.rmsDb[1].store (b);
    };

    setLevels (-20.0f, -30.0f); // the louder channel counts
    // The values fit a start at -80 where each update keeps about 0.083 of the distance to the
    // target of -20: 60 dB shrinks to 4.98, then 0.41, then 0.03.
    for (const float expected : { -24.98f, -20.41f, -20.03f })
    {
        row->updateMeters();
        EXPECT_NEAR (row->getSmoothedInDb(), expected, 0.006f);
    }
    // The labels are refreshed by a call of their own, separate from the smoothing step. The
    // smoothed -20.03 then rounds to -20.0, and the output meter, which was given no level, reads
    // the floor.
    row->updateNumberLabels();
    EXPECT_EQ (row->inReadout.getText(), "-20.0");
    EXPECT_EQ (row->outReadout.getText(), "-80.0");

    // A reading that is not finite shows silence and does not stay in the smoothing.
    setLevels (kNaN, kNaN);
    row->updateMeters();
    // Checked after a single update. A NaN that got into the running value would make every later
    // result NaN too, whatever the meter read next.
    EXPECT_TRUE (std::isfinite (row->getSmoothedInDb()));
    for (int i = 0; i < 4; ++i)
        row->updateMeters();
    row->updateNumberLabels();
    EXPECT_EQ (row->inReadout.getText(), "-80.0");
    // One bad channel must not hide the good one: the finite -10 is what the readout settles on.
    setLevels (kNaN, -10.0f);
    for (int i = 0; i < 10; ++i)
        row->updateMeters();
    row->updateNumberLabels();
    EXPECT_EQ (row->inReadout.getText(), "-10.0");
    setLevels (kInf, kInf);
    for (int i = 0; i < 10; ++i)
        row->updateMeters();
    row->updateNumberLabels();
    EXPECT_EQ (row->inReadout.getText(), "-80.0");
}

TEST_F (InputStripsTest, PeakModeShowsTheLouderHeldPeak)
{
    makeStrips();
    processor().inputMeter.peakDb[0].store (-12.0f);
    processor().inputMeter.peakDb[1].store (-6.0f);
    processor().outputMeter.peakDb[0].store (kNaN);
    processor().outputMeter.peakDb[1].store (-80.0f);
    // An RMS level far from the peaks, so that the readout shows which of the two sources it uses.
    processor().inputMeter.rmsDb[0].store (-30.0f);

    // No meter update follows, so the switch itself has to refresh both readouts. The output pairs
    // NaN with -80, which must come out as the floor.
    row->setMeterMode (true);
    EXPECT_TRUE (row->isPeakMode());
    EXPECT_EQ (row->inLedMeter.displayMode, 1);
    EXPECT_EQ (row->outLedMeter.displayMode, 1);
    EXPECT_EQ (row->inReadout.getText(), "-6.0");
    EXPECT_EQ (row->outReadout.getText(), "-80.0");

    row->setMeterMode (false);
    EXPECT_EQ (row->inLedMeter.displayMode, 0);
    EXPECT_NE (row->inReadout.getText(), "-6.0"); // the smoothed level again
}

TEST_F (InputStripsTest, RowLayoutAtEveryScale)
{
    struct Case
    {
        int width;
        juce::Rectangle<int> trim;
    };
    // At 1100 the sizes are unscaled. 825 is three quarters of that: 22 gives 16.5, held as 16,
    // and 5 gives 3.75, held as 4.
    const Case cases[] {
        { 825, { 16, 4, 51, 51 } },
        { 1100, { 22, 5, 68, 68 } },
        { 1650, { 33, 8, 102, 102 } },
        { 2200, { 44, 10, 136, 136 } },
    };
    for (const auto& c : cases)
    {
        makeStrips (c.width);
        const int W = c.width, H = row->getHeight();
        // Each length is scaled and rounded by itself, so the sums below must stay split into the
        // same parts. At 825 the parts 22, 68 and 8 give 16 + 51 + 6 = 73, while their sum of 98
        // scales to 73.5.
        auto r = [W] (double v) { return scaled (W, v); };
        EXPECT_EQ (row->inputTrimKnob.getBounds(), c.trim) << W;
        // The output knob mirrors the input knob: at 1100 the input ends at 90, so the output
        // starts at 1010 and leaves the same margin of 22.
        EXPECT_EQ (row->outputTrimKnob.getBounds(), c.trim.withX (W - c.trim.getRight())) << W;

        // The buttons' width from the text-button font at the button height.
        const auto font = window().lookAndFeel.getTextButtonFont (row->unityButton, r (28));
        auto textW = [&font] (const char* t) { return (int) std::ceil (font.getStringWidthFloat (t)); };
        // The widest of the three texts sets the width for both buttons, with a long offset
        // standing for Ref Cal, so a changing label does not move the layout.
        const int bw = juce::jmax (textW ("Unity"), textW ("Unity > Clip"), textW ("Ref Cal (-36.0)")) + r (70)
            - (textW ("Mic In") + textW ("Line In")) / 2;
        const int bx = (W - bw) / 2, by = (H - (r (6) + 2 * r (28))) / 2;
        EXPECT_EQ (row->unityButton.getBounds(), juce::Rectangle<int> (bx, by, bw, r (28))) << W;
        EXPECT_EQ (row->unityToClipButton.getBounds(), juce::Rectangle<int> (bx, by + r (28) + r (6), bw, r (28))) << W;

        const int inLabelX = r (22) + r (68) + r (8);
        // Counted from the right edge to the label's left side: at 1100 this is 1100 - 22 - 68 - 8
        // - 36 = 966. The readout starts 8 further left and is 16 wider, which keeps it centred
        // under the label.
        const int outLabelX = W - r (22) - r (68) - r (8) - r (36);
        EXPECT_EQ (row->inLabel.getBounds(), juce::Rectangle<int> (inLabelX, r (20), r (36), r (18))) << W;
        EXPECT_EQ (row->outReadout.getBounds(),
                   juce::Rectangle<int> (outLabelX - r (8), r (40), r (36) + r (16), r (16)))
            << W;
        const int meterX = inLabelX + r (36) + r (4);
        EXPECT_EQ (row->inLedMeter.getBounds(), juce::Rectangle<int> (meterX, r (8), bx - r (22) - meterX, H - r (16)))
            << W;
        EXPECT_EQ (row->outLedMeter.getBounds(),
                   juce::Rectangle<int> (bx + bw + r (22), r (8), outLabelX - r (4) - (bx + bw + r (22)), H - r (16)))
            << W;
        // The meters get whatever the buttons leave over, and the button width depends on the
        // font, so the remainder could shrink to nothing.
        EXPECT_GT (row->outLedMeter.getWidth(), 0) << W;
        EXPECT_EQ (row->inputTrimKnob.getTextBoxPosition(), juce::Slider::NoTextBox);

        panel.reset();
        row.reset();
    }
}

TEST_F (InputStripsTest, RowHelpTargetsAndATrimHeldWhileTheRowGoesAway)
{
    makeStrips();
    std::unordered_map<juce::Component*, juce::String> map;
    // An entry that already exists must be replaced, which an insert that keeps existing keys
    // would not do.
    map[&row->unityButton] = "old";
    row->registerHelpTargets (map);
    // Counted before the lookups below, since operator[] would add any missing key and hide a
    // target that was not registered.
    EXPECT_EQ (map.size(), 4u);
    const auto& texts = HelpTexts::get();
    EXPECT_EQ (map[&row->inputTrimKnob], texts.at ("inputTrim"));
    EXPECT_EQ (map[&row->outputTrimKnob], texts.at ("outputTrim"));
    EXPECT_EQ (map[&row->unityButton], texts.at ("unityGain"));
    EXPECT_EQ (map[&row->unityToClipButton], texts.at ("unityToClip"));

    // A drag, a double-click reset and a typed value: each one balanced gesture.
    dragKnob (row->inputTrimKnob);
    EXPECT_GT (value ("inputTrim"), 0.5f);
    EXPECT_EQ (gesturesWithChanges ("inputTrim"), 1);
    advance (1000);
    doubleClick (row->inputTrimKnob, row->inputTrimKnob.getLocalBounds().getCentre().toFloat());
    EXPECT_FLOAT_EQ (value ("inputTrim"), 0.0f);
    // The count runs on from the drag, so the double-click adds exactly one gesture that changes
    // the value, although it consists of two presses.
    EXPECT_EQ (gesturesWithChanges ("inputTrim"), 2);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // The editor closes while the user holds the output trim.
    gestures().clear();
    auto& knob = row->outputTrimKnob;
    const auto c = knob.getLocalBounds().getCentre().toFloat();
    press (knob, c);
    moveTo (knob, c.translated (0, -30));
    EXPECT_EQ (gestures().begins ("outputTrim"), 1);
    // The mouse is still down, so the end of the gesture can only come from tearing down the row.
    // The knob reference dangles from here on, and only the recorder may be asked.
    row.reset();
    EXPECT_EQ (gestures().ends ("outputTrim"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}
