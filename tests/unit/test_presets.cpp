// Preset files, the user default, "Factory Default", the A/B slots and the editor settings
// shared within the process. Every test runs in a HOME of its own (see TestMain.cpp) and
// starts from an empty preset folder.
#include <gtest/gtest.h>

#include "state/SessionUi.h"
#include "state/StateXml.h"
#include "processor/PluginProcessor.h"
#include "ProcessorInternals.h"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using rindle::test::ProcessorInternals;

namespace
{
using Proc = rindle::TamselProcessor;

// The tests compare these texts in full, so a change to the wording in the processor has to be
// made here as well.
const char* const kLoadFailedEn =
    "The preset could not be loaded.\n\nThe file is damaged or is not a preset for this product.";
// Holds UTF-8 bytes, so the tests pass it through juce::String::fromUTF8; the plain juce::String
// constructor expects ASCII.
const char* const kLoadFailedJa =
    u8"プリセットを読み込めませんでした。\n\nファイルが壊れているか、この製品のプリセットではありません。";
const char* const kEmptyNameEn =
    "That name cannot be used for a preset.\n\nTrailing spaces and periods are removed, which leaves the name empty.";
const char* const kReservedEn = "That name is reserved for the built-in menu entry (Factory Default).";
const char* const kReservedJa = u8"その名前はメニューの組み込み項目 (Factory Default) 用に予約されています。";

juce::File userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorrel");
}

// Both places have to be cleared: a new processor takes its editor settings from the session copy
// in memory when that is valid, and from the user default file otherwise.
void resetUserFolder()
{
    userFolder().deleteRecursively();
    qrui::sessionUi().valid.store (false);
}

// Reads the value in the parameter's own units, not the 0 to 1 range the host sees. The id must
// exist, as the pointer is used unchecked.
float plain (Proc& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Goes through the host path, so parameter listeners run as they would for a real change. Setting
// "presetAB" this way therefore asks for a slot switch.
void setPlain (Proc& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

/** A preset file as the writer makes it, from (id, value) pairs and extra root attributes. */
juce::String presetText (std::initializer_list<std::pair<const char*, const char*>> params,
                         const juce::String& rootAttributes = {})
{
    // rootAttributes is placed straight after the tag name, so a caller's string has to begin with
    // a space. Values are text so that a test can write "nan" or "inf".
    juce::String t ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters" + rootAttributes + ">\n");
    for (const auto& [id, value] : params)
        t << "  <PARAM id=\"" << id << "\" value=\"" << value << "\"/>\n";
    return t + "</Parameters>\n";
}

// Gives each test a processor that has just started with no stored files. Messages meant for the
// user land in warnings instead of a dialog, so a test can compare them; tests with several cases
// clear the list before each one.
struct PresetTest : ::testing::Test
{
    PresetTest()
    {
        // Has to come before the processor is made, because construction reads the stored settings
        // and writes the user default file.
        resetUserFolder();
        proc = std::make_unique<Proc>();
        ProcessorInternals::onPresetWarning (*proc) = [this] (const juce::String& m) { warnings.add (m); };
    }

    // Leave no user default or session settings behind for tests that run later in this process.
    ~PresetTest() override
    {
        // The processor goes first, so that whatever its destruction might leave behind is removed
        // by the reset as well.
        proc.reset();
        resetUserFolder();
    }

    juce::File presetFile (const juce::String& name) { return proc->getUserPresetDirectory().getChildFile (name); }

    // Stores the text as UTF-8 without a byte order mark and with "\n" line ends, and makes the
    // parent folder if needed. Returns the file for passing on to a load.
    juce::File write (const juce::String& name, const juce::String& text)
    {
        auto f = presetFile (name);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (text, false, false, "\n"));
        return f;
    }

    // A pointer rather than a plain member, so that the folder can be reset before construction
    // and again after destruction.
    std::unique_ptr<Proc> proc;
    juce::StringArray warnings;
};
} // namespace

