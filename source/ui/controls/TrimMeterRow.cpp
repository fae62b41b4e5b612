/*
 * Builds the strip with two trim knobs, two LED meters with readouts and two gain buttons, and
 * keeps it in step with the processor. A click writes parameters through writeSwitch, and the
 * buttons' look is then set from the parameters, which hold the state. Levels are loaded from the
 * processor: updateMeters feeds the meters and advances the smoothed values, which
 * updateNumberLabels then reads, so it belongs after updateMeters. The calibration offset has no
 * attachment here, so a timer compares it with the last value shown.
 */
#include "ui/controls/TrimMeterRow.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/HelpTexts.h"
#include "ui/controls/UiFunctions.h"

#include <cmath>

namespace rindle
{
namespace
{
constexpr juce::uint32 textColour = 0xfff0f0f0;

struct UnityLook
{
    juce::uint32 on, onText;
};
constexpr UnityLook unityLook { 0xfff6d516, 0xff0f0f0f };
constexpr UnityLook refCalLook { 0xffda2c35, 0xfff0f0f0 };

/** The louder of two channel readings; a reading that is not finite counts as silence. */
float louder (float a, float b)
{
    // jmax compares with "<", so a NaN would win or lose depending on which side it stands.
    // Replacing it first makes the result independent of the order: minus infinity and -12 give
    // -12.
    const float fa = std::isfinite (a) ? a : -80.0f;
    const float fb = std::isfinite (b) ? b : -80.0f;
    return juce::jmax (fa, fb);
}

/** One smoothing step towards the reading; never left holding a value that is not finite. */
void smoothTowards (float& smoothed, float reading)
{
    // A NaN would otherwise stay for good, since adding to it gives NaN again.
    if (! std::isfinite (smoothed))
        smoothed = -80.0f;
    // Each call covers 91.7 % of the remaining distance: from -80 towards 0 it goes to -6.64, then
    // to about -0.55. The speed therefore depends on how often the caller runs.
    smoothed += (reading - smoothed) * 0.917f;
}
} // namespace

TrimMeterRow::TrimMeterRow (TamselProcessor& p) : processor (p)
{
    for (auto* label : { &inLabel, &outLabel, &inReadout, &outReadout })
    {
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
    }
    inLabel.setColour (juce::Label::textColourId, juce::Colour (textColour));
    outLabel.setColour (juce::Label::textColourId, juce::Colour (textColour));
    inReadout.setColour (juce::Label::textColourId, juce::Colour (textColour).withAlpha (0.88f));
    outReadout.setColour (juce::Label::textColourId, juce::Colour (textColour).withAlpha (0.88f));

    setupTrimKnob (inputTrimKnob, "inputTrim", inputTrimAttachment);
    setupTrimKnob (outputTrimKnob, "outputTrim", outputTrimAttachment);
    addAndMakeVisible (inLedMeter);
    addAndMakeVisible (outLedMeter);

    // The cast gives both list entries one pointer type; a CycleButton* beside a TextButton* would
    // not deduce.
    for (auto* b : { static_cast<juce::TextButton*> (&unityButton), &unityToClipButton })
    {
        b->getProperties().set ("vintageButton", true);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc8ccd4));
        // Only "Unity > Clip" keeps this colour; refreshUnityButton replaces it on the other
        // button.
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe85aa0));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (textColour));
        // A click must not flip the lit state by itself, because that state follows the
        // parameters.
        b->setClickingTogglesState (false);
        addAndMakeVisible (*b);
    }

    auto& tree = processor.apvts;
    if (auto* parameter = tree.getParameter ("unityToClip"))
    {
        unityToClipAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float v) { unityToClipButton.setToggleState (v > 0.5f, juce::dontSendNotification); },
            nullptr);
        // Shows the present value now; without it the button would stay unlit until the parameter
        // next changes.
        unityToClipAttachment->sendInitialUpdate();
    }
    unityToClipButton.onClick = [this] { unityToClipClicked(); };
    unityButton.onCycle = [this] (int step) { cycleUnityState (step); };

    // The state depends on both parameters together, so each callback ignores its own value and
    // reads both again. The refresh below gives the first display.
    for (const char* id : { "unityGain", "refCal" })
        if (auto* parameter = tree.getParameter (id))
            unityAttachments.push_back (std::make_unique<juce::ParameterAttachment> (
                *parameter, [this] (float) { refreshUnityButton(); }, nullptr));

    refreshUnityButton();
    startTimerHz (30);
}

