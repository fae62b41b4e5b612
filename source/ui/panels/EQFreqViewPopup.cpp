// The EQ curve view's value popup (hover tracking, fading, drawing) and its inline value editor.
#include "ui/panels/EQFreqView.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/UiFunctions.h"
#include "ui/controls/ValueEditorDismisser.h"

#include <cmath>

namespace rindle
{

using namespace eqview;

namespace
{
// The pointer has to stay on a node for 300 ms before its popup appears, the popup lingers for 2 s
// after the pointer leaves, and a full fade takes 180 ms. At or below visibleAlpha it counts as
// hidden, for drawing and for the mouse.
constexpr double hoverDelayMs = 300.0;
constexpr double lingerMs = 2000.0;
constexpr double fadeMs = 180.0;
constexpr float visibleAlpha = 0.01f;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** A text that starts with a number (after an optional sign): anything else is no value. */
bool hasLeadingNumber (const juce::String& text)
{
    const auto t = text.trim().trimCharactersAtStart ("+-");
    return t.isNotEmpty() && (juce::CharacterFunctions::isDigit (t[0]) || t[0] == '.')
        && std::isfinite (text.trim().getDoubleValue());
}
} // namespace

// Sets the state that timerCallback animates: popupTargetAlpha is where the fade heads, and
// hoverStartMs is when the delay began, 0 meaning that none is running. A delayed request for a
// target already on its way in only restarts the timer.
void EQFreqView::showValuePopup (DragTarget t, bool delayed)
{
    const double now = nowMs();
    if (t == none)
    {
        // popupTarget stays set, so the popup can fade out with its content; timerCallback clears
        // it at the end of the fade.
        popupTargetAlpha = 0.0f;
        hoverStartMs = 0.0;
        lastTickMs = now;
    }
    else if (t != popupTarget)
    {
        popupTarget = t;
        // A new target fades in from nothing instead of taking over the opacity of the band shown
        // before.
        popupAlpha = 0.0f;
        popupTargetAlpha = delayed ? 0.0f : 1.0f;
        hoverStartMs = now;
        lastTickMs = now;
    }
    else if (! delayed)
    {
        popupTargetAlpha = 1.0f;
        hoverStartMs = 0.0;
    }
    else if (popupTargetAlpha <= 0.0f && hoverStartMs <= 0.0)
    {
        // The same target is hidden or fading out with no delay running, so a fresh delay begins.
        hoverStartMs = now;
        lastTickMs = now;
        if (popupAlpha <= visibleAlpha)
            popupAlpha = 0.0f;
    }
    startTimerHz (60);
}

void EQFreqView::hideValuePopup()
{
    popupTargetAlpha = 0.0f;
    hoverStartMs = 0.0;
    // Without a fresh tick time, the first step after the timer had stood still would cover the
    // whole pause and finish the fade at once.
    lastTickMs = nowMs();
    startTimerHz (60);
}

// Each tick refreshes the curves, finds the node under the mouse, decides whether the popup should
// show, moves its alpha by the elapsed time, and repaints if any of this changed. Polling the
// mouse also catches a node that moves under a resting pointer.
void EQFreqView::timerCallback()
{
    refreshCurvesIfChanged();

    const double now = nowMs();
    if (lastTickMs <= 0.0)
        lastTickMs = now;

    const auto previousHover = hoverTarget;
    const auto previousPopup = popupTarget;
    const float previousAlpha = popupAlpha;

    const auto p = getMouseXYRelative();
    const bool dragging = dragTarget != none;
    // While dragging, the dragged node counts as hit wherever the mouse is, so running past a
    // limit or out of the view does not drop the popup.
    const auto hit = dragging ? dragTarget : (getLocalBounds().contains (p) ? hitTest (p.toFloat()) : none);
    const bool editorOpen = valueEditor != nullptr;
    const bool overPopup = popupTarget != none && popupAlpha > visibleAlpha && popupRect.contains (p.toFloat());
    // Renewed on every tick, so the 2 s count from the moment the pointer leaves the popup or the
    // editor closes.
    if (overPopup || editorOpen)
        lingerUntilMs = now + lingerMs;

    if (hit != hoverTarget)
    {
        hoverTarget = hit;
        if (hit != none)
        {
            lingerUntilMs = 0.0;
            if (hit != popupTarget)
            {
                popupTarget = hit;
                popupAlpha = 0.0f;
            }
            // A hovered node first waits out the delay, whereas a dragged one shows its values at
            // once.
            popupTargetAlpha = dragging ? 1.0f : 0.0f;
            hoverStartMs = now;
        }
        else
        {
            hoverStartMs = 0.0;
            // Leaving a node grants the linger only to a popup already visible; one still waiting
            // out its delay just goes away.
            if (popupAlpha > visibleAlpha && ! overPopup && ! editorOpen)
                lingerUntilMs = now + lingerMs;
        }
    }

    // With no node hit, keep alone decides. Over a node the linger plays no part, and until the
    // delay has passed the target alpha stays as it was.
    const bool keep = overPopup || editorOpen || now < lingerUntilMs;
    if (hit == none)
        popupTargetAlpha = keep ? 1.0f : 0.0f;
    else if (dragging || (hoverStartMs > 0.0 && now - hoverStartMs >= hoverDelayMs))
        popupTargetAlpha = 1.0f;

    // The fade follows elapsed time, not the number of ticks: 18 ms moves alpha by 0.1, and a gap
    // of 180 ms or more completes it.
    const float step = (float) juce::jlimit (0.0, 1.0, (now - lastTickMs) / fadeMs);
    lastTickMs = now;
    if (popupAlpha < popupTargetAlpha)
        popupAlpha = juce::jmin (popupTargetAlpha, popupAlpha + step);
    else if (popupAlpha > popupTargetAlpha)
        popupAlpha = juce::jmax (popupTargetAlpha, popupAlpha - step);

    // A popup waiting out its delay also has alpha 0, but its node is hit, so it keeps its target
    // and the timer below keeps running.
    if (hit == none && ! keep && popupTargetAlpha <= 0.0f && popupAlpha <= 0.0f)
        popupTarget = none;

    if (hoverTarget != previousHover || popupTarget != previousPopup || popupAlpha != previousAlpha)
        repaint();

    if (popupTarget == none && popupAlpha <= 0.0f)
        stopTimer();
}

void EQFreqView::mouseExit (const juce::MouseEvent&)
{
    if (fftBadgeHovered || editBadgeHovered)
    {
        fftBadgeHovered = editBadgeHovered = false;
        repaint();
    }
    // A drag goes on outside the view, so its hover and popup are left as they are.
    if (dragTarget != none)
        return;
    // With the hover cleared here, the next tick sees no change from node to none and so starts no
    // new linger.
    hoverTarget = none;
    popupTargetAlpha = 0.0f;
    hoverStartMs = 0.0;
    lastTickMs = nowMs();
    startTimerHz (60);
    setCursorFor (juce::MouseCursor::NormalCursor);
    repaint();
}

//==================================================================================================
void EQFreqView::paintValuePopup (juce::Graphics& g, const PlotLayout& l)
{
    if (popupTarget == none || popupAlpha <= visibleAlpha)
        return;
    const float hz = bandFreqHz (popupTarget);
    if (! std::isfinite (hz))
        return;

    struct Row
    {
        const char* label;
        juce::String value;
        juce::uint32 colour;
        juce::String id;
    };
    // Frequency has a row for each node, Q for lmf and hmf while digitalQOn is set, gain for lf to
    // hf. A Q or gain row without a parameter is left out, so a row number does not stand for a
    // fixed quantity; rowParamIds tells which one it is.
    Row rows[3];
    int n = 0;
    rows[n++] = { "Freq:", freqValueText (hz), 0xff8fd7ff, bandFreqId (popupTarget) };
    if (digitalQOn && (popupTarget == lmf || popupTarget == hmf))
        if (const auto qId = bandQId (popupTarget); param (qId) != nullptr)
            rows[n++] = { "Q:", qValueText (uiParamValue (processor.apvts, qId)), 0xffb9a8ff, qId };
    if (popupTarget >= lf && popupTarget <= hf)
        if (const auto gId = bandGainId (popupTarget); param (gId) != nullptr)
            rows[n++] = { "Gain:", gainValueText (bandNodeDb (popupTarget)), 0xfff6d516, gId };

    const float a = popupAlpha;
    const float s = l.scale;
    const auto& plot = l.plot;
    const float nx = l.xForFreq (hz);
    const float ny = l.yForDb (bandNodeDb (popupTarget));

    // At scale 1 the box is 142 wide, and with three rows 3 * 17 + 12 = 63 high. At 1.5 the width
    // would be 213 and is held at 178, while the height goes on growing.
    const float W = juce::jlimit (132.0f, 178.0f, 142.0f * s);
    const float rowH = 17.0f * s;
    const float H = (float) n * rowH + 12.0f * s;
    // The box opens towards the middle of the plot: to the right of a node in the left half,
    // otherwise to its left, and in the same way below or above it.
    float x = nx < plot.getCentreX() ? nx + 22.0f * s : nx - W - 22.0f * s;
    float y = ny < plot.getCentreY() ? ny + 22.0f * s : ny - H - 22.0f * s;
    const float margin = 8.0f * s;
    x = x < plot.getX() + margin ? plot.getX() + margin : juce::jmin (x, plot.getRight() - W - margin);
    y = y < plot.getY() + margin ? plot.getY() + margin : juce::jmin (y, plot.getBottom() - H - margin);

    juce::Graphics::ScopedSaveState saved (g);
    const auto node = bandColour (popupTarget);
    const juce::Rectangle<float> box { x, y, W, H };
    g.setColour (juce::Colour (0xff3b4790).withAlpha (0.92f * a));
    g.fillRoundedRectangle (box, 3.0f * s);
    g.setColour (node.withAlpha (0.85f * a));
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, juce::jmax (0.0f, W - 1.0f), juce::jmax (0.0f, H - 1.0f) }, 3.0f * s,
                            1.0f);
    g.setColour (node.withAlpha (0.9f * a));
    g.fillRoundedRectangle ({ x, y + 4.0f * s, 3.0f * s, juce::jmax (0.0f, H - 8.0f * s) }, 1.5f * s);

    g.setFont (playFontFor (*this, juce::jlimit (10.0f, 16.0f, 12.0f * s)));
    // The layout found while drawing is kept for the mouse: hit tests and the value editor work
    // with the rectangles and ids of the last paint.
    popupRect = box;
    rowCount = n;

    auto area = box.reduced (10.0f * s, 6.0f * s);
    area.removeFromLeft (4.0f * s);
    for (int i = 0; i < 3; ++i)
    {
        if (i >= n)
        {
            // Emptied so that a row left from a band with more rows cannot be hit.
            rowParamIds[(size_t) i] = {};
            rowRects[(size_t) i] = {};
            continue;
        }
        const auto strip = area.removeFromTop (juce::jmin (rowH, area.getHeight()));
        rowRects[(size_t) i] = strip;
        rowParamIds[(size_t) i] = rows[i].id;
        const float labelW = juce::jmin (strip.getWidth(), 52.0f * s);
        const juce::Colour labelColour (rows[i].colour);
        g.setColour (labelColour.withMultipliedAlpha (a));
        g.drawText (rows[i].label, strip.withWidth (labelW), juce::Justification::centredLeft, false);
        g.setColour (juce::Colour (0xfff0f0f0).withMultipliedAlpha (a));
        g.drawText (rows[i].value,
                    popupValueArea (strip, labelW, g.getCurrentFont().getStringWidthFloat (rows[i].label), s),
                    juce::Justification::centredRight, false);
    }
}

