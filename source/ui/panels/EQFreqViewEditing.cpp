// Band node editing of the EQ curve view: drags, wheel Q, double-click reset and the
// popup-click bypass of a band or mute of a filter.
#include "ui/panels/EQFreqView.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/UiFunctions.h"

#include <cmath>

namespace rindle
{

using namespace eqview;

namespace
{
// Returns the value in the parameter's own unit; a stored position outside 0..1 is clamped first
// because convertFrom0to1 expects one inside that span.
float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue()));
}

/** Limits hz by the node's table and writes it to the given frequency parameter. */
void writeBandFreq (juce::RangedAudioParameter* p, int node, float hz, int version, bool lmfDiv3, bool hmfX3)
{
    if (p == nullptr || node < EQFreqView::hpf || node > EQFreqView::lpf || ! std::isfinite (hz))
        return;
    const float limited = freqLimitsFor (node, version, lmfDiv3, hmfX3).apply (hz);
    p->setValueNotifyingHost (p->convertTo0to1 (limited));
}
} // namespace

bool EQFreqView::isPopupClick (const juce::MouseEvent& e) noexcept
{
    // Right button, or Ctrl with any button (the framework's popup test misses Ctrl here).
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown();
}

// Looks the parameter up by id on each call. mouseDrag does not come through here: it writes to
// the parameter it has held since the press.
void EQFreqView::setBandFreq (DragTarget t, float hz)
{
    writeBandFreq (param (bandFreqId (t)), t, hz, eqVersion(), switchOn ("lmfDiv3"), switchOn ("hmfX3"));
}

// Puts a band's parameters back to their defaults, each as its own complete gesture. The table
// holds base names that activeParamId turns into the id to look up; an id without a parameter is
// passed over.
void EQFreqView::resetBand (DragTarget t)
{
    // Indexed by DragTarget, so the rows must follow the enum: an empty one for none, then hpf,
    // lf, lmf, hmf, hf and lpf.
    static constexpr const char* bandParams[7][3] {
        { nullptr, nullptr, nullptr },    { "hpfStep", nullptr, nullptr },  { "lfStep", "lfGain", nullptr },
        { "lmfFreq", "lmfQ", "lmfGain" }, { "hmfFreq", "hmfQ", "hmfGain" }, { "hfStep", "hfGain", nullptr },
        { "lpfStep", nullptr, nullptr },
    };
    if (t < hpf || t > lpf)
        return;
    for (auto* id : bandParams[t])
    {
        if (id == nullptr)
            continue;
        if (auto* p = param (activeParamId (id)))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->getDefaultValue());
            p->endChangeGesture();
        }
    }
    rebuildCurve();
    repaint();
}

// Closes whichever gestures mouseDown opened and forgets their parameters, so a second call does
// nothing. A begun gesture needs exactly one end.
void EQFreqView::endDragGestures()
{
    if (dragGainParam != nullptr)
        dragGainParam->endChangeGesture();
    if (dragFreqParam != nullptr)
        dragFreqParam->endChangeGesture();
    dragGainParam = nullptr;
    dragFreqParam = nullptr;
}

//==================================================================================================
void EQFreqView::mouseEnter (const juce::MouseEvent&) { startTimerHz (60); }

