/*
 * Keeps the EQ response curves in step with the parameters and paints them with the grid and one
 * node per band. A parameter change only marks the curves stale; rebuildCurve() then has the
 * engine compute them over a fixed frequency table. makeLayout() supplies the one mapping from
 * frequency and dB to pixels that grid, curves, nodes and hit test share. Node positions come from
 * the band getters, which pick the edited channel's parameter through activeParamId(), or from the
 * drag's own values while it overrides them. paint() lays a cached opaque background first, then
 * curves, nodes, popup and badges over it.
 */
#include "ui/panels/EQFreqView.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/ImageBlit.h"
#include "ui/controls/UiFunctions.h"
#include "ui/controls/ValueEditorDismisser.h"

#include <cmath>
#include <limits>

namespace rindle
{

using namespace eqview;

// Each id here gets this view as listener in the constructor and loses it in the destructor. A
// parameter that shapes the curves must be listed, or changing it alone leaves them as they were.
const char* const EQFreqView::kEQParams[36] {
    "hpfStep",     "lpfStep",     "lfStep",       "lfGain",       "lmfFreq",    "lmfQ",
    "lmfGain",     "hmfFreq",     "hmfQ",         "hmfGain",      "hfStep",     "hfGain",
    "eqOn",        "digitalF",    "digitalQ",     "digitalG",     "eqVersion",  "analogExpansion",
    "lfShelfBell", "hfShelfBell", "lfShelfBellB", "hfShelfBellB", "stereoLink", "hpfStepB",
    "lpfStepB",    "lfStepB",     "lfGainB",      "lmfFreqB",     "lmfQB",      "lmfGainB",
    "hmfFreqB",    "hmfQB",       "hmfGainB",     "hfStepB",      "hfGainB",    "eqOnB"
};

namespace
{
// These three tables are indexed by the node's value, so their order must follow the enum from
// none to lpf. A nullptr means the band has no such parameter, and activeParamId() turns it into
// an empty id.
constexpr const char* freqIds[7] { nullptr, "hpfStep", "lfStep", "lmfFreq", "hmfFreq", "hfStep", "lpfStep" };
constexpr const char* gainIds[7] { nullptr, nullptr, "lfGain", "lmfGain", "hmfGain", "hfGain", nullptr };
constexpr const char* qIds[7] { nullptr, nullptr, nullptr, "lmfQ", "hmfQ", nullptr, nullptr };

// The ids whose second-channel parameter is the same name with "B" appended; activeParamId()
// passes other ids through unchanged.
constexpr const char* channelBandIds[12] { "hpfStep", "lpfStep", "lfStep",  "lfGain", "lmfFreq", "lmfGain",
                                           "lmfQ",    "hmfFreq", "hmfGain", "hmfQ",   "hfStep",  "hfGain" };

// Marks a node that has no place on the graph; hitTest() and paintNodes() skip it with
// std::isfinite.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

bool isNodeTarget (int t) noexcept { return t >= EQFreqView::hpf && t <= EQFreqView::lpf; }
} // namespace

//==================================================================================================
EQFreqView::EQFreqView (TamselProcessor& p) : processor (p)
{
    // Spaced by equal ratios from 20 Hz to 20 kHz, the inverse of PlotLayout::xForFreq, so the
    // points lie evenly across the plot: halfway is 20 x sqrt(1000), about 632 Hz.
    for (int k = 0; k < numCurvePoints; ++k)
        freqs[(size_t) k] = 20.0f * std::pow (1000.0f, (float) k / (float) (numCurvePoints - 1));
    preSpectrumDb.fill (spectrumFloorDb);
    postSpectrumDb.fill (spectrumFloorDb);
    spectrumPoints.ensureStorageAllocated ((int) preSpectrumDb.size());

    for (auto* id : kEQParams)
        processor.apvts.addParameterListener (id, this);

    if (auto* dq = processor.apvts.getParameter ("digitalQ"))
    {
        digitalQAttachment = std::make_unique<juce::ParameterAttachment> (
            *dq,
            [this] (float v)
            {
                digitalQOn = v > 0.5f;
                setMouseCursor (juce::MouseCursor::NormalCursor);
                repaint();
            },
            nullptr);
        // The attachment reports only later changes by itself; this call sets digitalQOn from the
        // current value.
        digitalQAttachment->sendInitialUpdate();
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
    // The background fills every pixel, so the editor's faceplate below is never drawn for it.
    setOpaque (true);
    rebuildCurve();
}

EQFreqView::~EQFreqView()
{
    // Stops what could still call into the view before its members go: timer, queued update, then
    // the parameter listeners.
    stopTimer();
    cancelPendingUpdate();
    for (auto* id : kEQParams)
        processor.apvts.removeParameterListener (id, this);

    // A drag still open (the editor closed under the pointer) ends the gestures it began.
    endDragGestures();

    if (valueEditor != nullptr)
    {
        // Removing an open editor can cost it the focus; with the callbacks cleared that cannot
        // re-enter a view being destroyed.
        valueEditor->onFocusLost = nullptr;
        valueEditor->onReturnKey = nullptr;
        valueEditor->onEscapeKey = nullptr;
    }
    // The dismisser goes first because it holds a plain pointer to the editor and reads it on each
    // press.
    editorDismisser.reset();
    valueEditor.reset();
    digitalQAttachment.reset();
}

//==================================================================================================
void EQFreqView::parameterChanged (const juce::String&, float)
{
    // May run on the audio thread (host automation): nothing is posted from there. The message
    // thread picks the change up on its next turn (timer, editor tick or this update).
    curvesStale.store (true, std::memory_order_release);
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void EQFreqView::handleAsyncUpdate()
{
    rebuildCurve();
    repaint();
}

bool EQFreqView::refreshCurvesIfChanged()
{
    if (! curvesStale.load (std::memory_order_acquire))
        return false;
    // The rebuild below covers whatever the queued update was for, so leaving it queued would only
    // do the same work twice.
    cancelPendingUpdate();
    rebuildCurve();
    repaint();
    return true;
}

void EQFreqView::rebuildCurve()
{
    // Cleared before the responses are computed: a change arriving during the computation sets the
    // flag again and leads to another rebuild. Clearing it afterwards would lose that change.
    curvesStale.store (false, std::memory_order_release);
    ++curveRebuildCount;
    // The post-EQ spectrum is drawn with the cut response added.
    spectrumBandsValid = false;
    auto& eq = processor.eqEngine;
    eq.computeFreqResponse (curveDb.data(), freqs.data(), numCurvePoints, editedChannel);
    eq.computeCutResponse (cutCurveDb.data(), freqs.data(), numCurvePoints, editedChannel);
    // While linked, otherCurveDb keeps old values. That is harmless because paintCurves() draws it
    // only when unlinked, and setEqDisplay() rebuilds whenever the link state changes.
    if (! linked)
        eq.computeFreqResponse (otherCurveDb.data(), freqs.data(), numCurvePoints, 1 - editedChannel);
}

void EQFreqView::setEqDisplay (int channel, bool linkedChannels)
{
    // Any positive channel counts as the second one, zero and negative as the first, so
    // editedChannel is 0 or 1 and `1 - editedChannel` is the other.
    const int ch = channel > 0 ? 1 : 0;
    if (ch == editedChannel && linkedChannels == linked)
        return;
    editedChannel = ch;
    linked = linkedChannels;
    rebuildCurve();
    repaint();
}

void EQFreqView::setDbScale (int scale)
{
    // The curves are stored in dB, so a new scale needs only a repaint; updateStaticLayer()
    // notices the change and redraws the grid.
    dbScale = scale;
    repaint();
}

//==================================================================================================
EQFreqView::PlotLayout EQFreqView::makeLayout() const
{
    PlotLayout l;
    const float w = (float) getWidth(), h = (float) getHeight();
    l.scale = viewScale (w);
    const float s = l.scale;
    // Margins at scale 1 are 50 left, 8 top, 10 right and 20 bottom: a 600 x 300 view gives a plot
    // of 540 x 272 at (50, 8). A view smaller than its margins gets an empty plot, not a negative
    // one.
    l.plot = { 50.0f * s, 8.0f * s, juce::jmax (0.0f, w - 60.0f * s), juce::jmax (0.0f, h - 28.0f * s) };
    l.dbRange = dbRangeFor (dbScale);
    l.dbSpan = 2.0f * l.dbRange;
    return l;
}

juce::String EQFreqView::activeParamId (const char* id) const
{
    if (id == nullptr)
        return {};
    // While linked, the first channel's parameters serve both. Unlinked with channel 1 edited,
    // "lfGain" becomes "lfGainB" while "digitalQ" stays as it is.
    if (linked || editedChannel == 0)
        return id;
    for (auto* bandId : channelBandIds)
        if (std::strcmp (bandId, id) == 0)
            return juce::String (id) + "B";
    return id;
}

juce::String EQFreqView::bandFreqId (DragTarget t) const
{
    return isNodeTarget (t) ? activeParamId (freqIds[t]) : juce::String();
}
juce::String EQFreqView::bandGainId (DragTarget t) const
{
    return isNodeTarget (t) ? activeParamId (gainIds[t]) : juce::String();
}
juce::String EQFreqView::bandQId (DragTarget t) const
{
    return isNodeTarget (t) ? activeParamId (qIds[t]) : juce::String();
}

juce::RangedAudioParameter* EQFreqView::param (const juce::String& id) const
{
    return id.isEmpty() ? nullptr : processor.apvts.getParameter (id);
}

float EQFreqView::bandFreqHz (DragTarget t) const
{
    // During an overriding drag the node follows the drag's own values, so painting and hit
    // testing see it there whatever the parameter currently reads.
    if (dragOverride && t == dragTarget)
        return dragFreq;
    if (! isNodeTarget (t))
        return nan;
    const auto id = bandFreqId (t);
    if (param (id) == nullptr)
        return nan;
    const float hz = uiParamValue (processor.apvts, id);
    // A cut filter set outside these limits has no node: a high-pass below 5 Hz, or a low-pass
    // outside 3 to 22 kHz, is neither drawn nor hit.
    if (t == hpf && hz < 5.0f)
        return nan;
    if (t == lpf && (hz < 3000.0f || hz > 22000.0f))
        return nan;
    return hz;
}

float EQFreqView::bandNodeDb (DragTarget t) const
{
    if (dragOverride && t == dragTarget)
        return dragDb;
    // Only lf to hf carry a gain; the cut nodes sit on the 0 dB line.
    if (t < lf || t > hf)
        return 0.0f;
    const auto id = bandGainId (t);
    return param (id) != nullptr ? uiParamValue (processor.apvts, id) : 0.0f;
}

int EQFreqView::eqVersion() const { return versionIndex (uiParamValue (processor.apvts, "eqVersion")); }

bool EQFreqView::switchOn (const char* id) const
{
    auto* p = processor.apvts.getParameter (id);
    // getValue() is the normalised 0 to 1 value, so a two-state switch is on above the middle; a
    // missing parameter counts as off.
    return p != nullptr && p->getValue() > 0.5f;
}

juce::Colour EQFreqView::bandColour (DragTarget t) const { return nodeColour (t, eqVersion()); }

// Counts the gain bands from lf, so lf is 0 and hf is 3; -1 tells isNodeMuted() that the node is
// not one of them.
int EQFreqView::muteBandIndex (DragTarget t) noexcept { return (t >= lf && t <= hf) ? (int) t - lf : -1; }
int EQFreqView::muteCutIndex (DragTarget t) noexcept { return t == hpf ? 0 : (t == lpf ? 1 : -1); }
int EQFreqView::muteChIdx() const noexcept { return (! linked && editedChannel == 1) ? 1 : 0; }

bool EQFreqView::isNodeMuted (DragTarget t) const
{
    // The engine's mute flags are held per band and channel; while linked the first channel's flag
    // stands for both.
    const int ch = muteChIdx();
    if (const int b = muteBandIndex (t); b >= 0)
        return processor.bandGainBypass[b][ch].load();
    if (const int c = muteCutIndex (t); c >= 0)
        return processor.cutMute[c][ch].load();
    return false;
}

EQFreqView::DragTarget EQFreqView::hitTest (juce::Point<float> p) const
{
    auto* top = getTopLevelComponent();
    // getTopLevelComponent() returns the view itself when it has no parent, which is a real window
    // only if it is on the desktop. Otherwise -1 stands for an unknown width.
    const bool hasTop = top != nullptr && (top != this || isOnDesktop());
    const float radius = hitRadiusFor (hasTop ? (float) top->getWidth() : -1.0f);

    const auto layout = makeLayout();
    for (int t : kBandOrder)
    {
        const auto target = (DragTarget) t;
        const float f = bandFreqHz (target);
        if (! std::isfinite (f))
            continue;
        const juce::Point<float> node { layout.xForFreq (f), layout.yForDb (bandNodeDb (target)) };
        // The first match in kBandOrder wins, so where two nodes overlap the one earlier in that
        // order is taken.
        if (node.getDistanceFrom (p) <= radius)
            return target;
    }
    return none;
}

//==================================================================================================
void drawEQNode (juce::Graphics& g, float cx, float cy, float r, juce::Colour fill, juce::Colour ring, bool highlighted,
                 float k)
{
    if (highlighted)
    {
        g.setColour (ring.withAlpha (0.28f));
        g.fillEllipse (cx - 1.5f * r, cy - 1.5f * r, 3.0f * r, 3.0f * r);
    }
    g.setColour (fill);
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    g.setColour (ring);
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f * k);
    const float outer = r + k;
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.drawEllipse (cx - outer, cy - outer, 2.0f * outer, 2.0f * outer, k);
}

void EQFreqView::paint (juce::Graphics& g)
{
    const auto layout = makeLayout();
    const float s = layout.scale;
    const float fontHeight = juce::jlimit (9.0f, 24.0f, 12.0f * s);
    // Exactly one branch runs, and either must cover the whole view, since an opaque component
    // gets nothing painted behind it.
    if (fftEnabled)
    {
        paintSpectrumLayer (g, layout, fontHeight);
        g.setFont (playFontFor (*this, fontHeight));
        fftBadgeRect = paintBadge (g, layout, "FFT: " + fftChannelName, false,
                                   juce::Colour (fftBadgeHovered ? 0xccffffffu : 0x88ffffffu), 1.0f);
    }
    else
    {
        paintStaticLayer (g, layout, fontHeight);
    }

    paintCurves (g, layout);
    paintNodes (g, layout);
    paintValuePopup (g, layout);

    g.setFont (playFontFor (*this, fontHeight));
    const auto editColour = spectrumColour (eqVersion()).withAlpha (editBadgeHovered ? 1.0f : 0.9f);
    editBadgeRect = paintBadge (g, layout, "EDIT: " + editLabel, true, editColour, editBadgeHovered ? 1.5f : 1.0f);
}

void EQFreqView::paintStaticLayer (juce::Graphics& g, const PlotLayout& layout, float fontHeight)
{
    const float p = updateStaticLayer (g, layout, fontHeight);
    if (staticLayer.isValid())
        drawLayer (g, staticLayer, p);
}

void EQFreqView::drawLayer (juce::Graphics& g, const juce::Image& layer, float p)
{
    // The layer is p times larger than the view, so scaling by 1/p puts its pixels one to one on
    // the device's.
    drawOpaqueImage (g, layer, p == 1.0f ? juce::AffineTransform() : juce::AffineTransform::scale (1.0f / p));
}

float EQFreqView::updateStaticLayer (juce::Graphics& g, const PlotLayout& layout, float fontHeight)
{
    const int w = getWidth(), h = getHeight();
    const float p = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (w <= 0 || h <= 0)
        return p;
    // The background colour covers every pixel: the layer is opaque, and in the target's own
    // format drawing it is a plain copy.
    const auto format = opaqueCacheFormat (g);
    // The layout and font height are not compared because paint() derives both from the size and
    // dbScale. Anything else drawn into this layer needs its own entry here, or the cached image
    // goes on showing the old state.
    if (! staticLayer.isValid() || w != staticLayerWidth || h != staticLayerHeight || dbScale != staticLayerDbScale
        || p != staticLayerPixelScale || format != staticLayerFormat)
    {
        // Rounded up so that a fractional scale leaves no uncovered edge: 701 wide at 1.5 is
        // 1051.5, hence 1052 pixels.
        staticLayer = makeOpaqueImage (format, (int) std::ceil ((float) w * p), (int) std::ceil ((float) h * p));
        juce::Graphics sg (staticLayer);
        // With this transform the drawing below uses the view's own coordinates at any pixel
        // scale.
        sg.addTransform (juce::AffineTransform::scale (p));
        sg.fillAll (juce::Colour (0xff646466).darker (0.55f));
        sg.setColour (juce::Colour (0xff606060));
        sg.fillRect (0, 0, w, 1);
        sg.setFont (playFontFor (*this, fontHeight));
        paintGrid (sg, layout, fontHeight);
        staticLayerWidth = w;
        staticLayerHeight = h;
        staticLayerDbScale = dbScale;
        staticLayerPixelScale = p;
        staticLayerFormat = format;
    }
    return p;
}

void EQFreqView::paintGrid (juce::Graphics& g, const PlotLayout& l, float F) const
{
    const auto& plot = l.plot;
    const int labelW = (int) plot.getX() - 4;
    const int labelH = (int) (1.35f * F);

    // The lines stay faint behind the curves; their labels are brighter, to be read at 75 %.
    auto dbLine = [&] (float v, juce::Colour colour)
    {
        const float y = l.yForDb (v);
        g.setColour (colour);
        // The position is cut to a whole unit so that the line is not smeared over two rows at
        // scale 1.
        g.fillRect (juce::Rectangle<float> (plot.getX(), (float) (int) y, plot.getWidth(), 1.0f));
        g.setColour (juce::Colour (0x66ffffff));
        g.drawText (dbGridLabel (v), juce::Rectangle<int> (2, (int) (y - 0.65f * F), labelW, labelH),
                    juce::Justification::centredRight, true);
    };

    const float S = (float) dbScale;
    // A scale of 12 gives lines at -12, -6, 6 and 12 dB; zero follows on its own in a brighter
    // colour.
    for (float v : { -S, -S / 2.0f, S / 2.0f, S })
        dbLine (v, juce::Colour (0x22ffffff));
    dbLine (0.0f, juce::Colour (0x44ffffff));

    const float s = l.scale;
    for (float f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        const float x = l.xForFreq (f);
        // One pixel of tolerance keeps the 20 Hz and 20 kHz lines, which lie exactly on the plot's
        // edges, from being lost to rounding.
        if (x < plot.getX() - 1.0f || x > plot.getRight() + 1.0f)
            continue;
        g.setColour (juce::Colour (0x22ffffff));
        g.fillRect (juce::Rectangle<float> ((float) (int) x, plot.getY(), 1.0f, plot.getHeight()));
        g.setColour (juce::Colour (0x88ffffff));
        // A label centred under its line: "20k" under the plot's right edge would reach past the
        // view's own edge (the margin there is 10 s, half the label is wider at small scales) and
        // lose its last letter. It moves left just enough to end 3 s inside the view.
        const auto label = freqGridLabel (f);
        juce::Rectangle<int> box ((int) (x - 18.0f * s), (int) (plot.getBottom() + 3.0f * s), (int) (36.0f * s),
                                  labelH);
        const float textRight =
            (float) box.getCentreX() + 0.5f * std::ceil (g.getCurrentFont().getStringWidthFloat (label));
        const float limit = (float) getWidth() - 3.0f * s;
        // At scale 1 in a 600 wide view the 20k line is at 590 and the limit 597; a label 20 wide
        // would end at 600, so its box moves 3 left.
        if (textRight > limit)
            box.translate (-(int) std::ceil (textRight - limit), 0);
        g.drawText (label, box, juce::Justification::centred, true);
    }
}

void EQFreqView::paintCurves (juce::Graphics& g, const PlotLayout& l) const
{
    const auto& plot = l.plot;
    auto curvePath = [&] (const float* db)
    {
        juce::Path path;
        bool started = false;
        for (int k = 0; k < numCurvePoints; ++k)
        {
            const float x = l.xForFreq (freqs[(size_t) k]);
            if (x < plot.getX() || x > plot.getRight())
                continue;
            const float y = l.yForDb (db[k]);
            if (! started)
            {
                path.startNewSubPath (x, y);
                started = true;
            }
            else
                path.lineTo (x, y);
        }
        return path;
    };

    juce::Graphics::ScopedSaveState saved (g);
    // yForDb() does not limit its result, so a curve beyond the dB range runs outside the plot and
    // is cut off here.
    g.reduceClipRegion (plot.toNearestInt());
    const juce::Colour curveColour (0xffe85aa0);
    // The other channel goes first and faint, leaving the edited curve on top where they cross.
    if (! linked)
    {
        g.setColour (curveColour.withAlpha (0.28f));
        g.strokePath (curvePath (otherCurveDb.data()), juce::PathStrokeType (1.4f * l.scale));
    }
    g.setColour (curveColour);
    g.strokePath (curvePath (curveDb.data()), juce::PathStrokeType (1.8f * l.scale));
}

void EQFreqView::paintNodes (juce::Graphics& g, const PlotLayout& l) const
{
    const float s = l.scale;
    for (int t : kBandOrder)
    {
        const auto target = (DragTarget) t;
        const float f = bandFreqHz (target);
        if (! std::isfinite (f))
            continue;
        const float x = l.xForFreq (f);
        // A valid frequency can still lie off the axis: a high-pass at 16 Hz falls left of the 20
        // Hz edge and is not drawn.
        if (x < l.plot.getX() || x > l.plot.getRight())
            continue;
        const float y = l.yForDb (bandNodeDb (target));
        // A spectrum update repaints strips of the plot: a node outside them draws nothing, and
        // its ellipses are not worth rasterising only to be clipped away.
        const float r = 9.0f * s, reach = juce::jmax (1.5f * r, r + 1.5f * s) + 2.0f;
        if (! g.clipRegionIntersects (juce::Rectangle<float> (x - reach, y - reach, 2.0f * reach, 2.0f * reach)
                                          .getSmallestIntegerContainer()))
            continue;
        const auto c = bandColour (target);
        const bool highlighted = target == hoverTarget || target == dragTarget;
        const bool muted = isNodeMuted (target);
        // A muted node stays visible but faded, so it can still be found and grabbed.
        drawEQNode (g, x, y, r, c.withAlpha (muted ? 0.2f : 0.85f), muted ? c.withAlpha (0.35f) : c, highlighted, s);
    }
}

void EQFreqView::setCursorFor (juce::MouseCursor::StandardCursorType type) { setMouseCursor (type); }

} // namespace rindle
