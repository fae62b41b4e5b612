/*
 * Carries out the commands of a console VST3 host. runCommandLine checks the words given against
 * the table in commandSpecs, gathers them in an Args and passes that, with an Out for the results,
 * to one command function. The command functions here load the bundle through openPlugin, work on
 * the instance while pumping the message loop so the plug-in can react, and report each finding
 * twice, as a JSON record and as readable text, of which Out prints one. They return an exit code
 * that tells a failed check from a usage error and a load failure.
 */
#include "HostCommands.h"
#include "HostEditor.h"

#include "PluginSession.h"
#include "SignalTools.h"
#include "StateRestore.h"
#include "Vst3FactoryInfo.h"
#include "X11Lenient.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

namespace rhost
{
namespace
{
//==================================================================================================
// Command-line options

struct CommandSpec
{
    // Compared with the first word of the command line, and printed in the command list of the
    // help text.
    const char* name;
    const char* summary;
    // Options that take the next word as their value. The parser refuses an option found neither
    // here nor in flags, so a command function can only ever see an option that its row lists.
    std::set<juce::String> valued;
    // Options that stand alone. They are looked up before the valued ones, so a name listed in
    // both sets would be taken as a flag and its value refused as an unexpected argument.
    std::set<juce::String> flags;
};

// Shared by process and render, which run the same function with different defaults. An option
// added here is accepted by both at once.
const std::set<juce::String> processValued {
    "plugin",        "in",     "signal", "freq",     "level",    "seconds", "impulse-at", "seed",     "rate", "block",
    "random-blocks", "layout", "set",    "set-text", "automate", "out",     "skip-ms",    "settle-ms"
};

// The table drives two things: Args::parse takes the allowed options from it, and printUsage lists
// names and summaries. The detailed option text in printUsage is written by hand and has to be
// kept in step with it.
const std::vector<CommandSpec>& commandSpecs()
{
    // Built on the first call and kept for the life of the process, so the pointers and references
    // that callers take into it stay valid. The editor row serves the help list alone, since
    // runCommandLine hands that command on before any parsing.
    static const std::vector<CommandSpec> specs {
        { "info",
          "identity: factory, classes, buses, precision, MIDI, programs, tail, latency",
          { "plugin", "rate", "block", "settle-ms" },
          { "json" } },
        { "params", "every parameter in host order: VST3 ID, name, default, steps, texts", { "plugin" }, { "json" } },
        { "convert",
          "value-to-text and text-to-value through the plug-in's own conversions",
          { "plugin", "to-text", "from-text" },
          { "json" } },
        { "buses",
          "which bus layouts the plug-in accepts and refuses; accepted ones are run",
          { "plugin" },
          { "json" } },
        { "process",
          "run a WAV file or a generated signal through the plug-in, measure, write a WAV",
          processValued,
          { "json", "double", "offline", "realtime" } },
        { "render",
          "the process command with defaults for the installed plug-in (~/.vst3)",
          processValued,
          { "json", "double", "offline", "realtime" } },
        { "state",
          "save the state of one instance, restore it into a second, compare every parameter",
          { "plugin", "set", "set-text", "save", "keep", "restore", "rounds", "seed", "loop" },
          { "json", "no-perturb", "audio", "editor" } },
        { "editor",
          "open the editor, run the message loop, close it again (needs an X display)",
          { "plugin", "seconds", "cycles" },
          { "json" } },
    };
    return specs;
}

// The parsed command line. Values are kept as text grouped by option name, so the order between
// different options is lost while the order of repeats of one option is kept.
struct Args
{
    juce::String command;
    // One list for each valued option that was given. An option that was not given has no entry,
    // which is how has() tells the two apart.
    std::map<juce::String, juce::StringArray> values;
    std::set<juce::String> flags;

    // Fills the members from the words after the program name and stops at the first one it cannot
    // place, leaving the reason in error. After a false return the object may be half filled and
    // should not be used.
    bool parse (const juce::StringArray& a, juce::String& error)
    {
        if (a.isEmpty())
        {
            error = "no command given";
            return false;
        }

        command = a[0];
        const CommandSpec* commandSpec = nullptr;
        for (auto& s : commandSpecs())
            if (command == s.name)
                commandSpec = &s;

        if (commandSpec == nullptr)
        {
            error = "unknown command '" + command + "'";
            return false;
        }

        // Starts behind the command word. The index also moves inside the loop when an option
        // takes its value.
        for (int i = 1; i < a.size(); ++i)
        {
            const auto& token = a[i];
            if (! token.startsWith ("--"))
            {
                error = "unexpected argument '" + token + "'";
                return false;
            }

            // The whole rest of the word is the name, so values must be a separate word: "--rate
            // 44100" works, while "--rate=44100" is looked up as an option called "rate=44100" and
            // refused.
            const auto name = token.substring (2);
            if (commandSpec->flags.count (name) != 0)
            {
                flags.insert (name);
            }
            else if (commandSpec->valued.count (name) != 0)
            {
                if (i + 1 >= a.size())
                {
                    error = "option --" + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like, which is what lets "--level -18"
                // through although the value starts with a dash. Repeats are appended, so "--set
                // a=0 --set b=1" leaves two entries under "set".
                values[name].add (a[++i]);
            }
            else
            {
                error = "unknown option --" + name + " for " + command;
                return false;
            }
        }
        return true;
    }

    // True for a flag as well as for a valued option. Names are passed without the leading dashes.
    bool has (const juce::String& name) const { return flags.count (name) != 0 || values.count (name) != 0; }

    juce::String get (const juce::String& name, const juce::String& fallback = {}) const
    {
        auto it = values.find (name);
        // The last occurrence wins when an option is repeated: "--rate 44100 --rate 96000" yields
        // 96000. The other occurrences are reachable through all().
        return it == values.end() || it->second.isEmpty() ? fallback : it->second[it->second.size() - 1];
    }

    // Every occurrence in the order given, for the repeatable options. An option that was not
    // given yields an empty list, so callers can loop over the result without asking has() first.
    juce::StringArray all (const juce::String& name) const
    {
        auto it = values.find (name);
        return it == values.end() ? juce::StringArray() : it->second;
    }

    // Reads a numeric option. It returns false only when a value was given and refused, with the
    // reason in error; a missing option succeeds with the fallback. Ranges are left to the caller.
    // On success out has been set, which lets callers chain several calls with || and use the
    // variables afterwards.
    bool number (const juce::String& name, double fallback, double& out, juce::String& error) const
    {
        if (! has (name))
        {
            out = fallback;
            return true;
        }
        const auto t = get (name).trim();
        // getDoubleValue reports no error for text that is not a number, so words such as "fast"
        // or "48k" are turned away here by their characters before conversion.
        if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        {
            error = "--" + name + " needs a number, got '" + t + "'";
            return false;
        }
        out = t.getDoubleValue();
        // An exponent can overflow even when the characters are fine: "1e999" passes the test
        // above and is caught here.
        if (! std::isfinite (out))
        {
            error = "--" + name + " must be finite";
            return false;
        }
        return true;
    }
};

//==================================================================================================
// Output: human-readable lines by default, one JSON object per line with --json.

struct Out
{
    // Chooses which of the two methods prints. Command functions call both for a result and never
    // ask for the mode themselves.
    bool json = false;

    // Prints the object on a single line, so a reader can take the output apart line by line. The
    // endl flushes each record, and what was reported stays visible if the plug-in later brings
    // the process down.
    void record (const juce::DynamicObject::Ptr& object) const
    {
        if (json)
            std::cout << juce::JSON::toString (juce::var (object.get()), true).toStdString() << std::endl;
    }

    void text (const juce::String& line) const
    {
        if (! json)
            std::cout << line.toStdString() << std::endl;
    }
};

// Starts a JSON record. The "record" property names its kind, by which a reader tells the lines of
// one run apart, for example "class" from "instance". The returned pointer is reference counted,
// so the object lives as long as a holder does.
juce::DynamicObject::Ptr makeRecord (const char* kind)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("record", kind);
    return o;
}

// Reports an error and hands the code back, so a command can end with "return fail (...)". The
// message goes to stderr in both output modes and therefore never mixes with the JSON lines on
// stdout.
int fail (int code, const juce::String& message)
{
    std::cerr << "rindle_host: " << message.toStdString() << std::endl;
    return code;
}

juce::String fmt (double v, int decimals = 2) { return juce::String (v, decimals); }

// Two decimals with an explicit plus sign, so that a gain reads as a change: 3.0 becomes "+3.00"
// and -1.5 becomes "-1.50".
juce::String signedDb (double v) { return (v >= 0.0 ? "+" : "") + juce::String (v, 2); }

// JSON has no notation for infinity or NaN. An empty var is written as null instead, which keeps
// the line parseable.
juce::var finiteOrNull (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); }

// The bundle that render uses when --plugin is missing. Nothing here checks that it exists; a
// missing bundle shows up in openPlugin when the description is looked up.
juce::File defaultInstalledBundle()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3")
        .getChildFile ("Rindle Tamsel.vst3");
}

