// The bars' small controls driven through the window: slide-toggle clicks and callbacks, the
// flash button, the click-only combo box and the drag-value field on a real parameter.
#include "UiHarness.h"

#include "ui/controls/ClickComboBox.h"
#include "ui/controls/DragValue.h"
#include "ui/controls/FlashButton.h"
#include "ui/controls/SlideToggle.h"

using rindle::uitest::UiTest;

namespace
{
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
// Ctrl with the left button is expected to act like the right button in the toggle and drag-value
// tests below.
const auto ctrlLeft = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
} // namespace

// The three callbacks are added one after another without removing the earlier ones, so each stage
// also checks that the more specific callback replaces the others instead of running beside them.
TEST_F (UiTest, SlideToggleReportsTheClickedPositionThroughExactlyOneCallback)
{
    SlideToggle toggle;
    show (toggle, { 100, 100, 60, 28 });

    juce::StringArray calls;
    toggle.onClick = [&] { calls.add ("click"); };
    // The toggle is 60 px wide: 29 is the last pixel of the left half, 30 the first of the right,
    // 59 the last of all. The first two clicks are close enough in time and place to count as a
    // double-click, and both must still be reported.
    for (float x : { 29.0f, 30.0f, 59.0f })
        click (toggle, { x, 14 });
    EXPECT_EQ (calls.joinIntoString (" "), "click click click") << "only onClick: the position is ignored";

    calls.clear();
    toggle.onPositionClick = [&] (int p) { calls.add ("pos" + juce::String (p)); };
    for (float x : { 29.0f, 30.0f, 59.0f })
        click (toggle, { x, 14 });
    EXPECT_EQ (calls.joinIntoString (" "), "pos0 pos1 pos1");

    calls.clear();
    toggle.onPositionClickStep = [&] (int p, int step)
    { calls.add ("step" + juce::String (p) + "/" + juce::String (step)); };
    // The step is a direction: 1 for a plain left click, -1 for the right button or ctrl-left. The
    // position comes from the half that was hit, independent of the button.
    click (toggle, { 10, 14 });
    click (toggle, { 50, 14 }, rightButton);
    click (toggle, { 50, 14 }, ctrlLeft);
    EXPECT_EQ (calls.joinIntoString (" "), "step0/1 step1/-1 step1/-1");
    EXPECT_EQ (toggle.getPosition(), 0) << "the toggle never moves itself";

    calls.clear();
    toggle.getProperties().set ("visuallyDisabled", true);
    click (toggle, { 10, 14 });
    EXPECT_EQ (calls.size(), 1) << "drawn greyed but still usable";
    // `calls` is not cleared here, so a size of still 1 means the disabled click added nothing.
    toggle.setEnabled (false);
    click (toggle, { 10, 14 });
    EXPECT_EQ (calls.size(), 1) << "a disabled toggle runs nothing";
}

TEST_F (UiTest, FlashButtonFlashesOnEveryClickAndStillRunsItsAction)
{
    rindle::FlashButton button ("A > B");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    show (button, { 100, 100, 45, 28 });

    click (button, { 20, 14 });
    EXPECT_EQ (clicks, 1);
    EXPECT_TRUE (button.isFlashing());
    EXPECT_GE (button.getFlashLevel(), 0.9f); // a timer tick may already have run
    // Waits at most about 3 s (300 rounds of 10 ms) and stops as soon as the flash ends, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 300 && button.isFlashing(); ++i)
        pump (10);
    EXPECT_FALSE (button.isFlashing()) << "the flash fades out on its own timer";
    EXPECT_EQ (button.getFlashLevel(), 0.0f);

    // A click during a flash restarts it (the fade itself is counted in the unit tests).
    advance (1000);
    click (button, { 20, 14 });
    // Ticks by hand instead of waiting. 0.75 after five ticks works out at 0.05 a tick from 1.0,
    // and the tolerance of 0.06 leaves room for one real timer tick in between.
    for (int i = 0; i < 5; ++i)
        button.flashTick();
    EXPECT_NEAR (button.getFlashLevel(), 0.75f, 0.06f);
    advance (1000); // two separate clicks, not a double-click
    click (button, { 20, 14 });
    EXPECT_GE (button.getFlashLevel(), 0.9f);
    EXPECT_EQ (clicks, 3);
}

