/*
 * Binds the knobs and switches of an EQ panel to the processor's parameters for one channel at a
 * time, and rebinds them when the channel or the stereo link changes. One static table ties each
 * knob to its attachment, parameter id and text kind, and loops over it create the bindings, text
 * formatters and help entries. The constructor sets up the controls, then attaches parameters,
 * then wires repainting and right-click bypass. Later a link change or channel click updates
 * activeEqChannel and passes through rebindToActiveChannel, which rebuilds the attachments,
 * refreshes the bypass look and notifies the owner. A link change during a knob drag waits until
 * the drag ends.
 */
#include "ui/panels/EQPanel.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiFunctions.h"
#include "ui/panels/EQPanelTables.h"

#include <cmath>

namespace rindle
{
using eqpanel::TextKind;

//==================================================================================================
// The twelve knobs, in binding, help and text-refresh order.
struct EQPanel::KnobBinding
{
    // A pointer to member rather than to a knob, so the one static table serves any panel
    // instance; it is resolved with this->*.
    KnobComponent EQPanel::*knob;
    // Points at the owning slot, so a rebuild can destroy and replace the attachment without
    // naming it.
    std::unique_ptr<SliderAttachment> EQPanel::*attachment;
    const char* id; // channel A; channel B adds "B"
    TextKind kind;
};

const std::array<EQPanel::KnobBinding, EQPanel::numKnobs>& EQPanel::knobBindings()
{
    // Positions in this table are used as plain numbers elsewhere: knobAt takes one,
    // BypassRow::knobRow stores one, and readoutWatchers is indexed by them. Moving a row means
    // updating bypassRows as well.
    static const std::array<KnobBinding, numKnobs> table { {
        { &EQPanel::hpfKnob, &EQPanel::hpfAttachment, "hpfStep", TextKind::highPass },
        { &EQPanel::lfFreqKnob, &EQPanel::lfFreqAttachment, "lfStep", TextKind::lfFrequency },
        { &EQPanel::lfGainKnob, &EQPanel::lfGainAttachment, "lfGain", TextKind::gain },
        { &EQPanel::lmfFreqKnob, &EQPanel::lmfFreqAttachment, "lmfFreq", TextKind::frequency },
        { &EQPanel::lmfQKnob, &EQPanel::lmfQAttachment, "lmfQ", TextKind::q },
        { &EQPanel::lmfGainKnob, &EQPanel::lmfGainAttachment, "lmfGain", TextKind::gain },
        { &EQPanel::hmfFreqKnob, &EQPanel::hmfFreqAttachment, "hmfFreq", TextKind::frequency },
        { &EQPanel::hmfQKnob, &EQPanel::hmfQAttachment, "hmfQ", TextKind::q },
        { &EQPanel::hmfGainKnob, &EQPanel::hmfGainAttachment, "hmfGain", TextKind::gain },
        { &EQPanel::hfFreqKnob, &EQPanel::hfFreqAttachment, "hfStep", TextKind::frequency },
        { &EQPanel::hfGainKnob, &EQPanel::hfGainAttachment, "hfGain", TextKind::gain },
        { &EQPanel::lpfKnob, &EQPanel::lpfAttachment, "lpfStep", TextKind::lowPass },
    } };
    return table;
}

namespace
{
// The six knobs a right-click bypasses: the four band gains and the two filters.
struct BypassRow
{
    // Position in knobBindings(), passed to knobAt.
    int knobRow;
    bool filter; // cutMute instead of bandGainBypass
    // First index into cutMute or bandGainBypass; the two arrays are numbered separately, so 0 is
    // the LF gain in one and the HPF in the other.
    int index;
    // Unsuffixed parameter id; toggleBypass adds "B" for the second channel.
    const char* id;
};
// For example, { 5, false, 1, "lmfGain" } is table row 5, the LMF gain knob, with its flag in
// bandGainBypass[1][channel], while { 11, true, 1, "lpfStep" } is row 11, the LPF knob, with its
// flag in cutMute[1][channel].
constexpr BypassRow bypassRows[] {
    { 2, false, 0, "lfGain" },  { 5, false, 1, "lmfGain" }, { 8, false, 2, "hmfGain" },
    { 10, false, 3, "hfGain" }, { 0, true, 0, "hpfStep" },  { 11, true, 1, "lpfStep" },
};

// Returns a reference to the processor's own flag, so a caller can change it in place. The channel
// must be 0 or 1, as it indexes the array unchecked.
std::atomic<bool>& bypassFlag (TamselProcessor& p, const BypassRow& row, int channel)
{
    return row.filter ? p.cutMute[row.index][channel] : p.bandGainBypass[row.index][channel];
}

// Opaque ARGB, shared by the band captions, the "EQ Mode" label and the lit state of the channel
// buttons.
constexpr juce::uint32 captionColour = 0xffe85aa0;

/** The parameter's own range as a knob travel that keeps every value inside it (the stepped
    frequency ranges snap without limiting). */
juce::NormalisableRange<double> parameterTravel (const juce::RangedAudioParameter& parameter)
{
    const auto range = parameter.getNormalisableRange();
    // The lambdas hold the parameter's range by value because the slider keeps them long after
    // this function returns. They convert between the slider's double and the parameter's float,
    // so the knob follows the parameter's own curve.
    juce::NormalisableRange<double> travel (
        (double) range.start, (double) range.end,
        [range] (double, double, double proportion) { return (double) range.convertFrom0to1 ((float) proportion); },
        [range] (double, double, double value) { return (double) range.convertTo0to1 ((float) value); },
        [range] (double start, double end, double value)
        { return juce::jlimit (start, end, (double) range.snapToLegalValue ((float) value)); });
    // The constructor that takes conversion functions has no interval argument, so the step size
    // is copied separately.
    travel.interval = range.interval;
    return travel;
}

} // namespace

//==================================================================================================
EQPanel::EQPanel (TamselProcessor& p) : processor (p)
{
    for (int row = 0; row < numKnobs; ++row)
        addAndMakeVisible (knobAt (row));
    for (auto& label : bandLabels)
        addAndMakeVisible (label);
    addAndMakeVisible (eqInButton);
    for (auto* b : { &analogModeButton, &digitalModeButton, &digitalFreqButton, &digitalQButton, &digitalGainButton })
        addAndMakeVisible (*b);
    addAndMakeVisible (stereoLinkButton);
    addAndMakeVisible (eqModeLabel);
    addAndMakeVisible (channelAButton);
    addAndMakeVisible (channelBButton);
    const char* versionNames[4] { "Pink (G Style)", "Brown (Early)", "Orange (Mid)", "Black (Late)" };
    for (int v = 0; v < 4; ++v)
    {
        versionButtons[(size_t) v].setButtonText (versionNames[v]);
        addAndMakeVisible (versionButtons[(size_t) v]);
    }
    for (auto* b : { &lfShelfBellButton, &hfShelfBellButton, &lmfDiv3Button, &hmfX3Button })
        addAndMakeVisible (*b);

    setupKnobs();
    setupEqInButton();
    setupDigitalButtons();
    setupStereoCluster();
    setupVersionSelector();
    setupShelfSwitches();
    setupRangeToggles();
    wireMasterButtons();

    auto& tree = processor.apvts;
    // A missing parameter yields a null attachment, and the button then simply stays unbound.
    auto attachButton = [&tree] (const char* id, juce::Button& button)
    { return tree.getParameter (id) != nullptr ? std::make_unique<ButtonAttachment> (tree, id, button) : nullptr; };
    // These three ids take no channel suffix, so both channels share them and a channel switch
    // leaves their attachments in place.
    digitalFAttachment = attachButton ("digitalF", digitalFreqButton);
    digitalQAttachment = attachButton ("digitalQ", digitalQButton);
    digitalGAttachment = attachButton ("digitalG", digitalGainButton);

    rebuildEqSliderAttachments();
    applyKnobTextFormatters();
    wireKnobRepaint();
    wireStepSubscriptions();
    wireGainBypass();
}

EQPanel::~EQPanel()
{
    // A knob held while the editor closes ends its change gesture while its attachment still
    // exists, so the host is never left with a parameter touched.
    for (int row = 0; row < numKnobs; ++row)
        knobAt (row).finishOpenDrag();
}

// The row is not range-checked; it must lie in 0 to numKnobs - 1.
KnobComponent& EQPanel::knobAt (int row) { return this->*(knobBindings()[(size_t) row].knob); }

juce::String EQPanel::channelSuffix() const { return activeEqChannel == 1 ? "B" : ""; }

bool EQPanel::anyKnobHeld() const
{
    // Looks through the direct children, where the constructor put the twelve knobs.
    // getThumbBeingDragged returns -1 when no thumb is held, so 0 or more means an open drag.
    for (auto* child : getChildren())
        if (auto* knob = dynamic_cast<KnobComponent*> (child))
            if (knob->getThumbBeingDragged() >= 0)
                return true;
    return false;
}

std::unique_ptr<juce::ParameterAttachment> EQPanel::makeWatcher (const juce::String& id,
                                                                 std::function<void (float)> onChange)
{
    // The callback does not run on creation, because sendInitialUpdate is not called here; code
    // that needs the present state must read it itself. A missing parameter gives null, which
    // callers can store as it is.
    if (auto* parameter = processor.apvts.getParameter (id))
        return std::make_unique<juce::ParameterAttachment> (*parameter, std::move (onChange), nullptr);
    return nullptr;
}

bool EQPanel::switchIsOn (const juce::String& id) const
{
    // getValue is normalised to 0..1. Exactly 0.5 counts as off here, unlike in
    // switchIsOnAtLeastHalf, and a missing parameter also reads as off.
    auto* parameter = processor.apvts.getParameter (id);
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

bool EQPanel::isStereoLinked() const
{
    auto* parameter = processor.apvts.getParameter ("stereoLink");
    // The missing case is the opposite of switchIsOn: without the parameter the channels count as
    // linked, which keeps the panel on channel A.
    return parameter == nullptr || parameter->getValue() > 0.5f;
}

//==================================================================================================
void EQPanel::setupKnobs()
{
    const char* captions[6] { "HPF", "LF", "LMF", "HMF", "HF", "LPF" };
    for (int i = 0; i < 6; ++i)
    {
        auto& label = bandLabels[(size_t) i];
        label.setVisible (true);
        label.setText (captions[i], juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, juce::Colour (captionColour));
        label.setJustificationType (juce::Justification::centred);
    }
    for (int row = 0; row < numKnobs; ++row)
    {
        auto& knob = knobAt (row);
        knob.setVisible (true);
        knob.getProperties().set ("externalScale", true);
    }
}

void EQPanel::setupEqInButton()
{
    eqInButton.setVisible (true);
    eqInButton.setClickingTogglesState (true);
    eqInButton.setLabelText ("EQ IN");
    eqInButton.faceMode = true;
    eqInButton.setImages (assets::sharedImage ("Korral_Green_LED_Off_png"),
                          assets::sharedImage ("Korral_Green_LED_On_png"));
    eqInButton.ledScale = 0.46f;
}

void EQPanel::setupStereoCluster()
{
    stereoLinkButton.setVisible (true);
    stereoLinkButton.setClickingTogglesState (true);
    stereoLinkButton.setLabelText ("Stereo Link");
    stereoLinkButton.setImages (assets::sharedImage ("Korral_Green_LED_Off_png"),
                                assets::sharedImage ("Korral_Green_LED_On_png"));
    stereoLinkButton.ledScale = 0.46f;
    if (processor.apvts.getParameter ("stereoLink") != nullptr)
        stereoLinkAttachment = std::make_unique<ButtonAttachment> (processor.apvts, "stereoLink", stereoLinkButton);
    // JUCE informs button listeners before it calls onClick, so the attachment has already written
    // the parameter when refreshStereoLinkUI reads it back.
    stereoLinkButton.onClick = [this] { refreshStereoLinkUI(); };

    eqModeLabel.setVisible (true);
    eqModeLabel.setText ("EQ Mode", juce::dontSendNotification);
    eqModeLabel.setColour (juce::Label::textColourId, juce::Colour (captionColour));
    eqModeLabel.setJustificationType (juce::Justification::centred);

    for (auto* b : { &channelAButton, &channelBButton })
    {
        b->setVisible (true);
        // A click must not flip the button by itself; showSelectedChannel sets both toggle states
        // from activeEqChannel, so the two cannot end up lit together.
        b->setClickingTogglesState (false);
        b->getProperties().set ("vintageButton", true);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (captionColour));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f0));
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff0f0f0));
    }
    channelAButton.onClick = [this] { setActiveEqChannel (0); };
    channelBButton.onClick = [this] { setActiveEqChannel (1); };
}

