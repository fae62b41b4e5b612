// The processor's side of the host state, presets, the user default and the A/B slots: the
// locking and the order in which a read state is applied. What is written and how it is read
// lives in state/ (StateCodec, PresetStore, AbSlots); the dialogs in ui/PresetDialogs.
#include "processor/PluginProcessor.h"

#include "state/StateCodec.h"
#include "ui/PresetDialogs.h"

namespace rindle
{

// Each entry of the RINDLE_UI_SETTINGS list expands to its name and a comma, so the list alone
// decides which members are bound and in what order. That order has to match the fields of
// EditorSettingsRefs.
EditorSettingsRefs TamselProcessor::editorSettings() noexcept
{
#define RINDLE_UI_SETTING_REF(type, name, def, lo, hi, read, shared) name,
    return { RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_REF) };
#undef RINDLE_UI_SETTING_REF
}

// Saving packs these references and a restore unpacks into them. The braces bind by position, so
// the order must follow the fields of MuteFlagRefs.
MuteFlagRefs TamselProcessor::muteFlags() noexcept
{
    return { driveMute, expansionMute, clipDriveMute, lecfMute, bandGainBypass, cutMute };
}

//==================================================================================================
// Plug-in state.
//==================================================================================================
void TamselProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Never half of an A/B switch or of a restore running on another thread.
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    // Copying a ValueTree object only shares its data, so live is made with createCopy: the slots
    // get a tree that is independent of the one handed to the encoder.
    auto state = apvts.copyState();
    const auto live = state.createCopy();

    juce::ValueTree slots[2];
    juce::String names[2];
    abSlots.snapshot (live, slots, names);

    state = statecodec::encodeHostState (state, editorSettings(), refCalInDb.load(),
                                         statecodec::packMuteFlags (muteFlags()), slots, names);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TamselProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The restore is one event for the host, from its first step: work that changes parameters
    // or slots and was asked for before it (an A/B switch, the clipper drive following the trim)
    // is dropped, whatever thread delivers the restore and whatever thread serves that work; the
    // reactions the restore itself triggers leave parameters and slots to it. A blob that does
    // not decode is no restore at all: it changes nothing, so that work still stands.
    restoresWaiting.fetch_add (1);
    // The counter is raised before this lock and lowered once it is held, so other threads can see
    // a restore that is still waiting its turn.
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    restoresWaiting.fetch_sub (1);

    auto decoded = statecodec::decodeHostState (apvts, data, sizeInBytes);
    if (! decoded)
        return;
    pendingWork.take (PendingWork::PresetAB | PendingWork::UnityToClip);

    statecodec::loadEditorSettings (decoded->source, editorSettings());
    statecodec::loadImpMorphVariable (decoded->source, impMorphVariable);
    // Restored before updateInputGainTarget runs below. A state without the value keeps the
    // current calibration.
    if (decoded->refCalInDb)
        refCalInDb.exchange (*decoded->refCalInDb);
    if (decoded->muteFlags)
        statecodec::unpackMuteFlags (*decoded->muteFlags, muteFlags());

    // Marks this thread as the one restoring. The lock is recursive, so a restore may nest on the
    // same thread: the inner exchange returns this same id, the inner guard puts it back, and only
    // the outer guard returns to the value from before.
    const auto previousRestorer = restoringThread.exchange (std::this_thread::get_id());
    struct RestoreEnds
    {
        std::atomic<std::thread::id>& who;
        std::thread::id previous;
        // Locals are destroyed in reverse order, so the previous id is back before stateGuard
        // releases the lock.
        ~RestoreEnds() { who.store (previous); }
    } restoreEnds { restoringThread, previousRestorer };

    // A null pointer stands for a name the state does not carry. The others point into decoded, so
    // they are valid only as long as it lives.
    const juce::String* const names[2] { decoded->names[0] ? &*decoded->names[0] : nullptr,
                                         decoded->names[1] ? &*decoded->names[1] : nullptr };
    abSlots.restore (decoded->slotTrees, names, decoded->activeSlot);

    ++stateGeneration;

    apvts.replaceState (decoded->parameters);

    // Has to follow both the calibration value and replaceState, or the gain would be worked out
    // from a mix of old and new settings.
    updateInputGainTarget();
    refreshAllEQ();

    // Copies the parameters back after the replacement, so the slot holds what is live now and not
    // merely the tree that was read.
    abSlots.storeActive (apvts.copyState());

    // Raised last, so that the switch it asks for finds parameters, slots and calibration already
    // in place.
    switchPending.store (true);
}

//==================================================================================================
// Presets.
//==================================================================================================
juce::File TamselProcessor::getUserPresetDirectory() const { return PresetStore::userPresetDirectory(); }