//==================================================================================================
TEST_F (PresetTest, ConstructionWritesTheUserDefaultAndSelectsIt)
{
    const auto file = rindle::PresetStore::userDefaultFile();
    EXPECT_EQ (file, userFolder().getChildFile ("Rindle/Presets/User Default.qrpd"));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (proc->currentPresetId.load(), 1000);
    // Slot A is the active one at the start and shares the user default's id 1000, while slot B,
    // still empty, has id 1.
    EXPECT_EQ (proc->abPresetIds[0].load(), 1000);
    EXPECT_EQ (proc->abPresetIds[1].load(), 1);
    EXPECT_TRUE (warnings.isEmpty());

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));
    // One PARAM child for each parameter. Adding or removing a parameter changes this number, and
    // also the 60 in UnknownParametersAreDroppedAndTheRestLoads.
    EXPECT_EQ (xml->getNumChildElements(), 60);
    for (const char* k : { "uiScalePercent", "uiEqCurveExpanded", "uiEqKnobVisible", "uiHelpMode", "uiPeakMode",
                           "uiFftEnabled", "uiFftSize", "uiOctCorr", "uiDbScale", "uiFftViewCycle", "editWhileBypassed",
                           "uiLanguageJa", "impMorphVariable" })
        EXPECT_TRUE (xml->hasAttribute (k)) << k;
    // The reference calibration and the mutes are not part of a preset, so even the user default,
    // which does carry the editor settings, must leave them out.
    EXPECT_FALSE (xml->hasAttribute ("refCalInDb"));
    EXPECT_FALSE (xml->hasAttribute ("muteFlags"));

    // No temporary file is left next to it.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (
                   juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    // Counts again with hidden files included, so a leftover whose name starts with a period is
    // caught too.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (PresetTest, UserDefaultLifeCycle)
{
    // The user changes the sound and the editor settings and stores them as the default.
    setPlain (*proc, "lmfGain", 7.5f);
    setPlain (*proc, "oversample", 2.0f);
    proc->uiScalePercent = 150;
    proc->uiLanguageJa = true;
    proc->editWhileBypassed = true;
    proc->impMorphVariable = true;
    ASSERT_TRUE (ProcessorInternals::saveUserDefault (*proc, true));

    // A new instance starts from it, editor settings included.
    Proc second;
    EXPECT_NEAR (plain (second, "lmfGain"), 7.5f, 1e-4f);
    // Loading an ordinary preset leaves oversample at its live value; a new instance starting from
    // the user default does take it from the file.
    EXPECT_FLOAT_EQ (plain (second, "oversample"), 2.0f); // the user default keeps only presetAB and bypass
    EXPECT_EQ (second.uiScalePercent.load(), 150);
    EXPECT_TRUE (second.uiLanguageJa.load());
    EXPECT_TRUE (second.editWhileBypassed.load());
    EXPECT_TRUE (second.impMorphVariable.load());

    // Settings captured in this process win over the file for later instances.
    second.uiScalePercent = 175;
    second.uiDbScale = 3;
    // Publishes all editor settings of this instance for the process. That is why third also gets
    // the Japanese setting, which second had only read from the file.
    second.captureSessionUi();
    Proc third;
    EXPECT_EQ (third.uiScalePercent.load(), 175);
    EXPECT_EQ (third.uiDbScale.load(), 3);
    EXPECT_TRUE (third.uiLanguageJa.load());
    EXPECT_NEAR (plain (third, "lmfGain"), 7.5f, 1e-4f);

    // Saving through the dialog under the name "user default" writes the same file.
    setPlain (*proc, "lmfGain", -2.0f);
    // The odd spelling shows that the name is matched without regard to case, and that no second
    // file appears under the spelling the user typed.
    EXPECT_TRUE (ProcessorInternals::handleSavePresetChoice (
        *proc, proc->getUserPresetDirectory().getChildFile ("uSeR dEfAuLt.qrpd")));
    EXPECT_FALSE (presetFile ("uSeR dEfAuLt.qrpd").exists());
    // The arguments after the file turn on its editor settings and the warnings. Had the save gone
    // elsewhere, the file would still hold 7.5 and this load would bring that back instead of -2.
    ASSERT_TRUE (proc->loadPresetFromPath (rindle::PresetStore::userDefaultFile(), true, true));
    EXPECT_NEAR (plain (*proc, "lmfGain"), -2.0f, 1e-4f);
}

