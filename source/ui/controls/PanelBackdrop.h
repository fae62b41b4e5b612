#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rindle
{

/** The static bottom layer of a panel that sits on the window's faceplate: the faceplate under
    the panel with what the panel draws on it that never moves (speckles, knob shadows, screws),
    cached at the device's pixel density so that one 1:1 copy replaces both the window's
    faceplate copy under the panel and the panel's own static drawing. With a backdrop the panel
    is opaque, so the window leaves the area to it.

    The window provides the faceplate; until it does, the panel is transparent and draws its
    static layer itself on every paint. Message thread only. */
class PanelBackdrop
{
public:
    /** Set by the window. Brings its faceplate up to date for a pixel density and an image
        format, and returns a number that changes whenever the faceplate does. */
    std::function<int (float pixelScale, juce::Image::PixelFormat)> faceplateVersion;
    /** Set by the window: draws its faceplate into `g`, whose origin is `panel`'s top left. */
    std::function<void (juce::Graphics& g, juce::Component& panel)> paintFaceplateUnder;

    bool isProvided() const { return faceplateVersion != nullptr && paintFaceplateUnder != nullptr; }

    /** Draws the backdrop of `panel`, rebuilding it first when the faceplate, the panel's size,
        the pixel density or `staticKey` (whatever else `paintStatic` depends on) changed. */
    void draw (juce::Graphics& g, juce::Component& panel, const juce::String& staticKey,
               const std::function<void (juce::Graphics&)>& paintStatic);

    /** Drops the cached image (its memory too); the next draw rebuilds it. */
    void clear();

    int rebuildCount = 0; // for the tests

private:
    juce::Image image;
    juce::String cachedKey;
};

} // namespace rindle
