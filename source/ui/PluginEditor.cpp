#include "ui/EditorChrome.h"
#include "ui/EditorComponents.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rindle
{

namespace
{
const juce::String curveExpandedText (juce::CharPointer_UTF8 ("\xe2\x96\xb2  EQ Curve"));
const juce::String curveCollapsedText (juce::CharPointer_UTF8 ("\xe2\x96\xbc  EQ Curve"));
const juce::String knobsShownText (juce::CharPointer_UTF8 ("\xe2\x96\xb2  EQ Knobs"));
const juce::String knobsHiddenText (juce::CharPointer_UTF8 ("\xe2\x96\xbc  EQ Knobs"));

constexpr juce::uint32 toggleBarColour = 0xff8c8c8e;

/** Round to nearest, halves to even (the default floating-point rounding mode). */
int roundEven (float v) { return (int) std::nearbyint (v); }
int roundEven (double v) { return (int) std::nearbyint (v); }

/** The resize handle; runs onRelease after the base has finished the drag. */
class CaptureOnReleaseCorner : public juce::ResizableCornerComponent
{
public:
    using juce::ResizableCornerComponent::ResizableCornerComponent;

    void mouseUp (const juce::MouseEvent& e) override
    {
        juce::ResizableCornerComponent::mouseUp (e);
        if (onRelease)
            onRelease();
    }

    std::function<void()> onRelease;
};

int stateDesignHeight (bool expanded, bool knobs)
{
    if (! expanded)
        return TamselEditor::collapsedDesignHeight;
    return knobs ? TamselEditor::expandedDesignHeight : TamselEditor::compactDesignHeight;
}
} // namespace

//==================================================================================================
/** Watches the change gestures of the processor's parameters while the editor lives. A control
    destroyed in the middle of a drag never sees its mouse-up, and the framework's attachments
    do not end a gesture when they go: the editor ends what is still open after its children
    are gone, so the host never keeps a gesture open.

    It listens to each parameter, never to the processor: the framework walks a processor's
    listener list on the audio thread (every automated value) without the lock that guards it,
    so a listener added or removed there while audio runs can be called after it has gone. A
    parameter's own list is walked under that parameter's lock, which adding and removing take
    too. Gestures are counted on the message thread only. */
class TamselEditor::OpenGestureTracker : private juce::AudioProcessorParameter::Listener
{
public:
    explicit OpenGestureTracker (juce::AudioProcessor& p) : params (p.getParameters())
    {
        for (auto* param : params)
            param->addListener (this);
    }
    ~OpenGestureTracker() override { stopListening(); }

    /** Ends every gesture still open, once each. */
    void endOpenGestures()
    {
        stopListening();
        for (const int index : open)
            if (juce::isPositiveAndBelow (index, params.size()))
                params[index]->endChangeGesture();
        open.clear();
    }

private:
    void stopListening()
    {
        if (! std::exchange (listening, false))
            return;
        for (auto* param : params)
            param->removeListener (this);
    }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (starting)
            open.push_back (index);
        else if (auto it = std::find (open.begin(), open.end(), index); it != open.end())
            open.erase (it);
    }

    const juce::Array<juce::AudioProcessorParameter*> params;
    bool listening = true;
    std::vector<int> open;
};

