#include "processor/PluginProcessor.h"
#include "params/ParameterLayout.h"
#include "ui/PluginEditor.h"

namespace rindle
{

TamselProcessor::TamselProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "Parameters", createParameterLayout())
{
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("bypass"));
    jassert (bypassParam != nullptr);

    for (auto* id : processorListenerParamIds())
        apvts.addParameterListener (id, this);
}

TamselProcessor::~TamselProcessor()
{
    cancelPendingUpdate();
    alive->store (false);

    for (auto* id : processorListenerParamIds())
        apvts.removeParameterListener (id, this);
}

//==================================================================================================
void TamselProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        hostSampleRate = sampleRate;
    hostBlockSize = juce::jmax (1, samplesPerBlock);
}

void TamselProcessor::releaseResources() {}

void TamselProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

void TamselProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

void TamselProcessor::reset()
{
    switchPending.store (true);
}

juce::AudioProcessorParameter* TamselProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* TamselProcessor::createEditor()
{
    return new TamselEditor (*this);
}

bool TamselProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessor::CurveData TamselProcessor::getResponseCurve (CurveData::Type) const
{
    CurveData data;
    data.xRange = { 0.0f, 0.0f };
    data.yRange = { 0.0f, 0.0f };
    return data;
}

//==================================================================================================
void TamselProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TamselProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (apvts.state.getType()))
            apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

void TamselProcessor::parameterChanged (const juce::String&, float) {}

void TamselProcessor::handleAsyncUpdate() {}

} // namespace rindle
