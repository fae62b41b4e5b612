// The benchmark program's entry. The framework is started before the first benchmark and shut
// down after the last, in order, while everything it created is still alive: left to a static
// object's destructor, its shutdown-time deletions ran after other statics were gone and the
// program crashed at exit. Processors read and write their presets in a private, throw-away
// application-data folder, never the real one.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    char tmpl[] = "/tmp/rindle-bench-home-XXXXXX";
    const char* home = ::mkdtemp (tmpl);
    if (home != nullptr)
    {
        ::setenv ("HOME", home, 1);
        ::setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
    }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        juce::ScopedJuceInitialiser_GUI framework;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();

    if (home != nullptr)
        juce::File (home).deleteRecursively();
    return 0;
}
