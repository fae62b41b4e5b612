#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace rindle
{

/** Work for the message thread, recorded by any thread as bits of one mask (several requests
    for the same work coalesce into one), and a count of the message thread's runs of that work
    begun and finished, so that an offline block can wait for work already taken but not done. */
class PendingWork
{
public:
    enum Bits : uint32_t
    {
        HpfBand = 0x1,
        LpfBand = 0x2,
        LfBand = 0x4,
        LmfBand = 0x8,
        HmfBand = 0x10,
        HfBand = 0x20,
        EqIn = 0x40,
        DigitalF = 0x80,
        DigitalQ = 0x100,
        DigitalG = 0x200,
        AnalogExpansion = 0x400,
        EqVersion = 0x800,
        UnityToClip = 0x1000,
        PresetAB = 0x2000,
        Engines = 0x4000,
        Latency = 0x8000,
        MsSwap = 0x10000,
        DropRetired = 0x20000,
        Measurement = 0x40000
    };
    static constexpr uint32_t allBits = ~uint32_t (0);

    /** Any thread: records work. Lock-free, so the audio thread may call it. */
    void raise (uint32_t bits) noexcept { mask.fetch_or (bits); }

    /** The bits recorded and not yet taken. */
    uint32_t bits() const noexcept { return mask.load(); }

    /** Removes the given bits from the mask in one step; returns those of them that were set. */
    uint32_t take (uint32_t which) noexcept { return mask.fetch_and (~which) & which; }

    /** One run of the work on the message thread, from its start to the end of its scope.
        Runs are counted as they start and as they finish, so work stays outstanding while any
        run is still going, even one that began inside another. */
    class Run
    {
    public:
        explicit Run (PendingWork& w) noexcept : work (w) { work.runsTaken.fetch_add (1); }
        ~Run() { work.runsDone.fetch_add (1); }

    private:
        PendingWork& work;
        JUCE_DECLARE_NON_COPYABLE (Run)
    };

    /** Work recorded, or a run that has taken work and not finished it. */
    bool outstanding() const noexcept { return mask.load() != 0 || runsDone.load() != runsTaken.load(); }

private:
    std::atomic<uint32_t> mask { 0 };
    std::atomic<uint32_t> runsTaken { 0 }, runsDone { 0 };
};

/** A message-thread timer that serves work recorded where no message could be posted (the audio
    thread must not take the lock that posting takes): on every tick it calls `onTick`, then
    `serve` when bits are recorded. */
class PendingWorkPoller : private juce::Timer
{
public:
    PendingWorkPoller (const PendingWork& w, std::function<void()> tick, std::function<void()> serveWork)
        : work (w), onTick (std::move (tick)), serve (std::move (serveWork))
    {
    }
    ~PendingWorkPoller() override { stopTimer(); }

    void start (int intervalMs) { startTimer (intervalMs); }
    void stop() { stopTimer(); }

private:
    void timerCallback() override
    {
        if (onTick)
            onTick();
        if (work.bits() != 0 && serve)
            serve();
    }

    const PendingWork& work;
    std::function<void()> onTick, serve;
};

} // namespace rindle
