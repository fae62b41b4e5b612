/*
 * Turns preset files into checked parameter trees and writes them back under a name derived from
 * the user's choice. Reading runs through a size check, a bounded read, UTF-8 decoding, XML
 * parsing and parameter cleaning, and a failure at any step yields nothing. For saving,
 * resolveSaveChoice decides what a name means; only its file and userDefault results carry a
 * target to write to. The preserved id lists name parameters whose live values
 * alignPreservedToCurrent can put into a tree.
 */
#include "state/PresetStore.h"

#include "params/ParamIds.h"
#include "state/StateXml.h"

#include <cstdint>

namespace rindle
{

namespace
{
const juce::Identifier idKey ("id"), valueKey ("value");

// Marks the bytes as UTF-8 explicitly, because the plain char constructor of juce::String expects
// ASCII and would garble the Japanese texts.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

bool readPresetBytes (const juce::File& file, juce::MemoryBlock& data)
{
    if (! file.existsAsFile())
        return false;

    // Empty and oversized files are refused before any content is loaded.
    const auto size = file.getSize();
    if (size <= 0 || (uint64_t) size > kMaxPresetBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // Never more than the bound, even if the file grows while we read it.
    in.readIntoMemoryBlock (data, (ssize_t) kMaxPresetBytes + 1);
    // The read asked for one byte past the bound, so a file that grew meanwhile shows up as too
    // large here instead of being silently cut at the limit.
    return data.getSize() > 0 && data.getSize() <= kMaxPresetBytes;
}
} // namespace

juce::File PresetStore::userPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorrel")
        .getChildFile ("Rindle")
        .getChildFile ("Presets");
}

juce::File PresetStore::userDefaultFile() { return userPresetDirectory().getChildFile ("User Default.qrpd"); }

std::optional<PresetStore::Decoded> PresetStore::read (const juce::File& file) const
{
    juce::MemoryBlock data;
    if (! readPresetBytes (file, data))
        return std::nullopt;
    return decode (data.getData(), data.getSize());
}

std::optional<PresetStore::Decoded> PresetStore::decode (const void* data, size_t numBytes) const
{
    juce::String text;
    // The bound is tested again because callers may pass bytes that never went through
    // readPresetBytes.
    if (numBytes > kMaxPresetBytes || ! utf8ToText (data, numBytes, text))
        return std::nullopt;

    auto xml = parseXmlSafely (text);
    if (xml == nullptr || ! xml->hasTagName (parameterTreeType().toString()))
        return std::nullopt;

    Decoded d;
    d.source = juce::ValueTree::fromXml (*xml);
    // The value tree owns its own data, so the XML can be freed before the parameters are copied
    // out.
    xml.reset();
    if (! d.source.isValid() || d.source.getNumChildren() == 0)
        return std::nullopt;

    // Known parameters only; nothing but PARAM children reaches the live tree.
    d.parameters = sanitisedParameterTree (apvts, d.source);
    // A document with the right root but no known parameter is refused, not returned as an empty
    // preset.
    if (d.parameters.getNumChildren() == 0)
        return std::nullopt;
    return d;
}

bool PresetStore::writeAtomically (const juce::XmlElement& xml, const juce::File& file)
{
    if (file.isDirectory())
        return false;

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    // The temporary file sits in the target's folder, which lets the last step be a rename. Its
    // destructor deletes it on the early returns below.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        // This inner scope closes the stream before the rename; Windows can refuse to replace a
        // file from one that is still open.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;

        xml.writeTo (out, juce::XmlElement::TextFormat());
        out.flush(); // also syncs the file to disk

        // Tested after the flush, so a write that fails late, for example on a full disk, never
        // replaces the old preset.
        if (out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}

PresetStore::SaveTarget PresetStore::resolveSaveChoice (const juce::File& chosen)
{
    // Only the preset extension is cut off, so "Lead 1.5" keeps its ".5" and becomes "Lead
    // 1.5.qrpd".
    auto name = chosen.hasFileExtension (extension) ? chosen.getFileNameWithoutExtension() : chosen.getFileName();
    // Blanks and periods may alternate, so they go one at a time: "Lead. ." ends as "Lead".
    while (name.isNotEmpty() && (name.endsWithChar (' ') || name.endsWithChar ('.')))
        name = name.dropLastCharacters (1);

    if (name.isEmpty())
        return { SaveTarget::emptyName, {}, name };
    // Saves to the fixed user default file, whichever folder was chosen in the dialog.
    if (name.equalsIgnoreCase ("User Default"))
        return { SaveTarget::userDefault, userDefaultFile(), name };
    if (name.equalsIgnoreCase ("Factory Default"))
        return { SaveTarget::reservedName, {}, name };

    const auto file = chosen.getParentDirectory().getChildFile (name + extension);
    // Typing "Lead." while "Lead.qrpd" exists gives nameTaken, whereas picking "Lead.qrpd" itself
    // compares equal and goes through as an overwrite.
    if (file != chosen && file.exists())
        return { SaveTarget::nameTaken, {}, name };
    return { SaveTarget::file, file, name };
}


juce::String PresetStore::loadFailedText (bool ja)
{
    return ja
        ? utf8 (u8"プリセットを読み込めませんでした。\n\nファイルが壊れているか、この製品のプリセットではありません。")
        : juce::String ("The preset could not be loaded.\n\nThe file is damaged or is not a preset for this product.");
}

juce::String PresetStore::saveFailedText (bool ja, const juce::File& file)
{
    if (ja)
        return utf8 (u8"プリセットを保存できませんでした。\n\n") + file.getFullPathName()
            + utf8 (u8"\n\nフォルダに書き込めるか、ウイルス対策ソフトやクラウド同期がファイルをロックしていないか確認し"
                    u8"てください。");

    return "Could not save the preset.\n\n" + file.getFullPathName()
        + "\n\nMake sure the folder is writable and that no other application (antivirus, cloud sync) is locking the "
          "file.";
}

juce::String PresetStore::emptyNameText (bool ja)
{
    return ja ? utf8 (u8"その名前ではプリセットを保存できません。\n\n末尾の空白とピリオドは取り除かれるため、名前が空に"
                      u8"なります。")
              : juce::String ("That name cannot be used for a preset.\n\nTrailing spaces and periods are removed, "
                              "which leaves the name empty.");
}

juce::String PresetStore::reservedNameText (bool ja)
{
    return ja ? utf8 (u8"その名前はメニューの組み込み項目 (Factory Default) 用に予約されています。")
              : juce::String ("That name is reserved for the built-in menu entry (Factory Default).");
}

// The dialog confirmed overwriting the file the user picked, not the cleaned-up name we would
// write to; an existing preset under that other name is never replaced without asking.
juce::String PresetStore::nameTakenText (bool ja, const juce::String& name)
{
    if (ja)
        return utf8 (u8"「") + name
            + utf8 (u8"」という名前のプリセットはすでにあります。\n\n"
                    u8"置き換えるにはダイアログで既存のファイルを選び、そうでなければ別の名前を付けてください。");

    return "A preset named \"" + name
        + "\" already exists.\n\n"
          "To replace it, choose the existing file in the dialog; otherwise use another name.";
}

const juce::StringArray& PresetStore::userDefaultPreservedIds()
{
    static const juce::StringArray list { ids::presetAB, ids::bypass };
    return list;
}

const juce::StringArray& PresetStore::presetPreservedIds()
{
    // Longer than the user default's list, because these presets come without the editor settings.
    static const juce::StringArray list { ids::oversample,    ids::micImpedance, ids::impMorph,
                                          ids::gpuProcessing, ids::presetAB,     ids::bypass };
    return list;
}

const juce::StringArray& PresetStore::factoryPreservedIds()
{
    // A factory reset also keeps mode, hybridMode and input, on top of the ids a normal preset
    // leaves alone.
    static const juce::StringArray list { ids::mode,          ids::hybridMode,   ids::oversample,
                                          ids::input,         ids::micImpedance, ids::impMorph,
                                          ids::gpuProcessing, ids::presetAB,     ids::bypass };
    return list;
}

void PresetStore::alignPreservedToCurrent (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& tree,
                                           const juce::StringArray& ids)
{
    for (const auto& id : ids)
    {
        // Ids the parameter layout doesn't know give a null pointer and are skipped.
        if (auto* raw = apvts.getRawParameterValue (id))
        {
            auto child = tree.getChildWithProperty (idKey, id);
            // A parameter missing from the tree is not added. The raw value is in the parameter's
            // own units, not normalised to 0..1, and the null argument keeps the change out of
            // undo.
            if (child.isValid())
                child.setProperty (valueKey, (double) raw->load(), nullptr);
        }
    }
}

} // namespace rindle
