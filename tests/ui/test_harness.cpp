// The harness itself: a click reaches a button through the window's peer, a drag on a slider
// bound to a parameter is one balanced gesture, and a snapshot lands on disk.
#include "UiHarness.h"

using rindle::uitest::UiTest;

TEST_F (UiTest, ClickDragAndSnapshotGoThroughTheRealWindow)
{
    juce::TextButton button ("Press");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor().apvts, "inputTrim", slider);

    show (button, { 20, 20, 120, 40 });
    show (slider, { 20, 100, 300, 30 });

    click (button, { 60, 20 });
    EXPECT_EQ (clicks, 1);
    // A press elsewhere followed by a release over the button is not a click.
    press (slider, { 10, 15 }, juce::ModifierKeys::rightButtonModifier);
    release (button, { 60, 20 });
    EXPECT_EQ (clicks, 1);

    gestures().clear();
    const float before = processor().apvts.getRawParameterValue ("inputTrim")->load();
    drag (slider, { 150, 15 }, { 250, 15 });
    const float after = processor().apvts.getRawParameterValue ("inputTrim")->load();
    EXPECT_GT (after, before + 5.0f);
    EXPECT_EQ (gestures().begins ("inputTrim"), 1);
    EXPECT_EQ (gestures().ends ("inputTrim"), 1);
    EXPECT_GT (gestures().changes ("inputTrim"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();

    // A change made outside any gesture is reported.
    processor().apvts.getParameter ("outputTrim")->setValueNotifyingHost (0.7f);
    EXPECT_FALSE (gestures().balanced());

    const auto image = snapshot (window(), "harness-window", 2.0f);
    EXPECT_EQ (image.getWidth(), 2200);
    EXPECT_TRUE (rindle::uitest::snapshotFolder().getChildFile ("harness-window.png").existsAsFile());
}

TEST_F (UiTest, KeysReachTheFocusedEditor)
{
    juce::TextEditor editor;
    show (editor, { 20, 20, 200, 30 });
    focusOn (editor);
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    typeText ("12.5");
    EXPECT_EQ (editor.getText(), "12.5");
    key (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (editor.getText(), "12.");
}

TEST_F (UiTest, WarpPointerMovesTheRealPointer)
{
    juce::Component target;
    show (target, { 100, 50, 200, 100 });
    warpPointer (target, { 30, 40 });
    EXPECT_EQ (juce::Desktop::getMousePosition(), target.localPointToGlobal (juce::Point<int> (30, 40)));
}
