// The options menu in a real window: placement, scrolling, every way of closing it, row clicks,
// sub-panels and their tick write-back, and snapshots at four scales.
#include "UiHarness.h"
#include "XButtons.h"

#include "ui/controls/OptionsMenu.h"
#include "ui/controls/UiGeometry.h"

namespace
{
using rindle::OptionsMenu;
using Item = OptionsMenu::Item;

// Builds an item without onSelect or children, which tests add afterwards. The arguments are
// positional, so a disabled row must also spell out its group and tick, as in row ("off",
// Item::action, 0, false, false).
Item row (const juce::String& label, int kind = Item::action, int group = 0, bool checked = false, bool enabled = true)
{
    Item item;
    item.label = label;
    item.kind = kind;
    item.radioGroup = group;
    item.checked = checked;
    item.enabled = enabled;
    return item;
}

/** A stand-in for the editor: the parent of the root menu and of its sub-panels. */
class MenuTest : public rindle::uitest::UiTest
{
protected:
    // Declared before menu, so the menu is destroyed first, while its parent still exists.
    juce::Component host;
    OptionsMenu menu;
    // Counts onDismiss calls. open() does not reset it, so a test that opens the menu repeatedly
    // has to zero it before each pass.
    int dismissals = 0;

    void SetUp() override
    {
        UiTest::SetUp();
        // Adds the menu without making it visible; showing it is left to showAt().
        host.addChildComponent (menu);
    }

    void showHost (int width = 1100, int height = 700) { show (host, { 0, 0, width, height }, width, height); }

    // Needs showHost() first, because the host's current size is the area the menu is placed in.
    // One menu object serves many openings, so the root link and scroll offset of the previous one
    // are cleared before showAt().
    void open (int x, int y, float scale = 1.0f)
    {
        menu.scale = scale;
        menu.typeface = window().lookAndFeel.playTypeface;
        menu.rootMenu = nullptr;
        menu.scrollOffset = 0.0f;
        menu.onDismiss = [this] { ++dismissals; };
        menu.showAt (x, y, host.getWidth(), host.getHeight());
        pump (20);
    }

    /** The centre of row i of a panel, in the panel's coordinates. */
    static juce::Point<float> rowCentre (const OptionsMenu& m, int index)
    {
        // Mirrors the menu's layout: 4 px of padding, then 26 px a row or 9 px a separator, all
        // scaled, moved up by the scroll offset. At scale 1, unscrolled, row 1 below an action
        // starts at 4 + 26 = 30, so its centre is at y = 43. If the menu's row heights change,
        // these numbers must follow or the clicks land on the wrong row.
        float top = 4.0f * m.scale - m.scrollOffset;
        for (int i = 0; i < index; ++i)
            top += (m.items[(size_t) i].kind == Item::separator ? 9.0f : 26.0f) * m.scale;
        const float h = (m.items[(size_t) index].kind == Item::separator ? 9.0f : 26.0f) * m.scale;
        return { (float) m.getWidth() / 2.0f, top + h / 2.0f };
    }

    // Sends the event through the window's peer, so it is routed like real input. The position is
    // given in the target's coordinates and converted to the window's. A negative deltaY scrolls
    // towards the last row.
    void wheel (juce::Component& target, juce::Point<float> pos, float deltaY)
    {
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        advance (20);
        window().getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                              window().getLocalPoint (&target, pos), juce::Time::currentTimeMillis(),
                                              w);
        pump();
    }
};
} // namespace