TamselEditor::TamselEditor (TamselProcessor& p) : juce::AudioProcessorEditor (p), processorRef (p)
{
    // The first editor of a process: the faceplate art is made while the rest is built.
    prepareChromeArt();
    gestureTracker = std::make_unique<OpenGestureTracker> (p);
    sharedLookAndFeel = std::make_shared<CustomLookAndFeel>();
    setLookAndFeel (sharedLookAndFeel.get());

    topBar = std::make_unique<TopBar> (p);
    addAndMakeVisible (*topBar);
    trimMeterRow = std::make_unique<TrimMeterRow> (p);
    addAndMakeVisible (*trimMeterRow);
    eqPanel = std::make_unique<EQPanel> (p);
    addAndMakeVisible (*eqPanel);
    eqFreqView = std::make_unique<EQFreqView> (p);
    addChildComponent (*eqFreqView);
    micLinePanel = std::make_unique<MicLinePanel> (p);
    addAndMakeVisible (*micLinePanel);
    // The panels draw the faceplate under them from cached backdrops; the EQ panel is opaque
    // only in its full layout (see layoutChildren).
    connectPanelBackdrop (eqPanel->backdrop);
    connectPanelBackdrop (micLinePanel->backdrop);
    micLinePanel->setOpaque (true);
    connectPanelBackdrop (trimMeterRow->backdrop);
    trimMeterRow->setOpaque (true);
    bottomBar = std::make_unique<BottomBar> (p);
    addAndMakeVisible (*bottomBar);
    // The bars fill themselves with their own colour: no faceplate under them.
    topBar->setOpaque (true);
    bottomBar->setOpaque (true);

    // Callbacks between the panels, then the processor's EQ notification.
    eqPanel->onActiveChannelChanged = [this] (int channel)
    {
        eqFreqView->setEqDisplay (channel, eqPanel->isStereoLinked());
        topBar->setActiveEqChannel (channel);
        micLinePanel->refreshCutMuteUI();
    };
    eqFreqView->setEqDisplay (eqPanel->activeEqChannel, eqPanel->isStereoLinked());
    micLinePanel->editChannelProvider = [this] { return eqPanel->activeEqChannel; };
    micLinePanel->linkStateProvider = [this] { return eqPanel->isStereoLinked(); };
    micLinePanel->refreshCutMuteUI();
    eqPanel->onGainBypassChanged = [this]
    {
        eqFreqView->triggerAsyncUpdate();
        micLinePanel->refreshCutMuteUI();
    };
    eqFreqView->onBandMuteToggled = [this]
    {
        eqPanel->refreshEqGainBypassUI();
        micLinePanel->refreshCutMuteUI();
    };
    eqFreqView->onEditBadgeClicked = [this]
    {
        if (! eqPanel->isStereoLinked())
            eqPanel->setActiveEqChannel (eqPanel->activeEqChannel == 0 ? 1 : 0);
    };
    micLinePanel->onCutMuteChanged = [this]
    {
        eqFreqView->triggerAsyncUpdate();
        eqPanel->refreshEqGainBypassUI();
    };
    // The processor calls this on the message thread right after its EQ work: only schedule
    // the curve view's recomputation.
    processorRef.onEqChanged = [this] { eqFreqView->triggerAsyncUpdate(); };
    topBar->setActiveEqChannel (eqPanel->activeEqChannel);
    bottomBar->onFftToggled = [this] (bool on)
    {
        processorRef.uiFftEnabled.exchange (on);
        captureSessionUi();
        eqFreqView->setFFTEnabled (on);
        processorRef.fftFeedEnabled.exchange (on && eqCurveExpanded);
    };
    bottomBar->onDbScaleChanged = [this] (int db)
    {
        processorRef.uiDbScale.exchange (db);
        captureSessionUi();
        eqFreqView->setDbScale (db);
    };
    eqFreqView->onFftViewCycleChanged = [this] (int cycle, bool fromUser)
    {
        processorRef.uiFftViewCycle.exchange (cycle);
        appliedFftViewCycle = cycle;
        if (fromUser)
            captureSessionUi();
    };
    bottomBar->onFftOrderChanged = [this] (int order)
    {
        processorRef.uiFftSize.exchange (order <= 11 ? 0 : (order == 12 ? 1 : 2));
        captureSessionUi();
        eqFreqView->setFftOrder (order);
    };
    bottomBar->onOctCorrChanged = [this] (float slope)
    {
        processorRef.uiOctCorr.exchange (slope <= 0.0f ? 0 : (slope < 4.0f ? 1 : 2));
        captureSessionUi();
        eqFreqView->setOctCorrSlope (slope);
    };
    topBar->onMeterModeChanged = [this] (bool peak)
    {
        processorRef.uiPeakMode.exchange (peak);
        captureSessionUi();
        trimMeterRow->setMeterMode (peak);
    };

    // The two menus live inside the window.
    addChildComponent (settingsMenu);
    settingsMenu.typeface = sharedLookAndFeel->playTypeface;
    addChildComponent (presetMenu);
    presetMenu.typeface = sharedLookAndFeel->playTypeface;
    topBar->onSettingsClicked = [this] { showSettingsMenu(); };
    topBar->onPresetBoxClicked = [this] { showPresetMenu(); };

    eqCurveExpanded = processorRef.uiEqCurveExpanded.load();
    eqKnobsVisible = processorRef.uiEqKnobVisible.load();
    languageJa = processorRef.uiLanguageJa.load();

    // monoMode stays false, so a mono input is told again on the first tick.
    setMonoModeEverywhere (processorRef.getTotalNumInputChannels() < 2);

    addAndMakeVisible (eqCurveButton);
    eqCurveButton.setButtonText (eqCurveExpanded ? curveExpandedText : curveCollapsedText);
    eqCurveButton.getProperties().set ("noBorder", true);
    eqCurveButton.setColour (juce::TextButton::buttonColourId, juce::Colour (toggleBarColour));
    eqCurveButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (toggleBarColour));
    eqCurveButton.onClick = [this]
    {
        toggleEQFreqView();
        captureSessionUi();
    };

    addChildComponent (eqKnobsButton);
    eqKnobsButton.setButtonText (eqKnobsVisible ? knobsShownText : knobsHiddenText);
    eqKnobsButton.getProperties().set ("noBorder", true);
    eqKnobsButton.getProperties().set ("noTopDivider", true);
    eqKnobsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (toggleBarColour));
    eqKnobsButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (toggleBarColour));
    eqKnobsButton.onClick = [this]
    {
        toggleEQPanel();
        captureSessionUi();
    };

    buildHelpTexts();
    updateConstrainer();

    auto corner = std::make_unique<CaptureOnReleaseCorner> (this, &constrainer);
    corner->onRelease = [this] { captureSessionUi(); };
    resizeCorner = std::move (corner);
    addAndMakeVisible (*resizeCorner);

    setResizable (true, false);

    const float percent = (float) processorRef.uiScalePercent.load();
    setSize (roundEven (percent * 11.0f), roundEven (0.01f * percent * (float) designHeight()));

    applyDisplayState();
    startTimerHz (30);
}