TrimMeterRow::~TrimMeterRow()
{
    stopTimer();
    // A trim held while the editor closes ends its gesture while its attachment still exists.
    inputTrimKnob.finishOpenDrag();
    outputTrimKnob.finishOpenDrag();
}

void TrimMeterRow::setupTrimKnob (KnobComponent& knob, const char* id,
                                  std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    auto& tree = processor.apvts;
    // A parameter the tree lacks leaves the knob unattached, yet it still gets its colours, text
    // and place in the row.
    if (auto* parameter = tree.getParameter (id))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, knob);
        knob.boundParameter = parameter;
        // After the attachment, whose constructor sets a double-click value of its own.
        applyDoubleClickDefault (knob, tree, id);
    }

    knob.getProperties().set ("externalScale", true);
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colour (textColour));
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // After the attachment, which installs the parameter's own text.
    knob.textFromValueFunction = [] (double v) { return trimText (v); };
    // Exchanging the function does not redo text already made, so it is asked for here.
    knob.updateText();
    knob.colourIndex = 3;
    knob.onValueChange = [this, k = &knob]
    {
        // The row draws the knob's dots and value text around it.
        const auto b = k->getBounds();
        const int w = b.getWidth();
        // The area must cover all that drawDotArcForKnob paints outside the knob. At row width
        // 1100 the knob is 68 wide and the margin 27, so 34 + 27 = 61 pixels each side of the
        // centre cover the text's half width of 60.
        repaint (b.expanded (juce::roundToInt (0.4 * w), juce::roundToInt (0.6 * w)));
    };
    addAndMakeVisible (knob);
}

juce::String TrimMeterRow::trimText (double v)
{
    // Below 0.05 one decimal would round to zero and still carry a sign. So 0.04 gives "0.0 dB"
    // and 0.06 gives "+0.1 dB".
    if (! std::isfinite (v) || std::abs (v) < 0.05)
        return "0.0 dB";
    // The number brings its own minus sign; only the plus has to be added.
    return (v > 0.0 ? "+" : "") + juce::String (v, 1) + " dB";
}

juce::String TrimMeterRow::readoutText (float v)
{
    if (! std::isfinite (v) || v <= -79.95f)
        return "-80.0";
    // Levels above the range stop at its end: 30.2 reads "+24.0", while -12.34 reads "-12.3".
    const float shown = juce::jlimit (-80.0f, 24.0f, v);
    return (shown > 0.0f ? "+" : "") + juce::String (shown, 1);
}

