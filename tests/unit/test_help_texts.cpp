// The help-text table: its shape (keys, halves, warning spans), the texts that are part of
// the behaviour word for word, the keys the panels look up, and glyph coverage of every
// character in the typefaces the help overlay draws with. This file is UTF-8.
#include <gtest/gtest.h>

#include "ui/controls/HelpTexts.h"
#include "BinaryData.h"
#include "../helpers/SfntCmap.h"

#include <set>
#include <string>
#include <vector>

namespace
{
// One help text cut at its empty line: English comes first, Japanese second.
struct Halves
{
    juce::String english, japanese;
};

// Cuts at the first empty line and drops its two line feeds: in "Hi\n\nHo" the cut is at 2, so
// english is "Hi" and japanese starts at 4. The text must contain the separator, which the first
// test asserts; without it, at is -1 and english comes back empty.
Halves split (const juce::String& text)
{
    const int at = text.indexOf ("\n\n");
    return { text.substring (0, at), text.substring (at + 2) };
}

// The keys whose halves must each carry one warning span. Every other key must carry none, so
// adding or removing a warning in the table means changing this set too.
const std::set<juce::String> warningKeys { "input", "drive", "impedance", "analogExpansion", "gpuProcessing", "lecf" };

// Records a failure with EXPECT because ASSERT can't be used in a function that returns a value.
// An unknown resource then continues as an empty map of size 0, and the caller has to check
// isValid() before relying on it.
rindletest::SfntCmap embeddedCmap (const char* resource)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resource, size);
    EXPECT_NE (data, nullptr) << resource;
    return { data, (size_t) (data != nullptr ? size : 0) };
}

// Makes a failure readable even when the character itself can't be displayed: 'A' becomes "U+0041
// 'A'". Four digits are the minimum, so characters beyond the BMP show five or more.
juce::String describe (juce::juce_wchar c)
{
    return "U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4) + " '"
        + juce::String::charToString (c) + "'";
}

// The characters inside {warn}...{/warn}, which the overlay draws in the bold faces.
juce::String warningText (const juce::String& half)
{
    // Gives an empty string when the half has no {warn}, so callers needn't ask first. It returns
    // only the first span, which is enough because the span test allows at most one per half.
    return half.fromFirstOccurrenceOf ("{warn}", false, false).upToFirstOccurrenceOf ("{/warn}", false, false);
}
} // namespace

// Also establishes what split() relies on in the other tests: each text has one separator, with
// something on both sides of it.
TEST (HelpTexts, EveryTextIsTwoSingleParagraphHalves)
{
    // Line feed, carriage return, vertical tab, form feed, next line, line and paragraph separators.
    const juce::String lineBreaks = juce::String ("\n\r\v\f") + juce::String::charToString (0x85)
        + juce::String::charToString (0x2028) + juce::String::charToString (0x2029);

    const auto& table = HelpTexts::get();
    // Repeated calls must return the same object, and its contents must still equal a freshly
    // created table.
    EXPECT_EQ (&table, &HelpTexts::get());
    EXPECT_EQ (table, HelpTexts::create());
    // Pins the number of entries; it equals the number of distinct keys in the panel lists further
    // down, so a new text has to be entered in both places.
    EXPECT_EQ (table.size(), 60u);

    for (const auto& [key, text] : table)
    {
        SCOPED_TRACE (key);
        const int first = text.indexOf ("\n\n");
        // ASSERT, because split() would give meaningless halves without the separator; a failure
        // ends the whole test, not just this key.
        ASSERT_GE (first, 0) << "no empty line between the halves";
        // The search resumes after the first separator, so four line feeds in a row are caught
        // here. With three, only one is left over, and the line-break check on the Japanese half
        // reports it.
        EXPECT_EQ (text.indexOf (first + 2, "\n\n"), -1) << "more than one empty line";

        const auto [english, japanese] = split (text);
        for (const auto& half : { english, japanese })
        {
            EXPECT_TRUE (half.trim().isNotEmpty());
            EXPECT_FALSE (half.containsAnyOf (lineBreaks)) << "a line break inside a half";
            EXPECT_EQ (half, half.trim()) << "blank space at the start or end of a half";
        }
        // Every Japanese half is Japanese, every English half is not.
        EXPECT_TRUE (japanese.containsAnyOf (juce::String::fromUTF8 ("。す"))) << japanese;
        // Catches halves that are swapped or left untranslated. fromUTF8 is needed because the
        // plain juce::String constructor expects ASCII in a char pointer.
        EXPECT_FALSE (english.containsAnyOf (juce::String::fromUTF8 ("。、す"))) << english;
    }
}