TamselEditor::~TamselEditor()
{
    // Closed in the middle of a drag: the control being dragged gets its mouse-up now, so it
    // ends its gesture the ordinary way, and the framework's mouse state no longer holds a
    // button that the next editor would never see released (its first click would be lost).
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        if (auto* peer = getPeer())
            for (auto& source : juce::Desktop::getInstance().getMouseSources())
                if (source.isDragging() && isParentOf (source.getComponentUnderMouse()))
                    peer->handleMouseEvent (source.getType(), peer->globalToLocal (source.getScreenPosition()),
                                            juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation,
                                            juce::Time::currentTimeMillis());
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
    }

    processorRef.onEqChanged = nullptr;
    stopTimer();
    setLookAndFeel (nullptr);

    // Children go before the look-and-feel they were drawn with; a change gesture left open by
    // a drag is ended by the control that began it when it goes.
    presetMenu.dismiss();
    settingsMenu.dismiss();
    resizeCorner.reset();
    bottomBar.reset();
    micLinePanel.reset();
    eqFreqView.reset();
    eqPanel.reset();
    trimMeterRow.reset();
    topBar.reset();
    gestureTracker->endOpenGestures();
}

int TamselEditor::designHeight() const { return stateDesignHeight (eqCurveExpanded, eqKnobsVisible); }

int TamselEditor::scaled (float designValue) const
{
    return roundEven (designValue * ((float) getWidth() / (float) designWidth));
}

void TamselEditor::captureSessionUi() { processorRef.captureSessionUi(); }

void TamselEditor::setMonoModeEverywhere (bool mono)
{
    topBar->setMonoMode (mono);
    eqPanel->setMonoMode (mono);
    micLinePanel->setMonoMode (mono);
}

//==================================================================================================
// Display states.

void TamselEditor::toggleEQFreqView()
{
    eqCurveExpanded = ! eqCurveExpanded;
    processorRef.uiEqCurveExpanded.exchange (eqCurveExpanded);
    if (! eqCurveExpanded)
    {
        eqKnobsVisible = true;
        processorRef.uiEqKnobVisible.exchange (true);
        eqKnobsButton.setButtonText (knobsShownText);
    }
    processorRef.fftFeedEnabled.exchange (eqCurveExpanded && eqFreqView->isFftEnabled());
    eqCurveButton.setButtonText (eqCurveExpanded ? curveExpandedText : curveCollapsedText);

    updateConstrainer();
    const int w = getWidth();
    setSize (w, roundEven ((float) w * (1.0f / 1100.0f) * (float) designHeight()));
    layoutChildren();
}

void TamselEditor::toggleEQPanel()
{
    eqKnobsVisible = ! eqKnobsVisible;
    processorRef.uiEqKnobVisible.exchange (eqKnobsVisible);
    eqKnobsButton.setButtonText (eqKnobsVisible ? knobsShownText : knobsHiddenText);
    updateConstrainer();
    const int w = getWidth();
    setSize (w, roundEven ((float) w * (1.0f / 1100.0f) * (float) designHeight()));
    resized();
    repaint();
}

