#include "processor/PluginProcessor.h"
#include "dsp/CpuFeatures.h"
#include "params/ParameterLayout.h"
#include "processor/GpuDiagLog.h"
#include "ui/PluginEditor.h"

#include <cmath>
#include <limits>

namespace rindle
{

namespace
{
constexpr double kFamilyUpRatio = 1.0884353741496597; // 160 / 147

float levelToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }
} // namespace

TamselProcessor::TamselProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "Parameters", createParameterLayout())
{
    bypassParam = dynamic_cast<SwitchParameter*> (apvts.getParameter (ids::bypass));
    jassert (bypassParam != nullptr);

    cpu::detect(); // what this processor may run, probed once per process before any block

    startGpuLogIfRequested(); // RINDLE_GPU_LOG, else the GPU switch
    postUpdateCheck();        // runs later on the message thread, only while this instance lives
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        noteMessageThread();

    std::vector<juce::RangedAudioParameter*> listened;
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            ranged != nullptr && isListenedParam (ranged->paramID))
            listened.push_back (ranged);
    reactions.watch (listened);
    for (auto* ranged : listened)
        apvts.addParameterListener (ranged->paramID, this);

    v10Requested.store (paramOn (ids::v10Mode));

    // The user's default sound and editor settings, then the settings last used in this process.
    loadUserDefaultIfExists();
    adoptSessionUi();
    pendingWorkPoller.start (25);
}


TamselProcessor::~TamselProcessor()
{
    stopGpuLog(); // shutdown event, then this instance is never sampled again
    neuralBank.joinWarmup (false);
    pendingWorkPoller.stop();
    cancelPendingUpdate();
    alive->store (false);
    joinUpdateThreads(); // a request in flight sees the cleared flag and gives up at once

    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            ranged != nullptr && isListenedParam (ranged->paramID))
            apvts.removeParameterListener (ranged->paramID, this);
}

float TamselProcessor::paramValue (ParamId id) const noexcept
{
    auto* p = apvts.getParameter (id);
    auto* raw = apvts.getRawParameterValue (id);
    if (p == nullptr || raw == nullptr)
        return 0.0f;
    return sanitisedParamValue (*p, raw->load (std::memory_order_relaxed));
}

//==================================================================================================
// Prepare, release and latency

void TamselProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A host that hands us a rate we cannot run at keeps what was prepared before (or 48 kHz).
    double sr = sampleRate;
    if (! std::isfinite (sr) || sr <= 0.0)
        sr = prepared ? hostSampleRate.load() : 48000.0;
    const int bs = juce::jmax (1, samplesPerBlock);

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    diagSnapshotCountdown = 0; // the first block publishes the new rate and size at once
    if (gpuLogStarted.load())
        GpuDiagLog::shared().event ("EVENT prepareToPlay_begin SR=" + GpuDiagLog::shortRate (sr)
                                    + " BS=" + juce::String (bs));

    hostSampleRate.store (sr);
    hostBlockSize.store (bs);
    neuralBank.setHostBlockSize (bs);
    eqEngine.prepare (sr, bs, 2);

    dcCoeff = 1.0 - 4.0 * juce::MathConstants<double>::pi / sr;
    dcFastCoeff = 1.0 - 300.0 * juce::MathConstants<double>::pi / sr;
    dcSettleLength = (int) (juce::jmax (sr, 1.0) * 0.04);
    dcSettleRemaining = 0;
    for (int ch = 0; ch < 2; ++ch)
        dcX1[ch] = dcY1[ch] = 0.0;

    using OS = juce::dsp::Oversampling<float>;
    oversampler2x = std::make_unique<OS> (2, 1, OS::filterHalfBandPolyphaseIIR, false, false);
    oversampler4x = std::make_unique<OS> (2, 2, OS::filterHalfBandPolyphaseIIR, false, false);

    resampleActive = false;
    rateMultiple = 1;
    const struct
    {
        double rate;
        bool resample;
        int multiple;
    } families[] = {
        { 44100.0, true, 1 },  { 88200.0, true, 2 },  { 176400.0, true, 4 },
        { 48000.0, false, 1 }, { 96000.0, false, 2 }, { 192000.0, false, 4 },
    };
    bool nominal = false;
    for (const auto& f : families)
        if (std::abs (sr - f.rate) < 1.0)
        {
            resampleActive = f.resample;
            rateMultiple = f.multiple;
            nominal = true;
        }
    // Any other rate counts by the power-of-two multiple of 44.1 kHz it reaches (352.8 and
    // 384 kHz are 8), so that oversampling never takes the non-linear section beyond 8 times
    // its family base: at 384 kHz x4 would otherwise run the models at 1.5 MHz.
    if (! nominal)
        while (rateMultiple < 64 && sr >= 2.0 * rateMultiple * 44100.0 - 1.0)
            rateMultiple *= 2;

    int nlBlock = bs;
    if (resampleActive)
    {
        engineBaseRate = sr * kFamilyUpRatio;
        resampledBlockSize = (int) ((int64_t) bs * 160 / 147) + 2;
        nlBlock = juce::jmax (1, resampledBlockSize);
    }
    else
    {
        engineBaseRate = sr;
        resampledBlockSize = 0;
    }

    oversampler2x->initProcessing ((size_t) nlBlock);
    oversampler4x->initProcessing ((size_t) nlBlock);
    oversampler2x->reset();
    oversampler4x->reset();

    if (resampleActive)
    {
        baseLatency = 32;
        upResampler.prepare (160, 147, 32, 90.0, 2, bs, 0, 0);
        downResampler.prepare (147, 160, 32, 90.0, 2, resampledBlockSize, 112, 2);
        resampledBlock.setSize (2, resampledBlockSize, false, true, false);
        resampledBlock.clear();
    }
    else
    {
        baseLatency = 0;
    }

    spareChannel.assign ((size_t) (juce::jmax (nlBlock, bs) + 16), 0.0f);
    enginePrepBlock = 4 * nlBlock;
    prepareEnginesForPlay (bs);

    // Logged once the engines are prepared and before the latency is worked out: "lat" is what
    // the host held until now, and any change follows as its own event.
    if (gpuLogStarted.load())
        GpuDiagLog::shared().event ("EVENT prepareToPlay_end SR=" + GpuDiagLog::shortRate (sr)
                                    + " BS=" + juce::String (bs) + " lat=" + juce::String (getLatencySamples())
                                    + " gpuDelay=pending ms="
                                    + juce::String ((int) (juce::Time::getMillisecondCounterHiRes() - startMs)));

    metering.prepare (sr);

    floatScratch.setSize (2, juce::jmax (2 * bs, 8192), false, true, false);
    floatScratch.clear();
    dryScratch.setSize (2, bs, false, true, false);
    dryScratch.clear();

    prepareDelayLine (baseLatency, bs);

    const int rampSteps = (int) std::floor (0.005 * sr);
    updateInputGainTarget();
    outputGainTarget.store (levelToGain (paramValue (ids::outputTrim)));
    unityGainTarget.store (
        paramOn (ids::unityGain) && ! paramOn (ids::unityToClip) ? levelToGain (-paramValue (ids::inputTrim)) : 1.0f);
    inputGainSmoother.reset (rampSteps, inputGainTarget.load());
    outputGainSmoother.reset (rampSteps, outputGainTarget.load());
    unityGainSmoother.reset (rampSteps, unityGainTarget.load());
    polaritySmoother.reset (rampSteps, paramOn (ids::polarity) ? -1.0f : 1.0f);
    bypassWetSmoother.reset ((int) std::lround (0.02 * sr), paramOn (ids::bypass) ? 0.0f : 1.0f);
    fadeInAfterBypass.store (false);
    resumeFromBypass = false;
    playedSincePrepare = false;

    // Replay the reactions that shape the chain, on this thread, before the first block.
    preparingThread.store (std::this_thread::get_id());
    preparing = true;
    for (auto id : { ids::msStereoMode, ids::analogExpansion, ids::hpfStep, ids::lpfStep, ids::lfStep, ids::lmfFreq,
                     ids::hmfFreq, ids::hfStep, ids::clipper, ids::clipperDrive, ids::oversample, ids::eqOn, ids::eqOnB,
                     ids::digitalF, ids::digitalQ, ids::digitalG, ids::eqVersion, ids::mode })
        parameterChanged (id, apvts.getRawParameterValue (id)->load());
    preparing = false;
    preparingThread.store (std::thread::id {});

    // The input stage's ramps start settled at the clipper drive the replay left and at the mutes.
    InputStage::Settings settled;
    settled.clipDriveGain = clipDriveGainTarget.load();
    settled.driveMuted = driveMute.load();
    settled.expansionMuted = expansionMute.load();
    inputStage.prepare (sr, nlBlock, settled);

    switchFadeStep = 1.0f / juce::jmax (0.02f * (float) sr, 1.0f);

    applyDeferredSwitch();

    switchPending.store (false);
    resetPending.store (false);
    setLatencyIfChanged (totalLatency);

    switchFadeGain = 1.0f;
    switchFadeState = 0;
    fadeInOnNextChunk = true;
    prepared = true;
}

void TamselProcessor::releaseResources()
{
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    eqEngine.reset();
    neuralBank.release();
    if (gpuLogStarted.load())
        GpuDiagLog::shared().event ("EVENT releaseResources ms="
                                    + juce::String ((int) (juce::Time::getMillisecondCounterHiRes() - startMs)));
}

void TamselProcessor::setLatencyIfChanged (int samples)
{
    if (samples == reportedLatency.load())
        return;
    setLatencySamples (samples);
    reportedLatency.store (samples);
    if (gpuLogStarted.load())
        GpuDiagLog::shared().event ("EVENT latency_reported=" + juce::String (samples));
}

void TamselProcessor::prepareDelayLine (int latency, int)
{
    alignDelayLength = latency;
    alignDelayPos = 0;
    alignDelay.setSize (2, juce::jmax (1, latency), false, true, false);
    alignDelay.clear();
}

