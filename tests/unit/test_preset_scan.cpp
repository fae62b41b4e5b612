// The preset-folder walk behind the top bar's preset box and menu: ids, box texts, the menu tree,
// reserved names, and links that point back up the tree.
#include "ui/PresetScan.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using rindle::OptionsMenu;

// One preset as the sink receives it; texts() prints it as "text=id".
struct Found
{
    juce::String text;
    int id;
};

// Each test lays out a real folder tree under root with touch, mkdir and link, then calls scan()
// and checks one or both results: the returned menu items, printed by describe, and the presets
// reported through the sink, printed by texts.
struct ScanFixture : ::testing::Test
{
    juce::TemporaryFile tmp;
    juce::File root;
    std::vector<Found> found;

    void SetUp() override
    {
        root = tmp.getFile();
        ASSERT_TRUE (root.createDirectory());
    }
    // The false keeps the deletion from following symbolic links, which matters because one test
    // links the tree back to its own root.
    void TearDown() override { root.deleteRecursively (false); }

    // File::create also makes missing parent folders, so "Sub/c.qrpd" needs no mkdir first.
    void touch (const juce::String& rel) { ASSERT_TRUE (root.getChildFile (rel).create()); }
    void mkdir (const juce::String& rel) { ASSERT_TRUE (root.getChildFile (rel).createDirectory()); }
    void link (const juce::String& rel, const juce::File& target)
    {
        ASSERT_EQ (
            ::symlink (target.getFullPathName().toRawUTF8(), root.getChildFile (rel).getFullPathName().toRawUTF8()), 0);
    }

    std::vector<OptionsMenu::Item> scan()
    {
        found.clear();
        rindle::PresetScanSink sink;
        sink.addPreset = [this] (const juce::File&, const juce::String& text, int id) {
            found.push_back ({ text, id });
        };
        sink.makeAction = [] (int) { return std::function<void()> ([] {}); };
        rindle::PresetScanGuard guard;
        // The counter and the guard are new for each call, so one scan cannot affect the ids or
        // folders of the next.
        int nextId = 1001;
        return rindle::scanPresetFolder (root, {}, nextId, sink, guard);
    }

    juce::StringArray texts() const
    {
        juce::StringArray out;
        for (const auto& f : found)
            out.add (f.text + "=" + juce::String (f.id));
        return out;
    }
};

// Sections recurse into their children, so a tree reads like "Sub{c:1001},A:1002"; the number is
// the item's radioGroup, which the tests expect to equal the id given to the sink.
juce::String describe (const std::vector<OptionsMenu::Item>& items)
{
    juce::StringArray parts;
    for (const auto& item : items)
    {
        if (item.kind == OptionsMenu::Item::section)
            parts.add (item.label + "{" + describe (item.children) + "}");
        else
            parts.add (item.label + ":" + juce::String (item.radioGroup));
    }
    return parts.joinIntoString (",");
}
} // namespace

// Folders come before files and names sort without regard to case, so Sub/c takes 1001 before A
// and b. Sub2 holds only a reserved name, spelt in another case, and so leaves no section, just
// like Empty.
TEST_F (ScanFixture, OrdersIdsDepthFirstAndSkipsEmptyFoldersAndReservedNames)
{
    touch ("b.qrpd");
    touch ("A.qrpd");
    touch ("Sub/c.qrpd");
    mkdir ("Empty");
    touch ("Sub2/User default.qrpd");
    touch ("notes.txt");

    const auto items = scan();
    EXPECT_EQ (texts().joinIntoString (" "), "Sub/c=1001 A=1002 b=1003");
    EXPECT_EQ (describe (items), "Sub{c:1001},A:1002,b:1003");
    for (const auto& item : items)
        if (item.kind == OptionsMenu::Item::action)
        {
            EXPECT_TRUE (item.enabled);
            EXPECT_FALSE (item.checked);
            EXPECT_TRUE ((bool) item.onSelect);
        }
}

TEST_F (ScanFixture, NestedFoldersGiveSlashedBoxTextsAndNestedSections)
{
    touch ("Drums/Kick/Punchy.qrpd");
    touch ("Drums/Snare.qrpd");
    touch ("Factory Default.qrpd");

    const auto items = scan();
    EXPECT_EQ (texts().joinIntoString (" "), "Drums/Kick/Punchy=1001 Drums/Snare=1002");
    EXPECT_EQ (describe (items), "Drums{Kick{Punchy:1001},Snare:1002}");
}

TEST_F (ScanFixture, NoPresetsGiveNoItems)
{
    mkdir ("Empty/Deeper");
    touch ("User Default.qrpd");
    EXPECT_TRUE (scan().empty());
    EXPECT_TRUE (found.empty());
}

TEST_F (ScanFixture, LinksBackUpTheTreeAndTwiceLinkedFoldersListEachPresetOnce)
{
    touch ("a.qrpd");
    touch ("Shared/s.qrpd");
    link ("Loop", root); // back to the preset folder itself
    mkdir ("Deep");
    // Deep holds nothing but this link, so following it without a check would never reach an end.
    link ("Deep/Up", root.getChildFile ("Deep")); // its own parent
    link ("X1", root.getChildFile ("Shared"));
    link ("X2", root.getChildFile ("Shared"));

    scan();

    // "Shared" is reached first through its real name, so the two links add nothing.
    EXPECT_EQ (texts().joinIntoString (" "), "Shared/s=1001 a=1002");
}

TEST_F (ScanFixture, StopsSixteenFoldersDeep)
{
    juce::String path;
    for (int depth = 1; depth <= 18; ++depth)
    {
        path += "d" + juce::String (depth) + "/";
        touch (path + "p" + juce::String (depth) + ".qrpd");
    }
    scan();
    ASSERT_EQ (found.size(), 16u);
    // Folders are walked before files, so the deepest accepted preset is reported first; p17 and
    // p18 lie beyond the limit.
    EXPECT_TRUE (found.front().text.endsWith ("d16/p16"));
}
