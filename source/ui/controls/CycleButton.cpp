#include "ui/controls/CycleButton.h"

namespace rindle
{
void CycleButton::clicked (const juce::ModifierKeys& mods)
{
    // The framework's buttons fire on the right button too, and isPopupMenu() misses Ctrl on
    // Linux: look at both.
    if (onCycle)
        onCycle (mods.isCtrlDown() || mods.isRightButtonDown() ? -1 : 1);
}
} // namespace rindle
