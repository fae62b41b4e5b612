#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace rindle
{

/** Preset files on disk: where they live, how they are read (bounded, checked and cleaned
    against the parameter layout) and written (atomically), how a name the user typed becomes a
    file, and the texts of the warnings. No dialogs or message boxes: the caller shows them. */
class PresetStore
{
public:
    explicit PresetStore (const juce::AudioProcessorValueTreeState& parameterTree) : apvts (parameterTree) {}

    static constexpr const char* extension = ".qrpd";
    static constexpr const char* filePattern = "*.qrpd";
    static constexpr int factoryDefaultId = 1; // the editor's preset numbering
    static constexpr int userDefaultId = 1000;

    /** The user preset folder: application data / "Quorrel" / "Rindle" / "Presets" (not created). */
    static juce::File userPresetDirectory();
    /** "User Default.qrpd" in the user preset folder. */
    static juce::File userDefaultFile();

    /** A preset read back: the file's tree as read (editor settings come from it) and its known
        parameters, cleaned. */
    struct Decoded
    {
        juce::ValueTree source;
        juce::ValueTree parameters;
    };

    /** Reads and decodes a preset file; nothing when the file is missing, too large, not UTF-8,
        not a "Parameters" document or without a single known parameter. */
    std::optional<Decoded> read (const juce::File& file) const;
    /** The same on bytes already read (at most the preset size bound). */
    std::optional<Decoded> decode (const void* data, size_t numBytes) const;

    /** Writes next to the target first and renames it into place: a crash or a full disk never
        leaves a half-written preset, and the old file stays until the new one is complete. */
    static bool writeAtomically (const juce::XmlElement& xml, const juce::File& file);

    /** What a name confirmed in the save dialog means. */
    struct SaveTarget
    {
        enum Kind
        {
            file,
            userDefault,
            emptyName,
            reservedName,
            nameTaken
        };
        Kind kind;
        juce::File target; // kind file: where to write
        juce::String name; // the cleaned name
    };
    /** The chosen file's name without ".qrpd", trailing blanks and periods removed; "User
        Default" and "Factory Default" (any case) are the built-in entries; another existing file
        under the cleaned name is never replaced unless it is the one the user picked. */
    static SaveTarget resolveSaveChoice (const juce::File& chosen);

    // Warning texts in the editor's language.
    static juce::String loadFailedText (bool japanese);
    static juce::String saveFailedText (bool japanese, const juce::File& file);
    static juce::String emptyNameText (bool japanese);
    static juce::String reservedNameText (bool japanese);
    static juce::String nameTakenText (bool japanese, const juce::String& name);

    /** Parameters that keep their live values when a preset is applied: with the editor
        settings (the user default), or without them (any other preset); and by the factory reset. */
    static const juce::StringArray& userDefaultPreservedIds();
    static const juce::StringArray& presetPreservedIds();
    static const juce::StringArray& factoryPreservedIds();

    /** Sets the preserved parameters of a tree to their live values in the parameter tree. */
    static void alignPreservedToCurrent (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& tree,
                                         const juce::StringArray& ids);

private:
    const juce::AudioProcessorValueTreeState& apvts;
};

} // namespace rindle
