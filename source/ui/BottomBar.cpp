/*
 * Lays out and drives a row of buttons, labels, one optional parameter field and two vertical
 * meters, scaled from a design 1100 units wide. User actions go outward: the display controls
 * report through callbacks that may be unset, while the GPU button and the LECF field work on
 * processor parameters. Stored settings come back through applyStoredDisplayState, which calls
 * none of those callbacks itself. Meter readings arrive through setCpuUsage and setClipperGR,
 * which cache them and repaint only on a change; paint then draws from the cache. The constructor
 * fixes the meter positions that layout, painting and repainting share.
 */
#include "ui/BottomBar.h"

#include "dsp/WaveNetEngine.h"
#include "processor/PluginProcessor.h"
#include "processor/UpdateCheck.h"
#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiGeometry.h"

#include <cmath>

namespace rindle
{

namespace
{
const juce::Colour kBarFill { 0xff161c38 };
const juce::Colour kText { 0xfff0f0f0 };

// Labels and orders share one index, and each order is the power of two of its label: 2^11 = 2048,
// 2^13 = 8192. A further entry also needs a colour in kFftSizeColors and a change to the 3 and 2
// used as limits in cycleFftSize and applyStoredDisplayState.
const char* const kSizeLabels[] { "2048", "4096", "8192" };
const int kFftOrders[] { 11, 12, 13 };
// Paired by index with kOctSlopes in the same way; "Off" is a slope of zero.
const char* const kOctLabels[] { "Off", "+3dB", "+4.5dB" };
const float kOctSlopes[] { 0.0f, 3.0f, 4.5f };

/** t^2.5 as t x t x sqrt(t). */
float pow25 (float t)
{
    // A negative input would make the square root NaN.
    t = juce::jmax (0.0f, t);
    return t * t * std::sqrt (t);
}

// Call this before setting a button's own colours: the GPU button replaces the "on" colour set
// here.
void styleCycleLike (juce::TextButton& b)
{
    b.getProperties().set ("fontHeightOverride", 14);
    b.getProperties().set ("slideToggleButton", true);
    b.setColour (juce::TextButton::buttonColourId, kBarFill);
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff4fc3f7));
}
} // namespace

// Maps a fraction from 0 to 1 onto a scale from -36 to 0 and blends blue, yellow, red and bright
// red across three bands. The bands meet at fractions 2/3 (-12) and 5/6 (-6). In each, the blend
// position runs from 0 to 1, so the colour does not jump at a joint. For 0.5, d is -18, the
// position is 0.75, and pow25 makes that about 0.49 of the way to yellow.
juce::Colour arcGradColour (float f)
{
    const float d = juce::jlimit (-36.0f, 0.0f, f < 0.0f ? -36.0f : 36.0f * juce::jmin (f, 1.0f) - 36.0f);
    if (d < -12.0f)
        return juce::Colour (0xff4fc3f7).interpolatedWith (juce::Colour (0xfffdd835), pow25 (d / 24.0f + 1.5f));
    if (d < -6.0f)
        return juce::Colour (0xfffdd835).interpolatedWith (juce::Colour (0xffe53935), pow25 (d / 6.0f + 2.0f));
    return juce::Colour (0xffe53935).interpolatedWith (juce::Colour (0xffff4444), pow25 (d / 6.0f + 1.0f));
}

