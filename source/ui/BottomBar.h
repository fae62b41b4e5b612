/*
 * Declares the component along the window's bottom edge, with the colour and scale tables that
 * belong to its controls. Readings and stored settings come in through the apply, set and refresh
 * methods; display choices go out through the four std::function members, so the bar need not know
 * who acts on them. The parameter attachment for the GPU button and the current indices, texts and
 * meter readings are kept as members between paints.
 */
#pragma once

#include "ui/controls/CycleButton.h"
#include "ui/controls/DragValue.h"
#include "ui/controls/SlideToggle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

namespace rindle
{

class TamselProcessor;

// Defined inline so that all source files including this header share one array; a plain const
// would give each file its own copy.
inline const std::array<juce::Colour, 3> kFftSizeColors { juce::Colour (0xff4fc3f7), juce::Colour (0xffe85aa0),
                                                          juce::Colour (0xffe53935) };
inline const std::array<juce::Colour, 3> kOctCorrColors { juce::Colour (0xff4fc3f7), juce::Colour (0xffe85aa0),
                                                          juce::Colour (0xffe53935) };
inline constexpr std::array<int, 4> kDbScaleVals { 3, 6, 12, 18 };

/** Meter colour for a fill fraction: light blue at 0, yellow at 2/3, deep red at 5/6, bright
    red at full scale. */
juce::Colour arcGradColour (float fraction);

/** The status and display strip along the bottom of the editor: the product-page button, the
    caption, the spectrum controls, the LECF field, the gain-reduction and CPU meters and, when a
    GPU backend exists, the GPU button. */
class BottomBar : public juce::Component
{
public:
    enum GpuUi
    {
        gpuOff = 0,
        gpuPending = 1,
        gpuOn = 2,
        gpuError = 3
    };

    explicit BottomBar (TamselProcessor&);
    ~BottomBar() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void applyStoredDisplayState (bool fftOn, int sizeIndex, int octIndex, int dbScale);
    void setCpuUsage (float percent);
    void setClipperGR (float fraction, float db);
    void setGpuUiState (GpuUi state);
    void refreshLecfMuteUI();
    void registerHelpTargets (std::unordered_map<juce::Component*, juce::String>& map);
    void cycleFftSize (int direction);
    void cycleOctCorr (int direction);
    juce::Rectangle<int> meterBarRect (int designX) const;

    // These four stay empty until the owner assigns them. Calling an empty std::function throws,
    // so a call needs a test first.
    std::function<void (bool)> onFftToggled;
    std::function<void (int)> onDbScaleChanged;
    std::function<void (int)> onFftOrderChanged;
    std::function<void (float)> onOctCorrChanged;

    // Held by reference, not owned: the processor must outlive the bar.
    TamselProcessor& processor;
    float cpuPercent = 0.0f;
    juce::TextButton homeButton;
    juce::Label captionLabel;
    juce::TextButton fftButton { "FFT" };
    juce::TextButton gpuButton { "GPU" };
    // Declared after gpuButton on purpose: members are destroyed in reverse order, so the
    // attachment stops listening to the button while the button still exists. Keep this order.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> gpuAttachment;
    GpuUi gpuUiState = gpuOff;
    juce::Colour gpuOnColour;
    bool gpuAvailable = false;
    int cpuMeterX = 976;
    int grMeterX = 858;
    CycleButton fftSizeButton { "4096" };
    CycleButton octCorrButton { "+3dB" };
    int fftSizeIndex = 1;
    int octCorrIndex = 1;
    std::unique_ptr<DragValue> lecfField;
    juce::Label cpuLabel { {}, "CPU" }, cpuValueLabel { {}, "0.0%" }, grLabel { {}, "GR" },
        grValueLabel { {}, "0.0 dB" };
    float grFraction = 0.0f;
    int cpuKey = -1, grKey = -1;
    juce::String cpuText, grText;
    SlideToggle dbScaleToggle;

private:
    juce::Rectangle<int> meterBar (int designX) const;
    void paintMeter (juce::Graphics&, int designX, float value) const;
    void showFftSize (int index);
    void showOctCorr (int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BottomBar)
};

} // namespace rindle
