// Host state: what getStateInformation writes, what setStateInformation accepts, and that
// damaged or hostile states never change or break an instance.
#include <gtest/gtest.h>

#include "state/SessionUi.h"
#include "state/StateXml.h"
#include "processor/PluginProcessor.h"
#include "ProcessorInternals.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

using rindle::test::ProcessorInternals;

namespace
{
using Proc = rindle::TamselProcessor;

// Resets what outlives an instance: the stored files, and the settings shared by instances within
// this process. An instance built after this call starts from the built-in defaults, which the
// clamping test below relies on.
void clearUserFolder()
{
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorrel")
        .deleteRecursively();
    // These settings live in memory, so deleting the folder alone would leave them for the next
    // instance.
    qrui::sessionUi().valid.store (false);
}

juce::MemoryBlock stateOf (Proc& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (Proc& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

/** Wraps XML text the way the framework's state wrapper does. */
juce::MemoryBlock wrapText (const juce::String& text)
{
    // Layout: a 4-byte marker, a 4-byte length, the UTF-8 text and one zero byte. The length
    // counts neither the 8 header bytes nor the closing zero. Tests below that patch single bytes
    // or words depend on the text starting at offset 8.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

// Reads the value in the parameter's own units, not the 0 to 1 form. The id must name an existing
// parameter, because the returned pointer is used unchecked.
float plain (Proc& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Takes a value in the parameter's own units, converts it to 0 to 1 and sets it as a host or
// editor would, so listeners run too. Work that hangs on a parameter, such as a slot switch on
// presetAB, is therefore triggered by this call.
void setPlain (Proc& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

/** Every parameter of two instances has the same plain value. */
void expectSameParameters (Proc& a, Proc& b)
{
    for (auto* prm : a.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (prm)->getParameterID();
        const float va = a.apvts.getRawParameterValue (id)->load();
        const float vb = b.apvts.getRawParameterValue (id)->load();
        // The tolerance grows with the value: 1e-5 for anything up to 1 in size, but 0.2 for a
        // value of 20000. A fixed one would be too strict for large values after their trip
        // through text.
        EXPECT_NEAR (va, vb, 1e-5f * juce::jmax (1.0f, std::abs (va))) << id;
    }
}

/** Everything else of an instance that a state carries, as text, so that two instances
    compare in one assertion and a difference is readable. */
juce::String fingerprint (Proc& p)
{
    // Parameter values are not part of this text, except those inside the inactive slot's tree. A
    // test that needs the live parameters compared must do so separately, as the round trip does
    // with expectSameParameters.
    juce::String s;
    s << "scale=" << p.uiScalePercent.load() << " curve=" << (int) p.uiEqCurveExpanded.load()
      << " knobs=" << (int) p.uiEqKnobVisible.load() << " ja=" << (int) p.uiLanguageJa.load()
      << " help=" << (int) p.uiHelpMode.load() << " peak=" << (int) p.uiPeakMode.load()
      << " fft=" << (int) p.uiFftEnabled.load() << " size=" << p.uiFftSize.load() << " oct=" << p.uiOctCorr.load()
      << " db=" << p.uiDbScale.load() << " cycle=" << p.uiFftViewCycle.load()
      << " ewb=" << (int) p.editWhileBypassed.load() << " morph=" << (int) p.impMorphVariable.load()
      << " refcal=" << juce::String (p.refCalInDb.load(), 4) << " flags=";
    // The flags are written as bare digits without separators, so a flag is identified by its
    // position alone and the order of these loops must be the same for both texts compared.
    for (auto* f : { &p.driveMute, &p.expansionMute, &p.clipDriveMute, &p.lecfMute })
        s << (int) f->load();
    for (auto& band : p.bandGainBypass)
        for (auto& f : band)
            s << (int) f.load();
    for (auto& cut : p.cutMute)
        for (auto& f : cut)
            s << (int) f.load();
    // The slots are numbered 0 and 1, so 1 - active is the other one. Only that slot's tree goes
    // into the text, and an empty slot reads "none" so that it differs from a stored tree.
    const int active = p.currentAbSlot.load();
    s << " slot=" << active << " names=" << p.getAbPresetName (0) << "/" << p.getAbPresetName (1);
    // The active slot's stored tree is refreshed from the live values whenever it matters.
    const auto other = ProcessorInternals::getAbSlotState (p, 1 - active);
    s << " other="
      << (other.isValid() ? other.toXmlString (juce::XmlElement::TextFormat().singleLine()) : juce::String ("none"));
    return s;
}

struct StateTest : ::testing::Test
{
    StateTest() { clearUserFolder(); }
    // Leave no user default or session settings behind for tests that run later in this process.
    ~StateTest() override
    {
        // Members are destroyed after this body has run, so the instance is released by hand
        // first. Otherwise anything it stored while being destroyed would come after the cleanup.
        proc.reset();
        clearUserFolder();
    }
    std::unique_ptr<Proc> proc = std::make_unique<Proc>();
};
} // namespace

//==================================================================================================
TEST_F (StateTest, EverythingSurvivesARoundTripIntoANewInstance)
{
    auto& p = *proc;

    // Slot A holds an older sound, slot B is active with the live one.
    setPlain (p, "lfGain", -7.0f);
    p.setAbPresetName (0, "Older");
    // Switching to B stores the live values, lfGain -7 among them, in slot A. The changes that
    // follow then belong to slot B.
    p.switchPreset (true);
    // The name mixes non-ASCII letters with quotes and the characters XML must escape, so a fault
    // in either the encoding or the escaping shows up in the fingerprint comparison.
    p.setAbPresetName (1, juce::String::fromUTF8 (u8"Warm \u6696\u304b\u3044 \"quoted\" <&>"));

    int i = 0;
    for (auto* prm : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        const auto id = r->getParameterID();
        // presetAB belongs to the slot switch; unityToClip would rewrite clipperDrive on load.
        if (id == "presetAB" || id == "unityToClip")
            continue;
        // Gives neighbouring parameters different normalised values from 0 up to but not including
        // 1: the first gets 0.187, the second 0.324, and the seventh wraps from 1.009 to 0.009.
        // Two parameters swapped on the way would thus be noticed.
        r->setValueNotifyingHost (std::fmod (0.137f * (float) ++i + 0.05f, 1.0f));
    }

    // The values have to be ones that loading accepts unchanged, or the clamping would make the
    // fingerprints differ: 150 lies within 75 to 200, and 18 is one of the decibel steps. Both
    // also differ from their defaults of 100 and 12, so a lost setting is visible.
    p.uiScalePercent = 150;
    p.uiEqCurveExpanded = true;
    p.uiEqKnobVisible = false;
    p.uiLanguageJa = true;
    p.uiHelpMode = true;
    p.uiPeakMode = true;
    p.uiFftEnabled = false;
    p.uiFftSize = 2;
    p.uiOctCorr = 0;
    p.uiDbScale = 18;
    p.uiFftViewCycle = 2;
    p.editWhileBypassed = true;
    p.impMorphVariable = true;
    p.refCalInDb = -4.25f;
    p.driveMute = true;
    p.clipDriveMute = true;
    p.bandGainBypass[2][1] = true;
    p.cutMute[1][0] = true;
    p.lecfMute = true;

    const auto blob = stateOf (p);

    // Cleared between saving and building the second instance, so that whatever it ends up with
    // can have come only from the blob and not from user defaults or session settings.
    clearUserFolder();
    Proc restored;
    load (restored, blob);

    expectSameParameters (restored, p);
    EXPECT_EQ (fingerprint (restored), fingerprint (p));
    // The loop above skipped presetAB, so its 1 comes from the switch to slot B.
    EXPECT_FLOAT_EQ (plain (restored, "presetAB"), 1.0f);

    // Slot A kept the older sound and returns with it.
    restored.switchPreset (false);
    EXPECT_NEAR (plain (restored, "lfGain"), -7.0f, 1e-4f);
    EXPECT_EQ (restored.getAbPresetName (0), "Older");
}

TEST_F (StateTest, WrittenStateHasTheDocumentedShape)
{
    // Pins the written form itself, including the order of attributes and children. A round trip
    // alone would not notice a change made to the writer and the reader together.
    auto& p = *proc;
    p.driveMute = true;
    p.cutMute[1][1] = true; // bit 15
    p.refCalInDb = 1.5f;
    setPlain (p, "hmfGain", 3.0f);
    p.switchPreset (true); // slot A stored with hmfGain 3
    setPlain (p, "hmfGain", -5.0f);

    const auto blob = stateOf (p);
    // Decoded with the framework's own function rather than the plug-in's reader, so the check
    // does not depend on the code that loads states.
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));

    const char* expectedAttributes[] = { "uiScalePercent",   "uiEqCurveExpanded", "uiEqKnobVisible",
                                         "uiLanguageJa",     "uiHelpMode",        "uiPeakMode",
                                         "uiFftEnabled",     "uiFftSize",         "uiOctCorr",
                                         "uiDbScale",        "uiFftViewCycle",    "editWhileBypassed",
                                         "impMorphVariable", "refCalInDb",        "muteFlags",
                                         "abPresetNameA",    "abPresetNameB" };
    // An assertion that ends the test, because the loop below indexes the expected names by the
    // actual attribute count and would run past the array if there were more.
    ASSERT_EQ (xml->getNumAttributes(), (int) std::size (expectedAttributes));
    for (int a = 0; a < xml->getNumAttributes(); ++a)
        EXPECT_EQ (xml->getAttributeName (a), juce::String (expectedAttributes[a]));

    // Bit 0 is driveMute and bit 15 is cutMute[1][1], which gives 1 + 32768 = 32769.
    EXPECT_EQ (xml->getIntAttribute ("muteFlags"), (1 << 0) | (1 << 15));
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("refCalInDb"), 1.5);

    // 60 PARAM children, then slot A, then slot B holding the live values.
    ASSERT_EQ (xml->getNumChildElements(), 62);
    for (int c = 0; c < 60; ++c)
        EXPECT_TRUE (xml->getChildElement (c)->hasTagName ("PARAM"));
    auto* slotA = xml->getChildElement (60);
    auto* slotB = xml->getChildElement (61);
    ASSERT_TRUE (slotA->hasTagName ("abSlotA"));
    ASSERT_TRUE (slotB->hasTagName ("abSlotB"));

    // A slot element wraps a whole Parameters tree, so the lookup goes one level down before
    // searching by id. If the tree or the parameter is missing the result is NaN, which fails
    // EXPECT_NEAR whatever value is expected.
    auto valueIn = [] (const juce::XmlElement* slot, const char* id)
    {
        auto* tree = slot->getChildByName ("Parameters");
        auto* e = tree != nullptr ? tree->getChildByAttribute ("id", id) : nullptr;
        return e != nullptr ? e->getDoubleAttribute ("value") : std::nan ("");
    };
    EXPECT_NEAR (valueIn (slotA, "hmfGain"), 3.0, 1e-4);
    EXPECT_NEAR (valueIn (slotB, "hmfGain"), -5.0, 1e-4);
}

TEST_F (StateTest, AFreshInstanceWritesOnlyTheActiveSlot)
{
    // Slot A is active at the start and takes the live values when the state is written. Slot B
    // has never been stored, so its element is left out, while its name is still written.
    const auto blob = stateOf (*proc);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByName ("abSlotA"), nullptr);
    EXPECT_EQ (xml->getChildByName ("abSlotB"), nullptr);
    // The fallback text separates an attribute that is present but empty from one that is absent:
    // the latter would read "missing".
    EXPECT_EQ (xml->getStringAttribute ("abPresetNameB", "missing"), "");
}

TEST_F (StateTest, HandWrittenStateLoads)
{
    auto& p = *proc;
    // muteFlags 20 is 16 + 4, so bits 4 and 2 are set. presetAB 1 makes slot B active although the
    // text has no abSlotB; that slot is filled from the live values instead. Settings the text
    // leaves out are not checked here.
    const juce::String text =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<Parameters uiScalePercent="125" uiLanguageJa="1" uiDbScale="6" muteFlags="20" refCalInDb="-2.5")"
        R"( abPresetNameA="Vox" abPresetNameB="Drums">)"
        R"(<PARAM id="lfGain" value="4.5"/><PARAM id="eqVersion" value="2"/><PARAM id="presetAB" value="1"/>)"
        R"(<abSlotA><Parameters><PARAM id="lfGain" value="-3"/></Parameters></abSlotA>)"
        R"(</Parameters>)";