TEST_F (PresetTest, SaveAndLoadKeepTheSessionParameters)
{
    auto& p = *proc;
    setPlain (p, "hfGain", 5.0f);
    // A contrast to impMorph: eqVersion belongs to the sound and comes back as 3, while impMorph
    // is a session parameter and keeps the live 90 instead of the saved 40.
    setPlain (p, "eqVersion", 3.0f);
    setPlain (p, "impMorph", 40.0f);
    p.impMorphVariable = true;
    p.uiScalePercent = 160;
    ASSERT_TRUE (ProcessorInternals::handleSavePresetChoice (p, presetFile ("Bright.qrpd")));
    EXPECT_TRUE (p.presetListDirty.load());

    const auto text = presetFile ("Bright.qrpd").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->getBoolAttribute ("impMorphVariable"));
    // Editor settings go into the user default only; an ordinary preset is written without them.
    EXPECT_FALSE (xml->hasAttribute ("uiScalePercent"));
    EXPECT_FALSE (xml->hasAttribute ("refCalInDb"));
    EXPECT_EQ (xml->getChildByName ("abSlotA"), nullptr);

    // Change everything, then load: the six session parameters keep their current values,
    // the editor settings stay, impMorphVariable follows the file.
    setPlain (p, "hfGain", -3.0f);
    setPlain (p, "eqVersion", 0.0f);
    setPlain (p, "impMorph", 90.0f);
    setPlain (p, "bypass", 1.0f);
    p.impMorphVariable = false;
    p.uiScalePercent = 100;
    // Loading by path does not select anything: the preset id must still be this one afterwards,
    // so choosing the id is left to the caller.
    const int idBefore = p.currentPresetId.load();
    const int generation = p.stateGeneration.load();

    ASSERT_TRUE (p.loadPresetFromPath (presetFile ("Bright.qrpd"), false, true));
    EXPECT_NEAR (plain (p, "hfGain"), 5.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, "eqVersion"), 3.0f);
    EXPECT_NEAR (plain (p, "impMorph"), 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, "bypass"), 1.0f);
    EXPECT_TRUE (p.impMorphVariable.load());
    EXPECT_EQ (p.uiScalePercent.load(), 100);
    EXPECT_EQ (p.currentPresetId.load(), idBefore);
    // A load counts as one state change, however many parameters it moves.
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);
    EXPECT_TRUE (p.switchPending.load());
    EXPECT_TRUE (warnings.isEmpty());
}

TEST_F (PresetTest, UnknownParametersAreDroppedAndTheRestLoads)
{
    auto& p = *proc;
    auto state = p.apvts.copyState();
    // copyState returns a separate copy, so the 9 goes only into the file and the live lfGain
    // stays as it was until the load.
    state.getChildWithProperty ("id", "lfGain").setProperty ("value", 9.0, nullptr);
    auto xml = state.createXml();
    for (const char* unknown : { "fromTheFuture", "retired" })
    {
        auto* e = xml->createNewChildElement ("PARAM");
        e->setAttribute ("id", unknown);
        e->setAttribute ("value", 1.0);
    }
    xml->createNewChildElement ("Comment")->setAttribute ("id", "outputTrim");
    write ("Mixed.qrpd", xml->toString());

    // The file was made while outputTrim was still 0, so the live 4 must be replaced. A 4 left
    // over would mean that the PARAM was not applied.
    setPlain (p, "outputTrim", 4.0f);
    ASSERT_TRUE (p.loadPresetFromPath (presetFile ("Mixed.qrpd"), false, true));
    EXPECT_NEAR (plain (p, "lfGain"), 9.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, "outputTrim"), 0.0f); // from the file's PARAM, not the foreign element
    const auto live = p.apvts.copyState();
    // Still the full set: the two unknown ids have not added children to the live tree.
    EXPECT_EQ (live.getNumChildren(), 60);
    EXPECT_FALSE (live.getChildWithProperty ("id", "fromTheFuture").isValid());
}