// Checks both directions: a listed key must have its span in both languages, and an unlisted key
// must have no marker at all, not even a stray closing one.
TEST (HelpTexts, WarningSpansOnlyWhereTheyBelongOnePerHalf)
{
    for (const auto& [key, text] : HelpTexts::get())
    {
        SCOPED_TRACE (key);
        const auto [english, japanese] = split (text);
        const int expected = warningKeys.count (key) != 0 ? 1 : 0;

        for (const auto& half : { english, japanese })
        {
            // Counts by searching again one character past each hit. That can't count a marker
            // twice, since each contains a single opening brace, and "{warn}" doesn't match inside
            // "{/warn}" because of the slash.
            const auto count = [&half] (const char* marker)
            {
                int n = 0;
                for (int at = half.indexOf (marker); at >= 0; at = half.indexOf (at + 1, marker))
                    ++n;
                return n;
            };
            EXPECT_EQ (count ("{warn}"), expected);
            EXPECT_EQ (count ("{/warn}"), expected);
            // Order and content only matter where a span is expected; elsewhere both positions
            // would be -1 and the comparison would fail.
            if (expected == 1)
            {
                EXPECT_LT (half.indexOf ("{warn}"), half.indexOf ("{/warn}"));
                EXPECT_TRUE (warningText (half).trim().isNotEmpty());
            }
        }
    }

    // The span sits inside its half, with ordinary text after it, only in "gpuProcessing".
    const auto gpu = split (HelpTexts::get().at ("gpuProcessing"));
    EXPECT_FALSE (gpu.english.endsWith ("{/warn}"));
    EXPECT_FALSE (gpu.japanese.endsWith ("{/warn}"));
    // The contrasting case: here the closing marker does end the half, which shows that endsWith()
    // recognises it and the two checks above aren't passing for nothing.
    EXPECT_TRUE (split (HelpTexts::get().at ("lecf")).english.endsWith ("{/warn}"));
}

