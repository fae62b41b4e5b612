/*
 * Builds the image list by passing one vector through each group's add function in turn.
 */
#include "EditorArt.h"

namespace art
{
std::vector<ArtImage> catalogue()
{
    std::vector<ArtImage> all;
    addKnobArt (all);
    addControlArt (all);
    addChromeArt (all);
    return all;
}
} // namespace art
