/*
 * Shows one parameter as a caption, a number and a fill bar, and lets the user change it by
 * dragging, by double-clicking the caption to reset it, or by typing into a temporary text editor.
 * Each change is written to the parameter between a begin and an end gesture call, so the host
 * sees it as one edit. Dragging works on normalised 0 to 1 values, while the painting and the
 * editor show real ones. The press, drag and release handlers share gestureActive, and the
 * double-click handler relies on flags they leave behind.
 */
#include "ui/controls/DragValue.h"

#include "ui/controls/UiGeometry.h"
#include "ui/controls/ValueEditorDismisser.h"

#include <cmath>

namespace rindle
{

DragValue::DragValue (juce::RangedAudioParameter& p, juce::String label, juce::Colour c, int places)
    : parameter (p), labelText (std::move (label)), colour (c), decimals (places)
{
    // The real value at the top of the range. It divides the value in paint() and sizes the
    // editor, so a top of zero or less is replaced by 1.
    const float top = parameter.convertFrom0to1 (1.0f);
    maxValue = top > 0.0f ? top : 1.0f;

    // The callback ignores the value passed in, because paint() reads the parameter itself.
    attachment = std::make_unique<juce::ParameterAttachment> (
        parameter, [this] (float) { repaint(); }, nullptr);
    attachment->sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

DragValue::~DragValue()
{
    // A field that goes away mid-drag must not leave the host with the parameter touched.
    if (gestureActive)
    {
        gestureActive = false;
        parameter.endChangeGesture();
    }
    attachment.reset();
    // Detaches the editor's callbacks as well, so a late focus loss cannot reach a field that is
    // being destroyed.
    retireValueEditor();
}

int DragValue::pad() const { return ui::roundEven (0.9 * fontHeight); }

int DragValue::innerWidth() const { return juce::jmax (0, getWidth() - 2 * pad()); }

int DragValue::split() const
{
    // The caption gets 52 % of the inner width and valueArea() the remainder, so the two meet
    // without a gap.
    const int iw = innerWidth();
    return juce::jmin (iw, ui::roundEven (0.52 * iw));
}

juce::Rectangle<int> DragValue::captionArea() const { return { pad(), 0, split(), getHeight() }; }

juce::Rectangle<int> DragValue::valueArea() const
{
    return { pad() + split(), 0, innerWidth() - split(), getHeight() };
}

// The axis with the larger movement decides and a tie goes to the vertical one: 30 right and 10
// down gives +30, 10 right and 10 down gives -10.
float DragValue::dragDelta (float dx, float dyUp) noexcept { return std::abs (dyUp) < std::abs (dx) ? dx : dyUp; }

//==================================================================================================

void DragValue::mouseDown (const juce::MouseEvent& e)
{
    // Right button or Ctrl (isPopupMenu() misses Ctrl on Linux); also while disabled, so a
    // muted field can be unmuted.
    actionPress = e.mods.isRightButtonDown() || e.mods.isCtrlDown();
    // Returns before a gesture is opened, so the drag and release of this press do nothing. The
    // flag stays set until the next press, for mouseDoubleClick to read.
    if (actionPress)
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    if (! isEnabled())
        return;

    movedThisGesture = false;
    parameter.beginChangeGesture();
    // The drag is measured from this value and the press position, not from one event to the next.
    dragStartValue = currentValue = parameter.getValue();
    gestureActive = true;
    mouseDownPosition = e.position;
}

void DragValue::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureActive)
        return;
    // Movement below 4 pixels still changes the value; the threshold only decides whether the
    // press counts as a drag for mouseDoubleClick.
    if (e.position.getDistanceFrom (mouseDownPosition) >= 4.0f)
        movedThisGesture = true;

