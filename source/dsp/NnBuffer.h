#pragma once

// Zero-filled float storage for the neural engines' histories and work buffers.
//
// Large blocks are mapped directly from the operating system (anonymous zero pages), which
// backs them with physical memory only where they are written: a history sized for the highest
// rate then costs memory only for the part the current rate uses. (The C heap would not
// guarantee this once it recycles freed blocks.) Small blocks come from calloc. Allocation
// throws std::bad_alloc like operator new; moves never throw.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
 #include <sys/mman.h>
 #define RINDLE_NN_MMAP 1
#else
 #define RINDLE_NN_MMAP 0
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
            void* p = ::mmap (nullptr, count * sizeof (float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            ptr = static_cast<float*> (p);
            n = count;
            mapped = true;
            return;
        }
#endif
        ptr = static_cast<float*> (std::calloc (count, sizeof (float)));
        if (ptr == nullptr)
            throw std::bad_alloc();
        n = count;
    }

    ~FloatBuffer() { release(); }

    FloatBuffer (FloatBuffer&& other) noexcept
        : ptr (std::exchange (other.ptr, nullptr)), n (std::exchange (other.n, 0)), mapped (std::exchange (other.mapped, false))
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

} // namespace nn
} // namespace rindle
