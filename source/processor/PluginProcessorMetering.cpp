// What a finished level measurement changes: the trims, set on the message thread.

#include "processor/PluginProcessor.h"

namespace rindle
{

void TamselProcessor::finalizeMeasurement()
{
    const auto result = metering.finalizeMeasurement();
    if (! result)
        return;

    // Posted, so that the trim changes reach the host outside whatever called us (the editor's
    // timer or the deferred work); a call that arrives after destruction does nothing.
    auto flag = alive;
    juce::MessageManager::callAsync (
        [this, flag, r = *result]
        {
            if (! flag->load())
                return;
            if (r.kind == Metering::referenceLevel)
                applyInputMeasurementResult (r.trimDb);
            else
                applyOutputMeasurementResult (r.trimDb);
        });
}

void TamselProcessor::applyInputMeasurementResult (float trimDb)
{
    auto* refCal = apvts.getRawParameterValue (ids::refCal);
    if (refCal != nullptr && refCal->load() > 0.5f)
    {
        refCalInDb.store (trimDb);
        updateInputGainTarget();
    }
    else
    {
        setPlainValueNotifyingHost (ids::inputTrim, trimDb);
    }

    // The input is calibrated; now match the output's loudness to it.
    if (measureState.load() == 0)
        startLoudnessMatch();
}

void TamselProcessor::applyOutputMeasurementResult (float trimDb)
{
    setPlainValueNotifyingHost (ids::outputTrim, trimDb);
}

} // namespace rindle