TEST_F (PresetTest, BadPresetsFailWithTheMessageAndChangeNothing)
{
    auto& p = *proc;
    // Values away from the defaults, so that a failed load which reset something would show up in
    // the comparisons below.
    setPlain (p, "lfGain", 3.0f);
    p.uiScalePercent = 130;
    const auto before = p.apvts.copyState();
    const int generation = p.stateGeneration.load();

    // 100000 elements nested in each other and never closed. A reader that calls itself for each
    // level could run out of stack here, so this has to fail in an orderly way.
    const auto deep = "<Parameters>" + juce::String::repeatedString ("<PARAM>", 100000);

    struct Case
    {
        const char* name;
        juce::String text;
    };
    // The rows fail for different reasons: no known id, no parameters, wrong root, no XML, a
    // document type declaration, extreme nesting, or a known id on an element that is not a PARAM.
    // "empty tree" also carries a scale of 80, which must not get through although the loop loads
    // with editor settings on.
    const Case cases[] = {
        { "unknown.qrpd", presetText ({ { "nope", "1" }, { "neither", "2" } }) },
        { "empty tree.qrpd", "<Parameters uiScalePercent=\"80\"/>" },
        { "other root.qrpd", "<Preset><PARAM id=\"lfGain\" value=\"1\"/></Preset>" },
        { "not xml.qrpd", "this is not a preset" },
        { "empty.qrpd", "" },
        { "external.qrpd",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE Parameters [<!ENTITY e SYSTEM \"/etc/passwd\">]>\n"
          "<Parameters><PARAM id=\"&e;\" value=\"1\"/></Parameters>" },
        { "recursive.qrpd",
          "<!DOCTYPE a [<!ENTITY a \"&xa;\">]><Parameters><PARAM id=\"lfGain\" value=\"&a;\"/></Parameters>" },
        { "deep.qrpd", deep },
        { "only foreign.qrpd", "<Parameters><Other id=\"lfGain\" value=\"1\"/></Parameters>" },
    };

    for (const auto& c : cases)
    {
        warnings.clear();
        const auto f = write (c.name, c.text);
        EXPECT_FALSE (p.loadPresetFromPath (f, true, true)) << c.name;
        EXPECT_EQ (warnings, juce::StringArray (kLoadFailedEn)) << c.name;
        EXPECT_TRUE (p.apvts.copyState().isEquivalentTo (before)) << c.name;
        EXPECT_EQ (p.uiScalePercent.load(), 130) << c.name;
    }

    // A 100 MB file is refused without being read; a missing file fails the same way.
    {
        const auto big = presetFile ("big.qrpd");
        // The stream lives in its own block so that it is closed, and its buffered byte written
        // out, before the load looks at the file. Seeking to 104857600 and writing one byte gives
        // the size without filling the file by hand.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (100 * 1024 * 1024));
        out.writeByte ('>');
    }
    for (const char* name : { "big.qrpd", "missing.qrpd" })
    {
        warnings.clear();
        EXPECT_FALSE (p.loadPresetFromPath (presetFile (name), false, true)) << name;
        EXPECT_EQ (warnings.size(), 1) << name;
    }

    // In Japanese when the editor is; silent when warnings are off.
    p.uiLanguageJa = true;
    warnings.clear();
    // Uses the file that the loop above left in the folder.
    EXPECT_FALSE (p.loadPresetFromPath (presetFile ("not xml.qrpd"), false, true));
    EXPECT_EQ (warnings, juce::StringArray (juce::String::fromUTF8 (kLoadFailedJa)));
    warnings.clear();
    EXPECT_FALSE (p.loadPresetFromPath (presetFile ("not xml.qrpd"), false, false));
    EXPECT_TRUE (warnings.isEmpty());

    // Covers all the attempts above at once: not one of them may count as a state change.
    EXPECT_EQ (p.stateGeneration.load(), generation);
    EXPECT_TRUE (p.apvts.copyState().isEquivalentTo (before));
}

TEST_F (PresetTest, PresetValuesAreSanitised)
{
    auto& p = *proc;
    write ("Wild.qrpd",
           presetText ({ { "lfGain", "nan" },
                         { "hfGain", "-1e300" },
                         { "clipper", "12" },
                         { "outputTrim", "inf" },
                         { "lmfQ", "0.0001" } },
                       " uiScalePercent=\"5000\" uiDbScale=\"nan\""));
    // Both get a live 8 so that the 0 expected after the load must come from handling "nan" and
    // "inf", not from leaving the parameter alone.
    setPlain (p, "lfGain", 8.0f);
    setPlain (p, "outputTrim", 8.0f);

    ASSERT_TRUE (p.loadPresetFromPath (presetFile ("Wild.qrpd"), true, true));
    EXPECT_FLOAT_EQ (plain (p, "lfGain"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "hfGain"), -22.0f);
    EXPECT_FLOAT_EQ (plain (p, "clipper"), 2.0f);
    EXPECT_FLOAT_EQ (plain (p, "outputTrim"), 0.0f);
    EXPECT_NEAR (plain (p, "lmfQ"), 0.1f, 1e-5f);
    // Editor settings are checked as well: a scale of 5000 is cut to 200, and a "nan" for
    // uiDbScale gives 12.
    EXPECT_EQ (p.uiScalePercent.load(), 200);
    EXPECT_EQ (p.uiDbScale.load(), 12);
}

TEST_F (PresetTest, EditorSettingsComeOnlyFromTheUserDefault)
{
    auto& p = *proc;
    write ("WithUi.qrpd",
           presetText ({ { "lfGain", "1" } }, " uiScalePercent=\"190\" uiHelpMode=\"1\" uiDbScale=\"9\""));

    // The second argument is false here and true in the next load of the same file; that alone
    // decides whether the root attributes are used.
    ASSERT_TRUE (p.loadPresetFromPath (presetFile ("WithUi.qrpd"), false, true));
    EXPECT_EQ (p.uiScalePercent.load(), 100);
    EXPECT_FALSE (p.uiHelpMode.load());

    ASSERT_TRUE (p.loadPresetFromPath (presetFile ("WithUi.qrpd"), true, true));
    EXPECT_EQ (p.uiScalePercent.load(), 190);
    EXPECT_TRUE (p.uiHelpMode.load());
    // The 9 in the file is not taken over as it stands but comes out as 6.
    EXPECT_EQ (p.uiDbScale.load(), 6);

    // Nothing of the editor settings reaches the parameter tree.
    EXPECT_EQ (p.apvts.copyState().getNumProperties(), 0);
}

TEST_F (PresetTest, SaveDialogNames)
{
    auto& p = *proc;
    const auto dir = p.getUserPresetDirectory();

    struct Case
    {
        const char* chosen;
        const char* writtenFile;
        const char* message;
    };
    // Only the preset extension is stripped, in upper or lower case: "Plain.QRPD" becomes
    // "Plain.qrpd", while "Warm.txt" keeps its ending and gets another. "...qrpd" leaves "..",
    // which cleans to nothing. A null writtenFile means refused, and a null message means silent.
    const Case cases[] = {
        { "Mix . .", "Mix.qrpd", nullptr },
        { "Warm.txt", "Warm.txt.qrpd", nullptr },
        { "Plain.QRPD", "Plain.qrpd", nullptr },
        { " . . ", nullptr, kEmptyNameEn },
        { "...qrpd", nullptr, kEmptyNameEn },
        { "FACTORY DEFAULT", nullptr, kReservedEn },
        { "factory default.qrpd", nullptr, kReservedEn },
    };

    for (const auto& c : cases)
    {
        warnings.clear();
        const bool written = ProcessorInternals::handleSavePresetChoice (p, dir.getChildFile (c.chosen));
        EXPECT_EQ (written, c.writtenFile != nullptr) << c.chosen;
        if (c.writtenFile != nullptr)
        {
            EXPECT_TRUE (dir.getChildFile (c.writtenFile).existsAsFile()) << c.chosen;
        }
        EXPECT_EQ (warnings, c.message != nullptr ? juce::StringArray (c.message) : juce::StringArray()) << c.chosen;
    }
    EXPECT_FALSE (dir.getChildFile ("Factory Default.qrpd").exists());

    p.uiLanguageJa = true;
    warnings.clear();
    ProcessorInternals::handleSavePresetChoice (p, dir.getChildFile ("Factory Default"));
    EXPECT_EQ (warnings, juce::StringArray (juce::String::fromUTF8 (kReservedJa)));

    // A cancelled dialog does nothing.
    warnings.clear();
    // A default-constructed juce::File, with an empty path, stands for the cancelled dialog.
    EXPECT_FALSE (ProcessorInternals::handleSavePresetChoice (p, juce::File()));
    EXPECT_TRUE (warnings.isEmpty());
}

TEST_F (PresetTest, OverwritingNeedsTheUsersConfirmation)
{
    auto& p = *proc;
    const auto dir = p.getUserPresetDirectory();
    // The gain marks which save a file came from: 1 for the first, 2 for the later ones.
    setPlain (p, "lfGain", 1.0f);
    ASSERT_TRUE (ProcessorInternals::handleSavePresetChoice (p, dir.getChildFile ("Mix.qrpd")));

    // The dialog confirmed "Mix . ." (which does not exist), not the existing Mix.qrpd.
    setPlain (p, "lfGain", 2.0f);
    EXPECT_FALSE (ProcessorInternals::handleSavePresetChoice (p, dir.getChildFile ("Mix . .")));
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("\"Mix\" already exists"));
    // Reads the file from disk rather than loading it, so the live gain of 2 is not disturbed. The
    // 1 shows that the refused save left the old preset intact.
    EXPECT_NEAR ((double) juce::ValueTree::fromXml (dir.getChildFile ("Mix.qrpd").loadFileAsString())
                     .getChildWithProperty ("id", "lfGain")["value"],
                 1.0, 1e-4);

    // Choosing the file itself (the dialog asked before overwriting) replaces it.
    warnings.clear();
    EXPECT_TRUE (ProcessorInternals::handleSavePresetChoice (p, dir.getChildFile ("Mix.qrpd")));
    EXPECT_TRUE (warnings.isEmpty());
    EXPECT_NEAR ((double) juce::ValueTree::fromXml (dir.getChildFile ("Mix.qrpd").loadFileAsString())
                     .getChildWithProperty ("id", "lfGain")["value"],
                 2.0, 1e-4);
    // Hidden files are counted too, so this also shows that neither the refused save nor the
    // overwrite left a temporary file.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2); // Mix and the user default
}

