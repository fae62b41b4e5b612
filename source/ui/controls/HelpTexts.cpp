// This file is UTF-8: the Japanese halves and symbols such as ±, → and ÷ are stored as UTF-8
// bytes and read with juce::String::fromUTF8.
#include "ui/controls/HelpTexts.h"

#include <iterator>

namespace
{
// One row of the table below. The fields are plain pointers to string literals, which last for the
// whole run, so a row owns nothing and needs no cleanup. All three have the same type and are
// filled by position, so the compiler does not notice swapped texts. It also accepts a missing
// comma: the two neighbouring literals are then joined into one text and the last field is left
// null.
struct Entry
{
    // The name a text is looked up by, in plain ASCII and sensitive to case. Each row has its own
    // key; a repeated one would still compile, so look for an existing row before adding another.
    // The text may cover more than a single switch: the row for digitalF explains both Digital EQ
    // Mode and Digital Freq.
    const char* key;
    // Long texts are split over several adjacent literals, which the compiler joins with nothing
    // in between. A space between words must therefore stand inside one of the pieces, here at the
    // end of the earlier one. Ranges and defaults such as ±22 dB or 200 Hz are typed by hand and
    // not taken from the parameters, so a changed range has to be corrected here and in the
    // Japanese text as well.
    const char* english;
    // Says the same as the English text, and where one half has a {warn} section the other has one
    // too, so edit the two together. The pieces may break in the middle of a word or number
    // because they are joined directly: in the row for unityGain, "+6." and the following "2"
    // become +6.2. Breaks have to fall between whole characters, and no space should be added at
    // them.
    const char* japanese;
};

// One row per help key: the English and the Japanese text, each a single paragraph.
// {warn}...{/warn} marks the words the overlay shows in the warning colour.
const Entry kEntries[] = {
    // Top bar
    { "bypass",
      "Bypasses the whole plugin: the signal passes through unprocessed. Leaving bypass fades the processed signal "
      "back in over 20 ms. Engaging it cancels a running Auto Input or Auto Output measurement.",
      "プラグイン全体をバイパスし、信号を処理せずにそのまま通します。バイパスを解除すると、処理が 20 ms "
      "でフェードインして戻ります。Auto Input／Auto Output の測定中にバイパスすると、測定は中止されます。" },
    { "polarity",
      "Inverts the polarity of the output signal. Use it to check or correct the phase relationship with other tracks.",
      "出力信号の極性を反転します。他のトラックとの位相関係の確認や補正に使います。" },
    { "mode",
      "Selects the modeling engine of the input stage: Standard uses measured static curves and needs the least CPU, "
      "Hybrid uses neural-network models of the hardware. Click the Hybrid side again to step through Hybrid- (small "
      "model) → Hybrid+ (large model) → Professional (LSTM model); right-click or Ctrl+click steps backward. With v1.0 "
      "Mode in the Settings menu, the Hybrid side uses the first-generation models instead.",
      "入力段のモデリングエンジンを選択します。Standard は実測した静的カーブを使い CPU 負荷が最も軽く、Hybrid "
      "はハードウェアのニューラルネットワークモデルを使います。Hybrid 側をもう一度クリックすると "
      "Hybrid-（小型モデル）→ Hybrid+（大型モデル）→ Professional（LSTM モデル）の順に切り替わります（右クリックまたは "
      "Ctrl+クリックで逆順）。Settings メニューの v1.0 Mode を有効にすると、Hybrid 側は第 1 世代のモデルを使います。" },
    { "oversample",
      "Oversampling of the analog modeling stage: 1x, 2x or 4x. Higher factors reduce aliasing from the saturation at "
      "the cost of more CPU. Click to cycle (right-click or Ctrl+click cycles backward). At 176.4 kHz and 192 kHz, 4x "
      "runs as 2x.",
      "アナログモデリング段のオーバーサンプリング倍率（1x／2x／4x）です。倍率を上げるとサチュレーションによるエイリアシ"
      "ングが減り、CPU 負荷は増えます。クリックで切り替えます（右クリックまたは Ctrl+クリックで逆順）。176.4 kHz と "
      "192 kHz では、4x は 2x として動作します。" },
    { "helpToggle",
      "Turns the help display on or off. While it is on, rest the mouse on a control for half a second to see its "
      "description here. The language is chosen under Language in the Settings menu.",
      "ヘルプ表示のオン／オフを切り替えます。オンの間、コントロールの上にマウスを 0.5 "
      "秒置くと、ここに説明が表示されます。言語は Settings メニューの Language で選択できます。" },
    { "msStereoMode",
      "Selects what the two EQ channels process: L/R (left and right) or M/S (mid and side). In M/S the signal is "
      "encoded to mid and side before the EQ and decoded afterwards, and the channel buttons read M and S. Not "
      "available on mono tracks.",
      "2 つの EQ チャンネルで処理する信号を L/R（左右）または M/S（ミッド／サイド）から選択します。M/S では EQ "
      "の前でミッドとサイドにエンコードし、後段でデコードします。チャンネルボタンの表示は M と S "
      "になります。モノラル処理時は選択できません。" },
    { "copyLR",
      "Copies the EQ settings of the channel being edited to the other channel: HPF, LPF, all four bands, EQ IN and "
      "the Shelf/Bell switches. The label shows the direction (L>R, R>L, M>S or S>M). Available while Stereo Link is "
      "off; the copy is a single undo step.",
      "編集中のチャンネルの EQ 設定（HPF、LPF、4 つのバンド、EQ IN、Shelf／Bell "
      "スイッチ）をもう一方のチャンネルへコピーします。ボタンにはコピーの方向（L>R、R>L、M>S、S>"
      "M）が表示されます。Stereo Link がオフのときに使用でき、コピーは 1 ステップで取り消せます。" },
    { "presetAB",
      "Switches between two complete settings, A and B, for quick comparison. The slot you leave keeps its settings, "
      "and the preset name is remembered for each slot.",
      "A と B の 2 "
      "つの設定を切り替えて、素早く比較できます。切り替え前のスロットの設定は保持され、プリセット名もスロットごとに記憶"
      "されます。" },
    { "preset",
      "Shows the current preset; click to open the preset list. The list holds User Default, Factory Default and the "
      "presets saved in your preset folder, with sub-folders as sections. Factory Default returns every parameter to "
      "its default value, except the processing mode, oversampling, input path and impedance.",
      "現在のプリセットを表示します。クリックするとプリセット一覧が開きます。一覧には User Default、Factory Default "
      "と、プリセットフォルダーに保存したプリセットがサブフォルダーごとに表示されます。Factory Default "
      "は、処理モード、オーバーサンプリング、入力パス、インピーダンスを除くすべてのパラメータを初期値に戻します。" },
    { "presetSave",
      "Saves the current settings as a preset file (.qrpd) in your preset folder. Saving under the name User Default "
      "makes it the starting point of every new instance, window settings included.",
      "現在の設定をプリセットファイル（.qrpd）としてプリセットフォルダーに保存します。User Default "
      "という名前で保存すると、ウィンドウの設定も含めて、新しいインスタンスの初期状態になります。" },
    { "presetLoad",
      "Loads a preset file (.qrpd) from disk. Bypass, oversampling, the impedance settings and the A/B slot stay as "
      "they are.",
      "ディスクからプリセットファイル（.qrpd）を読み込みます。バイパス、オーバーサンプリング、インピーダンスの設定と "
      "A/B スロットは現在のまま保持されます。" },
    { "copyAB",
      "Copies the active slot to the other one: A > B while A is active, B > A while B is active. Use it to keep a "
      "version before trying changes.",
      "アクティブなスロットの設定をもう一方へコピーします。A がアクティブなら A > B、B がアクティブなら B > A "
      "です。変更を試す前に、現在の状態を残しておくのに便利です。" },
    { "meterMode",
      "Switches the IN and OUT meters and their readouts between Peak (held peak level) and RMS (average level).",
      "IN／OUT メーターと数値表示を、Peak（ピークホールド）と RMS（平均レベル）で切り替えます。" },
    { "undo",
      "Undoes the last parameter change. Changes are grouped into steps of about half a second; right-click bypasses "
      "and mutes are not part of the history.",
      "直前のパラメータ変更を取り消します。変更は約 0.5 "
      "秒ごとの単位でまとめられます。右クリックによるバイパスやミュートは履歴に含まれません。" },
    { "redo", "Redoes the last change that was undone.", "取り消した変更をやり直します。" },
    { "settings",
      "Opens the Settings menu: About, Language (English or Japanese), Edit While Bypassed, Impedance Morph, v1.0 Mode "
      "and Window Size (75-150%). Edit While Bypassed keeps bypassed or muted controls usable; they are shown grayed.",
      "Settings メニューを開きます。About、Language（English／日本語）、Edit While Bypassed、Impedance Morph、v1.0 "
      "Mode、Window Size（75-150%）を設定できます。Edit While Bypassed "
      "を有効にすると、バイパスやミュート中のコントロールもグレー表示のまま操作できます。" },

    // Trim and meter row
    { "inputTrim", "Adjusts the input level within ±36 dB. Nominal reference: +4 dBu = -18 dBFS.",
      "入力レベルを ±36 dB の範囲で調整します。公称リファレンスレベルは +4 dBu = -18 dBFS です。" },
    { "outputTrim", "Adjusts the output level within ±36 dB.", "出力レベルを ±36 dB の範囲で調整します。" },
    { "unityGain",
      "When enabled, Output Trim automatically compensates when Input Trim is changed, maintaining unity gain through "
      "the plugin. Clicking cycles Off → Unity → Ref Cal (right-click or Ctrl+click cycles backward). In Ref Cal, the "
      "Auto Input result is held internally instead of moving the Input Trim knob, and is shown on the button (e.g. "
      "Ref Cal +6.2). Calibrating the source to the reference level before loading a preset makes the same preset "
      "behave identically on any source at any level.",
      "有効時、Input Trim の変更に連動して Output Trim を自動補正し、プラグインのユニティゲインを維持します。 "
      "クリックごとに Off → Unity → Ref Cal を切り替えます（右クリックまたは Ctrl+クリックで逆順）。Ref Cal では Auto "
      "Input の結果が Input Trim ノブではなく内部に保持され、ボタンに数値で表示されます（例 Ref Cal "
      "+6."
      "2）。素材のレベルを基準に合わせてからプリセットを読めるので、素材が変わっても同じプリセットが同じ結果になります"
      "。" },
    { "unityToClip",
      "Unity > Clip — extends the Clipper Drive range to ±36 dB and routes the Input Trim compensation into the Clip "
      "Drive instead of Output Trim: pushing Input Trim down drives the clipper harder while keeping the level. Takes "
      "priority over Unity. Turning it on also lights Unity; turning Unity off releases it.",
      "Unity > Clip — クリッパードライブの範囲を ±36 dB に拡張し、Input Trim の逆補正を Output Trim ではなく Clip "
      "Drive へ回します。Input Trim を下げるほどクリッパーを強く駆動しつつレベルを保ちます。Unity より優先されます。ON "
      "にすると Unity も点灯し、Unity を OFF にすると解除されます。" },

    // EQ panel
    { "eqOn",
      "Switches the EQ section in or out: when out, the four bands, HPF and LPF are bypassed. It acts on the edited "
      "channel, or on both channels while Stereo Link is on.",
      "EQ セクションのイン／アウトを切り替えます。アウトにすると、4 つのバンドと HPF、LPF "
      "がバイパスされます。編集中のチャンネルに作用し、Stereo Link がオンのときは両チャンネルに作用します。" },
    { "stereoLink",
      "When on, both channels share one set of EQ settings and the knobs adjust them together. Turn it off to set the "
      "two channels (L and R, or M and S) separately with the channel buttons. Not available on mono tracks.",
      "オンのとき、両チャンネルが 1 つの EQ 設定を共有し、ノブで同時に調整します。オフにすると、チャンネルボタンで 2 "
      "つのチャンネル（L と R、または M と S）を個別に設定できます。モノラル処理時は使用できません。" },
    { "eqChannel",
      "Selects the channel that the EQ knobs edit: L or R, or M or S in M/S mode. Available while Stereo Link is off.",
      "EQ ノブで編集するチャンネルを選択します（L／R、M/S モードでは M／S）。Stereo Link "
      "がオフのときに使用できます。" },
    { "lmfDiv3",
      "LMF range switch of Pink (G Style): ÷3 extends the LMF frequency range down to 50 Hz (50 Hz to 2.5 kHz); ÷1 "
      "keeps it at 200 Hz to 2.5 kHz. Switching back to ÷1 moves an LMF frequency below 200 Hz up to 200 Hz.",
      "Pink (G Style) の LMF レンジスイッチです。÷3 で LMF の周波数範囲を 50 Hz まで広げ（50 Hz～2.5 kHz）、÷1 では "
      "200 Hz～2.5 kHz です。÷1 に戻すと、200 Hz 未満の LMF 周波数は 200 Hz に移動します。" },
    { "hmfX3",
      "HMF range switch of Pink (G Style): x3 extends the HMF frequency range up to 18 kHz (600 Hz to 18 kHz); x1 "
      "keeps it at 600 Hz to 7 kHz. Switching back to x1 moves an HMF frequency above 7 kHz down to 7 kHz.",
      "Pink (G Style) の HMF レンジスイッチです。x3 で HMF の周波数範囲を 18 kHz まで広げ（600 Hz～18 kHz）、x1 では "
      "600 Hz～7 kHz です。x1 に戻すと、7 kHz を超える HMF 周波数は 7 kHz に移動します。" },
    { "shelfBell",
      "Sets the shape of the LF or HF band: Shelf or Bell. Available with Brown (Early), Orange (Mid) and Black "
      "(Late).",
      "LF／HF バンドのカーブの形を Shelf または Bell に切り替えます。Brown (Early)、Orange (Mid)、Black (Late) "
      "で使用できます。" },
    { "eqVersion",
      "Selects one of four modeled EQ styles: Pink (G Style), Brown (Early), Orange (Mid) or Black (Late). The gain "
      "knobs reach ±22 dB on Pink, ±15 dB on Brown and Orange and ±18 dB on Black. Clicking the lit style returns to "
      "Pink (G Style).",
      "モデリングされた 4 種類の EQ スタイル Pink (G Style)、Brown (Early)、Orange (Mid)、Black (Late) "
      "から選択します。ゲインノブの範囲は Pink で ±22 dB、Brown と Orange で ±15 dB、Black で ±18 dB "
      "です。点灯中のスタイルをクリックすると Pink (G Style) に戻ります。" },
    { "analogMode",
      "Analog EQ Mode switches Digital Freq, Digital Q and Digital Gain off, so every band behaves like the measured "
      "hardware, including its left/right differences under Analog Expansion. It is lit while all three are off.",
      "Analog EQ Mode は Digital Freq、Digital Q、Digital Gain "
      "をすべてオフにし、各バンドを実測したハードウェア通りの特性（Analog Expansion "
      "による左右差を含む）で動作させます。3 つすべてがオフのとき点灯します。" },
    { "digitalF",
      "Digital EQ Mode switches Digital Freq, Digital Q and Digital Gain on together and is lit while all three are "
      "on. Digital Freq puts each band exactly on the frequency shown by its knob and gives both channels the same "
      "frequencies, also under Analog Expansion.",
      "Digital EQ Mode は Digital Freq、Digital Q、Digital Gain をまとめてオンにし、3 "
      "つすべてがオンのとき点灯します。Digital Freq は各バンドをノブの表示通りの周波数に正確に合わせ、Analog Expansion "
      "使用時も両チャンネルの周波数を揃えます。" },
    { "digitalQ",
      "Digital Q sets the LMF and HMF bandwidth exactly to the value of their Q knobs and shows that value under the "
      "knobs. It also removes the left/right Q differences of Analog Expansion.",
      "Digital Q は LMF と HMF の帯域幅を Q ノブの値通りに設定し、その値をノブの下に表示します。Analog Expansion "
      "による左右の Q の差もなくなります。" },
    { "digitalG",
      "Digital Gain makes the boost or cut of each band exactly the gain shown by its knob. It also removes the "
      "left/right gain differences of Analog Expansion.",
      "Digital Gain は各バンドのブースト／カット量を、ノブの表示通りのゲインに正確に合わせます。Analog Expansion "
      "による左右のゲインの差もなくなります。" },
    { "lfStep",
      "LF band frequency, from 30 Hz to 450 Hz. Double-click to reset to 200 Hz; double-click the value to type a "
      "frequency.",
      "LF バンドの周波数を 30 Hz～450 Hz で設定します。ダブルクリックで 200 Hz "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます。" },
    { "lfGain",
      "LF band boost or cut: ±22 dB on Pink, ±15 dB on Brown and Orange, ±18 dB on Black. Double-click to reset to 0 "
      "dB; double-click the value to type it. Right-click or Ctrl+click to bypass this band's gain.",
      "LF バンドのブースト／カット量です（Pink で ±22 dB、Brown と Orange で ±15 dB、Black で ±18 "
      "dB）。ダブルクリックで 0 dB にリセット、数値をダブルクリックすると直接入力できます。右クリックまたは "
      "Ctrl+クリックで、このバンドのゲインをバイパスできます。" },
    { "lmfFreq",
      "LMF band center frequency, from 200 Hz to 2.5 kHz (from 50 Hz with ÷3 on Pink). Double-click to reset to 1 kHz; "
      "double-click the value to type a frequency (for example 1.2k).",
      "LMF バンドの中心周波数を 200 Hz～2.5 kHz で設定します（Pink で ÷3 のときは 50 Hz から）。ダブルクリックで 1 kHz "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます（例 1.2k）。" },
    { "lmfQ",
      "LMF bandwidth (Q): turn left toward the wide symbol for a broad curve, right toward the narrow symbol for a "
      "sharp one. The value is shown while Digital Q is on. Double-click to reset.",
      "LMF "
      "の帯域幅（Q）です。左（広いシンボル側）に回すとなだらかなカーブ、右（狭いシンボル側）に回すと鋭いカーブになりま"
      "す。数値は Digital Q がオンのときに表示されます。ダブルクリックでリセットします。" },
    { "lmfGain",
      "LMF band boost or cut: ±22 dB on Pink, ±15 dB on Brown and Orange, ±18 dB on Black. Double-click to reset to 0 "
      "dB; double-click the value to type it. Right-click or Ctrl+click to bypass this band's gain.",
      "LMF バンドのブースト／カット量です（Pink で ±22 dB、Brown と Orange で ±15 dB、Black で ±18 "
      "dB）。ダブルクリックで 0 dB にリセット、数値をダブルクリックすると直接入力できます。右クリックまたは "
      "Ctrl+クリックで、このバンドのゲインをバイパスできます。" },
    { "hmfFreq",
      "HMF band center frequency, from 600 Hz to 7 kHz (up to 18 kHz with x3 on Pink). Double-click to reset to 3 kHz; "
      "double-click the value to type a frequency (for example 4.5k).",
      "HMF バンドの中心周波数を 600 Hz～7 kHz で設定します（Pink で x3 のときは 18 kHz まで）。ダブルクリックで 3 kHz "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます（例 4.5k）。" },
    { "hmfQ",
      "HMF bandwidth (Q): turn left toward the wide symbol for a broad curve, right toward the narrow symbol for a "
      "sharp one. The value is shown while Digital Q is on. Double-click to reset.",
      "HMF "
      "の帯域幅（Q）です。左（広いシンボル側）に回すとなだらかなカーブ、右（狭いシンボル側）に回すと鋭いカーブになりま"
      "す。数値は Digital Q がオンのときに表示されます。ダブルクリックでリセットします。" },
    { "hmfGain",
      "HMF band boost or cut: ±22 dB on Pink, ±15 dB on Brown and Orange, ±18 dB on Black. Double-click to reset to 0 "
      "dB; double-click the value to type it. Right-click or Ctrl+click to bypass this band's gain.",
      "HMF バンドのブースト／カット量です（Pink で ±22 dB、Brown と Orange で ±15 dB、Black で ±18 "
      "dB）。ダブルクリックで 0 dB にリセット、数値をダブルクリックすると直接入力できます。右クリックまたは "
      "Ctrl+クリックで、このバンドのゲインをバイパスできます。" },
    { "hfStep",
      "HF band frequency, from 1.5 kHz to 16 kHz. Double-click to reset to 8 kHz; double-click the value to type a "
      "frequency (for example 12k).",
      "HF バンドの周波数を 1.5 kHz～16 kHz で設定します。ダブルクリックで 8 kHz "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます（例 12k）。" },
    { "hfGain",
      "HF band boost or cut: ±22 dB on Pink, ±15 dB on Brown and Orange, ±18 dB on Black. Double-click to reset to 0 "
      "dB; double-click the value to type it. Right-click or Ctrl+click to bypass this band's gain.",
      "HF バンドのブースト／カット量です（Pink で ±22 dB、Brown と Orange で ±15 dB、Black で ±18 "
      "dB）。ダブルクリックで 0 dB にリセット、数値をダブルクリックすると直接入力できます。右クリックまたは "
      "Ctrl+クリックで、このバンドのゲインをバイパスできます。" },

    // Filter knobs, on the EQ panel and on the input-stage panel
    { "hpfStep",
      "High-pass filter: Off at the left end, then 5 Hz to 350 Hz. Right-click or Ctrl+click to bypass the filter "
      "without moving the knob. Double-click to reset to Off; double-click the value to type a frequency.",
      "ハイパスフィルターです（左端が Off、5 Hz～350 Hz）。右クリックまたは "
      "Ctrl+クリックで、ノブを動かさずにフィルターをバイパスできます。ダブルクリックで Off "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます。" },
    { "lpfStep",
      "Low-pass filter: 3 kHz to 22 kHz, then Off at the right end. Right-click or Ctrl+click to bypass the filter "
      "without moving the knob. Double-click to reset to Off; double-click the value to type a frequency.",
      "ローパスフィルターです（3 kHz～22 kHz、右端が Off）。右クリックまたは "
      "Ctrl+クリックで、ノブを動かさずにフィルターをバイパスできます。ダブルクリックで Off "
      "にリセット、数値をダブルクリックすると周波数を直接入力できます。" },

    // Input-stage panel
    { "input",
      "Selects the input path. Mic In: routes through the modeled Mic preamplifier stage (its input characteristic is "
      "selected by the Impedance switch). Line In: bypasses the Mic preamp. {warn}As with the real hardware, the Mic "
      "In circuit produces strong low-frequency distortion, making low-end adjustment particularly challenging. "
      "Distortion and tonal balance changes can cause the low end to sound relatively thin, so always audition "
      "carefully and use LECF alongside it when adjusting.{/warn}",
      "入力パスを選択します。Mic In: モデリングされた Mic プリアンプ段を経由します（入力特性は Impedance "
      "スイッチで選択）。Line In: Mic プリアンプをバイパスして処理します。{warn}Mic In "
      "回路は実機通り、低域が強く歪むため Low End "
      "の音の調整が非常に難しい場合があります。歪みやトーンバランスの変化の影響で低域が相対的に弱く感じられる場合がある"
      "ため、必ず注意深く視聴して LECF も併用して慎重に調整して下さい。{/warn}" },
    { "drive",
      "Dry/Wet mix for the analog modeling layer. 0% = clean, 100% = full analog character. Drag up/down to set, "
      "double-click to reset. Right-click / Ctrl+click to bypass this knob. {warn}As Drive approaches 100, strong "
      "low-frequency saturation develops just like the real hardware. This is a double-edged effect — distortion and "
      "tonal balance changes can cause the low end to sound relatively thin, and low-end detail may end up in an "
      "unintended state. Always audition carefully and use LECF alongside it when adjusting.{/warn}",
      "アナログモデリング層のドライ／ウェットミックス。0% = クリーン、100% = "
      "フルアナログキャラクター。上下ドラッグで設定、ダブルクリックでリセット。右クリック／Ctrl+"
      "クリックでこのノブをバイパスできます。{warn}Drive を 100 "
      "に近づけると、実機と同じように低域に強い飽和が発生します。これは両刃の剣のような効果で、歪みやトーンバランスの変"
      "化の影響で低域が相対的に弱く感じられる場合があるため、低域のディティールが意図しない状況になる場合あります。必ず"
      "注意深く視聴して LECF も併用して慎重に調整して下さい。{/warn}" },
    { "clipperDrive",
      "Clip Gain: gain in front of the output clipper, 0 to +36 dB (-36 to +36 dB while Unity > Clip is on). More gain "
      "drives the clipper harder and raises the level. Double-click to reset to 0 dB; right-click or Ctrl+click to "
      "bypass this knob.",
      "Clip Gain: 出力クリッパーの手前のゲインを 0～+36 dB で設定します（Unity > Clip がオンのときは -36～+36 "
      "dB）。上げるほどクリッパーを強く駆動し、レベルも上がります。ダブルクリックで 0 dB にリセット、右クリックまたは "
      "Ctrl+クリックでこのノブをバイパスできます。" },
    { "clipper",
      "Clip Mode selects the output clipper: Practical (0dBFS) clips at 0 dBFS; Accurate (+30dBu) clips at +30 dBu (+8 "
      "dBFS at the nominal reference), leaving headroom above full scale. Click the lit button to switch the clipper "
      "off. The GR meter shows the gain reduction.",
      "Clip Mode で出力クリッパーを選択します。Practical (0dBFS) は 0 dBFS でクリップし、Accurate (+30dBu) は +30 "
      "dBu（公称リファレンスで +8 "
      "dBFS）でクリップしてフルスケールを超えるヘッドルームを残します。点灯中のボタンをクリックすると、クリッパーがオフ"
      "になります。ゲインリダクションは GR メーターに表示されます。" },
    { "impedance",
      "Mic input impedance: Lo / Hi. Each setting selects a different modeled Mic input characteristic. Only affects "
      "the Mic In path. With the Impedance Morph option (Settings menu) this knob becomes a continuous 0-100% blend "
      "between the Lo and Hi models. {warn}Enabling Impedance Morph from the Options and running it can increase CPU "
      "load with some settings.{/warn}",
      "Mic 入力インピーダンス: Lo / Hi。それぞれ異なる Mic 入力特性のモデルを選択します。Mic In "
      "パスにのみ作用します。Settings メニューの Impedance Morph オプションを有効にすると、このノブは Lo↔Hi を 0-100% "
      "で連続ブレンドする可変コントロールになります。{warn}Option から Impedance Morph を有効にして実行すると、CPU "
      "負荷が上昇するセッティングがあります。{/warn}" },
    { "analogExpansion",
      "Reproduces the measured unit-to-unit variation between the left and right hardware channels. 0% = L/R matched. "
      "100% = maximum measured L/R spread. When M/S is selected: 0% = M/S matched, 100% = maximum M/S spread. "
      "Right-click / Ctrl+click to bypass this knob's effect on the modeling stage. Not available on mono tracks. "
      "Engaging Analog Expansion can increase CPU usage. {warn}Because it also reproduces the L/R phase differences, "
      "low-frequency phase differences can create an unintended low-end stereo image. Use LECF or a low-end mono-maker "
      "plugin as needed.{/warn}",
      "左右ハードウェアチャンネル間の実測個体差を再現します。0% = L/R マッチ。100% = 実測 L/R 差の最大値を適用。M/S "
      "選択時は 0% = M/S マッチ、100% = M/S "
      "差の最大値を適用。右クリック／Ctrl+"
      "クリックでこのノブのモデリング段への効果をバイパスできます。モノラル処理時は有効にできません。Analog Expansion "
      "を使用すると CPU "
      "使用率が上昇する場合があります。{warn}"
      "左右の位相差までも再現するため、低域の位相差が意図しない低域のステレオイメージを生成する可能性があります。必要に"
      "応じて LECF や低域のモノラルメイクプラグインを使用してください。{/warn}" },
    { "autoInput",
      "Measures the input for 3 seconds while the session plays and sets Input Trim so that the louder channel "
      "averages -18 dBFS RMS, the nominal +4 dBu reference. An Auto Output match follows automatically. In Ref Cal the "
      "result is held as the Ref Cal offset instead of moving the knob. Click again during the countdown to cancel.",
      "再生中の入力を 3 秒間測定し、大きい方のチャンネルの RMS が公称リファレンスの -18 dBFS（+4 dBu）になるように "
      "Input Trim を設定します。続けて Auto Output が自動で実行されます。Ref Cal では、ノブを動かさずに結果を Ref Cal "
      "のオフセットとして保持します。カウントダウン中にもう一度クリックすると中止します。" },
    { "autoOutput",
      "Measures the loudness of input and output for 3 seconds while the session plays and sets Output Trim so that "
      "the output matches the input. Use it for level-matched comparisons with bypass. Click again during the "
      "countdown to cancel.",
      "再生中の入力と出力のラウドネスを 3 秒間測定し、出力が入力と同じラウドネスになるように Output Trim "
      "を設定します。バイパスと音量を揃えて比較するのに便利です。カウントダウン中にもう一度クリックすると中止します"
      "。" },

    // Bottom bar
    { "home", "Opens the Rindle Tamsel product page in your web browser.",
      "Rindle Tamsel の製品ページを Web ブラウザで開きます。" },
    { "lecf",
      "Low End Clean Filter: tames low-end harmonic mud. {warn}Especially at high Drive settings, the analog modeling "
      "produces strong low-frequency distortion just like the real hardware. This can make the low end sound like it "
      "does not match modern music. If the low-frequency distortion feels too strong, increase this value until the "
      "low-end harmonic character is no longer bothersome.{/warn}",
      "Low End Clean Filter: 低域の歪みの濁りを抑えます。{warn}特に Drive "
      "の設定が強い場合、実際のアナログのように強く歪み、低域のディティールが現代的な音楽にマッチしない可能性が高いです"
      "。低域の強い歪みを低減させたい場合、このパラメータを低域由来の歪み作用が強く感じられなくなるまで数値を増やして下"
      "さい。{/warn}" },
    { "fftToggle",
      "Shows or hides the real-time spectrum in the EQ curve view: the signal before the EQ in gray, after the EQ in "
      "the color of the EQ style.",
      "EQ カーブ表示のリアルタイムスペクトラムの表示／非表示を切り替えます。EQ 前の信号はグレー、EQ 後の信号は EQ "
      "スタイルの色で表示されます。" },
    { "gpuProcessing",
      "GPU — runs Hybrid Modeling on the GPU instead of the CPU. {warn}Supported on Apple Silicon Macs; not supported "
      "on Intel Macs. Windows support is in testing (Beta) and does not work on integrated GPUs.{/warn} It has no "
      "effect in Standard or Professional. It adds latency. When conditions such as a very small buffer size and a "
      "high sample rate combine, the GPU cannot keep up due to its physical limits. If the GPU cannot keep up, the "
      "plugin falls back to the CPU on its own and the button turns orange.",
      "GPU — Hybrid Modeling を CPU ではなく GPU で処理します。{warn}Apple Silicon の Mac に対応、Intel Mac "
      "非対応、Windows はテスト (Beta) 中で、内蔵 GPU では動作しません。{/warn}Standard と Professional "
      "では効きません。レイテンシが増加します。極端に小さいバッファサイズや高いサンプルレートなど条件が重なると、GPU "
      "の物理的な制約により処理が間に合いません。GPU が間に合わない場合は自動で CPU に戻り、ボタンが橙色になります。" },
    { "fftSize",
      "Spectrum resolution: 2048, 4096 or 8192 points. Larger sizes resolve low frequencies more finely but react more "
      "slowly. Click to cycle (right-click or Ctrl+click cycles backward).",
      "スペクトラムの分解能（2048／4096／8192 "
      "ポイント）です。大きいほど低域を細かく表示できますが、反応は遅くなります。クリックで切り替えます（右クリックまた"
      "は Ctrl+クリックで逆順）。" },
    { "octCorr",
      "Tilts the spectrum display around 1 kHz: Off, +3dB or +4.5dB per octave. With +3dB, pink noise reads as a flat "
      "line. Click to cycle (right-click or Ctrl+click cycles backward).",
      "スペクトラム表示を 1 kHz を中心に、1 オクターブあたり Off／+3dB／+4.5dB 傾けます。+3dB "
      "ではピンクノイズが平坦に表示されます。クリックで切り替えます（右クリックまたは Ctrl+クリックで逆順）。" },
    { "cpuMeter",
      "CPU load of this instance: the time spent processing each audio block as a percentage of the block's duration.",
      "このインスタンスの CPU "
      "負荷です。各オーディオブロックの処理時間を、ブロックの長さに対する割合（%）で表示します。" },
    { "grMeter", "Gain reduction of the output clipper in dB. The bar is full at 6 dB.",
      "出力クリッパーのゲインリダクション量（dB）です。バーは 6 dB でフルスケールになります。" },
    { "fftScale",
      "Sets the vertical scale of the EQ curve view: the outer grid lines mark ±3, ±6, ±12 or ±18 dB. The spectrum "
      "keeps its own fixed scale.",
      "EQ カーブ表示の縦方向のスケールを設定します。外側のグリッド線が ±3／±6／±12／±18 dB "
      "を示します。スペクトラムの表示スケールは変わりません。" },
};
} // namespace

// Builds a new map from the table on each call; get() is the one that keeps a copy. A value is the
// English paragraph, a blank line and the Japanese paragraph. As no text contains a line break of
// its own, the first blank line marks the border between the languages, and a paragraph break
// added inside a text would blur it. The {warn} markers are passed on untouched, so whoever shows
// the text has to interpret or remove them.
HelpTexts::Map HelpTexts::create()
{
    Map map;
    // Makes room for all rows at once, so the map does not have to grow while it is filled.
    // std::size counts the rows of the array at compile time, so adding a row needs no change
    // here, and it would not compile if kEntries became a plain pointer.
    map.reserve (std::size (kEntries));

    // The conversion through fromUTF8 is needed because the texts hold characters outside ASCII,
    // such as ± and the Japanese script, which the plain char constructor of juce::String is not
    // meant for. The first operand of the sum is already a juce::String, so the + signs join text;
    // the separator is plain ASCII and needs no conversion.
    for (const auto& e : kEntries)
        map.emplace (juce::String::fromUTF8 (e.key),
                     juce::String::fromUTF8 (e.english) + "\n\n" + juce::String::fromUTF8 (e.japanese));

    // Returned by value: the local map is moved or built in place, so the strings are not copied
    // again.
    return map;
}

// The shared map, built on the first call and not at program start, so the cost of converting the
// texts is paid only when help is first needed. Both languages are in every value, so a change of
// language does not call for a rebuild.
const HelpTexts::Map& HelpTexts::get()
{
    // C++ runs the initialiser of a local static once, and other threads arriving during that
    // first call wait for it to finish. The map is const afterwards, so later callers only read it
    // and need no lock. It is destroyed with the other statics at exit, so objects that may
    // outlive it should not use it in their destructors.
    static const Map map = create();
    // A reference to the one map: bind it to a const reference, since storing it in a plain auto
    // variable would copy the whole table. It stays valid until the statics are destroyed at exit.
    return map;
}