//==================================================================================================
bool TrimMeterRow::switchOn (const char* id) const
{
    auto* parameter = processor.apvts.getParameter (id);
    // getValue is normalised to 0..1, so a switch is on above the middle. An unknown ID counts as
    // off.
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

void TrimMeterRow::writeSwitch (const char* id, bool on)
{
    if (auto* parameter = processor.apvts.getParameter (id))
    {
        // The gesture pair lets the host treat the write as one complete user edit, for example
        // when it records automation. Begin and end must stay paired.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
}

int TrimMeterRow::currentUnityState() const
{
    // Tested first, so Ref Cal wins if both switches are on, as automation can set them.
    if (switchOn ("refCal"))
        return 2;
    return switchOn ("unityGain") ? 1 : 0;
}

void TrimMeterRow::cycleUnityState (int step)
{
    // The remainder of a negative number is negative in C++, hence the second step. Back from Off:
    // -1 % 3 = -1, plus 3 is 2, Ref Cal. Forward from Ref Cal: 3 % 3 = 0, Off.
    const int next = ((currentUnityState() + step) % 3 + 3) % 3;
    // Every write is its own gesture, also when the value stays.
    switch (next)
    {
        case 0:
            writeSwitch ("refCal", false);
            writeSwitch ("unityGain", false);
            // Off also releases "Unity > Clip"; the other two states leave it as it is.
            writeSwitch ("unityToClip", false);
            break;
        case 1:
            // The switch being left goes off before the new one goes on, so moving between Unity
            // and Ref Cal passes through Off and not through both on.
            writeSwitch ("refCal", false);
            writeSwitch ("unityGain", true);
            break;
        default:
            writeSwitch ("unityGain", false);
            writeSwitch ("refCal", true);
            break;
    }
    refreshUnityButton();
}

void TrimMeterRow::refreshUnityButton()
{
    const int state = currentUnityState();
    juce::String text ("Unity");
    if (state == 2)
    {
        text = "Ref Cal";
        const float offset = processor.refCalInDb.load();
        // An offset that would round to 0.0 is left out of the text; 2.5 gives "Ref Cal (+2.5)".
        if (std::isfinite (offset) && std::abs (offset) >= 0.05f)
            text << " (" << (offset >= 0.0f ? "+" : "") << juce::String (offset, 1) << ")";
    }
    // Off takes the Unity look too, but its on-colours do not show while the toggle is off.
    const auto& look = state == 2 ? refCalLook : unityLook;
    unityButton.setButtonText (text);
    // Without a notification, so that showing a state is not taken for a click.
    unityButton.setToggleState (state != 0, juce::dontSendNotification);
    unityButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (look.on));
    unityButton.setColour (juce::TextButton::textColourOnId, juce::Colour (look.onText));
    unityButton.repaint();
}

void TrimMeterRow::unityToClipClicked()
{
    auto* parameter = processor.apvts.getParameter ("unityToClip");
    if (parameter == nullptr)
        return;
    // Read from the parameter and not from the button, which only mirrors it.
    const bool turnOn = parameter->getValue() < 0.5f;

    // The input-stage panel tells the user's switch from automation by this flag.
    processor.unityToClipUserToggled.store (true);
    // Written after the flag because listeners are called during the write and so already find it
    // set.
    writeSwitch ("unityToClip", turnOn);

    // Switching on brings "unityGain" with it; switching off leaves that parameter alone.
    if (turnOn && processor.apvts.getParameter ("unityGain") != nullptr && ! switchOn ("unityGain"))
        writeSwitch ("unityGain", true);
}

void TrimMeterRow::timerCallback()
{
    const float offset = processor.refCalInDb.load();
    // The last value moves only with a refresh, so slow drift adds up: two steps of 0.03 make 0.06
    // and trigger at the second. The limit is half of the last digit shown.
    if (std::abs (offset - lastRefCalInDb) >= 0.05f)
    {
        lastRefCalInDb = offset;
        refreshUnityButton();
    }
}

//==================================================================================================
void TrimMeterRow::updateMeters()
{
    auto feed = [] (LEDMeter& meter, const TamselProcessor::MeterPair& pair, float& smoothed)
    {
        // Loaded once, so the meter and the smoothing work on the same pair even if the processor
        // writes in between.
        const float rms0 = pair.rmsDb[0].load(), rms1 = pair.rmsDb[1].load();
        meter.setLevels (rms0, rms1);
        meter.setPeakLevels (pair.peakDb[0].load(), pair.peakDb[1].load());
        smoothTowards (smoothed, louder (rms0, rms1));
    };
    // Each call is one smoothing step for both sides, including the extra call from setMeterMode.
    feed (inLedMeter, processor.inputMeter, smoothedInDb);
    feed (outLedMeter, processor.outputMeter, smoothedOutDb);
}

void TrimMeterRow::updateNumberLabels()
{
    // Peaks are shown as they are; only the level mode uses the smoothed value.
    auto shown = [this] (const TamselProcessor::MeterPair& pair, float smoothed)
    { return peakMode ? louder (pair.peakDb[0].load(), pair.peakDb[1].load()) : smoothed; };
    inReadout.setText (readoutText (shown (processor.inputMeter, smoothedInDb)), juce::dontSendNotification);
    outReadout.setText (readoutText (shown (processor.outputMeter, smoothedOutDb)), juce::dontSendNotification);
}

void TrimMeterRow::setMeterMode (bool peak)
{
    peakMode = peak;
    for (auto* meter : { &inLedMeter, &outLedMeter })
    {
        meter->displayMode = peak ? 1 : 0;
        meter->repaint();
    }
    // Shows the new mode at once instead of at the editor's next update. The meters go first
    // because the labels read the values smoothed there.
    updateMeters();
    updateNumberLabels();
}

//==================================================================================================
void TrimMeterRow::registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map)
{
    const auto& texts = HelpTexts::get();
    const std::pair<juce::Component*, const char*> targets[] {
        { &inputTrimKnob, "inputTrim" },
        { &outputTrimKnob, "outputTrim" },
        { &unityButton, "unityGain" },
        { &unityToClipButton, "unityToClip" },
    };
    // A control without a help text gets no entry. The map keeps bare pointers to the row's
    // members, so its entries must not be used after the row is gone.
    for (const auto& [component, key] : targets)
        if (auto it = texts.find (key); it != texts.end())
            map[component] = it->second;
}