    // Remembered so that the check below can require exactly one step: a restore counts as a
    // single event, however many parameters it changes.
    const int generation = p.stateGeneration.load();
    load (p, wrapText (text));

    EXPECT_NEAR (plain (p, "lfGain"), 4.5f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, "eqVersion"), 2.0f);
    EXPECT_EQ (p.uiScalePercent.load(), 125);
    EXPECT_TRUE (p.uiLanguageJa.load());
    EXPECT_EQ (p.uiDbScale.load(), 6);
    EXPECT_FLOAT_EQ (p.refCalInDb.load(), -2.5f);
    EXPECT_TRUE (p.expansionMute.load());        // bit 2
    EXPECT_TRUE (p.bandGainBypass[0][0].load()); // bit 4
    EXPECT_FALSE (p.driveMute.load());
    EXPECT_EQ (p.getAbPresetName (0), "Vox");
    EXPECT_EQ (p.getAbPresetName (1), "Drums");
    EXPECT_EQ ((int) p.currentAbSlot.load(), 1);
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);
    EXPECT_TRUE (p.switchPending.load());

    // The active slot holds the live values; slot A the state's.
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 1).getChildWithProperty ("id", "lfGain")["value"], 4.5,
                 1e-4);
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 0).getChildWithProperty ("id", "lfGain")["value"],
                 -3.0, 1e-4);

    // Nothing but the parameters reaches the live tree.
    const auto live = p.apvts.copyState();
    // The editor settings and slot names arrive as attributes of the root and the slots as its
    // children. They have to be taken out before the tree goes live, or they would show up here as
    // properties and extra children.
    EXPECT_EQ (live.getNumProperties(), 0);
    // The text names three parameters, yet the tree keeps its full set of 60.
    EXPECT_EQ (live.getNumChildren(), 60);
    for (const auto& child : live)
        EXPECT_EQ (child.getType().toString(), "PARAM");
}

