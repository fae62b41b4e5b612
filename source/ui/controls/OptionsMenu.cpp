/*
 * Lays out, paints and runs a popup menu whose rows are measured in design pixels and multiplied
 * by scale. showAt sizes and places the root panel and starts two watches for presses elsewhere: a
 * desktop mouse listener and a 100 ms timer. Hovering a section row fills one reusable sub-panel
 * with a copy of that row's children, so ticks changed there are copied back up the owner chain.
 * Closing ends in dismiss, which stops the watches, hides the panels and then calls onDismiss.
 * Measuring, hit testing and painting walk the rows with the same heights and must stay in step.
 */
#include "ui/controls/OptionsMenu.h"

#include "ui/controls/UiGeometry.h"

#include <cmath>

namespace rindle
{

namespace
{
const juce::Colour kPanelFill { 0xff161c38 };
const juce::Colour kPanelTint { 0xffc8ccd4 };
const juce::Colour kSeparator { 0xff606060 };
const juce::Colour kHighlight { 0xffe85aa0 };
const juce::Colour kDarkText { 0xff0f0f0f };
const juce::Colour kLightText { 0xfff0f0f0 };
} // namespace

OptionsMenu::OptionsMenu()
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
}

OptionsMenu::~OptionsMenu()
{
    // The desktop holds a plain pointer to the listener, so it has to be unregistered before the
    // listener is destroyed below.
    if (listeningForOutsideClicks && outsideClickListener != nullptr)
        juce::Desktop::getInstance().removeGlobalMouseListener (outsideClickListener.get());
    listeningForOutsideClicks = false;
    stopTimer();
    outsideClickListener.reset();
    subPanel.reset();
}

//==================================================================================================

void OptionsMenu::addSeparator()
{
    Item item;
    item.kind = Item::separator;
    items.push_back (std::move (item));
}

void OptionsMenu::addSection (juce::String label, std::vector<Item> children)
{
    Item item;
    item.kind = Item::section;
    item.label = std::move (label);
    item.children = std::move (children);
    items.push_back (std::move (item));
}

float OptionsMenu::designRowHeight (const Item& item) noexcept
{
    return item.kind == Item::separator ? separatorHeight : rowHeight;
}

int OptionsMenu::computePreferredWidth() const
{
    // A fixed width skips both the measuring and the 180 minimum.
    if (fixedWidth > 0.0f)
        return ui::roundEven (fixedWidth * scale);

    float widest = 0.0f;
    // Labels are measured at the same 14 x scale height that paint uses; change the two together.
    for (const auto& item : items)
        if (item.kind != Item::separator)
            widest = juce::jmax (widest, std::ceil (ui::textWidth (typeface, 14.0f * scale, item.label)));

    // At scale 1 a widest label of 100 gives 172, so 180 wins; one of 150 gives 222. The 72 covers
    // the 54 that paint takes off a section row's label width.
    return ui::roundEven (juce::jmax (180.0f * scale, widest + 72.0f * scale));
}

int OptionsMenu::computeContentHeight() const
{
    // 4 above the first row and 4 below the last. Three ordinary rows and a separator make 8 + 78
    // + 9 = 95, rounded once at the end so that errors don't add up per row.
    float design = 8.0f;
    for (const auto& item : items)
        design += designRowHeight (item);
    return ui::roundEven (design * scale);
}

// Each row owns its top edge but not its bottom one: unscrolled at scale 1, row 0 covers 4 up to
// 30, and y = 30 belongs to row 1. Disabled rows are returned too, so callers check enabled
// themselves.
int OptionsMenu::rowIndexAt (float y) const
{
    float top = 4.0f * scale - scrollOffset;
    for (int i = 0; i < (int) items.size(); ++i)
    {
        const float bottom = top + designRowHeight (items[(size_t) i]) * scale;
        if (items[(size_t) i].kind != Item::separator && top <= y && y < bottom)
            return i;
        top = bottom;
    }
    return -1;
}

bool OptionsMenu::chainContains (const juce::Component* c) const
{
    if (c == nullptr)
        return false;
    // Sub-panels are siblings of this panel, not children, so isParentOf on this panel alone would
    // miss them. The walk goes from owner to sub-panel, not back up.
    for (auto* panel = this; panel != nullptr; panel = panel->subPanel.get())
        if (c == panel || panel->isParentOf (c))
            return true;
    return false;
}

//==================================================================================================

