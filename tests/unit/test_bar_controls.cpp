// The bars' small controls, driven without a display: slide-toggle hit positions and slide
// animation, the flash button's fade, and the options menu's geometry and tick write-back.
#include "ui/controls/DragValue.h"
#include "ui/controls/FlashButton.h"
#include "ui/controls/OptionsMenu.h"
#include "ui/controls/SlideToggle.h"

#include <gtest/gtest.h>

using rindle::OptionsMenu;

namespace
{
// Everything but the label keeps its default, which gives an unchecked plain row, 26 units high at
// scale 1 in the geometry test below.
OptionsMenu::Item labelled (const char* label)
{
    OptionsMenu::Item item;
    item.label = label;
    return item;
}
} // namespace

TEST (SlideToggleLogic, ClickedPositionIsTheIntegerPartOfPositionsTimesXOverWidth)
{
    SlideToggle two;
    two.setSize (60, 28);
    struct Case
    {
        float x;
        int expected;
    };
    // Two positions share 60 units, so x = 29.99 gives 2 * 29.99 / 60 = 0.9997, cut to 0, while 30
    // gives exactly 1. Results beyond the ends are limited: 75 would give 2 but stays at 1, and -3
    // stays at 0.
    for (auto c : { Case { 0.0f, 0 }, Case { 29.0f, 0 }, Case { 29.99f, 0 }, Case { 30.0f, 1 }, Case { 59.0f, 1 },
                    Case { 75.0f, 1 }, Case { -3.0f, 0 } })
        EXPECT_EQ (two.positionForX (c.x), c.expected) << "x " << c.x;

    SlideToggle four;
    four.setLabels ("3dB", "6dB", "12dB", "18dB");
    four.setSize (170, 28);
    EXPECT_EQ (four.getNumPositions(), 4);
    // Each of the four positions is 170 / 4 = 42.5 wide, so the boundary falls between these two
    // values.
    EXPECT_EQ (four.positionForX (42.4f), 0);
    EXPECT_EQ (four.positionForX (42.5f), 1);
    EXPECT_EQ (four.positionForX (169.0f), 3);
}

TEST (SlideToggleLogic, SlidesByTwentyEightPercentAndLandsExactlyOnTheEighteenthTick)
{
    SlideToggle t;
    // The new target leaves the displayed position at 0; only animationTick() moves it.
    t.setPosition (1, true);
    EXPECT_TRUE (t.isAnimating());
    EXPECT_FLOAT_EQ (t.getDisplayPosition(), 0.0f);

    t.animationTick();
    EXPECT_NEAR (t.getDisplayPosition(), 0.28f, 1e-6f);
    t.animationTick();
    // Each tick covers 28% of what is left: 0.28 + 0.28 * 0.72 = 0.4816.
    EXPECT_NEAR (t.getDisplayPosition(), 0.4816f, 1e-6f);

    int ticks = 2;
    // The limit of 100 ends the loop even if the slide never settles; the count starts at the two
    // ticks already made.
    while (t.isAnimating() && ticks < 100)
    {
        t.animationTick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 18);
    // The steps alone would still leave 0.72^18, about 0.0027, so exact equality needs the last
    // tick to snap to the target.
    EXPECT_EQ (t.getDisplayPosition(), 1.0f);

    // The current target again, at rest or mid-slide, changes nothing.
    t.setPosition (1, true);
    EXPECT_FALSE (t.isAnimating());
    t.setPosition (0, true);
    t.animationTick();
    const float mid = t.getDisplayPosition();
    t.setPosition (0, true);
    EXPECT_EQ (t.getDisplayPosition(), mid);
    // Without animation the thumb jumps to the target and the slide in progress is cancelled.
    t.setPosition (1, false);
    EXPECT_EQ (t.getDisplayPosition(), 1.0f);
    EXPECT_FALSE (t.isAnimating());
    t.setPosition (7, false);
    EXPECT_EQ (t.getPosition(), 1) << "targets are limited to the positions there are";
}

TEST (SlideToggleLogic, ThumbColourBlendsBetweenNeighbouringPositions)
{
    SlideToggle t;
    t.setLabels ("a", "b", "c", "d");
    t.setColours (juce::Colour (0xff000000), juce::Colour (0xff0000ff), juce::Colour (0xff00ff00),
                  juce::Colour (0xffff0000), juce::Colours::white);
    EXPECT_EQ (t.interpolateColor (0.0f), juce::Colour (0xff000000));
    // 2.5 lies halfway between the third and fourth colours; 9 is past the last position and takes
    // the last colour.
    EXPECT_EQ (t.interpolateColor (2.5f), juce::Colour (0xff00ff00).interpolatedWith (juce::Colour (0xffff0000), 0.5f));
    EXPECT_EQ (t.interpolateColor (9.0f), juce::Colour (0xffff0000));
}