// Turns a path from the command line into a file. A leading "~/" is expanded here because the
// shell leaves it alone inside quotes: "~/a.wav" becomes a.wav in the home directory.
juce::File resolvePath (const juce::String& path)
{
    if (path.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));
    // getChildFile returns an absolute path unchanged, so this one call serves relative and
    // absolute paths alike.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// A loaded plug-in with the bundle it came from. It owns the instance, so the references and
// parameter pointers that the commands take from it are valid only while this object is alive and
// the instance has not been reset.
struct Opened
{
    juce::File bundle;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Finds the plug-in in the bundle, creates an instance for the given rate and largest block, and
// stores both in opened. It returns exitOk or the code of a failure that has already been printed,
// so callers just pass the code on. The instance is not prepared for playback here. A missing
// --plugin counts as a usage error, while a bundle that yields no plug-in or no instance counts as
// a load failure.
int openPlugin (const Args& args, bool useInstalledDefault, double rate, int block, Opened& opened)
{
    if (! args.has ("plugin") && ! useInstalledDefault)
        return fail (exitUsage, "--plugin <path to .vst3 bundle> is required");

    // An explicit --plugin wins even where the installed default is allowed.
    opened.bundle = args.has ("plugin") ? resolvePath (args.get ("plugin")) : defaultInstalledBundle();

    juce::String error;
    if (! findPluginDescription (opened.bundle, opened.description, error))
        return fail (exitLoadFailed, error);

    opened.instance = createInstance (opened.description, rate, block, error);
    if (opened.instance == nullptr)
        return fail (exitLoadFailed, "cannot create an instance: " + error);

    // Let the instance settle (parameter lists, restartComponent calls) before it is used.
    pumpMessages (50);
    return exitOk;
}

//==================================================================================================
juce::String layoutChannelName (const juce::AudioChannelSet& s)
{
    // Tested first, so that a bus without channels gets a word of its own rather than a
    // description from the library.
    if (s.isDisabled())
        return "disabled";
    if (s == juce::AudioChannelSet::mono())
        return "mono";
    if (s == juce::AudioChannelSet::stereo())
        return "stereo";
    if (s == juce::AudioChannelSet::createLCR())
        return "lcr";
    if (s == juce::AudioChannelSet::quadraphonic())
        return "quad";
    if (s == juce::AudioChannelSet::create5point1())
        return "5.1";
    if (s == juce::AudioChannelSet::create7point1())
        return "7.1";
    // Sets without a short name here fall back on JUCE's own description, so the result is meant
    // for display and cannot always be fed back to --layout.
    return s.getDescription();
}

// Collects what the plug-in says about one parameter, without changing it. The texts come from
// asking the plug-in to convert a value, so they can be had for values the parameter does not hold
// at the moment.
juce::DynamicObject::Ptr describeParameter (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& p)
{
    auto o = makeRecord ("param");
    const auto def = p.getDefaultValue();
    const auto steps = p.getNumSteps();

    o->setProperty ("index", p.getParameterIndex());
    o->setProperty ("vst3Id", vst3IdOf (p));
    o->setProperty ("name", p.getName (1024));
    o->setProperty ("label", p.getLabel());
    o->setProperty ("default", def);
    o->setProperty ("defaultText", p.getText (def, 1024));
    o->setProperty ("value", p.getValue());
    o->setProperty ("valueText", p.getText (p.getValue(), 1024));
    o->setProperty ("numSteps", steps);
    o->setProperty ("discrete", p.isDiscrete());
    o->setProperty ("automatable", p.isAutomatable());
    // Identity is decided by address: the host bypass is the very object the instance returns.
    // When there is none, the comparison with null is false for every parameter.
    o->setProperty ("bypass", &p == instance.getBypassParameter());
    o->setProperty ("textAt0", p.getText (0.0f, 1024));
    o->setProperty ("textAt1", p.getText (1.0f, 1024));

    // At least two steps are needed because the loop divides by steps - 1. The upper bound keeps
    // the record short for parameters with a great many steps.
    if (p.isDiscrete() && steps >= 2 && steps <= 64)
    {
        juce::Array<juce::var> texts;
        // Steps are spread evenly over 0 to 1 with both ends included. With 5 steps the values
        // asked for are 0, 0.25, 0.5, 0.75 and 1.
        for (int k = 0; k < steps; ++k)
            texts.add (p.getText ((float) k / (float) (steps - 1), 1024));
        o->setProperty ("valueTexts", texts);
    }
    return o;
}

//==================================================================================================
int commandInfo (const Args& args, const Out& out)
{
    juce::String error;
    double rate = 48000.0, block = 512.0, settle = 300.0;
    // The calls stop at the first bad value, so error holds the message for that one. The same
    // numbers serve as starting values above, but number() sets all three in any case.
    if (! args.number ("rate", 48000.0, rate, error) || ! args.number ("block", 512.0, block, error)
        || ! args.number ("settle-ms", 300.0, settle, error))
        return fail (exitUsage, error);

    const auto bundle = args.has ("plugin") ? resolvePath (args.get ("plugin")) : juce::File();
    // openPlugin makes the same test, but the factory is read before it is called, and that
    // already needs a path.
    if (! args.has ("plugin"))
        return fail (exitUsage, "--plugin <path to .vst3 bundle> is required");

    // The factory as a scanner sees it, before JUCE's hosting layer is involved.
    const auto factory = readVst3Factory (bundle.getFullPathName().toStdString());
    // A factory that cannot be read ends the command before JUCE tries the bundle, so a broken
    // module is reported with the reader's own error.
    if (! factory.ok)
        return fail (exitLoadFailed, "VST3 factory: " + juce::String (factory.error));

    {
        auto o = makeRecord ("factory");
        o->setProperty ("module", juce::String (factory.modulePath));
        o->setProperty ("vendor", juce::String (factory.vendor));
        o->setProperty ("url", juce::String (factory.url));
        o->setProperty ("email", juce::String (factory.email));
        o->setProperty ("flags", factory.flags);
        o->setProperty ("classCount", (int) factory.classes.size());
        out.record (o);
        out.text ("Module:   " + juce::String (factory.modulePath));
        out.text ("Factory:  vendor \"" + juce::String (factory.vendor) + "\", url " + juce::String (factory.url)
                  + ", e-mail " + juce::String (factory.email));

        // One record per class the module exports, in factory order. A bundle can hold several,
        // while the records after this loop describe the single one that was instantiated.
        for (auto& c : factory.classes)
        {
            auto k = makeRecord ("class");
            k->setProperty ("name", juce::String (c.name));
            k->setProperty ("category", juce::String (c.category));
            k->setProperty ("cid", juce::String (c.cid));
            k->setProperty ("cardinality", c.cardinality);
            k->setProperty ("subCategories", juce::String (c.subCategories));
            k->setProperty ("vendor", juce::String (c.vendor));
            k->setProperty ("version", juce::String (c.version));
            k->setProperty ("sdkVersion", juce::String (c.sdkVersion));
            k->setProperty ("classFlags", (int) c.classFlags);
            out.record (k);
            out.text ("Class:    \"" + juce::String (c.name) + "\" (" + juce::String (c.category) + ") cid "
                      + juce::String (c.cid) + ", subcategories " + juce::String (c.subCategories) + ", version "
                      + juce::String (c.version) + ", SDK " + juce::String (c.sdkVersion));
        }
    }

    Opened opened;
    // The false means that --plugin has to be given. The rate and block are those of the later
    // prepareToPlay, so the instance is created for the setup in which its latency is read.
    if (auto rc = openPlugin (args, false, rate, (int) block, opened); rc != exitOk)
        return rc;

    auto& inst = *opened.instance;
    const auto& d = opened.description;

    {
        auto o = makeRecord ("description");
        o->setProperty ("name", d.name);
        o->setProperty ("descriptiveName", d.descriptiveName);
        o->setProperty ("manufacturer", d.manufacturerName);
        o->setProperty ("version", d.version);
        o->setProperty ("category", d.category);
        o->setProperty ("format", d.pluginFormatName);
        o->setProperty ("isInstrument", d.isInstrument);
        o->setProperty ("numInputChannels", d.numInputChannels);
        o->setProperty ("numOutputChannels", d.numOutputChannels);
        o->setProperty ("uniqueId", juce::String::toHexString (d.uniqueId));
        o->setProperty ("identifier", d.createIdentifierString());
        out.record (o);
        out.text ("Plug-in:  " + d.name + " " + d.version + " by " + d.manufacturerName + ", category " + d.category
                  + ", " + d.pluginFormatName + ", " + juce::String (d.numInputChannels) + " in / "
                  + juce::String (d.numOutputChannels) + " out");
    }

    auto o = makeRecord ("instance");
    o->setProperty ("name", inst.getName());
    o->setProperty ("inputBuses", inst.getBusCount (true));
    o->setProperty ("outputBuses", inst.getBusCount (false));
    // Only the first bus of each direction is described. Where a direction has no bus the
    // properties are left out altogether, and the text line further down shows blanks in their
    // place.
    if (auto* b = inst.getBus (true, 0))
    {
        o->setProperty ("inputBusName", b->getName());
        o->setProperty ("inputLayout", layoutChannelName (b->getCurrentLayout()));
        o->setProperty ("inputEnabled", b->isEnabled());
    }
    if (auto* b = inst.getBus (false, 0))
    {
        o->setProperty ("outputBusName", b->getName());
        o->setProperty ("outputLayout", layoutChannelName (b->getCurrentLayout()));
        o->setProperty ("outputEnabled", b->isEnabled());
    }
    o->setProperty ("doublePrecision", inst.supportsDoublePrecisionProcessing());
    o->setProperty ("acceptsMidi", inst.acceptsMidi());
    o->setProperty ("producesMidi", inst.producesMidi());
    o->setProperty ("isMidiEffect", inst.isMidiEffect());
    o->setProperty ("tailSeconds", inst.getTailLengthSeconds());
    o->setProperty ("numPrograms", inst.getNumPrograms());
    o->setProperty ("currentProgram", inst.getCurrentProgram());
    // The name of program 0, not of the current one, and asked for only when there are programs,
    // so that index 0 exists.
    o->setProperty ("programName", inst.getNumPrograms() > 0 ? inst.getProgramName (0) : juce::String());
    o->setProperty ("hasEditor", inst.hasEditor());
    o->setProperty ("numParameters", inst.getParameters().size());
    auto* bypass = inst.getBypassParameter();
    // A void var stands for "no bypass parameter" and appears as null in the JSON, with -1 as the
    // index next to it.
    o->setProperty ("bypassParameter", bypass != nullptr ? juce::var (bypass->getName (1024)) : juce::var());
    o->setProperty ("bypassIndex", bypass != nullptr ? bypass->getParameterIndex() : -1);

    // Latency is asked for in the prepared state, since it can depend on the sample rate. The
    // messages pumped in between give the plug-in time to report a change, and the value is read
    // before releaseResources ends that state. Moving the read ahead of this call could report a
    // figure from before the setup was known.
    inst.prepareToPlay (rate, (int) block);
    pumpMessages ((int) settle);
    const int latency = inst.getLatencySamples();
    inst.releaseResources();
    pumpMessages (20);
    o->setProperty ("sampleRate", rate);
    o->setProperty ("blockSize", (int) block);
    o->setProperty ("latencySamples", latency);
    out.record (o);

    out.text ("Instance: \"" + inst.getName() + "\", buses " + juce::String (inst.getBusCount (true)) + " in ("
              + o->getProperty ("inputBusName").toString() + ", " + o->getProperty ("inputLayout").toString() + ") / "
              + juce::String (inst.getBusCount (false)) + " out (" + o->getProperty ("outputBusName").toString() + ", "
              + o->getProperty ("outputLayout").toString() + ")");
    out.text ("          64-bit " + juce::String (inst.supportsDoublePrecisionProcessing() ? "yes" : "no")
              + ", MIDI in " + (inst.acceptsMidi() ? "yes" : "no") + ", MIDI out "
              + (inst.producesMidi() ? "yes" : "no") + ", tail " + fmt (inst.getTailLengthSeconds(), 3)
              + " s, programs " + juce::String (inst.getNumPrograms()) + ", editor "
              + (inst.hasEditor() ? "yes" : "no"));
    out.text ("          " + juce::String (inst.getParameters().size()) + " parameters, host bypass "
              + (bypass != nullptr
                     ? "\"" + bypass->getName (1024) + "\" (#" + juce::String (bypass->getParameterIndex()) + ")"
                     : juce::String ("none")));
    out.text ("          latency " + juce::String (latency) + " samples at " + fmt (rate, 1) + " Hz, block "
              + juce::String ((int) block));
    return exitOk;
}

//==================================================================================================
int commandParams (const Args& args, const Out& out)
{
    Opened opened;
    if (auto rc = openPlugin (args, false, 48000.0, 512, opened); rc != exitOk)
        return rc;

    auto& inst = *opened.instance;
    const auto& params = inst.getParameters();

    out.text (juce::String ("#").paddedRight (' ', 4) + juce::String ("VST3 ID").paddedRight (' ', 12)
              + juce::String ("name").paddedRight (' ', 22) + juce::String ("default").paddedRight (' ', 14)
              + juce::String ("steps").paddedRight (' ', 7) + "range");

    // One record and one table row per parameter, in host order. The row takes the default's text
    // from the record instead of asking the plug-in again.
    for (auto* p : params)
    {
        auto o = describeParameter (inst, *p);
        out.record (o);
        const auto steps = p->isDiscrete() ? juce::String (p->getNumSteps()) : juce::String ("-");
        out.text (juce::String (p->getParameterIndex()).paddedRight (' ', 4) + vst3IdOf (*p).paddedRight (' ', 12)
                  + p->getName (1024).paddedRight (' ', 22)
                  + o->getProperty ("defaultText").toString().paddedRight (' ', 14) + steps.paddedRight (' ', 7)
                  + p->getText (0.0f, 1024) + " .. " + p->getText (1.0f, 1024)
                  + (p == inst.getBypassParameter() ? "  (host bypass)" : ""));
    }

    auto summary = makeRecord ("params");
    summary->setProperty ("count", params.size());
    out.record (summary);
    out.text (juce::String (params.size()) + " parameters");
    return exitOk;
}

//==================================================================================================
int commandConvert (const Args& args, const Out& out)
{
    // Checked before the plug-in is loaded, so that a command with nothing to do fails quickly and
    // as a usage error.
    if (! args.has ("to-text") && ! args.has ("from-text"))
        return fail (exitUsage, "convert needs --to-text KEY=VALUE and/or --from-text KEY=TEXT");

    Opened opened;
    if (auto rc = openPlugin (args, false, 48000.0, 512, opened); rc != exitOk)
        return rc;
    auto& inst = *opened.instance;

    // A conversion that gives an unusable value is remembered here and the loop goes on, so one
    // run shows every such value. A setting that cannot be parsed or resolved ends the command at
    // once.
    int rc = exitOk;
    for (auto& a : args.all ("to-text"))
    {
        ParamSetting s;
        juce::String error;
        juce::AudioProcessorParameter* p = nullptr;
        // Both steps must succeed before p is used: the first splits KEY=VALUE, the second finds
        // the parameter in this instance. Nothing is set on the plug-in; the value is only turned
        // into text.
        if (! parseSetting (a, false, false, s, error) || ! resolveSetting (inst, s, p, error))
            return fail (exitUsage, error);

        auto o = makeRecord ("toText");
        o->setProperty ("key", s.key);
        o->setProperty ("index", p->getParameterIndex());
        o->setProperty ("name", p->getName (1024));
        o->setProperty ("value", s.normalised);
        o->setProperty ("text", p->getText (s.normalised, 1024));
        out.record (o);
        out.text (s.key + " @ " + fmt (s.normalised, 6) + " -> \"" + p->getText (s.normalised, 1024) + "\"");
    }

    for (auto& a : args.all ("from-text"))
    {
        ParamSetting s;
        juce::String error;
        if (! parseSetting (a, true, false, s, error))
            return fail (exitUsage, error);

        auto* p = findParameter (inst, s.key);
        if (p == nullptr)
            return fail (exitUsage, "no parameter '" + s.key + "'");

        // The plug-in's answer is taken raw, without clamping, because the answer itself is under
        // test. A text for which it returns 1.2 or NaN is to be seen as such.
        const float v = p->getValueForText (s.text);
        const bool finite = std::isfinite (v);
        auto o = makeRecord ("fromText");
        o->setProperty ("key", s.key);
        o->setProperty ("index", p->getParameterIndex());
        o->setProperty ("name", p->getName (1024));
        o->setProperty ("text", s.text);
        o->setProperty ("value", finiteOrNull (v));
        o->setProperty ("finite", finite);
        // The finite test comes first, so NaN and infinity are reported as out of range as well.
        o->setProperty ("inRange", finite && v >= 0.0f && v <= 1.0f);
        // Converting the value back shows whether the text survives the round trip. A non-finite
        // value is not handed back to the plug-in, and the field stays empty.
        o->setProperty ("textBack", finite ? p->getText (v, 1024) : juce::String());
        out.record (o);
        out.text (s.key + " \"" + s.text + "\" -> "
                  + (finite ? fmt (v, 6) + " (reads \"" + p->getText (v, 1024) + "\")" : juce::String ("non-finite")));
        if (! finite || v < 0.0f || v > 1.0f)
            rc = exitCheckFailed;
    }
    return rc;
}

//==================================================================================================
int commandBuses (const Args& args, const Out& out)
{
    Opened opened;
    if (auto rc = openPlugin (args, false, 48000.0, 512, opened); rc != exitOk)
        return rc;
    auto& inst = *opened.instance;

    // Kept so that each trial can put it back and the end of the command can verify that this
    // worked.
    const auto original = inst.getBusesLayout();
    {
        auto o = makeRecord ("buses");
        o->setProperty ("inputBuses", inst.getBusCount (true));
        o->setProperty ("outputBuses", inst.getBusCount (false));
        o->setProperty ("inputName",
                        inst.getBus (true, 0) != nullptr ? inst.getBus (true, 0)->getName() : juce::String());
        o->setProperty ("outputName",
                        inst.getBus (false, 0) != nullptr ? inst.getBus (false, 0)->getName() : juce::String());
        o->setProperty ("defaultInput", layoutChannelName (original.getMainInputChannelSet()));
        o->setProperty ("defaultOutput", layoutChannelName (original.getMainOutputChannelSet()));
        out.record (o);
        out.text ("Buses: " + o->getProperty ("inputName").toString() + " ("
                  + o->getProperty ("defaultInput").toString() + ") -> " + o->getProperty ("outputName").toString()
                  + " (" + o->getProperty ("defaultOutput").toString() + ")");
    }

    // The trial layouts below have exactly one bus each way, so a plug-in with any other
    // arrangement is reported as a failed check and not tried.
    if (inst.getBusCount (true) != 1 || inst.getBusCount (false) != 1)
        return fail (exitCheckFailed, "expected one input and one output bus");

    // Input and output of each trial. Equal pairs, unequal pairs and pairs with one side disabled
    // are mixed on purpose: the last kind is reported but never run.
    const std::vector<std::pair<const char*, const char*>> candidates {
        { "stereo", "stereo" }, { "mono", "mono" },       { "mono", "stereo" },     { "stereo", "mono" },
        { "lcr", "lcr" },       { "quad", "quad" },       { "5.1", "5.1" },         { "7.1", "7.1" },
        { "stereo", "5.1" },    { "disabled", "stereo" }, { "stereo", "disabled" },
    };

    // Acceptance or refusal alone does not change the result. Only a layout that the plug-in
    // accepts and then fails to apply or to process makes the command fail, so a refusal of 7.1,
    // for example, still ends in exitOk.
    int rc = exitOk;
    for (auto& [inName, outName] : candidates)
    {
        bool ok1 = false, ok2 = false;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSetFromName (inName, ok1));
        layout.outputBuses.add (channelSetFromName (outName, ok2));

        // Only a question; the layout is not applied by it. The instance changes with
        // setBusesLayout further down.
        const bool accepted = inst.checkBusesLayoutSupported (layout);
        // A VST3 host switches a bus off with activateBus, which a plug-in cannot refuse: the
        // answer for such layouts says nothing about the plug-in's own layout rules.
        const bool deactivation =
            layout.getMainInputChannelSet().isDisabled() || layout.getMainOutputChannelSet().isDisabled();

        auto o = makeRecord ("layout");
        o->setProperty ("input", inName);
        o->setProperty ("output", outName);
        o->setProperty ("accepted", accepted);
        o->setProperty ("busDeactivation", deactivation);

        juce::String note;
        if (accepted && ! deactivation)
        {
            // Run a short sine through the accepted layout: the plug-in must process it cleanly.
            if (inst.setBusesLayout (layout))
            {
                // At 48000 Hz the 0.1 s come to 4800 samples, in blocks of at most 256. At least
                // one channel is generated even if the input set were empty.
                SignalSpec signal;
                signal.seconds = 0.1;
                signal.channels = juce::jmax (1, layout.getMainInputChannelSet().size());
                juce::String error;
                auto input = generateSignal (signal, 48000.0, error);
                RunOptions ro;
                ro.settleMs = 30;
                ro.maxBlock = ro.minBlock = 256;
                auto result = runThroughPlugin (inst, input, ro);
                // Summed over all output channels, so one bad sample anywhere marks the layout as
                // failed.
                int nonFinite = 0;
                for (int ch = 0; ch < result.output.getNumChannels(); ++ch)
                    nonFinite += measure (result.output, ch, 0, result.output.getNumSamples()).nonFinite;
                o->setProperty ("processed", result.ok);
                o->setProperty ("outputChannels", inst.getTotalNumOutputChannels());
                o->setProperty ("nonFinite", nonFinite);
                note = result.ok ? ", processed " + juce::String (inst.getTotalNumOutputChannels()) + " channel(s)"
                        + (nonFinite > 0 ? ", " + juce::String (nonFinite) + " NON-FINITE samples" : juce::String())
                                 : ", processing failed: " + result.error;
                if (! result.ok || nonFinite > 0)
                    rc = exitCheckFailed;
            }
            else
            {
                o->setProperty ("processed", false);
                note = ", but applying it failed";
                rc = exitCheckFailed;
            }
            // Also done when applying the layout failed, so the next candidate starts from the
            // same state whatever happened in this one.
            inst.setBusesLayout (original);
        }
        out.record (o);
        out.text (juce::String (inName).paddedRight (' ', 9) + "-> " + juce::String (outName).paddedRight (' ', 9)
                  + (accepted ? "accepted" : "refused") + note
                  + (deactivation ? " (bus deactivation: a VST3 plug-in cannot refuse it)" : ""));
    }