TEST_F (UiTest, ClickComboBoxNeverOpensItsListWhileItHasAClickAction)
{
    rindle::ClickComboBox box;
    box.addItem ("one", 1);
    box.addItem ("two", 2);
    box.addItem ("three", 3);
    // The middle item is chosen so that a step in either direction would be visible.
    box.setSelectedId (2, juce::dontSendNotification);
    int clicks = 0, changes = 0;
    box.onClick = [&] { ++clicks; };
    box.onChange = [&] { ++changes; };
    show (box, { 100, 100, 200, 28 });

    // One click on the text part and one near the right end of the 200 px box; neither may open
    // the list.
    click (box, { 40, 14 });
    click (box, { 190, 14 });
    EXPECT_EQ (clicks, 2);
    EXPECT_FALSE (box.isPopupActive());

    // Keys go to the focused component, so without this the key checks would pass without testing
    // the box.
    focusOn (box);
    for (auto k : { juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::returnKey })
        key (juce::KeyPress (k));
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -1.0f;
    // The harness has no wheel helper, so the event goes straight to the peer in window
    // coordinates: the box at (100, 100) plus (40, 14).
    window().getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 140, 114 },
                                          juce::Time::currentTimeMillis(), wheel);
    pump (20);
    EXPECT_EQ (box.getSelectedId(), 2) << "wheel and keys leave the item";
    // Down followed by up would restore the item and hide a change from the check above; the
    // counter would still show it.
    EXPECT_EQ (changes, 0);

    // Without the action it is the framework's own combo box.
    box.onClick = nullptr;
    click (box, { 40, 14 });
    pump (50);
    EXPECT_TRUE (box.isPopupActive());
    // The list is closed and its messages run before `box` goes out of scope at the end of the
    // test.
    box.hidePopup();
    pump (20);
}

//==================================================================================================

namespace
{
/** A drag-value field on the LECF parameter (0 .. 10, one decimal), 84 x 28 at 100 %. */
class DragValueTest : public UiTest
{
protected:
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<rindle::DragValue> field;

    void SetUp() override
    {
        // The base comes first: processor() and window() dereference what it creates.
        UiTest::SetUp();
        param = processor().apvts.getParameter ("lecfFreq");
        // On failure gtest skips the test body but still runs TearDown(), which copes with an
        // empty field.
        ASSERT_NE (param, nullptr);
        field = std::make_unique<rindle::DragValue> (*param, "LECF", juce::Colour (0xff4caf50), 1);
        field->fontHeight = 14.0f;
        field->typeface = window().lookAndFeel.playTypeface;
        show (*field, { 200, 300, 84, 28 });
    }

    void TearDown() override
    {
        // The field refers to a parameter owned by the processor, and its destructor may still end
        // a gesture on it, so it must go before the base destroys processor and recorder.
        field.reset();
        UiTest::TearDown();
    }

    float real() const { return param->convertFrom0to1 (param->getValue()); }
    // Notifies listeners without a gesture, which the recorder would report as a fault. Tests that
    // check gestures therefore clear the recorder after calling this.
    void setReal (float v) { param->setValueNotifyingHost (param->convertTo0to1 (v)); }
};
} // namespace

TEST_F (DragValueTest, DragsFollowTheDominantAxisTwoHundredPixelsForTheRange)
{
    struct Case
    {
        juce::Point<float> move; // right and down
        float expected;
    };
    const juce::Point<float> start { 40, 14 };
    // 200 px span the range of 10, so a pixel is worth 0.05, with right and up counting as
    // positive. (100, -20) follows x alone: 100 px give 5. The tie (50, -50) counts once, giving
    // 2.5 and not 5. 300 px would give 15 and stops at 10; -60 px would give -3 and stops at 0.
    for (const auto& c : { Case { { 0, -100 }, 5.0f }, Case { { 100, -20 }, 5.0f }, Case { { 50, -50 }, 2.5f },
                           Case { { 0, -300 }, 10.0f }, Case { { -60, 10 }, 0.0f } })
    {
        setReal (0.0f);
        gestures().clear();
        drag (*field, start, start + c.move, 10);
        EXPECT_NEAR (real(), c.expected, 1e-3f) << c.move.toString();
        EXPECT_EQ (gestures().begins ("lecfFreq"), 1);
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    }
}