// Keeps using the processor after construction, from the click handlers and refreshLecfMuteUI, so
// the processor must outlive this component.
BottomBar::BottomBar (TamselProcessor& p) : processor (p)
{
    // 1. Product-page button: the house is painted over it.
    homeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
    homeButton.setColour (juce::TextButton::textColourOffId, kText);
    addAndMakeVisible (homeButton);
    // Opened without a shell (JUCE's launchInDefaultBrowser runs /bin/sh on a quoted string).
    homeButton.onClick = [] { update::openWebPage (update::productPageUrl()); };

    // 2. Labels.
    captionLabel.setText (juce::String ("Rindle Tamsel ") + update::ownVersion, juce::dontSendNotification);
    for (auto* l : { &captionLabel, &cpuLabel, &cpuValueLabel, &grLabel, &grValueLabel })
    {
        addAndMakeVisible (*l);
        l->getProperties().set ("fontHeightOverride", 14);
        l->setColour (juce::Label::textColourId, kText);
        // The slots are tight ("GR" gets 18 px at 75 %): no inner border eating into them.
        l->setBorderSize ({ 0, 0, 0, 0 });
        l->setJustificationType (l == &captionLabel ? juce::Justification::centredLeft
                                                    : juce::Justification::centredRight);
    }

    // 3. dB-scale switch.
    addAndMakeVisible (dbScaleToggle);
    dbScaleToggle.setLabels ("3dB", "6dB", "12dB", "18dB");
    dbScaleToggle.setColours (juce::Colour (0xff4caf50), juce::Colour (0xff4fc3f7), juce::Colour (0xffe85aa0),
                              juce::Colour (0xfff6d516), kText);
    // Position 2 is "12dB". It is set before the click handler exists, so the starting value
    // cannot reach onDbScaleChanged.
    dbScaleToggle.setPosition (2, false);
    dbScaleToggle.onPositionClick = [this] (int position)
    {
        // The position indexes kDbScaleVals, so it is limited to the four choices first.
        const int k = juce::jlimit (0, 3, position);
        dbScaleToggle.setPosition (k, true);
        if (onDbScaleChanged)
            onDbScaleChanged (kDbScaleVals[(size_t) k]);
    };

    // 4. FFT on/off.
    addAndMakeVisible (fftButton);
    fftButton.setClickingTogglesState (true);
    styleCycleLike (fftButton);
    fftButton.setColour (juce::TextButton::textColourOffId, kText.withAlpha (0.5f));
    fftButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff4fc3f7));
    fftButton.onClick = [this]
    {
        if (onFftToggled)
            onFftToggled (fftButton.getToggleState());
    };
    // Starts switched on without a notification, so the owner gets no callback for it.
    fftButton.setToggleState (true, juce::dontSendNotification);

    // 5. GPU request: bound to its parameter even while the button is hidden.
    addChildComponent (gpuButton);
    gpuButton.setClickingTogglesState (true);
    styleCycleLike (gpuButton);
    gpuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe85aa0));
    gpuButton.setColour (juce::TextButton::textColourOffId, kText.withAlpha (0.5f));
    gpuButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffe85aa0));
    // Read back after the colour was set above, because setGpuUiState returns to this colour once
    // neither pending nor error applies.
    gpuOnColour = gpuButton.findColour (juce::TextButton::buttonOnColourId);
    gpuAvailable = WaveNetEngine::metalAvailable();
    gpuButton.setVisible (gpuAvailable);
    gpuButton.setEnabled (gpuAvailable);
    // Both meters sit 72 design units further left when the GPU button needs its place at the
    // right.
    cpuMeterX = gpuAvailable ? 904 : 976;
    grMeterX = gpuAvailable ? 786 : 858;
    // The attachment needs an existing parameter, so it is left out when the tree has none by that
    // id.
    if (processor.apvts.getParameter ("gpuProcessing") != nullptr)
        gpuAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            processor.apvts, "gpuProcessing", gpuButton);
    // Assigned after the attachment, so the attachment's first synchronisation with the parameter
    // cannot run it. Only switching on shows the pending look; switching off leaves the state as
    // it is.
    gpuButton.onClick = [this]
    {
        if (gpuButton.getToggleState() && gpuUiState != gpuPending)
            setGpuUiState (gpuPending);
    };

    // 6. Spectrum size and slope.
    for (auto* b : { &fftSizeButton, &octCorrButton })
    {
        addAndMakeVisible (*b);
        styleCycleLike (*b);
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff4fc3f7));
    }
    fftSizeButton.setColour (juce::TextButton::textColourOffId, kFftSizeColors[(size_t) fftSizeIndex]);
    octCorrButton.setColour (juce::TextButton::textColourOffId, kOctCorrColors[(size_t) octCorrIndex]);
    fftSizeButton.onCycle = [this] (int step) { cycleFftSize (step); };
    octCorrButton.onCycle = [this] (int step) { cycleOctCorr (step); };

    // 7. LECF field, only when the tree has the parameter.
    if (auto* lecf = processor.apvts.getParameter ("lecfFreq"))
    {
        lecfField = std::make_unique<DragValue> (*lecf, "LECF", juce::Colour (0xff4caf50), 1);
        addAndMakeVisible (*lecfField);
        // A right click flips the mute flag. The flag is a bare atomic that notifies nobody, so
        // the look is refreshed by hand.
        lecfField->onRightClick = [this]
        {
            processor.lecfMute.exchange (! processor.lecfMute.load());
            refreshLecfMuteUI();
        };
        refreshLecfMuteUI();
    }
}

