#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace rindle
{

/** One piece of a help text: plain, or a span marked as a warning. */
struct HelpPiece
{
    juce::String text;
    bool warning = false;

    bool operator== (const HelpPiece& other) const { return text == other.text && warning == other.warning; }
};

/** The paragraph of a help text ("English\n\nJapanese") for the language; the whole text when
    it has no blank line. */
juce::String helpTextForLanguage (const juce::String& fullText, bool japanese);

/** Cuts a text at its "{warn}" ... "{/warn}" marks; a mark left open makes the rest a warning.
    The marks themselves are dropped. */
std::vector<HelpPiece> splitHelpSegments (const juce::String& text);

/** Closing punctuation that no line may start with (。、）」』！？ー and their kin). */
bool helpLineMayNotStartWith (juce::juce_wchar c);
/** Opening brackets that no line may end with. */
bool helpLineMayNotEndWith (juce::juce_wchar c);

/** Width of a text in the plain (false) or warning (true) font. */
using HelpMeasure = std::function<float (const juce::String& text, bool warning)>;

/** Breaks the pieces into lines no wider than `width` and returns them with a "\n" ending each
    line but the last (spaces at a break are dropped). Lines break after white space; with
    `breakBetweenCharacters` (Japanese) also between any two characters, except inside a run of
    Latin letters and digits, before closing punctuation and after an opening bracket. A word
    wider than the line is cut where it overflows. */
std::vector<HelpPiece> breakHelpLines (const std::vector<HelpPiece>& pieces, float width, bool breakBetweenCharacters,
                                       const HelpMeasure& measure);

} // namespace rindle