TEST_F (MenuTest, PlacementKeepsTheMenuInsideTheArea)
{
    showHost();
    struct Case
    {
        float scale;
        // 0 selects the automatic width.
        float fixedWidth;
        int rows;
        juce::Point<int> at;
        juce::Rectangle<int> expected;
    };
    // Empty: 180 s wide and round(8 s) high. Fixed width wins over the rows' width. A menu
    // too wide for the right edge moves left; one taller than the area is cut to its height.
    for (const auto& c : { Case { 1.0f, 0, 0, { 100, 50 }, { 100, 50, 180, 8 } },
                           Case { 0.75f, 0, 0, { 100, 50 }, { 100, 50, 135, 6 } },
                           Case { 1.5f, 0, 0, { 100, 50 }, { 100, 50, 270, 12 } },
                           Case { 2.0f, 0, 0, { 100, 50 }, { 100, 50, 360, 16 } },
                           Case { 1.0f, 261, 2, { 1000, 10 }, { 1100 - 261, 10, 261, 60 } },
                           Case { 1.0f, 0, 40, { 10, 300 }, { 10, 0, 180, 700 } } })
    {
        menu.items.clear();
        for (int i = 0; i < c.rows; ++i)
            menu.items.push_back (row ("row"));
        menu.fixedWidth = c.fixedWidth;
        // Two rows are 8 + 2 x 26 = 60 high, and a width of 261 at x = 1000 would pass 1100, so x
        // becomes 839. Forty rows would need 8 + 40 x 26 = 1048, so the height is cut to 700 and y
        // moves from 300 to 0.
        open (c.at.x, c.at.y, c.scale);
        EXPECT_EQ (menu.getBounds(), c.expected) << "scale " << c.scale << ", rows " << c.rows;
        menu.closeRoot();
    }

    // Automatic width follows the widest label: its width rounded up plus 72 s.
    menu.fixedWidth = 0;
    // The first label has to be long enough to take the width past 180, the width that short rows
    // got above; otherwise the formula below would not apply.
    menu.items = { row ("A rather long preset name that needs room"), row ("x") };
    open (0, 0, 1.0f);
    const float w = rindle::ui::textWidth (menu.typeface, 14.0f, menu.items[0].label);
    EXPECT_EQ (menu.getWidth(), (int) std::ceil (w) + 72);
}

TEST_F (MenuTest, WheelScrollsSeventyEightPixelsPerUnitAndStopsAtTheLastRow)
{
    showHost (1100, 300);
    for (int i = 0; i < 20; ++i)
        menu.items.push_back (row ("row"));
    open (10, 0, 1.0f);
    ASSERT_EQ (menu.getHeight(), 300);
    // Content height less visible height: 8 + 520 - 300 = 228, the largest offset the menu may
    // reach.
    const float range = 8 + 20 * 26 - 300;

    wheel (menu, { 50, 50 }, -1.0f);
    EXPECT_FLOAT_EQ (menu.scrollOffset, 78.0f);
    wheel (menu, { 50, 50 }, -10.0f);
    // Ten more units would add 780 to the 78 already scrolled, so only the clamp at 228 can give
    // this value.
    EXPECT_FLOAT_EQ (menu.scrollOffset, range);
    wheel (menu, { 50, 50 }, 0.5f);
    // Half a unit back is 39 px, leaving 189. The next step, 780 px back, would go far below zero
    // and has to stop at 0.
    EXPECT_FLOAT_EQ (menu.scrollOffset, range - 39.0f);
    wheel (menu, { 50, 50 }, 10.0f);
    EXPECT_FLOAT_EQ (menu.scrollOffset, 0.0f);
}

