// The settings and preset menus and the About dialog.
#include "ui/EditorComponents.h"

#include "processor/PluginProcessor.h"
#include "processor/UpdateCheck.h"

#include <cmath>

namespace rindle
{

using Item = OptionsMenu::Item;

namespace
{
// The check mark is fixed when the row is built, so both menus are built again at each opening
// instead of being updated in place. The group number marks radio rows that belong together;
// action and toggle rows pass 0.
Item menuRow (const juce::String& label, int kind, bool checked, int group, std::function<void()> onSelect)
{
    Item item;
    item.label = label;
    item.kind = kind;
    item.checked = checked;
    item.radioGroup = group;
    item.onSelect = std::move (onSelect);
    return item;
}

// Both menus are members of the editor and are reused, so the rows and scroll position of the last
// opening have to go first. Call this before adding rows, since it clears them.
void prepareMenu (OptionsMenu& menu, float scale, const juce::Typeface::Ptr& typeface)
{
    menu.items.clear();
    menu.scrollOffset = 0.0f;
    menu.contentHeight = 0.0f;
    menu.scale = scale;
    menu.typeface = typeface;
    menu.rootMenu = nullptr;
}

// Percentages of the 1100 pixel design width. Dragging the corner can store values in between,
// such as 91 for a width of 1000, and then no row of the list is checked.
constexpr int windowSizes[] { 75, 90, 100, 110, 125, 150 };
} // namespace

// In preset rows radioGroup carries the preset's id, and 0 means the row has none. The first test
// keeps such a row unchecked even when the current id is 0 as well. Sections are searched at every
// depth; rows of other kinds keep the mark they had.
void markPresetSelection (std::vector<Item>& items, int id)
{
    for (auto& item : items)
    {
        if (item.kind == Item::action)
            item.checked = item.radioGroup != 0 && item.radioGroup == id;
        else if (item.kind == Item::section)
            markPresetSelection (item.children, id);
    }
}

void TamselEditor::refreshMutedViews()
{
    eqPanel->refreshEqGainBypassUI();
    micLinePanel->refreshCutMuteUI();
    micLinePanel->refreshNlMuteUI();
    bottomBar->refreshLecfMuteUI();
}

void TamselEditor::showSettingsMenu()
{
    const float s = (float) getWidth() / 1100.0f;
    prepareMenu (settingsMenu, s, sharedLookAndFeel->playTypeface);
    auto& p = processorRef;
    auto& items = settingsMenu.items;

    if (p.updateAvailable)
    {
        // The address as it was when the menu was built; opened without a shell, and only when
        // it is an https address on the update host.
        const auto url = p.updateUrl;
        items.push_back (menuRow ("Update Available: v" + p.latestVersion, Item::action, false, 0,
                                  [url]
                                  {
                                      // An empty address still leaves the row in the menu, but
                                      // picking it does nothing.
                                      if (url.isNotEmpty())
                                          update::openDownloadPage (url);
                                  }));
        settingsMenu.addSeparator();
    }
    items.push_back (menuRow ("About", Item::action, false, 0, [this] { showAboutDialog(); }));
    settingsMenu.addSeparator();

    // The rows keep copies of this lambda, since the local is gone by the time one is picked. The
    // editor's flag and the processor's are written together, so timerCallback, which compares the
    // two, finds no change left to handle.
    auto setLanguage = [this] (bool ja)
    {
        languageJa = ja;
        processorRef.uiLanguageJa.exchange (ja);
        captureSessionUi();
        if (helpAlpha > 0.0f)
            repaint();
    };
    // Language rows use radio group 1 and window sizes group 2, so the two sets stay apart.
    settingsMenu.addSection (
        "Language",
        { menuRow ("English", Item::radio, ! languageJa, 1, [setLanguage] { setLanguage (false); }),
          menuRow (juce::String (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")), Item::radio,
                   languageJa, 1, [setLanguage] { setLanguage (true); }) });
    settingsMenu.addSeparator();

    items.push_back (menuRow ("Edit While Bypassed", Item::toggle, p.editWhileBypassed.load(), 0,
                              [this]
                              {
                                  // Not one of the settings copied to later instances.
                                  processorRef.editWhileBypassed.exchange (! processorRef.editWhileBypassed.load());
                                  // Has to follow the exchange above, so that the panels refresh
                                  // with the new flag already stored.
                                  refreshMutedViews();
                              }));
    items.push_back (menuRow ("Impedance Morph", Item::toggle, p.impMorphVariable.load(), 0,
                              [this]
                              {
                                  auto& proc = processorRef;
                                  const bool morph = ! proc.impMorphVariable.load();
                                  // The new mode is stored before the engine work is asked for. If
                                  // that work is deferred, the direct call is skipped.
                                  proc.impMorphVariable.exchange (morph);
                                  if (! proc.deferEqWorkIfNotMessageThread (0x4000))
                                      proc.ensureEnginesForCurrentState (-1, -1);
                                  proc.switchPending.exchange (true);
                                  // Tells the panel at once. The timer would otherwise do it on
                                  // its next tick, when it sees the panel and the flag differ.
                                  micLinePanel->setImpedanceMorphMode (morph);
                              }));
    // This setting is a host parameter, not a plain flag of the processor. If the parameter is
    // missing, the row is shown unchecked and picking it does nothing.
    auto* v10 = p.apvts.getParameter ("v10Mode");
    items.push_back (menuRow ("v1.0 Mode", Item::toggle, v10 != nullptr && v10->getValue() > 0.5f, 0,
                              [this]
                              {
                                  if (auto* param = processorRef.apvts.getParameter ("v10Mode"))
                                  {
                                      const float next = param->getValue() > 0.5f ? 0.0f : 1.0f;
                                      // The gesture calls bracket the change so that the host sees
                                      // one complete edit. Values are normalised: above 0.5 counts
                                      // as on.
                                      param->beginChangeGesture();
                                      param->setValueNotifyingHost (next);
                                      param->endChangeGesture();
                                  }
                              }));
    settingsMenu.addSeparator();

    std::vector<Item> sizes;
    const int stored = p.uiScalePercent.load();
    for (const int size : windowSizes)
    {
        const auto label = juce::String (size) + (size == 100 ? "% (Default)" : "%");
        sizes.push_back (menuRow (label, Item::radio, size == stored, 2,
                                  [this, size]
                                  {
                                      // Stored before the resize. For 90 the width becomes 990,
                                      // and resized() computes 90 from it again, so the timer sees
                                      // no difference and does not resize a second time.
                                      processorRef.uiScalePercent.exchange (size);
                                      captureSessionUi();
                                      setSize ((int) std::nearbyint ((float) size * 11.0f),
                                               (int) std::nearbyint (0.01f * (float) size * (float) designHeight()));
                                      // The resize closed the menu: open it again at the new scale.
                                      juce::Component::SafePointer<TamselEditor> safe (this);
                                      // Posting the call lets this row's callback return before
                                      // showSettingsMenu clears and rebuilds the rows. The safe
                                      // pointer covers an editor closed before the message
                                      // arrives.
                                      juce::MessageManager::callAsync (
                                          [safe]
                                          {
                                              if (auto* ed = safe.getComponent())
                                                  ed->showSettingsMenu();
                                          });
                                  }));
    }
    settingsMenu.addSection ("Window Size", std::move (sizes));

    // The button's bounds are relative to the top bar, while the menu is placed in the editor's
    // coordinates.
    const auto r = getLocalArea (topBar.get(), topBar->settingsButton.getBounds());
    // Lines up the right edges of menu and button. The width is asked for only now, when all rows
    // are in place.
    settingsMenu.showAt (r.getRight() - settingsMenu.computePreferredWidth(),
                         r.getBottom() + (int) std::nearbyint (2.0f * s), getWidth(), getHeight());
}

void TamselEditor::showPresetMenu()
{
    const float s = (float) getWidth() / 1100.0f;
    prepareMenu (presetMenu, s, sharedLookAndFeel->playTypeface);
    const auto r = getLocalArea (topBar.get(), topBar->presetBox.getBounds());
    // fixedWidth is in design units, so the scale is divided out: a box 300 pixels wide at scale
    // 1.5 gives 200.
    presetMenu.fixedWidth = (float) r.getWidth() / s;

    // A copy, so the check marks set below never reach the top bar's own list.
    auto items = topBar->presetMenuItems;
    markPresetSelection (items, processorRef.currentPresetId.load());
    presetMenu.items = std::move (items);

    const int width = presetMenu.computePreferredWidth();
    // A menu that would pass the right edge is moved left to end there: at x 900 and width 300 in
    // a window of 1100, it opens at 800.
    const int x = r.getX() + width > getWidth() ? getWidth() - width : r.getX();
    presetMenu.showAt (x, r.getBottom() + (int) std::nearbyint (2.0f * s), getWidth(), getHeight());
}

//==================================================================================================
juce::String aboutMessage()
{
    // The version macro is joined to its neighbours by the preprocessor, so it must be a string
    // literal. Keep a character that is not a hex digit after each \x escape, or it becomes part
    // of the escape.
    return juce::String (juce::CharPointer_UTF8 (
        "Rindle Tamsel\n"
        "Version " JucePlugin_VersionString "\n"
        "\xc2\xa9 Quorrel\n"
        "\n"
        "Play typeface: Copyright 2011, Jonas Hecksher, Playtypes, e-types AS. "
        "IBM Plex Sans JP: Copyright \xc2\xa9 2017 IBM Corp. "
        "Both are licensed under the SIL Open Font License, Version 1.1 (https://openfontlicense.org); "
        "\"Play\", \"Playtype\", \"Playtype Sans\" and \"Plex\" are Reserved Font Names.\n"
        "\n"
        "Built with JUCE, Copyright \xc2\xa9 Raw Material Software Limited, used under the GNU General "
        "Public License version 3.\n"
        "VST3 SDK, Copyright \xc2\xa9 Steinberg Media Technologies GmbH, used under the GNU General Public "
        "License version 3 (its base library under the BSD 3-Clause License). VST is a registered "
        "trademark of Steinberg Media Technologies GmbH.\n"
        "\n"
        "Undo and redo arrows: Material Design Icons, Copyright Google LLC, licensed under the Apache "
        "License, Version 2.0 (https://www.apache.org/licenses/LICENSE-2.0)."));
}

void TamselEditor::showAboutDialog()
{
    auto* window = new juce::AlertWindow ("Rindle Tamsel", aboutMessage(), juce::MessageBoxIconType::NoIcon, nullptr);
    window->setLookAndFeel (sharedLookAndFeel.get());
    // Blends the light colour at 18 percent over the dark one: red 22 under 200 comes to about 54.
    window->setColour (juce::AlertWindow::backgroundColourId,
                       juce::Colour (0xff161c38).overlaidWith (juce::Colour (0xffc8ccd4).withAlpha (0.18f)));
    window->setColour (juce::AlertWindow::textColourId, juce::Colour (0xfff0f0f0));
    window->setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xff606060));
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // Runs after addButton, because the button has to be a child already to be found here.
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f0));
        }

    window->centreAroundComponent (this, window->getWidth(), window->getHeight());
    // The callback keeps the look-and-feel alive: the dialog may outlive the editor.
    auto keptLookAndFeel = sharedLookAndFeel;
    // Returns at once, without waiting for the dialog. The last argument is false because the
    // callback deletes the window itself; with true it would be deleted twice.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [window, keptLookAndFeel] (int)
                                 {
                                     // Detached before the delete. The captured pointer holds the
                                     // look-and-feel until the callback itself is destroyed, which
                                     // is after the window has gone.
                                     window->setLookAndFeel (nullptr);
                                     delete window;
                                     juce::ignoreUnused (keptLookAndFeel);
                                 }),
                             false);
}

} // namespace rindle
