#pragma once

#include <juce_core/juce_core.h>

namespace rhost
{
/** Exit codes of rindle_host. */
enum ExitCode
{
    exitOk = 0,
    exitCheckFailed = 1, // the command ran but what it checked did not hold
    exitUsage = 2,
    exitLoadFailed = 3
};

/** Runs one command line (without the program name) and returns the process exit code. */
int runCommandLine (const juce::StringArray& arguments);

void printUsage();
} // namespace rhost
