// The preset-folder walk that runs on the message thread at every editor open and after every
// save: a realistic folder (120 presets in 12 sub-folders) with a link back to the folder itself
// and two links to one sub-folder, which the walk must list once and leave at once.
#include "ui/PresetScan.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace
{
struct PresetTree
{
    juce::TemporaryFile tmp;
    juce::File root = tmp.getFile();

    PresetTree()
    {
        root.createDirectory();
        for (int f = 0; f < 12; ++f)
            for (int p = 0; p < 10; ++p)
                root.getChildFile ("Folder" + juce::String (f))
                    .getChildFile ("Preset " + juce::String (p) + ".qrpd")
                    .create();
        ::symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("Loop").getFullPathName().toRawUTF8());
        for (const char* name : { "LinkA", "LinkB" })
            ::symlink (root.getChildFile ("Folder3").getFullPathName().toRawUTF8(),
                       root.getChildFile (name).getFullPathName().toRawUTF8());
    }
    ~PresetTree() { root.deleteRecursively (false); }
};

void BM_PresetScanWithLinks (benchmark::State& state)
{
    PresetTree tree;
    rindle::PresetScanSink sink;
    int found = 0;
    sink.addPreset = [&found] (const juce::File&, const juce::String&, int) { ++found; };
    for (auto _ : state)
    {
        found = 0;
        rindle::PresetScanGuard guard;
        int nextId = 1001;
        benchmark::DoNotOptimize (rindle::scanPresetFolder (tree.root, {}, nextId, sink, guard));
    }
    state.counters["presets"] = found;
}
BENCHMARK (BM_PresetScanWithLinks)->Unit (benchmark::kMillisecond);
} // namespace