    // Guards the clean-up itself: a plug-in that takes a new layout but will not go back to its
    // first one fails here, even if every trial passed.
    if (inst.getBusesLayout() != original)
        return fail (exitCheckFailed, "the original layout could not be restored");
    return rc;
}

//==================================================================================================
// How the stream is timed against the plug-in: --offline tells it the host renders
// non-realtime (a DAW's bounce), --realtime sleeps one block length per block (playback).
int readRenderTiming (const Args& args, RunOptions& ro)
{
    // With neither flag the stream runs as fast as it can without announcing an offline render,
    // and the record calls that "free".
    ro.offline = args.has ("offline");
    ro.realtimePacing = args.has ("realtime");
    if (ro.offline && ro.realtimePacing)
        return fail (exitUsage, "give either --offline or --realtime, not both");
    return exitOk;
}

// Serves process and render. renderDefaults changes three things: the signal lasts 5 s instead of
// 2 s, the installed bundle is used when --plugin is missing, and a WAV is written even without
// --out. The order matters: options, block sizes, input file and rate are checked before the
// plug-in is loaded, the layout is set before the signal is made, and the settings go in before
// the run.
int commandProcess (const Args& args, const Out& out, bool renderDefaults)
{
    juce::String error;
    // Left without values here because number() fills each one or reports failure, and the chain
    // below returns on the first failure.
    double freq, level, seconds, impulseAt, seed, rateArg, block, skipMs, settleMs;
    if (! args.number ("freq", 1000.0, freq, error) || ! args.number ("level", -18.0, level, error)
        || ! args.number ("seconds", renderDefaults ? 5.0 : 2.0, seconds, error)
        || ! args.number ("impulse-at", 0.25, impulseAt, error) || ! args.number ("seed", 1.0, seed, error)
        || ! args.number ("rate", 48000.0, rateArg, error) || ! args.number ("block", 512.0, block, error)
        || ! args.number ("skip-ms", 100.0, skipMs, error) || ! args.number ("settle-ms", 300.0, settleMs, error))
        return fail (exitUsage, error);

    RunOptions ro;
    ro.doublePrecision = args.has ("double");
    if (auto rc = readRenderTiming (args, ro); rc != exitOk)
        return rc;
    // One --seed feeds both the run options here and the signal generator below, so repeating a
    // command line repeats both.
    ro.seed = (juce::int64) seed;
    ro.settleMs = (int) settleMs;
    // Equal bounds mean a fixed block size. --random-blocks replaces both, and --block then has no
    // effect.
    ro.maxBlock = ro.minBlock = (int) block;
    if (args.has ("random-blocks"))
    {
        const auto r = args.get ("random-blocks");
        // Either separator is accepted: "64:512" and "64-512" both give 64 and 512. A separator in
        // first place is refused along with a missing one, as there is no MIN in front of it.
        const auto sep = r.indexOfAnyOf (":-");
        if (sep <= 0)
            return fail (exitUsage, "--random-blocks needs MIN:MAX");
        ro.minBlock = r.substring (0, sep).getIntValue();
        ro.maxBlock = r.substring (sep + 1).getIntValue();
    }
    // One test for both ways of giving the size. Text that is not a number turned into 0 in
    // getIntValue, so it is refused here as well, and so is a MIN above MAX.
    if (ro.minBlock < 1 || ro.maxBlock < ro.minBlock || ro.maxBlock > 65536)
        return fail (exitUsage, "block sizes must satisfy 1 <= MIN <= MAX <= 65536");

    // Input: a file or a generated signal.
    juce::AudioBuffer<double> input;
    double rate = rateArg;
    juce::String inputDescription;
    if (args.has ("in"))
    {
        if (args.has ("signal"))
            return fail (exitUsage, "give either --in or --signal, not both");
        const auto file = resolvePath (args.get ("in"));
        double fileRate = 0.0;
        if (! readAudioFile (file, input, fileRate, error))
            return fail (exitUsage, error);
        // An explicit --rate wins over the file's own. The samples are not converted, so a 44100
        // Hz file run at 48000 Hz plays faster and higher, which the description then points out.
        if (! args.has ("rate"))
            rate = fileRate;
        inputDescription = "file " + file.getFullPathName() + " (" + juce::String (input.getNumChannels()) + " ch, "
            + fmt (fileRate, 0) + " Hz)";
        if (std::abs (fileRate - rate) > 0.5)
            inputDescription << ", processed at " << fmt (rate, 0) << " Hz without resampling";
    }

    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (! (rate >= 8000.0 && rate <= 768000.0))
        return fail (exitUsage, "sample rate out of range (8000 to 768000 Hz)");
    ro.sampleRate = rate;

    // The plug-in, its layout and its parameters.
    Opened opened;
    // The instance is created for the largest block that can occur, not for the smallest.
    if (auto rc = openPlugin (args, renderDefaults, rate, ro.maxBlock, opened); rc != exitOk)
        return rc;
    auto& inst = *opened.instance;

    out.text ("Plug-in: " + opened.description.name + " " + opened.description.version + " ("
              + opened.description.manufacturerName + ") from " + opened.bundle.getFullPathName());

    // Has to come before the signal is generated and the run starts, because the number of input
    // channels depends on it. The same set is used for input and output.
    if (args.has ("layout"))
    {
        bool ok = false;
        const auto set = channelSetFromName (args.get ("layout"), ok);
        if (! ok || set.isDisabled())
            return fail (exitUsage, "unknown --layout '" + args.get ("layout") + "'");
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The name was understood but the plug-in said no, so this is a failed check and not a
        // usage error.
        if (! inst.setBusesLayout (layout))
            return fail (exitCheckFailed, "the plug-in refused the layout " + describeLayout (layout));
    }

    if (! args.has ("in"))
    {
        SignalSpec signal;
        signal.kind = args.get ("signal", "sine");
        signal.frequency = freq;
        signal.levelDb = level;
        signal.seconds = seconds;
        signal.impulseAtSeconds = impulseAt;
        signal.seed = (juce::int64) seed;
        // Asked of the instance only now, after --layout took effect, so a mono layout gets a mono
        // signal. A plug-in without inputs still gets one channel, which gives the run a length.
        signal.channels = juce::jmax (1, inst.getTotalNumInputChannels());
        input = generateSignal (signal, rate, error);
        // Failure is told by the text in error. That works because every earlier step that fills
        // it has already returned, so it is empty on the way in.
        if (error.isNotEmpty())
            return fail (exitUsage, error);
        inputDescription = signal.kind;
        if (signal.kind == "sine")
            inputDescription << " " << fmt (freq, 1) << " Hz";
        if (signal.kind == "impulse")
            inputDescription << " at " << fmt (impulseAt, 3) << " s";
        if (signal.kind != "silence")
            inputDescription << " at " << fmt (level) << " dBFS peak";
        inputDescription << ", " << fmt (seconds) << " s";
    }

    // Applies one list of KEY=VALUE or KEY=TEXT settings in the order given and reports each one
    // with the text the plug-in shows for it. It returns an exit code like the commands do and
    // stops at the first setting that fails; those before it stay applied.
    auto applySettings = [&] (const juce::StringArray& list, bool byText) -> int
    {
        for (auto& a : list)
        {
            ParamSetting s;
            juce::AudioProcessorParameter* p = nullptr;
            if (! parseSetting (a, byText, false, s, error) || ! resolveSetting (inst, s, p, error))
                return fail (exitUsage, error);
            p->setValue (s.normalised);
            auto o = makeRecord ("set");
            o->setProperty ("key", s.key);
            o->setProperty ("index", p->getParameterIndex());
            o->setProperty ("name", p->getName (1024));
            o->setProperty ("value", s.normalised);
            o->setProperty ("text", p->getText (s.normalised, 1024));
            out.record (o);
            out.text ("Set:     " + p->getName (1024) + " (" + s.key + ") = \"" + p->getText (s.normalised, 1024)
                      + "\" (normalised " + fmt (s.normalised, 6) + ")");
        }
        return exitOk;
    };

    // All --set options are applied before any --set-text, however they were mixed on the command
    // line. When both name the same parameter, the text version therefore stands.
    if (auto rc = applySettings (args.all ("set"), false); rc != exitOk)
        return rc;
    if (auto rc = applySettings (args.all ("set-text"), true); rc != exitOk)
        return rc;

    // Unlike the settings above, these are only queued. Each entry pairs a pointer into the
    // instance with its value and time, so the instance must outlive the run.
    for (auto& a : args.all ("automate"))
    {
        ParamSetting s;
        juce::AudioProcessorParameter* p = nullptr;
        if (! parseSetting (a, false, true, s, error) || ! resolveSetting (inst, s, p, error))
            return fail (exitUsage, error);
        ro.automation.push_back ({ p, s });
        out.text ("Automate: " + p->getName (1024) + " -> " + fmt (s.normalised, 6) + " at " + fmt (s.atSeconds, 3)
                  + " s");
    }
    // Puts the changes in time order, whatever order they were typed in. The sort is stable, so
    // two changes at the same time keep the order of the command line and the later one is applied
    // last.
    std::stable_sort (ro.automation.begin(), ro.automation.end(),
                      [] (auto& a, auto& b) { return a.second.atSeconds < b.second.atSeconds; });

    // Gives the plug-in time to act on the new values before the first block.
    pumpMessages (50);

    auto result = runThroughPlugin (inst, input, ro);
    if (! result.ok)
        return fail (exitCheckFailed, result.error);

    // Levels: over the whole signal and over its steady part (after --skip-ms, leaving out the
    // plug-in's fade-in after prepareToPlay and its latency).
    const int skip = juce::jlimit (0, input.getNumSamples(), (int) std::llround (skipMs * 0.001 * rate));
    const int n = input.getNumSamples();
    const int outChannels = result.output.getNumChannels();
    const int inChannels = juce::jmax (1, inst.getTotalNumInputChannels());

    // The input laid out on the plug-in's own channels, so that input and output can be compared
    // channel by channel. A mono file into a stereo plug-in is measured as two equal channels;
    // channels of the file beyond the plug-in's are left out.
    juce::AudioBuffer<double> mappedInput (inChannels, n);
    for (int ch = 0; ch < inChannels; ++ch)
        mappedInput.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), 0, n);

    auto o = makeRecord ("process");
    o->setProperty ("plugin", opened.bundle.getFullPathName());
    o->setProperty ("input", inputDescription);
    o->setProperty ("sampleRate", rate);
    o->setProperty ("samples", n);
    o->setProperty ("layout", describeLayout (inst.getBusesLayout()));
    o->setProperty ("precision", ro.doublePrecision ? "double" : "float");
    o->setProperty ("timing", ro.offline ? "offline" : (ro.realtimePacing ? "realtime" : "free"));
    o->setProperty ("blockMin", result.smallestBlock);
    o->setProperty ("blockMax", result.largestBlock);
    o->setProperty ("blocks", result.blocks);
    o->setProperty ("latencySamples", result.latencyAfterPrepare);
    o->setProperty ("latencyAfterRun", result.latencyAfterRun);
    o->setProperty ("processSeconds", result.processSeconds);
    o->setProperty ("skipSamples", skip);

    juce::Array<juce::var> inRms, inPeak, outRms, outPeak, inSteady, outSteady, gain, outPeakIndex, inPeakIndex;
    juce::Array<juce::var> inStep, outStep;
    int nonFinite = 0;
    // Runs to the larger of the two counts, so no channel of either side is missed. A gain is
    // given only for channels that exist on both sides.
    for (int ch = 0; ch < juce::jmax (inChannels, outChannels); ++ch)
    {
        if (ch < inChannels)
        {
            const auto all = measure (mappedInput, ch, 0, n);
            inRms.add (all.rmsDb);
            inPeak.add (all.peakDb);
            inPeakIndex.add (all.peakIndex);
            inSteady.add (measure (mappedInput, ch, skip, n).rmsDb);
            inStep.add (measure (mappedInput, ch, skip, n).maxStep);
        }
        if (ch < outChannels)
        {
            const auto all = measure (result.output, ch, 0, n);
            nonFinite += all.nonFinite;
            outRms.add (all.rmsDb);
            outPeak.add (all.peakDb);
            outPeakIndex.add (all.peakIndex);
            outSteady.add (measure (result.output, ch, skip, n).rmsDb);
            outStep.add (measure (result.output, ch, skip, n).maxStep);
        }
        // Both steady values for this channel were added just above, so the index is valid in both
        // lists. Levels in dB are subtracted: -18 in and -15 out make a gain of 3.
        if (ch < inChannels && ch < outChannels)
            gain.add ((double) outSteady[ch] - (double) inSteady[ch]);
    }
    o->setProperty ("inputRmsDb", inRms);
    o->setProperty ("inputPeakDb", inPeak);
    o->setProperty ("inputSteadyRmsDb", inSteady);
    o->setProperty ("outputRmsDb", outRms);
    o->setProperty ("outputPeakDb", outPeak);
    o->setProperty ("outputSteadyRmsDb", outSteady);
    o->setProperty ("gainDb", gain);
    o->setProperty ("inputSteadyMaxStep", inStep);
    o->setProperty ("outputSteadyMaxStep", outStep);
    o->setProperty ("nonFinite", nonFinite);

    // With an impulse, the output's peak position against the input's shows the real delay.
    if (args.get ("signal") == "impulse" && outChannels > 0)
        o->setProperty ("measuredDelaySamples", (int) outPeakIndex[0] - (int) inPeakIndex[0]);

    // The output is written before the record is printed, so the record can name the file. When
    // writing fails the command ends without a process record.
    if (args.has ("out") || renderDefaults)
    {
        const auto file = resolvePath (args.get ("out", "rindle_render.wav"));
        if (! writeWav (file, result.output, rate, error))
            return fail (exitCheckFailed, error);
        o->setProperty ("outputFile", file.getFullPathName());
    }

    out.record (o);

    // Joins the levels of one side into a single line. Both lists were filled together, one entry
    // per channel, so one index serves both.
    auto perChannel = [] (const juce::Array<juce::var>& rms, const juce::Array<juce::var>& peak)
    {
        juce::StringArray parts;
        for (int ch = 0; ch < rms.size(); ++ch)
            parts.add ("ch" + juce::String (ch + 1) + " RMS " + fmt ((double) rms[ch]) + " dBFS, peak "
                       + fmt ((double) peak[ch]) + " dBFS");
        return parts.joinIntoString (" | ");
    };

    out.text ("Run:     " + describeLayout (inst.getBusesLayout()) + ", " + fmt (rate, 0) + " Hz, "
              + (ro.minBlock == ro.maxBlock ? "blocks of " + juce::String (ro.maxBlock)
                                            : "random blocks " + juce::String (result.smallestBlock) + ".."
                         + juce::String (result.largestBlock))
              + " samples (" + juce::String (result.blocks) + " blocks), " + (ro.doublePrecision ? "64-bit" : "32-bit")
              + " processing, " + fmt (result.processSeconds, 3) + " s of CPU time");
    out.text ("Input:   " + inputDescription);
    out.text ("         " + perChannel (inRms, inPeak));
    out.text ("Output:  " + perChannel (outRms, outPeak));
    {
        juce::StringArray g;
        for (int ch = 0; ch < gain.size(); ++ch)
            g.add ("ch" + juce::String (ch + 1) + " " + signedDb ((double) gain[ch]) + " dB");
        out.text ("Gain:    " + g.joinIntoString (", ") + " (RMS after the first " + fmt (skipMs, 0) + " ms)");
    }
    out.text ("Latency: " + juce::String (result.latencyAfterPrepare) + " samples reported ("
              + fmt (1000.0 * result.latencyAfterPrepare / rate) + " ms)"
              + (o->hasProperty ("measuredDelaySamples")
                     ? ", impulse peak delayed by " + o->getProperty ("measuredDelaySamples").toString() + " samples"
                     : juce::String()));
    if (nonFinite > 0)
        out.text ("ERROR:   " + juce::String (nonFinite) + " non-finite output samples");
    if (o->hasProperty ("outputFile"))
        out.text ("Wrote:   " + o->getProperty ("outputFile").toString() + " (" + juce::String (outChannels)
                  + " channels, " + juce::String (n) + " samples, 32-bit float WAV)");

    // Decided last, so a run with non-finite samples still prints its measurements and writes its
    // WAV for inspection.
    return nonFinite > 0 ? exitCheckFailed : exitOk;
}

