#include "ui/controls/PanelBackdrop.h"
#include "ui/controls/ImageBlit.h"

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
    // In the target's own format (opaque either way), so that drawing it is a plain copy.
    const auto format = opaqueCacheFormat (g);
    const int version = faceplateVersion (p, format);
    const auto key = juce::String (w) + "x" + juce::String (h) + "@" + juce::String (p) + "#" + juce::String (version)
        + (format == juce::Image::ARGB ? "a" : "r") + "|" + staticKey;
    if (! image.isValid() || key != cachedKey)
    {
        image = makeOpaqueImage (format, (int) std::ceil ((float) w * p), (int) std::ceil ((float) h * p));
        juce::Graphics cg (image);
        cg.addTransform (juce::AffineTransform::scale (p));
        paintFaceplateUnder (cg, panel);
        paintStatic (cg);
        cachedKey = key;
        ++rebuildCount;
    }
    drawOpaqueImage (g, image, p == 1.0f ? juce::AffineTransform() : juce::AffineTransform::scale (1.0f / p));
}

void PanelBackdrop::clear()
{
    image = {};
    cachedKey.clear();
}

} // namespace rindle
