#pragma once

#include "ui/HelpLayout.h"
#include "ui/controls/CustomLookAndFeel.h"
#include "ui/controls/OptionsMenu.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace rindle
{

class TamselProcessor;
class EQPanel;
class EQFreqView;
class TopBar;
class BottomBar;
class TrimMeterRow;
class MicLinePanel;
class PanelBackdrop;

/** Ticks `action` rows whose menu id equals `id`, in folder sections too; clears the others. */
void markPresetSelection (std::vector<OptionsMenu::Item>& items, int id);

/** The text of the About dialog: product, version, vendor and the notices the build owes. */
juce::String aboutMessage();

/** The editor window: owns the look-and-feel and every panel and bar, lays them out in three
    display states, keeps its size in limits that depend on the state, scales with its width and
    runs a 30 Hz timer that mirrors the processor's UI settings, feeds the meters and the
    spectrum and ticks the undo transactions. Message thread only.

    Members are public so that the tests and benchmarks can reach the parts they check. */
class TamselEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TamselEditor (TamselProcessor&);
    ~TamselEditor() override;

    void mouseMove (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Design size: the width and the heights of the three display states. */
    static constexpr int designWidth = 1100;
    static constexpr int collapsedDesignHeight = 794;
    static constexpr int expandedDesignHeight = 1152;
    static constexpr int compactDesignHeight = 834;

    void toggleEQFreqView();
    void toggleEQPanel();
    void applyDisplayState();
    void updateConstrainer();
    int expandedMinDesignH() const { return eqKnobsVisible ? 946 : 592; }
    /** Design height of the current display state. */
    int designHeight() const;
    /** round(d x s) with s = width / 1100 in single precision, halves to even. */
    int scaled (float designValue) const;

    // Chrome (background, rails, wood strips).
    juce::String chromeCacheKey() const;
    void paintChrome (juce::Graphics&);
    void paintChromeRails (juce::Graphics&);
    /** Rebuilds the faceplate cache when the layout, the pixel scale or the format changed; returns a number
        that changes with every rebuild. */
    int ensureChromeCache (float pixelScale, juce::Image::PixelFormat);
    /** Draws the faceplate cache with the window's `origin` at the top left of `g`. */
    void drawChromeCache (juce::Graphics&, juce::Point<int> origin) const;
    /** Lets a panel's backdrop take the faceplate under it from this window. */
    void connectPanelBackdrop (PanelBackdrop&);

    // Help overlay.
    void buildHelpTexts();
    void setHelpMode (bool on);
    bool rebuildHelpLayoutIfNeeded();
    void repaintHelpBand();
    void helpFadeStep();

    // Menus and About.
    void showSettingsMenu();
    void showPresetMenu();
    void showAboutDialog();

    /** The size limits: collapsed keeps the aspect 1100 : 794, expanded keeps a minimum height
        proportional to the width. The base's own fixed aspect is always 0. */
    class ProportionalMinHeightConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;

        int designWidth = 0;
        int designMinHeight = 0;
        double lockedAspect = 0.0;
    };

    TamselProcessor& processorRef;

    juce::Image chromeCache;
    juce::String cachedChromeKey;
    int chromePaintCount = 0; // faceplate repaints, for the tests

    std::shared_ptr<CustomLookAndFeel> sharedLookAndFeel;
    std::unique_ptr<TopBar> topBar;
    std::unique_ptr<TrimMeterRow> trimMeterRow;
    std::unique_ptr<EQPanel> eqPanel;
    std::unique_ptr<EQFreqView> eqFreqView;
    std::unique_ptr<MicLinePanel> micLinePanel;
    std::unique_ptr<BottomBar> bottomBar;

    juce::TextButton eqCurveButton;
    bool eqCurveExpanded = false;
    juce::TextButton eqKnobsButton;
    bool eqKnobsVisible = true;
    OptionsMenu settingsMenu;
    OptionsMenu presetMenu;

    float cpuPercent = 0.0f;
    int cpuTicks = 0, undoTicks = 0, labelTicks = 0;
    float clipGrHeldDb = 0.0f;
    int clipGrHoldTicks = 0;
    bool monoMode = false;
    ProportionalMinHeightConstrainer constrainer;
    int pendingFixWidth = 0, pendingFixHeight = 0;
    int heightCorrectionsPosted = 0; // for the tests
    std::unique_ptr<juce::ResizableCornerComponent> resizeCorner;

    bool helpMode = false;
    bool appliedHelpMode = false, appliedPeakMode = false, appliedFftEnabled = true;
    int appliedFftSizeIndex = -1, appliedOctCorrIndex = -1, appliedDbScale = -1, appliedFftViewCycle = -1;
    bool languageJa = false;

    float helpAlpha = 0.0f;
    int helpHoverTicks = 0;
    juce::Component* hoveredHelpTarget = nullptr;
    std::unordered_map<juce::Component*, juce::String> helpTexts;
    std::vector<HelpPiece> helpSegments;
    float helpTextHeight = 0.0f;
    float helpLineSpacing = 0.0f;
    int helpPadX = 16, helpPadY = 8;
    juce::Font helpFont, helpWarnFont;
    juce::Component* helpLayoutTarget = nullptr;
    bool helpLayoutJa = false;
    int helpLayoutWidth = 0, helpLayoutHeight = 0;
    juce::Rectangle<int> helpBandBounds;
    juce::Rectangle<int> lastRepaintedHelpBand;
    /** The shown text with its line breaks, in the help fonts and faces of the language. */
    std::vector<HelpPiece> helpLines;

    /** Change gestures begun through this editor and not ended yet (by parameter index). */
    class OpenGestureTracker;
    std::unique_ptr<OpenGestureTracker> gestureTracker;

private:
    juce::AttributedString helpAttributedString (float alpha) const;
    void setMonoModeEverywhere (bool mono);
    void layoutChildren();
    void postHeightCorrection();
    void refreshMutedViews();
    void captureSessionUi();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselEditor)
};

} // namespace rindle