void OptionsMenu::showAt (int x, int y, int areaWidth, int areaHeight)
{
    // Both sizes depend on scale, typeface and items, which must be set before this call.
    const int w = computePreferredWidth();
    const int contentH = computeContentHeight();
    contentHeight = (float) contentH;

    hideSubPanelChain();
    scrollOffset = 0.0f;

    // Only the visible height is capped. contentHeight keeps the full one, and the difference is
    // the scroll range: 500 of content in an area of 400 scrolls by 100.
    const int h = juce::jmin (contentH, areaHeight);
    // With w = 180 and an area 500 wide, x = 350 would end at 530, so the menu moves left to 320.
    int left = x + w > areaWidth ? areaWidth - w : x;
    int top = y + h > areaHeight ? areaHeight - h : y;
    // Clamped to 0 last, so a menu larger than the area keeps its top left corner in view.
    left = juce::jmax (0, left);
    top = juce::jmax (0, top);

    setBounds (left, top, w, h);
    setVisible (true);
    toFront (false);
    // Comes after setVisible, because a component must be showing to take the focus.
    grabKeyboardFocus();

    // A null rootMenu marks the root. One pair of watches serves the whole chain.
    if (rootMenu == nullptr)
    {
        addOutsideClickListener();
        startTimer (100);
    }
    repaint();
}

void OptionsMenu::dismiss()
{
    // Makes repeated requests harmless: the listener, the timer and the focus check may all ask,
    // but onDismiss runs once per showing.
    if (! isVisible())
        return;

    if (listeningForOutsideClicks)
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (outsideClickListener.get());
        listeningForOutsideClicks = false;
    }
    stopTimer();
    hideSubPanelChain();
    setVisible (false);
    // Called last, so the callback finds the panels hidden and the watches stopped.
    if (onDismiss)
        onDismiss();
}

void OptionsMenu::closeRoot() { chainRoot().dismiss(); }

// Hides the deepest panel first. The panels are kept for reuse, and resetting openSectionIndex
// lets the same section open again.
void OptionsMenu::hideSubPanelChain()
{
    if (subPanel != nullptr)
    {
        subPanel->hideSubPanelChain();
        subPanel->setVisible (false);
    }
    openSectionIndex = -1;
}

void OptionsMenu::showSubPanelForSection (int index)
{
    if (index < 0 || index >= (int) items.size() || items[(size_t) index].kind != Item::section)
        return;
    // Already open for this section: rebuilding would lose its scroll position and any deeper
    // panel.
    if (subPanel != nullptr && subPanel->isVisible() && openSectionIndex == index)
        return;

    auto* parent = getParentComponent();
    // One sub-panel serves whichever section is open. It joins this panel's parent so that it can
    // extend beyond this panel's bounds, and both then share one coordinate space.
    if (subPanel == nullptr)
    {
        subPanel = std::make_unique<OptionsMenu>();
        subPanel->setAlwaysOnTop (true);
        if (parent != nullptr)
            parent->addAndMakeVisible (*subPanel);
    }

    auto& sub = *subPanel;
    sub.items.clear();
    sub.scrollOffset = 0.0f;
    sub.contentHeight = 0.0f;
    // A deeper panel still open would show children of the section just replaced.
    sub.hideSubPanelChain();
    sub.hoveredIndex = -1;
    sub.scale = scale;
    sub.typeface = typeface;
    sub.fixedWidth = fixedWidth;
    // Each depth points straight at the top menu, so closeRoot closes everything from anywhere in
    // the chain.
    sub.rootMenu = rootMenu != nullptr ? rootMenu : this;
    // The sub-panel works on a copy. ownerMenu and ownerSectionIndex tell writeBackCheckedToOwner
    // where its ticks belong.
    sub.items = items[(size_t) index].children;
    sub.ownerMenu = this;
    sub.ownerSectionIndex = index;
    openSectionIndex = index;

    const int parentH = parent != nullptr ? parent->getHeight() : 0;
    const int w = sub.computePreferredWidth();
    const int contentH = sub.computeContentHeight();
    sub.contentHeight = (float) contentH;
    const int h = juce::jmin (contentH, parentH);

    // The 4 of top padding is left out because the sub-panel has the same padding. With this panel
    // at y = 100 and two ordinary rows above, the sub-panel sits at 152, and both the section row
    // and its first child start at 156.
    float above = 0.0f;
    for (int i = 0; i < index; ++i)
        above += designRowHeight (items[(size_t) i]) * scale;
    int top = getY() + ui::roundEven (above - scrollOffset);
    if (top + h > parentH)
        top = parentH - h;
    top = juce::jmax (0, top);

    // Opens to the right, or flips to the left when there is no room: a panel from 300 to 480 in a
    // parent 600 wide puts a sub-panel of 180 at 120.
    int left = getRight();
    if (parent != nullptr && left + w > parent->getWidth())
        left = getX() - w;
    left = juce::jmax (0, left);

    sub.setBounds (left, top, w, h);
    sub.setVisible (true);
    // This order leaves the sub-panel on top; passing false leaves the keyboard focus where it is.
    toFront (false);
    sub.toFront (false);
    repaint();
}