TEST_F (MenuTest, TheOpeningPressIsIgnoredAndTheNextPressOutsideClosesAfterItsEvent)
{
    // A component that runs a callback inside its own mouseDown, which lets the test open the
    // menu, or look at it, in the middle of a press.
    struct Opener : juce::Component
    {
        std::function<void()> onPress;
        void mouseDown (const juce::MouseEvent&) override { onPress(); }
    } opener, elsewhere;
    bool visibleDuringPress = false;
    elsewhere.onPress = [&] { visibleDuringPress = menu.isVisible(); };
    // The menu opens, and messages are pumped, while the opening press is still being handled.
    // That is the moment when a menu watching for outside presses could mistake this one for a
    // reason to close.
    opener.onPress = [&] { open (400, 100); };
    menu.items = { row ("one"), row ("two") };

    showHost();
    host.addAndMakeVisible (opener);
    host.addAndMakeVisible (elsewhere);
    opener.setBounds (10, 10, 50, 30);
    elsewhere.setBounds (10, 600, 50, 30);

    click (opener, { 20, 15 });
    pump (20);
    EXPECT_TRUE (menu.isVisible()) << "the press that opened the menu closed it";
    EXPECT_EQ (dismissals, 0);

    // Press and release are sent separately, so the menu's closing is checked while the button is
    // still down and cannot be credited to the release.
    press (elsewhere, { 20, 15 });
    EXPECT_TRUE (visibleDuringPress) << "closed before the press was handled";
    pump (20);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_EQ (dismissals, 1);
    release (elsewhere, { 20, 15 });
}

TEST_F (MenuTest, EscapeInASubPanelClosesTheWholeChainOnce)
{
    menu.items = { row ("top"), row ("more", Item::section), row ("after") };
    menu.items[1].children = { row ("inner"), row ("deeper", Item::section),
                               row ("off", Item::action, 0, false, false) };
    menu.items[1].children[1].children = { row ("leaf") };
    showHost();
    open (100, 100);

    // Hovering alone opens a sub-panel; no click is needed. The same move inside the first
    // sub-panel then opens the second, giving a chain of three panels.
    moveTo (menu, rowCentre (menu, 1));
    ASSERT_NE (menu.subPanel, nullptr);
    // This reference is used again after Escape, so the test relies on closed panels being hidden,
    // not destroyed.
    auto& sub = *menu.subPanel;
    ASSERT_TRUE (sub.isVisible());
    EXPECT_EQ (sub.getParentComponent(), &host) << "a sub-panel is a sibling of the menu";
    moveTo (sub, rowCentre (sub, 1));
    ASSERT_NE (sub.subPanel, nullptr);
    EXPECT_TRUE (sub.subPanel->isVisible());

    // A press on the disabled row gives the sub-panel the focus; the root keeps its chain open.
    click (sub, rowCentre (sub, 2));
    pump (20);
    ASSERT_TRUE (sub.hasKeyboardFocus (false));
    EXPECT_TRUE (menu.isVisible());

    // The key goes to the focused sub-panel, yet the root and the deepest panel have to close too,
    // with one dismissal for all three.
    EXPECT_TRUE (key (juce::KeyPress (juce::KeyPress::escapeKey)));
    pump (20);
    EXPECT_FALSE (menu.isVisible());
    EXPECT_FALSE (sub.isVisible());
    EXPECT_FALSE (sub.subPanel->isVisible());
    EXPECT_EQ (dismissals, 1);
}

TEST_F (MenuTest, AButtonHeldOutsideTheWindowClosesTheMenu)
{
    menu.items = { row ("one") };
    showHost (1100, 700);

    // Outside the window, on the bare screen: such a press never reaches JUCE as an event, only
    // the pointer state that the menu's timer reads.
    for (int button : { 1, 2, 3 })
    {
        dismissals = 0;
        open (100, 100);
        // The host covers 1100 x 700, so this point lies beyond both its right and bottom edges.
        warpPointer (host, { 1500, 1000 });
        rindle::uitest::fakeXButton (button, true);
        // One 100 ms tick closes it; the wait is longer only for a loaded machine.
        for (int i = 0; i < 100 && menu.isVisible(); ++i)
            pump (10);
        // Recorded before the button is released, so the result shows that holding it was enough.
        // The release comes before the checks, and the next pass starts with no button down.
        const bool closed = ! menu.isVisible();
        rindle::uitest::fakeXButton (button, false);
        pump (20);
        EXPECT_TRUE (closed) << "button " << button;
        EXPECT_EQ (dismissals, 1) << "button " << button;
    }
}