// The bypassed signal is delayed by the latency the host compensates for, so that switching
// bypass never shifts the audio in time against the other tracks.
template <typename Sample>
void TamselProcessor::delayForAlignment (juce::AudioBuffer<Sample>& b) noexcept
{
    if (alignDelayLength <= 0)
        return;

    const int n = b.getNumSamples();
    const int nCh = juce::jmin (b.getNumChannels(), 2);
    int pos = alignDelayPos;
    for (int ch = 0; ch < nCh; ++ch)
    {
        auto* data = b.getWritePointer (ch);
        auto* line = alignDelay.getWritePointer (ch);
        pos = alignDelayPos;
        for (int i = 0; i < n; ++i)
        {
            const float delayed = line[pos];
            line[pos] = (float) data[i];
            data[i] = (Sample) delayed;
            if (++pos == alignDelayLength)
                pos = 0;
        }
    }
    alignDelayPos = pos;
}

// While processing, the line keeps the newest input so that entering bypass continues seamlessly.
template <typename Sample>
void TamselProcessor::feedAlignmentLine (const juce::AudioBuffer<Sample>& b) noexcept
{
    if (alignDelayLength <= 0)
        return;

    const int n = b.getNumSamples();
    const int nCh = juce::jmin (b.getNumChannels(), 2);
    int pos = alignDelayPos;
    for (int ch = 0; ch < nCh; ++ch)
    {
        const auto* data = b.getReadPointer (ch);
        auto* line = alignDelay.getWritePointer (ch);
        pos = alignDelayPos;
        const int start = juce::jmax (0, n - alignDelayLength);
        pos = (alignDelayPos + start) % alignDelayLength;
        for (int i = start; i < n; ++i)
        {
            line[pos] = (float) data[i];
            if (++pos == alignDelayLength)
                pos = 0;
        }
    }
    alignDelayPos = (alignDelayPos + n) % alignDelayLength;
}

//==================================================================================================
// Block path

// While bypassed no stage runs and no state advances; a running measurement is cancelled.
// Entering bypass keeps processing for 20 ms while the output crossfades to the dry signal
// (delayed by the reported latency); leaving it re-adopts the settings at once (the processed
// signal has no weight yet, so this is its silent point) and crossfades back over 20 ms, with
// the DC blocker settling fast. True when the block is fully bypassed and already handled.
template <typename Sample>
bool TamselProcessor::fullyBypassed (juce::AudioBuffer<Sample>& buffer) noexcept
{
    const bool on = paramOn (ids::bypass);
    if (on)
        cancelMeasurement();
    // Nothing has been played since prepareToPlay: there is nothing to crossfade from.
    if (! playedSincePrepare)
        bypassWetSmoother.snap (on ? 0.0f : 1.0f);
    else
        bypassWetSmoother.setTarget (on ? 0.0f : 1.0f);
    playedSincePrepare = true;

    if (on && ! bypassWetSmoother.isRamping() && bypassWetSmoother.current <= 0.0f)
    {
        fadeInAfterBypass.store (true);
        delayForAlignment (buffer);
        return true;
    }

    if (fadeInAfterBypass.exchange (false))
    {
        resumeFromBypass = true;
        dcSettleRemaining = dcSettleLength;
    }
    return false;
}

// Offline there is no deadline, so the audio thread may wait: a bounce must hear every change
// at the same sample whatever the message thread was doing. The work itself stays on the
// message thread, where engine loads, preset switches and EQ design belong (they allocate and
// lock); when the host renders on the message thread itself, the work is done right here.
// A message thread that does not answer within 5 s is given up on (and waited for again once
// it has caught up), so a host that blocks it during a bounce gets late changes, never a hang.
// The same holds for a reaction that another thread is running: a host may deliver a change to
// the processor on the message thread as well as with the block, and whichever comes first
// reacts, so the block waits until every change it can see has been reacted to (the reaction
// tracker; checked before the work it may raise).
void TamselProcessor::completeDeferredWorkOffline()
{
    auto done = [this] { return reactions.settled() && ! pendingWork.outstanding(); };
    if (done())
    {
        offlineWaitGaveUp = false;
        return;
    }
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || offlineWaitGaveUp)
        return;

    const double deadline = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    auto waitFor = [&] (auto finished)
    {
        while (! finished())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                offlineWaitGaveUp = true;
                reactions.acceptCurrentValues();
                return false;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        return true;
    };

    if (mm->isThisTheMessageThread())
    {
        if (waitFor ([this] { return reactions.settled(); }) && pendingWork.outstanding())
            handleAsyncUpdate();
        return;
    }

    triggerAsyncUpdate();
    waitFor (done);
}

void TamselProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    audioThreadId.store (std::this_thread::get_id(), std::memory_order_relaxed);
    if (gpuLogStarted.load (std::memory_order_relaxed))
        diag.enterCount.fetch_add (1, std::memory_order_relaxed);

    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    // Until the host prepares us there is nothing sized to run on: pass the audio through.
    if (! prepared || numSamples <= 0)
        return;

    if (isNonRealtime())
        completeDeferredWorkOffline();

    const auto startTicks = juce::Time::getHighResolutionTicks();

    if (fullyBypassed (buffer))
    {
        cpuLoad.store (0.0f);
        return;
    }

    const int bs = hostBlockSize.load();
    const int chunk = bs >= 2 ? bs : 1;
    if (numSamples <= chunk)
    {
        processChunkWithBypassFade (buffer);
    }
    else
    {
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int len = juce::jmin (numSamples - start, chunk);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
            processChunkWithBypassFade (view);
        }
    }

    if (const double sr = hostSampleRate.load(); sr > 0.0)
    {
        metering.takeLoadStatistics (startTicks, numSamples / sr);
        publishBlockDiagnostics (buffer.getNumChannels());
        runGpuHealthCheck (numSamples / sr);
    }
}

void TamselProcessor::processChunkWithBypassFade (juce::AudioBuffer<float>& chunk) noexcept
{
    if (! bypassWetSmoother.isRamping())
    {
        if (bypassWetSmoother.current <= 0.0f)
        {
            // The crossfade into bypass ended in an earlier chunk of this host block.
            fadeInAfterBypass.store (true);
            delayForAlignment (chunk);
            return;
        }
        feedAlignmentLine (chunk);
        processBlockChunk (chunk);
        return;
    }

    // The dry signal as bypass passes it (aligned with the latency), then the processed one.
    const int n = juce::jmin (chunk.getNumSamples(), dryScratch.getNumSamples());
    const int nCh = juce::jmin (chunk.getNumChannels(), dryScratch.getNumChannels());
    for (int ch = 0; ch < nCh; ++ch)
    {
        const float* src = chunk.getReadPointer (ch);
        float* dst = dryScratch.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
    }
    juce::AudioBuffer<float> dry (dryScratch.getArrayOfWritePointers(), nCh, n);
    delayForAlignment (dry);
    processBlockChunk (chunk);

    const LinearRamp<float> start = bypassWetSmoother;
    for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
    {
        LinearRamp<float> r = start;
        float* wet = chunk.getWritePointer (ch);
        const float* d = dryScratch.getReadPointer (juce::jmin (ch, nCh - 1));
        for (int i = 0; i < n; ++i)
        {
            const float w = r.next();
            wet[i] = wet[i] * w + d[i] * (1.0f - w);
        }
    }
    for (int i = 0; i < chunk.getNumSamples(); ++i)
        bypassWetSmoother.next();
}

void TamselProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (! prepared || numSamples <= 0)
        return;

    if (isNonRealtime())
        completeDeferredWorkOffline();

    if (fullyBypassed (buffer))
        return;

    // Transparent path: a fully neutral setting passes the block untouched and only meters it.
    // It is never taken while the chain has latency, so the timing the host compensates for
    // never changes underneath the audio.
    const bool lineIn = inputLine != 0;
    const float inputDb = paramValue (ids::inputTrim) + (paramOn (ids::refCal) ? refCalInDb.load() : 0.0f);
    const bool transparent = baseLatency == 0 && totalLatency == 0 && ! paramOn (ids::eqOn)
        && (paramOn (ids::stereoLink) || ! paramOn (ids::eqOnB)) && measureState.load() != 1
        && ! paramOn (ids::polarity) && ! paramOn (ids::unityGain)
        && paramValue (lineIn ? ids::driveLine : ids::driveMic) < 0.001f && paramValue (ids::analogExpansion) < 0.001f
        && paramIndex (ids::clipper) == 0 && std::abs (clipDriveGainTarget.load() - 1.0f) <= 1.0e-6f
        && (paramValue (ids::lecfFreq) < 0.001f || lecfMute.load()) && std::abs (inputDb) <= 0.001f
        && std::abs (paramValue (ids::outputTrim)) <= 0.001f && ! switchPending.load() && ! resetPending.load()
        && gainSmoothersAtUnity() && switchFadeState == 0 && ! resumeFromBypass && ! bypassWetSmoother.isRamping()
        && bypassWetSmoother.current == 1.0f && ! polaritySmoother.isRamping() && polaritySmoother.current == 1.0f;

    if (transparent)
    {
        fadeInOnNextChunk = false;
        dcSettleRemaining = 0;
        // Untouched, but never a sample the 32-bit path would silence: one that is not finite,
        // or beyond the input limit.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            double* d = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                if (! (std::abs (d[i]) <= (double) kInputLimit))
                    d[i] = 0.0;
        }
        const int n = juce::jmin (numSamples, floatScratch.getNumSamples());
        const int first = 0, second = buffer.getNumChannels() > 1 && floatScratch.getNumChannels() > 1 ? 1 : 0;
        for (int i = 0; i < n; ++i)
        {
            floatScratch.setSample (0, i, (float) buffer.getSample (first, i));
            floatScratch.setSample (1, i, (float) buffer.getSample (second, i));
        }
        metering.updateMeterPair (floatScratch.getReadPointer (0), floatScratch.getReadPointer (1), n, inputMeter);
        metering.updateMeterPair (floatScratch.getReadPointer (0), floatScratch.getReadPointer (1), n, outputMeter);
        return;
    }

    const int scratchLen = juce::jmax (floatScratch.getNumSamples(), 1);
    const int nCh = juce::jmin (buffer.getNumChannels(), floatScratch.getNumChannels());
    for (int start = 0; start < numSamples; start += scratchLen)
    {
        const int len = juce::jmin (numSamples - start, scratchLen);
        for (int ch = 0; ch < nCh; ++ch)
        {
            const double* src = buffer.getReadPointer (ch, start);
            float* dst = floatScratch.getWritePointer (ch);
            for (int i = 0; i < len; ++i)
                dst[i] = (float) src[i];
        }
        juce::AudioBuffer<float> view (floatScratch.getArrayOfWritePointers(), nCh, 0, len);
        processBlock (view, midi);
        for (int ch = 0; ch < nCh; ++ch)
        {
            const float* src = floatScratch.getReadPointer (ch);
            double* dst = buffer.getWritePointer (ch, start);
            for (int i = 0; i < len; ++i)
                dst[i] = (double) src[i];
        }
    }
}