TEST_F (PresetTest, AFailedWriteIsReportedNeverSuccess)
{
    auto& p = *proc;
    // A plain file where the folder should be: nothing can be written below it.
    const auto blocker = p.getUserPresetDirectory().getChildFile ("Blocked");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("Song.qrpd");

    EXPECT_FALSE (ProcessorInternals::handleSavePresetChoice (p, target));
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_EQ (warnings[0],
               "Could not save the preset.\n\n" + target.getFullPathName()
                   + "\n\nMake sure the folder is writable and that no other application (antivirus, cloud sync) is "
                     "locking the file.");
    // The folder holds no new preset, so the preset list must not be marked for a rescan.
    EXPECT_FALSE (p.presetListDirty.load());

    p.uiLanguageJa = true;
    warnings.clear();
    EXPECT_FALSE (ProcessorInternals::handleSavePresetChoice (p, target));
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].startsWith (juce::String::fromUTF8 (u8"プリセットを保存できませんでした。\n\n")
                                         + target.getFullPathName()));

    // A user default that cannot be written says so too (only when asked to).
    const auto userDefault = rindle::PresetStore::userDefaultFile();
    userDefault.deleteFile();
    // The plain file has to be deleted first, as a folder cannot be created while a file has that
    // name.
    ASSERT_TRUE (userDefault.createDirectory()); // a folder in its place: rename must fail
    warnings.clear();
    EXPECT_FALSE (ProcessorInternals::saveUserDefault (p, true));
    EXPECT_EQ (warnings.size(), 1);
    // With the flag off the failure is still returned but not shown, so the count stays at the 1
    // from the call before.
    EXPECT_FALSE (ProcessorInternals::saveUserDefault (p, false));
    EXPECT_EQ (warnings.size(), 1);
}

