// Writes the six standard-mode residual tables from the input-stage reference model.
//
//   gen_residual_tables <resources dir>          write MicLoIn_L_lut.json ... LineIn_R_lut.json
//   gen_residual_tables --check <resources dir>  compare the files there with a fresh render;
//                                                exit status 1 when any of them differs
//
// Run it after changing the reference model and commit the files it writes. For each table
// it prints the largest residual and the harmonic levels of a sine at full drive, so a
// change of character is visible at a glance.
#include "dsp/InputStageReference.h"
#include "dsp/SoftSatLUT.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using rindle::InputStageReference;
using rindle::SoftSatLUT;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Level of harmonic k of a sine of amplitude a through the static curve, in dB relative to
// the fundamental.
double harmonicDbc (const InputStageReference& ref, double a, int k)
{
    constexpr int n = 4096;
    double re1 = 0, im1 = 0, rek = 0, imk = 0;
    for (int i = 0; i < n; ++i)
    {
        const double ph = 2.0 * pi * i / n;
        const double y = ref.staticTransfer (a * std::sin (ph));
        re1 += y * std::cos (ph);
        im1 += y * std::sin (ph);
        rek += y * std::cos (k * ph);
        imk += y * std::sin (k * ph);
    }
    return 20.0 * std::log10 (std::hypot (rek, imk) / std::hypot (re1, im1) + 1e-300);
}

bool sameNumbers (const std::string& a, const std::string& b)
{
    try
    {
        const auto ja = nlohmann::json::parse (a);
        const auto jb = nlohmann::json::parse (b);
        for (const char* key : { "x_axis", "residual" })
        {
            const auto& va = ja.at (key);
            const auto& vb = jb.at (key);
            if (va.size() != vb.size())
                return false;
            for (size_t i = 0; i < va.size(); ++i)
                if (std::abs (va[i].get<double>() - vb[i].get<double>()) > 1e-11)
                    return false;
        }
        return ja.at ("format") == jb.at ("format");
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace

int main (int argc, char** argv)
{
    bool check = false;
    std::string dir;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--check") == 0)
            check = true;
        else
            dir = argv[i];
    }
    if (dir.empty())
    {
        std::cerr << "usage: gen_residual_tables [--check] <resources dir>\n";
        return 2;
    }

    int failures = 0;
    for (int p = 0; p < SoftSatLUT::numPaths; ++p)
    {
        for (int c = 0; c < SoftSatLUT::numChannels; ++c)
        {
            const auto path = static_cast<SoftSatLUT::Path> (p);
            const auto ch = static_cast<SoftSatLUT::Ch> (c);
            const std::string name = InputStageReference::assetFileName (path, ch);
            const std::string file = dir + "/" + name;
            const std::string text = InputStageReference::residualTableJson (path, ch);

            // Whatever is written must load.
            SoftSatLUT probe;
            if (! probe.loadFromJsonString (text, path, ch))
            {
                std::cerr << name << ": rendered table does not load\n";
                return 1;
            }

            if (check)
            {
                std::ifstream in (file, std::ios::binary);
                std::stringstream ss;
                if (in.is_open())
                    ss << in.rdbuf();
                const bool same = in.is_open() && sameNumbers (ss.str(), text);
                std::printf ("%-20s %s\n", name.c_str(), same ? "matches" : "DIFFERS");
                failures += same ? 0 : 1;
                continue;
            }

            std::ofstream out (file, std::ios::binary | std::ios::trunc);
            out << text;
            if (! out.good())
            {
                std::cerr << "cannot write " << file << "\n";
                return 1;
            }

            const auto ref = InputStageReference::forPath (path, ch);
            double maxAbs = 0.0;
            for (int i = 0; i < InputStageReference::tablePoints; ++i)
                maxAbs = std::max (maxAbs, std::abs (ref.staticResidual (InputStageReference::tableAxis (i))));
            std::printf ("%-20s max |r| %.4f", name.c_str(), maxAbs);
            for (double a : { 1.0, 0.5, 0.1 })
                std::printf ("  | %4.0f dBFS: H2 %6.1f H3 %6.1f dBc", 20.0 * std::log10 (a), harmonicDbc (ref, a, 2),
                             harmonicDbc (ref, a, 3));
            std::printf ("\n");
        }
    }
    return failures == 0 ? 0 : 1;
}
