#pragma once
/*  The EQ panel's arithmetic that needs no display: the knob value texts and the typed-value
    reading, the version tables (knob colours, gain travel, frequency tables), and the panel's
    geometry in design pixels. EQPanel uses these; the unit tests check them directly.
*/
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace rindle::eqpanel
{
//==================================================================================================
// Value texts

/** How a knob turns its value into text (and, for the frequency kinds, text into a value). */
enum class TextKind
{
    lfFrequency = 0, // Hz below 1000 (truncated), kHz with three decimals from 1000
    frequency = 1,   // whole hertz, never kHz
    plain = 2,       // two decimals, no unit
    q = 3,           // two decimals while the Q texts are shown, else nothing
    gain = 4,        // "+1.50 dB", "-1.50 dB", "0.00 dB"
    highPass = 5,    // "Off" at 0, else at least 5 Hz, as lfFrequency
    lowPass = 6      // "Off" at 24000, else at most 22000 Hz, whole hertz
};

juce::String formatValue (TextKind kind, double value, bool qTextShown);

/** True for the kinds whose typed text is read with readFrequencyText. */
bool readsFrequencyText (TextKind kind);

/** A typed frequency: the leading number of the trimmed text; times 1000 when the text holds a
    "k" (either case), or when the number lies below the knob's minimum and its thousandfold
    lies within the knob's travel. A text without a number reads as 0. Non-finite numbers come
    back as they are; the panel decides what they do. */
double readFrequencyText (const juce::String& text, double knobMin, double knobMax);

//==================================================================================================
// Versions

enum Band
{
    lf = 0,
    lmf = 1,
    hmf = 2,
    hf = 3
};

/** The EQ version from the raw choice value: rounded half away from zero, 0..3. */
int versionFromRaw (float raw);

/** Colour index of a band's frequency and gain knobs under a version (0..3). */
int bandKnobColour (Band band, int version);

/** Half the gain travel (dB) under a version: the gain knobs run from -g to +g. */
double gainTravel (int version);

/** The corner table a band's frequency knob travels over. The range switches count only under
    version 0. */
struct FreqTable
{
    const float* values;
    int size;
};
FreqTable frequencyTable (Band band, int version, bool lmfDiv3On, bool hmfX3On);

/** A knob range that keeps every value inside its travel: the stepped frequency ranges snap
    to their resolution without limiting. */
juce::NormalisableRange<double> limitedRange (juce::NormalisableRange<double> range);

/** The frequency limits a range switch that goes off pulls the band back into. */
juce::Range<double> baseFrequencyLimits (bool lmf);

/** The value the band's frequency takes when its range switch goes off. */
double pullIntoBase (bool lmf, double value);

//==================================================================================================
// Geometry

/** A design length in pixels at a panel width: n/1100 in single precision times the width,
    rounded to the nearest integer with halves to the even neighbour. */
int designLength (float n, int width);

/** Where every control of the panel sits, for one of the two layouts. Columns run HPF, LF,
    LMF, HMF, HF, LPF. */
struct Layout
{
    std::array<juce::Rectangle<int>, 6> labels;
    std::array<juce::Rectangle<int>, 6> topKnobs;  // HPF, LF/LMF/HMF/HF frequency, LPF
    std::array<juce::Rectangle<int>, 4> gainKnobs; // LF, LMF, HMF, HF
    std::array<juce::Rectangle<int>, 2> qKnobs;    // LMF, HMF
    juce::Rectangle<int> lowSwitch, highSwitch;    // LF shelf/bell and LMF range; HF and HMF
    juce::Rectangle<int> eqIn, stereoLink;
    std::array<juce::Rectangle<int>, 5> modeButtons; // Analog, Digital, Freq, Q, Gain
    juce::Rectangle<int> channelA, channelB;
    std::array<juce::Rectangle<int>, 4> versions;
    juce::Rectangle<int> eqModeLabel;
    float labelFontHeight = 0.0f; // 0: the buttons' automatic height
};

Layout fullLayout (int width, int height);
Layout compactLayout (int width, int height);

/** The font height of the compact strip: 12 x scale, limited to 9..24. */
float compactFontHeight (int width);

//==================================================================================================
// Painting

/** Which of the eleven ring dots is lit at a pointer proportion (halves go to the even dot). */
int litDot (float proportion);

/** Centre of a knob's dot ring: the knob bounds inset by `inset`, lifted by 0.055 of the
    smaller side. */
juce::Point<float> ringCentre (juce::Rectangle<int> knobBounds, float inset);

/** Position and size of ring dot k (0..10) around centre c, for a ring of design radius
    `radius` (45 big, 28 Q) at scale s. */
juce::Rectangle<float> ringDot (juce::Point<float> c, float radius, int k, bool lit, float s);

/** The value text, "-" and "+" boxes below a knob centre. */
enum class TextBox
{
    top,
    q,
    gain,
    minus,
    plus
};
juce::Rectangle<int> textBox (TextBox which, juce::Point<float> c, float s);

/** The two Q glyph areas beside a Q knob centre (wide: low Q, left; narrow: high Q, right). */
juce::Rectangle<float> qGlyphArea (juce::Point<float> c, float s, bool narrow);

/** The stroke of a Q glyph and its width. */
juce::Path qGlyphPath (juce::Rectangle<float> area, bool narrow, float& strokeWidth);

/** Speckle k (0..33) of the panel texture. */
juce::Rectangle<float> speckle (int k, int width, int height, float s);
constexpr int numSpeckles = 34;
} // namespace rindle::eqpanel
