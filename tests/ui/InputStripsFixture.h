#pragma once
// The trim and meter row and the input-stage panel on one real processor, placed as the editor
// places them, in a window of the editor's width.
#include "UiHarness.h"

#include "ui/controls/TrimMeterRow.h"
#include "ui/panels/MicLinePanel.h"

#include <memory>

using rindle::KnobComponent;
using rindle::MicLinePanel;
using rindle::TrimMeterRow;

namespace rindle::uitest
{
class InputStripsTest : public UiTest
{
protected:
    void TearDown() override
    {
        panel.reset();
        row.reset();
        UiTest::TearDown();
    }

    static int scaled (int width, double design) { return juce::roundToInt (design * width / 1100.0); }

    /** Both strips at the editor's width: the row 80 and the panel `panelDesignHeight` design
        pixels high, as the editor lays them out. */
    void makeStrips (int width = 1100, int panelDesignHeight = 104)
    {
        // The editor keeps the look-and-feel's scale at its width / 1100.
        window().lookAndFeel.scale = juce::jlimit (0.75f, 2.0f, (float) width / 1100.0f);
        row = std::make_unique<TrimMeterRow> (processor());
        panel = std::make_unique<MicLinePanel> (processor());
        // What the editor installs and calls after construction.
        panel->editChannelProvider = [this] { return editedChannel; };
        panel->linkStateProvider = [this] { return linked; };
        panel->onCutMuteChanged = [this] { ++cutMuteCalls; };
        panel->setImpedanceMorphMode (processor().impMorphVariable.load());
        panel->setMonoMode (false);
        panel->refreshCutMuteUI();
        row->setMeterMode (false);
        row->updateNumberLabels();

        const int rowY = scaled (width, 72), panelY = scaled (width, 168);
        const int panelH = scaled (width, panelDesignHeight);
        show (*row, { 0, rowY, width, scaled (width, 80) }, width, panelY + panelH + scaled (width, 20));
        show (*panel, { 0, panelY, width, panelH }, width, panelY + panelH + scaled (width, 20));
        gestures().clear();
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *processor().apvts.getParameter (id); }
    float value (const juce::String& id) { return processor().apvts.getRawParameterValue (id)->load(); }
    /** A change from elsewhere (host automation): no gesture. */
    void setFromHost (const juce::String& id, float realValue)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (realValue));
    }
    void clickCentre (juce::Component& c, juce::ModifierKeys mods = {})
    {
        click (c, c.getLocalBounds().getCentre().toFloat(), mods);
    }
    void dragKnob (KnobComponent& knob, float distance = 40.0f)
    {
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        drag (knob, c, c.translated (0.0f, -distance));
    }
    /** Gestures of `id` that carry at least one change. */
    int gesturesWithChanges (const juce::String& id)
    {
        int n = 0;
        bool open = false, changed = false;
        for (const auto& e : gestures().all())
        {
            if (e.id != id)
                continue;
            if (e.kind == GestureRecorder::Kind::begin)
                open = true, changed = false;
            else if (e.kind == GestureRecorder::Kind::change)
                changed = changed || open;
            else
            {
                n += changed ? 1 : 0;
                open = changed = false;
            }
        }
        return n;
    }
    /** The parameter writes in order, as "id=value" (normalised, rounded to 3 decimals); only
        those of `only` when it is not empty. */
    juce::StringArray writes (const juce::StringArray& only = {})
    {
        juce::StringArray out;
        for (const auto& e : gestures().all())
            if (e.kind == GestureRecorder::Kind::change && (only.isEmpty() || only.contains (e.id)))
                out.add (e.id + "=" + juce::String (std::round (e.value * 1000.0f) / 1000.0f));
        return out;
    }

    std::unique_ptr<TrimMeterRow> row;
    std::unique_ptr<MicLinePanel> panel;
    int editedChannel = 0;
    bool linked = true;
    int cutMuteCalls = 0;
};
} // namespace rindle::uitest
