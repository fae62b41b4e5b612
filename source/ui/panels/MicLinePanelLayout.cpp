// The input-stage panel's mutes, measurement buttons, help targets, painting and layout.
#include "ui/panels/MicLinePanel.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/EmbeddedAssets.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiFunctions.h"

#include <cmath>

namespace rindle
{
namespace
{
// The order top-left, top-right, bottom-left, bottom-right is the one paintStatic counts on when
// it passes 0 to 3; an index outside that range is clamped to the nearest end.
const juce::Image& cornerScrew (int index)
{
    static const juce::Image images[4] {
        assets::sharedImage ("screw_corner_tl_png"),
        assets::sharedImage ("screw_corner_tr_png"),
        assets::sharedImage ("screw_corner_bl_png"),
        assets::sharedImage ("screw_corner_br_png"),
    };
    return images[juce::jlimit (0, 3, index)];
}

/** A 2r square screw centred on (cx, cy) over its soft shadow, offset down and right. */
void drawCornerScrew (juce::Graphics& g, float cx, float cy, float r, const juce::Image& image)
{
    // With r = 10 the shadow's centre lies 1 px right and down and its radius is 10.6 px, so it
    // reaches 11.6 px from (cx, cy) to the right and below but only 9.6 px to the left and above.
    const float sx = cx + 0.1f * r, sy = cy + 0.1f * r, R = 1.06f * r;
    juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.42f), sx, sy, juce::Colours::transparentBlack,
                                 sx + R, sy, true);
    shadow.addColour (0.7, juce::Colours::black.withAlpha (0.3f));
    shadow.addColour (0.9, juce::Colours::black.withAlpha (0.08f));
    g.setGradientFill (shadow);
    g.fillEllipse (sx - R, sy - R, 2.12f * r, 2.12f * r);

    // Without an image only the shadow is drawn; the return also keeps a zero width or height out
    // of the divisions below.
    if (! image.isValid())
        return;
    // Images are drawn with the opacity of the current fill, so the shadow gradient is replaced by
    // an opaque colour first.
    g.setColour (juce::Colours::white);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const float iw = (float) image.getWidth(), ih = (float) image.getHeight();
    // The image's middle goes to the origin before scaling, so that it is resized about its own
    // centre and then lands on (cx, cy).
    g.drawImageTransformed (image,
                            juce::AffineTransform::translation (-iw / 2.0f, -ih / 2.0f)
                                .scaled (2.0f * r / iw, 2.0f * r / ih)
                                .translated (cx, cy),
                            false);
}
} // namespace

//==================================================================================================
void MicLinePanel::setMuteLook (KnobComponent& knob, bool muted)
{
    // A muted knob is normally disabled. With edit-while-bypassed on it stays enabled and only
    // carries the "visuallyDisabled" property, so it can still be turned. Setting a property
    // triggers no repaint, hence the explicit one.
    const bool editable = processor.editWhileBypassed.load();
    knob.setEnabled (! muted || editable);
    knob.getProperties().set ("visuallyDisabled", muted && editable);
    knob.repaint();
}

void MicLinePanel::refreshNlMuteUI()
{
    setMuteLook (driveKnob, processor.driveMute.load());
    setMuteLook (clipGainKnob, processor.clipDriveMute.load());

    // A mono input has no expansion to edit, whatever edit-while-bypassed says.
    const bool editable = processor.editWhileBypassed.load();
    const bool muted = processor.expansionMute.load();
    expansionKnob.getProperties().set ("visuallyDisabled", ! monoMode && muted && editable);
    expansionKnob.setEnabled (! monoMode && (! muted || editable));
    expansionKnob.repaint();
    // The label follows the mute alone: it is disabled even where edit-while-bypassed keeps the
    // knob usable.
    expansionLabel.setEnabled (! (monoMode || muted));
    repaint();
}

// Without a link provider the channels count as linked, and linked channels share index 0.
// Unlinked, any edited channel other than 0 gives 1, so the result always fits the two channel
// slots of cutMute.
int MicLinePanel::muteChIdx() const
{
    const bool linked = linkStateProvider == nullptr || linkStateProvider();
    const int edited = editChannelProvider != nullptr ? editChannelProvider() : 0;
    return ! linked && edited != 0 ? 1 : 0;
}

// The channel index is read at the time of the call, so a change of link state or edited channel
// shows on these knobs only after another call.
void MicLinePanel::refreshCutMuteUI()
{
    const int ch = muteChIdx();
    setMuteLook (hpfKnob, processor.cutMute[0][ch].load());
    setMuteLook (lpfKnob, processor.cutMute[1][ch].load());
}

