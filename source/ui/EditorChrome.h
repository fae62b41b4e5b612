#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rindle
{

/** Darkens both sides of `content` and lights its centre, in gradients spanning `full`. */
void overlayFaceplateShading (juce::Graphics& g, juce::Rectangle<float> full, juce::Rectangle<float> content);

/** Fills `area` with the tinted panel texture, tiled from the top-level component's origin so
    that neighbouring components' tiles line up; nothing when the texture did not decode. */
void overlayBlueVintageTextureSpanning (juce::Graphics& g, juce::Component& component, juce::Rectangle<float> area,
                                        float alpha);

/** The panel texture with its colour darkened to 72 %, made once per process; waits for it when
    prepareChromeArt() started it and it is not ready yet. */
juce::Image vintageBluePanelTexture();
/** Starts making the panel texture and decoding the rail images in the background, once per
    process (later calls do nothing): a first editor calls it before building its children. */
void prepareChromeArt();

} // namespace rindle
