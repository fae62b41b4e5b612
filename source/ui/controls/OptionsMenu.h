#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace rindle
{

/** The editor's own popup menu: a translucent panel that lives inside the editor window (a child
    of the editor, not a desktop window), scales with it and offers action, tick and radio rows,
    separators and section rows that open a cascading sub-panel beside the menu. A sub-panel is
    another OptionsMenu, owned by the panel whose section opened it but added to the editor as a
    sibling of the root. Message thread only. */
class OptionsMenu : public juce::Component, private juce::Timer
{
public:
    /** One menu row. Copies are deep: the children come along. */
    struct Item
    {
        enum Kind
        {
            action = 0,
            toggle = 1,
            radio = 2,
            separator = 3,
            section = 4
        };

        juce::String label;
        int kind = action;
        bool checked = false;
        bool enabled = true;
        int radioGroup = 0;
        std::function<void()> onSelect;
        std::vector<Item> children;
    };

    OptionsMenu();
    ~OptionsMenu() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    void addSeparator();
    void addSection (juce::String label, std::vector<Item> children);

    /** Width in pixels: fixedWidth x scale, or the widest row plus margins, at least 180 x scale. */
    int computePreferredWidth() const;
    /** Shows the menu at (x, y) of its parent, kept inside (0, 0, areaWidth, areaHeight). */
    void showAt (int x, int y, int areaWidth, int areaHeight);
    /** Dismisses the root of this panel's chain. */
    void closeRoot();

    void showSubPanelForSection (int index);
    void hideSubPanelChain();
    void writeBackCheckedToOwner();
    static void copyCheckedRecursive (const std::vector<Item>& from, std::vector<Item>& to);
    void addOutsideClickListener();

    /** Runs the dismissal sequence on this panel (nothing when it is hidden). */
    void dismiss();
    /** Index of the row under a y position in local pixels, -1 for none or a separator. */
    int rowIndexAt (float y) const;
    /** Content height in pixels: round((8 + the row heights) x scale). */
    int computeContentHeight() const;
    /** True when `c` is this panel, a panel of its sub-panel chain, or inside one of them. */
    bool chainContains (const juce::Component* c) const;

    float scale = 1.0f;
    float fixedWidth = 0.0f;
    float scrollOffset = 0.0f;
    float contentHeight = 0.0f;
    int hoveredIndex = -1;
    int openSectionIndex = -1;
    juce::Typeface::Ptr typeface;
    std::vector<Item> items;
    std::function<void()> onDismiss;
    std::unique_ptr<OptionsMenu> subPanel;
    OptionsMenu* rootMenu = nullptr;
    OptionsMenu* ownerMenu = nullptr;
    int ownerSectionIndex = -1;

    class OutsideClickListener;
    std::unique_ptr<OutsideClickListener> outsideClickListener;
    bool listeningForOutsideClicks = false;
    juce::Time openMouseDownTime;

    /** Row heights in design pixels. */
    static constexpr float rowHeight = 26.0f;
    static constexpr float separatorHeight = 9.0f;

private:
    void timerCallback() override;
    OptionsMenu& chainRoot() noexcept { return rootMenu != nullptr ? *rootMenu : *this; }
    static float designRowHeight (const Item& item) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsMenu)
};

/** The mouse listener registered with the desktop while a root menu is shown. */
class OptionsMenu::OutsideClickListener : public juce::MouseListener
{
public:
    explicit OutsideClickListener (OptionsMenu& m) : menu (&m) {}
    void mouseDown (const juce::MouseEvent&) override;

private:
    OptionsMenu* menu;
};

} // namespace rindle
