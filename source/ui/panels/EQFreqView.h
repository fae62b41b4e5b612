#pragma once

#include "ui/panels/EQFreqViewRules.h"
#include "ui/panels/SpectrumRasteriser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace rindle
{

class TamselProcessor;
class ValueEditorDismisser;

/** Draws one band node: optional halo, filled disc, its ring and a faint white outer ring. */
void drawEQNode (juce::Graphics& g, float cx, float cy, float radius, juce::Colour fill, juce::Colour ring,
                 bool highlighted, float strokeScale);

/** The EQ response graph of the expanded editor: the edited channel's curve (and the other
    channel's while unlinked), one draggable node per band, a value popup with an inline value
    editor, the spectrum before and after the EQ and the two channel badges.

    Message thread only, except parameterChanged(), which may run on any thread: it only marks
    the curves stale. The message thread rebuilds them at most once per turn, in the view's
    asynchronous update (triggered only from the message thread), its timer or the editor's tick
    (setFftChannelContext() / refreshCurvesIfChanged()). */
class EQFreqView : public juce::Component,
                   public juce::AudioProcessorValueTreeState::Listener,
                   public juce::AsyncUpdater,
                   public juce::Timer
{
public:
    // The drag targets are the curve's nodes, in their drawing and hit order.
    using DragTarget = eqview::Node;
    static constexpr DragTarget none = eqview::none, hpf = eqview::hpf, lf = eqview::lf, lmf = eqview::lmf,
                                hmf = eqview::hmf, hf = eqview::hf, lpf = eqview::lpf;

    static constexpr int kBandOrder[6] { hpf, lf, lmf, hmf, hf, lpf };
    static const char* const kEQParams[36];

    struct PlotLayout
    {
        float scale = 1.0f;
        juce::Rectangle<float> plot;
        float dbRange = 18.0f;
        float dbSpan = 36.0f;

        float xForFreq (float hz) const noexcept
        {
            return plot.getX() + std::log (hz / 20.0f) / std::log (1000.0f) * plot.getWidth();
        }
        float yForDb (float db) const noexcept { return plot.getY() + (dbRange - db) * plot.getHeight() / dbSpan; }
    };

    explicit EQFreqView (TamselProcessor&);
    ~EQFreqView() override;

    // Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void parameterChanged (const juce::String&, float) override;
    void handleAsyncUpdate() override;

    // The framework's hit test stays in force; the node hit test below is a separate member.
    using juce::Component::hitTest;

    //==============================================================================================
    // Curves, layout and nodes.
    void setEqDisplay (int channel, bool linkedChannels);
    void setDbScale (int);
    void rebuildCurve();
    /** Message thread: rebuilds the curves when a parameter changed since the last rebuild.
        Returns whether it rebuilt. The editor's tick reaches it through setFftChannelContext. */
    bool refreshCurvesIfChanged();

    PlotLayout makeLayout() const;
    juce::String activeParamId (const char* id) const;
    juce::String bandFreqId (DragTarget) const;
    juce::String bandGainId (DragTarget) const;
    juce::String bandQId (DragTarget) const;
    float bandFreqHz (DragTarget) const;
    float bandNodeDb (DragTarget) const;
    juce::Colour bandColour (DragTarget) const;
    static int muteBandIndex (DragTarget) noexcept;
    static int muteCutIndex (DragTarget) noexcept;
    int muteChIdx() const noexcept;
    bool isNodeMuted (DragTarget) const;
    DragTarget hitTest (juce::Point<float>) const;

    //==============================================================================================
    // Editing.
    void setBandFreq (DragTarget, float hz);
    void resetBand (DragTarget);

    //==============================================================================================
    // Value popup and inline editor.
    void showValuePopup (DragTarget, bool delayed);
    void hideValuePopup();
    void openValueEditor (int row);
    void commitValueEditor (bool apply);
    bool isFreqRow (int row) const;
    std::pair<double, double> bandFreqDisplayRange (DragTarget) const;

    //==============================================================================================
    // Spectrum and badges.
    void setFFTEnabled (bool on);
    void setFftOrder (int order);
    void setOctCorrSlope (float dbPerOctave);
    void setFftViewCycle (int cycle);
    void setFftChannelName (const juce::String&);
    void setFftChannelContext (bool mono, bool midSide, bool linkedChannels, int activeChannel);
    void refreshFftChannelView();
    void updateFFT();

    //==============================================================================================
    std::function<void (int cycle, bool fromUser)> onFftViewCycleChanged;
    std::function<void()> onBandMuteToggled;
    std::function<void()> onEditBadgeClicked;

    // Read-outs for the editor and the tests.
    const float* getFrequencies() const noexcept { return freqs.data(); }
    const float* getCurveDb() const noexcept { return curveDb.data(); }
    const float* getOtherCurveDb() const noexcept { return otherCurveDb.data(); }
    const float* getCutCurveDb() const noexcept { return cutCurveDb.data(); }
    const float* getPreSpectrumDb() const noexcept { return preSpectrumDb.data(); }
    const float* getPostSpectrumDb() const noexcept { return postSpectrumDb.data(); }
    int getCurveRebuildCount() const noexcept { return curveRebuildCount; }
    DragTarget getDragTarget() const noexcept { return dragTarget; }
    DragTarget getHoverTarget() const noexcept { return hoverTarget; }
    DragTarget getPopupTarget() const noexcept { return popupTarget; }
    float getPopupAlpha() const noexcept { return popupAlpha; }
    juce::Rectangle<float> getPopupRect() const noexcept { return popupRect; }
    juce::Rectangle<float> getRowRect (int row) const noexcept { return rowRects[(size_t) juce::jlimit (0, 2, row)]; }
    int getRowCount() const noexcept { return rowCount; }
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
    juce::Rectangle<float> getFftBadgeRect() const noexcept { return fftBadgeRect; }
    juce::Rectangle<float> getEditBadgeRect() const noexcept { return editBadgeRect; }
    const juce::String& getFftChannelName() const noexcept { return fftChannelName; }
    const juce::String& getEditLabel() const noexcept { return editLabel; }
    int getFftViewCycle() const noexcept { return fftViewCycle; }
    bool isFftEnabled() const noexcept { return fftEnabled; }
    float getBinWidthHz() const noexcept { return binWidthHz; }
    int getFftOrder() const noexcept { return fftOrder; }
    bool isDigitalQOn() const noexcept { return digitalQOn; }
    bool isDragOverridden() const noexcept { return dragOverride; }

    /** The spectrum points one paint would draw (x, y per bin), for the tests: pre-EQ or post-EQ. */
    void collectSpectrumPoints (bool postEq, juce::Array<juce::Point<float>>& points, int& firstBin,
                                int& lastBin) const;

private:
    // Painting steps.
    /** The background and the grid with its labels, kept as an opaque image at the device's
        pixel scale: they change only with the size, the scale or the dB range, while the
        spectrum repaints the view 30 times a second. */
    void paintStaticLayer (juce::Graphics&, const PlotLayout&, float fontHeight);
    /** Rebuilds the static layer when what it shows changed; its pixel scale. */
    float updateStaticLayer (juce::Graphics&, const PlotLayout&, float fontHeight);
    /** The static layer with both spectra drawn into a copy of it, where this paint shows it. */
    void paintSpectrumLayer (juce::Graphics&, const PlotLayout&, float fontHeight);
    static void drawLayer (juce::Graphics&, const juce::Image&, float pixelScale);
    void paintGrid (juce::Graphics&, const PlotLayout&, float fontHeight) const;
    void paintCurves (juce::Graphics&, const PlotLayout&) const;
    void paintNodes (juce::Graphics&, const PlotLayout&) const;
    void paintValuePopup (juce::Graphics&, const PlotLayout&);
    /** One spectrum's fill and line (before or after the EQ), into the spectrum layer at its
        pixel scale. */
    void paintSpectrum (const PlotLayout&, float pixelScale, bool postEq, juce::Colour fill, juce::Colour line);
    juce::Rectangle<float> paintBadge (juce::Graphics&, const PlotLayout&, const juce::String& text, bool atTop,
                                       juce::Colour colour, float outline) const;

    template <typename Fn>
    void forEachSpectrumPoint (const PlotLayout&, bool postEq, Fn&&) const;
    void updateSpectrumBins (const PlotLayout&) const;

    int eqVersion() const;
    bool switchOn (const char* id) const;
    juce::RangedAudioParameter* param (const juce::String& id) const;
    void updateBadgeHover (juce::Point<float>);
    bool handleBadgeClick (const juce::MouseEvent&);
    void endDragGestures();
    void clearSpectra();
    /** Repaints what one spectrum update changed (Spectrum.cpp). */
    void repaintSpectrumChange();
    void setCursorFor (juce::MouseCursor::StandardCursorType);
    static bool isPopupClick (const juce::MouseEvent&) noexcept;

    TamselProcessor& processor;

    std::array<float, eqview::numCurvePoints> freqs {}, curveDb {}, otherCurveDb {}, cutCurveDb {};
    int editedChannel = 0;
    bool linked = true;
    bool digitalQOn = false;
    std::unique_ptr<juce::ParameterAttachment> digitalQAttachment;
    int dbScale = 12;

    std::atomic<bool> curvesStale { false };
    int curveRebuildCount = 0;

    // Editing (press to release).
    DragTarget dragTarget = none, hoverTarget = none;
    bool dragOverride = false;
    float dragFreq = 0.0f, dragDb = 0.0f;
    juce::Point<float> dragStartPos;
    float dragStartFreq = 0.0f, dragStartDb = 0.0f;
    bool movedThisGesture = false, lastGestureDragged = false;
    // The parameters the open drag began its gestures on: every write and the gestures' ends go
    // to these, whatever the channel context does meanwhile.
    juce::RangedAudioParameter* dragFreqParam = nullptr;
    juce::RangedAudioParameter* dragGainParam = nullptr;

    // Value popup.
    DragTarget popupTarget = none;
    float popupAlpha = 0.0f, popupTargetAlpha = 0.0f;
    double hoverStartMs = 0.0, lastTickMs = 0.0, lingerUntilMs = 0.0;
    juce::Rectangle<float> popupRect;
    std::array<juce::Rectangle<float>, 3> rowRects {};
    std::array<juce::String, 3> rowParamIds {};
    int rowCount = 0;
    std::unique_ptr<juce::TextEditor> valueEditor;
    std::unique_ptr<ValueEditorDismisser> editorDismisser;
    int editRow = -1;

    // Spectrum.
    RealFFT fft2048 { 11 }, fft4096 { 12 }, fft8192 { 13 };
    int fftOrder = 12;
    float octCorrSlope = 3.0f;
    std::array<float, 8192> fftWork {};
    std::array<float, 4097> preSpectrumDb {}, postSpectrumDb {};
    // Counts the changes of the two spectra's levels.
    juce::uint32 spectrumLevelsVersion = 0;
    float binWidthHz = 48000.0f / 4096.0f;
    bool fftEnabled = true;
    juce::String fftChannelName { "L+R" }, editLabel { "L&R" };
    int fftViewCycle = 0;
    bool ctxMono = false, ctxMidSide = false, ctxLinked = true, ctxKnown = false;
    int ctxSecondChannel = 0;
    juce::Rectangle<float> fftBadgeRect, editBadgeRect;
    bool fftBadgeHovered = false, editBadgeHovered = false;

    // The height range of both spectrum lines per strip of the plot at the last update: the
    // next update repaints only where the lines were or now are.
    static constexpr int maxSpectrumBands = 256;
    static constexpr float spectrumBandWidth = 128.0f;
    std::array<float, maxSpectrumBands> bandTop {}, bandBottom {};
    /** How many bands of spectrumBandWidth the plot holds, and the highest and lowest point of
        both spectrum lines in each (top > bottom where a band has none). */
    static int spectrumBandCount (const PlotLayout&);
    void spectrumBandExtents (const PlotLayout&, int bands, std::array<float, maxSpectrumBands>& top,
                              std::array<float, maxSpectrumBands>& bottom) const;
    int bandsWidth = 0, bandsHeight = 0, bandsGroups = 0;
    float bandsBinWidthHz = 0.0f;
    bool spectrumBandsValid = false;

    // The drawn bins' x and what the slope and the cut response add to each, for the layout,
    // bin width, slope and curves they were worked out for.
    struct SpectrumBins
    {
        bool valid = false;
        juce::Rectangle<float> plot;
        float binWidthHz = 0.0f, slope = 0.0f;
        int order = 0, curveVersion = -1, first = 0, end = 0;
        std::array<float, 4097> x {}, cutDb {}, slopeDb {};
        // The plot band each bin falls in (not limited to the plot's bands).
        std::array<int, 4097> band {};
        // Each bin's height in the plot for both spectra as they were at levelsVersion: the
        // update and the paint that follows it both need them.
        std::array<float, 4097> preY {}, postY {};
        juce::uint32 levelsVersion = 0;
        bool levelsValid = false;
    };
    mutable SpectrumBins spectrumBins;

    // Scratch of paintSpectrum, kept so that a paint allocates nothing once they have grown.
    mutable juce::Array<juce::Point<float>> spectrumPoints;
    // The bins of one pixel column of a spectrum: how many, their mean, highest and lowest
    // height, the first and last bin's height, and the first, highest, lowest and last bin in
    // bin order (fewer where they coincide).
    struct SpectrumColumn
    {
        int column = 0, count = 0, numKept = 0;
        float meanY = 0.0f, top = 0.0f, bottom = 0.0f, firstY = 0.0f, lastY = 0.0f;
        juce::Point<float> kept[4];
    };
    mutable juce::Array<SpectrumColumn> spectrumColumns;
    mutable juce::Path spectrumLinePath;
    juce::Path spectrumOutline;
    // The static layer with the spectra over it, redrawn where each paint shows it.
    juce::Image spectrumLayer;
    SpectrumRasteriser spectrumRasteriser;

    juce::Image staticLayer;
    int staticLayerWidth = 0, staticLayerHeight = 0, staticLayerDbScale = 0;
    float staticLayerPixelScale = 0.0f;
    juce::Image::PixelFormat staticLayerFormat = juce::Image::UnknownFormat;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EQFreqView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQFreqView)
};

} // namespace rindle
