// The preset store on its own, without a processor or any dialog: how a confirmed name becomes
// a file, what a preset file must hold to be read, and the atomic write.
#include <gtest/gtest.h>

#include "params/ParamIds.h"
#include "processor/PluginProcessor.h"
#include "state/PresetStore.h"
#include "state/StateXml.h"

#include "ProcessorFixture.h"

namespace
{
using rindle::PresetStore;
using Kind = PresetStore::SaveTarget::Kind;

// The base fixture has to be built first: folder lies below its appData, and store works on the
// parameter tree of its proc.
struct PresetStoreTest : rindle::test::ProcessorTest
{
    juce::File folder = appData.getFile().getChildFile ("presets");
    PresetStore store { proc.apvts };

    void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
};
} // namespace

TEST_F (PresetStoreTest, ConfirmedNamesBecomeFiles)
{
    // Must exist before the cases run, since the two Taken rows differ only in whether the chosen
    // path is this very file.
    folder.getChildFile ("Taken.qrpd").replaceWithText ("x");
    struct Case
    {
        const char* chosen;
        Kind kind;
        const char* file;
    };
    // The extension comes off first, then trailing spaces and periods: "Taken...qrpd" becomes
    // "Taken.." and then "Taken", and " . .qrpd" ends up empty. A null file means that the target
    // is not compared with a path in this folder.
    const Case cases[] = {
        { "Vocal.qrpd", Kind::file, "Vocal.qrpd" },
        { "Vocal", Kind::file, "Vocal.qrpd" },
        { "Drums. . ", Kind::file, "Drums.qrpd" },
        { "Taken.qrpd", Kind::file, "Taken.qrpd" },   // the file the user picked: overwrite was confirmed
        { "Taken...qrpd", Kind::nameTaken, nullptr }, // cleans to an existing preset the user did not pick
        { " . .qrpd", Kind::emptyName, nullptr },
        { "user default.qrpd", Kind::userDefault, nullptr },
        { "FACTORY DEFAULT", Kind::reservedName, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto t = PresetStore::resolveSaveChoice (folder.getChildFile (c.chosen));
        EXPECT_EQ (t.kind, c.kind) << c.chosen;
        if (c.file != nullptr)
        {
            EXPECT_EQ (t.target, folder.getChildFile (c.file)) << c.chosen;
        }
        if (c.kind == Kind::userDefault)
        {
            // The folder of the chosen path does not count here: the name alone redirects the save
            // to the one user default file.
            EXPECT_EQ (t.target, PresetStore::userDefaultFile());
        }
    }
}

TEST_F (PresetStoreTest, OnlyPresetsWithAKnownParameterAreRead)
{
    struct Case
    {
        const char* text;
        bool readable;
    };
    // The DOCTYPE row holds a known parameter and would otherwise be readable, so it shows that
    // the declaration alone gets a file refused.
    const Case cases[] = {
        { R"(<Parameters><PARAM id="lfGain" value="6"/><PARAM id="nope" value="1"/></Parameters>)", true },
        { R"(<Parameters><PARAM id="nope" value="1"/></Parameters>)", false },
        { R"(<Other><PARAM id="lfGain" value="6"/></Other>)", false },
        { R"(<Parameters/>)", false },
        { R"(<!DOCTYPE x [<!ENTITY e "a">]><Parameters><PARAM id="lfGain" value="6"/></Parameters>)", false },
        { "not xml", false },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile ("p.qrpd");
        ASSERT_TRUE (file.replaceWithText (c.text));
        const auto d = store.read (file);
        ASSERT_EQ (d.has_value(), c.readable) << c.text;
        if (d)
        {
            ASSERT_EQ (d->parameters.getNumChildren(), 1) << c.text; // the unknown ID is dropped
            EXPECT_EQ (d->parameters.getChild (0)["id"].toString(), "lfGain");
        }
    }
    EXPECT_FALSE (store.read (folder.getChildFile ("missing.qrpd")).has_value());

    // Beyond the size bound nothing is parsed.
    const auto big = folder.getChildFile ("big.qrpd");
    juce::String text (R"(<Parameters><PARAM id="lfGain" value="6"/></Parameters>)");
    // The XML is of the readable kind and the padding alone is kMaxPresetBytes long, so the total
    // exceeds the bound by the length of the XML and only the size can cause the refusal.
    text << juce::String::repeatedString (" ", (int) rindle::kMaxPresetBytes);
    ASSERT_TRUE (big.replaceWithText (text));
    EXPECT_FALSE (store.read (big).has_value());
}

TEST_F (PresetStoreTest, AtomicWriteReplacesWholeFilesAndRefusesFolders)
{
    const auto file = folder.getChildFile ("sub").getChildFile ("A.qrpd");
    juce::XmlElement xml ("Parameters");
    // No value attribute is set, yet the read below succeeds: a known id is enough for a file to
    // count as a preset.
    xml.createNewChildElement ("PARAM")->setAttribute ("id", rindle::ids::hfGain.text);
    ASSERT_TRUE (PresetStore::writeAtomically (xml, file)); // creates the missing folder
    ASSERT_TRUE (store.read (file).has_value());
    // A count of one means that the write left no visible temporary file beside the preset.
    EXPECT_EQ (folder.getChildFile ("sub").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                  | juce::File::ignoreHiddenFiles),
               1);
    EXPECT_FALSE (PresetStore::writeAtomically (xml, folder)); // a folder is never replaced
}
