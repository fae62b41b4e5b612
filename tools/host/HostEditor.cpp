// The editor command: opens the plug-in's editor in a real X window as a DAW would, with audio
// running and parameters automated, drives it with synthesised input, takes the window's pixels
// and reports what the plug-in told the host.
#include "HostEditor.h"
#include "HostCommands.h"
#include "PluginSession.h"
#include "X11Lenient.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace rhost
{
namespace
{
//==================================================================================================
struct EditorOptions
{
    // Must be set: parseOptions refuses a command line that leaves it as an empty File.
    juce::File bundle;
    bool json = false;
    double seconds = 1.0;
    int cycles = 1;
    // Percent; 0 means not given, so the range check passes it and the plug-in's own scale is left
    // alone.
    int scale = 0;
    juce::StringPairArray ui;
    // Kept as raw text here. The sets and automate entries are looked up once an instance exists,
    // the probes once there is a picture.
    juce::StringArray sets, automate, probes;
    juce::File stateFile, snapshot;
    // An empty audio means no audio thread at all, whereas "silence" runs one that feeds zeros. An
    // empty script sends no input and so does not need XTest.
    juce::String audio, script;
};

// Writes to stderr so that the records on stdout stay parseable, and hands the code back so that
// callers can report and return in one statement.
int fail (int code, const juce::String& message)
{
    std::cerr << "rindle_host: " << message.toStdString() << std::endl;
    return code;
}

// Reads name and value pairs; --json is the one option without a value. The range checks run after
// the loop, so the order of options does not matter. On false, error holds the reason and o may be
// partly filled.
bool parseOptions (const juce::StringArray& a, EditorOptions& o, juce::String& error)
{
    // Relative paths count from the working directory. The home prefix is expanded here because a
    // path passed as --plugin=~/x or in quotes reaches the program unexpanded by the shell.
    auto resolve = [] (const juce::String& path)
    {
        if (path.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    };
    // Starts at 1 because element 0 is the command's own name.
    for (int i = 1; i < a.size(); ++i)
    {
        const auto name = a[i];
        if (name == "--json")
        {
            o.json = true;
            continue;
        }
        if (! name.startsWith ("--") || i + 1 >= a.size())
        {
            error = "unexpected or incomplete argument '" + name + "'";
            return false;
        }
        // Takes the next argument whatever it looks like, so a value may itself begin with dashes.
        // The check above has made sure that there is one.
        const auto value = a[++i];
        if (name == "--plugin")
            o.bundle = resolve (value);
        else if (name == "--seconds")
            o.seconds = value.getDoubleValue();
        else if (name == "--cycles")
            o.cycles = value.getIntValue();
        else if (name == "--scale")
            o.scale = value.getIntValue();
        else if (name == "--ui")
        {
            if (! value.containsChar ('='))
            {
                error = "--ui needs KEY=VALUE";
                return false;
            }
            // Splits at the first '=', so the value may contain more of them: a=b=c gives key a
            // and value b=c. Repeating a key replaces its earlier value.
            o.ui.set (value.upToFirstOccurrenceOf ("=", false, false), value.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (name == "--set")
            o.sets.add (value);
        else if (name == "--automate")
            o.automate.add (value);
        else if (name == "--state")
            o.stateFile = resolve (value);
        else if (name == "--audio")
            o.audio = value;
        else if (name == "--do")
            o.script = value;
        else if (name == "--snapshot")
            o.snapshot = resolve (value);
        else if (name == "--probe")
            o.probes.add (value);
        else
        {
            error = "unknown option " + name + " for editor";
            return false;
        }
    }
    if (o.bundle == juce::File())
    {
        error = "--plugin <path to .vst3 bundle> is required";
        return false;
    }
    if (o.cycles < 1 || o.cycles > 100)
    {
        error = "--cycles must be between 1 and 100";
        return false;
    }
    if (o.scale != 0 && (o.scale < 75 || o.scale > 200))
    {
        error = "--scale must be between 75 and 200";
        return false;
    }
    if (o.audio.isNotEmpty() && ! juce::StringArray { "sine", "noise", "pink", "silence", "hot" }.contains (o.audio))
    {
        error = "--audio must be sine, noise, pink, hot or silence";
        return false;
    }
    return true;
}

//==================================================================================================
// The plug-in's own state inside the host's VST3 state: the component's block starts with the
// plug-in's XML (the framework's binary XML) and may carry the client's private data after it.

struct InnerState
{
    // Owns the tree that component points into, so it has to live as long as component is used.
    std::unique_ptr<juce::XmlElement> outer;
    juce::XmlElement* component = nullptr;
    std::unique_ptr<juce::XmlElement> plugin;
    juce::MemoryBlock trailer;
};

// Unwraps two layers: the host's XML, then the base64 text of its IComponent child, which holds
// the plug-in's XML. Returns false as soon as a layer is absent or does not parse, and s is then
// only partly filled and must not go to writeInnerState.
bool readInnerState (juce::AudioPluginInstance& inst, InnerState& s)
{
    juce::MemoryBlock block;
    inst.getStateInformation (block);
    s.outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (s.outer == nullptr)
        return false;
    s.component = s.outer->getChildByName ("IComponent");
    if (s.component == nullptr)
        return false;
    juce::MemoryBlock inner;
    if (! inner.fromBase64Encoding (s.component->getAllSubText()))
        return false;
    s.plugin = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
    if (s.plugin == nullptr || inner.getSize() < 8)
        return false;
    // The binary form starts with a 4-byte marker and a 4-byte little-endian text length. With a
    // length of 100 the text ends at offset 108, and whatever follows from there is kept unchanged
    // in trailer.
    const auto xmlBytes = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (inner.getData()) + 4);
    if (8 + xmlBytes < inner.getSize())
        s.trailer.append (static_cast<const char*> (inner.getData()) + 8 + xmlBytes, inner.getSize() - 8 - xmlBytes);
    return true;
}

// Rebuilds the layers in the opposite order to readInnerState and gives the result to the plug-in.
// It needs an InnerState that readInnerState filled successfully, since plugin, component and
// outer are dereferenced unchecked.
bool writeInnerState (juce::AudioPluginInstance& inst, InnerState& s)
{
    juce::MemoryBlock inner;
    juce::AudioProcessor::copyXmlToBinary (*s.plugin, inner);
    inner.append (s.trailer.getData(), s.trailer.getSize());
    // The old base64 text has to go first, otherwise the new text would be added behind it and the
    // block would no longer decode to one state.
    s.component->deleteAllTextElements();
    s.component->addTextElement (inner.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*s.outer, block);
    inst.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

// Attributes of the plug-in's XML that the session record copies out at the end. This does not
// limit --ui, which writes whatever key it is given.
const char* const uiSettingNames[] { "uiScalePercent",  "uiEqCurveExpanded", "uiEqKnobVisible", "uiHelpMode",
                                     "uiPeakMode",      "uiFftEnabled",      "uiFftSize",       "uiOctCorr",
                                     "uiDbScale",       "uiFftViewCycle",    "uiLanguageJa",    "editWhileBypassed",
                                     "impMorphVariable" };

//==================================================================================================
/** Counts the change gestures and value changes the plug-in reports, per parameter. */
class EditRecorder : public juce::AudioProcessorListener
{
public:
    // Registers itself for its whole lifetime, so the instance must outlive the recorder.
    explicit EditRecorder (juce::AudioPluginInstance& p) : inst (p) { inst.addListener (this); }
    ~EditRecorder() override { inst.removeListener (this); }

    // Value changes are left uncounted here; runEditorCommand finds them by comparing each
    // parameter with its value from before the session.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock sl (lock);
        ++begins[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock sl (lock);
        ++ends[index];
    }

    // Builds one entry per parameter that had a begin or an end, and sets balanced to false if the
    // two counts differ for one of them. Two begins and one end on the same parameter give begin
    // 2, end 1 and an unbalanced result; no gestures at all count as balanced.
    juce::var toVar (bool& balanced) const
    {
        const juce::ScopedLock sl (lock);
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        // The union of both maps, so that an end without a begin is reported too.
        std::set<int> indices;
        for (auto& [i, n] : begins)
            indices.insert (i);
        for (auto& [i, n] : ends)
            indices.insert (i);
        balanced = true;
        const auto params = inst.getParameters();
        for (const int i : indices)
        {
            const int b = begins.count (i) ? begins.at (i) : 0, e = ends.count (i) ? ends.at (i) : 0;
            balanced = balanced && b == e;
            juce::DynamicObject::Ptr p = new juce::DynamicObject();
            p->setProperty ("begin", b);
            p->setProperty ("end", e);
            // An index outside the parameter list is still reported, as "#" and its number, rather
            // than dropped.
            o->setProperty (juce::isPositiveAndBelow (i, params.size()) ? params[i]->getName (64)
                                                                        : juce::String ("#") + juce::String (i),
                            juce::var (p.get()));
        }
        return juce::var (o.get());
    }

private:
    juce::AudioPluginInstance& inst;
    // Guards both maps, because gestures may be reported on a different thread from the one that
    // calls toVar.
    juce::CriticalSection lock;
    std::map<int, int> begins, ends;
};

//==================================================================================================
/** Processes blocks on its own thread at about real time, as a DAW's audio callback would, and
    moves the automated parameters along slow sine curves. */
class AudioRunner
{
public:
    AudioRunner (juce::AudioPluginInstance& p, juce::String signalKind,
                 std::vector<juce::AudioProcessorParameter*> automated)
        : inst (p), kind (std::move (signalKind)), params (std::move (automated))
    {
        // Started in the body rather than the initialiser list, so every member that run() reads
        // is already constructed.
        thread = std::thread ([this] { run(); });
    }
    // Blocks until run() has finished its current block and sleep, about 11 ms plus processing
    // time. After that nothing here touches the instance, which must still be alive at this point.
    ~AudioRunner()
    {
        stop = true;
        thread.join();
    }
    int blocks() const { return blockCount.load(); }

private:
    void run()
    {
        // The block size and the 48000 below must match what runEditorCommand passes to
        // prepareToPlay. The buffer is as wide as the larger of inputs and outputs because
        // processBlock reads its input from, and writes its output to, the same channels.
        const int n = 512, channels = juce::jmax (inst.getTotalNumInputChannels(), inst.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, n);
        juce::MidiBuffer midi;
        // A fixed seed, so noise and pink give the same samples in each run.
        std::minstd_rand rng (1);
        std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
        float b0 = 0, b1 = 0, b2 = 0, phase = 0;
        // "hot" peaks at 1.4, beyond full scale, to drive the plug-in into overload; the other
        // signals are scaled to a quarter.
        const float level = kind == "hot" ? 1.4f : 0.25f;
        auto next = std::chrono::steady_clock::now();
        while (! stop)
        {
            for (int i = 0; i < n; ++i)
            {
                float v = 0.0f;
                if (kind == "sine" || kind == "hot")
                {
                    v = std::sin (phase);
                    // A 1 kHz sine at 48 kHz, so one cycle takes 48 samples. Wrapping the phase
                    // below keeps it small, which preserves float precision over long runs.
                    phase += 2.0f * juce::MathConstants<float>::pi * 1000.0f / 48000.0f;
                    if (phase > juce::MathConstants<float>::twoPi)
                        phase -= juce::MathConstants<float>::twoPi;
                }
                else if (kind == "noise")
                    v = uni (rng);
                else if (kind == "pink")
                {
                    // Three one-pole low-passes with different corner frequencies, summed with
                    // some of the white noise, approximate pink noise's fall of 3 dB per octave.
                    const float w = uni (rng);
                    b0 = 0.99765f * b0 + w * 0.0990460f;
                    b1 = 0.96300f * b1 + w * 0.2965164f;
                    b2 = 0.57000f * b2 + w * 1.0526913f;
                    v = (b0 + b1 + b2 + w * 0.1848f) * 0.25f;
                }
                // Each channel gets the same sample. The whole buffer is rewritten for each block
                // because processBlock has replaced its contents with output.
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, v * level);
            }
            // Time is counted in processed audio, not wall clock: after 375 blocks t is 4 s. The
            // curves therefore stay tied to the signal even if a block runs late.
            const double t = blockCount.load() * (double) n / 48000.0;
            // Normalised values swing between 0.1 and 0.9, clear of both ends. Each parameter gets
            // its own speed, 0.5 Hz for the first, 0.8 Hz for the second and so on, so that they
            // do not move in step.
            for (size_t k = 0; k < params.size(); ++k)
                params[k]->setValue (
                    (float) (0.5
                             + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (0.5 + 0.3 * (double) k) * t)));
            inst.processBlock (buffer, midi);
            ++blockCount;
            // The deadline advances by a fixed 10666 microseconds from the previous deadline, not
            // from now. After a slow block the following sleeps return at once until the thread
            // has caught up.
            next += std::chrono::microseconds ((long long) (1.0e6 * n / 48000.0));
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& inst;
    juce::String kind;
    std::vector<juce::AudioProcessorParameter*> params;
    // stop and blockCount are the members both threads use while the thread runs, hence atomic;
    // the others are set before it starts and not reassigned.
    std::atomic<bool> stop { false };
    std::atomic<int> blockCount { 0 };
    std::thread thread;
};

//==================================================================================================
// The --do script.

bool parsePoint (const juce::String& t, juce::Point<int>& p)
{
    const auto parts = juce::StringArray::fromTokens (t.trim(), ",", "");
    if (parts.size() != 2 || ! parts[0].trim().containsOnly ("-0123456789")
        || ! parts[1].trim().containsOnly ("-0123456789"))
        return false;
    p = { parts[0].trim().getIntValue(), parts[1].trim().getIntValue() };
    return true;
}

// Plays the --do steps against one open editor. It is built as an aggregate, so the order of these
// members has to match the initialiser in runEditorCommand. The reference to the view is dead once
// the editor is closed; error and buttonHeld may still be read then.
struct ScriptRunner
{
    juce::Component& view;
    juce::String error;
    bool buttonHeld = false;

    juce::Point<int> toScreen (juce::Point<int> p) const { return view.localPointToGlobal (p); }

    // Pauses go through pumpMessages rather than a plain sleep, because the editor lives on this
    // same thread and has to handle the input between steps.
    void settle (int ms = 40) { pumpMessages (ms); }

    bool moveTo (juce::Point<int> p)
    {
        const auto s = toScreen (p);
        return xtestMoveTo (s.x, s.y);
    }

    // Moves first and gives up without pressing if that fails. With count 2 the second press
    // follows the first by about 50 ms, close enough to be taken as a double click.
    bool click (juce::Point<int> p, int button, int count = 1)
    {
        if (! moveTo (p))
            return false;
        settle (30);
        for (int i = 0; i < count; ++i)
        {
            xtestButton (button, true);
            settle (20);
            xtestButton (button, false);
            settle (count > 1 ? 30 : 60);
        }
        return true;
    }

    // Runs the steps in order and stops at the first that fails, with its text in error. A
    // semicolon between double quotes does not split a step.
    bool run (const juce::String& script)
    {
        for (auto step : juce::StringArray::fromTokens (script, ";", "\""))
        {
            step = step.trim();
            if (step.isEmpty())
                continue;
            // Only the verb is lowercased; key names and typed text depend on case.
            const auto verb = step.upToFirstOccurrenceOf (" ", false, false).toLowerCase();
            const auto rest = step.fromFirstOccurrenceOf (" ", false, false).trim();
            juce::Point<int> a, b;
            const auto words = juce::StringArray::fromTokens (rest, " ", "");
            bool ok = true;

            if (verb == "click" || verb == "rclick" || verb == "dblclick" || verb == "ctrlclick")
            {
                ok = parsePoint (rest, a);
                if (ok && verb == "ctrlclick")
                {
                    xtestKey ("Control_L", true);
                    settle (20);
                }
                ok = ok && click (a, verb == "rclick" ? 3 : 1, verb == "dblclick" ? 2 : 1);
                // Released even when the click failed, so that Control does not stay down on the X
                // server for later input.
                if (verb == "ctrlclick")
                    xtestKey ("Control_L", false);
            }
            else if (verb == "drag")
            {
                ok = words.size() == 2 && parsePoint (words[0], a) && parsePoint (words[1], b) && moveTo (a);
                if (ok)
                {
                    settle (30);
                    xtestButton (1, true);
                    for (int i = 1; i <= 10; ++i)
                    {
                        settle (15);
                        // Ten small moves, so that the plug-in sees a drag rather than a jump.
                        // Multiplying before dividing keeps integer steps useful: for a distance
                        // of 5 the third move is 15 / 10 = 1 pixel along, and the tenth lands
                        // exactly on b.
                        moveTo (a + (b - a) * i / 10);
                    }
                    settle (30);
                    xtestButton (1, false);
                    settle (60);
                }
            }
            else if (verb == "press" || verb == "move")
            {
                // press X,Y holds the left button (released when the editor has closed); move X,Y
                // moves with whatever is held.
                ok = parsePoint (rest, a) && moveTo (a);
                if (ok && verb == "press")
                {
                    settle (30);
                    xtestButton (1, true);
                    // Tells runEditorCommand to release the button after closing the editor, which
                    // tests closing in the middle of a drag.
                    buttonHeld = true;
                }
                settle (40);
            }
            else if (verb == "hover")
            {
                ok = parsePoint (rest, a) && moveTo (a);
                settle (40);
            }
            else if (verb == "wheel")
            {
                ok = words.size() == 2 && parsePoint (words[0], a) && moveTo (a);
                // When DY is absent this reads an empty string, since StringArray gives one for an
                // index out of range; ok is already false then and the loop does not run.
                const int dy = words[1].getIntValue();
                for (int i = 0; ok && i < std::abs (dy); ++i)
                {
                    // X reports wheel notches as buttons 4 (up) and 5 (down), so a DY of -3
                    // becomes three presses and releases of button 5.
                    xtestButton (dy > 0 ? 4 : 5, true);
                    xtestButton (dy > 0 ? 4 : 5, false);
                    settle (20);
                }
            }
            else if (verb == "key")
            {
                // Modifiers joined with '+': "ctrl+z", "Return", "Escape".
                juce::StringArray keys = juce::StringArray::fromTokens (rest, "+", "");
                std::vector<std::string> names;
                for (auto k : keys)
                {
                    if (k.equalsIgnoreCase ("ctrl"))
                        k = "Control_L";
                    else if (k.equalsIgnoreCase ("shift"))
                        k = "Shift_L";
                    else if (k.equalsIgnoreCase ("alt"))
                        k = "Alt_L";
                    names.push_back (k.toStdString());
                }
                // Keys go down in the written order, so modifiers must come first. If one fails
                // the rest are not pressed, yet all are released below, in reverse order, so that
                // none stays held.
                for (auto& n : names)
                    ok = ok && xtestKey (n.c_str(), true);
                for (auto it = names.rbegin(); it != names.rend(); ++it)
                    xtestKey (it->c_str(), false);
                settle (40);
            }
            else if (verb == "type")
            {
                for (auto cp = rest.getCharPointer(); ok && ! cp.isEmpty();)
                    ok = xtestTypeChar ((unsigned int) cp.getAndAdvance());
                settle (40);
            }
            else if (verb == "resize")
            {
                ok = parsePoint (rest, a);
                if (ok)
                    view.setSize (a.x, a.y); // as a host resizes its editor frame
                settle (80);
            }
            else if (verb == "wait")
                settle (rest.getIntValue());
            else
                ok = false;

            if (! ok)
            {
                error = "cannot run '" + step + "'";
                return false;
            }
        }
        return true;
    }
};

//==================================================================================================
/** The window's pixels once the message loop is idle; written as PNG when a file is given, and
    the colours at the probe points (editor coordinates) reported. */
bool takeSnapshot (juce::Component& view, const juce::File& file, const juce::StringArray& probes, juce::var& probed,
                   juce::String& error)
{
    // No peer means that the view is not on the desktop, so there is nothing on screen to read.
    auto* peer = view.getPeer();
    if (peer == nullptr)
    {
        error = "the editor has no window";
        return false;
    }
    const auto origin = view.getScreenPosition();
    const auto pixels = grabScreenPixels (origin.x, origin.y, view.getWidth(), view.getHeight());
    if (pixels.empty())
    {
        error = "XGetImage failed";
        return false;
    }
    juce::Image image (juce::Image::RGB, view.getWidth(), view.getHeight(), false);
    {
        // The inner scope ends the BitmapData before the image is read below, which is when its
        // writes are sure to be in the image.
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                data.setPixelColour (x, y, juce::Colour (pixels[(size_t) y * (size_t) data.width + (size_t) x]));
    }
    juce::DynamicObject::Ptr colours = new juce::DynamicObject();
    for (const auto& p : probes)
    {
        juce::Point<int> at;
        // A probe that does not parse or lies outside the image is left out of the result and does
        // not fail the snapshot.
        if (parsePoint (p, at) && image.getBounds().contains (at))
            colours->setProperty (p.trim(), image.getPixelAt (at.x, at.y).toDisplayString (false));
    }
    probed = juce::var (colours.get());
    if (file == juce::File())
        return true;

    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so without this a second run would leave the
    // old picture at the front.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace

//==================================================================================================
int runEditorCommand (const juce::StringArray& arguments)
{
    EditorOptions o;
    juce::String error;
    if (! parseOptions (arguments, o, error))
        return fail (exitUsage, error);
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return fail (exitUsage, "no X display (set DISPLAY, e.g. run under Xvfb)");
    // XTest is required just for scripts; opening, probing and snapshots work without it.
    if (o.script.isNotEmpty() && ! xtestAvailable())
        return fail (exitUsage, "the X server has no XTest extension");

    juce::PluginDescription description;
    if (! findPluginDescription (o.bundle, description, error))
        return fail (exitLoadFailed, error);
    auto instance = createInstance (description, 48000.0, 512, error);
    if (instance == nullptr)
        return fail (exitLoadFailed, "cannot create an instance: " + error);
    auto& inst = *instance;
    pumpMessages (50);
    if (! inst.hasEditor())
        return fail (exitCheckFailed, "the plug-in says it has no editor");

    // The order of preparation decides who wins: the state file replaces everything, the UI
    // settings are then merged into the resulting state, and --set values come last so that
    // neither overwrites them.
    if (o.stateFile != juce::File())
    {
        juce::MemoryBlock block;
        if (! o.stateFile.loadFileAsData (block))
            return fail (exitUsage, "cannot read " + o.stateFile.getFullPathName());
        inst.setStateInformation (block.getData(), (int) block.getSize());
        pumpMessages (50);
    }
    // Added after the --ui values, so --scale wins over an explicit uiScalePercent.
    if (o.scale != 0)
        o.ui.set ("uiScalePercent", juce::String (o.scale));
    if (o.ui.size() > 0)
    {
        InnerState s;
        if (! readInnerState (inst, s))
            return fail (exitCheckFailed, "cannot read the plug-in's state");
        for (const auto& k : o.ui.getAllKeys())
            s.plugin->setAttribute (k, o.ui[k]);
        writeInnerState (inst, s);
        pumpMessages (50);
    }
    for (const auto& text : o.sets)
    {
        ParamSetting setting;
        juce::AudioProcessorParameter* p = nullptr;
        if (! parseSetting (text, false, false, setting, error) || ! resolveSetting (inst, setting, p, error))
            return fail (exitUsage, error);
        p->setValueNotifyingHost (setting.normalised);
    }
    std::vector<juce::AudioProcessorParameter*> automated;
    for (const auto& key : o.automate)
    {
        auto* p = findParameter (inst, key);
        if (p == nullptr)
            return fail (exitUsage, "no parameter '" + key + "' to automate");
        automated.push_back (p);
    }

    // Taken after the preparation, so that --state, --ui and --set do not show up as changes made
    // by the session. Entries are matched by index at the end.
    std::vector<float> before;
    for (auto* p : inst.getParameters())
        before.push_back (p->getValue());

    inst.prepareToPlay (48000.0, 512);
    pumpMessages (50);
    // Declared after the instance, with audio after it: on an early return they are destroyed in
    // reverse, which stops the thread, then removes the listener, then frees the plug-in.
    auto edits = std::make_unique<EditRecorder> (inst);
    std::unique_ptr<AudioRunner> audio;
    // The automated parameters are moved by this thread, so they stay still unless --audio is
    // given.
    if (o.audio.isNotEmpty())
        audio = std::make_unique<AudioRunner> (inst, o.audio, automated);

    int rc = exitOk;
    for (int cycle = 0; cycle < o.cycles; ++cycle)
    {
        // The caller owns the editor, and each cycle must destroy it before the next asks for a
        // new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (inst.createEditorIfNeeded());
        if (editor == nullptr)
            return fail (exitCheckFailed, "the plug-in did not create an editor");
        editor->setTopLeftPosition (40, 40);
        // Gives the editor a native window of its own, which the synthesised input and
        // takeSnapshot both need.
        editor->addToDesktop (juce::ComponentPeer::windowIsResizable);
        editor->setVisible (true);
        pumpMessages ((int) (o.seconds * 1000.0));
        // Read before the script runs, so the record shows both the size it opened with and the
        // size it ended with.
        const int openedW = editor->getWidth(), openedH = editor->getHeight();

        ScriptRunner script { *editor, {}, false };
        bool scriptOk = true;
        if (o.script.isNotEmpty())
            scriptOk = script.run (o.script);
        pumpMessages (150);

        const int w = editor->getWidth(), h = editor->getHeight();
        bool snapshotOk = true;
        // Pixels are taken in the last cycle alone: with --cycles 3, when cycle is 2.
        const bool looking = (o.snapshot != juce::File() || ! o.probes.isEmpty()) && cycle == o.cycles - 1;
        juce::var probed;
        if (looking)
        {
            pumpMessages (300); // let every repaint land before the pixels are read
            snapshotOk = takeSnapshot (*editor, o.snapshot, o.probes, probed, error);
        }
        // Must be read before the window is hidden below.
        const bool showing = editor->isShowing();

        editor->setVisible (false);
        editor->removeFromDesktop();
        editor.reset();
        // Comes after the editor is gone on purpose, and keeps the button from staying down into
        // the next cycle.
        if (script.buttonHeld)
            xtestButton (1, false);
        pumpMessages (150);

        juce::DynamicObject::Ptr r = new juce::DynamicObject();
        r->setProperty ("record", "editor");
        r->setProperty ("cycle", cycle + 1);
        r->setProperty ("openedWidth", openedW);
        r->setProperty ("openedHeight", openedH);
        r->setProperty ("width", w);
        r->setProperty ("height", h);
        r->setProperty ("showing", showing);
        // The processor should have no active editor left by now; if it has one, the check below
        // fails the cycle.
        r->setProperty ("closed", inst.getActiveEditor() == nullptr);
        r->setProperty ("script", scriptOk ? juce::var ("ok") : juce::var (script.error));
        if (looking)
        {
            r->setProperty ("snapshot", snapshotOk ? o.snapshot.getFullPathName() : error);
            r->setProperty ("colours", probed);
        }
        if (audio != nullptr)
            r->setProperty ("audioBlocks", audio->blocks());
        r->setProperty ("xErrorsIgnored", swallowedX11ErrorCount());
        if (o.json)
            std::cout << juce::JSON::toString (juce::var (r.get()), true).toStdString() << std::endl;
        else
            std::cout << "Editor " << cycle + 1 << ": opened " << openedW << " x " << openedH << ", now " << w << " x "
                      << h << (showing ? ", showing" : ", NOT showing")
                      << (scriptOk ? "" : ", script failed: " + script.error.toStdString()) << std::endl;
        // A failing cycle sets rc and a later good one does not clear it.
        if (w <= 0 || h <= 0 || ! showing || inst.getActiveEditor() != nullptr || ! scriptOk || ! snapshotOk)
            rc = exitCheckFailed;
    }

    // Joins the audio thread first, so that the parameters and the state read below no longer
    // move.
    audio.reset();

    // What the session changed, as the host saw it.
    juce::DynamicObject::Ptr s = new juce::DynamicObject();
    s->setProperty ("record", "session");
    {
        juce::DynamicObject::Ptr changed = new juce::DynamicObject();
        const auto params = inst.getParameters();
        for (int i = 0; i < params.size(); ++i)
        {
            auto* p = params[i];
            // Automated parameters are skipped because the host itself moved them.
            if (std::find (automated.begin(), automated.end(), p) != automated.end())
                continue;
            // Compares normalised values, with a tolerance that hides rounding differences.
            if (std::abs (p->getValue() - before[(size_t) i]) > 1.0e-6f)
                changed->setProperty (p->getName (64), p->getValue());
        }
        s->setProperty ("changed", juce::var (changed.get()));
        bool balanced = true;
        s->setProperty ("edits", edits->toVar (balanced));
        s->setProperty ("editsBalanced", balanced);
        if (! balanced)
            rc = exitCheckFailed;
    }
    {
        InnerState st;
        juce::DynamicObject::Ptr ui = new juce::DynamicObject();
        // If the state cannot be read, ui is reported empty and the exit code stays as it was.
        if (readInnerState (inst, st))
            for (const char* name : uiSettingNames)
                if (st.plugin->hasAttribute (name))
                    ui->setProperty (name, st.plugin->getStringAttribute (name));
        s->setProperty ("ui", juce::var (ui.get()));
    }
    // The recorder has to go while the instance is still alive, since its destructor unregisters
    // from it. The session record holds copies and can be printed afterwards.
    edits.reset();
    inst.releaseResources();
    instance.reset();
    pumpMessages (100);
    // Read again after unloading, so that X errors raised during teardown are counted as well.
    s->setProperty ("xErrorsIgnored", swallowedX11ErrorCount());
    if (o.json)
        std::cout << juce::JSON::toString (juce::var (s.get()), true).toStdString() << std::endl;
    else
        std::cout << "Session: " << juce::JSON::toString (juce::var (s.get()), true).toStdString() << std::endl;
    return rc;
}

// The names here are matched by hand in parseOptions and ScriptRunner::run, so a change there
// needs one here.
void printEditorUsage()
{
    std::cout <<
        R"(editor:   open the editor in an X window (needs DISPLAY; input through XTest)
  --seconds S (1)  --cycles N (1)  --scale P (75..200)  --ui KEY=VALUE (a UI setting written
  into the state before opening; repeatable)  --set KEY=VALUE  --state FILE (a state saved by
  the state command)  --audio sine|noise|pink|hot|silence (processed while open)
  --automate KEY (moved by the audio thread; repeatable)  --snapshot FILE.png
  --probe X,Y (the colour there in the last cycle's pixels, as RRGGBB; repeatable)
  --do "click X,Y; rclick X,Y; ctrlclick X,Y; dblclick X,Y; drag X,Y X,Y; press X,Y;
        move X,Y; hover X,Y; wheel X,Y DY; key NAME; type TEXT; resize W,H; wait MS"
        (editor coordinates; press holds the button until the editor has closed)
)";
}
} // namespace rhost