// A file that cannot be read reaches applyPreset as an empty optional, which is where the warning
// and the false result come from.
bool TamselProcessor::loadPresetFromPath (const juce::File& file, bool applySessionUi, bool showWarnings)
{
    return applyPreset (presetStore.read (file), applySessionUi, showWarnings);
}

bool TamselProcessor::loadPresetFromMemory (const void* data, size_t numBytes, bool applySessionUi, bool showWarnings)
{
    return applyPreset (presetStore.decode (data, numBytes), applySessionUi, showWarnings);
}

bool TamselProcessor::applyPreset (std::optional<PresetStore::Decoded> preset, bool applySessionUi, bool showWarnings)
{
    if (! preset)
    {
        if (showWarnings)
            showPresetWarning (PresetStore::loadFailedText (uiLanguageJa.load()));
        return false;
    }

    // Names the parameters whose current values win over those in the preset. The user default has
    // a list of its own because it also brings back the editor settings.
    const auto& preserved = applySessionUi ? PresetStore::userDefaultPreservedIds() : PresetStore::presetPreservedIds();

    if (applySessionUi)
        statecodec::loadEditorSettings (preset->source, editorSettings());

    // Read for both kinds of preset, because wantedEngines consults this flag and it is not among
    // the parameters that replaceState sets.
    statecodec::loadImpMorphVariable (preset->source, impMorphVariable);

    auto& clean = preset->parameters;
    // Left in, these settings would enter the parameter tree with replaceState and then travel on
    // with every later copyState, into slots and saved presets.
    statecodec::stripEditorSettings (clean);
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    ++stateGeneration;
    // Writes the live values of the preserved parameters into the preset's tree, so it must come
    // before replaceState. If a preserved parameter is 0 now and -3 in the preset, it stays 0.
    PresetStore::alignPreservedToCurrent (apvts, clean, preserved);
    apvts.replaceState (clean);
    refreshAllEQ();
    switchPending.store (true);
    return true;
}

void TamselProcessor::savePresetToFile()
{
    const auto folder = getUserPresetDirectory();
    folder.createDirectory();
    // The callback holds a bare this, so the alive flag goes along with it.
    presetdialogs::launchSave (folder, alive, [this] (const juce::File& chosen) { handleSavePresetChoice (chosen); });
}

bool TamselProcessor::handleSavePresetChoice (const juce::File& chosen)
{
    // The state is copied once a file is chosen, not when the dialog opens, so the preset holds
    // the parameters as they are at that moment.
    auto state = apvts.copyState();
    statecodec::writeImpMorphVariable (state, impMorphVariable.load());
    auto xml = state.createXml();
    // An empty File, as a cancelled chooser gives, ends here without a warning.
    if (xml == nullptr || chosen == juce::File())
        return false;

    const bool ja = uiLanguageJa.load();
    const auto choice = PresetStore::resolveSaveChoice (chosen);
    switch (choice.kind)
    {
        case PresetStore::SaveTarget::emptyName:
            showPresetWarning (PresetStore::emptyNameText (ja));
            return false;
        // saveUserDefault copies the state again and adds the editor settings, so the XML built
        // above is not used on this path.
        case PresetStore::SaveTarget::userDefault:
            return saveUserDefault (true);
        case PresetStore::SaveTarget::reservedName:
            showPresetWarning (PresetStore::reservedNameText (ja));
            return false;
        case PresetStore::SaveTarget::nameTaken:
            showPresetWarning (PresetStore::nameTakenText (ja, choice.name));
            return false;
        case PresetStore::SaveTarget::file:
            break;
    }

    // Writes to the resolved target, which need not be the path the user chose.
    if (! writePresetOrWarn (*xml, choice.target, ja, true))
        return false;

    presetListDirty.store (true);
    return true;
}

void TamselProcessor::loadPresetFromFile()
{
    auto folder = getUserPresetDirectory();
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    presetdialogs::launchLoad (folder, alive,
                               [this] (const juce::File& file)
                               {
                                   // Editor settings stay as they are when a preset is loaded by
                                   // hand, and a failure is shown.
                                   if (file != juce::File())
                                       loadPresetFromPath (file, false, true);
                               });
}

bool TamselProcessor::writePresetOrWarn (const juce::XmlElement& xml, const juce::File& file, bool japanese,
                                         bool showWarning)
{
    if (PresetStore::writeAtomically (xml, file))
        return true;

    if (showWarning)
        showPresetWarning (PresetStore::saveFailedText (japanese, file));
    return false;
}

