/*
 * Handles the knob's input: mouse gestures, a guard against outside changes during a hold, and the
 * typed-value editor. The mouse handlers and the editor's commit raise internalChange around the
 * calls that set the value, so valueChanged can tell the user's changes from those arriving from
 * elsewhere. During a hold, lastValue is what the guard restores and heldOffValue is what it put
 * aside for mouseUp to show. A closing editor passes from valueEditor to retiredEditor, because
 * its own callback may still be running.
 */
#include "ui/controls/KnobComponent.h"

#include "ui/controls/UiFunctions.h"

#include <cmath>
#include <limits>

namespace rindle
{
namespace
{
// The framework's approximatelyEqual with its default tolerances compares the difference
// against max(a, b), so two negative values pass only when nearly identical; compare
// against the larger magnitude instead.
bool nearlyEqual (double a, double b)
{
    // Equal infinities need this test: their difference is NaN, which would fail the comparison
    // below.
    if (a == b)
        return true;
    const double scale = juce::jmax (std::abs (a), std::abs (b));
    return std::abs (a - b)
        <= juce::jmax (std::numeric_limits<double>::min(), std::numeric_limits<double>::epsilon() * scale);
}
} // namespace

KnobComponent::KnobComponent (Style s) : style (s)
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // JUCE counts these angles clockwise from twelve o'clock, so the 270 degree sweep runs from
    // lower left to lower right. The painting code has the same sweep written from the x axis;
    // change both together.
    setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    setPaintingIsUnclipped (true);
    getProperties().set ("smallKnob", style == Small);
}

KnobComponent::~KnobComponent()
{
    // The drag ends first, while this object is still a complete knob. Further down, the dismisser
    // goes before the editor it was built on.
    finishOpenDrag();
    cachedFrame = {};
    editorDismisser.reset();
    valueEditor.reset();
    retiredEditor.reset();
    onRightClick = nullptr;
}

void KnobComponent::setStepIndicators (int count)
{
    stepIndicators = count;
    repaint();
}

float KnobComponent::getPointerProportion() const
{
    // valueToProportionOfLength is not const in the framework, though it only reads.
    auto& self = const_cast<KnobComponent&> (*this);
    return (float) juce::jlimit (0.0, 1.0, self.valueToProportionOfLength (getValue()));
}

float KnobComponent::uiScale() const { return controlScale (*this); }

// A margin of 2 scaled pixels surrounds the area, and a text box above or below takes its height
// plus one more margin. At scale 1, a 70 by 90 knob leaves 66 by 86 without a box, and 66 by 68
// with a box 16 high. Sizes stop at zero.
juce::Rectangle<float> KnobComponent::knobArea() const
{
    const float m = 2.0f * uiScale();
    auto b = getLocalBounds().toFloat();
    juce::Rectangle<float> area (b.getX() + m, b.getY() + m, juce::jmax (0.0f, b.getWidth() - 2.0f * m),
                                 juce::jmax (0.0f, b.getHeight() - 2.0f * m));
    const float box = m + (float) getTextBoxHeight();
    if (getTextBoxPosition() == juce::Slider::TextBoxBelow)
        area.setHeight (juce::jmax (0.0f, area.getHeight() - box));
    else if (getTextBoxPosition() == juce::Slider::TextBoxAbove)
        area = { area.getX(), area.getY() + box, area.getWidth(), juce::jmax (0.0f, area.getHeight() - box) };
    return area;
}

