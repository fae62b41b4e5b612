// Entry point of the UI tests. Each test process (CTest runs one per test) gets its own Xvfb,
// its own temporary HOME, and the lenient X error handler before JUCE opens the display.
#include "../helpers/XvfbServer.h"
#include "X11Lenient.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        listingOnly = listingOnly || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    char tmpl[] = "/tmp/rindle-uitest-home-XXXXXX";
    const char* dir = ::mkdtemp (tmpl);
    if (dir != nullptr)
    {
        ::setenv ("HOME", dir, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
    }

    std::unique_ptr<rtest::Xvfb> xvfb;
    if (! listingOnly)
    {
        xvfb = std::make_unique<rtest::Xvfb>();
        if (! xvfb->running())
        {
            std::fprintf (stderr, "UI tests need Xvfb: %s\n", xvfb->error().c_str());
            return 1;
        }
        ::setenv ("DISPLAY", xvfb->displayName().c_str(), 1);
        rhost::installLenientX11ErrorHandling();
    }

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    if (dir != nullptr)
        juce::File (dir).deleteRecursively();
    return result;
}
