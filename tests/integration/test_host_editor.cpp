// The editor through a real host: opened at four scales in its three display states with audio
// running (the snapshots are written to <build>/editor-snapshots/ for a developer to look at),
// colours at known points, clicks and drags through XTest with what the host is told, host
// resizes, and many open/close cycles with automation, some closed in the middle of a drag.
#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace itest;

namespace
{
const std::string bundle = builtBundle();

std::string snapshotDir()
{
    auto dir = std::filesystem::path (hostExecutable()).parent_path();
    while (! dir.empty() && ! std::filesystem::exists (dir / "CMakeCache.txt") && dir != dir.parent_path())
        dir = dir.parent_path();
    return (dir / "editor-snapshots").string();
}

/** "RRGGBB" into its three channels. */
struct Rgb
{
    int r = -1, g = -1, b = -1;
    explicit Rgb (const std::string& hex)
    {
        if (hex.size() == 6)
        {
            const auto v = std::stoul (hex, nullptr, 16);
            r = (int) ((v >> 16) & 0xff);
            g = (int) ((v >> 8) & 0xff);
            b = (int) (v & 0xff);
        }
    }
    bool black() const { return r == 0 && g == 0 && b == 0; }
    bool grey (int lo, int hi) const { return r >= lo && r <= hi && std::abs (r - g) <= 12 && std::abs (g - b) <= 12; }
};

int px (double design, int percent) { return (int) std::nearbyint (design * percent / 100.0); }

std::string point (int x, int y) { return std::to_string (x) + "," + std::to_string (y); }
} // namespace

TEST (HostEditor, ThreeDisplayStatesAtFourScalesWithAudio)
{
    Xvfb x ("2600x2600x24");
    ASSERT_TRUE (x.running()) << x.error();
    std::filesystem::create_directories (snapshotDir());

    struct State
    {
        const char* name;
        bool expanded, knobs;
        int designHeight;
    };
    const State states[] { { "collapsed", false, true, 794 },
                           { "expanded", true, true, 1152 },
                           { "compact", true, false, 834 } };
    for (const int percent : { 75, 100, 150, 200 })
        for (const auto& s : states)
        {
            SCOPED_TRACE (std::to_string (percent) + " % " + s.name);
            const int w = px (1100, percent);
            // Known points: the upper wood strip, the EQ Curve bar (collapsed and expanded with
            // knobs), the black gap beside the EQ Knobs bar, the curve view's left margin.
            const int mid = w / 2;
            const std::string wood = point (mid, px (52, percent));
            const std::string curveBar = point (20, px (s.expanded ? 774 : 742, percent));
            const std::string gap = point (mid, px (282, percent));
            const std::string view = point (px (8, percent), px (s.knobs ? 900 : 560, percent));
            const auto file = snapshotDir() + "/editor-" + std::to_string (percent) + "-" + s.name + ".png";

            const auto run = runHost ("editor",
                                      { "--json",
                                        "--seconds",
                                        "0.5",
                                        "--audio",
                                        "pink",
                                        "--scale",
                                        std::to_string (percent),
                                        "--ui",
                                        std::string ("uiEqCurveExpanded=") + (s.expanded ? "1" : "0"),
                                        "--ui",
                                        std::string ("uiEqKnobVisible=") + (s.knobs ? "1" : "0"),
                                        "--snapshot",
                                        file,
                                        "--probe",
                                        wood,
                                        "--probe",
                                        curveBar,
                                        "--probe",
                                        gap,
                                        "--probe",
                                        view },
                                      { { "DISPLAY", x.displayName() } });
            ASSERT_EQ (run.exitCode, 0) << run.describe();
            const auto r = run.first ("editor");
            EXPECT_EQ (r.value ("width", 0), w);
            EXPECT_EQ (r.value ("height", 0), px (s.designHeight, percent));
            EXPECT_GT (r.value ("audioBlocks", 0), 10);
            EXPECT_TRUE (std::filesystem::exists (file));

            const auto colours = r["colours"];
            const Rgb woodColour (colours.value (wood, ""));
            EXPECT_GT (woodColour.r, woodColour.b + 15) << colours.dump(); // brown
            if (! s.expanded || s.knobs)
                EXPECT_TRUE (Rgb (colours.value (curveBar, "")).grey (110, 170)) << colours.dump();
            if (s.expanded && s.knobs)
                EXPECT_TRUE (Rgb (colours.value (gap, "")).black()) << colours.dump();
            if (s.expanded)
                EXPECT_TRUE (Rgb (colours.value (view, "")).grey (0, 90)) << colours.dump();

            const auto session = run.first ("session");
            EXPECT_EQ (session["ui"].value ("uiScalePercent", ""), std::to_string (percent));
            EXPECT_EQ (session["ui"].value ("uiEqCurveExpanded", ""), s.expanded ? "1" : "0");
        }
}