    const float delta = dragDelta (e.position.x - mouseDownPosition.x, mouseDownPosition.y - e.position.y);
    // 200 pixels cover the full range: from 0.5, 40 pixels up gives 0.7. Overshoot is kept, so
    // after 150 pixels up from 0.5 the pointer has to come back 50 before the value leaves 1.
    currentValue = juce::jlimit (0.0f, 1.0f, dragStartValue + 0.005f * delta);
    parameter.setValueNotifyingHost (currentValue);
    repaint();
}

void DragValue::mouseUp (const juce::MouseEvent&)
{
    if (! gestureActive)
        return;
    // JUCE reports a double-click after the second release, so by then these two flags describe
    // both of its presses.
    previousGestureDragged = lastGestureDragged;
    lastGestureDragged = movedThisGesture;
    gestureActive = false;
    parameter.endChangeGesture();
}

void DragValue::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A right or Ctrl press that completes a double-click was the owner's action (a mute
    // toggled twice): it must not also reset the value or open the editor.
    if (! isEnabled() || actionPress)
        return;

    const auto value = valueArea();
    // Only the x position is compared, so the full height of the value side opens the editor.
    const int x = (int) std::floor (e.position.x);
    if (x >= value.getX() && x < value.getRight())
    {
        openValueEditor();
        return;
    }
    // Two quick drags can count as a double-click, and they must not throw away the value just
    // set.
    if (lastGestureDragged || previousGestureDragged)
        return;

    const float def = parameter.getDefaultValue();
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (def);
    parameter.endChangeGesture();
    // Read back rather than copied from def, since the parameter may hold a snapped value.
    dragStartValue = currentValue = parameter.getValue();
    repaint();
}

void DragValue::enablementChanged()
{
    setMouseCursor (isEnabled() ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

//==================================================================================================

juce::Rectangle<int> DragValue::valueEditorRect() const
{
    // The text of the top value sets the width, so the box does not depend on the current number.
    // It ends 10 pixels beyond the right edge of the value area.
    const auto longest = juce::String (maxValue, decimals);
    const int tw = (int) std::ceil (ui::textWidth (typeface, fontHeight, longest));
    const int m = ui::roundEven (0.8 * fontHeight);
    const int eh = ui::roundEven (1.5 * fontHeight);
    const int h = juce::jmax (0, getHeight());
    return { pad() + innerWidth() - (m + tw) + 5, h / 2 - eh / 2, m + tw + 5, eh };
}

void DragValue::retireValueEditor()
{
    // The dismisser was created with a reference to the editor, so it goes first.
    editorDismisser.reset();
    if (valueEditor == nullptr)
        return;

    // Commits and cancels arrive from the editor's own key and focus callbacks: it is taken out
    // of the field at once but deleted only after the call that is running has returned.
    std::shared_ptr<juce::TextEditor> ed (valueEditor.release());
    // Removing an editor that has the focus can trigger its focus-lost callback, which would
    // commit the text, even after a cancel.
    ed->onReturnKey = nullptr;
    ed->onEscapeKey = nullptr;
    ed->onFocusLost = nullptr;
    removeChildComponent (ed.get());
    juce::MessageManager::callAsync ([ed] {});
}

void DragValue::closeValueEditorWithoutApplying()
{
    retireValueEditor();
    repaint();
}

void DragValue::openValueEditor()
{
    if (valueEditor != nullptr)
        closeValueEditorWithoutApplying();

    valueEditor = std::make_unique<juce::TextEditor>();
    auto& ed = *valueEditor;
    addAndMakeVisible (ed);
    ed.setBounds (valueEditorRect());
    ed.setJustification (juce::Justification::centredRight);
    ed.setFont (typeface != nullptr ? juce::Font (typeface).withHeight (fontHeight) : juce::Font (fontHeight));
    ed.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff121220));
    ed.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f0));
    ed.setColour (juce::TextEditor::outlineColourId, colour);
    // The current value is put in without a change notification and selected below, so typing
    // replaces it.
    ed.setText (juce::String (parameter.convertFrom0to1 (parameter.getValue()), decimals), false);
    ed.selectAll();

    ed.onReturnKey = [this] { commitValueEditor (true); };
    ed.onEscapeKey = [this]
    {
        juce::ignoreUnused (valueEditor->getText());
        closeValueEditorWithoutApplying();
    };
    ed.onFocusLost = [this] { commitValueEditor (true); };
    // Focus is taken last, once the editor is filled and its callbacks are in place.
    ed.grabKeyboardFocus();
    // The outside click arrives through the message queue: the field may be gone by then.
    editorDismisser = std::make_unique<ValueEditorDismisser> (ed,
                                                              [safe = juce::Component::SafePointer<DragValue> (this)]
                                                              {
                                                                  if (safe != nullptr)
                                                                      safe->commitValueEditor (true);
                                                              });
}