TEST_F (StateTest, EditorValuesAreClampedAndSnapped)
{
    struct Case
    {
        const char* key;
        const char* text;
        // A pointer to member rather than to an object, since each case builds its own instance
        // and the table exists before any of them.
        std::atomic<int> Proc::*member;
        int expected;
    };
    // The scale is only clamped to 75 to 200, so 133 stays. uiDbScale goes to the nearest of 3, 6,
    // 12 and 18, and a tie goes to the lower step: 9 gives 6 and 15 gives 12, while 5 is nearer to
    // 6 than to 3. The most negative int and 1e300 check that neither the distance nor the
    // conversion to int overflows.
    const Case cases[] = {
        { "uiScalePercent", "50", &Proc::uiScalePercent, 75 },
        { "uiScalePercent", "250", &Proc::uiScalePercent, 200 },
        { "uiScalePercent", "133", &Proc::uiScalePercent, 133 },
        { "uiFftSize", "7", &Proc::uiFftSize, 2 },
        { "uiFftSize", "-3", &Proc::uiFftSize, 0 },
        { "uiOctCorr", "9", &Proc::uiOctCorr, 2 },
        { "uiFftViewCycle", "-1", &Proc::uiFftViewCycle, 0 },
        { "uiDbScale", "9", &Proc::uiDbScale, 6 },
        { "uiDbScale", "15", &Proc::uiDbScale, 12 },
        { "uiDbScale", "0", &Proc::uiDbScale, 3 },
        { "uiDbScale", "24", &Proc::uiDbScale, 18 },
        { "uiDbScale", "4", &Proc::uiDbScale, 3 },
        { "uiDbScale", "5", &Proc::uiDbScale, 6 },
        { "uiDbScale", "-2147483648", &Proc::uiDbScale, 3 },
        { "uiDbScale", "1e300", &Proc::uiDbScale, 18 },
        // Not a number: the setting stays as it was (defaults 100 and 12).
        { "uiScalePercent", "nan", &Proc::uiScalePercent, 100 },
        { "uiDbScale", "inf", &Proc::uiDbScale, 12 },
    };

    for (const auto& c : cases)
    {
        // A fresh start for each case, because the last two expect the defaults and would fail if
        // a setting from an earlier case carried over.
        clearUserFolder();
        Proc p;
        load (p, wrapText (juce::String ("<Parameters ") + c.key + "=\"" + c.text + "\"/>"));
        EXPECT_EQ ((p.*(c.member)).load(), c.expected) << c.key << "=" << c.text;
    }
}

