#pragma once
// The EQ panel's UI test fixture: a panel on a real processor in a window of the editor's width.
#include "UiHarness.h"

#include "ui/panels/EQPanel.h"

#include <memory>

using rindle::EQPanel;
using rindle::KnobComponent;

namespace rindle::uitest
{
// Channel-A parameter of each knob, in the panel's row order.
inline const char* const knobIds[EQPanel::numKnobs] { "hpfStep", "lfStep", "lfGain",  "lmfFreq", "lmfQ",   "lmfGain",
                                                      "hmfFreq", "hmfQ",   "hmfGain", "hfStep",  "hfGain", "lpfStep" };

class EqPanelTest : public UiTest
{
protected:
    void TearDown() override
    {
        panel.reset();
        UiTest::TearDown();
    }

    EQPanel& makePanel (int width = 1100, int height = 410)
    {
        // The editor keeps the look-and-feel's scale at its width / 1100.
        window().lookAndFeel.scale = juce::jlimit (0.75f, 2.0f, (float) width / 1100.0f);
        panel = std::make_unique<EQPanel> (processor());
        show (*panel, { 0, 0, width, height }, width, juce::jmax (height, 200));
        return *panel;
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *processor().apvts.getParameter (id); }
    float value (const juce::String& id) { return processor().apvts.getRawParameterValue (id)->load(); }
    /** A change from elsewhere (host automation, a preset): no gesture. */
    void setFromHost (const juce::String& id, float realValue)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (realValue));
    }
    void unlinkAndSelectB()
    {
        setFromHost ("stereoLink", 0.0f);
        clickCentre (panel->channelBButton);
        ASSERT_EQ (panel->activeEqChannel, 1);
    }
    /** Drags a knob from its centre: up, or down for knobs that start at their top. */
    void dragKnob (KnobComponent& knob, bool up = true, float distance = 40.0f)
    {
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        drag (knob, c, c.translated (0.0f, up ? -distance : distance));
    }
    void clickCentre (juce::Component& c, juce::ModifierKeys mods = {})
    {
        click (c, c.getLocalBounds().getCentre().toFloat(), mods);
    }
    /** One drag of the knob is one balanced gesture on `id` and changes nothing of `untouched`. */
    void expectDragWrites (KnobComponent& knob, const juce::String& id, const juce::String& untouched, bool up = true)
    {
        gestures().clear();
        dragKnob (knob, up);
        EXPECT_EQ (gestures().begins (id), 1) << id;
        EXPECT_GT (gestures().changes (id), 0) << id;
        EXPECT_EQ (gestures().changes (untouched), 0) << untouched;
        EXPECT_TRUE (gestures().balanced()) << gestures().problems();
    }
    float responseDb (int channel, float hz)
    {
        float db = 0.0f;
        processor().eqEngine.computeFreqResponse (&db, &hz, 1, channel);
        return db;
    }

    std::unique_ptr<EQPanel> panel;
};
} // namespace rindle::uitest
