#pragma once

#include "params/UiSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace rindle
{

/** The editor settings as their owner keeps them (one atomic each, params/UiSettings.h). */
struct EditorSettingsRefs
{
#define RINDLE_UI_SETTING_REF(type, name, def, lo, hi, read, shared) std::atomic<type>& name;
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_REF)
#undef RINDLE_UI_SETTING_REF
};

/** The mute and bypass flags that a state carries as one bit set under "muteFlags". */
struct MuteFlagRefs
{
    std::atomic<bool>& driveMute;
    std::atomic<bool>& expansionMute;
    std::atomic<bool>& clipDriveMute;
    std::atomic<bool>& lecfMute;
    std::atomic<bool> (&bandGainBypass)[4][2];
    std::atomic<bool> (&cutMute)[2][2];
};

/** The host state and the editor-settings part of preset files: what is written and how it is
    read back. Pure functions of the trees they are given; nothing here locks or touches the
    parameter tree, so the owner decides the order and the locking of an apply. */
namespace statecodec
{
/** Sets the editor settings that a state may set (all but those marked notRead); a missing
        or unusable property leaves its setting as it is. */
void loadEditorSettings (const juce::ValueTree& tree, const EditorSettingsRefs& settings);
/** Every editor setting, in the record's order, as properties of the tree. */
void writeEditorSettings (juce::ValueTree& tree, const EditorSettingsRefs& settings);
/** Removes every editor-setting property (they never reach the live parameter tree). */
void stripEditorSettings (juce::ValueTree& tree);
/** The variable impedance switch of a preset or state, when the tree has it. */
void loadImpMorphVariable (const juce::ValueTree& tree, std::atomic<bool>& member);
/** Writes the variable impedance switch into a preset. */
void writeImpMorphVariable (juce::ValueTree& tree, bool on);

uint32_t packMuteFlags (const MuteFlagRefs& flags) noexcept;
void unpackMuteFlags (uint32_t bits, const MuteFlagRefs& flags) noexcept;

/** The process-wide session defaults (qrui::sessionUi): capture the shared settings, or take
        them over when an earlier instance captured them. */
void captureSession (const EditorSettingsRefs& settings);
void adoptSession (const EditorSettingsRefs& settings);

/** The host state: the live parameters with the editor settings, the calibration offset,
        the flags, the two slot trees (invalid ones left out) and the slot names. */
juce::ValueTree encodeHostState (juce::ValueTree liveParameters, const EditorSettingsRefs& settings, float refCalInDb,
                                 uint32_t muteFlags, const juce::ValueTree (&slots)[2], const juce::String (&names)[2]);

/** A host state read back and cleaned. */
struct DecodedHostState
{
    juce::ValueTree source;          // the whole state as read (editor settings come from it)
    std::optional<float> refCalInDb; // limited to +-36 dB
    std::optional<uint32_t> muteFlags;
    juce::ValueTree slotTrees[2]; // cleaned parameter trees, or invalid
    std::optional<juce::String> names[2];
    juce::ValueTree parameters; // known parameters only, presetAB always present
    uint8_t activeSlot = 0;     // from presetAB
};

/** Unwraps and checks a host state blob; nothing when it is not a state of this plug-in. */
std::optional<DecodedHostState> decodeHostState (const juce::AudioProcessorValueTreeState& apvts, const void* data,
                                                 int sizeInBytes);
} // namespace statecodec

} // namespace rindle