//==================================================================================================
int commandStateRestoreFile (const Args& args, const Out& out);
// Declared ahead because commandState hands over to functions defined after it.
int commandStateRounds (const Args& args, const Out& out);
std::unique_ptr<juce::AudioProcessorEditor> openEditorOn (juce::AudioPluginInstance& instance);

// Three checks behind one command: --restore loads a saved file, --rounds runs randomised round
// trips, and without either the state of one instance is restored into a second and compared. In
// that last form instance a is moved away from its defaults, its state is taken as a block, and
// instance b, fresh from the bundle, has to end up with the same values and texts.
int commandState (const Args& args, const Out& out)
{
    // Takes precedence over --rounds when both are given.
    if (args.has ("restore"))
        return commandStateRestoreFile (args, out);
    if (args.has ("rounds"))
        return commandStateRounds (args, out);

    Opened a;
    if (auto rc = openPlugin (args, false, 48000.0, 512, a); rc != exitOk)
        return rc;

    auto& instA = *a.instance;
    const auto& paramsA = instA.getParameters();

    // Parameters left alone by the perturbation. The A/B selector is one by default: moving it
    // switches the whole parameter set to the other slot.
    std::set<juce::AudioProcessorParameter*> keep;
    juce::StringArray keepKeys;
    // One --keep may name several keys separated by commas, and the option may be repeated; all of
    // them add up.
    for (auto& k : args.all ("keep"))
        keepKeys.addTokens (k, ",", {});
    // Giving --keep replaces this default instead of adding to it. A caller who keeps other
    // parameters and wants the selector left alone too has to name it as well.
    if (! args.has ("keep"))
        keepKeys.add ("presetAB");
    for (auto& k : keepKeys)
        if (auto* p = findParameter (instA, k.trim()))
            keep.insert (p);

    // Give every other parameter a value away from its default. Continuous values go through the
    // plug-in's own text conversion, as if a user had typed them, so that they land exactly on
    // values the plug-in can hold (its ranges snap).
    if (! args.has ("no-perturb"))
    {
        for (auto* p : paramsA)
        {
            if (keep.count (p) != 0)
                continue;
            const int i = p->getParameterIndex();
            const float def = p->getDefaultValue();
            float v;
            if (p->isDiscrete() && p->getNumSteps() >= 2)
            {
                const int steps = p->getNumSteps();
                // Spreads the chosen step over the list in a repeatable way. For index 2 with 4
                // steps this is 7 % 4 = 3, so v becomes 1. If that is the default, the next step
                // is taken, wrapping to 0.
                int k = (i * 3 + 1) % steps;
                if (std::abs ((float) k / (float) (steps - 1) - def) < 1.0e-6f)
                    k = (k + 1) % steps;
                v = (float) k / (float) (steps - 1);
            }
            else
            {
                // Adds the golden ratio's fraction per index, so neighbouring parameters get well
                // separated values that are the same on every run. Index 1 gives 0.755 and index 2
                // gives 1.373, which wraps to 0.373.
                float raw = std::fmod (0.137f + 0.618034f * (float) i, 1.0f);
                // Too close to the default to prove that the value was carried over. Adding 0.31
                // moves it clear of the default, also when it wraps: 0.98 with a default of 1
                // becomes 0.29.
                if (std::abs (raw - def) < 0.05f)
                    raw = std::fmod (raw + 0.31f, 1.0f);
                // The conversion's answer is limited to 0..1 because it comes from the plug-in and
                // goes straight into setValue.
                v = juce::jlimit (0.0f, 1.0f, p->getValueForText (p->getText (raw, 1024)));
            }
            p->setValue (v);
        }
    }

    juce::String error;
    auto applyExplicit = [&] (const juce::StringArray& list, bool byText) -> bool
    {
        for (auto& s : list)
        {
            ParamSetting setting;
            juce::AudioProcessorParameter* p = nullptr;
            if (! parseSetting (s, byText, false, setting, error) || ! resolveSetting (instA, setting, p, error))
                return false;
            p->setValue (setting.normalised);
        }
        return true;
    };
    // Comes after the perturbation, so values named by the user win over the generated ones, also
    // for parameters listed under --keep. Text settings follow the plain ones here too.
    if (! applyExplicit (args.all ("set"), false) || ! applyExplicit (args.all ("set-text"), true))
        return fail (exitUsage, error);

    // Let the plug-in react (parameters that follow others report back through the controller).
    pumpMessages (300);

    juce::MemoryBlock blob;
    instA.getStateInformation (blob);
    // An empty block would restore nothing, and with --no-perturb two untouched instances could
    // still compare equal, so this is treated as a failure of its own.
    if (blob.getSize() == 0)
        return fail (exitCheckFailed, "the plug-in wrote an empty state");

    // Saved before the comparison, so the file is there for a later --restore even when the second
    // instance does not match.
    if (args.has ("save"))
    {
        const auto file = resolvePath (args.get ("save"));
        if (! file.replaceWithData (blob.getData(), blob.getSize()))
            return fail (exitCheckFailed, "cannot write " + file.getFullPathName());
        out.text ("Saved state (" + juce::String ((int) blob.getSize()) + " bytes) to " + file.getFullPathName());
    }

    // Opened only after the state was taken, so it starts from its defaults and has seen none of
    // the changes made to the first instance.
    Opened b;
    if (auto rc = openPlugin (args, false, 48000.0, 512, b); rc != exitOk)
        return rc;
    auto& instB = *b.instance;
    // --audio: the second instance restores while it processes audio on its own thread.
    restoreHostState (instB, blob, args.has ("audio"));

    const auto& paramsB = instB.getParameters();
    // The loop below pairs parameters by position and reads both lists up to the length of the
    // first, so the lengths have to agree.
    if (paramsA.size() != paramsB.size())
        return fail (exitCheckFailed, "the two instances list different parameter counts");

    int mismatches = 0, changedFromDefault = 0;
    for (int i = 0; i < paramsA.size(); ++i)
    {
        auto* pa = paramsA[i];
        auto* pb = paramsB[i];
        const float va = pa->getValue(), vb = pb->getValue();
        const auto ta = pa->getText (va, 1024), tb = pb->getText (vb, 1024);
        // Both tests must hold. The tolerance allows for rounding on the way through the state, as
        // with 0.5 against 0.500004, while the text comparison catches a difference that a user
        // would see.
        const bool match = std::abs (va - vb) <= 1.0e-5f && ta == tb;
        // Measured on the restored instance. The count tells how much the comparison proves: where
        // few parameters left their defaults, a match says little about the state.
        const bool changed = std::abs (vb - pb->getDefaultValue()) > 1.0e-6f;
        mismatches += match ? 0 : 1;
        changedFromDefault += changed ? 1 : 0;

        auto o = makeRecord ("stateParam");
        o->setProperty ("index", i);
        o->setProperty ("name", pa->getName (1024));
        o->setProperty ("a", va);
        o->setProperty ("b", vb);
        o->setProperty ("textA", ta);
        o->setProperty ("textB", tb);
        o->setProperty ("match", match);
        o->setProperty ("changedFromDefault", changed);
        out.record (o);
        if (! match)
            out.text ("MISMATCH #" + juce::String (i) + " " + pa->getName (1024) + ": saved \"" + ta + "\" ("
                      + fmt (va, 6) + "), restored \"" + tb + "\" (" + fmt (vb, 6) + ")");
    }

    auto summary = makeRecord ("state");
    summary->setProperty ("bytes", (int) blob.getSize());
    summary->setProperty ("params", paramsA.size());
    summary->setProperty ("mismatches", mismatches);
    summary->setProperty ("changedFromDefault", changedFromDefault);
    out.record (summary);
    out.text ("State: " + juce::String ((int) blob.getSize()) + " bytes; restored into a second instance: "
              + juce::String (paramsA.size() - mismatches) + " of " + juce::String (paramsA.size())
              + " parameters equal (" + juce::String (changedFromDefault) + " away from their defaults)");

    // Both instances are destroyed here and not at the end of the function, so that the pump after
    // them can still deliver the messages their destruction leaves behind.
    b.instance.reset();
    a.instance.reset();
    pumpMessages (50);
    return mismatches == 0 ? exitOk : exitCheckFailed;
}

