// Parameter reactions and deferred work: what each parameter change does on the thread that
// made it, the pending-work mask that carries the rest to the message thread, and the EQ
// refreshes.
#include "params/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace rindle
{

juce::AudioProcessorValueTreeState::ParameterLayout TamselProcessor::createParameterLayout()
{
    return rindle::createParameterLayout();
}

bool TamselProcessor::isListenedParam (const juce::String& id) noexcept
{
    for (auto skipped : ids::readWhereUsed)
        if (id == skipped)
            return false;
    return true;
}


namespace
{
constexpr uint32_t kAllBands = 0x3f; // the six EQ band bits, HPF to HF

float gainOfLevel (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }
} // namespace

int TamselProcessor::eqBandForParam (const juce::String& id)
{
    // Both channels' IDs are listed, so the lookup compares in place: it runs on the audio
    // thread for every automated parameter and must not build a string.
    static const std::pair<const char*, int> bands[] = {
        { ids::hpfStep, 0 }, { ids::lpfStep, 1 },  { ids::lfStep, 2 },   { ids::lfGain, 2 },   { ids::lmfFreq, 3 },
        { ids::lmfQ, 3 },    { ids::lmfGain, 3 },  { ids::hmfFreq, 4 },  { ids::hmfQ, 4 },     { ids::hmfGain, 4 },
        { ids::hfStep, 5 },  { ids::hfGain, 5 },   { ids::hpfStepB, 0 }, { ids::lpfStepB, 1 }, { ids::lfStepB, 2 },
        { ids::lfGainB, 2 }, { ids::lmfFreqB, 3 }, { ids::lmfQB, 3 },    { ids::lmfGainB, 3 }, { ids::hmfFreqB, 4 },
        { ids::hmfQB, 4 },   { ids::hmfGainB, 4 }, { ids::hfStepB, 5 },  { ids::hfGainB, 5 },
    };
    for (const auto& [name, band] : bands)
        if (id == name)
            return band;
    return -1;
}

bool TamselProcessor::isDeferralThread() const noexcept
{
    // The replay of prepareToPlay runs its work on the preparing thread; every other thread
    // that is not the message thread hands EQ, engine and preset work over.
    const auto self = std::this_thread::get_id();
    if (preparing && preparingThread.load() == self)
        return false;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;

    // Asking the message manager takes its mutex: the audio thread must never do that, so the
    // message thread's identity is remembered by the message thread itself (it can change when
    // an editor attaches to the host's run loop; the next message-thread callback refreshes it).
    const auto known = messageThreadSeen.load (std::memory_order_acquire);
    if (known != std::thread::id {})
        return self != known;
    if (self == audioThreadId.load (std::memory_order_relaxed))
        return true;
    return ! mm->isThisTheMessageThread();
}

void TamselProcessor::noteMessageThread() noexcept
{
    messageThreadSeen.store (std::this_thread::get_id(), std::memory_order_release);
}

void TamselProcessor::raisePendingWork (uint32_t bits)
{
    pendingWork.raise (bits);
    // The audio thread must never take the lock that posting a message takes: from there the
    // bits wait for the poller (a message-thread timer) instead.
    if (audioThreadId.load() != std::this_thread::get_id())
        triggerAsyncUpdate();
}

// A structural EQ change handed to the message thread may land after the switch fade that
// announced it has already come back up: the work then asks for one more silent switch point.
bool TamselProcessor::deferStructuralEqWork (uint32_t bits)
{
    if (! isDeferralThread())
        return false;
    structuralEqWorkDeferred.store (true);
    raisePendingWork (bits);
    return true;
}

bool TamselProcessor::deferEqWorkIfNotMessageThread (uint32_t bits)
{
    if (! isDeferralThread())
        return false;
    raisePendingWork (bits);
    return true;
}

void TamselProcessor::forceParameterUpdate (const juce::String& parameterID)
{
    if (auto* raw = apvts.getRawParameterValue (parameterID))
        parameterChanged (parameterID, raw->load());
}

void TamselProcessor::updateInputGainTarget()
{
    const float level = paramValue (ids::inputTrim) + (paramOn (ids::refCal) ? refCalInDb.load() : 0.0f);
    inputGainTarget.store (gainOfLevel (level));
}

void TamselProcessor::refreshEQBand (int band)
{
    const std::lock_guard<std::recursive_mutex> sl (eqWorkLock);
    const bool linked = paramOn (ids::stereoLink);

    auto id = [] (ParamId left, ParamId right, int ch) { return ch == 0 ? left : right; };
    auto value = [this] (ParamId pid) { return paramValue (pid); };

    const int channels = linked ? 1 : 2;
    for (int c = 0; c < channels; ++c)
    {
        const int target = linked ? -1 : c;
        switch (band)
        {
            case 0:
                eqEngine.setHPF (cutMute[0][c].load() ? 0.0f : value (id (ids::hpfStep, ids::hpfStepB, c)), target);
                break;
            case 1:
                eqEngine.setLPF (cutMute[1][c].load() ? 24000.0f : value (id (ids::lpfStep, ids::lpfStepB, c)), target);
                break;
            case 2:
                eqEngine.setLF (value (id (ids::lfStep, ids::lfStepB, c)),
                                bandGainBypass[0][c].load() ? 0.0f : value (id (ids::lfGain, ids::lfGainB, c)),
                                value (id (ids::lfShelfBell, ids::lfShelfBellB, c)) > 0.5f, target);
                break;
            case 3:
                eqEngine.setLMF (value (id (ids::lmfFreq, ids::lmfFreqB, c)),
                                 bandGainBypass[1][c].load() ? 0.0f : value (id (ids::lmfGain, ids::lmfGainB, c)),
                                 value (id (ids::lmfQ, ids::lmfQB, c)), target);
                break;
            case 4:
                eqEngine.setHMF (value (id (ids::hmfFreq, ids::hmfFreqB, c)),
                                 bandGainBypass[2][c].load() ? 0.0f : value (id (ids::hmfGain, ids::hmfGainB, c)),
                                 value (id (ids::hmfQ, ids::hmfQB, c)), target);
                break;
            case 5:
                eqEngine.setHF (value (id (ids::hfStep, ids::hfStepB, c)),
                                bandGainBypass[3][c].load() ? 0.0f : value (id (ids::hfGain, ids::hfGainB, c)),
                                value (id (ids::hfShelfBell, ids::hfShelfBellB, c)) > 0.5f, target);
                break;
            default:
                return;
        }
    }
}

void TamselProcessor::applyEqInSwitches()
{
    const std::lock_guard<std::recursive_mutex> sl (eqWorkLock);
    eqEngine.setEQIn (paramOn (ids::eqOn), 0);
    eqEngine.setEQIn (paramOn (ids::stereoLink) ? paramOn (ids::eqOn) : paramOn (ids::eqOnB), 1);
}

void TamselProcessor::refreshAllEQ()
{
    {
        const std::lock_guard<std::recursive_mutex> sl (eqWorkLock);
        for (int band = 0; band < 6; ++band)
            refreshEQBand (band);
        applyEqInSwitches();
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        if (onEqChanged)
            onEqChanged();
    }
    else
    {
        raisePendingWork (PendingWork::EqIn);
    }
}

bool TamselProcessor::setPlainValueNotifyingHost (const juce::String& id, float plain)
{
    auto* p = apvts.getParameter (id);
    if (p == nullptr || ! std::isfinite (plain))
        return false;
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p->convertTo0to1 (plain)));
    return true;
}