TEST_F (PresetTest, FactoryDefaultKeepsTheNinePreservedParameters)
{
    auto& p = *proc;
    const char* preserved[] = { "mode",     "hybridMode",    "oversample", "input", "micImpedance",
                                "impMorph", "gpuProcessing", "presetAB",   "bypass" };

    // Moves each parameter to the end of its range away from its default, so that resetting and
    // keeping can be told apart. presetAB is left out because changing it would ask for a slot
    // switch.
    for (auto* prm : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm))
            if (r->getParameterID() != "unityToClip" && r->getParameterID() != "presetAB")
                r->setValueNotifyingHost (r->getDefaultValue() < 0.5f ? 1.0f : 0.0f);

    // Taken after the parameters were moved, so it holds the values that have to survive.
    std::map<juce::String, float> kept;
    for (const char* id : preserved)
        kept[id] = plain (p, id);

    p.uiScalePercent = 120;
    p.refCalInDb = 2.0f;
    p.driveMute = true;
    const int generation = p.stateGeneration.load();
    // Cleared so that the true expected below can only come from applyFactoryPreset.
    p.switchPending = false;

    // Covers four kinds of entry: a valid value, an unknown id to be ignored, 99 to be clamped to
    // 22, and a NaN. The NaN must leave outputTrim at its default, which the loop below checks
    // along with the other parameters.
    p.applyFactoryPreset ({ { "lfGain", 6.0f },
                            { "noSuchParameter", 1.0f },
                            { "hfGain", 99.0f },
                            { "outputTrim", std::numeric_limits<float>::quiet_NaN() } });

    for (auto* prm : p.getParameters())
    {
        // Used without a null check, so this relies on each of the processor's parameters being a
        // RangedAudioParameter.
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        const auto id = r->getParameterID();
        if (kept.count (id) != 0)
        {
            EXPECT_FLOAT_EQ (plain (p, id.toRawUTF8()), kept[id]) << id;
        }
        else if (id != "lfGain" && id != "hfGain")
        {
            EXPECT_FLOAT_EQ (r->getValue(), r->getDefaultValue()) << id;
        }
    }
    EXPECT_NEAR (plain (p, "lfGain"), 6.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (p, "hfGain"), 22.0f);
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);
    EXPECT_TRUE (p.switchPending.load());
    // These live outside the parameter tree, so returning the sound to factory values must not
    // touch them.
    EXPECT_EQ (p.uiScalePercent.load(), 120);
    EXPECT_FLOAT_EQ (p.refCalInDb.load(), 2.0f);
    EXPECT_TRUE (p.driveMute.load());
}