//==================================================================================================
// state --restore FILE and state --rounds N: restoring a saved host state, and randomised round
// trips (StateRestore.cpp).

std::unique_ptr<juce::AudioProcessorEditor> openEditorOn (juce::AudioPluginInstance& instance)
{
    // The caller owns the editor and must destroy it before the instance it belongs to. The result
    // is null when the plug-in supplies none.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return {};
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    // The plug-in's wrapper moves its message thread onto ours once its view is attached and
    // our run loop has delivered an event to it.
    pumpMessages (300);
    return editor;
}

// Takes the caller's pointer by reference and leaves it null, so a second call does nothing. The
// window is hidden and taken off the desktop before the editor is destroyed, and the pump
// afterwards lets the window system's remaining events through while the instance still exists.
void closeEditor (std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    if (editor == nullptr)
        return;
    editor->setVisible (false);
    editor->removeFromDesktop();
    editor.reset();
    pumpMessages (100);
}

int commandStateRestoreFile (const Args& args, const Out& out)
{
    const auto file = resolvePath (args.get ("restore"));
    juce::MemoryBlock blob;
    juce::String problem;
    // The file is read before the plug-in is loaded, but its verdict is acted on only afterwards.
    // A bundle that does not load is therefore reported as a load failure even when the file is
    // damaged too.
    const bool sound = readHostStateFile (file, blob, problem);

    Opened opened;
    if (auto rc = openPlugin (args, false, 48000.0, 512, opened); rc != exitOk)
        return rc;
    auto& inst = *opened.instance;

    if (! sound)
    {
        // The instance stays as it was; the host carries on (and says what was wrong).
        auto o = makeRecord ("restore");
        o->setProperty ("restored", false);
        o->setProperty ("problem", problem);
        out.record (o);
        out.text ("Not restored: " + problem);
        opened.instance.reset();
        pumpMessages (50);
        return fail (exitCheckFailed, "the state in " + file.getFullPathName() + " is damaged: " + problem);
    }

    restoreHostState (inst, blob, args.has ("audio"));

    // Nothing is compared here, as there is no second instance to hold against. The values are
    // listed for the caller to judge, and a readable file ends in exitOk.
    const auto& params = inst.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        const float v = p->getValue();
        auto o = makeRecord ("stateParam");
        o->setProperty ("index", i);
        o->setProperty ("name", p->getName (1024));
        o->setProperty ("value", v);
        o->setProperty ("text", p->getText (v, 1024));
        out.record (o);
        out.text ("#" + juce::String (i) + " " + p->getName (1024) + " = " + p->getText (v, 1024) + " (" + fmt (v, 6)
                  + ")");
    }

    auto o = makeRecord ("restore");
    o->setProperty ("restored", true);
    o->setProperty ("bytes", (int) blob.getSize());
    o->setProperty ("params", params.size());
    o->setProperty ("audio", args.has ("audio"));
    out.record (o);
    out.text ("Restored " + juce::String ((int) blob.getSize()) + " bytes from " + file.getFullPathName()
              + (args.has ("audio") ? " while audio ran" : ""));

    opened.instance.reset();
    pumpMessages (50);
    return exitOk;
}