void OptionsMenu::copyCheckedRecursive (const std::vector<Item>& from, std::vector<Item>& to)
{
    // Rows are paired by index, so lists of different length are left alone.
    if (from.size() != to.size() || from.empty())
        return;
    for (size_t i = 0; i < from.size(); ++i)
    {
        to[i].checked = from[i].checked;
        if (! from[i].children.empty())
            copyCheckedRecursive (from[i].children, to[i].children);
    }
}

// Without this, reopening the section would copy the old ticks again. Each level copies its whole
// subtree and then asks its owner to do the same, ending at the root, which has no owner.
void OptionsMenu::writeBackCheckedToOwner()
{
    if (ownerMenu == nullptr || ownerSectionIndex < 0 || ownerSectionIndex >= (int) ownerMenu->items.size())
        return;
    auto& children = ownerMenu->items[(size_t) ownerSectionIndex].children;
    if (children.size() != items.size())
        return;
    copyCheckedRecursive (items, children);
    ownerMenu->writeBackCheckedToOwner();
    ownerMenu->repaint();
}

void OptionsMenu::addOutsideClickListener()
{
    // Taken before the early return, so that each showing records its own opening press.
    openMouseDownTime = juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownTime();
    if (listeningForOutsideClicks)
        return;
    if (outsideClickListener == nullptr)
        outsideClickListener = std::make_unique<OutsideClickListener> (*this);
    juce::Desktop::getInstance().addGlobalMouseListener (outsideClickListener.get());
    listeningForOutsideClicks = true;
}

void OptionsMenu::OutsideClickListener::mouseDown (const juce::MouseEvent& e)
{
    // The press that opened the menu can arrive here as well and must not close it again.
    if (e.mouseDownTime == menu->openMouseDownTime)
        return;
    if (menu->chainContains (e.eventComponent))
        return;

    // Closed after the press has been handled, so the component under it still sees the menu
    // as it was.
    juce::Component::SafePointer<OptionsMenu> safe (menu);
    juce::MessageManager::callAsync (
        [safe]
        {
            // The menu may have been deleted or hidden before this message runs.
            if (safe != nullptr && safe->isVisible())
                safe->closeRoot();
        });
}

//==================================================================================================

void OptionsMenu::mouseMove (const juce::MouseEvent& e)
{
    const int row = rowIndexAt (e.position.y);
    // Moves within one row do nothing, so the sub-panel is not rebuilt on each event.
    if (row == hoveredIndex)
        return;
    hoveredIndex = row;
    if (row >= 0 && items[(size_t) row].kind == Item::section)
        showSubPanelForSection (row);
    else if (subPanel != nullptr && subPanel->isVisible())
        hideSubPanelChain();
    repaint();
}

// Clears only the highlight. The sub-panel stays open, since the pointer leaves this panel to
// reach it.
void OptionsMenu::mouseExit (const juce::MouseEvent&)
{
    if (hoveredIndex != -1)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void OptionsMenu::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowIndexAt (e.position.y);
    if (row < 0 || ! items[(size_t) row].enabled)
        return;

    auto& item = items[(size_t) row];
    switch (item.kind)
    {
        case Item::radio:
        {
            // Only radios of the same group in this panel are cleared; other groups keep their
            // choice.
            for (auto& other : items)
                if (other.kind == Item::radio && other.radioGroup == item.radioGroup)
                    other.checked = false;
            item.checked = true;
            // Done before the callback, so that the owners already hold the new ticks when it
            // runs.
            writeBackCheckedToOwner();
            // Copied first: the callback may rebuild this panel's items.
            if (auto cb = item.onSelect)
                cb();
            repaint();
            break;
        }
        case Item::toggle:
        {
            item.checked = ! item.checked;
            writeBackCheckedToOwner();
            if (auto cb = item.onSelect)
                cb();
            repaint();
            break;
        }
        case Item::action:
        {
            // Copied before closing, because onDismiss runs inside closeRoot and may change the
            // items. The action then runs with the menu hidden.
            auto cb = item.onSelect;
            closeRoot();
            if (cb)
                cb();
            break;
        }
        default:
            break;
    }
}

