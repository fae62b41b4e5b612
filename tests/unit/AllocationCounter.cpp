// The test binary's global operator new: plain malloc, counted per thread while asked for.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace rindle::test
{
namespace
{
thread_local int allocations = 0;
thread_local bool counting = false;
} // namespace

int& threadAllocationCount() noexcept { return allocations; }
bool& threadAllocationCounting() noexcept { return counting; }

} // namespace rindle::test

void* operator new (std::size_t size)
{
    if (rindle::test::threadAllocationCounting())
        ++rindle::test::threadAllocationCount();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