// Compares whole entries, with both halves, the separator and the warning markers, so any change
// of wording in the table has to be made here as well.
TEST (HelpTexts, GivenTextsAreWordForWord)
{
    struct Given
    {
        const char* key;
        const char* english;
        const char* japanese;
    };
    // Adjacent literals join with nothing between them, so a space at a break has to be inside one
    // of the pieces, and a break can fall within a word or number: "+6." followed by "2" reads
    // +6.2. The markers belong to the expected text.
    const Given given[] = {
        { "inputTrim", "Adjusts the input level within ±36 dB. Nominal reference: +4 dBu = -18 dBFS.",
          "入力レベルを ±36 dB の範囲で調整します。公称リファレンスレベルは +4 dBu = -18 dBFS です。" },
        { "outputTrim", "Adjusts the output level within ±36 dB.", "出力レベルを ±36 dB の範囲で調整します。" },
        { "unityGain",
          "When enabled, Output Trim automatically compensates when Input Trim is changed, maintaining unity gain "
          "through the plugin. Clicking cycles Off → Unity → Ref Cal (right-click or Ctrl+click cycles backward). In "
          "Ref Cal, the Auto Input result is held internally instead of moving the Input Trim knob, and is shown on "
          "the button (e.g. Ref Cal +6.2). Calibrating the source to the reference level before loading a preset makes "
          "the same preset behave identically on any source at any level.",
          "有効時、Input Trim の変更に連動して Output Trim を自動補正し、プラグインのユニティゲインを維持します。 "
          "クリックごとに Off → Unity → Ref Cal を切り替えます（右クリックまたは Ctrl+クリックで逆順）。Ref Cal では "
          "Auto Input の結果が Input Trim ノブではなく内部に保持され、ボタンに数値で表示されます（例 Ref Cal "
          "+6."
          "2）。素材のレベルを基準に合わせてからプリセットを読めるので、素材が変わっても同じプリセットが同じ結果になり"
          "ます。" },
        { "unityToClip",
          "Unity > Clip — extends the Clipper Drive range to ±36 dB and routes the Input Trim compensation into the "
          "Clip Drive instead of Output Trim: pushing Input Trim down drives the clipper harder while keeping the "
          "level. Takes priority over Unity. Turning it on also lights Unity; turning Unity off releases it.",
          "Unity > Clip — クリッパードライブの範囲を ±36 dB に拡張し、Input Trim の逆補正を Output Trim ではなく Clip "
          "Drive へ回します。Input Trim を下げるほどクリッパーを強く駆動しつつレベルを保ちます。Unity "
          "より優先されます。ON にすると Unity も点灯し、Unity を OFF にすると解除されます。" },
        { "input",
          "Selects the input path. Mic In: routes through the modeled Mic preamplifier stage (its input characteristic "
          "is selected by the Impedance switch). Line In: bypasses the Mic preamp. {warn}As with the real hardware, "
          "the Mic In circuit produces strong low-frequency distortion, making low-end adjustment particularly "
          "challenging. Distortion and tonal balance changes can cause the low end to sound relatively thin, so always "
          "audition carefully and use LECF alongside it when adjusting.{/warn}",
          "入力パスを選択します。Mic In: モデリングされた Mic プリアンプ段を経由します（入力特性は Impedance "
          "スイッチで選択）。Line In: Mic プリアンプをバイパスして処理します。{warn}Mic In "
          "回路は実機通り、低域が強く歪むため Low End "
          "の音の調整が非常に難しい場合があります。歪みやトーンバランスの変化の影響で低域が相対的に弱く感じられる場合が"
          "あるため、必ず注意深く視聴して LECF も併用して慎重に調整して下さい。{/warn}" },
        { "drive",
          "Dry/Wet mix for the analog modeling layer. 0% = clean, 100% = full analog character. Drag up/down to set, "
          "double-click to reset. Right-click / Ctrl+click to bypass this knob. {warn}As Drive approaches 100, strong "
          "low-frequency saturation develops just like the real hardware. This is a double-edged effect — distortion "
          "and tonal balance changes can cause the low end to sound relatively thin, and low-end detail may end up in "
          "an unintended state. Always audition carefully and use LECF alongside it when adjusting.{/warn}",
          "アナログモデリング層のドライ／ウェットミックス。0% = クリーン、100% = "
          "フルアナログキャラクター。上下ドラッグで設定、ダブルクリックでリセット。右クリック／Ctrl+"
          "クリックでこのノブをバイパスできます。{warn}Drive を 100 "
          "に近づけると、実機と同じように低域に強い飽和が発生します。これは両刃の剣のような効果で、歪みやトーンバランス"
          "の変化の影響で低域が相対的に弱く感じられる場合があるため、低域のディティールが意図しない状況になる場合ありま"
          "す。必ず注意深く視聴して LECF も併用して慎重に調整して下さい。{/warn}" },
        { "impedance",
          "Mic input impedance: Lo / Hi. Each setting selects a different modeled Mic input characteristic. Only "
          "affects the Mic In path. With the Impedance Morph option (Settings menu) this knob becomes a continuous "
          "0-100% blend between the Lo and Hi models. {warn}Enabling Impedance Morph from the Options and running it "
          "can increase CPU load with some settings.{/warn}",
          "Mic 入力インピーダンス: Lo / Hi。それぞれ異なる Mic 入力特性のモデルを選択します。Mic In "
          "パスにのみ作用します。Settings メニューの Impedance Morph オプションを有効にすると、このノブは Lo↔Hi を "
          "0-100% で連続ブレンドする可変コントロールになります。{warn}Option から Impedance Morph "
          "を有効にして実行すると、CPU 負荷が上昇するセッティングがあります。{/warn}" },
        { "analogExpansion",
          "Reproduces the measured unit-to-unit variation between the left and right hardware channels. 0% = L/R "
          "matched. 100% = maximum measured L/R spread. When M/S is selected: 0% = M/S matched, 100% = maximum M/S "
          "spread. Right-click / Ctrl+click to bypass this knob's effect on the modeling stage. Not available on mono "
          "tracks. Engaging Analog Expansion can increase CPU usage. {warn}Because it also reproduces the L/R phase "
          "differences, low-frequency phase differences can create an unintended low-end stereo image. Use LECF or a "
          "low-end mono-maker plugin as needed.{/warn}",
          "左右ハードウェアチャンネル間の実測個体差を再現します。0% = L/R マッチ。100% = 実測 L/R "
          "差の最大値を適用。M/S 選択時は 0% = M/S マッチ、100% = M/S "
          "差の最大値を適用。右クリック／Ctrl+"
          "クリックでこのノブのモデリング段への効果をバイパスできます。モノラル処理時は有効にできません。Analog "
          "Expansion を使用すると CPU "
          "使用率が上昇する場合があります。{warn}"
          "左右の位相差までも再現するため、低域の位相差が意図しない低域のステレオイメージを生成する可能性があります。必"
          "要に応じて LECF や低域のモノラルメイクプラグインを使用してください。{/warn}" },
        { "gpuProcessing",
          "GPU — runs Hybrid Modeling on the GPU instead of the CPU. {warn}Supported on Apple Silicon Macs; not "
          "supported on Intel Macs. Windows support is in testing (Beta) and does not work on integrated GPUs.{/warn} "
          "It has no effect in Standard or Professional. It adds latency. When conditions such as a very small buffer "
          "size and a high sample rate combine, the GPU cannot keep up due to its physical limits. If the GPU cannot "
          "keep up, the plugin falls back to the CPU on its own and the button turns orange.",
          "GPU — Hybrid Modeling を CPU ではなく GPU で処理します。{warn}Apple Silicon の Mac に対応、Intel Mac "
          "非対応、Windows はテスト (Beta) 中で、内蔵 GPU では動作しません。{/warn}Standard と Professional "
          "では効きません。レイテンシが増加します。極端に小さいバッファサイズや高いサンプルレートなど条件が重なると、GP"
          "U の物理的な制約により処理が間に合いません。GPU が間に合わない場合は自動で CPU "
          "に戻り、ボタンが橙色になります。" },
        { "lecf",
          "Low End Clean Filter: tames low-end harmonic mud. {warn}Especially at high Drive settings, the analog "
          "modeling produces strong low-frequency distortion just like the real hardware. This can make the low end "
          "sound like it does not match modern music. If the low-frequency distortion feels too strong, increase this "
          "value until the low-end harmonic character is no longer bothersome.{/warn}",
          "Low End Clean Filter: 低域の歪みの濁りを抑えます。{warn}特に Drive "
          "の設定が強い場合、実際のアナログのように強く歪み、低域のディティールが現代的な音楽にマッチしない可能性が高い"
          "です。低域の強い歪みを低減させたい場合、このパラメータを低域由来の歪み作用が強く感じられなくなるまで数値を増"
          "やして下さい。{/warn}" },
    };

    const auto& table = HelpTexts::get();
    for (const auto& g : given)
    {
        SCOPED_TRACE (g.key);
        // Checked before at(), which would throw on a missing key; this way the failure is
        // reported with the key in the trace.
        ASSERT_EQ (table.count (g.key), 1u);
        // Joined as raw UTF-8 bytes and compared as such, so the non-ASCII literals never pass
        // through a juce::String constructor that expects ASCII.
        const std::string expected = std::string (g.english) + "\n\n" + g.japanese;
        EXPECT_EQ (std::string (table.at (g.key).toRawUTF8()), expected);
    }
}

