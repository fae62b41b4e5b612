// What the editor relies on from the processor beyond what the parameter and reaction tests pin.
#include "params/StepFreqRange.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using rindle::TamselProcessor;

TEST (EditorServices, AnAttachmentOnUnityToClipIsToldBeforeTheProcessorReacts)
{
    TamselProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    auto* trim = proc.apvts.getParameter ("inputTrim");
    trim->setValueNotifyingHost (trim->convertTo0to1 (-6.0f));
    ASSERT_FLOAT_EQ (proc.apvts.getRawParameterValue ("clipperDrive")->load(), 0.0f);

    // The input-stage panel reads clipperDrive in its unityToClip callback to tell the
    // processor's own change from the user's: it must still see the value before the reaction.
    float driveSeenByEditor = -100.0f;
    juce::ParameterAttachment attachment (
        *proc.apvts.getParameter ("unityToClip"),
        [&] (float) { driveSeenByEditor = proc.apvts.getRawParameterValue ("clipperDrive")->load(); });
    proc.apvts.getParameter ("unityToClip")->setValueNotifyingHost (1.0f);

    EXPECT_FLOAT_EQ (driveSeenByEditor, 0.0f);
    EXPECT_NEAR (proc.apvts.getRawParameterValue ("clipperDrive")->load(), 6.0f, 1e-4f);
}

TEST (EditorServices, LmfDialTwelfthOfTravel)
{
    // The EQ panel's LMF dial without the range extension: one twelfth of the travel is halfway
    // (logarithmically) between its first two table steps.
    const auto range = rindle::makeStepFreqRange<double> (rindle::CookbookEQ::LMF_BASE_HZ, 7);
    EXPECT_NEAR (range.convertFrom0to1 (1.0 / 12.0), 244.949, 1e-3);
    EXPECT_NEAR (range.convertTo0to1 (244.9489742783178), 1.0 / 12.0, 1e-9);
}
