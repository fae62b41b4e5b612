#pragma once

// Zero-filled float storage for the neural engines' histories and work buffers.
//
// Large blocks are mapped directly from the operating system (anonymous zero pages), which
// backs them with physical memory only where they are written: a history sized for the highest
// rate then costs memory only for the part the current rate uses. (The C heap would not
// guarantee this once it recycles freed blocks.) Small blocks come from the C heap, aligned to
// the cache line. Allocation throws std::bad_alloc like operator new; moves never throw.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
# include <sys/mman.h>
# define RINDLE_NN_MMAP 1
#else
# define RINDLE_NN_MMAP 0
#endif

namespace rindle
{
namespace nn
{

class FloatBuffer
{
public:
    FloatBuffer() noexcept = default;

    explicit FloatBuffer (size_t count)
    {
        if (count == 0)
            return;
        if (count > (static_cast<size_t> (-1) / sizeof (float)))
            throw std::bad_alloc();
#if RINDLE_NN_MMAP
        if (count * sizeof (float) >= kMapThreshold)
        {
            void* p =
                ::mmap (nullptr, count * sizeof (float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            ptr = static_cast<float*> (p);
            n = count;
            mapped = true;
            return;
        }
#endif
        // Cache-line aligned, so that whole-vector loads never straddle two lines.
        const size_t bytes = (count * sizeof (float) + kAlign - 1) / kAlign * kAlign;
        ptr = static_cast<float*> (std::aligned_alloc (kAlign, bytes));
        if (ptr == nullptr)
            throw std::bad_alloc();
        std::memset (ptr, 0, bytes);
        n = count;
    }

    ~FloatBuffer() { release(); }

    FloatBuffer (FloatBuffer&& other) noexcept
        : ptr (std::exchange (other.ptr, nullptr)), n (std::exchange (other.n, 0)),
          mapped (std::exchange (other.mapped, false))
    {
    }

    FloatBuffer& operator= (FloatBuffer&& other) noexcept
    {
        if (this != &other)
        {
            release();
            ptr = std::exchange (other.ptr, nullptr);
            n = std::exchange (other.n, 0);
            mapped = std::exchange (other.mapped, false);
        }
        return *this;
    }

    FloatBuffer (const FloatBuffer&) = delete;
    FloatBuffer& operator= (const FloatBuffer&) = delete;

    float* data() noexcept { return ptr; }
    const float* data() const noexcept { return ptr; }
    size_t size() const noexcept { return n; }
    size_t bytes() const noexcept { return n * sizeof (float); }

private:
    static constexpr size_t kMapThreshold = 256 * 1024;
    static constexpr size_t kAlign = 64;

    void release() noexcept
    {
#if RINDLE_NN_MMAP
        if (mapped)
        {
            ::munmap (ptr, n * sizeof (float));
            ptr = nullptr;
            return;
        }
#endif
        std::free (ptr);
        ptr = nullptr;
    }

    float* ptr = nullptr;
    size_t n = 0;
    bool mapped = false;
};

// Allocator for cache-line aligned vectors (weights and states read with whole-vector loads).
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    AlignedAllocator() noexcept = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate (size_t count) { return static_cast<T*> (::operator new (count * sizeof (T), alignment)); }
    void deallocate (T* p, size_t) noexcept { ::operator delete (p, alignment); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const AlignedAllocator<U>&) const noexcept
    {
        return false;
    }
};

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;

} // namespace nn
} // namespace rindle
