#pragma once

// Training and test material for the model builder: a seeded programme of sines, sweeps,
// noise bursts and synthesised music-like passages (chords, bass lines, drum patterns), with
// silences between them, peaking anywhere from -40 dBFS to full scale.

#include <cstdint>
#include <vector>

namespace builder
{

std::vector<float> makeProgramme (uint64_t seed, double seconds, double sampleRate = 48000.0);

// A steady sine (for harmonic measurements).
std::vector<float> makeSine (double freq, double amplitude, int n, double sampleRate = 48000.0);

// Small deterministic generator (splitmix64), so signals do not depend on the library.
struct Rng
{
    uint64_t s;
    explicit Rng (uint64_t seed) : s (seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double> (next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform (double a, double b) { return a + (b - a) * uniform(); }
    double normal();
    int below (int n) { return static_cast<int> (next() % static_cast<uint64_t> (n)); }
};

} // namespace builder
