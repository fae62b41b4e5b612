#include "ui/PluginEditor.h"
#include "processor/PluginProcessor.h"

namespace rindle
{

TamselEditor::TamselEditor (TamselProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    // The callback only schedules a refresh: the processor calls it right after its EQ work
    // and must not wait for a repaint.
    processor.onEqChanged = [this] { triggerAsyncUpdate(); };

    const int percent = juce::jlimit (75, 200, processor.uiScalePercent.load());
    setResizable (true, true);
    setResizeLimits (825, (int) std::lround (0.75 * collapsedDesignHeight), 2200, 2 * 1400);
    setSize (juce::roundToInt ((float) percent * 11.0f),
             juce::roundToInt (0.01f * (float) percent * (float) collapsedDesignHeight));

    startTimerHz (30);
}

TamselEditor::~TamselEditor()
{
    processor.onEqChanged = nullptr;
    stopTimer();
    cancelPendingUpdate();
}

void TamselEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff202124));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (juce::Font (18.0f * (float) getWidth() / 1100.0f));
    g.drawText ("Rindle Tamsel", getLocalBounds(), juce::Justification::centred);
}

void TamselEditor::resized() {}

void TamselEditor::timerCallback() {}

void TamselEditor::handleAsyncUpdate()
{
    ++eqRefreshCount;
    repaint();
}

} // namespace rindle
