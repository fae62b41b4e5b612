#include "ui/controls/PanelBackdrop.h"

#include <cmath>

namespace rindle
{

void PanelBackdrop::draw (juce::Graphics& g, juce::Component& panel, const juce::String& staticKey,
                          const std::function<void (juce::Graphics&)>& paintStatic)
{
    const int w = panel.getWidth(), h = panel.getHeight();
    if (w <= 0 || h <= 0 || ! isProvided())
        return;

    // Built and drawn at the density of the device, so the copy is 1:1 without resampling.
    const float p = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int version = faceplateVersion (p);
    const auto key = juce::String (w) + "x" + juce::String (h) + "@" + juce::String (p) + "#" + juce::String (version)
        + "|" + staticKey;
    if (! image.isValid() || key != cachedKey)
    {
        // The faceplate covers every pixel, so the image needs no alpha.
        image = juce::Image (juce::Image::RGB, (int) std::ceil ((float) w * p), (int) std::ceil ((float) h * p), false);
        juce::Graphics cg (image);
        cg.addTransform (juce::AffineTransform::scale (p));
        paintFaceplateUnder (cg, panel);
        paintStatic (cg);
        cachedKey = key;
        ++rebuildCount;
    }
    if (p == 1.0f)
        g.drawImageAt (image, 0, 0);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / p));
}

void PanelBackdrop::clear()
{
    image = {};
    cachedKey.clear();
}

} // namespace rindle
