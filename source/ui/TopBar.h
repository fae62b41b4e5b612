#pragma once

#include "ui/controls/ClickComboBox.h"
#include "ui/controls/CycleButton.h"
#include "ui/controls/FlashButton.h"
#include "ui/controls/OptionsMenu.h"
#include "ui/controls/SlideToggle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rindle
{

class TamselProcessor;

/** The strip across the top of the editor: bypass, polarity, undo and redo, the preset box with
    save and load, the A/B slot switch and its copy, the meter switch; right-aligned the
    processing mode, L/R-M/S, channel copy, oversampling, help and settings. It reaches the editor
    only through the three callbacks below and, for help, its parent's setHelpMode. */
class TopBar : public juce::Component
{
public:
    explicit TopBar (TamselProcessor&);
    ~TopBar() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map);
    void setActiveEqChannel (int channel);
    void setMonoMode (bool mono);
    void syncMeterModeState (bool peak);
    void syncHelpBtnState (bool on);
    void updateCopyLabel();
    void applyOsAppearance (int index);

    // Preset list (TopBarPresetList.cpp).
    void rebuildPresetList();
    std::vector<OptionsMenu::Item> scanPresetDir (const juce::File& folder, const juce::String& prefix, int& nextId);
    void applyPresetSelection (int id);

    /** The channel-A and channel-B IDs that the channel copy writes, in order. */
    static const std::array<std::pair<const char*, const char*>, 15> kPairs;

    std::function<void()> onSettingsClicked;
    std::function<void (bool)> onMeterModeChanged;
    std::function<void()> onPresetBoxClicked;

    TamselProcessor& processor;
    std::vector<OptionsMenu::Item> presetMenuItems;

    juce::TextButton bypassButton { "BYP" };
    juce::TextButton polarityButton { juce::String (juce::CharPointer_UTF8 ("\xc3\x98")) };
    juce::TextButton undoButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xb6")) };
    juce::TextButton redoButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xb7")) };
    ClickComboBox presetBox;
    std::vector<juce::File> presetFiles;
    juce::TextButton savePresetButton { "S" };
    juce::TextButton loadPresetButton { "L" };
    SlideToggle abToggle;
    FlashButton copyAbButton { "A>B" };
    SlideToggle meterModeToggle;
    SlideToggle stereoModeToggle;
    SlideToggle modeToggle;
    FlashButton copyChannelButton { "L>R" };
    CycleButton oversampleButton { "1x" };
    juce::TextButton helpButton { "?" };
    juce::TextButton settingsButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\x99")) };

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, polarityAttachment;
    std::unique_ptr<juce::ParameterAttachment> modeAttachment, hybridModeAttachment, v10ModeAttachment,
        msStereoModeAttachment, stereoLinkAttachment, oversampleAttachment, presetAbAttachment;

    int activeEqChannel = 0;

private:
    juce::RangedAudioParameter* param (const char* id) const;
    void refreshModeLabel();
    void onModeClicked (int position, int step);
    void onAbClicked();
    void refreshAbDisplay (bool slotB);
    /** Switches to the slot `presetAB` now selects when it differs from the active one, and shows
        the active slot. */
    void followPresetAbParameter();
    void copyChannel();
    void cycleOversampling (int step);
    void onHelpClicked();
    std::function<void()> presetItemAction (int id);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBar)
};

} // namespace rindle
