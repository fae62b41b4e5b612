#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/CookbookEQ.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rindle
{

/** The plug-in instance: owns the parameter tree, the signal models and the block path. */
class TamselProcessor : public juce::AudioProcessor,
                        public juce::AudioProcessorValueTreeState::Listener,
                        public juce::AsyncUpdater
{
public:
    /** Processing mode of the non-linear stage. */
    enum class Mode { Standard = 0, Hybrid = 1 };

    /** One two-channel level meter written by the audio thread and read by the editor. */
    struct MeterPair
    {
        std::atomic<float> rmsDb[2] { { -80.0f }, { -80.0f } };
        std::atomic<float> peakDb[2] { { -80.0f }, { -80.0f } };
        double meanSquare[2] { 1.0e-10, 1.0e-10 };
        float peakLinear[2] { 0.0f, 0.0f };
        int holdRemaining[2] { 0, 0 };
    };

    TamselProcessor();
    ~TamselProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================================
    const juce::String getName() const override { return "Rindle Tamsel"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    CurveData getResponseCurve (CurveData::Type) const override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    //==============================================================================================
    // Public interface used by the editor.
    std::function<void()> onEqChanged;

    std::atomic<int> stateGeneration { 0 };
    std::atomic<bool> unityToClipUserToggled { false };
    std::atomic<bool> impMorphVariable { false };
    std::atomic<bool> driveMute { false }, expansionMute { false }, clipDriveMute { false }, lecfMute { false };
    std::atomic<bool> bandGainBypass[4][2] {};
    std::atomic<bool> cutMute[2][2] {};

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState apvts;

    CookbookEQ eqEngine;

    std::atomic<bool> switchPending { false };

    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<float> clipGainReduction[2] { { 0.0f }, { 0.0f } };

    double hostSampleRate = 48000.0;
    int hostBlockSize = 512;

    MeterPair inputMeter, outputMeter;

    std::atomic<int> measureState { 0 };
    int measureKind = 0;
    std::atomic<int> measureCount { 0 };
    int measureTarget = 0;

    std::atomic<bool> presetListDirty { false };
    std::atomic<uint8_t> currentAbSlot { 0 };
    int abPresetIds[2] { 1, 1 };
    int currentPresetId = 1;
    juce::String abPresetNames[2];

    std::atomic<int> uiScalePercent { 100 };
    std::atomic<bool> uiEqCurveExpanded { false }, uiEqKnobVisible { true }, uiHelpMode { false },
                      uiPeakMode { false }, uiFftEnabled { true };
    std::atomic<int> uiFftSize { 1 }, uiOctCorr { 1 }, uiDbScale { 12 }, uiFftViewCycle { 0 };
    std::atomic<bool> uiLanguageJa { false }, editWhileBypassed { false };
    std::atomic<float> refCalInDb { 0.0f };

    std::atomic<bool> gpuActive { false }, gpuFallbackLatched { false };

    bool updateAvailable = false;
    juce::String latestVersion, updateUrl;

    std::atomic<bool> fftFeedEnabled { false };
    std::atomic<int> fftSourceSelect { 2 };

    /** IDs of the parameters this processor listens to, in registration order. */
    static const std::array<const char*, 56>& processorListenerParamIds();

private:
    // Shared with every call posted to the message thread; cleared by the destructor so that
    // a late call does nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    juce::AudioParameterBool* bypassParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselProcessor)
};

} // namespace rindle
