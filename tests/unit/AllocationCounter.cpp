// The test binary's allocation and lock functions: the real ones underneath, counted on a thread
// that has switched counting on. One definition for the whole binary (a second replacement of
// operator new would not link).
#include "AllocationCounter.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace rindle::test
{
namespace
{
// Constant-initialised thread locals of the executable: reading them never allocates, so the
// hooks below may touch them.
thread_local bool counting = false;
thread_local int allocations = 0;
std::atomic<int> allAllocations { 0 }, allLocks { 0 };
} // namespace

bool& threadAllocationCounting() noexcept { return counting; }
int& threadAllocationCount() noexcept { return allocations; }
std::atomic<int>& countedAllocations() noexcept { return allAllocations; }
std::atomic<int>& countedLocks() noexcept { return allLocks; }

namespace
{
inline void noteAllocation() noexcept
{
    if (counting)
    {
        ++allocations;
        allAllocations.fetch_add (1, std::memory_order_relaxed);
    }
}
} // namespace
} // namespace rindle::test

#if RINDLE_COUNTS_ALLOCATIONS
namespace
{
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
        rindle::test::noteAllocation();
        return __libc_malloc (n);
    }

    void* calloc (size_t count, size_t n)
    {
        rindle::test::noteAllocation();
        return __libc_calloc (count, n);
    }

    void* realloc (void* p, size_t n)
    {
        rindle::test::noteAllocation();
        return __libc_realloc (p, n);
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (rindle::test::threadAllocationCounting())
            rindle::test::countedLocks().fetch_add (1, std::memory_order_relaxed);
        return realMutexLock() (m);
    }
}

// operator new goes through the counted malloc above.
static void* allocate (std::size_t n) noexcept { return malloc (n == 0 ? 1 : n); }
#else
// Under a sanitizer malloc is its own; count here instead.
static void* allocate (std::size_t n) noexcept
{
    rindle::test::noteAllocation();
    return std::malloc (n == 0 ? 1 : n);
}
#endif

void* operator new (std::size_t n)
{
    if (void* p = allocate (n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t n)
{
    if (void* p = allocate (n))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