TEST_F (DragValueTest, DoubleClickResetsOnlyWhenNeitherPressMoved)
{
    // The place matters: a double-click on the caption resets the value, while one on valueArea()
    // opens the text editor, as the tests further down use it.
    const juce::Point<float> caption { 12, 14 };
    struct Case
    {
        float firstMove, secondMove;
        bool resets;
    };
    // The limit lies between 3 and 4 px: a press that moved 3 px still counts as unmoved, one that
    // moved 4 px does not, whichever of the two presses it was.
    for (const auto& c : { Case { 0, 0, true }, Case { 3, 0, true }, Case { 4, 0, false }, Case { 0, 4, false } })
    {
        advance (1000);
        // Two clicks that are not a double-click clear the drag history first.
        click (*field, caption);
        advance (1000);
        click (*field, caption);
        advance (1000);

        setReal (5.0f);
        press (*field, caption);
        moveTo (*field, caption + juce::Point<float> (c.firstMove, 0));
        release (*field, caption + juce::Point<float> (c.firstMove, 0));
        // Undoes what the first press may have dragged, so the end value tells the outcomes apart:
        // 0 after a reset, otherwise 5, or about 5.2 when the second press moved 4 px (4 x 0.05).
        setReal (5.0f);
        press (*field, caption);
        moveTo (*field, caption + juce::Point<float> (c.secondMove, 0));
        release (*field, caption + juce::Point<float> (c.secondMove, 0));
        pump (20);
        // A press that moved also dragged the value a little.
        if (c.resets)
            EXPECT_NEAR (real(), 0.0f, 1e-3f) << c.firstMove << " / " << c.secondMove;
        else
            EXPECT_GT (real(), 4.9f) << c.firstMove << " / " << c.secondMove;
    }
}

TEST_F (DragValueTest, TypedValuesCommitOnReturnAndNothingUnreadableGetsThrough)
{
    const auto valueArea = field->valueArea().toFloat().getCentre();
    struct Case
    {
        const char* typed;
        juce::KeyPress finish;
        float expected;
    };
    const auto ret = juce::KeyPress (juce::KeyPress::returnKey);
    // Escape drops the text. Empty, blank and non-finite entries, including 1e999, which overflows
    // to infinity, keep the old 5.0. A readable number beyond the range is clamped, so 25 becomes
    // 10.
    for (const auto& c :
         { Case { "7.5", ret, 7.5f }, Case { "8", juce::KeyPress (juce::KeyPress::escapeKey), 5.0f },
           Case { "", ret, 5.0f }, Case { "   ", ret, 5.0f }, Case { "nan", ret, 5.0f }, Case { "inf", ret, 5.0f },
           Case { "-inf", ret, 5.0f }, Case { "1e999", ret, 5.0f }, Case { "25", ret, 10.0f } })
    {
        setReal (5.0f);
        advance (1000);
        doubleClick (*field, valueArea);
        pump (20);
        auto* editor = field->getValueEditor();
        ASSERT_NE (editor, nullptr) << c.typed;
        EXPECT_EQ (editor->getText(), "5.0");
        // key() below reaches the editor through the focus alone, so it must have the focus before
        // the finishing key is sent.
        EXPECT_TRUE (editor->hasKeyboardFocus (false));

        gestures().clear();
        editor->setText (c.typed, false);
        key (c.finish);
        pump (20);
        EXPECT_EQ (field->getValueEditor(), nullptr) << c.typed;
        EXPECT_NEAR (real(), c.expected, 1e-3f) << c.typed;
        EXPECT_TRUE (gestures().balanced()) << c.typed << ": " << gestures().problems();
        // An upper bound, because an entry that leaves the value alone need not open a gesture.
        EXPECT_LE (gestures().begins ("lecfFreq"), 1);
    }
}