//==================================================================================================
void EQFreqView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The row rectangles outlive a faded popup, so without this test a double click on the bare
    // plot could open an editor.
    if (popupTarget == none || popupAlpha <= visibleAlpha)
        return;
    const auto pos = e.getPosition().toFloat();
    for (int i = 0; i < rowCount && i < 3; ++i)
    {
        if (rowRects[(size_t) i].contains (pos) && rowParamIds[(size_t) i].isNotEmpty())
        {
            openValueEditor (i);
            return;
        }
    }
}

// Compares ids instead of trusting the row number, since the stored id dates from the last paint
// and popupTarget may have changed since.
bool EQFreqView::isFreqRow (int row) const
{
    return row >= 0 && row <= 2 && rowParamIds[(size_t) row].isNotEmpty() && popupTarget >= hpf && popupTarget <= lpf
        && rowParamIds[(size_t) row] == bandFreqId (popupTarget);
}

// The parameter's range in its own unit, with hi never below lo, or { 0, 0 } if there is no
// parameter. commitValueEditor passes it on to tell a typed kHz value from Hz.
std::pair<double, double> EQFreqView::bandFreqDisplayRange (DragTarget t) const
{
    auto* p = (t >= hpf && t <= lpf) ? param (bandFreqId (t)) : nullptr;
    if (p == nullptr)
        return { 0.0, 0.0 };
    const auto& range = p->getNormalisableRange();
    const double lo = range.start;
    const double hi = range.end > range.start ? range.end : range.start;
    return { lo, hi };
}