bool TamselProcessor::gainSmoothersAtUnity() const noexcept
{
    auto atUnity = [] (const LinearRamp<float>& r)
    { return ! r.isRamping() && std::abs (r.current - 1.0f) <= 1.0e-6f; };
    return atUnity (inputGainSmoother) && atUnity (outputGainSmoother) && atUnity (unityGainSmoother)
        && inputStage.clipDriveAtUnity();
}

void TamselProcessor::applyGainRamp (LinearRamp<float>& ramp, float target, juce::AudioBuffer<float>& b, int n) noexcept
{
    ramp.setTarget (target);
    const int nCh = b.getNumChannels();
    if (! ramp.isRamping())
    {
        const float g = ramp.current;
        if (g != 1.0f)
            for (int ch = 0; ch < nCh; ++ch)
                juce::FloatVectorOperations::multiply (b.getWritePointer (ch), g, n);
        return;
    }

    // Every channel walks the same ramp from where it stands; the ramp itself moves on once.
    const LinearRamp<float> start = ramp;
    for (int ch = 0; ch < nCh; ++ch)
    {
        LinearRamp<float> r = start;
        float* d = b.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            d[i] *= r.next();
    }
    for (int i = 0; i < n; ++i)
        ramp.next();
}

void TamselProcessor::processBlockChunk (juce::AudioBuffer<float>& b)
{
    const int n = b.getNumSamples();
    const int nCh = b.getNumChannels();

    // A non-finite input sample, or one beyond the input limit (no signal, only a host's or a
    // generator's fault: 1e30 would otherwise fill every filter, the models' level followers and
    // the DC blocker for seconds), counts as silence. Written as a select on every sample (the
    // comparison is false for NaN too), which the compiler turns into vector code, instead of a
    // branch per sample.
    for (int ch = 0; ch < nCh; ++ch)
    {
        float* d = b.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            d[i] = std::abs (d[i]) <= kInputLimit ? d[i] : 0.0f;
    }

    if (const bool offline = isNonRealtime(); offline != lastChunkOffline)
    {
        lastChunkOffline = offline;
        if (offline)
            settleSwitchAtRenderStart();
    }

    if (fadeInOnNextChunk)
    {
        fadeInOnNextChunk = false;
        fadeInAfterSwitch = false;
        switchFadeGain = 0.0f;
        switchFadeState = 2;
    }

    // Back from bypass: the processed signal starts at no weight under the bypass crossfade, so
    // the settings are re-adopted here and it needs no fade of its own.
    if (resumeFromBypass)
    {
        resumeFromBypass = false;
        switchPending.store (false);
        resetPending.store (false);
        applyDeferredSwitch();
        switchFadeState = 0;
        switchFadeGain = 1.0f;
    }

    // A host reset starts the next audio from silence (it is new audio, not a continuation).
    bool fromSilence = false;
    if (resetPending.exchange (false))
    {
        switchFadeGain = 0.0f;
        switchPending.store (true);
        fromSilence = true;
    }

    if (switchPending.exchange (false))
    {
        switchFadeState = 1;
        if (switchFadeGain <= 0.0f)
        {
            applyDeferredSwitch();
            switchFadeState = 2;
            fadeInAfterSwitch = ! fromSilence;
        }
    }
    else if (switchFadeState == 1 && switchFadeGain <= 0.0f)
    {
        applyDeferredSwitch();
        switchFadeState = 2;
        fadeInAfterSwitch = true;
    }

    // Coefficients staged during a fade to silence, or by structural EQ work handed to the
    // message thread, wait for the silent point.
    eqEngine.holdAdoption (switchFadeState == 1 || structuralEqWorkDeferred.load());
    // Offline, a staged set is adopted at the chunk it was staged for, never a chunk later
    // because a curve query held the lock.
    eqEngine.setBlockingAdoption (isNonRealtime());

    const bool polarityOn = paramOn (ids::polarity);

    ChunkCtx ctx;
    ctx.numCh = nCh;
    ctx.numSamples = n;

    if (inputLine != 0)
    {
        ctx.inputPath = 2;
        inputStage.snapMorph (0.0);
        ctx.morphing = false;
        ctx.driveDepth = paramValue (ids::driveLine) * 0.01;
    }
    else if (morphActive)
    {
        ctx.morphing = inputStage.followMorph (paramValue (ids::impMorph) * 0.01);
        ctx.inputPath = inputStage.morphPosition() >= 0.5 ? 1 : 0;
        ctx.driveDepth = paramValue (ids::driveMic) * 0.01;
    }
    else
    {
        ctx.inputPath = micImpedanceHi ? 1 : 0;
        inputStage.snapMorph (micImpedanceHi ? 1.0 : 0.0);
        ctx.morphing = false;
        ctx.driveDepth = paramValue (ids::driveMic) * 0.01;
    }

    auto* oversampler = nlOsIndex == 1 ? oversampler2x.get() : (nlOsIndex == 2 ? oversampler4x.get() : nullptr);

    ctx.midSide = msActive && nCh >= 2;
    ctx.fftOn = fftFeedEnabled.load();
    ctx.expansionDepth = paramValue (ids::analogExpansion) * 0.005;
    ctx.measureSnapshot = measureState.load();
    // Everything the input stage needs, read once at the chunk's start.
    const auto stageSettings = inputStageSettings (ctx);

    metering.accumulateMeasurementInput (b, n, nCh, ctx.measureSnapshot);

    applyGainRamp (inputGainSmoother, inputGainTarget.load(), b, n);

    const float* ch0 = b.getReadPointer (0);
    const float* ch1 = nCh > 1 ? b.getReadPointer (1) : ch0;
    metering.updateMeterPair (ch0, ch1, n, inputMeter);

    msEncode (b, ctx);

    if (ctx.fftOn)
    {
        const int source = metering.fftSourceForChunk (nCh, ctx.midSide);
        metering.pushFftPre (b, n, source);
        eqEngine.processMain (b);
        metering.pushFftPost (b, n, source);
    }
    else
    {
        eqEngine.processMain (b);
    }

    auto bridge = nlBridgeOpen (b, n, nCh, oversampler);
    // The input stage takes up the chunk's settings in either mode; the neural stage then
    // shares its low-end cut and ramps.
    inputStage.process (bridge.nlBlock, bridge.nlSamples, stageSettings);
    ctx.lecfOn = inputStage.lowEndCutOn();
    applyWaveNetStage (bridge.nlBlock, bridge.nlSamples, ctx, processingMode, nullptr);

    InputStage::ClipReduction clipped;
    if (ctx.midSide && bridge.nlBlock.getNumChannels() >= 2)
    {
        float* m = bridge.nlBlock.getChannelPointer (0);
        float* s = bridge.nlBlock.getChannelPointer (1);
        msDecodePtr (m, s, bridge.nlSamples);
        clipped = inputStage.processClipper (bridge.nlBlock, bridge.nlSamples, stageSettings);
        msEncodePtr (m, s, bridge.nlSamples);
    }
    else
    {
        clipped = inputStage.processClipper (bridge.nlBlock, bridge.nlSamples, stageSettings);
    }
    metering.noteClipGainReduction (0, clipped.channel[0]);
    metering.noteClipGainReduction (1, clipped.channel[1]);
    nlBridgeClose (bridge, b, n, nCh, oversampler);

    eqEngine.processHPFLPF (b);
    applyDcBlocker (b, ctx);
    msDecode (b, ctx);

    applyGainRamp (unityGainSmoother, unityGainTarget.load(), b, n);
    if (metering.accumulateMeasurementOutput (b, n, nCh, ctx.measureSnapshot))
        raisePendingWork (PendingWork::Measurement); // from the audio thread only the bit; the poller serves it
    applyGainRamp (outputGainSmoother, outputGainTarget.load(), b, n);

    ch0 = b.getReadPointer (0);
    ch1 = nCh > 1 ? b.getReadPointer (1) : ch0;
    metering.updateMeterPair (ch0, ch1, n, outputMeter);

    applyGainRamp (polaritySmoother, polarityOn ? -1.0f : 1.0f, b, n);

    applySwitchCrossfade (b, ctx);
}

