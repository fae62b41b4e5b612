#pragma once

// Counts the heap allocations made by the current thread while an AllocationCounter lives
// (the test binary's global operator new reports to it; see AllocationCounter.cpp).
namespace rindle::test
{

int& threadAllocationCount() noexcept;
bool& threadAllocationCounting() noexcept;

class AllocationCounter
{
public:
    AllocationCounter() noexcept { threadAllocationCount() = 0; threadAllocationCounting() = true; }
    ~AllocationCounter() { threadAllocationCounting() = false; }
    int count() const noexcept { return threadAllocationCount(); }

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};

} // namespace rindle::test