void TamselEditor::applyDisplayState()
{
    auto& p = processorRef;
    const bool help = p.uiHelpMode.load();
    const bool peak = p.uiPeakMode.load();
    const bool fftOn = p.uiFftEnabled.load();
    const int sizeIndex = juce::jlimit (0, 2, p.uiFftSize.load());
    const int octIndex = juce::jlimit (0, 2, p.uiOctCorr.load());
    const int dbScale = p.uiDbScale.load();
    const int viewCycle = juce::jlimit (0, 2, p.uiFftViewCycle.load());

    if (help == appliedHelpMode && peak == appliedPeakMode && fftOn == appliedFftEnabled
        && sizeIndex == appliedFftSizeIndex && octIndex == appliedOctCorrIndex && dbScale == appliedDbScale
        && viewCycle == appliedFftViewCycle)
        return;

    static constexpr int orders[] { 11, 12, 13 };
    static constexpr float slopes[] { 0.0f, 3.0f, 4.5f };

    bottomBar->applyStoredDisplayState (fftOn, sizeIndex, octIndex, dbScale);
    topBar->syncMeterModeState (peak);
    trimMeterRow->setMeterMode (peak);
    eqFreqView->setFFTEnabled (fftOn);
    eqFreqView->setFftOrder (orders[sizeIndex]);
    eqFreqView->setOctCorrSlope (slopes[octIndex]);
    eqFreqView->setDbScale (dbScale);
    eqFreqView->setFftViewCycle (viewCycle);

    helpMode = help;
    topBar->syncHelpBtnState (helpMode);
    if (! helpMode)
    {
        hoveredHelpTarget = nullptr;
        helpHoverTicks = 0;
        if (helpAlpha > 0.0f)
        {
            helpAlpha = 0.0f;
            repaint();
        }
    }

    processorRef.fftFeedEnabled.exchange (fftOn && eqCurveExpanded);

    appliedHelpMode = help;
    appliedPeakMode = peak;
    appliedFftEnabled = fftOn;
    appliedFftSizeIndex = sizeIndex;
    appliedOctCorrIndex = octIndex;
    appliedDbScale = dbScale;
    appliedFftViewCycle = viewCycle;
}

//==================================================================================================
// Size limits.

void TamselEditor::updateConstrainer()
{
    constrainer.setFixedAspectRatio (0.0);
    if (eqCurveExpanded)
    {
        constrainer.designWidth = designWidth;
        constrainer.designMinHeight = expandedMinDesignH();
        constrainer.lockedAspect = 0.0;
        constrainer.setSizeLimits (825, roundEven (0.75 * constrainer.designMinHeight), 2200, 2304);
    }
    else
    {
        constrainer.designWidth = 0;
        constrainer.designMinHeight = 0;
        constrainer.lockedAspect = (double) designWidth / (double) collapsedDesignHeight;
        constrainer.setSizeLimits (825, 596, 2200, 1588);
    }
    setConstrainer (&constrainer);
}

void TamselEditor::ProportionalMinHeightConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                                  const juce::Rectangle<int>& previous,
                                                                  const juce::Rectangle<int>& limits,
                                                                  bool stretchingTop, bool stretchingLeft,
                                                                  bool stretchingBottom, bool stretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                                   stretchingBottom, stretchingRight);

    auto setHeightKeepingEdge = [&] (int newHeight)
    {
        newHeight = juce::jmax (0, newHeight);
        if (stretchingTop)
            bounds.setY (bounds.getBottom() - newHeight);
        bounds.setHeight (newHeight);
    };
    auto setWidthKeepingEdge = [&] (int newWidth)
    {
        if (stretchingLeft)
            bounds.setX (bounds.getRight() - newWidth);
        bounds.setWidth (newWidth);
    };

    if (lockedAspect > 0.0)
    {
        const bool horizontal = stretchingLeft || stretchingRight;
        const bool vertical = stretchingTop || stretchingBottom;
        const double dw = std::abs (bounds.getWidth() - previous.getWidth());
        const double dh = std::abs (bounds.getHeight() - previous.getHeight());
        const bool heightFollows = (horizontal && ! vertical) || (horizontal && vertical && dw >= lockedAspect * dh);
        if (heightFollows)
            setHeightKeepingEdge (roundEven (bounds.getWidth() / lockedAspect));
        else
            setWidthKeepingEdge (roundEven (bounds.getHeight() * lockedAspect));
        return;
    }

    if (designWidth > 0 && designMinHeight > 0)
    {
        const int minHeight = roundEven ((double) bounds.getWidth() * designMinHeight / designWidth);
        if (bounds.getHeight() >= minHeight)
            return;
        const bool sideOnly = (stretchingLeft || stretchingRight) && ! (stretchingTop || stretchingBottom);
        if (sideOnly)
            setWidthKeepingEdge (roundEven ((double) bounds.getHeight() * designWidth / designMinHeight));
        else
            setHeightKeepingEdge (minHeight);
    }
}

