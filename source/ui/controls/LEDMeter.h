#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace rindle
{
/** A horizontal two-row LED bar meter (top row channel 0, bottom row channel 1), 36 LEDs from
    -36 to -1 dB, with dB labels above and below. Every state of a row is pre-rendered at the
    screen's pixel density, so a paint is three image blits, and a repaint is asked for only
    when a shown step changes. After a change of size or scale the stale images are drawn
    stretched until no change has come for 60 ms, then rebuilt. Message thread only. */
class LEDMeter : public juce::Component, private juce::Timer
{
public:
    static constexpr int numLeds = 36;
    static constexpr int numSteps = 38;

    LEDMeter();
    ~LEDMeter() override;

    void setLevels (float top, float bottom);
    void setPeakLevels (float top, float bottom);
    void repaintIfDisplayChanged();

    /** The pictures of one size and scale: background and the row images of every step,
        shared by every meter of that size in the process (both meters of an editor, the next
        editor opened) and made as they are first needed. Message thread only. */
    struct Art;

    /** The step index 0..37 of a level in dB: 0 below -36 dB or for NaN, else the level plus
        36 rounded (halves away from zero), limited to 36, plus 1. */
    static int levelToStep (float levelDb);

    /** Takes the shared pictures for the current size and scales and makes every one of them
        that is not made yet. */
    void rebuildCache (float scale, float pixelScale);
    void paint (juce::Graphics&) override;

    /** True when the cached images were made for the meter's current size. */
    bool cacheMatchesSize() const { return art != nullptr && cacheWidth == getWidth() && cacheHeight == getHeight(); }
    int getCacheRebuildCount() const { return rebuilds; }

    /** 0 shows the levels, 1 the peak levels; the owner repaints after changing it. */
    int displayMode = 0;

private:
    void timerCallback() override;
    /** Takes the shared pictures for the current size and scales (none made here). */
    bool selectArt (float scale, float pixelScale);
    const juce::Image& rowImage (int row, int step);

    float levels[2] { -36.0f, -36.0f };
    float peakLevels[2] { -36.0f, -36.0f };
    int shownSteps[4] { -1, -1, -1, -1 };
    std::shared_ptr<Art> art;
    int cacheWidth = 0, cacheHeight = 0;
    float cacheScale = 0.0f, cachePixelScale = 0.0f;
    bool cacheDirty = false;
    int rowX = 0, topRowY = 0, bottomRowY = 0;
    float rowFracX = 0.0f, topRowFracY = 0.0f, bottomRowFracY = 0.0f;
    int imageMargin = 0;

    // Size and scales of the last stale paint: the quiet period restarts only when they change.
    int staleWidth = -1, staleHeight = -1;
    float staleScale = 0.0f, stalePixelScale = 0.0f;
    int rebuilds = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LEDMeter)
};
} // namespace rindle