// The readout sits low on the knob and is cut to the component. At scale 1, a 68 by 68 knob
// without a text box has d = 64 and k = 1: the text would span x -26 to 94 and y 54.64 to 69.64,
// which leaves 68 by 13.36.
juce::Rectangle<float> KnobComponent::valueTextRectLocal() const
{
    const auto area = knobArea();
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const float cx = area.getCentreX();
    const float cy = area.getCentreY() - 0.055f * d;
    const float k = juce::jmax (area.getHeight() / 64.0f, 0.5f);
    const float left = cx - juce::jmax (60.0f * k, 45.0f);
    const float top = cy + 0.44f * d - juce::jmax (4.0f * k, 2.0f);
    const float right = left + juce::jmax (120.0f * k, 90.0f);
    const float bottom = top + juce::jmax (15.0f * k, 12.0f);

    const auto b = getLocalBounds().toFloat();
    const float x0 = juce::jmax (left, b.getX()), x1 = juce::jmin (right, b.getRight());
    const float y0 = juce::jmax (top, b.getY()), y1 = juce::jmin (bottom, b.getBottom());
    if (x1 - x0 < 0.0f || y1 - y0 < 0.0f)
        return {};
    return { x0, y0, x1 - x0, y1 - y0 };
}

//==================================================================================================
void KnobComponent::mouseDown (const juce::MouseEvent& e)
{
    movedThisGesture = false;
    // isPopupMenu() is the right button only on Linux: Ctrl counts too.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        // The slider does not see this press, so the flag makes mouseDrag and mouseUp drop the
        // rest of the gesture too.
        rightClickConsumed = true;
        if (onRightClick != nullptr)
            onRightClick();
        return;
    }

    rightClickConsumed = false;
    internalChange = true;
    juce::Slider::mouseDown (e);
    internalChange = false;
    if (isEnabled())
    {
        gestureActive = true;
        lastValue = getValue();
        heldOffValue.reset();
    }
}

void KnobComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (rightClickConsumed)
        return;
    // Once 4 pixels from the press, the gesture stays a drag even if the pointer returns. Shorter
    // moves still reach the slider but do not block a double-click reset.
    if (e.position.getDistanceFrom (e.mouseDownPosition) >= 4.0f)
        movedThisGesture = true;
    internalChange = true;
    juce::Slider::mouseDrag (e);
    internalChange = false;
    lastValue = getValue();
}

void KnobComponent::mouseUp (const juce::MouseEvent& e)
{
    if (rightClickConsumed)
    {
        rightClickConsumed = false;
        return;
    }
    // JUCE reports a double click after the second release, so by then these two flags describe
    // both of its clicks.
    previousGestureDragged = lastGestureDragged;
    lastGestureDragged = movedThisGesture;
    internalChange = true;
    juce::Slider::mouseUp (e);
    internalChange = false;
    gestureActive = false;

    // Automation that the guard held off during the hold is what the parameter holds now:
    // show it rather than the value the hand left behind.
    if (heldOffValue.has_value())
    {
        // No notification is sent: the parameter has this value already, and sending it would look
        // like a change by the user.
        const double v = *heldOffValue;
        heldOffValue.reset();
        setValue (v, juce::dontSendNotification);
        lastValue = getValue();
    }
}

void KnobComponent::finishOpenDrag()
{
    if (! gestureActive)
        return;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // A made-up release, without buttons or movement, goes through mouseUp so that the slider ends
    // its change gesture there. mouseUp clears gestureActive, so a second call does nothing.
    const juce::MouseEvent release (source, {}, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                    juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, this,
                                    this, now, {}, now, 1, false);
    movedThisGesture = false;
    mouseUp (release);
}

void KnobComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
        return;
    if (valueTextRectLocal().contains (e.position))
    {
        openValueEditor();
        return;
    }
    // A fast drag, release and drag is not a reset.
    if (lastGestureDragged || previousGestureDragged)
        return;
    internalChange = true;
    juce::Slider::mouseDoubleClick (e);
    internalChange = false;
    lastValue = getValue();
}

void KnobComponent::valueChanged()
{
    if (internalChange)
    {
        // The hand has set a newer value, so the one put aside is out of date and must not come
        // back on release.
        heldOffValue.reset();
        return;
    }
    if (! gestureActive || reverting || nearlyEqual (getValue(), lastValue))
        return;

    // The user holds the knob: a change from elsewhere (automation through the attachment)
    // is undone on the knob, without telling anyone.
    heldOffValue = getValue();
    // With the knob held at 0.5, automation to 0.7 lands here: 0.7 is kept for the release and the
    // knob returns to 0.5. The flag makes a valueChanged call from within setValue return early.
    reverting = true;
    setValue (lastValue, juce::dontSendNotification);
    reverting = false;
}