void EQFreqView::openValueEditor (int row)
{
    // An editor still open is closed without applying its text. This also resets editRow, so it
    // has to come before the new row is stored.
    commitValueEditor (false);
    if (row < 0 || row > 2)
        return;
    auto* p = param (rowParamIds[(size_t) row]);
    if (p == nullptr)
        return;

    editRow = row;
    valueEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
    auto& ed = *valueEditor;
    addAndMakeVisible (ed);
    ed.setBounds (rowRects[(size_t) row].toNearestInt());
    ed.setJustification (juce::Justification::centredRight);

    const auto node = bandColour (popupTarget);
    ed.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff3b4790));
    ed.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f0));
    ed.setColour (juce::TextEditor::highlightColourId, node.withAlpha (0.4f));
    ed.setColour (juce::TextEditor::outlineColourId, node);
    ed.setColour (juce::TextEditor::focusedOutlineColourId, node);

    float value = p->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getValue()));
    // The frequency starts from bandFreqHz, which the popup's text uses too; the parameter's own
    // value serves if that is not finite.
    if (isFreqRow (row))
        if (const float hz = bandFreqHz (popupTarget); std::isfinite (hz))
            value = hz;
    // The value the parameter holds, on its own steps (a normalised round trip may leave
    // 3000.0002 for 3000).
    ed.setText (editorText (p->getNormalisableRange().snapToLegalValue (value)), false);
    ed.selectAll();

    // Return, lost focus and an outside press apply the text, and Escape discards it. Through the
    // SafePointer, a call that comes after the view is deleted does nothing.
    juce::Component::SafePointer<EQFreqView> safe (this);
    ed.onReturnKey = [safe]
    {
        if (safe != nullptr)
            safe->commitValueEditor (true);
    };
    ed.onFocusLost = [safe]
    {
        if (safe != nullptr)
            safe->commitValueEditor (true);
    };
    ed.onEscapeKey = [safe]
    {
        if (safe != nullptr)
            safe->commitValueEditor (false);
    };
    ed.grabKeyboardFocus();

    editorDismisser = std::make_unique<ValueEditorDismisser> (ed,
                                                              [safe]
                                                              {
                                                                  if (safe != nullptr)
                                                                      safe->commitValueEditor (true);
                                                              });
}