void TamselProcessor::clipperDriveFollowsInputTrim()
{
    setPlainValueNotifyingHost (ids::clipperDrive, juce::jlimit (-36.0f, 36.0f, -paramValue (ids::inputTrim)));
}

double TamselProcessor::adoptNlOversampling()
{
    const int index = juce::jlimit (0, 2, paramIndex (ids::oversample));
    const int shift = index == 1 ? 1 : (index == 2 ? 2 : 0);
    // At most 8 times the family base; a rate that is already beyond it runs at the host rate.
    const int factor = juce::jmax (1, juce::jmin (1 << shift, 8 / rateMultiple));
    nlTotalMultiple = rateMultiple * factor;
    nlOsIndex = factor == 2 ? 1 : (factor >= 4 ? 2 : 0);
    nlSampleRate = factor * engineBaseRate;
    applyNlRateToEngines();
    return nlSampleRate;
}

void TamselProcessor::parameterChanged (const juce::String& id, float rawValue)
{
    const ReactionTracker::Reaction reaction (reactions, id);
    float v = rawValue;
    if (auto* p = apvts.getParameter (id))
        v = sanitisedParamValue (*p, rawValue);
    const bool on = v > 0.5f;

    if (const int band = eqBandForParam (id); band >= 0)
    {
        if (! deferEqWorkIfNotMessageThread (1u << band))
            refreshEQBand (band);
        return;
    }

    // The A/B switch copies and replaces the whole parameter tree, which must not happen inside
    // this listener (it runs under the tree's and the parameter's locks): it is always handed to
    // handleAsyncUpdate, also on the message thread. A host state being applied on this thread
    // sets the active slot itself.
    if (id == ids::presetAB)
    {
        if (! isRestoringOnThisThread())
            raisePendingWork (PendingWork::PresetAB);
        return;
    }

    // EQ work is serialised with the message thread and prepareToPlay; threads that hand their
    // work over never take the lock, and nothing else here needs it.
    const bool eqReaction = id == ids::stereoLink || id == ids::eqOn || id == ids::eqOnB || id == ids::digitalF
        || id == ids::digitalQ || id == ids::digitalG || id == ids::eqVersion || id == ids::lfShelfBell
        || id == ids::hfShelfBell || id == ids::lfShelfBellB || id == ids::hfShelfBellB || id == ids::analogExpansion
        || id == ids::msStereoMode;
    std::unique_lock<std::recursive_mutex> sl (eqWorkLock, std::defer_lock);
    if (eqReaction && ! isDeferralThread())
        sl.lock();

    if (id == ids::stereoLink)
    {
        if (deferEqWorkIfNotMessageThread (kAllBands | PendingWork::EqIn))
            return;
        refreshAllEQ();
        applyEqInSwitches();
    }
    else if (id == ids::eqOn)
    {
        switchPending.store (true);
        if (deferStructuralEqWork (PendingWork::EqIn))
            return;
        eqEngine.setEQIn (on, paramOn (ids::stereoLink) ? -1 : 0);
    }
    else if (id == ids::eqOnB)
    {
        if (paramOn (ids::stereoLink))
            return;
        switchPending.store (true);
        if (deferStructuralEqWork (PendingWork::EqIn))
            return;
        eqEngine.setEQIn (on, 1);
    }
    else if (id == ids::digitalF || id == ids::digitalQ || id == ids::digitalG)
    {
        const bool f = id == ids::digitalF;
        const uint32_t bits = (f ? PendingWork::DigitalF | PendingWork::HpfBand
                                 : (id == ids::digitalQ ? PendingWork::DigitalQ : PendingWork::DigitalG))
            | PendingWork::LfBand | PendingWork::LmfBand | PendingWork::HmfBand | PendingWork::HfBand;
        if (deferEqWorkIfNotMessageThread (bits))
            return;
        if (f)
            eqEngine.setDigitalF (on);
        else if (id == ids::digitalQ)
            eqEngine.setDigitalQ (on);
        else
            eqEngine.setDigitalG (on);
        if (f)
            forceParameterUpdate (ids::hpfStep);
        for (auto pid : { ids::lfStep, ids::lmfFreq, ids::hmfFreq, ids::hfStep })
            forceParameterUpdate (pid);
    }
    else if (id == ids::eqVersion)
    {
        switchPending.store (true);
        if (deferStructuralEqWork (PendingWork::EqVersion | kAllBands))
            return;
        eqEngine.setEqVersion ((int) std::lround (v));
        refreshAllEQ();
    }
    else if (id == ids::lfShelfBell || id == ids::hfShelfBell || id == ids::lfShelfBellB || id == ids::hfShelfBellB)
    {
        if (deferEqWorkIfNotMessageThread (kAllBands))
            return;
        refreshAllEQ();
    }
    else if (id == ids::clipperDrive)
    {
        updateClipDriveTarget (v);
    }
    else if (id == ids::clipper || id == ids::oversample)
    {
        switchPending.store (true);
    }
    else if (id == ids::mode || id == ids::hybridMode || id == ids::v10Mode || id == ids::input
             || id == ids::micImpedance)
    {
        if (id == ids::v10Mode)
            v10Requested.store (on);
        if (deferEqWorkIfNotMessageThread (PendingWork::Engines))
            return;
        handleEngineParameterChange (id, v);
        switchPending.store (true);
    }
    else if (id == ids::analogExpansion)
    {
        if (deferEqWorkIfNotMessageThread (PendingWork::AnalogExpansion | kAllBands))
            return;
        eqEngine.setAnalogExpansion (expansionMute.load() ? 0.0f : v * 0.01f);
        refreshAllEQ();
    }
    else if (id == ids::refCal)
    {
        updateInputGainTarget();
    }
    else if (id == ids::inputTrim)
    {
        updateInputGainTarget();
        if (paramOn (ids::unityGain) && paramValue (ids::unityToClip) < 0.5f)
            unityGainTarget.store (gainOfLevel (-v));
        // A host state carries the clipper drive as it was saved; it must not follow here.
        if (paramOn (ids::unityToClip) && ! isRestoringOnThisThread())
        {
            if (deferEqWorkIfNotMessageThread (PendingWork::UnityToClip))
                return;
            clipperDriveFollowsInputTrim();
        }
    }
    else if (id == ids::outputTrim)
    {
        outputGainTarget.store (gainOfLevel (v));
    }
    else if (id == ids::unityGain)
    {
        unityGainTarget.store (on && ! paramOn (ids::unityToClip) ? gainOfLevel (-paramValue (ids::inputTrim)) : 1.0f);
    }
    else if (id == ids::unityToClip)
    {
        if (on)
        {
            unityGainTarget.store (1.0f);
            if (! isRestoringOnThisThread() && ! deferEqWorkIfNotMessageThread (PendingWork::UnityToClip))
                clipperDriveFollowsInputTrim();
        }
        else if (paramOn (ids::unityGain))
        {
            unityGainTarget.store (gainOfLevel (-paramValue (ids::inputTrim)));
        }
        // The clipper drive re-applied with the new follow mode (the reaction of "clipperDrive"
        // itself, called directly: this can run on the audio thread and must not build an ID).
        updateClipDriveTarget (paramValue (ids::clipperDrive));
    }
    else if (id == ids::gpuProcessing)
    {
        neuralBank.requestBackend (on && EngineBank::gpuBackendAvailable() ? 1 : 0);
        gpuFallbackLatched.store (false);
        gpuHealthReset.store (true);
        if (deferEqWorkIfNotMessageThread (PendingWork::Engines))
            return;
        prepareBackendSwap (neuralBank.requestedBackend(), -1, -1, false);
    }
    else if (id == ids::msStereoMode)
    {
        switchPending.store (true);
        if (deferStructuralEqWork (PendingWork::MsSwap | kAllBands | PendingWork::EqIn))
            return;
        eqEngine.setIndividualitySwap (on);
        refreshAllEQ();
    }
}

