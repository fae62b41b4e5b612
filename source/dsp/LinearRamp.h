#pragma once

#include <cmath>

namespace rindle
{

/** A value that walks linearly to its target in a fixed number of steps. A target that is
    approximately the current target changes nothing; a ramp length of 0 or less jumps. */
template <typename T>
struct LinearRamp
{
    T current = T (0);
    T target = T (0);
    int remaining = 0;
    T step = T (0);
    int length = 0;

    static bool approximatelyEqual (T a, T b) noexcept
    {
        const T diff = std::abs (a - b);
        const T scale = std::abs (a) > std::abs (b) ? std::abs (a) : std::abs (b);
        return diff <= scale * T (1.0e-6) || diff < T (1.0e-12);
    }

    /** Sets the ramp length in steps and snaps to `value` with nothing under way. */
    void reset (int steps, T value) noexcept
    {
        length = steps;
        snap (value);
    }

    void snap (T value) noexcept
    {
        current = target = value;
        remaining = 0;
        step = T (0);
    }

    void setTarget (T newTarget) noexcept
    {
        if (approximatelyEqual (newTarget, target))
            return;
        aim (newTarget);
    }

    /** New step count; a ramp under way restarts from where it stands towards its target. */
    void retime (int steps) noexcept
    {
        length = steps;
        if (remaining > 0)
            aim (target);
    }

    bool isRamping() const noexcept { return remaining > 0; }

    T next() noexcept
    {
        if (remaining <= 0)
            return current;
        if (--remaining == 0)
            current = target;
        else
            current += step;
        return current;
    }

private:
    void aim (T newTarget) noexcept
    {
        target = newTarget;
        if (length <= 0)
        {
            snap (newTarget);
            return;
        }
        remaining = length;
        step = (target - current) / T (length);
    }
};

} // namespace rindle