// Works in both directions: each listed key must have a text, and each text must be listed. The
// lists are written out by hand here, so a control that starts or stops using a key needs its list
// changed too.
TEST (HelpTexts, EveryKeyThePanelsLookUpIsPresent)
{
    // The name only serves the failure message. The keys are a vector because the panels have
    // lists of different lengths.
    struct Panel
    {
        const char* name;
        std::vector<const char*> keys;
    };
    const Panel panels[] = {
        { "trim and meter row", { "inputTrim", "outputTrim", "unityGain", "unityToClip" } },
        { "EQ panel",
          { "hpfStep", "lfStep",    "lfGain",    "lmfFreq",    "lmfQ",     "lmfGain",    "hmfFreq",   "hmfQ",
            "hmfGain", "hfStep",    "hfGain",    "lpfStep",    "eqOn",     "stereoLink", "eqChannel", "lmfDiv3",
            "hmfX3",   "shelfBell", "eqVersion", "analogMode", "digitalF", "digitalQ",   "digitalG" } },
        { "input-stage panel",
          { "input", "drive", "clipperDrive", "clipper", "impedance", "analogExpansion", "autoInput", "autoOutput",
            "hpfStep", "lpfStep" } },
        { "bottom bar",
          { "home", "lecf", "fftToggle", "gpuProcessing", "fftSize", "octCorr", "cpuMeter", "grMeter", "fftScale" } },
        { "top bar",
          { "bypass", "polarity", "mode", "oversample", "helpToggle", "msStereoMode", "copyLR", "presetAB", "preset",
            "presetSave", "presetLoad", "copyAB", "meterMode", "undo", "redo", "settings" } },
    };

    // A set, because panels can share a key: hpfStep and lpfStep are listed under both the EQ
    // panel and the input-stage panel. The lists hold 4 + 23 + 10 + 9 + 16 = 62 names, which
    // leaves 60 distinct keys, the size the table must have.
    std::set<juce::String> looked;
    for (const auto& panel : panels)
        for (const char* key : panel.keys)
        {
            EXPECT_EQ (HelpTexts::get().count (key), 1u) << panel.name << ": " << key;
            looked.insert (key);
        }

    // Nothing in the table that no control shows.
    for (const auto& [key, text] : HelpTexts::get())
        EXPECT_EQ (looked.count (key), 1u) << key << " is looked up by no panel";
}