TEST_F (PresetTest, SwitchingSlots)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 3.0f);
    setPlain (p, "oversample", 1.0f);
    // The active slot's id is kept in two places, currentPresetId and its abPresetIds entry; both
    // are set here so that the way back to A can be checked.
    p.currentPresetId = 1005;
    p.abPresetIds[0] = 1005;

    // An empty slot B keeps the current sound.
    const int generation = p.stateGeneration.load();
    p.switchPending = false;
    p.switchPreset (true);
    EXPECT_EQ ((int) p.currentAbSlot.load(), 1);
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 1.0f);
    EXPECT_NEAR (plain (p, "lfGain"), 3.0f, 1e-4f);
    // With nothing stored in B the sound does not change, so the switch neither counts as a state
    // change nor raises switchPending.
    EXPECT_EQ (p.stateGeneration.load(), generation);
    EXPECT_FALSE (p.switchPending.load());
    EXPECT_EQ (p.currentPresetId.load(), 1); // slot B's id

    setPlain (p, "lfGain", -4.0f);
    setPlain (p, "oversample", 2.0f);
    // Only the live id is set. Leaving the slot has to store it, which is why abPresetIds[1] is
    // expected to be 1007 afterwards.
    p.currentPresetId = 1007;

    // Back to A: A's sound, except the session parameters, which stay as they are now.
    p.switchPreset (false);
    EXPECT_NEAR (plain (p, "lfGain"), 3.0f, 1e-4f);
    // Slot A was stored with oversample 1; the live 2 wins because it is a session parameter.
    EXPECT_FLOAT_EQ (plain (p, "oversample"), 2.0f);
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 0.0f);
    EXPECT_EQ (p.currentPresetId.load(), 1005);
    EXPECT_EQ (p.abPresetIds[1].load(), 1007);
    EXPECT_EQ (p.stateGeneration.load(), generation + 1);
    EXPECT_TRUE (p.switchPending.load());

    // And B again holds what was left there.
    p.switchPreset (true);
    EXPECT_NEAR (plain (p, "lfGain"), -4.0f, 1e-4f);

    // The slot already active: nothing at all.
    const int g = p.stateGeneration.load();
    // Asks for B while B is active; the unchanged generation shows that the slot is not applied a
    // second time.
    p.switchPreset (true);
    EXPECT_EQ (p.stateGeneration.load(), g);
}

TEST_F (PresetTest, ASwitchStartedInsideASwitchDoesNothing)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 3.0f);
    // Leaving A stores its gain of 3. The -3 set next belongs to B, so returning to A is certain
    // to move lfGain and call the listener.
    p.switchPreset (true);
    setPlain (p, "lfGain", -3.0f);

    // Asks for the slot that is not active at the moment of the call, so without a guard each
    // change would set off a switch in the opposite direction.
    struct Nested : juce::AudioProcessorValueTreeState::Listener
    {
        Proc& proc;
        int calls = 0;
        explicit Nested (Proc& pr) : proc (pr) {}
        void parameterChanged (const juce::String&, float) override
        {
            ++calls;
            proc.switchPreset (proc.currentAbSlot.load() == 0);
        }
    } nested (p);

    p.apvts.addParameterListener ("lfGain", &nested);
    p.switchPreset (false); // applying slot A moves lfGain, whose listener tries to switch again
    // The processor outlives this local listener, so it has to be unregistered before it goes out
    // of scope.
    p.apvts.removeParameterListener ("lfGain", &nested);

    // Without this check the test would also pass if the listener had not run at all.
    EXPECT_GT (nested.calls, 0);
    EXPECT_EQ ((int) p.currentAbSlot.load(), 0);
    EXPECT_NEAR (plain (p, "lfGain"), 3.0f, 1e-4f);
}