void OptionsMenu::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float range = juce::jmax (0.0f, contentHeight - (float) getHeight());
    if (range <= 0.0f)
        return;
    // 78 is three rows. At scale 1 a deltaY of -0.5 scrolls down by 39, a row and a half.
    const float next = juce::jlimit (0.0f, range, scrollOffset + wheel.deltaY * -78.0f * scale);
    if (next != scrollOffset)
    {
        scrollOffset = next;
        repaint();
    }
}

bool OptionsMenu::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        closeRoot();
        return true;
    }
    return false;
}

void OptionsMenu::focusLost (FocusChangeType)
{
    juce::Component::SafePointer<OptionsMenu> safe (this);
    // Checked a message later, when the focus has settled on its new owner. If nothing in this
    // process has it, chainContains gets null and the panel is dismissed.
    juce::MessageManager::callAsync (
        [safe]
        {
            if (safe == nullptr || ! safe->isVisible())
                return;
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (safe->chainContains (focused))
                return;
            safe->dismiss();
        });
}

void OptionsMenu::timerCallback()
{
    if (! isVisible())
        return;

    // ModifierKeys has no back or forward buttons; the real-time query reads the pointer state
    // of the whole display, so presses in the host's own windows count as well.
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    if (! mods.isAnyMouseButtonDown())
        return;

    // Presses inside the window's bounds are left to the mouse listener.
    auto* top = getTopLevelComponent();
    if (top == nullptr)
        return;
    const auto mouse = juce::Desktop::getMousePosition().toFloat();
    if (! top->getScreenBounds().toFloat().contains (mouse))
        closeRoot();
}

//==================================================================================================

void OptionsMenu::paint (juce::Graphics& g)
{
    const float s = scale;
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (kPanelFill.withAlpha (0.94f));
    g.fillRoundedRectangle (bounds, 5.0f * s);
    g.setColour (kPanelTint.withAlpha (0.18f));
    g.fillRoundedRectangle (bounds, 5.0f * s);
    g.setColour (kPanelTint.withAlpha (0.7f));
    g.drawRoundedRectangle (0.5f * s, 0.5f * s, juce::jmax (0.0f, w - s), juce::jmax (0.0f, h - s), 5.0f * s, s);

    // Set after the border is drawn, so that scrolled rows cannot paint over it.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (getLocalBounds().reduced (ui::roundEven (s)));

    const float fontH = 14.0f * s;
    float top = 4.0f * s - scrollOffset;
    for (int i = 0; i < (int) items.size(); ++i)
    {
        const auto& item = items[(size_t) i];
        const float rowH = designRowHeight (item) * s;
        const float t = top;
        // Advanced before the checks below, so that skipped rows still take up their height.
        top += rowH;
        if (t + rowH < 0.0f)
            continue;
        if (t > h)
            break;

        if (item.kind == Item::separator)
        {
            g.setColour (kSeparator);
            g.fillRect (12.0f * s, t + rowH * 0.5f - s * 0.5f, w - 24.0f * s, s);
            continue;
        }

        const bool hovered = i == hoveredIndex;
        const bool highlighted = hovered && item.enabled;
        const float opacity = item.enabled ? 1.0f : 0.4f;

        if (highlighted)
        {
            g.setColour (kHighlight);
            g.fillRect (s, t, w - 2.0f * s, rowH);
        }

        const auto accent = (hovered ? kDarkText : kHighlight).withMultipliedAlpha (opacity);
        if (item.checked && item.kind != Item::section)
        {
            auto tick = getLookAndFeel().getTickShape (1.0f);
            // 7.5 above and below the height of 11 centre the tick in a row of 26.
            const juce::Rectangle<float> area (12.0f * s, t + 7.5f * s, 12.0f * s, 11.0f * s);
            g.setColour (accent);
            g.fillPath (tick, tick.getTransformToScaleToFit (area, true));
        }

        if (item.kind == Item::section)
            ui::drawText (g, typeface, fontH, juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6")),
                          { w - 26.0f * s, t, 14.0f * s, rowH }, accent, juce::Justification::centredRight);

        const auto textColour = (highlighted ? kDarkText : kLightText).withMultipliedAlpha (opacity);
        // Labels start at 26. With w = 180 at scale 1 a section label ends at 152, just before the
        // arrow's box at 154; others may run to 168.
        const float labelW = w - (item.kind == Item::section ? 54.0f : 38.0f) * s;
        ui::drawText (g, typeface, fontH, item.label, { 26.0f * s, t, juce::jmax (0.0f, labelW), rowH }, textColour,
                      juce::Justification::centredLeft);
    }
}

} // namespace rindle