void TamselProcessor::loadUserDefaultIfExists()
{
    abSlots.setCurrentPresetId (PresetStore::userDefaultId);

    const auto file = PresetStore::userDefaultFile();
    // Both branches are silent. The test is whether the file exists, not whether it loads, so an
    // unreadable default is left on disk and not overwritten; only a missing one is created from
    // the current state.
    if (file.exists())
        loadPresetFromPath (file, true, false);
    else
        saveUserDefault (false);
}

bool TamselProcessor::saveUserDefault (bool showWarnings)
{
    auto state = apvts.copyState();
    statecodec::writeEditorSettings (state, editorSettings());

    auto xml = state.createXml();
    if (xml == nullptr)
        return false;

    return writePresetOrWarn (*xml, PresetStore::userDefaultFile(), uiLanguageJa.load(), showWarnings);
}

void TamselProcessor::applyFactoryPreset (const std::vector<std::pair<juce::String, float>>& values)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    ++stateGeneration;

    // First everything outside the preserved list goes to its default, so a factory preset need
    // list only what differs. getDefaultValue and setValueNotifyingHost both use the normalised 0
    // to 1 range.
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! PresetStore::factoryPreservedIds().contains (ranged->getParameterID()))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    // These are plain values, not normalised ones. They are not checked against the preserved
    // list, so a preset that names a preserved parameter does change it.
    for (const auto& [id, plain] : values)
        setPlainValueNotifyingHost (id, plain);

    refreshAllEQ();
    switchPending.store (true);
}

//==================================================================================================
// A/B slots.
//==================================================================================================
void TamselProcessor::replaceStateKeepingSession (const juce::ValueTree& slot)
{
    // replaceState adopts the tree it is given, so without this copy later parameter changes would
    // be written into the slot itself.
    auto copy = slot.createCopy();
    PresetStore::alignPreservedToCurrent (apvts, copy, PresetStore::presetPreservedIds());
    apvts.replaceState (copy);
}

void TamselProcessor::switchPreset (bool toB)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    const uint8_t target = toB ? 1 : 0;
    // The lock does not stop this thread from coming back in, for instance through a listener of
    // the A/B parameter; the flag does. It is tested second, so a call for the current slot
    // returns without setting it.
    if (target == currentAbSlot.load() || switchingPreset.exchange (true))
        return;

    struct Restore
    {
        std::atomic<bool>& flag;
        // Built only after the flag was won, so a nested call that returned early cannot clear it
        // for the outer one.
        ~Restore() { flag.store (false); }
    } restore { switchingPreset };

    // Hands over the state being left and gets back the one to apply. An invalid tree leaves the
    // parameters alone, yet the A/B control and preset id below still move to the target slot.
    const auto entered = abSlots.enter (target, apvts.copyState());

    if (entered.isValid())
    {
        ++stateGeneration;
        replaceStateKeepingSession (entered);
        refreshAllEQ();
    }

    // Set after the state is replaced, so the control shows the slot entered whatever value the
    // slot's tree carried.
    if (auto* ab = apvts.getParameter (ids::presetAB))
        ab->setValueNotifyingHost (toB ? 1.0f : 0.0f);

    currentPresetId.store (abPresetIds[target].load());

    if (entered.isValid())
        switchPending.store (true);
}

void TamselProcessor::copyPresetAToB() { copyPresetSlot (0, 1); }
void TamselProcessor::copyPresetBToA() { copyPresetSlot (1, 0); }

void TamselProcessor::copyPresetSlot (int from, int to)
{
    const std::lock_guard<std::recursive_mutex> stateGuard (stateLock);
    const auto toApply = abSlots.copy (from, to, apvts.copyState());

    // A valid tree means the live parameters must follow the copy, with the same steps as in
    // switchPreset; otherwise they are untouched and no switch is raised.
    if (toApply.isValid())
    {
        ++stateGeneration;
        replaceStateKeepingSession (toApply);
        refreshAllEQ();
        switchPending.store (true);
    }
}

juce::String TamselProcessor::getAbPresetName (int slot) const { return abSlots.getName (slot); }
void TamselProcessor::setAbPresetName (int slot, const juce::String& name) { abSlots.setName (slot, name); }
juce::ValueTree TamselProcessor::getAbSlotState (int slot) const { return abSlots.getState (slot); }

//==================================================================================================
// Editor settings shared within the process.
//==================================================================================================
void TamselProcessor::captureSessionUi() { statecodec::captureSession (editorSettings()); }
void TamselProcessor::adoptSessionUi() { statecodec::adoptSession (editorSettings()); }

//==================================================================================================
void TamselProcessor::showPresetWarning (const juce::String& message)
{
    // A handler that is set takes the message in place of the dialog.
    if (onPresetWarning != nullptr)
        onPresetWarning (message);
    else
        presetdialogs::showWarning (message);
}

} // namespace rindle
