// The EQ curve view's spectrum (analysis of the processor's rings, drawing) and its two channel
// badges.
#include "ui/panels/EQFreqView.h"

#include "processor/PluginProcessor.h"
#include "ui/controls/ImageBlit.h"
#include "ui/controls/UiFunctions.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace rindle
{

using namespace eqview;

void EQFreqView::clearSpectra()
{
    preSpectrumDb.fill (spectrumFloorDb);
    postSpectrumDb.fill (spectrumFloorDb);
    ++spectrumLevelsVersion;
    spectrumBandsValid = false;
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
    spectrumBandsValid = false;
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
    runFFT (engine, fftWork.data(), preSpectrumDb.data(), samples);
    processor.getFFTPostEQRingSamples (samples, n);
    runFFT (engine, fftWork.data(), postSpectrumDb.data(), samples);
    ++spectrumLevelsVersion;
    repaintSpectrumChange();
}

int EQFreqView::spectrumBandCount (const PlotLayout& l)
{
    return juce::jmin (maxSpectrumBands, (int) std::ceil (l.plot.getWidth() / spectrumBandWidth) + 1);
}

void EQFreqView::spectrumBandExtents (const PlotLayout& l, int groups, std::array<float, maxSpectrumBands>& top,
                                      std::array<float, maxSpectrumBands>& bottom) const
{
    top.fill (std::numeric_limits<float>::max());
    bottom.fill (std::numeric_limits<float>::lowest());
    auto extend = [&] (int k, float y)
    {
        top[(size_t) k] = juce::jmin (top[(size_t) k], y);
        bottom[(size_t) k] = juce::jmax (bottom[(size_t) k], y);
    };
    auto addLine = [&] (bool postEq)
    {
        int previous = -1;
        float previousY = 0.0f;
        forEachSpectrumPoint (l, postEq,
                              [&] (int i, float, float y)
                              {
                                  const int k = juce::jlimit (0, groups - 1, spectrumBins.band[(size_t) i]);
                                  extend (k, y);
                                  // A segment from another strip passes through every strip up to this one.
                                  for (int j = previous < 0 ? k : juce::jmin (previous, k); j < k; ++j)
                                  {
                                      extend (j, y);
                                      extend (j, previousY);
                                  }
                                  if (previous >= 0 && previous != k)
                                      extend (k, previousY);
                                  previous = k;
                                  previousY = y;
                              });
    };
    addLine (false);
    addLine (true);
}

void EQFreqView::repaintSpectrumChange()
{
    // Below both the old and the new line of a spectrum every pixel stays as it was (the same
    // fills over the same background), and so does everything above them. Per strip of columns
    // only the height between the highest and the lowest point of the old and the new lines
    // changes: only that is repainted, unless something else moved the points meanwhile.
    const auto l = makeLayout();
    const int groups = spectrumBandCount (l);
    std::array<float, maxSpectrumBands> top, bottom;
    spectrumBandExtents (l, groups, top, bottom);

    const bool comparable = spectrumBandsValid && bandsWidth == getWidth() && bandsHeight == getHeight()
        && bandsBinWidthHz == binWidthHz && bandsGroups == groups;
    if (! comparable)
    {
        repaint();
    }
    else
    {
        // The line is up to 2 px wide, and its mitres reach three widths past a point.
        const float pad = 3.0f * l.scale + 2.0f;
        for (int k = 0; k < groups; ++k)
        {
            const float lo = juce::jmin (top[(size_t) k], bandTop[(size_t) k]);
            const float hi = juce::jmax (bottom[(size_t) k], bandBottom[(size_t) k]);
            if (lo > hi)
                continue;
            const float x0 = l.plot.getX() + (float) k * spectrumBandWidth;
            repaint (
                juce::Rectangle<float>::leftTopRightBottom (x0 - pad, lo - pad, x0 + spectrumBandWidth + pad, hi + pad)
                    .getSmallestIntegerContainer());
        }
    }
    bandTop = top;
    bandBottom = bottom;
    bandsWidth = getWidth();
    bandsHeight = getHeight();
    bandsBinWidthHz = binWidthHz;
    bandsGroups = groups;
    spectrumBandsValid = true;
}

//==================================================================================================
void EQFreqView::updateSpectrumBins (const PlotLayout& l) const
{
    auto& b = spectrumBins;
    if (b.valid && b.plot == l.plot && b.binWidthHz == binWidthHz && b.order == fftOrder && b.slope == octCorrSlope
        && b.curveVersion == curveRebuildCount)
        return;
    // Where each bin is drawn and what the slope and the cut response add to it depend on the
    // layout, the bin width and the settings, not on the levels: worked out once for them
    // rather than with three logarithms per bin on every update and paint.
    b.first = b.end = 0;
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
        if (b.end == 0)
            b.first = i;
        b.end = i + 1;
        b.x[(size_t) i] = x;
        b.cutDb[(size_t) i] = curveAt (cutCurveDb.data(), f);
        b.slopeDb[(size_t) i] = slopeCorrectionDb (octCorrSlope, f);
        b.band[(size_t) i] = (int) ((x - plot.getX()) / spectrumBandWidth);
    }
    b.levelsValid = false;
    b.plot = l.plot;
    b.binWidthHz = binWidthHz;
    b.order = fftOrder;
    b.slope = octCorrSlope;
    b.curveVersion = curveRebuildCount;
    b.valid = true;
}