TEST_F (MenuTest, RowClicksByKind)
{
    struct Case
    {
        const char* name;
        int index;
        bool staysOpen;
        int selects;
        const char* checks; // checked state of rows 0..6 afterwards
    };
    // Only r1 starts ticked, hence "0001000". Clicking the toggle adds row 1, and clicking r2
    // moves the group's tick from row 3 to row 4. A radio that is already ticked keeps its tick
    // but still calls onSelect, while the disabled row and the section call nothing.
    for (const auto& c : { Case { "action", 0, false, 1, "0001000" }, Case { "toggle", 1, true, 1, "0101000" },
                           Case { "radio", 4, true, 1, "0000100" }, Case { "checked radio", 3, true, 1, "0001000" },
                           Case { "disabled", 5, true, 0, "0001000" }, Case { "section", 6, true, 0, "0001000" } })
    {
        int selects = 0;
        // Starts true, so the action case also fails if onSelect is never called.
        bool openAtSelect = true;
        menu.items = { row ("act"),
                       row ("tog", Item::toggle),
                       row ("", Item::separator),
                       row ("r1", Item::radio, 7, true),
                       row ("r2", Item::radio, 7),
                       row ("dis", Item::toggle, 0, false, false),
                       row ("sec", Item::section) };
        menu.items[6].children = { row ("child") };
        // The handlers hold references to this pass's locals. They are dropped when menu.items is
        // assigned again, before another click is sent.
        for (auto& item : menu.items)
            item.onSelect = [&]
            {
                ++selects;
                openAtSelect = menu.isVisible();
            };

        showHost();
        dismissals = 0;
        open (100, 100);
        click (menu, rowCentre (menu, c.index));
        pump (20);

        EXPECT_EQ (menu.isVisible(), c.staysOpen) << c.name;
        EXPECT_EQ (selects, c.selects) << c.name;
        if (c.index == 0)
        {
            EXPECT_FALSE (openAtSelect) << "an action closes the chain before it runs";
        }
        juce::String checks;
        for (const auto& item : menu.items)
            checks << (item.checked ? "1" : "0");
        EXPECT_EQ (checks, c.checks) << c.name;
        menu.closeRoot();
    }

    // A press on the separator itself changes nothing either.
    menu.items = { row ("a"), row ("", Item::separator), row ("b", Item::toggle) };
    open (100, 100);
    click (menu, rowCentre (menu, 1));
    EXPECT_TRUE (menu.isVisible());
    // The toggle just below the separator stays unticked, so the press did not fall through to its
    // neighbour.
    EXPECT_FALSE (menu.items[2].checked);
}

TEST_F (MenuTest, RadioTicksInASubPanelAreWrittenBackAndSurviveReopening)
{
    menu.items = { row ("Presets", Item::section), row ("other") };
    // p1 and p2 share group 1001 and x is in group 5, so choosing p2 must clear p1 and leave x
    // ticked.
    menu.items[0].children = { row ("p1", Item::radio, 1001, true), row ("p2", Item::radio, 1001),
                               row ("x", Item::radio, 5, true), row ("Nested", Item::section) };
    menu.items[0].children[3].children = { row ("n1", Item::radio, 1001), row ("n2", Item::toggle) };
    showHost();
    open (100, 100);

    moveTo (menu, rowCentre (menu, 0));
    auto& sub = *menu.subPanel;
    click (sub, rowCentre (sub, 1));
    EXPECT_TRUE (menu.isVisible());
    EXPECT_FALSE (sub.items[0].checked);
    EXPECT_TRUE (sub.items[1].checked);
    EXPECT_TRUE (sub.items[2].checked) << "another group is left alone";
    // The root's own list, checked apart from sub.items: a tick changed only in the open panel
    // would be lost when the panel is filled again.
    const auto& owned = menu.items[0].children;
    EXPECT_FALSE (owned[0].checked);
    EXPECT_TRUE (owned[1].checked);
    EXPECT_TRUE (owned[2].checked);

    // Two levels down: the tick reaches the root's item through every owner.
    moveTo (sub, rowCentre (sub, 3));
    auto& inner = *sub.subPanel;
    click (inner, rowCentre (inner, 1));
    EXPECT_TRUE (menu.items[0].children[3].children[1].checked);

    // Moving onto another row of the root closes the sub-panel; hovering the section again
    // shows the ticks that were written back.
    moveTo (menu, rowCentre (menu, 1));
    EXPECT_FALSE (sub.isVisible());
    moveTo (menu, rowCentre (menu, 0));
    ASSERT_TRUE (sub.isVisible());
    // The panel was hidden and opened again from the root's items, so p2 is ticked here only if
    // the earlier click reached them.
    EXPECT_TRUE (sub.items[1].checked);
    EXPECT_FALSE (sub.items[0].checked);
}

