// A loopback HTTPS server for tests of the update check: a python3 child process (no shell)
// with its own certificate authority, made with openssl when it starts. Each request is
// answered as answer.json in its folder says, so a test changes the answer between requests.
#pragma once

#include <juce_core/juce_core.h>

#include "processor/UpdateCheck.h"

#include <memory>

namespace rindle::test
{

class LoopbackHttpsServer
{
public:
    struct Config
    {
        juce::String certHost = "rindle.test";
        bool rogueSigner = false; // certificate signed by an authority the client does not trust
    };

    LoopbackHttpsServer() : LoopbackHttpsServer (Config {}) {}

    explicit LoopbackHttpsServer (Config c) : dir (juce::File::createTempFile ("rindle-https"))
    {
        dir.createDirectory();
        setAnswer (R"({"status": 200, "body": "{}"})");

        const auto python = juce::File ("/usr/bin/python3").existsAsFile() ? juce::String ("/usr/bin/python3")
                                                                           : juce::String ("python3");
        const auto script = juce::File (RINDLE_SOURCE_DIR).getChildFile ("tests/helpers/update_test_server.py");
        juce::StringArray args { python,        script.getFullPathName(),
                                 "--dir",       dir.getFullPathName(),
                                 "--cert-host", c.certHost,
                                 "--signer",    c.rogueSigner ? "rogue" : "trusted",
                                 "--lifetime",  "120" };
        started = process.start (args, 0);

        // Certificates and the socket take well under a second; give up after fifteen.
        const auto portFile = dir.getChildFile ("port");
        for (int i = 0; started && i < 1500 && ! portFile.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        port = portFile.loadFileAsString().getIntValue();
    }

    ~LoopbackHttpsServer()
    {
        if (started)
        {
            process.kill();
            process.waitForProcessToFinish (5000);
        }
        dir.deleteRecursively();
    }

    bool isReady() const { return started && port > 0; }
    int getPort() const { return port; }
    juce::File getFolder() const { return dir; }
    juce::File trustedCa() const { return dir.getChildFile ("trusted-ca.pem"); }

    void setAnswer (const juce::String& json)
    {
        dir.getChildFile ("answer.json").replaceWithText (json, false, false, "\n");
    }

    /** Sets a 200 answer with `body` as its content. */
    void setBody (const juce::String& body, int status = 200)
    {
        auto* o = new juce::DynamicObject();
        juce::var v (o);
        o->setProperty ("status", status);
        o->setProperty ("body", body);
        setAnswer (juce::JSON::toString (v, true));
    }

    juce::StringArray requests() const
    {
        juce::StringArray lines;
        lines.addLines (dir.getChildFile ("requests.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    /** Settings that reach this server under the name "rindle.test", trusting its authority. */
    update::Settings settings (const juce::File& productFolder) const
    {
        update::Settings s;
        s.host = "rindle.test";
        s.port = port;
        s.caFile = trustedCa();
        s.resolveOverride = "rindle.test:" + juce::String (port) + ":127.0.0.1";
        s.productFolder = productFolder;
        s.now = [] { return juce::Time::getCurrentTime(); };
        return s;
    }

private:
    juce::File dir;
    juce::ChildProcess process;
    bool started = false;
    int port = 0;
};

} // namespace rindle::test
