/*
 * Builds a horizontal bar of buttons and toggles and ties them to the processor. The constructor
 * does the wiring: attachments carry parameter values to the controls, and click handlers write
 * back through an attachment or a change gesture. Undo, preset files and slot copies call the
 * processor directly, while settings, the meter mode and help go out through callbacks or the
 * parent editor. Labels are worked out from current parameter values, so several handlers can
 * refresh them without passing state around. The active A/B slot exists both in the processor and
 * as a parameter, and the slot methods keep these two and the display in step.
 */
#include "ui/TopBar.h"

#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiGeometry.h"

#include <cmath>

namespace rindle
{

namespace
{
const juce::Colour kBarFill { 0xff161c38 };
const juce::Colour kAccentBlue { 0xff4fc3f7 };
const juce::Colour kPink { 0xffe85aa0 };
const juce::Colour kRed { 0xffda2c35 };
const juce::Colour kText { 0xfff0f0f0 };

/** Plain choice values round halves away from zero. */
int roundedPlain (float v) noexcept { return (int) std::lround (v); }

// Wraps into 0..2 for negative input too, where % alone would give a negative result: 3 becomes 0,
// and -1 becomes (-1 + 3) % 3 = 2.
int wrap3 (int v) noexcept { return ((v % 3) + 3) % 3; }

// The help button talks to the editor through its setHelpMode; until the editor window offers
// it, the call resolves to nothing.
template <typename Editor>
auto callSetHelpMode (Editor& editor, bool on, int) -> decltype (editor.setHelpMode (on), void())
{
    editor.setHelpMode (on);
}
// The caller passes the literal 0, which matches int exactly, so the overload above wins whenever
// the editor has setHelpMode. This one needs a conversion to long and is chosen only when the
// other drops out of overload resolution.
template <typename Editor>
void callSetHelpMode (Editor&, bool, long)
{
}
} // namespace

// Each pair holds the ids of one setting for channel 0 and channel 1. copyChannel() copies
// normalised values between them, so both ids of a pair need the same range for the real value to
// carry over. The size 15 is part of the type and must match the declaration when a pair is added.
const std::array<std::pair<const char*, const char*>, 15> TopBar::kPairs { {
    { "hpfStep", "hpfStepB" },
    { "lpfStep", "lpfStepB" },
    { "lfStep", "lfStepB" },
    { "lfGain", "lfGainB" },
    { "lmfFreq", "lmfFreqB" },
    { "lmfQ", "lmfQB" },
    { "lmfGain", "lmfGainB" },
    { "hmfFreq", "hmfFreqB" },
    { "hmfQ", "hmfQB" },
    { "hmfGain", "hmfGainB" },
    { "hfStep", "hfStepB" },
    { "hfGain", "hfGainB" },
    { "eqOn", "eqOnB" },
    { "lfShelfBell", "lfShelfBellB" },
    { "hfShelfBell", "hfShelfBellB" },
} };

// A parameter lookup may give null, and the matching attachment is then left out. Handlers that
// rely on an attachment are set in the same block that creates it, so a click cannot reach a null
// one.
TopBar::TopBar (TamselProcessor& p) : processor (p)
{
    // 1. The eleven buttons, in this order, with the bar's four button colours.
    for (juce::TextButton* b :
         { &bypassButton, &polarityButton, &undoButton, &redoButton, &savePresetButton, &loadPresetButton,
           static_cast<juce::TextButton*> (&copyAbButton), static_cast<juce::TextButton*> (&copyChannelButton),
           static_cast<juce::TextButton*> (&oversampleButton), &helpButton, &settingsButton })
    {
        addAndMakeVisible (*b);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
        b->setColour (juce::TextButton::buttonOnColourId, kPink);
        b->setColour (juce::TextButton::textColourOffId, kText);
        b->setColour (juce::TextButton::textColourOnId, kText);
    }
    bypassButton.setClickingTogglesState (true);
    polarityButton.setClickingTogglesState (true);
    // The button flips its state before onClick runs, so onHelpClicked() reads the new state, not
    // the old one.
    helpButton.setClickingTogglesState (true);

    // 2. Glyph buttons show no text; help, undo and redo actions.
    helpButton.onClick = [this] { onHelpClicked(); };
    for (juce::TextButton* b : { &bypassButton, &polarityButton, &undoButton, &redoButton, &savePresetButton,
                                 &loadPresetButton, &helpButton, &settingsButton })
        b->setButtonText ({});
    undoButton.onClick = [this] { processor.undoManager.undo(); };
    redoButton.onClick = [this] { processor.undoManager.redo(); };

    // 3. Preset box and its list; save and load.
    addAndMakeVisible (presetBox);
    presetBox.setColour (juce::ComboBox::backgroundColourId, kBarFill);
    presetBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x664fc3f7));
    presetBox.getProperties().set ("fontHeightOverride", 14);
    rebuildPresetList();
    presetBox.onChange = [this] { applyPresetSelection (presetBox.getSelectedId()); };
    presetBox.onClick = [this]
    {
        if (onPresetBoxClicked)
            onPresetBoxClicked();
    };
    savePresetButton.onClick = [this] { processor.savePresetToFile(); };
    loadPresetButton.onClick = [this] { processor.loadPresetFromFile(); };

    // 4. A/B switch.
    addAndMakeVisible (abToggle);
    abToggle.setLabels ("A", "B");
    abToggle.setPosition (0, false);

    // 5. Meter switch: position 0 "Peak", 1 "RMS".
    addAndMakeVisible (meterModeToggle);
    meterModeToggle.setLabels ("Peak", "RMS");
    meterModeToggle.setColours (kAccentBlue, juce::Colour (0xffff9800), juce::Colour (0xffff9800), kText);
    meterModeToggle.setPosition (1, false);
    meterModeToggle.onClick = [this]
    {
        // The callback receives true for Peak. Leaving position 1 (RMS) lands on 0 (Peak), so `old
        // != 0` is already the new Peak state.
        const int old = meterModeToggle.getPosition();
        meterModeToggle.setPosition (old == 0 ? 1 : 0, true);
        if (onMeterModeChanged)
            onMeterModeChanged (old != 0);
    };

    // 6. Processing mode; settings.
    addAndMakeVisible (modeToggle);
    modeToggle.setLabels ("Standard", "Hybrid");
    modeToggle.setColours (kAccentBlue, kPink, kPink, kText);
    modeToggle.setPosition (0, false);
    settingsButton.onClick = [this]
    {
        if (onSettingsClicked)
            onSettingsClicked();
    };

    // 7. L/R - M/S.
    addAndMakeVisible (stereoModeToggle);
    stereoModeToggle.setLabels ("L/R", "M/S");
    stereoModeToggle.setColours (kAccentBlue, kPink, kPink, kText);
    stereoModeToggle.setPosition (0, false);
    if (auto* ms = param ("msStereoMode"))
    {
        // The callback also refreshes the copy button, whose text depends on this parameter as
        // well as on the active channel. It runs for host changes and for clicks on the toggle
        // alike.
        msStereoModeAttachment = std::make_unique<juce::ParameterAttachment> (
            *ms,
            [this] (float v)
            {
                stereoModeToggle.setPosition (v > 0.5f ? 1 : 0, false);
                updateCopyLabel();
            },
            nullptr);
        msStereoModeAttachment->sendInitialUpdate();
        stereoModeToggle.onClick = [this]
        {
            const int old = stereoModeToggle.getPosition();
            stereoModeToggle.setPosition (old == 0 ? 1 : 0, true);
            // The value is the opposite of the old position: from 1 (M/S) it writes 0. The label
            // refresh comes after the write because updateCopyLabel() reads the parameter.
            msStereoModeAttachment->setValueAsCompleteGesture (old != 0 ? 0.0f : 1.0f);
            updateCopyLabel();
        };
    }

    // 8. Bypass and polarity follow their parameters in both directions.
    if (param ("bypass") != nullptr)
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processor.apvts, "bypass", bypassButton);
    if (param ("polarity") != nullptr)
        polarityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processor.apvts, "polarity", polarityButton);

    // 9. Processing mode bindings.
    if (auto* mode = param ("mode"))
    {
        auto* hybrid = param ("hybridMode");
        auto* v10 = param ("v10Mode");
        if (v10 != nullptr)
        {
            // The callback ignores its value: refreshModeLabel() reads the parameters itself, so
            // it works here before the other two attachments exist.
            v10ModeAttachment = std::make_unique<juce::ParameterAttachment> (
                *v10, [this] (float) { refreshModeLabel(); }, nullptr);
            v10ModeAttachment->sendInitialUpdate();
        }
        // Only the main mode parameter moves the toggle. The other two change just the label and
        // colour of its second position.
        modeAttachment = std::make_unique<juce::ParameterAttachment> (
            *mode,
            [this] (float v)
            {
                refreshModeLabel();
                modeToggle.setPosition (roundedPlain (v) > 0 ? 1 : 0, false);
            },
            nullptr);
        if (hybrid != nullptr)
        {
            hybridModeAttachment = std::make_unique<juce::ParameterAttachment> (
                *hybrid, [this] (float) { refreshModeLabel(); }, nullptr);
            hybridModeAttachment->sendInitialUpdate();
        }
        modeAttachment->sendInitialUpdate();
        // Bound only when the mode parameter exists, which is why onModeClicked() uses it and its
        // attachment unchecked.
        modeToggle.onPositionClickStep = [this] (int position, int step) { onModeClicked (position, step); };
    }

    // 10. Channel copy.
    addAndMakeVisible (copyChannelButton);
    if (auto* link = param ("stereoLink"))
    {
        // Copying between channels is possible only while the link is off; at 0.5 or above the
        // button is disabled.
        stereoLinkAttachment = std::make_unique<juce::ParameterAttachment> (
            *link, [this] (float v) { copyChannelButton.setEnabled (v < 0.5f); }, nullptr);
        stereoLinkAttachment->sendInitialUpdate();
    }
    updateCopyLabel();
    copyChannelButton.onClick = [this] { copyChannel(); };

    // 11. A/B slots.
    abToggle.onClick = [this] { onAbClicked(); };
    // Shows the processor's slot first. The attachment's initial update below then only has to act
    // if the parameter disagrees with it.
    refreshAbDisplay (processor.currentAbSlot.load() != 0);
    if (auto* ab = param ("presetAB"))
    {
        presetAbAttachment = std::make_unique<juce::ParameterAttachment> (
            *ab,
            [this] (float v)
            {
                const bool slotB = v > 0.5f;
                if (slotB == (processor.currentAbSlot.load() != 0))
                {
                    // The A/B action's own write coming back after its switch, or a host
                    // restore that moved the active slot with it: nothing to switch; the switch
                    // shows the active slot.
                    if (abToggle.getPosition() != (slotB ? 1 : 0))
                        refreshAbDisplay (slotB);
                    return;
                }
                // This runs inside the parameter's listener lock, and a switch takes the state's
                // locks, which a host restoring a state on another thread holds while it sets
                // this parameter: switch on the next message, outside the parameter's lock.
                juce::MessageManager::callAsync (
                    [safe = juce::Component::SafePointer<TopBar> (this)]
                    {
                        // The bar may be deleted before the message is handled, and the
                        // SafePointer then reads null. The value is not passed along, because the
                        // method reads the parameter again when it runs.
                        if (safe != nullptr)
                            safe->followPresetAbParameter();
                    });
            },
            nullptr);
        presetAbAttachment->sendInitialUpdate();
    }
    copyAbButton.onClick = [this]
    {
        // Copies from the active slot to the other one, matching the button text set by
        // refreshAbDisplay().
        if (processor.currentAbSlot.load() == 1)
            processor.copyPresetBToA();
        else
            processor.copyPresetAToB();
    };

    // 12. Oversampling.
    copyAbButton.getProperties().set ("fontHeightOverride", 14);
    oversampleButton.getProperties().set ("fontHeightOverride", 14);
    if (auto* os = param ("oversample"))
    {
        // The value is rounded and limited to 0..2, so the button shows one of its three states
        // whatever arrives.
        oversampleAttachment = std::make_unique<juce::ParameterAttachment> (
            *os, [this] (float v) { applyOsAppearance (juce::jlimit (0, 2, roundedPlain (v))); }, nullptr);
        oversampleButton.onCycle = [this] (int step) { cycleOversampling (step); };
        oversampleAttachment->sendInitialUpdate();
    }
}