void TamselProcessor::updateClipDriveTarget (float driveDb) noexcept
{
    float target = 1.0f;
    if (! clipDriveMute.load())
    {
        float g = 0.0f;
        if (std::abs (driveDb) >= 0.0001f)
            g = driveDb > 0.0f ? driveDb : (paramOn (ids::unityToClip) ? driveDb : 0.0f);
        target = gainOfLevel (g);
    }
    clipDriveGainTarget.store (target);
}

void TamselProcessor::handleEngineParameterChange (const juce::String& id, float v)
{
    const int hybrid = id == ids::hybridMode ? (int) std::lround (v) : -1;
    int path = -1;
    if (id == ids::input || id == ids::micImpedance)
    {
        const int inputIndex = id == ids::input ? (int) std::lround (v) : paramIndex (ids::input);
        const bool hi = id == ids::micImpedance ? v > 0.5f : paramOn (ids::micImpedance);
        path = inputIndex != 0 ? 2 : (hi ? 1 : 0);
    }

    if (neuralBank.isSwapPending() || neuralBank.requestedBackend() != neuralBank.activeBackend())
        prepareBackendSwap (neuralBank.requestedBackend(), hybrid, path, true);
    else
        ensureEnginesForCurrentState (hybrid, path);
}

namespace
{
// Work that writes parameters or slots: taken only under stateLock, so that a host state
// read either runs before it or drops it (see serveDeferredStateWork).
constexpr uint32_t kStateWork = PendingWork::PresetAB | PendingWork::UnityToClip;
} // namespace

