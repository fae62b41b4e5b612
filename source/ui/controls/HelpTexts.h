#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/** The bilingual hover-help texts of the editor's controls, by help key.

    A key is mostly the parameter ID of the control's parameter; a control that stands for
    several parameters or for none has a short name of its own ("drive", "eqChannel", ...).
    Each text is the English paragraph, an empty line ("\n\n") and the Japanese paragraph;
    neither paragraph contains a line break. "{warn}" and "{/warn}" enclose the words that
    the help overlay shows in the warning colour.
*/
namespace HelpTexts
{
using Map = std::unordered_map<juce::String, juce::String>;

/** Builds a new table holding every help text. */
Map create();

/** The table shared by every editor of the process, built on first use. */
const Map& get();
} // namespace HelpTexts
