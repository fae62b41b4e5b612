// The editor's images: one recipe per file. The file names give the resource names the
// editor asks for (the resource compiler drops '-' and turns '.' into '_').
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <string>
#include <vector>

namespace art
{
struct ArtImage
{
    std::string file; // name under resources/images
    int width = 0, height = 0;
    std::function<juce::Image()> render;
};

// Every image, filmstrips first (they take longest).
std::vector<ArtImage> catalogue();

// Knob filmstrips and the two knob shadows.
void addKnobArt (std::vector<ArtImage>& out);
// Switch faces, LEDs, meter segments and screws.
void addControlArt (std::vector<ArtImage>& out);
// Rack rails, wood strips and the tiling panel texture.
void addChromeArt (std::vector<ArtImage>& out);
} // namespace art