// The attachment refers to gpuButton and detaches from it when destroyed, so it goes first, while
// the button still exists, whatever the order of the members.
BottomBar::~BottomBar() { gpuAttachment.reset(); }

//==================================================================================================

void BottomBar::showFftSize (int index)
{
    // The index is not checked here and must be 0 to 2; the callers wrap or limit it. Only the
    // look changes, so restoring a stored size does not report it back.
    fftSizeIndex = index;
    fftSizeButton.setButtonText (kSizeLabels[index]);
    fftSizeButton.setColour (juce::TextButton::textColourOffId, kFftSizeColors[(size_t) index]);
}

// The counterpart of showFftSize for the slope, with the same range of 0 to 2 required and no
// callback.
void BottomBar::showOctCorr (int index)
{
    octCorrIndex = index;
    octCorrButton.setButtonText (kOctLabels[index]);
    octCorrButton.setColour (juce::TextButton::textColourOffId, kOctCorrColors[(size_t) index]);
}

void BottomBar::cycleFftSize (int direction)
{
    // The remainder in C++ keeps the sign of the dividend, so it is shifted and reduced again: one
    // step back from index 0 gives -1, then 2, which is "8192".
    showFftSize (((direction + fftSizeIndex) % 3 + 3) % 3);
    // The owner receives the FFT order, such as 13, not the size on the label.
    if (onFftOrderChanged)
        onFftOrderChanged (kFftOrders[fftSizeIndex]);
}

void BottomBar::cycleOctCorr (int direction)
{
    // Wraps like cycleFftSize: one step forward from index 2 gives 3 % 3 = 0, which is "Off".
    showOctCorr (((direction + octCorrIndex) % 3 + 3) % 3);
    if (onOctCorrChanged)
        onOctCorrChanged (kOctSlopes[octCorrIndex]);
}

// Brings the controls in line with stored values. Indices out of range are limited, not refused,
// since they go straight into the tables.
void BottomBar::applyStoredDisplayState (bool fftOn, int sizeIndex, int octIndex, int dbScale)
{
    fftButton.setToggleState (fftOn, juce::dontSendNotification);
    showFftSize (juce::jlimit (0, 2, sizeIndex));
    showOctCorr (juce::jlimit (0, 2, octIndex));

    // Picks the smallest step that holds the stored scale: up to 3 gives position 0, 4 to 6 gives
    // 1, 7 to 12 gives 2 and anything larger gives 3. A stored 10 therefore shows as "12dB".
    const int position = juce::jmin (3, dbScale < 4 ? 0 : dbScale < 7 ? 1 : dbScale < 13 ? 2 : dbScale < 19 ? 3 : 4);
    if (position != dbScaleToggle.getPosition())
    {
        dbScaleToggle.setPosition (position, false);
        dbScaleToggle.repaint();
    }
}

// An unmuted field is enabled. A muted one is disabled, unless editing while bypassed is allowed:
// then it stays usable and is only marked as visually disabled. Call this after either flag
// changes, as the field does not watch them.
void BottomBar::refreshLecfMuteUI()
{
    if (lecfField == nullptr)
        return;
    const bool muted = processor.lecfMute.load();
    const bool editable = processor.editWhileBypassed.load();
    lecfField->setEnabled (! muted || editable);
    lecfField->getProperties().set ("visuallyDisabled", muted && editable);
    lecfField->repaint();
}

// Sets both "on" colours, so the state shows only while the button is switched on. An unchanged
// state returns early and saves the repaint.
void BottomBar::setGpuUiState (GpuUi state)
{
    if (state == gpuUiState)
        return;
    gpuUiState = state;
    const auto colour = state == gpuPending ? kText.withAlpha (0.55f)
        : state == gpuError                 ? juce::Colour (0xffff8800)
                                            : gpuOnColour;
    gpuButton.setColour (juce::TextButton::buttonOnColourId, colour);
    gpuButton.setColour (juce::TextButton::textColourOnId, colour);
    gpuButton.repaint();
}

