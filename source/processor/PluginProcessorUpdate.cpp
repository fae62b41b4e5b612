// The processor's side of the update check: start it once per process from the message
// thread, run the request on a thread of its own, hand a positive answer back to the message
// thread, and wait for the thread on destruction.
#include "processor/PluginProcessor.h"
#include "processor/UpdateCheck.h"

namespace rindle
{

void TamselProcessor::postUpdateCheck()
{
    juce::MessageManager::callAsync (
        [this, flag = alive]
        {
            if (flag->load())
                checkForUpdateAsync();
        });
}

void TamselProcessor::checkForUpdateAsync()
{
    if (! update::claimProcessCheck())
        return;

    const auto settings = update::currentSettings();
    if (update::isThrottled (update::stampFile (settings),
                             settings.now ? settings.now() : juce::Time::getCurrentTime()))
        return;

    try
    {
        // Reserve first: once the thread exists, nothing may throw before it is in the list.
        updateThreads.reserve (updateThreads.size() + 1);
        updateThreads.emplace_back (
            [this, flag = alive, settings]
            {
                // Works only on its own copies and the stamp file; the alive flag doubles as the
                // request's cancel switch, so a closing instance is never held up by the network.
                const auto outcome = update::runCheck (settings, *flag);
                if (! outcome.newer || ! flag->load())
                    return;

                juce::MessageManager::callAsync (
                    [this, flag, answer = outcome.answer]
                    {
                        if (! flag->load())
                            return;
                        latestVersion = answer.latest;
                        updateUrl = answer.url;
                        updateAvailable = true;
                    });
            });
    }
    catch (const std::exception&)
    {
        // No thread could be started: this process simply does not check.
    }
}

void TamselProcessor::joinUpdateThreads()
{
    for (auto& t : updateThreads)
        if (t.joinable())
            t.join();
}

} // namespace rindle
