// The knob under a real mouse: gestures, right-click, double-click reset, the hold guard, the
// typed-value editor and an owner going away mid-drag.
#include "UiHarness.h"

#include "ui/controls/KnobComponent.h"
#include "ui/controls/UiFunctions.h"

using rindle::KnobComponent;
using rindle::uitest::UiTest;
using Mods = juce::ModifierKeys;

namespace
{
// A knob bound to lfGain (-22..22 dB, default 0) as a panel binds it: attachment, bound
// parameter, the panel's text functions and the double-click default.
struct KnobTest : UiTest
{
    KnobComponent knob { KnobComponent::Standard };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    // Leaves lfGain at 10 dB with an empty gesture log, so a test can tell a reset (0) from no
    // change (10) and counts only the gestures it makes itself.
    void SetUp() override
    {
        UiTest::SetUp();
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor().apvts, "lfGain", knob);
        // After the attachment, which installs the parameter's own text functions.
        knob.textFromValueFunction = [] (double v) { return juce::String (v, 1) + " dB"; };
        // getDoubleValue reads a leading number and gives 0 for text without one, so "12 dB" is 12
        // and "abc" is 0.
        knob.valueFromTextFunction = [] (const juce::String& t) { return t.getDoubleValue(); };
        knob.boundParameter = param();
        rindle::applyDoubleClickDefault (knob, processor().apvts, "lfGain");
        show (knob, { 40, 40, 146, 118 });
        setGain (10.0f);
        gestures().clear();
    }

    void TearDown() override
    {
        // A drag still open must end while the attachment can pass the end on to the parameter.
        // The attachment then goes before the knob it listens to, which lives on as a member of
        // the fixture.
        knob.finishOpenDrag();
        attachment.reset();
        UiTest::TearDown();
    }

    juce::RangedAudioParameter* param() { return processor().apvts.getParameter ("lfGain"); }
    float gain() { return processor().apvts.getRawParameterValue ("lfGain")->load(); }
    // Writes as a host does, not through the knob, so no gesture is logged. setValueNotifyingHost
    // takes a normalised value, hence the conversion from dB.
    void setGain (float db) { param()->setValueNotifyingHost (param()->convertTo0to1 (db)); }

    // Half of the 146 px width and a little above the middle of the 118 px height, which keeps the
    // pointer on the body and off the readout at the bottom.
    juce::Point<float> centre() const { return { 73.0f, 50.0f }; }
    juce::Point<float> readout() const { return knob.valueTextRectLocal().getCentre(); }

    // Double-clicks the readout, because on the body a double-click resets the value instead. The
    // log is cleared last, so later counts cover only what the edit does.
    void openEditor()
    {
        doubleClick (knob, readout());
        ASSERT_TRUE (knob.isValueEditorOpen());
        gestures().clear();
    }
};
} // namespace