// Adds entries to the caller's map under raw component pointers, so they must not be used once
// this bar is gone. Keys without a help text are skipped, and a meter's caption and value share
// one text.
void BottomBar::registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map)
{
    std::vector<std::pair<juce::Component*, const char*>> targets {
        { &homeButton, "home" },        { &fftButton, "fftToggle" },   { &gpuButton, "gpuProcessing" },
        { &fftSizeButton, "fftSize" },  { &octCorrButton, "octCorr" }, { &cpuLabel, "cpuMeter" },
        { &cpuValueLabel, "cpuMeter" }, { &grLabel, "grMeter" },       { &grValueLabel, "grMeter" },
        { &dbScaleToggle, "fftScale" },
    };
    if (lecfField != nullptr)
        targets.insert (targets.begin() + 1, { lecfField.get(), "lecf" });

    const auto& texts = HelpTexts::get();
    for (const auto& [component, key] : targets)
        if (const auto it = texts.find (key); it != texts.end())
            map[component] = it->second;
}

//==================================================================================================
// Meters.

juce::Rectangle<int> BottomBar::meterBar (int designX) const
{
    // At a width of 1100 the bar is 6 wide and 24 high and starts at y = 8. Each part is rounded
    // separately, the same way as in resized, so meters and labels stay aligned at other sizes.
    const double s = getWidth() / 1100.0;
    auto r = [s] (double v) { return ui::roundEven (v * s); };
    return { ui::roundEven (designX * s), r (6) + r (2), r (6), r (28) - 2 * r (2) };
}

juce::Rectangle<int> BottomBar::meterBarRect (int designX) const
{
    const auto bar = meterBar (designX);
    // One pixel more on every side, so the repaint also covers the smoothed edges of the rounded
    // bar.
    return { bar.getX() - 1, bar.getY() - 1, juce::jmax (0, bar.getWidth() + 2), juce::jmax (0, bar.getHeight() + 2) };
}

void BottomBar::setCpuUsage (float percent)
{
    const auto text = juce::String (percent, 1) + "%";
    // The key counts thousandths of the full bar: 42.37 gives 424 and the text "42.4%". Above 100
    // % the key stays at 1000, so the text must be compared too, or 130 and 150 would look the
    // same.
    const int key = juce::roundToInt (1000.0f * juce::jlimit (0.0f, 1.0f, percent / 100.0f));
    if (key == cpuKey && text == cpuText)
        return;
    cpuKey = key;
    cpuText = text;
    cpuPercent = percent;
    cpuValueLabel.setText (text, juce::dontSendNotification);
    cpuValueLabel.setColour (juce::Label::textColourId, arcGradColour (percent / 100.0f));
    repaint (meterBarRect (cpuMeterX));
}

// The fraction drives the bar and its colour, while db supplies only the text. Below 0.05 dB,
// negative values included, the text is a dimmed "0.0 dB".
void BottomBar::setClipperGR (float fraction, float db)
{
    const bool shown = db >= 0.05f;
    const auto text = shown ? juce::String (db, 1) + " dB" : juce::String ("0.0 dB");
    const int key = juce::roundToInt (1000.0f * juce::jlimit (0.0f, 1.0f, fraction));
    if (key == grKey && text == grText)
        return;
    grKey = key;
    grText = text;
    grFraction = fraction;
    grValueLabel.setText (text, juce::dontSendNotification);
    grValueLabel.setColour (juce::Label::textColourId, shown ? arcGradColour (grFraction) : kText.withAlpha (0.5f));
    repaint (meterBarRect (grMeterX));
}

// Draws the faint track first and then the filled part, which grows from the bottom: 0.5 on a
// 24-pixel track fills the lower 12. A fill of half a pixel or less is left out.
void BottomBar::paintMeter (juce::Graphics& g, int designX, float value) const
{
    const float s = (float) getWidth() / 1100.0f;
    const auto track = meterBar (designX).toFloat();
    g.setColour (juce::Colour (0x20ffffff));
    g.fillRoundedRectangle (track, 2.0f * s);

    const float fill = juce::jlimit (0.0f, 1.0f, value) * track.getHeight();
    if (fill > 0.5f)
    {
        g.setColour (arcGradColour (value));
        g.fillRoundedRectangle (track.getX(), track.getBottom() - fill, track.getWidth(), fill, 2.0f * s);
    }
}

//==================================================================================================
// Layout and painting.