InputStage::Settings TamselProcessor::inputStageSettings (const ChunkCtx& ctx) const noexcept
{
    InputStage::Settings s;
    s.numChannels = ctx.numCh;
    s.midSide = ctx.midSide;
    s.inputPath = ctx.inputPath;
    s.morphing = ctx.morphing;
    s.driveDepth = ctx.driveDepth;
    s.expansionDepth = ctx.expansionDepth;
    s.driveMuted = driveMute.load();
    s.expansionMuted = expansionMute.load();
    s.lowEndCut = paramValue (ids::lecfFreq);
    s.lowEndCutMuted = lecfMute.load();
    s.residualTables = processingMode == Mode::Standard;
    s.clipDriveGain = clipDriveGainTarget.load (std::memory_order_relaxed);
    return s;
}

void TamselProcessor::msEncodePtr (float* a, float* b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float l = a[i], r = b[i];
        a[i] = (l + r) * 0.5f;
        b[i] = (l - r) * 0.5f;
    }
}

void TamselProcessor::msDecodePtr (float* a, float* b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float m = a[i], s = b[i];
        a[i] = m + s;
        b[i] = m - s;
    }
}

void TamselProcessor::msEncode (juce::AudioBuffer<float>& b, const ChunkCtx& ctx) noexcept
{
    if (ctx.midSide)
        msEncodePtr (b.getWritePointer (0), b.getWritePointer (1), ctx.numSamples);
}