TopBar::~TopBar()
{
    // Attachments go before the controls they drive.
    presetAbAttachment.reset();
    // The callbacks capture `this` and touch the buttons and toggles, so no attachment may outlive
    // those members. The button attachments also unregister from their buttons when destroyed.
    oversampleAttachment.reset();
    stereoLinkAttachment.reset();
    msStereoModeAttachment.reset();
    v10ModeAttachment.reset();
    hybridModeAttachment.reset();
    modeAttachment.reset();
    polarityAttachment.reset();
    bypassAttachment.reset();
}

// Gives null for an unknown id.
juce::RangedAudioParameter* TopBar::param (const char* id) const { return processor.apvts.getParameter (id); }

//==================================================================================================
// Interface for the editor.

void TopBar::registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map)
{
    const std::pair<juce::Component*, const char*> targets[] {
        { &bypassButton, "bypass" },
        { &polarityButton, "polarity" },
        { &modeToggle, "mode" },
        { &oversampleButton, "oversample" },
        { &helpButton, "helpToggle" },
        { &stereoModeToggle, "msStereoMode" },
        { &copyChannelButton, "copyLR" },
        { &abToggle, "presetAB" },
        { &presetBox, "preset" },
        { &savePresetButton, "presetSave" },
        { &loadPresetButton, "presetLoad" },
        { &copyAbButton, "copyAB" },
        { &meterModeToggle, "meterMode" },
        { &undoButton, "undo" },
        { &redoButton, "redo" },
        { &settingsButton, "settings" },
    };
    const auto& texts = HelpTexts::get();
    // A key without a text is skipped and leaves the map as it was. A text that is found replaces
    // an earlier entry for the same component.
    for (const auto& [component, key] : targets)
        if (const auto it = texts.find (key); it != texts.end())
            map[component] = it->second;
}

