// Parameter reactions: what each change does, on which thread, and the deferred work of the
// message thread.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include "ProcessorFixture.h"

#include <cmath>
#include <thread>

namespace
{
using rindle::TamselProcessor;
using namespace rindle::test;
namespace ids = rindle::ids;
using PW = rindle::PendingWork;

// Block k (256 samples) of a sine, the same on both channels, run through the processor;
// returns the first channel.
std::vector<float> processSineBlock (ProcessorRig& rig, double freq, float amplitude, int k)
{
    const auto sine = sineGenerator (freq, amplitude, 48000.0);
    return rig.run (256, 256, [&] (int i, int) { return sine (k * 256 + i, 0); })[0];
}

float responseDb (TamselProcessor& p, int channel, float hz)
{
    return rindle::CookbookEQ::evalResponseDb (p.eqEngine.snapshotResponse (channel), hz);
}

struct Reactions : ProcessorTest
{
    void SetUp() override
    {
        proc.prepareToPlay (48000.0, 256);
        runDeferredWork();
    }
};
} // namespace

TEST_F (Reactions, HostThreadChangesAreDeferredAndCoalesced)
{
    setParam (proc, ids::stereoLink, 0.0f);
    runDeferredWork();
    const float before = responseDb (proc, 1, 3000.0f);

    for (float g : { 3.0f, 6.0f, 9.0f, 12.0f })
        setParamFromHostThread (proc, ids::hmfGainB, g);

    EXPECT_EQ (pendingWorkBits (proc), (uint32_t) PW::HmfBand);
    EXPECT_NEAR (responseDb (proc, 1, 3000.0f), before, 1e-4f); // unchanged until the message thread runs

    int eqNotifications = 0;
    proc.onEqChanged = [&] { ++eqNotifications; };
    runDeferredWork();
    EXPECT_EQ (pendingWorkBits (proc), 0u);
    EXPECT_EQ (eqNotifications, 1);
    EXPECT_GT (responseDb (proc, 1, 3000.0f), before + 8.0f);
    EXPECT_NEAR (responseDb (proc, 0, 3000.0f), before, 1e-4f);

    // An empty mask does nothing at all.
    runDeferredWork();
    EXPECT_EQ (eqNotifications, 1);
}

TEST_F (Reactions, DeferredBitsPerParameterFamily)
{
    struct Case
    {
        rindle::ParamId id;
        float value;
        uint32_t bits;
        bool switchRequested;
    };
    const Case cases[] = {
        { ids::digitalF, 1.0f, PW::DigitalF | PW::HpfBand | PW::LfBand | PW::LmfBand | PW::HmfBand | PW::HfBand,
          false },
        { ids::digitalQ, 1.0f, PW::DigitalQ | PW::LfBand | PW::LmfBand | PW::HmfBand | PW::HfBand, false },
        { ids::digitalG, 1.0f, PW::DigitalG | PW::LfBand | PW::LmfBand | PW::HmfBand | PW::HfBand, false },
        { ids::lfShelfBell, 1.0f, 0x3f, false },
        { ids::eqVersion, 2.0f, PW::EqVersion | 0x3f, true },
        { ids::analogExpansion, 40.0f, PW::AnalogExpansion | 0x3f, false },
        { ids::msStereoMode, 0.0f, PW::MsSwap | 0x3f | PW::EqIn, true },
        { ids::eqOn, 0.0f, PW::EqIn, true },
        { ids::stereoLink, 0.0f, 0x3f | PW::EqIn, false },
        { ids::mode, 1.0f, PW::Engines, false }, // the switch follows once the engines are loaded
        { ids::presetAB, 1.0f, PW::PresetAB, false },
        { ids::oversample, 2.0f, 0, true },
        { ids::clipper, 2.0f, 0, true },
        { ids::outputTrim, -6.0f, 0, false },
    };
    for (const auto& c : cases)
    {
        dropPendingWork (proc);
        proc.switchPending.store (false);
        setParamFromHostThread (proc, c.id, c.value);
        EXPECT_EQ (pendingWorkBits (proc), c.bits) << c.id.text;
        EXPECT_EQ (proc.switchPending.load(), c.switchRequested) << c.id.text;
        runDeferredWork();
    }
}