void TamselProcessor::msDecode (juce::AudioBuffer<float>& b, const ChunkCtx& ctx) noexcept
{
    if (ctx.midSide)
        msDecodePtr (b.getWritePointer (0), b.getWritePointer (1), ctx.numSamples);
}

TamselProcessor::NlBridge TamselProcessor::nlBridgeOpen (juce::AudioBuffer<float>& b, int n, int numCh,
                                                         juce::dsp::Oversampling<float>* os) noexcept
{
    NlBridge bridge;
    bridge.engineBlock = juce::dsp::AudioBlock<float> (b).getSubBlock (0, (size_t) n);
    bridge.engineSamples = n;

    if (resampleActive)
    {
        const float* in[2] { b.getReadPointer (0), b.getReadPointer (numCh > 1 ? 1 : 0) };
        bridge.resampled[0] = resampledBlock.getWritePointer (0);
        bridge.resampled[1] = resampledBlock.getWritePointer (1);
        bridge.engineSamples = upResampler.process (in, n, bridge.resampled);
        bridge.engineBlock = juce::dsp::AudioBlock<float> (
            bridge.resampled, (size_t) juce::jmax (1, juce::jmin (numCh, 2)), (size_t) bridge.engineSamples);
    }

    if (os != nullptr)
        bridge.nlBlock = os->processSamplesUp (bridge.engineBlock);
    else
        bridge.nlBlock = bridge.engineBlock;

    bridge.nlSamples = (int) bridge.nlBlock.getNumSamples();
    return bridge;
}

void TamselProcessor::nlBridgeClose (NlBridge& bridge, juce::AudioBuffer<float>& b, int n, int numCh,
                                     juce::dsp::Oversampling<float>* os) noexcept
{
    if (os != nullptr)
        os->processSamplesDown (bridge.engineBlock);

    if (resampleActive)
    {
        float* out[2] { b.getWritePointer (0), numCh > 1 ? b.getWritePointer (1) : spareChannel.data() };
        const float* in[2] { bridge.resampled[0], bridge.resampled[1] };
        if (! downResampler.processPop (in, bridge.engineSamples, out, n))
        {
            b.clear (0, 0, n);
            if (numCh > 1)
                b.clear (1, 0, n);
        }
    }
}

void TamselProcessor::applyDcBlocker (juce::AudioBuffer<float>& b, const ChunkCtx& ctx) noexcept
{
    const int n = ctx.numSamples;
    const int s = dcSettleRemaining;
    dcSettleRemaining -= juce::jmin (n, s);

    // The EQ's own high-pass already removes DC on a channel where it runs.
    int channels[2], count = 0;
    for (int ch = 0; ch < juce::jmin (2, b.getNumChannels()); ++ch)
    {
        if (eqEngine.eqIn[ch] && eqEngine.hpfOn[ch])
            dcX1[ch] = dcY1[ch] = 0.0;
        else
            channels[count++] = ch;
    }
    if (count == 0)
        return;

    // The channels run side by side in one loop: each sample's recursion waits on the previous
    // one, so two independent channels overlap where one after the other would not. Each
    // channel's arithmetic is that of running it alone.
    float* d0 = b.getWritePointer (channels[0]);
    float* d1 = b.getWritePointer (channels[count - 1]);
    double x1[2] = { dcX1[channels[0]], dcX1[channels[count - 1]] };
    double y1[2] = { dcY1[channels[0]], dcY1[channels[count - 1]] };
    const bool two = count == 2;
    for (int i = 0; i < n; ++i)
    {
        double p = dcCoeff;
        if (i < s && dcSettleLength > 0)
            p = dcCoeff + (dcFastCoeff - dcCoeff) * (double) (s - i) / (double) dcSettleLength;
        const double xa = d0[i];
        const double ya = p * y1[0] + xa - x1[0];
        x1[0] = xa;
        y1[0] = ya;
        d0[i] = (float) ya;
        if (two)
        {
            const double xb = d1[i];
            const double yb = p * y1[1] + xb - x1[1];
            x1[1] = xb;
            y1[1] = yb;
            d1[i] = (float) yb;
        }
    }
    dcX1[channels[0]] = x1[0];
    dcY1[channels[0]] = y1[0];
    if (two)
    {
        dcX1[channels[1]] = x1[1];
        dcY1[channels[1]] = y1[1];
    }
}