void EQFreqView::commitValueEditor (bool apply)
{
    if (valueEditor == nullptr)
        return;

    // Text and row are copied before the editor goes. Its callbacks are cleared because removing a
    // focused editor can report lost focus and commit a second time, and the dismisser goes first
    // because it points at the editor.
    const auto text = valueEditor->getText();
    const int row = editRow;
    valueEditor->onReturnKey = nullptr;
    valueEditor->onFocusLost = nullptr;
    valueEditor->onEscapeKey = nullptr;
    editorDismisser.reset();
    valueEditor.reset();
    editRow = -1;

    if (apply && row >= 0 && row <= 2 && rowParamIds[(size_t) row].isNotEmpty())
    {
        const auto id = rowParamIds[(size_t) row];
        if (auto* p = param (id))
        {
            if (isFreqRow (row))
            {
                // The text is read as Hz or kHz against the parameter's range and then held to the
                // node's own limits, as in a drag. NaN means that no value was typed, and the
                // parameter keeps its setting.
                const auto [lo, hi] = bandFreqDisplayRange (popupTarget);
                const double v = parseTypedFrequency (text, lo, hi);
                if (std::isfinite (v))
                {
                    p->beginChangeGesture();
                    p->setValueNotifyingHost (p->convertTo0to1 (
                        freqLimitsFor (popupTarget, eqVersion(), switchOn ("lmfDiv3"), switchOn ("hmfX3"))
                            .apply ((float) v)));
                    p->endChangeGesture();
                    processor.forceParameterUpdate (id);
                }
            }
            else if (hasLeadingNumber (text))
            {
                // The parameter's own text conversion already returns a normalised position, so it
                // is only clamped to 0..1 and not converted again.
                const float normalised = p->getValueForText (text);
                if (std::isfinite (normalised))
                {
                    p->beginChangeGesture();
                    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
                    p->endChangeGesture();
                    processor.forceParameterUpdate (id);
                }
            }
        }
    }
    repaint();
}

} // namespace rindle