void TopBar::setActiveEqChannel (int channel)
{
    // Any positive number counts as channel 1, and zero or less as channel 0, so the label and
    // copyChannel() only need to tell two values apart.
    activeEqChannel = channel > 0 ? 1 : 0;
    updateCopyLabel();
}

void TopBar::setMonoMode (bool mono) { stereoModeToggle.setEnabled (! mono); }

// Peak is position 0, the reverse of the usual false/true order, hence the swapped values.
void TopBar::syncMeterModeState (bool peak) { meterModeToggle.setPosition (peak ? 0 : 1, false); }

// Sends no notification, so mirroring the editor's state does not run onHelpClicked() and call
// back into the editor.
void TopBar::syncHelpBtnState (bool on) { helpButton.setToggleState (on, juce::dontSendNotification); }

void TopBar::updateCopyLabel()
{
    // Reads the parameter, not the toggle's position. The arrow starts at the active channel:
    // channel 1 in M/S mode gives "S>M", the direction copyChannel() uses.
    const auto* ms = param ("msStereoMode");
    if (ms != nullptr && ms->getValue() > 0.5f)
        copyChannelButton.setButtonText (activeEqChannel == 1 ? "S>M" : "M>S");
    else
        copyChannelButton.setButtonText (activeEqChannel == 1 ? "R>L" : "L>R");
}