void TamselProcessor::applySwitchCrossfade (juce::AudioBuffer<float>& b, const ChunkCtx& ctx) noexcept
{
    if (switchFadeState == 0)
        return;

    const int n = ctx.numSamples;
    const bool out = switchFadeState == 1;
    auto nextGain = [this, out] (float g)
    { return out ? juce::jmax (g - switchFadeStep, 0.0f) : juce::jmin (g + switchFadeStep, 1.0f); };
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        float* d = b.getWritePointer (ch);
        float g = switchFadeGain;
        for (int i = 0; i < n; ++i)
        {
            d[i] *= g;
            g = nextGain (g);
        }
    }

    // The gain moves on by the same steps, one per sample, so the fade is the same however the
    // host cuts its blocks (one addition of n steps per block rounds differently).
    for (int i = 0; i < n; ++i)
        switchFadeGain = nextGain (switchFadeGain);
    if (! out && switchFadeGain >= 1.0f)
    {
        switchFadeGain = 1.0f;
        switchFadeState = 0;
    }
}

// The first chunk of an offline render after real-time processing (a DAW's export after its
// idle playback): a switch that the render's settings asked for just before it, or one still
// fading from the audio that came before, is settled at once, with the EQ taking its settings
// without a crossfade. The audio before the render is not part of it, and the render must come
// out as it does when the host prepared the plug-in with those settings in place (as hosts do
// between two exports). A start from silence (after prepareToPlay or a host reset) keeps its
// fade-in.
void TamselProcessor::settleSwitchAtRenderStart() noexcept
{
    if (fadeInOnNextChunk || resetPending.load() || (switchFadeState == 2 && ! fadeInAfterSwitch))
        return;
    if (switchPending.exchange (false) || switchFadeState == 1)
        applyDeferredSwitch();
    else if (switchFadeState != 2)
        return;
    eqEngine.reset();
    switchFadeState = 0;
    switchFadeGain = 1.0f;
    fadeInAfterSwitch = false;
}

void TamselProcessor::applyDeferredSwitch()
{
    processingMode = paramIndex (ids::mode) > 0 ? Mode::Hybrid : Mode::Standard;
    micImpedanceHi = paramOn (ids::micImpedance);
    inputLine = paramIndex (ids::input) > 0 ? 1 : 0;
    v10Active = paramOn (ids::v10Mode);
    hybridSize = v10Active ? 0 : juce::jlimit (0, 2, paramIndex (ids::hybridMode));
    morphActive = impMorphVariable.load() && inputLine == 0;
    msActive = paramOn (ids::msStereoMode);

    clipperModeAdopted = juce::jlimit (0, 2, paramIndex (ids::clipper));

    const double rate = adoptNlOversampling();
    inputStage.adoptSwitch (rate, clipperModeAdopted,
                            morphActive ? paramValue (ids::impMorph) * 0.01 : (micImpedanceHi ? 1.0 : 0.0));
    morphWasActive = false;

    swapEnginesAtSilence();

    totalLatency = baseLatency + neuralBank.stageGpuLatencyHost();
    if (totalLatency != reportedLatency.load() && ! preparing)
        raisePendingWork (PendingWork::Latency);

    neuralBank.resetAtSilence();

    if (oversampler2x != nullptr)
        oversampler2x->reset();
    if (oversampler4x != nullptr)
        oversampler4x->reset();

    if (resampleActive)
    {
        upResampler.reset();
        downResampler.reset();
    }
}

void TamselProcessor::reset()
{
    // New audio after a host reset starts from silence and fades in, like after prepareToPlay.
    resetPending.store (true);
    switchPending.store (true);
}

juce::AudioProcessorParameter* TamselProcessor::getBypassParameter() const { return bypassParam; }

juce::AudioProcessorEditor* TamselProcessor::createEditor() { return new TamselEditor (*this); }

bool TamselProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

// The EQ curve is the first channel's response as it stands at the call: the curve owns its
// copy of the coefficients, so a host that keeps it sees that setting, not later ones.
juce::AudioProcessor::CurveData TamselProcessor::getResponseCurve (CurveData::Type type) const
{
    CurveData data;
    data.xRange = { 0.0f, 0.0f };
    data.yRange = { 0.0f, 0.0f };
    if (type != CurveData::Type::EQ)
        return data;

    auto snapshot = std::make_shared<const CookbookEQ::ResponseSnapshot> (eqEngine.snapshotResponse (0));
    data.curve = [snapshot] (float hz) { return CookbookEQ::evalResponseDb (*snapshot, hz); };
    data.xRange = { 20.0f, 20000.0f };
    data.yRange = { -18.0f, 18.0f };
    return data;
}

} // namespace rindle