//==================================================================================================
void KnobComponent::retireValueEditor()
{
    editorDismisser.reset();
    if (valueEditor == nullptr)
        return;
    // Removing the child can take its keyboard focus, and a focus-lost callback left in place
    // would then ask for a commit.
    valueEditor->onTextChange = nullptr;
    valueEditor->onReturnKey = nullptr;
    valueEditor->onEscapeKey = nullptr;
    valueEditor->onFocusLost = nullptr;
    removeChildComponent (valueEditor.get());
    // The editor may be running one of its own callbacks right now: delete it on the next
    // message instead.
    retiredEditor = std::move (valueEditor);
    juce::Component::SafePointer<KnobComponent> safe (this);
    juce::MessageManager::callAsync (
        [safe]
        {
            if (safe != nullptr)
                safe->retiredEditor.reset();
        });
}

void KnobComponent::closeValueEditor()
{
    retireValueEditor();
    repaint();
}

void KnobComponent::openValueEditor()
{
    if (valueEditor != nullptr)
        closeValueEditor();

    valueEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
    auto& ed = *valueEditor;
    addAndMakeVisible (ed);
    const auto r = valueTextRectLocal();
    ed.setBounds (juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
                  juce::roundToInt (r.getHeight()));
    ed.setJustification (juce::Justification::centred);
    ed.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff3b4790));
    ed.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f0));
    ed.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xfff6d516));
    // A readout of "-12.5 dB" becomes "-12.5". The text goes in without a change message and
    // before onTextChange is attached, so valueEdited stays false until the user edits.
    ed.setText (getTextFromValue (getValue()).retainCharacters ("0123456789.+-"), false);
    valueEdited = false;

    ed.onTextChange = [this] { valueEdited = true; };
    ed.selectAll();
    ed.grabKeyboardFocus();
    ed.onReturnKey = [this] { commitValueEditor (true); };
    ed.onEscapeKey = [this] { closeValueEditor(); };
    ed.onFocusLost = [this] { commitValueEditor (true); };

    editorDismisser = std::make_unique<ValueEditorDismisser> (ed,
                                                              [this, opened = &ed]
                                                              {
                                                                  if (valueEditor.get() == opened)
                                                                      commitValueEditor (true);
                                                              });
}

void KnobComponent::commitValueEditor (bool apply)
{
    if (valueEditor == nullptr)
        return;

    // Text and flag are read before retireValueEditor moves the editor away. Without an edit
    // nothing is set, because the readout may be rounded and parsing it back could shift the
    // value.
    const auto text = valueEditor->getText();
    const bool edited = valueEdited;
    retireValueEditor();

    if (apply && edited && text.trim().isNotEmpty())
    {
        const double v = getValueFromText (text);
        // "nan", "inf" or "1e999" parse to values that are not finite; NaN would pass the
        // range limits and reach the host. Such a text changes nothing; a huge finite value is
        // limited to the range.
        if (std::isfinite (v))
        {
            internalChange = true;
            if (boundParameter != nullptr)
                boundParameter->beginChangeGesture();
            // The synchronous notification puts the listeners' work between the begin and end of
            // the change gesture. In a range of 0 to 10, typing 1e9 sets 10.
            setValue (juce::jlimit (getMinimum(), getMaximum(), v), juce::sendNotificationSync);
            if (boundParameter != nullptr)
                boundParameter->endChangeGesture();
            internalChange = false;
            lastValue = getValue();
        }
    }
    repaint();
}

void KnobComponent::resized()
{
    juce::Slider::resized();
    // Start decoding this knob's art now, so the first paint does not wait for every strip in
    // turn.
    prefetchArt();
}
} // namespace rindle