void EQPanel::setMonoMode (bool mono)
{
    // Kept for refreshStereoLinkUI, which would otherwise enable the channel buttons again on
    // unlinking while the input is mono.
    monoMode = mono;
    stereoLinkButton.setEnabled (! mono);
    channelAButton.setEnabled (! mono);
    channelBButton.setEnabled (! mono);
}

void EQPanel::refreshMsLabels()
{
    // Changes the captions alone: the first button still selects channel 0 and the second channel
    // 1, whether they read L/R or M/S.
    const bool ms = switchIsOn ("msStereoMode");
    channelAButton.setButtonText (ms ? "M" : "L");
    channelBButton.setButtonText (ms ? "S" : "R");
}

//==================================================================================================
void EQPanel::rebuildEqSliderAttachments()
{
    const auto suffix = channelSuffix();
    auto& tree = processor.apvts;

    // The old bindings go before new ones are made. A knob still attached to the previous channel
    // would pass the new channel's initial value on to the old channel's parameter.
    for (const auto& row : knobBindings())
        (this->*(row.attachment)).reset();
    for (auto& watcher : readoutWatchers)
        watcher.reset();
    eqInAttachment.reset();
    lfShelfBellAttachment.reset();
    hfShelfBellAttachment.reset();

    auto attachButton = [&tree, &suffix] (const char* id, juce::Button& button)
    {
        // For example, "eqOn" becomes "eqOnB" while channel B is edited and stays "eqOn" for
        // channel A.
        const auto fullId = id + suffix;
        return tree.getParameter (fullId) != nullptr ? std::make_unique<ButtonAttachment> (tree, fullId, button)
                                                     : nullptr;
    };
    eqInAttachment = attachButton ("eqOn", eqInButton);
    lfShelfBellAttachment = attachButton ("lfShelfBell", lfShelfBellButton);
    hfShelfBellAttachment = attachButton ("hfShelfBell", hfShelfBellButton);

    for (const auto& row : knobBindings())
    {
        auto& knob = this->*(row.knob);
        const auto id = row.id + suffix;
        auto* parameter = tree.getParameter (id);
        // Assigned before the null check, so a knob without a parameter drops its pointer to the
        // previous channel's one.
        knob.boundParameter = parameter;
        if (parameter == nullptr)
            continue;
        // Creating the attachment also gives the slider its own range, text functions and initial
        // value, which is why the travel below and the formatters after the loop are set
        // afterwards.
        this->*(row.attachment) = std::make_unique<SliderAttachment> (tree, id, knob);
        // The row is a reference into the table, so the pointer difference is its position: the
        // lfGain row gives 2.
        const auto index = (size_t) (&row - knobBindings().data());
        readoutWatchers[index] =
            makeWatcher (id,
                         [this, k = &knob] (float)
                         {
                             // Away from both ends the knob's own onValueChange handles the
                             // repaint. At an end the parameter may move further out while the
                             // knob stays put, and no slider callback would then refresh the
                             // painted readout.
                             if (k->getValue() != k->getMinimum() && k->getValue() != k->getMaximum())
                                 return; // the knob follows the value itself
                             repaintAroundKnobs ({ k });
                         });
        // Replaces the range the attachment installed with one that also limits snapped values to
        // the parameter's start and end.
        knob.setNormalisableRange (parameterTravel (*parameter));
        applyDoubleClickDefault (knob, tree, id);
    }

    // The new attachments have overwritten the text functions, so the panel's own must be
    // installed again after each rebuild.
    applyKnobTextFormatters();
    // Must follow the loop, which has just replaced the range of each bound knob with its
    // parameter's full range.
    applyVersionKnobRanges();
}