TEST_F (StateTest, MuteFlagsMapBitByBitAndBitOneIsIgnored)
{
    auto& p = *proc;
    // The array index is the bit number in muteFlags. Saved states depend on this assignment, so a
    // flag may not move to another bit. Bit 1 has no flag, hence the null entry.
    std::atomic<bool>* byBit[17] = { &p.driveMute,
                                     nullptr,
                                     &p.expansionMute,
                                     &p.clipDriveMute,
                                     &p.bandGainBypass[0][0],
                                     &p.bandGainBypass[0][1],
                                     &p.bandGainBypass[1][0],
                                     &p.bandGainBypass[1][1],
                                     &p.bandGainBypass[2][0],
                                     &p.bandGainBypass[2][1],
                                     &p.bandGainBypass[3][0],
                                     &p.bandGainBypass[3][1],
                                     &p.cutMute[0][0],
                                     &p.cutMute[0][1],
                                     &p.cutMute[1][0],
                                     &p.cutMute[1][1],
                                     &p.lecfMute };

    for (int bit = 0; bit < 17; ++bit)
    {
        // The same instance takes the states one after another without a reset. When muteFlags is
        // present it sets the whole group, so the flag from the previous round must go off again.
        load (p, wrapText ("<Parameters muteFlags=\"" + juce::String (1 << bit) + "\"/>"));
        for (int other = 0; other < 17; ++other)
        {
            if (byBit[other] != nullptr)
            {
                // For bit 1 no entry equals the loaded bit, so this requires each flag to be off.
                EXPECT_EQ (byBit[other]->load(), other == bit) << "bit " << bit << ", flag " << other;
            }
        }
    }

    // With the 17 low bits set, 0x1ffff, saving gives 0x1fffd: bit 1 has nowhere to be kept and is
    // missing from the next state.
    load (p, wrapText ("<Parameters muteFlags=\"" + juce::String (0x1ffff) + "\"/>"));
    const auto blob = stateOf (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (xml->getIntAttribute ("muteFlags"), 0x1fffd);
}

TEST_F (StateTest, AbsentSettingsAndSlotsKeepWhatTheInstanceHad)
{
    auto& p = *proc;
    // Values other than the defaults, so that "kept" can be told apart from "reset" after the
    // load.
    p.uiScalePercent = 180;
    p.uiLanguageJa = true;
    p.refCalInDb = 3.0f;
    p.lecfMute = true;
    setPlain (p, "hfGain", 6.0f);
    p.switchPreset (true); // slot A = hfGain 6
    setPlain (p, "hfGain", -6.0f);
    p.switchPreset (false); // slot B = hfGain -6, back on A
    p.setAbPresetName (1, "Kept");

    // Slot A only, with presetAB absent: slot A becomes active; slot B and its name stay.
    load (p,
          wrapText (R"(<Parameters><PARAM id="hfGain" value="1"/>)"
                    R"(<abSlotA><Parameters><PARAM id="hfGain" value="9"/></Parameters></abSlotA></Parameters>)"));

    EXPECT_EQ (p.uiScalePercent.load(), 180);
    EXPECT_TRUE (p.uiLanguageJa.load());
    EXPECT_FLOAT_EQ (p.refCalInDb.load(), 3.0f);
    EXPECT_TRUE (p.lecfMute.load());
    EXPECT_EQ (p.getAbPresetName (1), "Kept");
    EXPECT_EQ ((int) p.currentAbSlot.load(), 0);
    // An absent parameter takes its default, unlike an absent setting or slot. For presetAB that
    // is 0, and the active slot follows it.
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 0.0f);
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 1).getChildWithProperty ("id", "hfGain")["value"],
                 -6.0, 1e-4);
    // The active slot always takes the live values, not what the state carried for it.
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 0).getChildWithProperty ("id", "hfGain")["value"], 1.0,
                 1e-4);
}

