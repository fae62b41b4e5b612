// The EQ curve view's spectrum (analysis of the processor's rings, drawing) and its two channel
// badges.
#include "ui/panels/EQFreqView.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/UiFunctions.h"

#include <cmath>
#include <limits>

namespace rindle
{

using namespace eqview;

void EQFreqView::clearSpectra()
{
    preSpectrumDb.fill (spectrumFloorDb);
    postSpectrumDb.fill (spectrumFloorDb);
}

void EQFreqView::setFFTEnabled (bool on)
{
    fftEnabled = on;
    if (! on)
    {
        clearSpectra();
        repaint();
    }
    else
    {
        binWidthHz = (float) processor.hostSampleRate.load() / (float) (1 << fftOrder);
    }
}

void EQFreqView::setFftOrder (int order)
{
    order = juce::jlimit (11, 13, order);
    if (order == fftOrder)
        return;
    fftOrder = order;
    binWidthHz = (float) processor.hostSampleRate.load() / (float) (1 << fftOrder);
    clearSpectra();
    repaint();
}

void EQFreqView::setOctCorrSlope (float dbPerOctave)
{
    octCorrSlope = dbPerOctave;
    repaint();
}

void EQFreqView::setFftViewCycle (int cycle)
{
    if (cycle < 0 || cycle > 2)
        cycle = 0;
    if (cycle == fftViewCycle)
        return;
    fftViewCycle = cycle;
    refreshFftChannelView();
}

void EQFreqView::setFftChannelName (const juce::String& name)
{
    if (name == fftChannelName)
        return;
    fftChannelName = name;
    clearSpectra();
    repaint();
}

void EQFreqView::setFftChannelContext (bool mono, bool midSide, bool linkedChannels, int activeChannel)
{
    if (ctxKnown && (midSide != ctxMidSide || linkedChannels != ctxLinked) && fftViewCycle != 0)
    {
        fftViewCycle = 0;
        if (onFftViewCycleChanged)
            onFftViewCycleChanged (0, false);
    }
    ctxKnown = true;
    ctxMono = mono;
    ctxMidSide = midSide;
    ctxLinked = linkedChannels;
    ctxSecondChannel = activeChannel > 0 ? 1 : 0;

    const juce::String label (editLabelFor (ctxMono, ctxMidSide, ctxLinked, ctxSecondChannel));
    if (label != editLabel)
    {
        editLabel = label;
        repaint();
    }
    refreshFftChannelView();

    // The editor's tick: parameter changes made off the message thread land here.
    refreshCurvesIfChanged();
}

void EQFreqView::refreshFftChannelView()
{
    const auto view = channelViewFor (ctxMono, ctxMidSide, ctxLinked, fftViewCycle, ctxSecondChannel);
    processor.fftSourceSelect.store (view.source);
    if (fftChannelName != view.label)
    {
        fftChannelName = view.label;
        clearSpectra();
        repaint();
    }
}

void EQFreqView::updateFFT()
{
    if (! fftEnabled)
        return;
    const int n = 1 << fftOrder;
    binWidthHz = (float) processor.hostSampleRate.load() / (float) n;
    auto& engine = fftOrder == 11 ? fft2048 : (fftOrder == 13 ? fft8192 : fft4096);

    float samples[8192];
    processor.getFFTRingSamples (samples, n);
    runFFT (engine, fftWork.data(), preSpectrumDb.data(), samples, n);
    processor.getFFTPostEQRingSamples (samples, n);
    runFFT (engine, fftWork.data(), postSpectrumDb.data(), samples, n);
    repaint();
}

//==================================================================================================
template <typename Fn>
void EQFreqView::forEachSpectrumPoint (const PlotLayout& l, const float* spectrum, bool addCut, Fn&& fn) const
{
    const auto& plot = l.plot;
    const int half = (1 << fftOrder) / 2;
    for (int i = 1; i <= half; ++i)
    {
        const float f = (float) i * binWidthHz;
        if (f < 20.0f)
            continue;
        if (f > 22000.0f)
            break;
        const float x = l.xForFreq (f);
        if (x < plot.getX())
            continue;
        if (x > plot.getRight())
            break;
        float v = spectrum[i];
        if (addCut)
            v += curveAt (cutCurveDb.data(), f);
        v += slopeCorrectionDb (octCorrSlope, f);
        fn (i, x, plot.getY() + spectrumOffset (v, plot.getHeight()));
    }
}

void EQFreqView::paintSpectrum (juce::Graphics& g, const PlotLayout& l, const float* spectrum, juce::Colour fill,
                                juce::Colour line, bool addCut) const
{
    // Bins that fall into one pixel column become one vertex at the column's highest level:
    // the same picture, with far fewer segments to stroke where the bins crowd.
    auto& points = spectrumPoints;
    points.clearQuick();
    float columnX = 0.0f, columnY = 0.0f;
    int column = std::numeric_limits<int>::min();
    const float pixelsPerUnit = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    forEachSpectrumPoint (l, spectrum, addCut, [&] (int, float x, float y) {
        const int c = (int) std::floor (x * pixelsPerUnit);
        if (c == column)
        {
            columnY = juce::jmin (columnY, y);
            return;
        }
        if (column != std::numeric_limits<int>::min())
            points.add ({ columnX, columnY });
        column = c;
        columnX = x;
        columnY = y;
    });
    if (column == std::numeric_limits<int>::min())
        return;
    points.add ({ columnX, columnY });

    // One fill and one line through the points, built in paths kept between paints.
    const float bottom = l.plot.getBottom();
    auto& fillPath = spectrumFillPath;
    auto& linePath = spectrumLinePath;
    fillPath.clear();
    linePath.clear();
    fillPath.startNewSubPath (points.getFirst().x, bottom);
    linePath.startNewSubPath (points.getFirst());
    for (const auto& p : points)
        fillPath.lineTo (p);
    for (int i = 1; i < points.size(); ++i)
        linePath.lineTo (points.getReference (i));
    fillPath.lineTo (points.getLast().x, bottom);
    fillPath.closeSubPath();
    g.setColour (fill);
    g.fillPath (fillPath);
    g.setColour (line);
    g.strokePath (linePath, juce::PathStrokeType (l.scale));
}

void EQFreqView::collectSpectrumPoints (bool postEq, juce::Array<juce::Point<float>>& points, int& firstBin,
                                        int& lastBin) const
{
    points.clearQuick();
    firstBin = lastBin = -1;
    forEachSpectrumPoint (makeLayout(), postEq ? postSpectrumDb.data() : preSpectrumDb.data(), postEq,
                          [&] (int i, float x, float y) {
                              if (firstBin < 0)
                                  firstBin = i;
                              lastBin = i;
                              points.add ({ x, y });
                          });
}

//==================================================================================================
juce::Rectangle<float> EQFreqView::paintBadge (juce::Graphics& g, const PlotLayout& l, const juce::String& text,
                                               bool atTop, juce::Colour colour, float outline) const
{
    const float s = l.scale;
    const float F = juce::jlimit (9.0f, 24.0f, 12.0f * s);
    const float w = std::ceil (g.getCurrentFont().getStringWidthFloat (text));
    const float bw = w + 12.0f * s, bh = F + 5.0f * s;
    const float x = l.plot.getRight() - 5.0f * s - bw;
    const float y = atTop ? l.plot.getY() + 5.0f * s : l.plot.getBottom() - 5.0f * s - bh;
    const juce::Rectangle<float> rect { x, y, bw, bh };
    g.setColour (colour);
    g.drawRoundedRectangle (rect, 4.0f * s, outline);
    g.drawText (text, rect.toNearestInt(), juce::Justification::centred, true);
    return rect;
}

void EQFreqView::updateBadgeHover (juce::Point<float> p)
{
    const bool fftHover = fftEnabled && ! ctxMono && fftBadgeRect.contains (p);
    const bool editHover = ! ctxMono && ! ctxLinked && editBadgeRect.contains (p);
    if (fftHover != fftBadgeHovered || editHover != editBadgeHovered)
    {
        fftBadgeHovered = fftHover;
        editBadgeHovered = editHover;
        repaint();
    }
}

bool EQFreqView::handleBadgeClick (const juce::MouseEvent& e)
{
    if (ctxMono)
        return false;
    if (! ctxLinked && editBadgeRect.contains (e.position))
    {
        dragOverride = false;
        dragTarget = none;
        if (onEditBadgeClicked)
            onEditBadgeClicked();
        return true;
    }
    if (fftEnabled && fftBadgeRect.contains (e.position))
    {
        const int cycle = nextFftCycle (fftViewCycle, ctxLinked, isPopupClick (e));
        fftViewCycle = cycle;
        dragOverride = false;
        dragTarget = none;
        refreshFftChannelView();
        if (onFftViewCycleChanged)
            onFftViewCycleChanged (cycle, true);
        return true;
    }
    return false;
}

} // namespace rindle