TEST_F (KnobTest, DragIsOneBalancedGesture)
{
    drag (knob, centre(), centre() + juce::Point<float> (0, -40));
    EXPECT_GT (gain(), 10.5f);
    EXPECT_EQ (gestures().begins ("lfGain"), 1);
    EXPECT_EQ (gestures().ends ("lfGain"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    EXPECT_NEAR (knob.getValue(), gain(), 1e-4);
}

TEST_F (KnobTest, RightClickAndCtrlClickRunTheActionOnlyAndIgnoreTheirDrag)
{
    // Each press is followed by 40 px of movement, which would raise the gain if the press had
    // also started a drag.
    for (const auto mods : { Mods (Mods::rightButtonModifier), Mods (Mods::leftButtonModifier | Mods::ctrlModifier) })
    {
        int calls = 0;
        knob.onRightClick = [&] { ++calls; };
        gestures().clear();
        drag (knob, centre(), centre() + juce::Point<float> (0, -40), 8, mods);
        EXPECT_EQ (calls, 1);
        EXPECT_FLOAT_EQ (gain(), 10.0f);
        EXPECT_TRUE (gestures().all().empty());
    }
    // Disabled (a muted control) still takes the right-click.
    int calls = 0;
    // The action set in the loop refers to a counter that is gone by now, so it has to be replaced
    // before the next click.
    knob.onRightClick = [&] { ++calls; };
    knob.setEnabled (false);
    click (knob, centre(), Mods::rightButtonModifier);
    EXPECT_EQ (calls, 1);
}

TEST_F (KnobTest, DoubleClickResetsUnlessTheFirstClickWasADrag)
{
    struct Case
    {
        float moved;
        bool resets;
    };
    // The limit lies between 3 and 4 px: a first click that slips 3 px still pairs with the second
    // and resets to 0, while one that moves 4 px counts as a drag and the second click changes
    // nothing.
    for (const auto c : { Case { 0.0f, true }, Case { 3.0f, true }, Case { 4.0f, false } })
    {
        setGain (10.0f);
        // A second's pause keeps this pass's first press from pairing with the last click of the
        // pass before.
        advance (1000);
        gestures().clear();
        drag (knob, centre(), centre() + juce::Point<float> (c.moved, 0.0f), 1);
        // A short drag may itself change the gain, so the case that doesn't reset is compared with
        // this value and not with 10.
        const float afterFirst = gain();
        click (knob, centre());
        if (c.resets)
            EXPECT_FLOAT_EQ (gain(), 0.0f) << c.moved;
        else
            EXPECT_FLOAT_EQ (gain(), afterFirst) << c.moved;
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    }

    // Without a double-click value the body ignores double-clicks.
    knob.setDoubleClickReturnValue (false, 0.0);
    setGain (10.0f);
    advance (1000);
    doubleClick (knob, centre());
    EXPECT_FLOAT_EQ (gain(), 10.0f);
}

TEST_F (KnobTest, AutomationDuringAHoldDoesNotMoveTheKnobAndShowsAfterRelease)
{
    press (knob, centre());
    moveTo (knob, centre() + juce::Point<float> (0, -20));
    // Read after the move, so it is the dragged value and differs from both the starting 10 and
    // the host's -15.
    const double held = knob.getValue();
    setGain (-15.0f); // the host writes while the user holds the knob
    EXPECT_DOUBLE_EQ (knob.getValue(), held);
    // The parameter takes the host's value at once; only the knob's display lags behind it until
    // the release.
    EXPECT_FLOAT_EQ (gain(), -15.0f);
    // Released where the last move ended, so the release adds no movement and the knob goes to
    // -15, not back to the dragged value.
    release (knob, centre() + juce::Point<float> (0, -20));
    EXPECT_NEAR (knob.getValue(), -15.0, 1e-4);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

TEST_F (KnobTest, ValueEditorTextsOnReturn)
{
    struct Case
    {
        const char* text;
        float expected;
    };
    // Blank text and non-finite numbers leave the 10 dB alone; 1e999 belongs there because it
    // overflows to infinity. 1e30 is still finite, so it is applied and clamped to the 22 dB end
    // of the range.
    const Case cases[] = {
        { "", 10.0f },      { "  ", 10.0f },   { "abc", 0.0f },     { "12", 12.0f },
        { "+3.5", 3.5f },   { "nan", 10.0f },  { "inf", 10.0f },    { "-inf", 10.0f },
        { "1e999", 10.0f }, { "1e30", 22.0f }, { "-1e30", -22.0f },
    };
    for (const auto& c : cases)
    {
        setGain (10.0f);
        advance (1000);
        openEditor();
        // The editor shows the bare number without the " dB" of the readout, and all of it is
        // selected, so one backspace empties it.
        EXPECT_EQ (knob.getValueEditor()->getText(), "10.0");
        EXPECT_EQ (knob.getValueEditor()->getHighlightedText(), "10.0");
        // Needed for the "" case, which types nothing: without it Return would find the untouched
        // "10.0".
        key (juce::KeyPress (juce::KeyPress::backspaceKey));
        typeText (c.text);
        key (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_FALSE (knob.isValueEditorOpen()) << c.text;
        EXPECT_FLOAT_EQ (gain(), c.expected) << c.text;
        EXPECT_TRUE (std::isfinite (knob.getValue())) << c.text;
        EXPECT_TRUE (gestures().balanced()) << c.text << ": " << gestures().problems();
        // An expected 10 means that the text was refused, and then not even an empty gesture may
        // be logged. A new case that is accepted must therefore expect some other value.
        const bool applied = c.expected != 10.0f;
        EXPECT_EQ (gestures().begins ("lfGain"), applied ? 1 : 0) << c.text;
    }
}

TEST_F (KnobTest, ValueEditorReturnWithoutTypingAndEscapeChangeNothing)
{
    openEditor();
    // The untouched text is a valid number, yet Return must not write it back as an edit.
    key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (knob.isValueEditorOpen());
    advance (1000);
    openEditor();
    typeText ("5");
    key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (knob.isValueEditorOpen());
    EXPECT_FLOAT_EQ (gain(), 10.0f);
    EXPECT_TRUE (gestures().all().empty());
}

TEST_F (KnobTest, ValueEditorCommitsOnFocusLossAndOnAnOutsideClick)
{
    juce::TextButton other ("other");
    show (other, { 300, 40, 80, 30 });

    openEditor();
    typeText ("-4");
    // Only the focus moves here, with no mouse press, so the commit comes from the focus loss
    // alone.
    focusOn (other);
    EXPECT_FALSE (knob.isValueEditorOpen());
    EXPECT_FLOAT_EQ (gain(), -4.0f);

    advance (1000);
    openEditor();
    typeText ("6");
    // The press that opened the editor is not an outside click.
    EXPECT_TRUE (knob.isValueEditorOpen());
    // A button that refuses the focus leaves it with the editor, so the click below can close it
    // only as an outside click.
    other.setWantsKeyboardFocus (false);
    click (other, { 40, 15 });
    EXPECT_FALSE (knob.isValueEditorOpen());
    EXPECT_FLOAT_EQ (gain(), 6.0f);
    // One begin shows that closing the editor commits the text once, not a second time as it goes
    // away.
    EXPECT_EQ (gestures().begins ("lfGain"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

TEST_F (KnobTest, TheEditorIsNotClosedByClicksInsideIt)
{
    openEditor();
    typeText ("7");
    auto* editor = knob.getValueEditor();
    click (*editor, editor->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE (knob.isValueEditorOpen());
    key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FLOAT_EQ (gain(), 7.0f);
}

namespace
{
// An owner as panels are written: the attachment is declared after the knob, so it goes first.
struct Owner : juce::Component
{
    Owner (juce::AudioProcessorValueTreeState& tree) : attachment (tree, "lfGain", knob) { addAndMakeVisible (knob); }
    // A destructor's body runs before the members are destroyed, so the attachment is still there
    // to pass on the end of the drag.
    ~Owner() override { knob.finishOpenDrag(); }
    void resized() override { knob.setBounds (getLocalBounds()); }

    KnobComponent knob { KnobComponent::Standard };
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;
};
} // namespace

TEST_F (UiTest, ClosingTheWindowMidDragLeavesNoGestureOpen)
{
    auto owner = std::make_unique<Owner> (processor().apvts);
    show (*owner, { 0, 0, 146, 118 });
    gestures().clear();
    press (owner->knob, { 73, 50 });
    moveTo (owner->knob, { 73, 20 });
    EXPECT_EQ (gestures().begins ("lfGain"), 1);
    // No release is ever sent: the window and then the owner go while the button is down, and the
    // gesture begun by the press must still get its end.
    closeWindow();
    owner.reset();
    EXPECT_EQ (gestures().ends ("lfGain"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

namespace
{
// Opens an inline editor from its own mouseDown, as the curve view and drag fields do: the
// same press then reaches the desktop's listeners, the new dismisser among them.
struct OpensOnPress : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override
    {
        addAndMakeVisible (editor);
        editor.setBounds (0, 0, 60, 20);
        // Created in the middle of the press, so the dismisser is already listening when that same
        // press reaches the desktop's listeners.
        dismisser = std::make_unique<rindle::ValueEditorDismisser> (editor, [this] { ++outsideClicks; });
    }
    juce::TextEditor editor;
    // Declared after the editor it is given, so it is destroyed first.
    std::unique_ptr<rindle::ValueEditorDismisser> dismisser;
    int outsideClicks = 0;
};
} // namespace

TEST_F (UiTest, TheDismisserIgnoresThePressThatOpenedItsEditor)
{
    OpensOnPress opener;
    juce::Component elsewhere;
    show (opener, { 10, 10, 100, 60 });
    show (elsewhere, { 200, 10, 100, 60 });
    // (80, 40) lies outside the editor's 60 x 20 corner, so a test of the position alone would
    // count this press as an outside click.
    click (opener, { 80, 40 });
    EXPECT_EQ (opener.outsideClicks, 0);
    click (elsewhere, { 50, 30 });
    EXPECT_EQ (opener.outsideClicks, 1);
    // A press inside the editor is not an outside click.
    click (opener.editor, { 30, 10 });
    EXPECT_EQ (opener.outsideClicks, 1);
}