// A cut of 0 means HPF, anything else LPF; the caller must pass the matching id, as the two are
// not compared. The flag is flipped first because the knob refresh reads it back.
void MicLinePanel::toggleCutMute (int cut, const char* id)
{
    auto& flag = processor.cutMute[cut != 0 ? 1 : 0][muteChIdx()];
    // A failed exchange reloads current, so the next try negates the newest value and a toggle
    // from another thread is not lost.
    for (bool current = flag.load(); ! flag.compare_exchange_weak (current, ! current);)
    {
    }
    refreshCutMuteUI();
    // The channel-A ID: the processor's reaction recomputes the filter of both channels.
    processor.forceParameterUpdate (id);
    if (onCutMuteChanged)
        onCutMuteChanged();
}

void MicLinePanel::setMonoMode (bool mono)
{
    monoMode = mono;
    refreshNlMuteUI();
}

//==================================================================================================
void MicLinePanel::updateMeasurementButtons()
{
    // The four values are loaded one by one, not as a single snapshot, so the countdown below has
    // to cope with a count and a target that do not belong together.
    const int state = processor.measureState.load();
    const int kind = processor.measureKind.load();
    const int count = processor.measureCount.load();
    const int target = processor.measureTarget.load();

    if (state == 1)
    {
        // The countdown runs from 3.0 s by the share of samples taken: a count of 24000 of 72000
        // gives 1.0 elapsed and "2.0s" left. A target of zero or less shows the full 3.0 s, and a
        // count past the target stops at "0.0s".
        double elapsed = 0.0;
        if (target > 0)
        {
            const double fraction = (double) count / (double) target;
            if (fraction >= 0.0)
                elapsed = 3.0 * juce::jmin (fraction, 1.0);
        }
        const auto remaining = juce::String (3.0 - elapsed, 1) + "s";
        // The counting button stays enabled: a second click on it cancels.
        if (kind == 1)
        {
            autoInputButton.setButtonText ("Cal... " + remaining);
            autoInputButton.setEnabled (true);
            autoOutputButton.setEnabled (false);
        }
        else
        {
            autoOutputButton.setButtonText ("Output... " + remaining);
            autoOutputButton.setEnabled (true);
            autoInputButton.setEnabled (false);
        }
        return;
    }

    // A finished measurement is completed here or by the processor, whichever comes first.
    if (state == 2)
        processor.finalizeMeasurement();
    // Finished and idle states both end here, so a cancelled measurement also loses its countdown
    // text and gets the other button back at the next call.
    autoInputButton.setButtonText ("Auto Input");
    autoOutputButton.setButtonText ("Auto Output");
    autoInputButton.setEnabled (true);
    autoOutputButton.setEnabled (true);
}

//==================================================================================================
void MicLinePanel::registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map)
{
    // The map's keys are plain pointers to this panel's controls, so its entries must not be used
    // after the panel is gone. A key without a help text is skipped.
    const auto& texts = HelpTexts::get();
    const std::pair<juce::Component*, const char*> targets[] {
        { &micInButton, "input" },         { &lineInButton, "input" },
        { &driveKnob, "drive" },           { &clipGainKnob, "clipperDrive" },
        { &practicalButton, "clipper" },   { &accurateButton, "clipper" },
        { &impedanceKnob, "impedance" },   { &expansionKnob, "analogExpansion" },
        { &autoInputButton, "autoInput" }, { &autoOutputButton, "autoOutput" },
        { &hpfKnob, "hpfStep" },           { &lpfKnob, "lpfStep" },
    };
    for (const auto& [component, key] : targets)
        if (auto it = texts.find (key); it != texts.end())
            map[component] = it->second;
}

//==================================================================================================
void MicLinePanel::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // Sizes are in units of a panel 1100 px wide, and height plays no part: at 550 px every drawn
    // length halves.
    const float a = W / 1100.0f;

    // Knob shadows and the corner screws never move with a value: with the window's faceplate
    // they are one cached image, rebuilt only when the layout or the faceplate changes. The
    // screws sit in the corners, clear of every knob's dots, so they may go under them.
    const auto paintStatic = [this, W, H, a] (juce::Graphics& sg)
    {
        KnobComponent::paintPanelShadows (sg, *this);
        const float i = 17.0f * a, r = 11.0f * a;
        drawCornerScrew (sg, i, i, r, cornerScrew (0));
        drawCornerScrew (sg, W - i, i, r, cornerScrew (1));
        drawCornerScrew (sg, i, H - i, r, cornerScrew (2));
        drawCornerScrew (sg, W - i, H - i, r, cornerScrew (3));
    };
    // With no faceplate provided there is no cached image, and the shadows and screws are drawn
    // anew on each paint.
    if (backdrop.isProvided())
        backdrop.draw (g, *this, KnobComponent::panelShadowKey (*this), paintStatic);
    else
        paintStatic (g);

    for (auto* knob : { &driveKnob, &impedanceKnob, &expansionKnob, &clipGainKnob })
        drawDotArcForKnob (g, *knob, a);
    // When resized() hides these two it leaves their old bounds in place, so without the check
    // their dots would appear at a stale position.
    for (auto* knob : { &hpfKnob, &lpfKnob })
        if (knob->isVisible())
            drawDotArcForKnob (g, *knob, a);
}

