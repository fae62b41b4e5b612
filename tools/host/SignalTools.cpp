/*
 * Creates, loads, saves and measures double-precision audio buffers. A buffer comes from
 * generateSignal or readAudioFile, can be stored by writeWav, and is reduced by measure to figures
 * for one channel, with toDb doing the conversion. File transfers pass through a float copy in
 * both directions. No state is kept between calls, and failures are reported through an error text
 * together with false or an empty buffer.
 */
#include "SignalTools.h"

#include <cmath>

namespace rhost
{
double toDb (double linear)
{
    // Written as a negated comparison so that NaN also takes this branch, along with zero and
    // negatives.
    if (! (linear > 0.0))
        return -200.0;
    // 1.0 gives 0 dB and 0.5 about -6.02 dB; 1e-12 would be -240 and is raised to the floor.
    return juce::jmax (-200.0, 20.0 * std::log10 (linear));
}

juce::AudioBuffer<double> generateSignal (const SignalSpec& signal, double sampleRate, juce::String& error)
{
    // A channel count out of range is clamped rather than refused, so 0 gives one channel.
    const int channels = juce::jlimit (1, 32, signal.channels);
    // Computed in 64 bits and checked before narrowing to int. Negative durations become 0 and are
    // refused below; 2 s at 48000 Hz gives 96000 samples.
    const auto lengthSamples = (juce::int64) std::llround (juce::jmax (0.0, signal.seconds) * sampleRate);
    if (lengthSamples <= 0 || lengthSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
    {
        error = "signal length out of range";
        return {};
    }

    const int n = (int) lengthSamples;
    juce::AudioBuffer<double> buffer (channels, n);
    // A new AudioBuffer is not zeroed. The impulse writes a single sample per channel and silence
    // writes none, so both depend on this.
    buffer.clear();
    // A level of -20 dB gives 0.1.
    const double amplitude = std::pow (10.0, signal.levelDb / 20.0);

    if (signal.kind == "sine")
    {
        const double w = juce::MathConstants<double>::twoPi * signal.frequency / sampleRate;
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            // The phase is derived from the index rather than summed up, so rounding errors do not
            // accumulate. All channels start at phase 0 and are identical.
            for (int i = 0; i < n; ++i)
                d[i] = amplitude * std::sin (w * (double) i);
        }
    }
    else if (signal.kind == "impulse")
    {
        // 0.25 s at 48000 Hz is sample 12000. A position equal to the length is already outside.
        const auto at = (int) std::llround (signal.impulseAtSeconds * sampleRate);
        if (at < 0 || at >= n)
        {
            error = "impulse position lies outside the signal";
            return {};
        }
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, at, amplitude);
    }
    else if (signal.kind == "noise")
    {
        // One generator runs on through the channels, so they differ from each other, while the
        // same seed repeats the whole buffer. Values from 0 up to 1 are mapped to -amplitude up to
        // amplitude.
        juce::Random random (signal.seed);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = amplitude * (2.0 * random.nextDouble() - 1.0);
        }
    }
    else if (signal.kind != "silence")
    {
        error = "unknown signal kind '" + signal.kind + "' (sine, impulse, noise, silence)";
        return {};
    }

    return buffer;
}

bool readAudioFile (const juce::File& file, juce::AudioBuffer<double>& out, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read audio file " + file.getFullPathName();
        return false;
    }

    // Checked before the casts below, so the length fits an int.
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2
        || reader->numChannels == 0)
    {
        error = "audio file is empty or too long";
        return false;
    }

    const int n = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> floats (channels, n);
    if (! reader->read (&floats, 0, n, 0, true, true))
    {
        error = "reading the audio file failed";
        return false;
    }

    // The caller's buffer and sample rate are changed only once reading has succeeded.
    out.setSize (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            out.setSample (ch, i, (double) floats.getSample (ch, i));

    sampleRate = reader->sampleRate;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<double>& buffer, double sampleRate, juce::String& error)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so old content would remain in front of the
    // new data.
    file.deleteFile();

    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot create " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // The writer gets a plain pointer because it takes over the stream only when creation
    // succeeds; on failure the unique_ptr still deletes it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot create a WAV writer";
        return false;
    }
    stream.release(); // the writer owns the stream now

    juce::AudioBuffer<float> floats (buffer.getNumChannels(), buffer.getNumSamples());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            floats.setSample (ch, i, (float) buffer.getSample (ch, i));

    // The header is finalised when the writer is destroyed, so the file is complete only after
    // this function returns.
    if (! writer->writeFromAudioSampleBuffer (floats, 0, floats.getNumSamples()))
    {
        error = "writing " + file.getFullPathName() + " failed";
        return false;
    }
    return true;
}

// The range excludes end. A channel that does not exist returns the default levels, the same dB
// floor as silence.
ChannelLevels measure (const juce::AudioBuffer<double>& buffer, int channel, int start, int end)
{
    ChannelLevels levels;
    if (channel < 0 || channel >= buffer.getNumChannels())
        return levels;

    start = juce::jlimit (0, buffer.getNumSamples(), start);
    // Clamped against the adjusted start, so the range cannot be negative: for 100 samples, 150 to
    // 120 becomes 100 to 100, which is empty.
    end = juce::jlimit (start, buffer.getNumSamples(), end);

    const auto* d = buffer.getReadPointer (channel);
    double sumSquares = 0.0, peak = 0.0;
    for (int i = start; i < end; ++i)
    {
        const double v = d[i];
        if (! std::isfinite (v))
        {
            // Left out of peak and sum, since one NaN would spoil both, but still counted in the
            // RMS length: three samples of 1.0 and one NaN give sqrt (3/4), about -1.25 dB.
            ++levels.nonFinite;
            continue;
        }
        // Only pairs inside the range with two finite values count, so the jump into the first
        // sample is not measured.
        if (i > start && std::isfinite (d[i - 1]))
            levels.maxStep = std::max (levels.maxStep, std::abs (v - d[i - 1]));
        sumSquares += v * v;
        // The strict comparison keeps the first of several equal peaks, and leaves peakIndex at -1
        // for pure silence.
        if (std::abs (v) > peak)
        {
            peak = std::abs (v);
            levels.peakIndex = i;
        }
    }

    if (end > start)
        levels.rmsDb = toDb (std::sqrt (sumSquares / (double) (end - start)));
    levels.peakDb = toDb (peak);
    return levels;
}
} // namespace rhost
