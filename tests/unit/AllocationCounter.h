#pragma once

#include <atomic>

// The unit-test binary replaces the allocation functions (operator new and delete; outside the
// sanitizer builds also malloc, calloc, realloc and pthread_mutex_lock) with versions that count
// what a thread does while that thread has switched counting on. See AllocationCounter.cpp.
#if defined(__has_feature)
# if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#  define RINDLE_UNDER_SANITIZER 1
# endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(RINDLE_UNDER_SANITIZER)
# define RINDLE_COUNTS_ALLOCATIONS 0 // the sanitizers own malloc and the mutex functions
#else
# define RINDLE_COUNTS_ALLOCATIONS 1
#endif

namespace rindle::test
{

/** Counting switch and allocation count of the calling thread. */
bool& threadAllocationCounting() noexcept;
int& threadAllocationCount() noexcept;

/** Everything counted on any thread since the process started: read them from another thread
    (before and after) to count what a worker did while its counting was on. */
std::atomic<int>& countedAllocations() noexcept;
std::atomic<int>& countedLocks() noexcept;

/** Counts the heap allocations made by the current thread while it lives. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept
    {
        threadAllocationCount() = 0;
        threadAllocationCounting() = true;
    }
    ~AllocationCounter() { threadAllocationCounting() = false; }
    int count() const noexcept { return threadAllocationCount(); }

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};

/** Switches counting on for the calling thread while it lives, without resetting anything. */
struct CountingScope
{
    CountingScope() noexcept { threadAllocationCounting() = true; }
    ~CountingScope() { threadAllocationCounting() = false; }
    CountingScope (const CountingScope&) = delete;
    CountingScope& operator= (const CountingScope&) = delete;
};

} // namespace rindle::test
