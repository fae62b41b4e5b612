#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace rindle
{

class TamselProcessor;

/** The editor window. It keeps a reference to its processor for its whole life, installs the
    processor's EQ-changed callback and clears it again when it closes. */
class TamselEditor : public juce::AudioProcessorEditor,
                     private juce::Timer,
                     private juce::AsyncUpdater
{
public:
    explicit TamselEditor (TamselProcessor&);
    ~TamselEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Design height of the collapsed window at 1100 design pixels wide. */
    static constexpr int collapsedDesignHeight = 794;

    /** Number of EQ-changed notifications handled so far (the curve view recomputes on each). */
    int getEqRefreshCount() const noexcept { return eqRefreshCount; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    TamselProcessor& processor;
    int eqRefreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselEditor)
};

} // namespace rindle
