#pragma once

// Zero-filled float storage for the neural engines' histories and work buffers.
//
// Memory comes from calloc: large blocks are then mapped on demand by the operating system, so
// a history sized for the highest rate costs physical memory only for the part the current
// rate actually uses. Allocation throws std::bad_alloc like operator new; moves never throw.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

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
        if (count > 0)
        {
            ptr = static_cast<float*> (std::calloc (count, sizeof (float)));
            if (ptr == nullptr)
                throw std::bad_alloc();
            n = count;
        }
    }

    ~FloatBuffer() { std::free (ptr); }

    FloatBuffer (FloatBuffer&& other) noexcept
        : ptr (std::exchange (other.ptr, nullptr)), n (std::exchange (other.n, 0))
    {
    }

    FloatBuffer& operator= (FloatBuffer&& other) noexcept
    {
        if (this != &other)
        {
            std::free (ptr);
            ptr = std::exchange (other.ptr, nullptr);
            n = std::exchange (other.n, 0);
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
    float* ptr = nullptr;
    size_t n = 0;
};

} // namespace nn
} // namespace rindle