void TopBar::applyOsAppearance (int index)
{
    // The index is a choice, not the factor: 0, 1 and 2 show 1x, 2x and 4x. Any other index falls
    // back to 1x and its colour.
    const int factor = index == 1 ? 2 : index == 2 ? 4 : 1;
    oversampleButton.setButtonText (juce::String (factor) + "x");
    oversampleButton.setColour (juce::TextButton::buttonColourId,
                                juce::Colour (index == 1       ? 0xffe85aa0
                                                  : index == 2 ? 0xffda2c35
                                                               : 0xff5565ce));
    oversampleButton.setColour (juce::TextButton::textColourOffId, kText);
}

//==================================================================================================
// Actions.

void TopBar::refreshModeLabel()
{
    const auto* hybrid = param ("hybridMode");
    const auto* v10 = param ("v10Mode");
    // Converted to the plain choice value before rounding, because getValue() is normalised to
    // 0..1. Without the parameter h is 0, which gives "Hybrid-".
    const int h = hybrid != nullptr ? roundedPlain (hybrid->convertFrom0to1 (hybrid->getValue())) : 0;

    juce::String label;
    // A switched-on v10Mode outranks the hybrid choice, whose value then has no effect on the
    // label.
    if (v10 != nullptr && v10->getValue() > 0.5f)
        label = "Hybrid";
    else
        label = h <= 0 ? "Hybrid-" : h == 1 ? "Hybrid+" : "Professional";

    const auto c = label == "Professional" ? kRed : kPink;
    // Only the second label varies. It is updated even while Standard is selected, so the toggle
    // already shows which variant a click would bring back.
    modeToggle.setLabels ("Standard", label);
    modeToggle.setColours (kAccentBlue, c, c, kText);
}