TEST_F (MenuTest, SubPanelsOpenLeftNearTheRightEdgeAndMoveUpNearTheBottom)
{
    Item section = row ("more", Item::section);
    for (int i = 0; i < 8; ++i)
        section.children.push_back (row ("child"));
    menu.items = { row ("a"), section };
    showHost (1100, 700);

    struct Case
    {
        juce::Point<int> at;
        bool left;
        int top;
    };
    // Eight rows and the padding: 8 + 8 x 26 = 216.
    const int subH = 8 + 8 * 26;
    // The section row starts 30 px below the menu's top, and the panel opens 4 px higher, at +26,
    // so that its own padding puts the first child level with the section. From y = 640 it would
    // reach 640 + 26 + 216 = 882, so it moves up to 700 - 216 = 484. The menu asked for at x =
    // 1000 ends at the right edge, leaving room only on its left.
    for (const auto& c : { Case { { 100, 100 }, false, 100 + 26 }, Case { { 1000, 100 }, true, 100 + 26 },
                           Case { { 100, 640 }, false, 700 - subH } })
    {
        open (c.at.x, c.at.y);
        moveTo (menu, rowCentre (menu, 1));
        auto& sub = *menu.subPanel;
        ASSERT_TRUE (sub.isVisible());
        if (c.left)
            EXPECT_EQ (sub.getRight(), menu.getX());
        else
            EXPECT_EQ (sub.getX(), menu.getRight());
        EXPECT_EQ (sub.getY(), c.top);
        EXPECT_EQ (sub.getHeight(), subH);

        // Into the sub-panel: it stays open.
        moveTo (sub, { 20.0f, 20.0f });
        EXPECT_TRUE (sub.isVisible());
        menu.closeRoot();
    }
}

TEST_F (MenuTest, Snapshots)
{
    for (int width : { 825, 1100, 1650, 2200 })
    {
        // The design width is 1100, so the four widths give scales of 0.75, 1, 1.5 and 2.
        const float s = (float) width / 1100.0f;
        menu.items = { row ("Undo history", Item::toggle, 0, true),
                       row ("Edit while bypassed", Item::toggle),
                       row ("", Item::separator),
                       row ("Window size", Item::section),
                       row (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e / Japanese"), Item::radio, 3,
                            true),
                       row ("Disabled row", Item::action, 0, false, false) };
        menu.items[3].children = { row ("75 %", Item::radio, 2), row ("100 %", Item::radio, 2, true),
                                   row ("150 %", Item::radio, 2), row ("200 %", Item::radio, 2) };
        const int height = (int) std::lround (500 * s);
        showHost (width, height);
        open ((int) std::lround (40 * s), (int) std::lround (30 * s), s);
        // Row 3 lies below the separator, so its centre at scale 1 is 4 + 26 + 26 + 9 + 13 = 78.
        // The pointer then rests on a sub-panel row, so the image shows both panels open.
        moveTo (menu, rowCentre (menu, 3));
        auto& sub = *menu.subPanel;
        moveTo (sub, rowCentre (sub, 2));
        ASSERT_TRUE (sub.isVisible());
        snapshot (window(), "options-menu-" + juce::String (juce::roundToInt (s * 100)));
        menu.closeRoot();
    }
}
