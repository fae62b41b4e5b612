// The audio thread never allocates and never takes a blocking lock, also while the host
// automates every parameter: counted, not reviewed. This test binary replaces operator new,
// malloc, calloc, realloc and pthread_mutex_lock with counting versions that count only on a
// thread that has switched counting on (the audio thread of this test, around the host's
// parameter changes and processBlock).
//
// A host's change reaches the processor as the parameter tree's listener call on the audio
// thread; the test makes that call itself, with the tree's raw value updated first, exactly as
// the tree does. What JUCE itself does around it is not this project's code and not counted:
// the parameter's listener lock and the tree's listener-list lock taken for every change, and in
// JUCE's VST3 wrapper, per block, the copy of the host's channel map (ClientRemappedBuffer) and
// the processor's callback lock held around processBlock.
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define RINDLE_UNDER_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(RINDLE_UNDER_SANITIZER)
 #define RINDLE_COUNTS_ALLOCATIONS 0   // the sanitizers own these functions
#else
 #define RINDLE_COUNTS_ALLOCATIONS 1
#endif

namespace
{
thread_local bool countingHere = false;
std::atomic<int> allocationCount { 0 }, lockCount { 0 };
} // namespace

#if RINDLE_COUNTS_ALLOCATIONS
namespace
{
void noteAllocation() noexcept
{
    if (countingHere)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

using MutexLockFn = int (*) (pthread_mutex_t*);
MutexLockFn realMutexLock() noexcept
{
    static const MutexLockFn fn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
// Resolved before any test runs, so that the lookup itself is never counted.
const bool mutexLockResolved = realMutexLock() != nullptr;
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}

void* calloc (size_t count, size_t n)
{
    noteAllocation();
    return __libc_calloc (count, n);
}

void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (countingHere)
        lockCount.fetch_add (1, std::memory_order_relaxed);
    return realMutexLock() (m);
}
}

void* operator new (std::size_t n)
{
    if (void* p = malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t n)
{
    if (void* p = malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

namespace
{
using rindle::TamselProcessor;

struct CountingScope
{
    CountingScope() { countingHere = true; }
    ~CountingScope() { countingHere = false; }
};

template <typename Sample>
void automateEveryParameter (TamselProcessor& proc, int pass, bool judged, int& allocations, int& locks)
{
    constexpr int block = 256;
    juce::AudioBuffer<Sample> b (2, block);
    juce::MidiBuffer midi;
    int t = 0;
    auto play = [&]
    {
        for (int i = 0; i < block; ++i, ++t)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (Sample) (0.25 * std::sin (0.07 * t + ch)));
        proc.processBlock (b, midi);
    };

    for (auto* param : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        // Values off the defaults; a second pass moves every parameter again.
        const float plain = ranged->convertFrom0to1 (pass == 0 ? 0.7f : 0.3f);
        auto* raw = proc.apvts.getRawParameterValue (ranged->paramID);
        const bool listened = std::find_if (TamselProcessor::processorListenerParamIds().begin(),
                                            TamselProcessor::processorListenerParamIds().end(),
                                            [&] (const char* id) { return ranged->paramID == id; })
                              != TamselProcessor::processorListenerParamIds().end();
        const int allocsBefore = allocationCount.load(), locksBefore = lockCount.load();
        {
            CountingScope counting;
            raw->store (plain);
            if (listened)
                proc.parameterChanged (ranged->paramID, plain);
            for (int k = 0; k < 4; ++k)
                play();
        }
        const int a = allocationCount.load() - allocsBefore, l = lockCount.load() - locksBefore;
        if (! judged)
            continue;
        EXPECT_EQ (a + l, 0) << ranged->paramID << ": " << a << " allocations, " << l << " locks";
        allocations += a;
        locks += l;
    }
}
} // namespace

TEST (AudioThread, AutomatingEveryParameterNeitherAllocatesNorLocks)
{
#if ! RINDLE_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is not available under a sanitizer";
#else
    ASSERT_TRUE (mutexLockResolved);
    {
        // The counters see what they must: a string built and a mutex taken on this thread.
        const int a0 = allocationCount.load(), l0 = lockCount.load();
        {
            CountingScope counting;
            const juce::String id ("clipperDrive");
            std::mutex m;
            const std::lock_guard<std::mutex> hold (m);
        }
        ASSERT_GT (allocationCount.load(), a0);
        ASSERT_GT (lockCount.load(), l0);
    }
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const bool dbl : { false, true })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + (dbl ? " Hz, 64-bit" : " Hz, 32-bit"));
            TamselProcessor proc;
            proc.prepareToPlay (rate, 256);

            int allocations = 0, locks = 0;
            std::atomic<bool> done { false };
            std::thread audio ([&]
            {
                for (int pass = 0; pass < 3; ++pass)
                {
                    // The first pass also meets what is created once; it is not judged.
                    if (dbl)
                        automateEveryParameter<double> (proc, pass % 2, pass > 0, allocations, locks);
                    else
                        automateEveryParameter<float> (proc, pass % 2, pass > 0, allocations, locks);
                }
                done.store (true);
            });
            // The message thread does the deferred work meanwhile, as its asynchronous update would.
            while (! done.load())
            {
                proc.handleAsyncUpdate();
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            audio.join();
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (locks, 0);
        }
    }
#endif
}
