// Test entry point: every test process runs with its own temporary HOME, so nothing a test
// writes (presets, the user default, stamps, logs) touches a real user folder or leaks into
// another test.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/rindle-test-home-XXXXXX";
    const char* dir = ::mkdtemp (tmpl);
    if (dir != nullptr)
    {
        ::setenv ("HOME", dir, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
    }

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int result = RUN_ALL_TESTS();

    if (dir != nullptr)
        juce::File (dir).deleteRecursively();
    return result;
}