TEST (FlashButtonLogic, FlashLastsTwentyTicksAndAClickRestartsIt)
{
    // Exposes the button's clicked() handler, so a click needs no mouse event.
    struct Probe : rindle::FlashButton
    {
        using rindle::FlashButton::FlashButton;
        void click() { clicked(); }
    } b ("A>B");

    b.click();
    ASSERT_TRUE (b.isFlashing());
    EXPECT_EQ (b.getFlashLevel(), 1.0f);

    int ticks = 0;
    bool restarted = false;
    while (b.isFlashing() && ticks < 100)
    {
        b.flashTick();
        ++ticks;
        // Resetting the count makes the final 20 cover the restarted flash alone; without a
        // restart only 14 ticks would remain. The flag allows this once, as clicking at every
        // sixth tick would keep the loop running forever.
        if (ticks == 6 && ! restarted)
        {
            b.click();
            EXPECT_EQ (b.getFlashLevel(), 1.0f);
            restarted = true;
            ticks = 0;
        }
    }
    EXPECT_EQ (ticks, 20);
    EXPECT_EQ (b.getFlashLevel(), 0.0f);
}

TEST (OptionsMenuLogic, EmptyAndFixedWidthGeometryAndRowHits)
{
    OptionsMenu m;
    for (float s : { 0.75f, 1.0f, 1.5f, 2.0f })
    {
        m.scale = s;
        EXPECT_EQ (m.computePreferredWidth(), (int) std::nearbyint (180.0f * s));
        EXPECT_EQ (m.computeContentHeight(), (int) std::nearbyint (8.0f * s));
    }

    m.scale = 1.5f;
    // The fixed width replaces the default 180 and is scaled in the same way.
    m.fixedWidth = 261.0f;
    EXPECT_EQ (m.computePreferredWidth(), 392) << "391.5 rounds to the even neighbour";

    m.items.push_back (labelled ("one"));
    m.addSeparator();
    m.addSection ("more", { labelled ("x") });
    m.scale = 1.0f;
    // Padding of 8, a row, a separator of 9 and the section's header; the child "x" adds no height
    // while its section is closed.
    EXPECT_EQ (m.computeContentHeight(), 8 + 26 + 9 + 26);
    struct Case
    {
        float y;
        int row;
    };
    // Below the top padding of 4, row 0 spans 4 to 30, the separator 30 to 39 and the section
    // header 39 to 65. The separator takes index 1 in the list but is never hit, so the header is
    // row 2.
    for (auto c : { Case { 3.9f, -1 }, Case { 4.0f, 0 }, Case { 29.9f, 0 }, Case { 30.0f, -1 }, Case { 38.9f, -1 },
                    Case { 39.0f, 2 }, Case { 64.9f, 2 }, Case { 65.0f, -1 } })
        EXPECT_EQ (m.rowIndexAt (c.y), c.row) << "y " << c.y;
    // The offset is added to y before the lookup: 4 + 26 = 30 falls on the separator, 13 + 26 = 39
    // on the header.
    m.scrollOffset = 26.0f;
    EXPECT_EQ (m.rowIndexAt (4.0f), -1);
    EXPECT_EQ (m.rowIndexAt (13.0f), 2);
}

TEST (OptionsMenuLogic, CopyCheckedRecursesOnlyIntoMatchingShapes)
{
    OptionsMenu::Item leaf = labelled ("leaf");
    OptionsMenu::Item sec = labelled ("sec");
    sec.kind = OptionsMenu::Item::section;
    sec.children = { leaf, leaf };

    std::vector<OptionsMenu::Item> from { leaf, sec }, to { leaf, sec };
    from[0].checked = true;
    // Only the second of two equal children is ticked, which shows that ticks are matched by place
    // and not by label.
    from[1].children[1].checked = true;
    OptionsMenu::copyCheckedRecursive (from, to);
    EXPECT_TRUE (to[0].checked);
    EXPECT_TRUE (to[1].children[1].checked);
    EXPECT_FALSE (to[1].children[0].checked);

    // One item against two: even the first, which has a counterpart, must stay unticked.
    std::vector<OptionsMenu::Item> shorter { leaf };
    OptionsMenu::copyCheckedRecursive (from, shorter);
    EXPECT_FALSE (shorter[0].checked) << "vectors of different sizes are left alone";
}

TEST (DragValueLogic, TheDominantAxisDrivesTheDragAndATieIsVertical)
{
    struct Case
    {
        float dx, dyUp, expected;
    };
    // The larger distance is used alone, with its sign, and never summed: (100, 20) gives 100, not
    // 120. At (-50, 50) the distances tie, so the vertical 50 wins.
    for (auto c : { Case { 0, 100, 100 }, Case { 100, 20, 100 }, Case { 50, 50, 50 }, Case { -50, 50, 50 },
                    Case { -80, 10, -80 }, Case { 3, -40, -40 }, Case { 0, 0, 0 } })
        EXPECT_EQ (rindle::DragValue::dragDelta (c.dx, c.dyUp), c.expected) << c.dx << ", " << c.dyUp;
}
