/*
 * Builds the host parameter list and the text conversions its parameters use. A table holds the EQ
 * bands once; createParameterLayout walks it in pieces for the first channel and whole for the
 * second, and addBandParam turns a row into a switch or a float parameter. The float factories
 * attach formatParamValue and parseParamText, so a displayed value can be typed back in. The order
 * of the add calls is the host order. sanitisedParamValue stands apart and bounds a raw value by
 * its parameter's range.
 */
#include "params/ParameterLayout.h"
#include "params/StepFreqRange.h"
#include "params/SwitchParameter.h"
#include "params/ParamIds.h"
#include "dsp/CookbookEQ.h"

#include <cmath>

namespace rindle
{

juce::String formatParamValue (float value, const juce::String& unit, bool qForm)
{
    juce::String text;

    if (qForm)
    {
        // Four decimals are printed, then zeros are cut only while a point is present, so the
        // zeros of a whole number survive. 0.71 goes "0.7100" to "0.71", and 1 goes "1.0000" to
        // "1." to "1".
        text = juce::String (value, 4);
        while (text.containsChar ('.') && text.endsWithChar ('0'))
            text = text.dropLastCharacters (1);
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    else if (unit == "Hz")
    {
        // The decimals depend on the value before rounding: 5 gives "5.00", 50 gives "50.0", 350
        // gives "350", and 99.96 still has one decimal and reads "100.0".
        const float mag = std::abs (value);
        const int decimals = mag < 10.0f ? 2 : (mag < 100.0f ? 1 : 0);
        text = decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
    }
    else
    {
        text = juce::String (value, 2);
    }

    if (unit.isNotEmpty())
        text << " " << unit;

    return text;
}

float parseParamText (const juce::String& text, float offValue)
{
    if (text.trim().equalsIgnoreCase ("off"))
        return offValue;

    // Reads the leading number and ignores what follows, so "12.50 dB" as written by
    // formatParamValue gives 12.5 again.
    const double v = text.getDoubleValue();
    return std::isfinite (v) ? (float) v : 0.0f;
}

namespace
{
// The second form matches the channel B names made by addBandParam, such as "LMF Q (R)". The name
// alone selects the trimmed Q text, so renaming a parameter can change how its value is shown.
bool endsWithQ (const juce::String& name) { return name.endsWith (" Q") || name.endsWith (" Q (R)"); }

juce::AudioParameterFloatAttributes floatAttributes (std::function<juce::String (float, int)> toText,
                                                     std::function<float (const juce::String&)> fromText, bool meta)
{
    // The label stays empty because formatParamValue already puts the unit in the text; a host
    // that appends the label would show it twice.
    return juce::AudioParameterFloatAttributes()
        .withLabel ({})
        .withCategory (juce::AudioProcessorParameter::genericParameter)
        .withAutomatable (true)
        .withMeta (meta)
        .withStringFromValueFunction (std::move (toText))
        .withValueFromStringFunction (std::move (fromText));
}

// Steps of 0.01 with a skew of 1, so the control travels evenly over the range.
juce::NormalisableRange<float> linear (float start, float end) { return { start, end, 0.01f, 1.0f, false }; }

void addSwitch (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id, const char* name, bool def)
{
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { id, 1 }, name, def));
}

void addChoice (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id, const char* name,
                const juce::StringArray& choices, int def)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, def));
}
} // namespace

std::unique_ptr<juce::AudioParameterFloat> makePercentParam (const juce::String& id, const juce::String& name,
                                                             juce::NormalisableRange<float> range, float defaultValue,
                                                             const juce::String& unit)
{
    // The limit is half the 0.01 step of the linear ranges used here, so only a setting of 0 reads
    // "OFF" and the first step up shows "0.01 %".
    auto toText = [unit] (float v, int)
    { return v < 0.005f ? juce::String ("OFF") : formatParamValue (v, unit, false); };
    auto fromText = [] (const juce::String& t) { return parseParamText (t, 0.0f); };

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        floatAttributes (toText, fromText, false));
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParam (const juce::String& id, const juce::String& name,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           const juce::String& unit, bool meta, float offValue)
{
    const bool qForm = endsWithQ (name);
    // The unit and the form are captured by value because the parameter keeps these functions long
    // after this call has returned.
    auto toText = [unit, qForm] (float v, int) { return formatParamValue (v, unit, qForm); };
    auto fromText = [offValue] (const juce::String& t) { return parseParamText (t, offValue); };

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        floatAttributes (toText, fromText, meta));
}