//==================================================================================================
// Layout.

void TamselEditor::resized()
{
    const int w = getWidth();
    // Stored limited to the range the state accepts, whatever size a host sets.
    processorRef.uiScalePercent.exchange (juce::jlimit (75, 200, roundEven ((float) w * 0.09090909f)));
    sharedLookAndFeel->scale = juce::jlimit (0.75f, 2.0f, (float) w / 1100.0f);

    layoutChildren();

    for (auto* menu : { &settingsMenu, &presetMenu })
        if (menu->isVisible())
            menu->dismiss();

    postHeightCorrection();
}

void TamselEditor::layoutChildren()
{
    const int w = getWidth(), h = getHeight();
    auto row = [this, w] (float y, float height) { return juce::Rectangle<int> (0, scaled (y), w, scaled (height)); };
    const bool compact = eqCurveExpanded && ! eqKnobsVisible;
    const int bottomBarHeight = scaled (40.0f);
    const int bottomBarTop = h - bottomBarHeight;

    topBar->setBounds (row (0.0f, 40.0f));
    bottomBar->setBounds (0, bottomBarTop, w, bottomBarHeight);
    trimMeterRow->setBounds (row (72.0f, 80.0f));
    micLinePanel->setBounds (row (168.0f, compact ? 208.0f : 104.0f));

    if (! eqCurveExpanded)
    {
        eqKnobsButton.setVisible (false);
        eqPanel->setBounds (row (288.0f, 410.0f));
        eqCurveButton.setBounds (row (730.0f, 24.0f));
        eqCurveButton.setVisible (true);
        eqFreqView->setVisible (false);
    }
    else
    {
        const float viewTop = eqKnobsVisible ? 786.0f : 432.0f;
        eqKnobsButton.setBounds (row (eqKnobsVisible ? 284.0f : 408.0f, 24.0f));
        eqKnobsButton.setVisible (true);
        eqPanel->setBounds (eqKnobsVisible ? row (320.0f, 410.0f) : row (272.0f, 104.0f));
        eqCurveButton.setVisible (eqKnobsVisible);
        if (eqKnobsVisible)
            eqCurveButton.setBounds (row (762.0f, 24.0f));
        const int y = scaled (viewTop);
        eqFreqView->setBounds (0, y, w, juce::jmax (bottomBarTop - y, scaled (120.0f)));
        eqFreqView->setVisible (true);
    }

    eqPanel->setCompactControlsOnly (compact);
    // The compact strip lies over the input panel and draws nothing between its buttons.
    eqPanel->setOpaque (! compact);
    eqPanel->setVisible (true);
    if (compact)
    {
        // The compact panel lies over the lower part of the taller input panel: it comes to the
        // front and lets clicks on its empty parts through to the panel below.
        eqPanel->toFront (false);
        eqPanel->setInterceptsMouseClicks (false, true);
    }
    else
    {
        eqPanel->setInterceptsMouseClicks (true, true);
    }

    resizeCorner->setBounds (w - 16, h - 16, 16, 16);
    resizeCorner->toFront (false);
    for (auto* menu : { &settingsMenu, &presetMenu })
        if (menu->isVisible())
            menu->toFront (false);
}