template <typename Fn>
void EQFreqView::forEachSpectrumPoint (const PlotLayout& l, bool postEq, Fn&& fn) const
{
    updateSpectrumBins (l);
    auto& b = spectrumBins;
    if (! b.levelsValid || b.levelsVersion != spectrumLevelsVersion)
    {
        // The heights of both lines, once per change of the levels or of the bins.
        const auto& plot = l.plot;
        for (int i = b.first; i < b.end; ++i)
        {
            const float slope = b.slopeDb[(size_t) i];
            b.preY[(size_t) i] = plot.getY() + spectrumOffset (preSpectrumDb[(size_t) i] + slope, plot.getHeight());
            b.postY[(size_t) i] = plot.getY()
                + spectrumOffset (postSpectrumDb[(size_t) i] + b.cutDb[(size_t) i] + slope, plot.getHeight());
        }
        b.levelsVersion = spectrumLevelsVersion;
        b.levelsValid = true;
    }
    const float* y = postEq ? b.postY.data() : b.preY.data();
    for (int i = b.first; i < b.end; ++i)
        fn (i, b.x[(size_t) i], y[i]);
}

void EQFreqView::paintSpectrumLayer (juce::Graphics& g, const PlotLayout& l, float fontHeight)
{
    const float p = updateStaticLayer (g, l, fontHeight);
    if (! staticLayer.isValid())
        return;
    if (spectrumLayer.getBounds() != staticLayer.getBounds() || spectrumLayer.getFormat() != staticLayer.getFormat())
        spectrumLayer = makeOpaqueImage (staticLayer.getFormat(), staticLayer.getWidth(), staticLayer.getHeight());

    // Above its lines a band of the plot shows the static layer as it is: that is blitted
    // straight, and only the rest is copied into the spectrum layer and drawn over. A whole
    // paint then copies the rows the spectra reach, not the whole view. The margin is the one
    // an update repaints with (mitres, and the resampling of a fractional pixel scale). A
    // spectrum update's repaint lies within those rows already: for a paint of less than half
    // the view's height the bands are not worked out again.
    juce::RectangleList<int> reached;
    if (g.getClipBounds().getHeight() * 2 < getHeight())
    {
        reached.add (getLocalBounds());
    }
    else
    {
        const int bands = spectrumBandCount (l);
        std::array<float, maxSpectrumBands> top, bottom;
        spectrumBandExtents (l, bands, top, bottom);
        const float pad = 3.0f * l.scale + 2.0f;
        for (int k = 0; k < bands; ++k)
        {
            if (top[(size_t) k] > bottom[(size_t) k])
                continue;
            const float x0 = l.plot.getX() + (float) k * spectrumBandWidth;
            reached.add (juce::Rectangle<float>::leftTopRightBottom (
                             x0 - pad, top[(size_t) k] - pad, x0 + spectrumBandWidth + pad, l.plot.getBottom() + pad)
                             .getSmallestIntegerContainer());
        }
    }
    {
        juce::Graphics::ScopedSaveState saved (g);
        for (const auto& r : reached)
            g.excludeClipRegion (r);
        if (! g.getClipBounds().isEmpty())
            drawLayer (g, staticLayer, p);
    }
    if (reached.isEmpty())
        return;
    juce::Graphics::ScopedSaveState saved (g);
    if (! g.reduceClipRegion (reached))
        return;

    // Only what this paint shows is redrawn: a spectrum update repaints the height its lines
    // swept in each band of the plot, so the clip is looked at strip by strip (the margin covers
    // the resampling of a fractional pixel scale).
    const auto clip = g.getClipBounds();
    const auto area =
        (clip.toFloat() * p).getSmallestIntegerContainer().expanded (2).getIntersection (spectrumLayer.getBounds());
    if (area.isEmpty())
        return;
    spectrumRasteriser.begin (spectrumLayer, area);
    {
        const juce::Image::BitmapData from (staticLayer, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (spectrumLayer, juce::Image::BitmapData::writeOnly);
        constexpr int stripWidth = 32;
        for (int x = clip.getX(); x < clip.getRight(); x += stripWidth)
        {
            const juce::Rectangle<int> strip (x, clip.getY(), juce::jmin (stripWidth, clip.getRight() - x),
                                              clip.getHeight());
            if (! g.clipRegionIntersects (strip))
                continue;
            juce::Rectangle<int> shown;
            {
                juce::Graphics::ScopedSaveState stripState (g);
                g.reduceClipRegion (strip);
                shown = g.getClipBounds();
            }
            spectrumRasteriser.showAlso (
                (shown.toFloat() * p).getSmallestIntegerContainer().expanded (2).getIntersection (area));
        }
        // The static layer under everything that will be drawn.
        spectrumRasteriser.forEachShownRun (
            [&] (juce::Rectangle<int> run)
            {
                for (int y = run.getY(); y < run.getBottom(); ++y)
                    std::memcpy (to.getPixelPointer (run.getX(), y), from.getPixelPointer (run.getX(), y),
                                 (size_t) (run.getWidth() * to.pixelStride));
            });
    }

    paintSpectrum (l, p, false, juce::Colour (0x18c8ccd4), juce::Colour (0x66c8ccd4));
    const auto colour = spectrumColour (eqVersion());
    paintSpectrum (l, p, true, colour.withAlpha (0.12f), colour.withAlpha (0.53f));
    spectrumRasteriser.end();
    drawLayer (g, spectrumLayer, p);
}

void EQFreqView::paintSpectrum (const PlotLayout& l, float pixelsPerUnit, bool postEq, juce::Colour fill,
                                juce::Colour line)
{
    // Where bins crowd into one pixel column the line through every bin runs up and down
    // between the column's lowest and highest bin: the column shows that whole run. First the
    // bins are gathered per pixel column: their count, mean, highest and lowest point, and the
    // first, highest, lowest and last bin in bin order (the line through those four covers the
    // run and leaves the column where the full line leaves it).
    auto& columns = spectrumColumns;
    columns.clearQuick();
    struct Kept
    {
        int bin = -1;
        juce::Point<float> at;
    };
    Kept head, top, low, tail;
    float sumY = 0.0f;
    int count = 0;
    int column = std::numeric_limits<int>::min();
    auto flush = [&]
    {
        SpectrumColumn sc;
        sc.column = column;
        sc.count = count;
        sc.meanY = sumY / (float) count;
        sc.top = top.at.y;
        sc.bottom = low.at.y;
        sc.firstY = head.at.y;
        sc.lastY = tail.at.y;
        const Kept& a = top.bin <= low.bin ? top : low;
        const Kept& b = top.bin <= low.bin ? low : top;
        int previous = head.bin;
        sc.kept[sc.numKept++] = head.at;
        for (const Kept* k : std::array<const Kept*, 3> { &a, &b, &tail })
            if (k->bin > previous)
            {
                sc.kept[sc.numKept++] = k->at;
                previous = k->bin;
            }
        columns.add (sc);
    };
    forEachSpectrumPoint (l, postEq,
                          [&] (int i, float x, float y)
                          {
                              const int c = (int) std::floor (x * pixelsPerUnit);
                              const Kept here { i, { x, y } };
                              if (c == column)
                              {
                                  if (y < top.at.y)
                                      top = here;
                                  if (y > low.at.y)
                                      low = here;
                                  tail = here;
                                  sumY += y;
                                  ++count;
                                  return;
                              }
                              if (column != std::numeric_limits<int>::min())
                                  flush();
                              column = c;
                              head = top = low = tail = here;
                              sumY = y;
                              count = 1;
                          });
    if (column == std::numeric_limits<int>::min())
        return;
    flush();

    // From the first column after which every column holds two bins or more (bins only crowd
    // more towards the top of the range) the line is a vertical run per column: stroking it
    // there would cost a dozen edge crossings per scan line and column for the same pixels.
    // Left of it the line is stroked through the kept points, up to the first crowded bin.
    int dense = columns.size();
    while (dense > 0 && columns.getReference (dense - 1).count > 1)
        --dense;
    auto& points = spectrumPoints;
    points.clearQuick();
    for (int k = 0; k < dense; ++k)
    {
        const auto& sc = columns.getReference (k);
        for (int j = 0; j < sc.numKept; ++j)
            points.add (sc.kept[j]);
    }
    if (dense < columns.size())
        points.add (columns.getReference (dense).kept[0]);

    // Coordinates are in view units; the layer's pixels are pixelsPerUnit of them.
    const auto toLayer = pixelsPerUnit == 1.0f ? juce::AffineTransform() : juce::AffineTransform::scale (pixelsPerUnit);

    // The fill is the area under the line: one rectangle per device pixel column, its top at
    // the line's mean height over the column (its top pixel shaded by how much of it is
    // covered). A polygon with a vertex per bin would shade the same area at a much higher
    // cost: hundreds of edge crossings on every scan line of a noisy spectrum. Where a column
    // holds several bins that mean is their mean; elsewhere the line's height in the middle
    // of the column. Within the run of the line the fill lies under the line itself.
    const float bottom = l.plot.getBottom();
    const float firstX = columns.getFirst().kept[0].x;
    const auto& lastColumn = columns.getLast();
    const float lastX = lastColumn.kept[lastColumn.numKept - 1].x;
    const auto fillPixel = fill.getPixelARGB();
    int segment = 0, crowded = 0;
    for (int c = (int) std::floor (firstX * pixelsPerUnit); (float) c < lastX * pixelsPerUnit; ++c)
    {
        const float left = juce::jmax (firstX, (float) c / pixelsPerUnit);
        const float right = juce::jmin (lastX, (float) (c + 1) / pixelsPerUnit);
        if (right <= left)
            continue;
        const float mid = 0.5f * (left + right);
        while (crowded < columns.size() && columns.getReference (crowded).column < c)
            ++crowded;
        float y = bottom;
        if (crowded < columns.size() && columns.getReference (crowded).column == c
            && columns.getReference (crowded).count > 1)
        {
            y = columns.getReference (crowded).meanY;
        }
        else if (! points.isEmpty())
        {
            while (segment + 1 < points.size() - 1 && points.getReference (segment + 1).x <= mid)
                ++segment;
            y = points.getReference (segment).y;
            if (points.size() > 1)
            {
                const auto a = points.getReference (segment), b = points.getReference (segment + 1);
                if (b.x > a.x)
                    y = a.y + (b.y - a.y) * juce::jlimit (0.0f, 1.0f, (mid - a.x) / (b.x - a.x));
            }
        }
        if (y < bottom)
            spectrumRasteriser.fillRect (
                juce::Rectangle<float> (left, y, right - left, bottom - y).transformedBy (toLayer), fillPixel);
    }

    // The crowded columns' runs, each from its highest to its lowest point and on to halfway to
    // its neighbours' nearest bins (where the line crosses into them), half a line width more
    // at either end.
    const auto linePixel = line.getPixelARGB();
    const float halfWidth = 0.5f * l.scale;
    for (int k = dense; k < columns.size(); ++k)
    {
        const auto& sc = columns.getReference (k);
        float runTop = sc.top, runBottom = sc.bottom;
        if (k > dense)
        {
            const float edge = 0.5f * (columns.getReference (k - 1).lastY + sc.firstY);
            runTop = juce::jmin (runTop, edge);
            runBottom = juce::jmax (runBottom, edge);
        }
        if (k + 1 < columns.size())
        {
            const float edge = 0.5f * (sc.lastY + columns.getReference (k + 1).firstY);
            runTop = juce::jmin (runTop, edge);
            runBottom = juce::jmax (runBottom, edge);
        }
        spectrumRasteriser.fillRect (
            juce::Rectangle<float>::leftTopRightBottom ((float) sc.column / pixelsPerUnit, runTop - halfWidth,
                                                        (float) (sc.column + 1) / pixelsPerUnit, runBottom + halfWidth)
                .transformedBy (toLayer),
            linePixel);
    }
    if (points.size() < 2)
        return;

    // The line through the points, stroked s wide with mitred joins, one strip of columns at a
    // time: each strip gets the outline of the points near it only, so that no scan line holds
    // more than a strip's few crossings. The part of the line around a strip takes in every
    // join and cap that reaches into it (a mitre stays within three widths of its point), so
    // the strip's pixels come out as the whole outline would shade them.
    const float margin = 4.0f * l.scale + 2.0f / pixelsPerUnit;
    const juce::PathStrokeType stroke (l.scale);
    const auto area = spectrumRasteriser.getArea();
    constexpr int stripWidth = 64;
    int first = 0;
    // Strips at fixed columns of the layer: the renderer's rounding at a strip's edge then falls
    // on the same pixels however much of the view a paint shows.
    for (int x0 = area.getX() - area.getX() % stripWidth; x0 < area.getRight(); x0 += stripWidth)
    {
        const int x1 = juce::jmin (x0 + stripWidth, area.getRight());
        int rowTop = 0, rowBottom = 0;
        if (! spectrumRasteriser.shownRows (x0, x1, rowTop, rowBottom))
            continue;
        const float lo = (float) x0 / pixelsPerUnit - margin, hi = (float) x1 / pixelsPerUnit + margin;
        while (first + 1 < points.size() && points.getReference (first + 1).x < lo)
            ++first;
        if (points.getReference (first).x > hi || points.getLast().x < lo)
            continue; // no part of the line reaches this strip
        auto& linePath = spectrumLinePath;
        linePath.clear();
        linePath.startNewSubPath (points.getReference (first));
        for (int i = first + 1; i < points.size(); ++i)
        {
            linePath.lineTo (points.getReference (i));
            if (points.getReference (i).x > hi)
                break;
        }
        spectrumOutline.clear();
        stroke.createStrokedPath (spectrumOutline, linePath, {}, pixelsPerUnit);
        spectrumRasteriser.fillPath (spectrumOutline, toLayer, linePixel, x0, x1);
    }
}

void EQFreqView::collectSpectrumPoints (bool postEq, juce::Array<juce::Point<float>>& points, int& firstBin,
                                        int& lastBin) const
{
    points.clearQuick();
    firstBin = lastBin = -1;
    forEachSpectrumPoint (makeLayout(), postEq,
                          [&] (int i, float x, float y)
                          {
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