void EQPanel::applyKnobTextFormatters()
{
    for (const auto& row : knobBindings())
    {
        auto& knob = this->*(row.knob);
        auto* k = &knob;
        const auto kind = row.kind;
        // Reads digitalQTextShown through this at each call, so a change of that flag needs just
        // updateText, not new formatters.
        knob.textFromValueFunction = [this, kind] (double v)
        { return eqpanel::formatValue (kind, v, digitalQTextShown); };

        // A typed number that is not finite (nan, inf, 1e999) changes nothing.
        if (eqpanel::readsFrequencyText (kind))
        {
            knob.valueFromTextFunction = [k] (const juce::String& text)
            {
                // The limits are read when the text is entered, so they are those of the knob's
                // travel at that moment, not at installation.
                const double v = eqpanel::readFrequencyText (text, k->getMinimum(), k->getMaximum());
                return std::isfinite (v) ? v : k->getValue();
            };
        }
        else
        {
            knob.valueFromTextFunction = [k] (const juce::String& text)
            {
                // Tested on the raw number first, because converting through the parameter can
                // clamp an infinite value to the end of its range, which would then pass as
                // finite.
                if (! std::isfinite (text.trim().getDoubleValue()))
                    return k->getValue();
                double v = text.getDoubleValue();
                if (auto* parameter = k->boundParameter)
                    v = (double) parameter->convertFrom0to1 (parameter->getValueForText (text));
                return std::isfinite (v) ? v : k->getValue();
            };
        }
    }
    // New functions do not alter text that is already shown, so it is rebuilt here.
    for (int row = 0; row < numKnobs; ++row)
        knobAt (row).updateText();
}

