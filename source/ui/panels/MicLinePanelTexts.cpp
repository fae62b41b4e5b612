// The input-stage panel's value texts and the reading of typed values.
#include "ui/panels/MicLinePanel.h"

#include <cmath>

namespace rindle
{
juce::String MicLinePanel::percentText (double v)
{
    // The negated test also sends NaN to "OFF". A small value such as 0.3 is on and reads "0".
    if (! (v >= 0.005))
        return "OFF";
    return juce::String (juce::roundToInt (juce::jmin (v, 100.0)));
}

juce::String MicLinePanel::clipGainText (double v)
{
    // Values that would round to zero are caught here, so neither "+0.0" nor "-0.0" appears.
    if (! std::isfinite (v) || std::abs (v) < 0.05)
        return "0.0 dB";
    return (v > 0.0 ? "+" : "") + juce::String (v, 1) + " dB";
}

juce::String MicLinePanel::steppedImpedanceText (double v) { return v < 0.5 ? "Lo" : "Hi"; }

juce::String MicLinePanel::morphImpedanceText (double v)
{
    if (! (v >= 0.005))
        return "Lo";
    // Only the very end reads "Hi": 99.7 still shows "100%".
    if (v > 99.995)
        return "Hi";
    return juce::String (juce::roundToInt (v)) + "%";
}

juce::String MicLinePanel::hpfText (double v)
{
    if (! (v > 0.0))
        return "Off";
    // The fraction is cut off, not rounded (80.7 reads "80 Hz"), and the upper bound keeps the
    // cast within int.
    return juce::String ((int) juce::jmin (juce::jmax (v, 5.0), 1.0e6)) + " Hz";
}

juce::String MicLinePanel::lpfText (double v)
{
    // NaN reads "Off" too; from 22000 up to 24000 the text stays at "22000 Hz".
    if (! (v < 24000.0))
        return "Off";
    return juce::String (juce::roundToInt (juce::jmin (v, 22000.0))) + " Hz";
}

double MicLinePanel::numberFromText (const juce::String& text, double current)
{
    // The framework slider's own reading (a leading number, "+" allowed), except that "nan",
    // "inf" and the like change nothing.
    auto t = text.trim();
    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();
    // This must test the unfiltered text: the filter below would reduce "inf" to an empty string,
    // which reads as 0.
    if (! std::isfinite (t.getDoubleValue()))
        return current;
    return t.initialSectionContainingOnly ("0123456789.,-").getDoubleValue();
}

double MicLinePanel::steppedImpedanceFromText (const juce::String& text)
{
    // Anything but "Hi" selects Lo, including an empty text.
    return text.trim().equalsIgnoreCase ("Hi") ? 1.0 : 0.0;
}

double MicLinePanel::morphImpedanceFromText (const juce::String& text, double current)
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase ("Lo"))
        return 0.0;
    if (t.equalsIgnoreCase ("Hi"))
        return 100.0;
    // Trailing characters are ignored, so "50%" gives 50, while text without a number gives 0.
    const double v = t.getDoubleValue();
    // "nan", "inf" and the like change nothing.
    return std::isfinite (v) ? juce::jlimit (0.0, 100.0, v) : current;
}
} // namespace rindle