TEST_F (Reactions, StereoLinkAppliesChannelAToBoth)
{
    // Linked: a B parameter re-applies the band with channel A's values; eqOnB does nothing.
    setParam (proc, ids::lfGain, 6.0f);
    setParam (proc, ids::lfGainB, -10.0f);
    EXPECT_NEAR (responseDb (proc, 1, 200.0f), responseDb (proc, 0, 200.0f), 1e-4f);
    proc.switchPending.store (false);
    setParam (proc, ids::eqOnB, 0.0f);
    EXPECT_FALSE (proc.switchPending.load());

    setParam (proc, ids::eqOnB, 1.0f);
    setParam (proc, ids::stereoLink, 0.0f);
    EXPECT_LT (responseDb (proc, 1, 200.0f), -5.0f);
    EXPECT_GT (responseDb (proc, 0, 200.0f), 3.0f);
}

TEST_F (Reactions, ClipperDriveTargets)
{
    struct Case
    {
        float drive;
        bool unityToClip;
        bool mute;
        float target;
    };
    const Case cases[] = {
        { -6.0f, false, false, 1.0f },    { -6.0f, true, false, 0.50119f }, { 0.00005f, false, false, 1.0f },
        { 6.0f, false, false, 1.99526f }, { 12.0f, false, true, 1.0f },
    };
    for (const auto& c : cases)
    {
        proc.clipDriveMute.store (c.mute);
        // Only the flag: setting the parameter itself would make the drive follow the trim.
        proc.apvts.getRawParameterValue (ids::unityToClip)->store (c.unityToClip ? 1.0f : 0.0f);
        proc.parameterChanged (ids::clipperDrive, c.drive);
        EXPECT_NEAR (ProcessorInternals::clipDriveGainTarget (proc), c.target, 1e-4f) << c.drive;
    }
}

TEST_F (Reactions, UnityToClipMakesTheDriveFollowTheTrim)
{
    setParam (proc, ids::unityToClip, 1.0f);
    setParam (proc, ids::inputTrim, -12.0f);
    EXPECT_NEAR (ProcessorInternals::paramValue (proc, rindle::ids::clipperDrive), 12.0f, 1e-3f);
    setParam (proc, ids::inputTrim, 36.0f);
    EXPECT_NEAR (ProcessorInternals::paramValue (proc, rindle::ids::clipperDrive), -36.0f, 1e-3f);

    setParam (proc, ids::unityGain, 1.0f);
    EXPECT_FLOAT_EQ (ProcessorInternals::unityGainTarget (proc), 1.0f);
    setParam (proc, ids::unityToClip, 0.0f);
    EXPECT_NEAR (ProcessorInternals::unityGainTarget (proc), std::pow (10.0f, -36.0f / 20.0f), 1e-6f);
    EXPECT_FLOAT_EQ (ProcessorInternals::clipDriveGainTarget (proc), 1.0f); // -36 dB without the follow acts as 0 dB
}

TEST_F (Reactions, InputGainWithReferenceCalibration)
{
    proc.refCalInDb.store (-2.0f);
    setParam (proc, ids::inputTrim, 6.0f);
    EXPECT_NEAR (ProcessorInternals::inputGainTarget (proc), std::pow (10.0f, 6.0f / 20.0f), 1e-5f);
    setParam (proc, ids::refCal, 1.0f);
    EXPECT_NEAR (ProcessorInternals::inputGainTarget (proc), std::pow (10.0f, 4.0f / 20.0f), 1e-5f);
    setParam (proc, ids::unityGain, 1.0f);
    EXPECT_NEAR (ProcessorInternals::unityGainTarget (proc), std::pow (10.0f, -6.0f / 20.0f), 1e-5f);
}

TEST_F (Reactions, ForceParameterUpdateAppliesMuteFlags)
{
    setParam (proc, ids::lfGain, 10.0f);
    EXPECT_GT (responseDb (proc, 0, 200.0f), 5.0f);
    proc.bandGainBypass[0][0].store (true);
    proc.forceParameterUpdate (ids::lfGain);
    EXPECT_NEAR (responseDb (proc, 0, 200.0f), 0.0f, 0.5f);
    proc.forceParameterUpdate ("noSuchParameter"); // does nothing
}

TEST (ReactionsPrepare, ChangesBeforePrepareAreInEffectFromTheFirstBlock)
{
    ProcessorRig hostRig, editorRig;
    auto& fromHost = hostRig.proc;
    auto& fromEditor = editorRig.proc;
    std::thread (
        [&]
        {
            setParam (fromHost, ids::eqVersion, 3.0f);
            setParam (fromHost, ids::hfGain, 8.0f);
        })
        .join();
    setParam (fromEditor, ids::eqVersion, 3.0f);
    setParam (fromEditor, ids::hfGain, 8.0f);

    // The replay runs on the preparing thread, with nothing left waiting for the message thread.
    fromHost.prepareToPlay (48000.0, 256);
    fromEditor.prepareToPlay (48000.0, 256);
    for (float hz : { 2000.0f, 8000.0f, 16000.0f })
        EXPECT_NEAR (responseDb (fromHost, 0, hz), responseDb (fromEditor, 0, hz), 1e-4f) << hz;
    EXPECT_GT (responseDb (fromHost, 0, 16000.0f), 3.0f);
}