TEST_F (StateTest, ValuesAreSanitisedBeforeTheyReachTheParameters)
{
    auto& p = *proc;
    // Both are moved off their default of 0 first. Without that, the checks below could not tell a
    // return to the default from a value left alone.
    setPlain (p, "lfGain", 5.0f);
    setPlain (p, "outputTrim", 5.0f);
    p.refCalInDb = 2.0f;

    load (p,
          wrapText (R"(<Parameters refCalInDb="nan">)"
                    R"(<PARAM id="lfGain" value="nan"/>)"  // dropped: back to its default
                    R"(<PARAM id="hfGain" value="1e30"/>)" // clamped to 22
                    R"(<PARAM id="lmfGain" value="-inf"/>)"
                    R"(<PARAM id="inputTrim" value="1e39"/>)" // beyond float range
                    R"(<PARAM id="eqVersion" value="7.6"/>)"  // choice index clamped to 3
                    R"(<PARAM id="hybridMode" value="1.5"/>)" // rounded half away from zero
                    R"(<PARAM id="polarity" value="0.7"/>)"
                    R"(<PARAM id="hmfGain" value="banana"/>)"
                    R"(<PARAM id="noSuchThing" value="3"/>)"
                    R"(<PARAM value="3"/>)"
                    R"(<NOTPARAM id="outputTrim" value="-30"/>)" // not a PARAM: never bound, so the default
                    R"(<PARAM id="lmfQ" value="2"/><PARAM id="lmfQ" value="3"/>)"
                    R"(</Parameters>)"));

    // A value that is not finite is dropped, not clamped: lmfGain with -inf ends at 0 rather than
    // at its lower limit. Finite values beyond the range are clamped, and for 1e39 that has to
    // happen before the conversion to float, which cannot hold it.
    EXPECT_FLOAT_EQ (plain (p, "lfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "hfGain"), 22.0f);
    EXPECT_FLOAT_EQ (plain (p, "lmfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "inputTrim"), 36.0f);
    EXPECT_FLOAT_EQ (plain (p, "eqVersion"), 3.0f);
    EXPECT_FLOAT_EQ (plain (p, "hybridMode"), 2.0f);
    EXPECT_FLOAT_EQ (plain (p, "polarity"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "hmfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "outputTrim"), 0.0f);
    // Where an id appears twice the first entry counts, so the result is 2 and not 3.
    EXPECT_NEAR (plain (p, "lmfQ"), 2.0f, 1e-4f);
    // Settings follow another rule than parameters: an unreadable number leaves the earlier 2 in
    // place instead of bringing back a default.
    EXPECT_FLOAT_EQ (p.refCalInDb.load(), 2.0f);

    for (auto* prm : p.getParameters())
        EXPECT_TRUE (std::isfinite (prm->getValue()));

    load (p, wrapText (R"(<Parameters refCalInDb="1e9"/>)"));
    EXPECT_FLOAT_EQ (p.refCalInDb.load(), 36.0f);

    // The live tree has each parameter once, as a PARAM.
    const auto live = p.apvts.copyState();
    EXPECT_EQ (live.getNumChildren(), 60);
}

TEST_F (StateTest, OnlyParameterTreesAreTakenAsSlots)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 2.0f);
    // Slot A needs known contents before the load, so that the refused tree can be shown to leave
    // them alone. The states below select slot B, because the active slot takes the live values
    // and would hide what was read for it.
    p.switchPreset (true); // slot A holds lfGain 2
    p.switchPreset (false);

    load (p,
          wrapText (R"(<Parameters><PARAM id="presetAB" value="1"/>)"
                    R"(<abSlotA><Bogus><PARAM id="lfGain" value="9"/></Bogus></abSlotA></Parameters>)"));

    const auto slotA = ProcessorInternals::getAbSlotState (p, 0);
    ASSERT_TRUE (slotA.isValid());
    EXPECT_EQ (slotA.getType().toString(), "Parameters");
    // The slot element holds a tree of another type, so it is passed over as a whole and its 9
    // never replaces the 2.
    EXPECT_NEAR ((double) slotA.getChildWithProperty ("id", "lfGain")["value"], 2.0, 1e-4);

    // A slot tree with hostile values is cleaned on the way in, and its foreign children dropped.
    load (p,
          wrapText (R"(<Parameters><PARAM id="presetAB" value="1"/><abSlotA><Parameters x="1">)"
                    R"(<PARAM id="lfGain" value="nan"/><PARAM id="hfGain" value="99"/><Junk/>)"
                    R"(</Parameters></abSlotA></Parameters>)"));
    // Switching to A makes the loaded slot tree live, which shows what cleaning left of it: the
    // NaN became the default 0 and 99 was clamped to 22.
    p.switchPreset (false);
    EXPECT_FLOAT_EQ (plain (p, "lfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "hfGain"), 22.0f);
    EXPECT_EQ (p.apvts.copyState().getNumChildren(), 60);

    // The next saved state is still a readable state.
    clearUserFolder();
    Proc other;
    load (other, stateOf (p));
    EXPECT_FLOAT_EQ (plain (other, "hfGain"), 22.0f);
}

TEST_F (StateTest, DamagedAndHostileStatesChangeNothing)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 4.0f);
    p.uiScalePercent = 140;
    p.setAbPresetName (0, "Mine");
    // Two snapshots are needed: the fingerprint covers settings, names and the inactive slot, the
    // tree copy covers the live parameters.
    const auto before = fingerprint (p);
    const auto beforeParams = p.apvts.copyState();
    const auto good = stateOf (p);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    auto add = [&cases] (const char* name, juce::MemoryBlock b) { cases.emplace_back (name, std::move (b)); };
    auto addText = [&add] (const char* name, const juce::String& text) { add (name, wrapText (text)); };

    add ("empty", {});
    // The 12 bytes are the 11 of the text and its closing zero.
    add ("garbage", juce::MemoryBlock ("\x01\x02garbage\xff\xfe", 12));
    {
        // The header still announces the full length, so the text ends well before the announced
        // point.
        juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
        add ("truncated", truncated);
    }
    {
        juce::MemoryBlock badMagic (good);
        // The marker is stored low byte first, so this turns its 0x56 into 0x03 and leaves the
        // rest of the blob intact.
        static_cast<char*> (badMagic.getData())[0] ^= 0x55;
        add ("bad magic", badMagic);
    }
    {
        juce::MemoryBlock hugeLength (good);
        // The second word is the text length. Read as a signed int it is -1, and read as unsigned
        // it is far more than the data holds. The 40 bytes cut off next take the root's closing
        // tag with them.
        static_cast<uint32_t*> (hugeLength.getData())[1] = 0xffffffffu; // longer than the data: truncated read
        juce::MemoryBlock head (hugeLength.getData(), hugeLength.getSize() - 40);
        add ("length beyond data", head);
    }
    addText ("other root", R"(<OtherProduct uiScalePercent="80"><PARAM id="lfGain" value="1"/></OtherProduct>)");
    addText ("unclosed", R"(<Parameters uiScalePercent="80"><PARAM id="lfGain" value="1">)");
    // The state has to be refused outright: neither may the entity be resolved, nor may the scale
    // of 80 beside it be applied.
    addText ("external entity",
             "<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
             "<Parameters uiScalePercent=\"80\" abPresetNameA=\"&x;\"/>");
    addText ("recursive entity", "<!DOCTYPE a [<!ENTITY a \"&xa;\">]><Parameters abPresetNameA=\"&a;\"/>");
    addText ("entity as element", "<Parameters abPresetNameA=\"&<abSlotA>;\"/>");
    addText ("text content", "<Parameters>hello<PARAM id=\"lfGain\" value=\"1\"/></Parameters>");
    // 200000 open tags in about 600 KB. A parser that recursed once per level would exhaust its
    // stack, so the depth has to be limited before such a text reaches one.
    addText ("deep nesting", "<Parameters>" + juce::String::repeatedString ("<a>", 200000));
    {
        juce::MemoryBlock bigBlob;
        bigBlob.setSize (100u * 1024u * 1024u, true);
        auto* b = static_cast<uint32_t*> (bigBlob.getData());
        b[0] = 0x21324356;
        // The length leaves out the 8 header bytes, so the header agrees with the block size. The
        // text itself is a start tag followed by zeros.
        b[1] = (uint32_t) bigBlob.getSize() - 8;
        std::memcpy (b + 2, "<Parameters>", 12);
        add ("100 MB", bigBlob);
    }
    {
        juce::MemoryBlock badUtf8 = wrapText ("<Parameters abPresetNameA=\"xx\"/>");
        auto* c = static_cast<unsigned char*> (badUtf8.getData());
        // The text begins at byte 8, and its characters 27 and 28 are the two x of the name. Both
        // are replaced, which leaves the XML around them well formed.
        c[8 + 27] = 0xc0; // an overlong lead byte inside the name
        c[8 + 28] = 0x80;
        add ("invalid UTF-8", badUtf8);
    }

    // The cases share one instance with no reset between them, so a change made by one also fails
    // those after it; the first name reported is the one to look at.
    for (auto& [name, blob] : cases)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (fingerprint (p), before) << name;
        EXPECT_TRUE (p.apvts.copyState().isEquivalentTo (beforeParams)) << name;
    }
    // A null pointer with a positive size, so checking the size alone is not enough.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (fingerprint (p), before);

    // The instance still works with a good state afterwards.
    setPlain (p, "lfGain", -1.0f);
    load (p, good);
    EXPECT_NEAR (plain (p, "lfGain"), 4.0f, 1e-4f);
}

TEST (StateXml, ShapeCheckAcceptsWhatTheWriterWritesAndRefusesTheRest)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // Entity names are accepted in either case but need their semicolon. Character references must
    // name a real character: 0, the surrogate 0xD800 and anything above 0x10FFFF are refused.
    // DOCTYPE and CDATA are refused even when well formed, since the writer has no use for them.
    const Case cases[] = {
        { R"(<?xml version="1.0" encoding="UTF-8"?>)"
          "\n<Parameters a=\"1\">\n  <PARAM id=\"x\" value=\"0.5\"/>\n</Parameters>\n",
          true },
        { R"(<!-- note --><Parameters b='x &amp; &lt;y&gt; &#233; &#x1F600;'/>)", true },
        { R"(<Parameters><abSlotA><Parameters><PARAM id="a"/></Parameters></abSlotA></Parameters>)", true },
        { R"(<Parameters b="&AMP;&Quot;"/>)", true },
        { R"(<Parameters b="&amp"/>)", false },
        { R"(<!DOCTYPE Parameters><Parameters/>)", false },
        { R"(<Parameters><![CDATA[x]]></Parameters>)", false },
        { R"(<Parameters a="&unknown;"/>)", false },
        { R"(<Parameters a="&#0;"/>)", false },
        { R"(<Parameters a="&#xD800;"/>)", false },
        { R"(<Parameters a="&#99999999;"/>)", false },
        { R"(<Parameters a="<"/>)", false },
        { R"(<Parameters a=1/>)", false },
        { R"(< Parameters/>)", false },
        { R"(<Parameters a="1"b="2"/>)", false },
        { R"(<Parameters><a></Parameters>)", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rindle::parseXmlSafely (juce::String::fromUTF8 (c.text)) != nullptr, c.accepted) << c.text;

    // Nine balanced levels, so it is not a missing end tag that gets them refused. The deepest
    // text accepted above has four: root, slot, inner tree and parameter.
    juce::String nine;
    for (int d = 0; d < 9; ++d)
        nine << "<a>";
    for (int d = 0; d < 9; ++d)
        nine << "</a>";
    EXPECT_EQ (rindle::parseXmlSafely (nine), nullptr);
}

TEST_F (StateTest, HostStateCallsRaceSlotChangesSafely)
{
    auto& p = *proc;
    const auto blob = stateOf (p);
    std::atomic<bool> stop { false };

    // This thread saves 200 times and restores on every fourth round, while the test thread
    // switches, renames and copies slots. Both work on the same trees and names, so missing
    // locking would show as a crash, a hang or a sanitiser report.
    std::thread host (
        [&]
        {
            for (int n = 0; n < 200 && ! stop.load(); ++n)
            {
                juce::MemoryBlock b;
                p.getStateInformation (b);
                if ((n % 4) == 0)
                    p.setStateInformation (blob.getData(), (int) blob.getSize());
            }
        });

    for (int n = 0; n < 200; ++n)
    {
        p.switchPreset ((n & 1) == 0);
        p.setAbPresetName (n & 1, "name " + juce::String (n));
        if ((n % 10) == 0)
            p.copyPresetAToB();
    }
    // The host thread may stop early once the slot changes are over, since there is nothing left
    // to race with. It must be joined before the locals it captured go away.
    stop.store (true);
    host.join();

    // Which values win depends on the interleaving, so only the shape of the tree can be checked.
    EXPECT_EQ (p.apvts.copyState().getNumChildren(), 60);
}

TEST (StateXml, NumbersAndSwitchesFromText)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // The longest leading number counts and the rest is ignored: "12abc" gives 12, and "1e" gives
    // 1 because the exponent has no digits. Exponents too long for an int must saturate instead of
    // wrapping, so that -5e99999999999 is minus infinity and 7e-99999999999 is 0.
    const Case numbers[] = {
        { "4.5", 4.5 },
        { "  -12", -12.0 },
        { "+3", 3.0 },
        { ".25", 0.25 },
        { "7.", 7.0 },
        { "1e3", 1000.0 },
        { "2.5E-2", 0.025 },
        { "12abc", 12.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "-0", 0.0 },
        { "1e", 1.0 },
        { "0.000", 0.0 },
        { "123.e2", 12300.0 },
        { "1e39", 1e39 },
        { "3331e39333333333333333", std::numeric_limits<double>::infinity() },
        { "-5e99999999999", -std::numeric_limits<double>::infinity() },
        { "7e-99999999999", 0.0 },
        { "0.0001e-400", 0.0 },
        { "99999999999999999999999999", 1e26 },
    };
    for (const auto& c : numbers)
        EXPECT_DOUBLE_EQ (rindle::parseNumberText (c.text), c.expected) << c.text;

    EXPECT_TRUE (std::isnan (rindle::parseNumberText ("NaN")));
    EXPECT_TRUE (std::isinf (rindle::parseNumberText ("-inf")));

    struct Switch
    {
        const char* text;
        bool expected;
    };
    // A number counts by its whole part: 0.9 is off, -2 is on, and twenty nines are on even though
    // they fit no 64-bit integer. Parameters behave differently: a switch parameter rounds, so 0.7
    // for polarity turns on in the test above.
    const Switch switches[] = {
        { "1", true },      { "0", false }, { "true", true }, { " YES ", true },
        { "false", false }, { "", false },  { "0.9", false }, { "99999999999999999999", true },
        { "-2", true },     { "x", false },
    };
    for (const auto& c : switches)
        EXPECT_EQ (rindle::varToBool (juce::var (c.text)), c.expected) << c.text;
}

//==================================================================================================
// A host state restore as one event.

TEST_F (StateTest, SwitchesHoldExactlyZeroOrOneAndARestoreBringsThatBack)
{
    // Hosts and validators set switches to values in between. The switch takes the value it acts
    // on at once, and a restore of a state that holds the same rounded value still gives exactly
    // what the state says, never the raw value the host had set in between.
    struct Case
    {
        float saved, perturbed;
    };
    // In the first two pairs both values fall on the same side of 0.5, so the switch does not move
    // between saving and restoring, and a raw value kept anywhere would show. The other pairs
    // include crossings, such as 0.5 to 0.499, and the exact threshold.
    const Case cases[] = { { 0.498f, 0.3f }, { 0.786f, 0.6f }, { 0.5f, 0.499f }, { 0.2f, 0.9f }, { 1.0f, 0.51f } };

    auto& p = *proc;
    for (const char* id : { "unityGain", "digitalQ", "lfShelfBellB", "bypass", "msStereoMode" })
    {
        auto* sw = p.apvts.getParameter (id);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (id) + " saved " + juce::String (c.saved) + " perturbed "
                          + juce::String (c.perturbed));
            const float expected = c.saved >= 0.5f ? 1.0f : 0.0f;
            sw->setValueNotifyingHost (c.saved);
            // Compared exactly, not within a tolerance: a switch holding 0.498 instead of 0 is the
            // very case this test is about.
            EXPECT_EQ (sw->getValue(), expected);
            EXPECT_EQ (plain (p, id), expected);
            const auto blob = stateOf (p);

            sw->setValueNotifyingHost (c.perturbed);
            EXPECT_EQ (sw->getValue(), c.perturbed >= 0.5f ? 1.0f : 0.0f);

            load (p, blob);
            EXPECT_EQ (sw->getValue(), expected);
            EXPECT_EQ (plain (p, id), expected);
        }
    }
}

TEST_F (StateTest, WorkDeferredBeforeARestoreNeverAppliesAfterIt)
{
    auto& p = *proc;

    // The clipper drive follows the input trim; a state saved before the follow has caught up
    // holds a drive of its own, and a restore gives exactly that.
    setPlain (p, "unityToClip", 1.0f);
    setPlain (p, "inputTrim", -6.0f);
    setPlain (p, "clipperDrive", 3.0f);
    const auto blob = stateOf (p);

    // The host moves the trim and the slot selector on its own thread (the work is deferred to
    // the message thread), then restores at once; the message thread comes round afterwards.
    std::thread host (
        [&p, &blob]
        {
            // Done on another thread because the same changes made on the message thread could be
            // served at once, leaving nothing pending for the restore to cancel.
            setPlain (p, "inputTrim", 12.0f);
            setPlain (p, "presetAB", 1.0f);
            load (p, blob);
        });
    host.join();
    // Serving the stale work would be visible: the slot would become B, and the drive, which
    // follows the trim with its sign reversed, would become -12. Even following the restored trim
    // would give 6 and not the saved 3.
    rindle::test::runDeferredWork (p);

    EXPECT_EQ ((int) p.currentAbSlot.load(), 0);
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 0.0f);
    EXPECT_NEAR (plain (p, "inputTrim"), -6.0f, 1e-4f);
    EXPECT_NEAR (plain (p, "clipperDrive"), 3.0f, 1e-4f);
}

TEST_F (StateTest, ADamagedStateLeavesDeferredWorkStanding)
{
    // The host changes something on its own thread whose follow-up is deferred to the message
    // thread, then hands over a state that does not decode: that changes nothing, so the
    // follow-up still happens when the message thread comes round.
    auto& p = *proc;
    setPlain (p, "unityToClip", 1.0f);
    setPlain (p, "inputTrim", -6.0f);

    // Change and damaged state come from one thread in this order, so the follow-up is already
    // pending when the state is refused. The join makes sure of that before the deferred work
    // runs.
    auto hostChangesThenGarbage = [&p] (const char* id, float value)
    {
        std::thread host (
            [&p, id, value]
            {
                setPlain (p, id, value);
                const char garbage[] = "not a state at all";
                p.setStateInformation (garbage, (int) sizeof (garbage));
            });
        host.join();
        rindle::test::runDeferredWork (p);
    };

    hostChangesThenGarbage ("inputTrim", 12.0f);
    EXPECT_NEAR (plain (p, "clipperDrive"), -12.0f, 1e-4f) << "the drive follows the trim";

    hostChangesThenGarbage ("presetAB", 1.0f);
    EXPECT_EQ ((int) p.currentAbSlot.load(), 1) << "the slot switch is served";
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 1.0f);
}

TEST_F (StateTest, APendingSlotSwitchRacingARestoreNeverOverwritesIt)
{
    // As JUCE's VST3 wrapper delivers it without an editor: the host's thread sets the slot
    // selector and restores a state, while the plug-in's own message thread serves the deferred
    // switch. Whatever the interleaving, once both are done the state's slot and values hold.
    auto& p = *proc;
    // Gives the slots opposite values, so that a late switch to B shows in lfGain as well as in
    // the slot number.
    setPlain (p, "lfGain", 3.0f);
    p.switchPreset (true);
    setPlain (p, "lfGain", -3.0f);
    p.switchPreset (false);
    const auto blob = stateOf (p); // slot A active with +3 dB, slot B holding -3 dB

    std::atomic<bool> done { false };
    std::atomic<int> served { 0 };
    // A plain int is enough: the host thread alone writes it, and it is read here only after the
    // join.
    int wrong = 0;

    std::thread host (
        [&]
        {
            for (int n = 0; n < 150; ++n)
            {
                setPlain (p, "presetAB", 1.0f);
                load (p, blob);
                // Let the message thread come round at least once after the restore.
                const int seen = served.load();
                // Waits for two passes because the first one counted may have begun before the
                // restore. The second can only have begun after it, so any leftover switch has had
                // its chance to be served by then.
                while (served.load() < seen + 2)
                    std::this_thread::yield();
                if (p.currentAbSlot.load() != 0 || std::abs (plain (p, "lfGain") - 3.0f) > 1e-4f
                    || plain (p, "presetAB") != 0.0f)
                    ++wrong;
            }
            done.store (true);
        });

    // The test thread is the message thread.
    while (! done.load())
    {
        rindle::test::runDeferredWork (p);
        // Counted after the work, so a higher number means a finished pass. The loop has to go on
        // until the host thread is done, or that thread would wait for a pass that never comes.
        served.fetch_add (1);
    }
    host.join();

    EXPECT_EQ (wrong, 0);
}