void EQFreqView::mouseMove (const juce::MouseEvent& e)
{
    updateBadgeHover (e.position);
    const bool overSomething = hitTest (e.position) != none || fftBadgeHovered || editBadgeHovered;
    setCursorFor (overSomething ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Hover is followed in timerCallback, which stops its timer once no popup is left, so each
    // move has to start it again.
    startTimerHz (60);
}

// The tests run in a fixed order and each one that applies ends the press: badge, popup click,
// visible popup, empty space, muted node, double click. A drag begins only after all of them have
// passed.
void EQFreqView::mouseDown (const juce::MouseEvent& e)
{
    movedThisGesture = false;

    // A press never finds gestures still open, but should one be (a second button during a
    // drag), they are closed before anything else begins.
    endDragGestures();

    if (handleBadgeClick (e))
        return;

    if (isPopupClick (e))
    {
        const auto t = hitTest (e.position);
        if (t == none)
            return;
        // Bands flip their gain bypass and filters their cut mute, for the channel given by
        // muteChIdx alone. The flags are not parameters, so the update is requested by id: the
        // gain for a band, the frequency for a filter.
        const int ch = muteChIdx();
        if (const int b = muteBandIndex (t); b >= 0)
        {
            auto& flag = processor.bandGainBypass[b][ch];
            flag.exchange (! flag.load());
            processor.forceParameterUpdate (bandGainId (t));
        }
        else if (const int c = muteCutIndex (t); c >= 0)
        {
            auto& flag = processor.cutMute[c][ch];
            flag.exchange (! flag.load());
            processor.forceParameterUpdate (bandFreqId (t));
        }
        rebuildCurve();
        repaint();
        if (onBandMuteToggled)
            onBandMuteToggled();
        return;
    }

    // A press on the visible popup must not grab a node beneath it; mouseDoubleClick uses that
    // area to open a row's editor.
    if (popupTarget != none && popupAlpha > 0.01f && popupRect.contains (e.position))
        return;

    const auto t = hitTest (e.position);
    dragTarget = t;
    if (t == none)
    {
        hideValuePopup();
        repaint();
        return;
    }

    // With dragTarget cleared, the mouseDrag and mouseUp that follow this press return early and
    // leave the muted node alone.
    if (! processor.editWhileBypassed.load() && isNodeMuted (t))
    {
        dragOverride = false;
        dragTarget = none;
        hideValuePopup();
        repaint();
        return;
    }

    // Two quick presses count as a double click even if the first one dragged the node;
    // lastGestureDragged keeps the second from resetting what was just set.
    if (e.getNumberOfClicks() >= 2 && ! lastGestureDragged)
    {
        resetBand (t);
        dragOverride = false;
        dragTarget = none;
        hideValuePopup();
        repaint();
        return;
    }

    // Each drag step is worked out from these start values and not from the step before, so
    // rounding to parameter steps cannot add up.
    dragStartPos = e.position;
    dragStartFreq = bandFreqHz (t);
    dragStartDb = bandNodeDb (t);
    showValuePopup (t, true);

    // The gestures, and every write of this drag, stay on the parameters taken here.
    dragGainParam = (t >= lf && t <= hf) ? param (bandGainId (t)) : nullptr;
    dragFreqParam = param (bandFreqId (t));
    if (dragGainParam != nullptr)
        dragGainParam->beginChangeGesture();
    if (dragFreqParam != nullptr)
        dragFreqParam->beginChangeGesture();
    setCursorFor (juce::MouseCursor::DraggingHandCursor);
}

void EQFreqView::mouseDrag (const juce::MouseEvent& e)
{
    // Smaller jitter still counts as a click. Once passed, the mark stays set even if the mouse
    // returns to its start.
    if (e.getDistanceFromDragStart() >= 4)
        movedThisGesture = true;

    const auto t = dragTarget;
    if (t == none)
        return;

    const auto layout = makeLayout();
    const auto& plot = layout.plot;
    const float span = dragSpanDb (dbScale);

    hoverTarget = t;
    showValuePopup (t, false);

    if (dragFreqParam != nullptr && std::isfinite (dragStartFreq) && dragStartFreq > 0.0f && plot.getWidth() > 0.0f)
    {
        // The axis is logarithmic over 20 Hz to 20 kHz, a factor of 1000. On a plot 900 wide
        // starting at 0, 200 Hz lies at 300; dragging 300 to the right gives x = 600 and f = 20 *
        // 1000^(2/3) = 2000 Hz.
        const float x0 = std::log (dragStartFreq / 20.0f) / std::log (1000.0f) * plot.getWidth();
        const float x = juce::jlimit (plot.getX(), plot.getRight(), plot.getX() + x0 + (e.position.x - dragStartPos.x));
        const float f = 20.0f * std::pow (1000.0f, (x - plot.getX()) / plot.getWidth());
        writeBandFreq (dragFreqParam, t, f, eqVersion(), switchOn ("lmfDiv3"), switchOn ("hmfX3"));
    }

    if (dragGainParam != nullptr && plot.getHeight() > 0.0f)
    {
        const float limit = gainLimitDb (eqVersion());
        // y grows downwards, so start minus current makes upward movement positive. With a span of
        // 36 dB on a height of 360, moving up 50 from 2 dB gives 7 dB.
        const float g =
            juce::jlimit (-limit, limit, dragStartDb + (dragStartPos.y - e.position.y) * span / plot.getHeight());
        dragGainParam->setValueNotifyingHost (dragGainParam->convertTo0to1 (g));
    }

    dragOverride = false;
    // Read back from the parameters instead of taken from the mouse, so the values include the
    // limits and steps applied on writing.
    dragFreq = dragFreqParam != nullptr ? plainValue (*dragFreqParam) : dragStartFreq;
    dragDb = dragGainParam != nullptr ? plainValue (*dragGainParam) : bandNodeDb (t);
    dragOverride = true;
    repaint();
}

void EQFreqView::mouseUp (const juce::MouseEvent& e)
{
    // Stored before the early return, so a press on empty space or one that ended in a reset also
    // replaces the previous gesture's result.
    lastGestureDragged = movedThisGesture;
    if (dragTarget == none)
        return;

    endDragGestures();
    dragOverride = false;
    dragTarget = none;

    // The node may have stopped at a limit while the mouse went on, so the release position is
    // tested afresh.
    const auto h = hitTest (e.getPosition().toFloat());
    if (h != none)
    {
        showValuePopup (h, false);
        setCursorFor (juce::MouseCursor::PointingHandCursor);
    }
    else
    {
        hideValuePopup();
        setCursorFor (juce::MouseCursor::NormalCursor);
    }
    repaint();
}

void EQFreqView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Wheel events stay here, over nodes and empty space alike: the parent never scrolls.
    const auto t = hitTest (e.position);
    if (t != lmf && t != hmf)
        return;
    auto* p = param (bandQId (t));
    if (p == nullptr || ! std::isfinite (wheel.deltaY))
        return;
    const auto& range = p->getNormalisableRange();
    // A deltaY of 0.2 adds 0.1 to Q in its own unit, held within the parameter's range.
    const float q = juce::jlimit (range.start, range.end, plainValue (*p) + wheel.deltaY * 0.5f);
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (q));
    p->endChangeGesture();
}

} // namespace rindle