TEST (ReactionsSwitch, StructuralChangesAreServedAtSilence)
{
    // A 200 Hz sine; every structural change fades to silence and back, so the largest step
    // between neighbouring samples never exceeds the sine's own.
    for (rindle::ParamId id :
         { ids::eqVersion, ids::clipper, ids::oversample, ids::msStereoMode, ids::mode, ids::eqOn })
    {
        ProcessorRig rig;
        auto& proc = rig.proc;
        proc.prepareToPlay (48000.0, 256);
        const double w = 2.0 * juce::MathConstants<double>::pi * 200.0 / 48000.0;
        const float ownStep = (float) (0.5 * w) * 1.05f;
        float prev = 0.0f, maxStep = 0.0f;
        for (int k = 0; k < 100; ++k)
        {
            if (k == 40)
            {
                auto* p = proc.apvts.getParameter (id);
                p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.0f : 1.0f);
                runDeferredWork (proc);
            }
            const auto b = processSineBlock (rig, 200.0, 0.5f, k);
            for (int i = 0; i < 256; ++i)
            {
                const float s = b[(size_t) i];
                if (k >= 10)
                    maxStep = std::max (maxStep, std::abs (s - prev));
                prev = s;
            }
        }
        EXPECT_LT (maxStep, ownStep * 1.6f) << id.text; // EQ styles may lift 200 Hz a little
    }
}

TEST (ReactionsSwitch, LateEqWorkOfAHostChangeIsStillHeardOnlyFromSilence)
{
    // Switching a +12 dB EQ out arrives from a host thread and the message thread gets to it only
    // after the switch fade has come back up: the change must still be heard from a silent point.
    ProcessorRig rig;
    auto& proc = rig.proc;
    setParam (proc, ids::lfGain, 12.0f);
    setParam (proc, ids::lfStep, 100.0f);
    proc.prepareToPlay (48000.0, 256);
    float prev = 0.0f, maxStepBefore = 0.0f, maxStepAfter = 0.0f;
    for (int k = 0; k < 120; ++k)
    {
        if (k == 40)
            setParamFromHostThread (proc, ids::eqOn, 0.0f);
        if (k == 60) // ~100 ms later, long after the 40 ms fade
            runDeferredWork (proc);
        const auto b = processSineBlock (rig, 100.0, 0.25f, k);
        for (int i = 0; i < 256; ++i)
        {
            const float s = b[(size_t) i];
            if (k >= 10 && k < 40)
                maxStepBefore = std::max (maxStepBefore, std::abs (s - prev));
            if (k >= 40)
                maxStepAfter = std::max (maxStepAfter, std::abs (s - prev));
            prev = s;
        }
    }
    EXPECT_FALSE (proc.eqEngine.eqIn[0]);
    EXPECT_LT (maxStepAfter, maxStepBefore * 1.3f);
}

// The mask alone: requests coalesce, a take removes only the bits asked for and returns those
// that were set, and work counts as outstanding until a run that took it has finished.
TEST (PendingWorkMask, TakesOnlyTheAskedBitsAndCountsRunsUntilTheyFinish)
{
    rindle::PendingWork work;
    EXPECT_FALSE (work.outstanding());

    work.raise (PW::HmfBand);
    work.raise (PW::HmfBand | PW::PresetAB);
    EXPECT_EQ (work.bits(), (uint32_t) (PW::HmfBand | PW::PresetAB));
    EXPECT_EQ (work.take (PW::PresetAB | PW::UnityToClip), (uint32_t) PW::PresetAB);
    EXPECT_EQ (work.bits(), (uint32_t) PW::HmfBand);
    EXPECT_TRUE (work.outstanding());

    {
        const rindle::PendingWork::Run run (work);
        EXPECT_EQ (work.take (PW::allBits), (uint32_t) PW::HmfBand);
        EXPECT_EQ (work.bits(), 0u);
        EXPECT_TRUE (work.outstanding()); // taken, not done yet
    }
    EXPECT_FALSE (work.outstanding());

    // Runs that overlap (a serve inside a serve) are done only when both have ended.
    {
        const rindle::PendingWork::Run outer (work);
        {
            const rindle::PendingWork::Run inner (work);
        }
        EXPECT_TRUE (work.outstanding());
    }
    EXPECT_FALSE (work.outstanding());
}