void BottomBar::resized()
{
    const double s = getWidth() / 1100.0;
    auto r = [s] (double v) { return ui::roundEven (v * s); };

    // The look-and-feel is found through the parent components, so it may not be the custom one
    // yet; in that case the typeface stays as it was.
    if (auto* laf = dynamic_cast<CustomLookAndFeel*> (&getLookAndFeel()))
        dbScaleToggle.setTypeface (laf->playTypeface);
    // The 14-unit design size scales with the width but stays readable: at 825 pixels it is 10.5,
    // and it never drops below 9.
    const float fontH = juce::jlimit (9.0f, 28.0f, 14.0f * (float) s);
    dbScaleToggle.setFontHeight (fontH);

    const int y0 = r (6), h = r (28), g = r (2);
    // Positions are worked out from right to left, starting at the GR meter. With a width of 1100
    // and no GPU button, gr is 858, G is 78, the LECF slot starts at 858 - 88 - 6 - 78 = 686 and
    // the slope slot at 686 - 4 - 58 = 624.
    const int gr = ui::roundEven (grMeterX * s);
    const int cpu = ui::roundEven (cpuMeterX * s);
    const int G = r (24) + r (50) + r (4);
    const int xL = gr - r (88) - y0 - G;
    const int xO = xL - r (4) - r (58);

    // All controls share one top edge and height. Most are inset by g on both sides, which leaves
    // a gap between neighbouring slots.
    auto place = [&] (juce::Component& c, int x, int w) { c.setBounds (x, y0, w, h); };
    place (homeButton, r (8) + g, r (30) - 2 * g);
    place (captionLabel, r (8) + r (30), r (110));
    place (dbScaleToggle, xO - r (56) - r (44) - r (174) - y0 + g, r (174) - 2 * g);
    place (fftButton, xO - r (56) - r (44) + g, r (44) - 2 * g);
    place (fftSizeButton, xO - r (56) + g, r (56) - 2 * g);
    place (octCorrButton, xO + g, r (58) - 2 * g);
    if (lecfField != nullptr)
    {
        // Taken from the dB switch, so this has to follow the setTypeface call above. Assigning
        // these members does not redraw the field, hence the explicit repaint.
        lecfField->typeface = dbScaleToggle.getTypeface();
        lecfField->fontHeight = fontH;
        place (*lecfField, xL + g, r (88) - 2 * g);
        lecfField->repaint();
    }
    place (grLabel, gr - G, r (24));
    place (grValueLabel, gr - G + r (24), r (50));
    // The caption and the value end 4 design units left of the meter, as with the GR labels.
    place (cpuLabel, cpu - (r (4) + r (36) + r (52)), r (36));
    place (cpuValueLabel, cpu - r (4) - r (52), r (52));
    if (gpuAvailable)
        place (gpuButton, r (986) - y0 - r (48) + g, r (48) - 2 * g);
}

void BottomBar::paint (juce::Graphics& g)
{
    g.fillAll (kBarFill);
    g.setColour (juce::Colour (0xff4fc3f7).withAlpha (0.25f));
    g.fillRect (0, 0, getWidth(), 1);
    paintMeter (g, cpuMeterX, cpuPercent / 100.0f);
    paintMeter (g, grMeterX, grFraction);
}

// Runs after the child components are painted; drawn in paint, the icon would be hidden under the
// button.
void BottomBar::paintOverChildren (juce::Graphics& g)
{
    const auto b = homeButton.getBounds().toFloat();
    // The icon takes about half the button's height, kept between 10 and 18 pixels: a height of 28
    // gives 14.56.
    const float S = juce::jlimit (10.0f, 18.0f, 0.52f * b.getHeight());
    const float cx = b.getX() + b.getWidth() / 2.0f;
    const float top = b.getY() + b.getHeight() / 2.0f - S / 2.0f;

    juce::Path house;
    // The roof's base and the top of the walls share the height top + 0.45 S, so the two outlines
    // meet. The roof is 0.6 S wide and overhangs the 0.44 S body on both sides.
    house.addTriangle (cx, top + 0.1f * S, cx + 0.3f * S, top + 0.45f * S, cx - 0.3f * S, top + 0.45f * S);
    house.addRectangle (cx - 0.22f * S, top + 0.45f * S, 0.44f * S, 0.45f * S);
    g.setColour (kText);
    g.strokePath (house,
                  juce::PathStrokeType (1.5f * controlScale (*this), juce::PathStrokeType::curved,
                                        juce::PathStrokeType::rounded));
}

} // namespace rindle
