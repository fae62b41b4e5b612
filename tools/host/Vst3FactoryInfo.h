#pragma once

#include <string>
#include <vector>

namespace rhost
{
/** What a VST3 module's factory says about itself, read straight through the VST3 interfaces
    (the way a host's scanner sees it), independent of JUCE's hosting layer. */
struct Vst3ClassInfo
{
    std::string name, category, cid, subCategories, vendor, version, sdkVersion;
    int cardinality = 0;
    unsigned classFlags = 0;
    bool hasInfo2 = false;
};

struct Vst3FactoryInfo
{
    bool ok = false;
    std::string error;
    std::string modulePath;
    std::string vendor, url, email;
    int flags = 0;
    std::vector<Vst3ClassInfo> classes;
};

/** Opens the module inside a .vst3 bundle (Contents/<arch>-linux/<name>.so), calls its
    ModuleEntry, reads the factory and calls ModuleExit. The module stays loaded. */
Vst3FactoryInfo readVst3Factory (const std::string& bundlePath);

/** The architecture folder name used inside Linux VST3 bundles, e.g. "x86_64-linux". */
std::string vst3ArchFolder();
} // namespace rhost