void TamselProcessor::serveDeferredStateWork()
{
    const std::lock_guard<std::recursive_mutex> sl (stateLock);
    const uint32_t work = pendingWork.take (kStateWork);

    // A host state read already waiting drops this work once its state decodes; starting it now
    // would only send the host edits that it may hand back after its restore. The work waits
    // for that decision instead (a damaged state changes nothing, so the work still stands).
    if (restoresWaiting.load() > 0)
    {
        pendingWork.raise (work);
        return;
    }

    // Decided on the values current under the lock: after a host state read the selector and
    // the active slot agree, so a switch asked for before it does nothing.
    if ((work & PendingWork::PresetAB) != 0 && (paramOn (ids::presetAB) ? 1 : 0) != (int) currentAbSlot.load())
        switchPreset (paramOn (ids::presetAB));
    if ((work & PendingWork::UnityToClip) != 0 && paramOn (ids::unityToClip))
        clipperDriveFollowsInputTrim();
}

void TamselProcessor::handleAsyncUpdate()
{
    noteMessageThread();
    finishGpuWarmupIfDone();

    // An offline block waits until the work taken here is done (completeDeferredWorkOffline).
    const PendingWork::Run run (pendingWork);

    const uint32_t work = pendingWork.take (~kStateWork);
    const bool stateWork = (pendingWork.bits() & kStateWork) != 0;
    if (work == 0 && ! stateWork)
        return;

    if ((work & PendingWork::Measurement) != 0 && measureState.load() == 2)
        finalizeMeasurement();
    if ((work & PendingWork::Latency) != 0)
        setLatencyIfChanged (totalLatency);
    if ((work & PendingWork::DropRetired) != 0)
        neuralBank.dropRetired();
    if (stateWork)
        serveDeferredStateWork();
    if ((work & PendingWork::Engines) != 0)
    {
        prepareBackendSwap (neuralBank.requestedBackend(), -1, -1, true);
        switchPending.store (true);
    }

    {
        const std::lock_guard<std::recursive_mutex> sl (eqWorkLock);
        if ((work & PendingWork::EqVersion) != 0)
            eqEngine.setEqVersion (paramIndex (ids::eqVersion));
        if ((work & PendingWork::DigitalF) != 0)
            eqEngine.setDigitalF (paramOn (ids::digitalF));
        if ((work & PendingWork::DigitalQ) != 0)
            eqEngine.setDigitalQ (paramOn (ids::digitalQ));
        if ((work & PendingWork::DigitalG) != 0)
            eqEngine.setDigitalG (paramOn (ids::digitalG));
        if ((work & PendingWork::AnalogExpansion) != 0)
            eqEngine.setAnalogExpansion (expansionMute.load() ? 0.0f : paramValue (ids::analogExpansion) * 0.01f);
        if ((work & PendingWork::MsSwap) != 0)
            eqEngine.setIndividualitySwap (paramOn (ids::msStereoMode));
        for (int band = 0; band < 6; ++band)
            if ((work & (1u << band)) != 0)
                refreshEQBand (band);
        if ((work & PendingWork::EqIn) != 0)
            applyEqInSwitches();
    }

    // Request the switch before releasing the hold, so no chunk adopts the new set at level.
    if (structuralEqWorkDeferred.load())
    {
        switchPending.store (true);
        structuralEqWorkDeferred.store (false);
    }

    if (onEqChanged)
        onEqChanged();
}

} // namespace rindle
