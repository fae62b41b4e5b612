#pragma once

#include <juce_core/juce_core.h>

namespace rhost
{
/** The editor command (its whole command line, starting with "editor"); returns the exit code. */
int runEditorCommand (const juce::StringArray& arguments);

void printEditorUsage();
} // namespace rhost