// Position 0 selects Standard and leaves the hybrid choice untouched. Position 1 turns hybrid on,
// and when it was on already, moves to another variant by `step`.
void TopBar::onModeClicked (int position, int step)
{
    modeToggle.setPosition (position, true);
    if (position == 0)
    {
        modeAttachment->setValueAsCompleteGesture (0.0f);
        return;
    }

    auto* mode = param ("mode");
    auto* hybrid = param ("hybridMode");
    auto* v10 = param ("v10Mode");
    // Must be read before the mode is written below; afterwards it would always be true, and the
    // first click from Standard would also change the variant.
    const bool wasHybrid = roundedPlain (mode->convertFrom0to1 (mode->getValue())) != 0;
    const int h = hybrid != nullptr ? roundedPlain (hybrid->convertFrom0to1 (hybrid->getValue())) : 0;

    modeAttachment->setValueAsCompleteGesture (1.0f);
    // With v10Mode on there are no variants to step through, so the click only selects the hybrid
    // side.
    if (v10 != nullptr && v10->getValue() > 0.5f)
        return;
    // Steps wrap at both ends: from 2 (Professional) a step of +1 gives 0 (Hybrid-), and from 0 a
    // step of -1 gives 2. Coming from Standard, the last variant is kept.
    if (hybridModeAttachment != nullptr && wasHybrid)
        hybridModeAttachment->setValueAsCompleteGesture ((float) wrap3 (h + step));
}

void TopBar::onAbClicked()
{
    const bool wasA = processor.currentAbSlot.load() == 0;
    // The switch comes before the parameter write. When the write reaches the presetAB attachment,
    // slot and parameter already agree, so no second switch is posted.
    processor.switchPreset (wasA);
    refreshAbDisplay (wasA);
    if (auto* ab = param ("presetAB"))
    {
        ab->beginChangeGesture();
        ab->setValueNotifyingHost (wasA ? 1.0f : 0.0f);
        ab->endChangeGesture();
    }
}

void TopBar::followPresetAbParameter()
{
    auto* ab = param ("presetAB");
    if (ab == nullptr)
        return;
    // Reads the value as it is now, not as it was when the message was posted. If several changes
    // were queued, the first call goes to the latest slot and the later ones find nothing to
    // switch.
    const bool slotB = ab->getValue() > 0.5f;
    if (slotB != (processor.currentAbSlot.load() != 0))
        processor.switchPreset (slotB);
    // The processor's own reaction to the parameter may have switched first.
    refreshAbDisplay (processor.currentAbSlot.load() != 0);
}

// Expects the slot switch to have happened already: it shows `slotB`, but the ids it may correct
// below are stored under the processor's active slot.
void TopBar::refreshAbDisplay (bool slotB)
{
    abToggle.setPosition (slotB ? 1 : 0, true);
    copyAbButton.setButtonText (slotB ? "B > A" : "A > B");

    const int slot = slotB ? 1 : 0;
    const auto name = processor.getAbPresetName (slot);
    int id = processor.currentPresetId.load();
    if (name.isNotEmpty())
    {
        // A slot with a stored name is looked up by that name, and the first item with equal text
        // wins. If none matches, id stays 0, which clears the box's selection.
        id = 0;
        for (int i = 0; i < presetBox.getNumItems(); ++i)
        {
            if (presetBox.getItemText (i) == name)
            {
                id = presetBox.getItemId (i);
                break;
            }
        }
        // The same preset can have a different id from the one stored, so the id found by name is
        // written back. An id of 0 is not written, so a name missing from the list leaves the
        // stored ids alone.
        if (id > 0 && id != processor.currentPresetId.load())
        {
            const int active = processor.currentAbSlot.load();
            processor.currentPresetId = id;
            processor.abPresetIds[active] = id;
            processor.setAbPresetName (active, name);
        }
    }
    // Without a notification, since onChange would otherwise call applyPresetSelection() just
    // because the display was refreshed.
    presetBox.setSelectedId (id, juce::dontSendNotification);
}

void TopBar::copyChannel()
{
    // One undo step for the whole copy.
    processor.undoManager.beginNewTransaction();
    // The active channel is the source. With channel 0 active lfGain goes to lfGainB, with channel
    // 1 active lfGainB goes to lfGain.
    for (const auto& [a, b] : kPairs)
    {
        auto* src = param (activeEqChannel == 1 ? b : a);
        auto* dst = param (activeEqChannel == 1 ? a : b);
        // A pair with a missing parameter is skipped, and the rest are still copied.
        if (src == nullptr || dst == nullptr)
            continue;
        // Each write sits in its own gesture, so the host sees a complete user edit for each
        // parameter.
        dst->beginChangeGesture();
        dst->setValueNotifyingHost (src->getValue());
        dst->endChangeGesture();
    }
}

