#include "ui/controls/ClickComboBox.h"

namespace rindle
{

void ClickComboBox::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the box's inner label arrive here too: the combo box listens to its label.
    if (onClick)
    {
        onClick();
        return;
    }
    juce::ComboBox::mouseDown (e);
}

void ClickComboBox::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    // Swallowed: neither the item nor an enclosing view moves.
}

bool ClickComboBox::keyPressed (const juce::KeyPress&) { return false; }

} // namespace rindle