int TrimMeterRow::unityButtonWidth() const
{
    const int W = getWidth();
    auto r = [W] (double v) { return juce::roundToInt (v * W / 1100.0); };
    // getTextButtonFont wants a non-const button, though this method only measures.
    auto& button = const_cast<CycleButton&> (unityButton);
    const auto font = button.getLookAndFeel().getTextButtonFont (button, r (28));
    auto width = [&font] (const char* text) { return (int) std::ceil (font.getStringWidthFloat (text)); };
    // Sized for the longest text the button is expected to show, so its width does not jump when
    // the state or the offset changes.
    const int widest = juce::jmax (width ("Unity"), width ("Unity > Clip"), width ("Ref Cal (-36.0)"));
    // The margin is 70 design units less the mean width of two fixed texts. If those measured 40
    // and 44 pixels at row width 1100, it would be 70 - 42 = 28.
    return widest + r (70) - (width ("Mic In") + width ("Line In")) / 2;
}

void TrimMeterRow::resized()
{
    const int W = getWidth(), H = getHeight();
    // Lengths are given for a row 1100 wide: at 1650 the 68 of a knob becomes 102.
    auto r = [W] (double v) { return juce::roundToInt (v * W / 1100.0); };

    inputTrimKnob.setBounds (r (22), r (5), r (68), r (68));
    outputTrimKnob.setBounds (W - r (22) - r (68), r (5), r (68), r (68));
    const int inLabelX = r (22) + r (68) + r (8);
    // Subtracts the same rounded parts that the left side adds, so both sides mirror to the pixel.
    // At 1100 the left label starts at 98 and the right one ends at 966 + 36 = 1002, also 98 from
    // the edge.
    const int outLabelX = W - r (22) - r (68) - r (8) - r (36);
    inLabel.setBounds (inLabelX, r (20), r (36), r (18));
    outLabel.setBounds (outLabelX, r (20), r (36), r (18));
    // Starts 8 units before the label and ends 8 after it, so the wider number stays centred
    // below.
    inReadout.setBounds (r (22) + r (68), r (40), r (36) + r (16), r (16));
    outReadout.setBounds (outLabelX - r (8), r (40), r (36) + r (16), r (16));

    const int bw = unityButtonWidth();
    const int bx = (W - bw) / 2;
    // Centres the two buttons as one block: in a row 80 high the block is 62, so they start at 9
    // and 43.
    const int by = (H - (r (6) + 2 * r (28))) / 2;
    unityButton.setBounds (bx, by, bw, r (28));
    unityToClipButton.setBounds (bx, by + r (28) + r (6), bw, r (28));

    const int inMeterX = inLabelX + r (36) + r (4);
    // The meters take what the buttons leave. With a button 160 wide at 1100, each gets 310. A
    // very narrow row gives zero instead of a negative size.
    inLedMeter.setBounds (inMeterX, r (8), juce::jmax (0, bx - r (22) - inMeterX), juce::jmax (0, H - r (16)));
    const int outMeterX = bx + bw + r (22);
    outLedMeter.setBounds (outMeterX, r (8), juce::jmax (0, outLabelX - r (4) - outMeterX), juce::jmax (0, H - r (16)));

    const float a = (float) W / 1100.0f;
    // The scale is not rounded here, and limits keep the text readable: the labels stop shrinking
    // below a row width of 825 and stop growing above 2200.
    inLabel.setFont (playFontFor (inLabel, juce::jlimit (9.0f, 24.0f, 12.0f * a)));
    outLabel.setFont (playFontFor (outLabel, juce::jlimit (9.0f, 24.0f, 12.0f * a)));
    inReadout.setFont (playFontFor (inReadout, juce::jlimit (8.0f, 14.0f, 10.0f * a)));
    outReadout.setFont (playFontFor (outReadout, juce::jlimit (8.0f, 14.0f, 10.0f * a)));
    // No text box, because paint draws the value text under the knob.
    for (auto* knob : { &inputTrimKnob, &outputTrimKnob })
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

void TrimMeterRow::paint (juce::Graphics& g)
{
    // The shadows never move with a value: with the window's faceplate they are one cached image.
    const auto paintStatic = [this] (juce::Graphics& sg) { KnobComponent::paintPanelShadows (sg, *this); };
    // Without a provided backdrop the row paints the shadows itself on every call.
    if (backdrop.isProvided())
        backdrop.draw (g, *this, KnobComponent::panelShadowKey (*this), paintStatic);
    else
        paintStatic (g);
    const float a = (float) getWidth() / 1100.0f;
    // After the shadows, which would otherwise cover the dots and the value text.
    drawDotArcForKnob (g, inputTrimKnob, a);
    drawDotArcForKnob (g, outputTrimKnob, a);
}
} // namespace rindle
