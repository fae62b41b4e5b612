#include "HostCommands.h"
#include "X11Lenient.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    // Must come before JUCE (or a hosted plug-in) opens an X display.
    rhost::installLenientX11ErrorHandling();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        rc = rhost::runCommandLine (arguments);
    }
    return rc;
}