MicLinePanel::ButtonWidths MicLinePanel::buttonWidths() const
{
    const int W = getWidth();
    // The font stops shrinking at 9 px, reached at a width of 825, while the scaled units go on
    // shrinking; below that width the padding gets tighter.
    auto u = [W] (double n) { return juce::roundToInt (n * W / 1100.0); };
    // Measures only; the controls' own fonts come from the look-and-feel.
    const auto font = playFontFor (*this, juce::jlimit (9.0f, 24.0f, 12.0f * (float) W / 1100.0f));
    auto width = [&font] (const char* text) { return (int) std::ceil (font.getStringWidthFloat (text)); };

    ButtonWidths w;
    // The padding is what two 70-unit buttons leave around their texts, halved. At 1100 px, texts
    // of 40 and 44 px give 70 - 42 = 28, and every measured button adds that same amount to its
    // longer text.
    w.pad = u (70) - (width ("Mic In") + width ("Line In")) / 2;
    w.clipW = juce::jmax (0, width ("Practical (0dBFS)"), width ("Accurate (+30dBu)")) + w.pad;
    w.autoW = juce::jmax (0, width ("Auto Input"), width ("Auto Output")) + w.pad;
    return w;
}

void MicLinePanel::resized()
{
    const int W = getWidth(), H = getHeight();
    auto u = [W] (double n) { return juce::roundToInt (n * W / 1100.0); };
    const auto widths = buttonWidths();
    const int clipW = widths.clipW, autoW = widths.autoW;

    const bool cutsShown = H > u (140);
    for (juce::Component* c : { static_cast<juce::Component*> (&hpfLabel), static_cast<juce::Component*> (&hpfKnob),
                                static_cast<juce::Component*> (&lpfLabel), static_cast<juce::Component*> (&lpfKnob) })
        c->setVisible (cutsShown);
    if (cutsShown)
    {
        const int kw = u (88), kh = u (68), gap = -u (22);
        // The pair is centred under the clip mode column, and the negative gap lets the two bounds
        // overlap. At 1100 px with clipW = 132, the pair is 154 wide, x0 is 836 + 66 - 77 = 825
        // and x1 is 891.
        const int x0 = u (836) + clipW / 2 - (gap + 2 * kw) / 2;
        const int x1 = x0 + kw + gap;
        const int yk = u (104) + u (4), yl = u (104) + u (74);
        hpfKnob.setBounds (x0, yk, kw, kh);
        lpfKnob.setBounds (x1, yk, kw, kh);
        hpfLabel.setBounds (x0, yl, kw, u (16));
        lpfLabel.setBounds (x1, yl, kw, u (16));
    }

    for (auto* knob : { &driveKnob, &impedanceKnob, &expansionKnob, &clipGainKnob, &hpfKnob, &lpfKnob })
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    // The buttons are centred on the 110-unit label and may outgrow it: at 1100 px an autoW of 130
    // starts at 120, sticking out 10 px on each side.
    const int autoX = u (130) + (u (110) - autoW) / 2;
    autoGainLabel.setBounds (u (130), u (8), u (110), u (16));
    autoInputButton.setBounds (autoX, u (32), autoW, u (28));
    autoOutputButton.setBounds (autoX, u (64), autoW, u (28));
    inputLabel.setBounds (u (254), u (8), u (80), u (16));
    micInButton.setBounds (u (248), u (27), u (96), u (38));
    lineInButton.setBounds (u (248), u (59), u (96), u (38));
    // In this row each knob is 88 units wide in a 110-unit label column, so it starts 11 units
    // after its label (341 and 352); move both together.
    driveLabel.setBounds (u (341), u (8), u (110), u (16));
    driveKnob.setBounds (u (352), u (26), u (88), u (68));
    impedanceLabel.setBounds (u (465), u (8), u (110), u (16));
    impedanceKnob.setBounds (u (476), u (26), u (88), u (68));
    expansionLabel.setBounds (u (585), u (8), u (110), u (16));
    expansionKnob.setBounds (u (596), u (26), u (88), u (68));
    clipGainLabel.setBounds (u (714), u (8), u (110), u (16));
    clipGainKnob.setBounds (u (725), u (26), u (88), u (68));
    clipModeLabel.setBounds (u (836), u (8), clipW, u (16));
    practicalButton.setBounds (u (836), u (32), clipW, u (28));
    accurateButton.setBounds (u (836), u (64), clipW, u (28));
}
} // namespace rindle