TEST (HostEditor, ClicksDragsAndHostResizesReachThePlugin)
{
    Xvfb x;
    ASSERT_TRUE (x.running()) << x.error();

    // The EQ Curve bar expands the window; a drag on the LMF gain knob is one edit; a host's
    // size off the aspect is corrected; an odd host width stores its percentage.
    const auto run = runHost ("editor",
                              { "--json", "--seconds", "0.4", "--audio", "sine", "--do",
                                "click 550,742; wait 150; drag 445,635 445,560; resize 1000,760; wait 200" },
                              { { "DISPLAY", x.displayName() } });
    ASSERT_EQ (run.exitCode, 0) << run.describe();
    const auto r = run.first ("editor");
    EXPECT_EQ (r.value ("openedWidth", 0), 1100);
    EXPECT_EQ (r.value ("openedHeight", 0), 794);
    EXPECT_EQ (r.value ("width", 0), 1000);
    EXPECT_EQ (r.value ("height", 0), 860) << "expanded: raised to its minimum height";

    const auto session = run.first ("session");
    EXPECT_TRUE (session.value ("editsBalanced", false)) << session.dump();
    EXPECT_EQ (session["edits"]["LMF Gain"].value ("begin", 0), 1) << session.dump();
    EXPECT_EQ (session["edits"]["LMF Gain"].value ("end", 0), 1);
    EXPECT_TRUE (session["changed"].contains ("LMF Gain")) << session.dump();
    EXPECT_EQ (session["ui"].value ("uiEqCurveExpanded", ""), "1");
    EXPECT_EQ (session["ui"].value ("uiScalePercent", ""), "91");

    // Collapsed: one correction back onto the aspect.
    const auto collapsed = runHost ("editor", { "--json", "--seconds", "0.3", "--do", "resize 1100,800; wait 200" },
                                    { { "DISPLAY", x.displayName() } });
    ASSERT_EQ (collapsed.exitCode, 0) << collapsed.describe();
    EXPECT_EQ (collapsed.first ("editor").value ("height", 0), 794);
}

TEST (HostEditor, FiftyOpenCloseCyclesWithAutomationSomeClosedMidDrag)
{
    Xvfb x;
    ASSERT_TRUE (x.running()) << x.error();
    const EnvList env { { "DISPLAY", x.displayName() } };
    const std::vector<std::string> common { "--json", "--seconds",  "0.1",     "--audio",    "pink",     "--automate",
                                            "lfGain", "--automate", "hmfFreq", "--automate", "inputTrim" };

    auto with = [&] (std::vector<std::string> extra)
    {
        auto args = common;
        args.insert (args.end(), extra.begin(), extra.end());
        return args;
    };
    // 25 cycles that close the editor while the LMF gain knob is held and moving, 25 that
    // finish their drag first.
    const auto midDrag = runHost ("editor", with ({ "--cycles", "25", "--do", "press 445,603; move 445,570" }), env);
    const auto finished = runHost ("editor", with ({ "--cycles", "25", "--do", "drag 445,603 445,570" }), env);

    for (const auto* run : { &midDrag, &finished })
    {
        ASSERT_EQ (run->exitCode, 0) << run->describe();
        ASSERT_EQ (run->records ("editor").size(), 25u);
        for (const auto& c : run->records ("editor"))
            EXPECT_TRUE (c.value ("closed", false)) << c.dump();
        const auto session = run->first ("session");
        EXPECT_TRUE (session.value ("editsBalanced", false)) << session.dump();
        EXPECT_EQ (session["edits"]["LMF Gain"].value ("begin", 0), 25) << session.dump();
        EXPECT_EQ (session["edits"]["LMF Gain"].value ("end", 0), 25) << session.dump();
    }
}