// Runs randomised save, perturb and restore rounds on one instance with a second as reference,
// optionally with an open editor, running audio or a busy message loop. The options are checked
// before anything is loaded; the rounds themselves happen in runStateRounds, and this function
// sets them up and reports the result.
int commandStateRounds (const Args& args, const Out& out)
{
    juce::String error;
    double rounds = 20.0, seed = 1.0;
    if (! args.number ("rounds", 20.0, rounds, error) || ! args.number ("seed", 1.0, seed, error))
        return fail (exitUsage, error);
    // Tested before the cast to int further down, which drops a fraction: 20.7 runs 20 rounds.
    if (rounds < 1.0 || rounds > 10000.0)
        return fail (exitUsage, "--rounds must be between 1 and 10000");
    const auto loop = args.get ("loop", "idle");
    if (loop != "idle" && loop != "busy")
        return fail (exitUsage, "--loop must be idle or busy");
    // Found out before two instances are loaded, and reported as a usage error with a hint instead
    // of a failure to open a window.
    if (args.has ("editor") && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return fail (exitUsage, "--editor needs an X display (set DISPLAY, e.g. run under Xvfb)");

    Opened a, reference;
    if (auto rc = openPlugin (args, false, 48000.0, 512, a); rc != exitOk)
        return rc;
    if (auto rc = openPlugin (args, false, 48000.0, 512, reference); rc != exitOk)
        return rc;

    // Declared after the instances so that on an early return it is destroyed before them, as an
    // editor must not outlive its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (args.has ("editor"))
    {
        editor = openEditorOn (*a.instance);
        if (editor == nullptr)
            return fail (exitCheckFailed, "the plug-in did not create an editor");
    }

    RoundOptions options;
    options.rounds = (int) rounds;
    options.seed = (juce::int64) seed;
    options.audio = args.has ("audio");
    options.busyLoop = loop == "busy";
    options.editorOpen = editor != nullptr;
    const auto result = runStateRounds (*a.instance, *reference.instance, options);

    // Closed as soon as the rounds are over and before the instances are reset below. The pointer
    // is null from here on.
    closeEditor (editor);

    for (auto& m : result.mismatches)
    {
        auto o = makeRecord ("roundMismatch");
        // Counted from 0 in the record and from 1 in the text: the first round is 0 in the JSON
        // and "Round 1" on the console.
        o->setProperty ("round", m.round);
        o->setProperty ("index", m.index);
        o->setProperty ("name", m.name);
        o->setProperty ("expected", m.expected);
        o->setProperty ("actual", m.actual);
        out.record (o);
        out.text ("Round " + juce::String (m.round + 1) + ": " + m.name + " restored " + fmt (m.actual, 6)
                  + ", expected " + fmt (m.expected, 6));
    }

    auto summary = makeRecord ("rounds");
    summary->setProperty ("rounds", result.rounds);
    summary->setProperty ("failedRounds", result.failedRounds);
    summary->setProperty ("mismatches", (int) result.mismatches.size());
    // closeEditor has emptied the pointer by now, so the option decides. It is a true answer,
    // because a run whose editor did not open has returned long before.
    summary->setProperty ("editor", editor != nullptr || args.has ("editor"));
    summary->setProperty ("audio", options.audio);
    summary->setProperty ("loop", loop);
    out.record (summary);
    out.text ("State rounds: " + juce::String (result.failedRounds) + " of " + juce::String (result.rounds)
              + " failed (" + juce::String ((int) result.mismatches.size()) + " parameter mismatches; editor "
              + (args.has ("editor") ? "open" : "closed") + ", loop " + loop + (options.audio ? ", audio running" : "")
              + ")");

    reference.instance.reset();
    a.instance.reset();
    pumpMessages (50);
    // Judged by rounds and not by single mismatches, so several wrong parameters in one round
    // count as one failure.
    return result.failedRounds == 0 ? exitOk : exitCheckFailed;
}

} // namespace