void EQPanel::repaintAroundKnobs (std::initializer_list<KnobComponent*> knobs)
{
    juce::Rectangle<int> area;
    for (auto* knob : knobs)
    {
        const auto b = knob->getBounds();
        // The margins take in what is painted around the knob, and both derive from its width: a
        // 100 pixel wide knob grows by 40 pixels left and right and by 60 above and below.
        const auto grown =
            b.expanded (juce::roundToInt (0.4f * (float) b.getWidth()), juce::roundToInt (0.6f * (float) b.getWidth()));
        area = area.isEmpty() ? grown : area.getUnion (grown);
    }
    // Before the first layout the knobs have no size, the area is empty and nothing is repainted.
    if (! area.isEmpty())
        repaint (area);
}

void EQPanel::wireKnobRepaint()
{
    for (auto* knob : { &lmfQKnob, &hmfQKnob, &hpfKnob, &lpfKnob })
        knob->colourIndex = 3;
    applyEqVersionKnobColor();

    hpfKnob.onValueChange = [this] { repaintAroundKnobs ({ &hpfKnob }); };
    lpfKnob.onValueChange = [this] { repaintAroundKnobs ({ &lpfKnob }); };

    // Ties the knobs of one band together: when one moves, the others rebuild their text and the
    // area around the whole band is repainted.
    auto group = [this] (std::initializer_list<KnobComponent*> knobs)
    {
        // The callbacks outlive this call but an initializer_list's storage does not, so the
        // pointers are copied into a vector that each callback keeps.
        const std::vector<KnobComponent*> members (knobs);
        for (auto* knob : members)
            knob->onValueChange = [this, members, knob]
            {
                for (auto* other : members)
                    if (other != knob)
                        other->updateText();
                // repaintAroundKnobs takes an initializer_list, which cannot be built from a
                // vector, so the sizes are spelled out. A group must have two or three knobs.
                if (members.size() == 2)
                    repaintAroundKnobs ({ members[0], members[1] });
                else
                    repaintAroundKnobs ({ members[0], members[1], members[2] });
            };
    };
    group ({ &lfFreqKnob, &lfGainKnob });
    group ({ &lmfFreqKnob, &lmfQKnob, &lmfGainKnob });
    group ({ &hmfFreqKnob, &hmfQKnob, &hmfGainKnob });
    group ({ &hfFreqKnob, &hfGainKnob });
}