// Goes through each text character by character and looks each one up in the embedded font files,
// so a new symbol in a text fails here if its faces have no glyph for it.
TEST (HelpTexts, EveryCharacterHasAGlyphInTheFacesThatDrawIt)
{
    const auto play = embeddedCmap ("PlayRegular_ttf");
    const auto playBold = embeddedCmap ("PlayBold_ttf");
    const auto japanese = embeddedCmap ("IBMPlexSansJPRegular_ttf");
    const auto japaneseBold = embeddedCmap ("IBMPlexSansJPBold_ttf");
    // Stops before any text is checked if a face can't be read; carrying on would blame the texts
    // for a broken font. The list holds pointers so that the maps aren't copied.
    for (const auto* cmap : { &play, &playBold, &japanese, &japaneseBold })
        ASSERT_TRUE (cmap->isValid());

    // The overlay draws English in Play (characters Play lacks, such as arrows, come from the
    // Japanese face) and Japanese in the Japanese face; warning spans in their bold faces.
    const auto checkHalf = [] (const juce::String& key, const juce::String& text, const rindletest::SfntCmap& face,
                               const rindletest::SfntCmap* fallback, const char* what)
    {
        // Steps by whole characters, not bytes, so one beyond the BMP is looked up as a single
        // value. getAndAdvance() moves the pointer, which is why the loop header has no step. An
        // empty text checks nothing.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // One of the two faces is enough: the arrows in the English "unityGain" text may come
            // from the fallback. A null fallback means the main face must have the character
            // itself.
            const bool covered = face.covers ((uint32_t) c) || (fallback != nullptr && fallback->covers ((uint32_t) c));
            EXPECT_TRUE (covered) << key << " (" << what << "): no glyph for " << describe (c);
        }
    };

    for (const auto& [key, text] : HelpTexts::get())
    {
        const auto halves = split (text);
        // The markers are removed because they aren't drawn, but the words between them stay. "a
        // {warn}b{/warn}" is checked as "a b" in the regular face, and its "b" again in the bold
        // one.
        const auto english = halves.english.replace ("{warn}", "").replace ("{/warn}", "");
        const auto ja = halves.japanese.replace ("{warn}", "").replace ("{/warn}", "");
        // With the Japanese face as fallback, kana in an English half would get through here; the
        // first test's punctuation and kana check is what guards against that.
        checkHalf (key, english, play, &japanese, "English");
        checkHalf (key, ja, japanese, nullptr, "Japanese");
        // Takes the half with its markers still in place, since warningText() finds the span by
        // them; the stripped copies would always give an empty string. Texts without a warning
        // yield nothing to check.
        checkHalf (key, warningText (halves.english), playBold, &japaneseBold, "English warning");
        checkHalf (key, warningText (halves.japanese), japaneseBold, nullptr, "Japanese warning");
    }

    // The check itself must see a missing glyph: Play has no kana, and neither face has
    // private-use characters.
    EXPECT_FALSE (play.covers (0x3042));
    EXPECT_FALSE (japanese.covers (0xE000));
}