//==================================================================================================
void printUsage()
{
    std::cout <<
        R"(rindle_host: a console VST3 host for testing plug-in bundles.

Usage: rindle_host <command> [options]

Commands:
)";
    // The command list comes from the table, so a new row shows up here by itself. The options
    // described in the text below do not.
    for (auto& s : commandSpecs())
        std::cout << "  " << juce::String (s.name).paddedRight (' ', 9).toStdString() << s.summary << "\n";
    std::cout <<
        R"(
Common options:
  --plugin PATH          the .vst3 bundle (render: defaults to ~/.vst3/Rindle Tamsel.vst3)
  --json                 one JSON object per line instead of readable text

Parameters are named by KEY: a string parameter ID (e.g. outputTrim), a VST3 numeric ID,
"#<index>" in host order, or the exact display name.
  --set KEY=VALUE        normalised value 0..1 (process, render, state; repeatable)
  --set-text KEY=TEXT    value typed as text, converted by the plug-in (repeatable)
  --automate S:KEY=VALUE normalised value handed to the plug-in at S seconds (process, render)

process / render:
  --in FILE.wav | --signal sine|impulse|noise|silence
  --freq HZ (1000)  --level DBFS peak (-18)  --seconds S (2; render 5)  --impulse-at S (0.25)
  --seed N (1)      --rate HZ (48000, or the file's rate)  --block N (512)
  --random-blocks MIN:MAX   --double (64-bit processing)  --layout mono|stereo
  --offline (tell the plug-in it renders non-realtime, as a bounce)  --realtime (one block per block length)
  --skip-ms MS (100: left out of the steady-state levels)  --settle-ms MS (300)
  --out FILE.wav (32-bit float; render writes rindle_render.wav unless told otherwise)

convert:  --to-text KEY=VALUE   --from-text KEY=TEXT   (repeatable)
info:     --rate HZ  --block N  --settle-ms MS
state:    --save FILE  --keep KEY[,KEY] (left unperturbed; default presetAB)  --no-perturb
          --audio (the restoring instance processes audio meanwhile)
          --restore FILE (restore a saved state into one instance and list its parameters;
                          a damaged file is refused, exit code 1)
          --rounds N  --seed S (1)  --loop idle|busy (idle)  --editor  --audio
                         (randomised save, perturb, switch A/B, restore rounds, checked
                          against a second instance that restores undisturbed)

Exit codes: 0 ok, 1 a check failed, 2 usage error, 3 the plug-in could not be loaded.
)";
    printEditorUsage();
}