//==================================================================================================
void EQPanel::refreshStereoLinkUI()
{
    // Rebinding destroys the slider attachments, and one destroyed in mid-drag could not end the
    // change gesture it began. The refresh is left pending and lastLinked stays untouched, so the
    // later run still sees the change of state.
    if (anyKnobHeld())
    {
        pendingStereoLinkRefresh = true;
        return;
    }

    const bool linked = isStereoLinked();
    refreshMsLabels();

    // The channel in view is remembered on linking and restored on unlinking: with B shown,
    // linking saves 1 and moves to 0, and unlinking brings back 1. Both tests need the old
    // lastLinked, so it is updated further down.
    if (! lastLinked && linked)
        savedEqChannel = activeEqChannel;
    if (lastLinked && ! linked)
        activeEqChannel = savedEqChannel;

    if (linked)
    {
        channelAButton.setEnabled (false);
        channelBButton.setEnabled (false);
        activeEqChannel = 0;
        channelAButton.setToggleState (false, juce::dontSendNotification);
        channelBButton.setToggleState (false, juce::dontSendNotification);
    }
    else
    {
        channelAButton.setEnabled (! monoMode);
        channelBButton.setEnabled (! monoMode);
        showSelectedChannel();
    }

    // Runs after activeEqChannel is settled, since the parameter suffix and the bypass flags both
    // depend on it.
    rebindToActiveChannel();
    lastLinked = linked;
    resized();
    repaint();
}

