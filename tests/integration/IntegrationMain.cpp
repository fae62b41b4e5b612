// Every integration test process (CTest runs each test on its own) gets a fresh temporary HOME,
// which the host and the plug-in it loads inherit: presets, the user default, stamps and logs
// land there and are removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/rindle-itest-home-XXXXXX";
    const char* dir = ::mkdtemp (tmpl);
    if (dir != nullptr)
    {
        ::setenv ("HOME", dir, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/.config").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (std::string (dir) + "/.local/share").c_str(), 1);
    }

    // No test reaches a real X server: JUCE would fall back to ":0" for an empty DISPLAY, so
    // give it one that cannot connect. The editor test starts its own Xvfb and passes that.
    ::setenv ("DISPLAY", ":", 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    if (dir != nullptr && std::getenv ("RINDLE_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all (dir, ec);
    }
    return result;
}