void TamselEditor::postHeightCorrection()
{
    const int w = getWidth(), h = getHeight();
    const bool expanded = eqCurveExpanded;
    // Collapsed: the height of the design aspect, give or take a pixel. Expanded: at least the
    // minimum height for the width; a taller window is never shrunk.
    const int target = expanded ? roundEven ((double) w * (1.0 / 1100.0) * expandedMinDesignH())
                                : roundEven ((double) w * 0.7218181818181818);
    if (expanded ? h >= target - 1 : std::abs (h - target) <= 1)
    {
        pendingFixWidth = pendingFixHeight = 0;
        return;
    }
    if (pendingFixWidth == w && pendingFixHeight == target)
        return;
    pendingFixWidth = w;
    pendingFixHeight = target;
    ++heightCorrectionsPosted;

    juce::Component::SafePointer<TamselEditor> safe (this);
    juce::MessageManager::callAsync (
        [safe, w, target, expanded]
        {
            auto* ed = safe.getComponent();
            if (ed == nullptr || ed->eqCurveExpanded != expanded || ed->getWidth() != w)
                return;
            const int now = ed->getHeight();
            if (expanded ? now < target - 1 : std::abs (now - target) >= 2)
                ed->setSize (w, target);
        });
}

//==================================================================================================
// The 30 Hz tick.

void TamselEditor::timerCallback()
{
    auto& p = processorRef;

    // The preset list is rebuilt only while its menu is closed, so an open menu keeps its items.
    if (! presetMenu.isVisible() && p.presetListDirty.exchange (false))
        topBar->rebuildPresetList();

    if (const bool ja = p.uiLanguageJa.load(); ja != languageJa)
    {
        languageJa = ja;
        if (helpAlpha > 0.0f)
            repaint();
    }

    if (p.uiEqCurveExpanded.load() != eqCurveExpanded)
        toggleEQFreqView();
    if (p.uiEqKnobVisible.load() != eqKnobsVisible)
        toggleEQPanel();

    if (const bool morph = p.impMorphVariable.load(); morph != micLinePanel->isImpedanceMorphMode())
        micLinePanel->setImpedanceMorphMode (morph);

    if (const int percent = p.uiScalePercent.load(); percent != roundEven ((float) getWidth() * 0.09090909f))
        setSize (roundEven ((float) percent * 11.0f), roundEven (0.01f * (float) percent * (float) designHeight()));

    applyDisplayState();

    if (++undoTicks >= 15)
    {
        undoTicks = 0;
        p.undoManager.beginNewTransaction();
    }

    cpuPercent = 100.0f * p.cpuLoad.load (std::memory_order_relaxed);
    if (++cpuTicks >= 10)
    {
        cpuTicks = 0;
        int gpuState = 0;
        if (auto* raw = p.apvts.getRawParameterValue ("gpuProcessing"); raw != nullptr && raw->load() > 0.5f)
            gpuState = p.gpuFallbackLatched.load() ? 3 : (p.gpuActive.load() ? 2 : 1);
        bottomBar->setCpuUsage (cpuPercent);
        bottomBar->setGpuUiState ((BottomBar::GpuUi) gpuState);
    }

    trimMeterRow->updateMeters();
    if (++labelTicks >= 3)
    {
        labelTicks = 0;
        trimMeterRow->updateNumberLabels();
    }
    micLinePanel->updateMeasurementButtons();

    if (const bool mono = p.getTotalNumInputChannels() < 2; mono != monoMode)
    {
        monoMode = mono;
        setMonoModeEverywhere (mono);
    }

    bool msStereo = false;
    if (auto* ms = p.apvts.getParameter ("msStereoMode"))
        msStereo = ms->getValue() > 0.5f;
    eqFreqView->setFftChannelContext (monoMode, msStereo, eqPanel->isStereoLinked(), eqPanel->activeEqChannel);

    const bool feed = eqCurveExpanded && eqFreqView->isFftEnabled();
    p.fftFeedEnabled.exchange (feed);
    if (feed)
        eqFreqView->updateFFT();

    // Clipper gain reduction: the larger channel, held for 12 ticks, then falling 40 dB/s.
    const float m = juce::jmax (p.takeClipGainReduction (0), p.takeClipGainReduction (1));
    const float db = m <= 1.0e-5f ? 0.0f : -20.0f * std::log10 (juce::jmax (1.0f - m, 1.0e-6f));
    if (db > clipGrHeldDb)
    {
        clipGrHeldDb = db;
        clipGrHoldTicks = 12;
    }
    else if (clipGrHoldTicks > 0)
        --clipGrHoldTicks;
    else
        clipGrHeldDb = juce::jmax (0.0f, clipGrHeldDb - 1.3333334f);
    bottomBar->setClipperGR (juce::jlimit (0.0f, 1.0f, clipGrHeldDb / 6.0f), clipGrHeldDb);

    helpFadeStep();
}

} // namespace rindle