void EQPanel::sliderDragEnded (juce::Slider*)
{
    if (! pendingStereoLinkRefresh)
        return;
    // The refresh destroys attachments that listen for this same drag end, so it waits for a later
    // message, when the slider has finished notifying its listeners.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<EQPanel> (this)]
        {
            // Two drags can end before the first message runs; the second message then finds the
            // flag cleared and does nothing.
            if (safe == nullptr || ! safe->pendingStereoLinkRefresh)
                return;
            // Cleared before the call, because refreshStereoLinkUI sets it again if another knob
            // is still held. Clearing it afterwards would lose that request.
            safe->pendingStereoLinkRefresh = false;
            safe->refreshStereoLinkUI();
        });
}

void EQPanel::setActiveEqChannel (int channel)
{
    const int wanted = channel > 0 ? 1 : 0;
    // Selecting the channel already shown stops here too, which spares a full rebuild of the
    // attachments.
    if (processor.apvts.getParameter ("stereoLink") == nullptr || isStereoLinked() || activeEqChannel == wanted)
        return;

    activeEqChannel = wanted;
    savedEqChannel = activeEqChannel;
    showSelectedChannel();
    rebindToActiveChannel();
    repaint();
}

void EQPanel::showSelectedChannel()
{
    channelAButton.setToggleState (activeEqChannel == 0, juce::dontSendNotification);
    channelBButton.setToggleState (activeEqChannel == 1, juce::dontSendNotification);
}

