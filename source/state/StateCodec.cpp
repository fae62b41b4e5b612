/*
 * Converts editor settings, mute flags, reference calibration, A/B slots and parameters to one
 * host state tree and back. The RINDLE_UI_SETTINGS list is expanded once per operation, so
 * loading, writing, stripping and session sharing all walk the same rows. Encoding adds to the
 * tree it is given; decoding builds a separate, cleaned result and changes no live member, so a
 * refused state has no effect. A process-wide record also carries session settings from one
 * instance to the next through captureSession and adoptSession.
 */
#include "state/StateCodec.h"

#include "params/ParamIds.h"
#include "state/SessionUi.h"
#include "state/StateXml.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qrui
{
SessionUiDefaults& sessionUi()
{
    // Built on first use, with initialisation that is thread-safe in C++, and kept until the
    // process ends.
    static SessionUiDefaults record;
    return record;
}
} // namespace qrui

namespace rindle::statecodec
{

namespace
{
namespace key
{
// The saved property name is the row's field name as text. Renaming a row therefore changes the
// key, and settings in older states would no longer be found.
#define RINDLE_UI_SETTING_KEY(type, name, def, lo, hi, read, shared) const juce::Identifier name (#name);
RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_KEY)
#undef RINDLE_UI_SETTING_KEY
const juce::Identifier refCalInDb ("refCalInDb"), muteFlags ("muteFlags"), abPresetNameA ("abPresetNameA"),
    abPresetNameB ("abPresetNameB"), abSlotA ("abSlotA"), abSlotB ("abSlotB"), param ("PARAM"), id ("id"),
    value ("value");
} // namespace key

// Longer slot names are cut to this many characters on reading, not refused.
constexpr int kMaxPresetNameLength = 512;
constexpr double kRefCalLimitDb = 36.0;

//==============================================================================================
// Reading editor settings and flags. A numeric property that is not a finite number leaves
// its member as it was.
bool readNumber (const juce::ValueTree& t, const juce::Identifier& k, double& out)
{
    // `out` is written only on success, so callers can tell a missing or non-finite value from a
    // real zero by the return value.
    if (! t.hasProperty (k))
        return false;
    const double v = varToDouble (t[k]);
    if (! std::isfinite (v))
        return false;
    out = v;
    return true;
}

bool readInt (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, int& out)
{
    double v = 0.0;
    if (! readNumber (t, k, v))
        return false;
    // The clamp happens in double, before the cast, because converting an out-of-range double to
    // int is undefined. With limits 0 and 100, 1e12 becomes 100 and 7.9 becomes 7.
    out = (int) juce::jlimit ((double) lo, (double) hi, v); // truncates like the framework's integer read
    return true;
}

/** The curve range snaps to the nearest of 3, 6, 12 and 18 dB; a tie goes to the smaller. */
int snapDbScale (int v)
{
    static const int candidates[] { 3, 6, 12, 18 };
    int best = candidates[0];
    // Distances use 64 bits, since v can be the smallest int and the subtraction would overflow in
    // 32.
    int64_t bestDistance = std::llabs ((int64_t) v - best);
    for (int c : candidates)
    {
        const int64_t d = std::llabs ((int64_t) v - c);
        // The strict comparison keeps the earlier, smaller candidate on a tie: 9 is 3 away from
        // both 6 and 12 and gives 6.
        if (d < bestDistance)
        {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

void loadBool (const juce::ValueTree& t, const juce::Identifier& k, std::atomic<bool>& member)
{
    // A missing property leaves the member alone, so states saved before a setting existed keep
    // its current value.
    if (t.hasProperty (k))
        member.exchange (varToBool (t[k]));
}

void loadInt (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, std::atomic<int>& member)
{
    int v = 0;
    if (readInt (t, k, lo, hi, v))
        member.exchange (v);
}

void loadSnappedDb (const juce::ValueTree& t, const juce::Identifier& k, std::atomic<int>& member)
{
    int v = 0;
    // Takes the full int range because the snap itself sets the limits: 1000 becomes 18 and -5
    // becomes 3.
    if (readInt (t, k, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
        member.exchange (snapDbScale (v));
}

// One editor setting read from a state by its rule (params/UiSettings.h).
void loadSetting (const juce::ValueTree& t, const juce::Identifier& k, int, int, uisettings::Read read,
                  std::atomic<bool>& member)
{
    // The member's type selects the overload; for a bool the two limits have no meaning and stay
    // unnamed.
    if (read != uisettings::notRead)
        loadBool (t, k, member);
}

void loadSetting (const juce::ValueTree& t, const juce::Identifier& k, int lo, int hi, uisettings::Read read,
                  std::atomic<int>& member)
{
    // Rows with another rule, such as notRead, fall through and keep their current value.
    if (read == uisettings::clamped)
        loadInt (t, k, lo, hi, member);
    else if (read == uisettings::snappedDb)
        loadSnappedDb (t, k, member);
}

} // namespace

void loadEditorSettings (const juce::ValueTree& tree, const EditorSettingsRefs& settings)
{
// `name` and `read` are macro parameters, so key::name and uisettings::read become the row's own
// key and rule.
#define RINDLE_UI_SETTING_LOAD(type, name, def, lo, hi, read, shared)                                                  \
 loadSetting (tree, key::name, lo, hi, uisettings::read, settings.name);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_LOAD)
#undef RINDLE_UI_SETTING_LOAD
}

void writeEditorSettings (juce::ValueTree& tree, const EditorSettingsRefs& settings)
{
#define RINDLE_UI_SETTING_WRITE(type, name, def, lo, hi, read, shared)                                                 \
 tree.setProperty (key::name, settings.name.load(), nullptr);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_WRITE)
#undef RINDLE_UI_SETTING_WRITE
}

void stripEditorSettings (juce::ValueTree& tree)
{
#define RINDLE_UI_SETTING_STRIP(type, name, def, lo, hi, read, shared) tree.removeProperty (key::name, nullptr);
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_STRIP)
#undef RINDLE_UI_SETTING_STRIP
}

// Handles this one setting alone, under the same key as the full list, for callers that don't load
// the others.
void loadImpMorphVariable (const juce::ValueTree& tree, std::atomic<bool>& member)
{
    loadBool (tree, key::impMorphVariable, member);
}

void writeImpMorphVariable (juce::ValueTree& tree, bool on) { tree.setProperty (key::impMorphVariable, on, nullptr); }

// Bit layout: 0 drive, 2 expansion, 3 clip drive, 4 to 11 band gains, 12 to 15 cuts, 16 lecf; bit
// 1 is unused here. Band 2, channel 1 lands on 4 + 2 * 2 + 1 = 9. The positions are stored in
// saved states, so they must stay fixed and match unpackMuteFlags.
uint32_t packMuteFlags (const MuteFlagRefs& f) noexcept
{
    uint32_t bits = 0;
    auto set = [&bits] (int bit, const std::atomic<bool>& flag)
    {
        if (flag.load())
            bits |= (1u << bit);
    };

    set (0, f.driveMute);
    set (2, f.expansionMute);
    set (3, f.clipDriveMute);
    for (int band = 0; band < 4; ++band)
        for (int ch = 0; ch < 2; ++ch)
            set (4 + band * 2 + ch, f.bandGainBypass[band][ch]);
    for (int cut = 0; cut < 2; ++cut)
        for (int ch = 0; ch < 2; ++ch)
            set (12 + cut * 2 + ch, f.cutMute[cut][ch]);
    set (16, f.lecfMute);
    return bits;
}

// Mirrors packMuteFlags bit for bit. Every flag is assigned, so a clear bit switches its flag off;
// bits outside the layout are ignored.
void unpackMuteFlags (uint32_t bits, const MuteFlagRefs& f) noexcept
{
    auto get = [bits] (int bit) { return (bits & (1u << bit)) != 0; };

    f.driveMute.exchange (get (0));
    f.expansionMute.exchange (get (2));
    f.clipDriveMute.exchange (get (3));
    for (int band = 0; band < 4; ++band)
        for (int ch = 0; ch < 2; ++ch)
            f.bandGainBypass[band][ch].exchange (get (4 + band * 2 + ch));
    for (int cut = 0; cut < 2; ++cut)
        for (int ch = 0; ch < 2; ++ch)
            f.cutMute[cut][ch].exchange (get (12 + cut * 2 + ch));
    f.lecfMute.exchange (get (16));
}

void captureSession (const EditorSettingsRefs& settings)
{
    auto& s = qrui::sessionUi();
// The condition is constant per row: settings not marked as session keep their defaults in the
// record.
#define RINDLE_UI_SETTING_CAPTURE(type, name, def, lo, hi, read, shared)                                               \
 if (uisettings::shared == uisettings::session)                                                                        \
  s.name.exchange (settings.name.load());
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_CAPTURE)
#undef RINDLE_UI_SETTING_CAPTURE
    s.valid.store (true);
}

void adoptSession (const EditorSettingsRefs& settings)
{
    const auto& s = qrui::sessionUi();
    // Before the first capture the record holds only defaults, and adopting those would overwrite
    // what the new instance has already loaded.
    if (! s.valid.load())
        return;

#define RINDLE_UI_SETTING_ADOPT(type, name, def, lo, hi, read, shared)                                                 \
 if (uisettings::shared == uisettings::session)                                                                        \
  settings.name.store (s.name.load());
    RINDLE_UI_SETTINGS (RINDLE_UI_SETTING_ADOPT)
#undef RINDLE_UI_SETTING_ADOPT
}

juce::ValueTree encodeHostState (juce::ValueTree state, const EditorSettingsRefs& settings, float refCalInDb,
                                 uint32_t muteFlags, const juce::ValueTree (&slots)[2], const juce::String (&names)[2])
{
    // `state` is a handle passed by value, so these writes reach the caller's own tree. The slot
    // trees must be separate objects without a parent, as each is moved beneath it.
    writeEditorSettings (state, settings);
    state.setProperty (key::refCalInDb, (double) refCalInDb, nullptr);
    // Stored as a signed int, since juce::var has no unsigned 32-bit type; decodeHostState casts
    // the same bit pattern back.
    state.setProperty (key::muteFlags, (int) muteFlags, nullptr);

    const juce::Identifier* slotKeys[] { &key::abSlotA, &key::abSlotB };
    for (int s = 0; s < 2; ++s)
    {
        // A slot that was never filled is left out and decodes as an invalid tree, which
        // AbSlots::restore treats as "keep the stored one".
        if (! slots[s].isValid())
            continue;
        // The slot tree has the same type as the root, so a named holder is what tells A from B.
        juce::ValueTree holder (*slotKeys[s]);
        holder.appendChild (slots[s], nullptr);
        state.appendChild (holder, nullptr);
    }

    state.setProperty (key::abPresetNameA, names[0], nullptr);
    state.setProperty (key::abPresetNameB, names[1], nullptr);
    return state;
}

std::optional<DecodedHostState> decodeHostState (const juce::AudioProcessorValueTreeState& apvts, const void* data,
                                                 int sizeInBytes)
{
    auto xml = unwrapStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameterTreeType().toString()))
        return std::nullopt;

    DecodedHostState d;
    d.source = juce::ValueTree::fromXml (*xml);
    xml.reset();
    if (! d.source.isValid())
        return std::nullopt;
    const auto& tree = d.source;

    double refCal = 0.0;
    // Non-finite values were already rejected by readNumber, so the limit only has to deal with
    // real numbers: 50 becomes 36.
    if (readNumber (tree, key::refCalInDb, refCal))
        d.refCalInDb = (float) juce::jlimit (-kRefCalLimitDb, kRefCalLimitDb, refCal);

    int flags = 0;
    // The full int range is allowed because this is a bit pattern, where a set top bit reads as a
    // negative number.
    if (readInt (tree, key::muteFlags, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), flags))
        d.muteFlags = (uint32_t) flags;

    // Slot trees: only a parameter tree is ever taken, cleaned like the live state, so a bad
    // slot can never change the tree's type and make the next saved project unreadable.
    const juce::Identifier* slotKeys[] { &key::abSlotA, &key::abSlotB };
    for (int s = 0; s < 2; ++s)
    {
        const auto holder = tree.getChildWithName (*slotKeys[s]);
        if (holder.isValid() && holder.getNumChildren() > 0 && holder.getChild (0).getType() == parameterTreeType())
            d.slotTrees[s] = sanitisedParameterTree (apvts, holder.getChild (0));
    }

    const juce::Identifier* nameKeys[] { &key::abPresetNameA, &key::abPresetNameB };
    // An absent name leaves the entry untouched, which keeps it distinct from a name saved as
    // empty.
    for (int s = 0; s < 2; ++s)
        if (tree.hasProperty (*nameKeys[s]))
            d.names[s] = tree[*nameKeys[s]].toString().substring (0, kMaxPresetNameLength);

    // The parameters: known PARAM children only, each value finite and in range. Editor
    // settings, flags, slot elements and names are not carried into the live tree.
    d.parameters = sanitisedParameterTree (apvts, tree);
    // The settings remain readable in d.source, where loadEditorSettings can still take them from.
    stripEditorSettings (d.parameters);

    // The active slot follows the state's own presetAB. A state without it makes slot A active
    // and says so in the parameter too, so the switch and the slot never disagree.
    auto abChild = d.parameters.getChildWithProperty (key::id, ids::presetAB.text);
    if (! abChild.isValid())
    {
        abChild = juce::ValueTree (key::param);
        abChild.setProperty (key::id, ids::presetAB.text, nullptr);
        abChild.setProperty (key::value, 0.0, nullptr);
        d.parameters.appendChild (abChild, nullptr);
    }
    // The result is strictly 0 or 1, as the two-element slot arrays require; a value such as 0.4
    // selects A and 1.0 selects B.
    d.activeSlot = varToDouble (abChild.getProperty (key::value, 0.0)) > 0.5 ? 1 : 0;
    return d;
}

} // namespace rindle::statecodec