void TopBar::cycleOversampling (int step)
{
    auto* os = param ("oversample");
    if (os == nullptr)
        return;
    const int current = juce::jlimit (0, 2, roundedPlain (os->convertFrom0to1 (os->getValue())));
    // Wraps in both directions: index 2 (4x) with step 1 gives 0 (1x), and index 0 with step -1
    // gives 2 (4x).
    const int next = wrap3 (current + step);
    os->beginChangeGesture();
    // setValueNotifyingHost() expects a normalised value, so the index is converted back first.
    os->setValueNotifyingHost (os->convertTo0to1 ((float) next));
    os->endChangeGesture();
    applyOsAppearance (next);
}

void TopBar::onHelpClicked()
{
    // Works only while the editor is the direct parent; under another parent the cast gives null
    // and the click has no effect beyond the button's own state.
    if (auto* editor = dynamic_cast<TamselEditor*> (getParentComponent()))
        callSetHelpMode (*editor, helpButton.getToggleState(), 0);
}

//==================================================================================================
// Layout and painting.

void TopBar::resized()
{
    // All sizes are design pixels for a width of 1100, scaled by the real width. The height is not
    // used, so the bar needs a height that follows the same scale.
    const double s = getWidth() / 1100.0;
    auto r = [s] (double design) { return ui::roundEven (design * s); };

    // The limits keep text usable at extreme sizes: a width of 550 would give 7 and is raised to
    // 9, while 2200 gives exactly 28.
    const float fontH = juce::jlimit (9.0f, 28.0f, 14.0f * (float) s);
    auto* laf = dynamic_cast<CustomLookAndFeel*> (&getLookAndFeel());
    for (auto* t : { &abToggle, &meterModeToggle, &stereoModeToggle, &modeToggle })
    {
        if (laf != nullptr)
            t->setTypeface (laf->playTypeface);
        t->setFontHeight (fontH);
    }

    const int y = r (6), h = r (28), inset = r (2);
    auto place = [&] (juce::Component& c, int slotX, int slotW)
    { c.setBounds (slotX + inset, y, slotW - 2 * inset, h); };

    // Slots are laid from the left edge, and a null component leaves a gap. At width 1100 the
    // bypass slot spans 8 to 44, and the inset of 2 on each side makes the button 32 wide. Adding
    // the rounded widths keeps neighbouring slots flush.
    int x = r (8);
    auto fromLeft = [&] (juce::Component* c, double design)
    {
        const int w = r (design);
        if (c != nullptr)
            place (*c, x, w);
        x += w;
    };
    fromLeft (&bypassButton, 36);
    fromLeft (&polarityButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&undoButton, 36);
    fromLeft (&redoButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&presetBox, 200);
    fromLeft (nullptr, 8);
    fromLeft (&savePresetButton, 36);
    fromLeft (&loadPresetButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&abToggle, 60);
    fromLeft (&copyAbButton, 45);
    fromLeft (nullptr, 18);
    fromLeft (&meterModeToggle, 80);

    // The second group runs from the right edge inwards, so its calls are in reverse visual order.
    // At width 1100 the left group ends at 659 and this one begins at 683. A control added to
    // either group has to fit in those 24 pixels.
    int right = getWidth() - r (8);
    auto fromRight = [&] (juce::Component* c, double design)
    {
        const int w = r (design);
        right -= w;
        if (c != nullptr)
            place (*c, right, w);
    };
    fromRight (&settingsButton, 30);
    fromRight (&helpButton, 30);
    fromRight (&oversampleButton, 35);
    fromRight (nullptr, 18);
    fromRight (&copyChannelButton, 48);
    fromRight (nullptr, 6);
    fromRight (&stereoModeToggle, 64);
    fromRight (nullptr, 18);
    fromRight (&modeToggle, 160);
}

void TopBar::paint (juce::Graphics& g)
{
    g.fillAll (kBarFill);
    // A faint line one pixel high along the bottom edge; unlike the controls it is not scaled with
    // the width.
    g.setColour (kAccentBlue.withAlpha (0.25f));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

} // namespace rindle
