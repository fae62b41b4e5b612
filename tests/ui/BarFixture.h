#pragma once

#include "UiHarness.h"

namespace rindle::uitest
{
/** A fixture for the editor's bars: a bar is 40 design pixels high at the window's full width. */
class BarFixture : public UiTest
{
protected:
    static int barHeight (int width) { return juce::roundToInt (40.0 * width / 1100.0); }

    /** Snapshots of the bar at 75, 100, 150 and 200 % into <name>-<percent>.png. */
    void snapshotAtFourScales (juce::Component& bar, const juce::String& name)
    {
        for (int width : { 825, 1100, 1650, 2200 })
        {
            resizeWindow (width, 200);
            window().lookAndFeel.scale = juce::jlimit (0.75f, 2.0f, (float) width / 1100.0f); // as the editor sets it
            bar.setBounds (0, 0, width, barHeight (width));
            pump (20);
            snapshot (bar, name + "-" + juce::String (juce::roundToInt (width / 11.0)));
        }
    }
};
} // namespace rindle::uitest