void EQPanel::rebindToActiveChannel()
{
    // The owner's callback comes last, so it finds the knobs already bound to the new channel and
    // their bypass state up to date.
    rebuildEqSliderAttachments();
    refreshEqGainBypassUI();
    if (onActiveChannelChanged)
        onActiveChannelChanged (activeEqChannel);
}

//==================================================================================================
void EQPanel::wireGainBypass()
{
    // The callback stores the row number and not a channel; toggleBypass looks up the edited
    // channel at the time of the click, so this wiring survives channel switches.
    for (int i = 0; i < (int) std::size (bypassRows); ++i)
        knobAt (bypassRows[i].knobRow).onRightClick = [this, i] { toggleBypass (i); };
}

void EQPanel::toggleBypass (int i)
{
    const auto& row = bypassRows[i];
    const int channel = activeEqChannel == 1 ? 1 : 0;
    // The loop below stores the opposite of the value it last saw. If another thread changes the
    // flag in between, the exchange fails, loads the actual value into current and tries again
    // with its opposite.
    auto& flag = bypassFlag (processor, row, channel);
    // One atomic read-modify-write: the audio thread and the other views share the flag.
    for (bool current = flag.load(); ! flag.compare_exchange_weak (current, ! current);)
    {
    }
    // Reads the flag back, so it has to follow the flip.
    refreshEqGainBypassUI();
    processor.forceParameterUpdate (juce::String (row.id) + (channel == 1 ? "B" : ""));
    if (onGainBypassChanged)
        onGainBypassChanged();
}

void EQPanel::refreshEqGainBypassUI()
{
    const int channel = activeEqChannel == 1 ? 1 : 0;
    const bool editable = processor.editWhileBypassed.load();
    for (const auto& row : bypassRows)
    {
        const bool bypassed = bypassFlag (processor, row, channel).load();
        auto& knob = knobAt (row.knobRow);
        // A bypassed knob is disabled unless editing while bypassed is allowed. In that case it
        // stays usable and the "visuallyDisabled" property marks it instead; without bypass it is
        // enabled and unmarked.
        knob.setEnabled (! bypassed || editable);
        knob.getProperties().set ("visuallyDisabled", bypassed && editable);
        // Setting a component property does not trigger a repaint by itself.
        knob.repaint();
    }
}

//==================================================================================================
void EQPanel::registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map)
{
    const auto& texts = HelpTexts::get();
    auto add = [&map, &texts] (juce::Component& component, const char* key)
    {
        // A key without a text adds no entry, and an entry already in the map for the component is
        // overwritten.
        if (auto it = texts.find (key); it != texts.end())
            map[&component] = it->second;
    };

    // Uses the unsuffixed id as the key, so a knob keeps the same help text whichever channel it
    // edits.
    for (const auto& row : knobBindings())
        add (this->*(row.knob), row.id);
    add (eqInButton, "eqOn");
    add (stereoLinkButton, "stereoLink");
    add (channelAButton, "eqChannel");
    add (channelBButton, "eqChannel");
    add (lmfDiv3Button, "lmfDiv3");
    add (hmfX3Button, "hmfX3");
    add (lfShelfBellButton, "shelfBell");
    add (hfShelfBellButton, "shelfBell");
    for (auto& b : versionButtons)
        add (b, "eqVersion");
    add (analogModeButton, "analogMode");
    // Shares its help text with the "Digital Freq" button.
    add (digitalModeButton, "digitalF");
    add (digitalFreqButton, "digitalF");
    add (digitalQButton, "digitalQ");
    add (digitalGainButton, "digitalG");
}
} // namespace rindle