TEST_F (PresetTest, CopyingSlots)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 1.0f);
    p.setAbPresetName (0, "Old A");
    // Going to B and back fills both slots, so the copies below overwrite stored states instead of
    // empty ones.
    p.switchPreset (true);
    p.switchPreset (false); // slot A stored with lfGain 1, slot B too

    setPlain (p, "lfGain", 5.0f); // live sound on A differs from what A stored
    p.abPresetIds[0] = 1003;
    // Copying from the active slot first stores its live sound: A goes from 1 to 5 and B then
    // receives the same 5, together with A's name and id.
    p.copyPresetAToB();
    EXPECT_EQ (p.getAbPresetName (1), "Old A");
    EXPECT_EQ (p.abPresetIds[1].load(), 1003);
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 1).getChildWithProperty ("id", "lfGain")["value"], 5.0,
                 1e-4);
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 0).getChildWithProperty ("id", "lfGain")["value"], 5.0,
                 1e-4);

    p.switchPreset (true);
    EXPECT_NEAR (plain (p, "lfGain"), 5.0f, 1e-4f);

    // Copy B to A while B is active: A is overwritten with B's live sound, nothing is applied.
    setPlain (p, "lfGain", -2.0f);
    const int g = p.stateGeneration.load();
    // The target A is not the active slot, so only its stored state changes: it becomes -2 and the
    // generation stays at g.
    p.copyPresetBToA();
    EXPECT_EQ (p.stateGeneration.load(), g);
    EXPECT_NEAR ((double) ProcessorInternals::getAbSlotState (p, 0).getChildWithProperty ("id", "lfGain")["value"],
                 -2.0, 1e-4);

    // Copy A to B while B is active applies the copy to the live sound.
    setPlain (p, "lfGain", 7.0f);
    // Here the target is the active slot, so the live 7 is replaced by A's stored -2 and the
    // generation rises by one.
    p.copyPresetAToB();
    EXPECT_EQ (p.stateGeneration.load(), g + 1);
    EXPECT_NEAR (plain (p, "lfGain"), -2.0f, 1e-4f);
}

TEST_F (PresetTest, PresetParserOnMemoryRefusesOversizedInput)
{
    // One byte over the bound. Spaces after the closing tag are harmless to the parser, so the
    // same buffer serves both calls and only the length passed in differs.
    std::vector<char> big (rindle::kMaxPresetBytes + 1, ' ');
    const auto text = presetText ({ { "lfGain", "2" } });
    std::memcpy (big.data(), text.toRawUTF8(), text.getNumBytesAsUTF8());
    EXPECT_FALSE (ProcessorInternals::loadPresetFromMemory (*proc, big.data(), big.size(), false, false));
    // Exactly kMaxPresetBytes, which is still accepted: the bound is inclusive.
    EXPECT_TRUE (ProcessorInternals::loadPresetFromMemory (*proc, big.data(), big.size() - 1, false, false));
    EXPECT_NEAR (plain (*proc, "lfGain"), 2.0f, 1e-4f);
}

TEST_F (PresetTest, HostAutomationOfTheSlotSwitchReachesTheSlots)
{
    auto& p = *proc;
    setPlain (p, "lfGain", 2.0f);

    // The switch replaces the whole parameter tree, so the reaction (which runs inside the
    // tree's locks) hands it to the deferred work, on the message thread as on any other.
    setPlain (p, "presetAB", 1.0f);
    // Stands in for the message loop: the slot changes only once the queued work has run.
    rindle::test::runDeferredWork (p);
    EXPECT_EQ ((int) p.currentAbSlot.load(), 1);
    // B took over A's gain of 2 when it was first entered; moving it to -2 makes the return to A
    // visible.
    setPlain (p, "lfGain", -2.0f);

    // From a host thread it is deferred to the message thread.
    std::thread host ([&p] { setPlain (p, "presetAB", 0.0f); });
    // Joined before anything is checked, so the parameter change is certain to have happened while
    // its switch is still waiting. That is why slot 1 is expected once more before the deferred
    // work runs.
    host.join();
    EXPECT_EQ ((int) p.currentAbSlot.load(), 1);
    rindle::test::runDeferredWork (p);
    EXPECT_EQ ((int) p.currentAbSlot.load(), 0);
    EXPECT_NEAR (plain (p, "lfGain"), 2.0f, 1e-4f);
    // The parameter has to agree with the slot after the switch, since applying A's stored tree
    // must not bring back another presetAB value.
    EXPECT_FLOAT_EQ (plain (p, "presetAB"), 0.0f);
}