// The entry to the commands: answers help requests, passes the editor command on, and parses and
// dispatches the rest. The arguments start with the command word, not with the program name.
int runCommandLine (const juce::StringArray& arguments)
{
    if (arguments.isEmpty() || arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")
    {
        printUsage();
        // The same text is printed either way, but a call without arguments counts as a mistake,
        // while asking for help succeeds.
        return arguments.isEmpty() ? exitUsage : exitOk;
    }

    // Taken out before parsing because this command reads the raw words itself, including its own
    // name in first place.
    if (arguments[0] == "editor")
        return runEditorCommand (arguments);

    Args args;
    juce::String error;
    if (! args.parse (arguments, error))
    {
        std::cerr << "rindle_host: " << error.toStdString() << " (see rindle_host --help)" << std::endl;
        return exitUsage;
    }

    Out out;
    // Set once, before any command function runs, so a run's output is in one form from start to
    // end.
    out.json = args.has ("json");

    const auto& c = args.command;
    if (c == "info")
        return commandInfo (args, out);
    if (c == "params")
        return commandParams (args, out);
    if (c == "convert")
        return commandConvert (args, out);
    if (c == "buses")
        return commandBuses (args, out);
    if (c == "process")
        return commandProcess (args, out, false);
    if (c == "render")
        return commandProcess (args, out, true);
    if (c == "state")
        return commandState (args, out);
    // parse has already refused unknown names, so this is reached only by a command that has a row
    // in the table but no branch above. A new command needs both.
    return exitUsage;
}
} // namespace rhost