void DragValue::commitValueEditor (bool apply)
{
    if (valueEditor == nullptr)
        return;

    // The text has to be copied before the editor is retired. Retiring it ahead of the parameter
    // change means that a nested commit finds no editor and returns.
    const auto text = valueEditor->getText();
    retireValueEditor();

    if (apply && text.trim().isNotEmpty())
    {
        // "nan", "inf" and numbers beyond float range read as non-finite: they change nothing.
        const double typed = text.trim().getDoubleValue();
        const float normalised = parameter.getValueForText (text);
        if (std::isfinite (typed) && std::isfinite (normalised))
        {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
            parameter.endChangeGesture();
        }
    }
    repaint();
}

//==================================================================================================

void DragValue::paint (juce::Graphics& g)
{
    const float u = controlScale (*this);
    const auto local = getLocalBounds().toFloat();
    const juce::Rectangle<float> b (local.getX() + 0.5f * u, local.getY() + 0.5f * u,
                                    juce::jmax (0.0f, local.getWidth() - u), juce::jmax (0.0f, local.getHeight() - u));
    const float corner = 4.0f * u;

    // During a drag the field shows its own value, which follows the pointer even if the parameter
    // snaps.
    const float norm = gestureActive ? currentValue : parameter.getValue();
    const float real = parameter.convertFrom0to1 (norm);
    // The bar follows the real value, not the normalised one: with a top of 100, a value of 25
    // fills a quarter even on a skewed range.
    const float frac = juce::jlimit (0.0f, 1.0f, real / maxValue);
    // Values at or near zero show "OFF" in grey, with a neutral outline.
    const bool on = real > 0.0001f;

    g.setColour (juce::Colour (0xff121220));
    g.fillRect (b);

    if (frac > 0.001f)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (getLocalBounds());
        g.setColour (colour.withAlpha (0.15f));
        g.fillRoundedRectangle (b.getX(), b.getY(), juce::jmax (0.0f, frac * b.getWidth()), b.getHeight(), corner);
    }

    g.setColour (on ? colour.withAlpha (0.55f) : juce::Colour (0xff2a2c36));
    g.drawRoundedRectangle (local.getX() + u, local.getY() + u, juce::jmax (0.0f, local.getWidth() - 2.0f * u),
                            juce::jmax (0.0f, local.getHeight() - 2.0f * u), corner, u);

    const auto grey = juce::Colour (0xfff0f0f0).withAlpha (0.5f);
    ui::drawText (g, typeface, fontHeight, labelText, captionArea().toFloat(), on ? colour : grey,
                  juce::Justification::centredLeft, TextOverflow::whole);
    ui::drawText (g, typeface, fontHeight, on ? juce::String (real, decimals) : juce::String ("OFF"),
                  valueArea().toFloat(), on ? juce::Colour (0xfff0f0f0) : grey, juce::Justification::centredRight,
                  TextOverflow::whole);

    // The "visuallyDisabled" property dims the field in the same way but leaves it working.
    if (! isEnabled() || (bool) getProperties().getWithDefault ("visuallyDisabled", false))
    {
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (b, corner);
    }
}

} // namespace rindle
