/*
 * Gives parameter ID strings named constants wrapped in a small type, so the code that creates
 * parameters and the code that looks them up share the same text. The wrapper holds only a pointer
 * and converts to the string forms JUCE calls take, which lets a constant go straight into
 * lookups, ParameterID constructors and string lists. The equality operators compare characters.
 * The constants form a main set, a channel B set whose text is the main ID plus a capital B, and a
 * short list picked out for the processor.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace rindle
{

/** A parameter ID of this plug-in. Only the constants in `ids` are ParamIds: a function that
    takes one cannot be handed a misspelt string, so an unknown ID fails to compile instead of
    quietly reading 0. It reads as the plain text wherever a string ID is expected. */
struct ParamId
{
    // Not owned: it must point at text that lives as long as the program, as the string literals
    // below do. Copying a ParamId copies this pointer alone.
    const char* text;

    constexpr operator const char*() const noexcept { return text; }
    operator juce::StringRef() const noexcept { return text; }
    operator juce::String() const { return text; }
};

inline bool operator== (const juce::String& a, ParamId b) noexcept { return a == b.text; }
inline bool operator!= (const juce::String& a, ParamId b) noexcept { return a != b.text; }
// Compares characters through StringRef, not addresses, so two constants with equal text match
// even when their literals sit at different places in memory.
inline bool operator== (ParamId a, ParamId b) noexcept { return juce::StringRef (a.text) == juce::StringRef (b.text); }
inline bool operator!= (ParamId a, ParamId b) noexcept { return ! (a == b); }

namespace ids
{
inline constexpr ParamId bypass { "bypass" };
inline constexpr ParamId polarity { "polarity" };
inline constexpr ParamId mode { "mode" };
inline constexpr ParamId hybridMode { "hybridMode" };
inline constexpr ParamId presetAB { "presetAB" };
inline constexpr ParamId input { "input" };
inline constexpr ParamId micImpedance { "micImpedance" };
inline constexpr ParamId eqVersion { "eqVersion" };
inline constexpr ParamId driveMic { "driveMic" };
inline constexpr ParamId driveLine { "driveLine" };
inline constexpr ParamId lecfFreq { "lecfFreq" };
inline constexpr ParamId clipper { "clipper" };
inline constexpr ParamId clipperDrive { "clipperDrive" };
inline constexpr ParamId oversample { "oversample" };
inline constexpr ParamId eqOn { "eqOn" };
inline constexpr ParamId stereoLink { "stereoLink" };
inline constexpr ParamId hpfStep { "hpfStep" };
inline constexpr ParamId lpfStep { "lpfStep" };
inline constexpr ParamId lfStep { "lfStep" };
inline constexpr ParamId lfGain { "lfGain" };
inline constexpr ParamId lmfFreq { "lmfFreq" };
inline constexpr ParamId lmfQ { "lmfQ" };
inline constexpr ParamId lmfGain { "lmfGain" };
inline constexpr ParamId lmfDiv3 { "lmfDiv3" };
inline constexpr ParamId hmfFreq { "hmfFreq" };
inline constexpr ParamId hmfQ { "hmfQ" };
inline constexpr ParamId hmfGain { "hmfGain" };
inline constexpr ParamId hmfX3 { "hmfX3" };
inline constexpr ParamId hfStep { "hfStep" };
inline constexpr ParamId hfGain { "hfGain" };
inline constexpr ParamId lfShelfBell { "lfShelfBell" };
inline constexpr ParamId hfShelfBell { "hfShelfBell" };
inline constexpr ParamId analogExpansion { "analogExpansion" };
inline constexpr ParamId eqOnB { "eqOnB" };
// The band IDs from here to hfShelfBellB must stay the main ID plus "B", because addBandParam
// builds them by appending that letter: "hpfStep" becomes "hpfStepB". If one side is renamed
// alone, a lookup by the constant finds no parameter.
inline constexpr ParamId hpfStepB { "hpfStepB" };
inline constexpr ParamId lpfStepB { "lpfStepB" };
inline constexpr ParamId lfStepB { "lfStepB" };
inline constexpr ParamId lfGainB { "lfGainB" };
inline constexpr ParamId lmfFreqB { "lmfFreqB" };
inline constexpr ParamId lmfQB { "lmfQB" };
inline constexpr ParamId lmfGainB { "lmfGainB" };
inline constexpr ParamId hmfFreqB { "hmfFreqB" };
inline constexpr ParamId hmfQB { "hmfQB" };
inline constexpr ParamId hmfGainB { "hmfGainB" };
inline constexpr ParamId hfStepB { "hfStepB" };
inline constexpr ParamId hfGainB { "hfGainB" };
inline constexpr ParamId lfShelfBellB { "lfShelfBellB" };
inline constexpr ParamId hfShelfBellB { "hfShelfBellB" };
inline constexpr ParamId inputTrim { "inputTrim" };
inline constexpr ParamId outputTrim { "outputTrim" };
inline constexpr ParamId unityGain { "unityGain" };
inline constexpr ParamId unityToClip { "unityToClip" };
inline constexpr ParamId refCal { "refCal" };
inline constexpr ParamId msStereoMode { "msStereoMode" };
inline constexpr ParamId digitalF { "digitalF" };
inline constexpr ParamId digitalQ { "digitalQ" };
inline constexpr ParamId digitalG { "digitalG" };
inline constexpr ParamId v10Mode { "v10Mode" };
inline constexpr ParamId gpuProcessing { "gpuProcessing" };
inline constexpr ParamId impMorph { "impMorph" };

/** Parameters the signal path reads where it uses them: the processor does not listen to them. */
inline constexpr ParamId readWhereUsed[] { lecfFreq, lmfDiv3, hmfX3, impMorph };
} // namespace ids

} // namespace rindle