const std::vector<EqBandDef>& eqBandTable()
{
    // Built once on first use, and the returned reference stays valid from then on. Row order
    // matters: createParameterLayout picks rows by index.
    static const std::vector<EqBandDef> table = []
    {
        const auto hpf =
            makeOffStepFreqRange (0.0f, 350.0f, { 5.0f, 20.0f, 50.0f, 105.0f, 200.0f, 350.0f }, 0.0f, false);
        // Off sits at opposite ends for the two cuts: 0 for the high-pass and 24000, above the
        // last listed stop of 22000, for the low-pass. Their defaults are the same values, so both
        // start off.
        const auto lpf = makeOffStepFreqRange (
            3000.0f, 24000.0f, { 3000.0f, 5600.0f, 8200.0f, 12000.0f, 16000.0f, 22000.0f }, 24000.0f, true);
        const juce::NormalisableRange<float> none;

        return std::vector<EqBandDef> {
            { ids::hpfStep, "HPF Freq", 0, hpf, 0.0f, "Hz", 0.0f },
            { ids::lpfStep, "LPF Freq", 0, lpf, 24000.0f, "Hz", 24000.0f },
            { ids::lfStep, "LF Freq", 0, makeStepFreqRange (CookbookEQ::LF_PANEL_HZ, 7), 200.0f, "Hz", 0.0f },
            { ids::lfGain, "LF Gain", 1, linear (-22.0f, 22.0f), 0.0f, "dB", 0.0f },
            { ids::lmfFreq, "LMF Freq", 0, makeStepFreqRange (CookbookEQ::LMF_HZ, 2), 1000.0f, "Hz", 0.0f },
            { ids::lmfQ, "LMF Q", 1, linear (0.1f, 3.5f), 0.71f, "", 0.0f },
            { ids::lmfGain, "LMF Gain", 1, linear (-22.0f, 22.0f), 0.0f, "dB", 0.0f },
            { ids::hmfFreq, "HMF Freq", 0, makeStepFreqRange (CookbookEQ::HMF_HZ, 2), 3000.0f, "Hz", 0.0f },
            { ids::hmfQ, "HMF Q", 1, linear (0.1f, 3.5f), 0.7071f, "", 0.0f },
            { ids::hmfGain, "HMF Gain", 1, linear (-22.0f, 22.0f), 0.0f, "dB", 0.0f },
            { ids::hfStep, "HF Freq", 0, makeStepFreqRange (CookbookEQ::HF_PANEL_HZ, 7), 8000.0f, "Hz", 0.0f },
            { ids::hfGain, "HF Gain", 1, linear (-22.0f, 22.0f), 0.0f, "dB", 0.0f },
            { ids::lfShelfBell, "LF Bell", 2, none, 0.0f, "", 0.0f },
            { ids::hfShelfBell, "HF Bell", 2, none, 0.0f, "", 0.0f },
        };
    }();
    return table;
}

void addBandParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const EqBandDef& def, bool channelB)
{
    // Copies, so the suffixes added for channel B never touch the shared table.
    juce::String id (def.id), name (def.name);
    if (channelB)
    {
        id << "B";
        name << " (R)";
    }

    // Kinds 0 and 1 take the same path, since the row's range already carries the stepping. A
    // switch row's range is not read.
    if (def.bandKind == 2)
        layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { id, 1 }, name, def.defaultValue > 0.5f));
    else
        layout.add (makeFloatParam (id, name, def.range, def.defaultValue, def.unit, false, def.offValue));
}