TEST_F (DragValueTest, AClickOutsideCommitsTheTypedValueAfterItsPress)
{
    juce::Component elsewhere;
    // Joins the field in the same window, whose size stays at the defaults, so the field is not
    // rescaled.
    show (elsewhere, { 600, 300, 50, 50 });
    setReal (5.0f);
    advance (1000);
    doubleClick (*field, field->valueArea().toFloat().getCentre());
    ASSERT_NE (field->getValueEditor(), nullptr);
    field->getValueEditor()->setText ("6", false);

    // Cleared once the editor is open, so the one gesture counted below belongs to the commit.
    gestures().clear();
    press (elsewhere, { 10, 10 });
    // Runs what the press posted while the button is still down, before the release arrives.
    pump (20);
    release (elsewhere, { 10, 10 });
    EXPECT_EQ (field->getValueEditor(), nullptr);
    EXPECT_NEAR (real(), 6.0f, 1e-3f);
    EXPECT_EQ (gestures().begins ("lecfFreq"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
}

TEST_F (DragValueTest, RightClickRunsTheOwnerActionAlsoWhileDisabled)
{
    int rightClicks = 0;
    field->onRightClick = [&] { ++rightClicks; };
    setReal (2.0f);
    field->setEnabled (false);

    gestures().clear();
    click (*field, { 40, 14 }, rightButton);
    click (*field, { 40, 14 }, ctrlLeft);
    // Enabled, these 94 px upwards would add 4.7 to the value of 2.
    drag (*field, { 40, 14 }, { 40, -80 });
    advance (1000);
    doubleClick (*field, field->valueArea().toFloat().getCentre());
    EXPECT_EQ (rightClicks, 2);
    EXPECT_NEAR (real(), 2.0f, 1e-3f) << "a disabled field ignores drags";

    // Enabled, a quick pair of right-clicks is two actions and no reset.
    field->setEnabled (true);
    advance (1000);
    // Both clicks of the pair must count, taking the total from 2 to 4, and the pair must not act
    // as a double-click.
    doubleClick (*field, { 20, 14 }, rightButton);
    EXPECT_EQ (rightClicks, 4);
    EXPECT_NEAR (real(), 2.0f, 1e-3f);
    EXPECT_EQ (field->getValueEditor(), nullptr);
    // Covers the whole test since the clear above: neither the disabled drag nor any click may
    // have touched the parameter.
    EXPECT_EQ (gestures().all().size(), 0u);
}

TEST_F (DragValueTest, AFieldDestroyedMidDragEndsItsGesture)
{
    gestures().clear();
    press (*field, { 40, 14 });
    moveTo (*field, { 40, -30 });
    // Without a running gesture the destruction below would prove nothing, so the test stops here.
    ASSERT_TRUE (field->isGestureActive());
    // Destroys the field with the button still down; the end of the gesture can come from its
    // destructor alone.
    field.reset();
    EXPECT_EQ (gestures().begins ("lecfFreq"), 1);
    EXPECT_EQ (gestures().ends ("lecfFreq"), 1);
    EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    // The field is gone, so the window takes the release at the same spot: the field's origin
    // (200, 300) plus (40, -30). It leaves no button held for whatever runs next in this process.
    release (window(), { 240, 270 });
}

TEST_F (DragValueTest, PaintsOffGreyAtZeroAndATenthWideBarAtOne)
{
    auto pixel = [] (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y); };

    setReal (0.0f);
    // Lets updates that the parameter change posted reach the field before it is painted.
    pump (20);
    const auto off = snapshot (*field, "drag-value-off");
    setReal (1.0f);
    pump (20);
    const auto one = snapshot (*field, "drag-value-one");

    // Outline along the top edge: dark at 0, the accent colour at 1.
    const auto outlineOff = pixel (off, 42, 1), outlineOn = pixel (one, 42, 1);
    // Grey has red and green nearly equal. The accent colour has green 0xaf (175) against red 0x4c
    // (76), so a lead of more than 20 shows it even when blended with the background.
    EXPECT_LT (std::abs (outlineOff.getGreen() - outlineOff.getRed()), 12);
    EXPECT_GT (outlineOn.getGreen(), outlineOn.getRed() + 20);

    // The fill covers the first tenth of the width: tinted left of 8 px, plain beyond it.
    const auto inBar = pixel (one, 4, 5), pastBar = pixel (one, 20, 5), offBar = pixel (off, 4, 5);
    // A tenth of 84 px is 8.4 px, so x = 4 lies well inside the bar and x = 20 well outside. The
    // snapshots have pixel scale 1, so image pixels equal component coordinates.
    EXPECT_GT (inBar.getGreen(), pastBar.getGreen() + 10);
    // At zero there is no bar at all, so the two places must match exactly, not just nearly.
    EXPECT_EQ (offBar.getARGB(), pixel (off, 20, 5).getARGB());
}
