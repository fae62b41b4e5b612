#pragma once

#include <atomic>

namespace rindle
{

/** What an instance tells the diagnostic log: published by the block path and the neural stage,
    read once a second by the log's writer thread (relaxed atomics; counters are exchanged to
    zero by the reader). The GPU fields keep their neutral values: no GPU backend runs here. */
struct DiagRecord
{
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 }, tier { 0 }, osFactor { 1 }, frameNl { 0 }, channels { 0 };
    std::atomic<bool> offline { false };
    std::atomic<const char*> engineLabel { "-" };
    std::atomic<int> tierEff { -1 }, pathEff { -1 };
    std::atomic<bool> v10 { false }, neuralGate { false };
    std::atomic<int> neuralMode { -1 }, hybrid { -1 };
    std::atomic<float> drive { -1.0f };
    std::atomic<int> blockCount { 0 };
    std::atomic<float> cpuPercent { 0.0f };
    std::atomic<double> encodeSeconds { 0.0 };
    std::atomic<int> encodeMaxPpm { 0 }, over5 { 0 }, over10 { 0 }, over20 { 0 }, over30 { 0 };
    std::atomic<int> underrunTotal { 0 }, hits { 0 }, timeouts { 0 };
    std::atomic<bool> deviceLost { false };
    std::atomic<int> enterCount { 0 };
    std::atomic<double> lastBlockMs { 0.0 };
};

/** The writer thread's memory of what it reported last, so that a change is logged once as an
    event (writer thread only). */
struct DiagChangeTracker
{
    int lastUnderrunTotal = 0, lastTimeouts = 0, lastBackend = -1;
    bool deviceLostLogged = false, lastFallback = false;
};

} // namespace rindle