float sanitisedParamValue (const juce::RangedAudioParameter& p, float plainValue) noexcept
{
    const auto& range = p.getNormalisableRange();
    // Tested before the clamp because a NaN fails both comparisons and would pass through it. The
    // default is stored normalised, so it is converted back: a NaN for the input trim gives 0 dB,
    // while 50 is clamped to 36.
    if (! std::isfinite (plainValue))
        return range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getDefaultValue()));
    return juce::jlimit (range.start, range.end, plainValue);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto& bands = eqBandTable();

    addSwitch (layout, ids::bypass, "Bypass", false);
    addSwitch (layout, ids::polarity, "Polarity", false);
    // A choice is held as its index, so reordering or inserting entries changes what saved states
    // and automation select. The last argument is the default index.
    addChoice (layout, ids::mode, "Mode", { "Standard", "Hybrid" }, 0);
    addChoice (layout, ids::hybridMode, "Hybrid Model", { "Hybrid-", "Hybrid+", "Professional" }, 0);
    addSwitch (layout, ids::presetAB, "Preset A/B", false);
    addChoice (layout, ids::input, "Input", { "Mic", "Line" }, 0);
    addSwitch (layout, ids::micImpedance, "Impedance Hi", false);
    addChoice (layout, ids::eqVersion, "EQ Version", { "Pink", "Brown", "Orange", "Black" }, 0);
    layout.add (makePercentParam (ids::driveMic, "Drive (Mic)", linear (0.0f, 100.0f), 0.0f, "%"));
    layout.add (makePercentParam (ids::driveLine, "Drive (Line)", linear (0.0f, 100.0f), 0.0f, "%"));
    layout.add (makeFloatParam (ids::lecfFreq, "LECF", linear (0.0f, 10.0f), 0.0f, "", false, 0.0f));
    addChoice (layout, ids::clipper, "Clipper Mode", { "OFF", "Practical", "Accurate" }, 1);
    layout.add (makeFloatParam (ids::clipperDrive, "Clipper Drive", linear (-36.0f, 36.0f), 0.0f, "dB", false, 0.0f));
    addChoice (layout, ids::oversample, "Oversample", { "x1", "x2", "x4" }, 0);
    addSwitch (layout, ids::eqOn, "EQ In", true);
    addSwitch (layout, ids::stereoLink, "Stereo Link", true);

    // Rows 0 to 6 run from the HPF to the LMF gain. The loops are split only to place the two
    // range switches after their bands, so a row inserted in the table means new bounds here.
    for (int i = 0; i <= 6; ++i)
        addBandParam (layout, bands[(size_t) i], false);
    addSwitch (layout, ids::lmfDiv3, "LMF Range Ext", false);
    for (int i = 7; i <= 9; ++i)
        addBandParam (layout, bands[(size_t) i], false);
    addSwitch (layout, ids::hmfX3, "HMF Range Ext", false);
    for (int i = 10; i <= 13; ++i)
        addBandParam (layout, bands[(size_t) i], false);

    layout.add (makePercentParam (ids::analogExpansion, "Analog Expansion", linear (0.0f, 100.0f), 0.0f, "%"));
    addSwitch (layout, ids::eqOnB, "EQ In (R)", true);

    // The second channel takes all the rows in one run and gets no range switches of its own.
    for (const auto& def : bands)
        addBandParam (layout, def, true);

    // Marked meta, which tells the host that moving this control may move other parameters too.
    layout.add (makeFloatParam (ids::inputTrim, "Input Trim", linear (-36.0f, 36.0f), 0.0f, "dB", true, 0.0f));
    layout.add (makeFloatParam (ids::outputTrim, "Output Trim", linear (-36.0f, 36.0f), 0.0f, "dB", false, 0.0f));
    addSwitch (layout, ids::unityGain, "Unity Gain", false);
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { ids::unityToClip, 1 }, "Unity To Clip", false,
                                                   juce::AudioParameterBoolAttributes().withMeta (true)));
    addSwitch (layout, ids::refCal, "Ref Cal", false);
    addSwitch (layout, ids::msStereoMode, "M/S Stereo Mode", true);
    addSwitch (layout, ids::digitalF, "Digital F", false);
    addSwitch (layout, ids::digitalQ, "Digital Q", false);
    addSwitch (layout, ids::digitalG, "Digital G", false);
    addSwitch (layout, ids::v10Mode, "v1.0 Mode", false);
    addSwitch (layout, ids::gpuProcessing, "GPU", false);
    // Uses the plain float rules, so zero reads "0.00 %" here and not "OFF" as with the percent
    // parameters; typing "off" still gives 0.
    layout.add (makeFloatParam (ids::impMorph, "Impedance Morph", linear (0.0f, 100.0f), 0.0f, "%", false, 0.0f));

    return layout;
}

} // namespace rindle
