#pragma once

#include <atomic>
#include <cmath>

namespace lrx
{

// A value that moves linearly to its target over a fixed number of steps, step for step as
// juce::SmoothedValue with linear smoothing does: a new target starts a ramp from the current
// value (or a jump when the ramp length is 0), and the last step lands exactly on the target.
//
// Threads: setTargetValue and setRampLength may be called from any thread; the ramp itself
// belongs to the audio thread, which starts it in getNextValue when it first sees the new target.
// jumpToTarget is for the thread that holds the audio thread out (sample-rate changes).
class RampedValue
{
public:
    RampedValue (float initial, int steps) noexcept
        : requested (initial), rampLength (steps), current (initial), target (initial)
    {
    }

    // Any thread. A value that is not finite is ignored.
    void setTargetValue (float value) noexcept
    {
        if (std::isfinite (value))
            requested.store (value, std::memory_order_relaxed);
    }

    float getTargetValue() const noexcept { return requested.load (std::memory_order_relaxed); }

    // Any thread: the length of ramps started from now on.
    void setRampLength (int steps) noexcept { rampLength.store (steps, std::memory_order_relaxed); }
    int getRampLength() const noexcept { return rampLength.load (std::memory_order_relaxed); }

    // Audio held out: the current value becomes the target, with no ramp in progress.
    void jumpToTarget() noexcept
    {
        current = target = getTargetValue();
        countdown = 0;
    }

    // Audio thread: one step of the ramp; with no ramp in progress, the target.
    float getNextValue() noexcept
    {
        if (const auto wanted = getTargetValue(); wanted != target)
        {
            const auto steps = getRampLength();
            target = wanted;

            if (steps <= 0)
            {
                current = target;
                countdown = 0;
            }
            else
            {
                countdown = steps;
                step = (target - current) / (float) countdown;
            }
        }

        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

private:
    std::atomic<float> requested;
    std::atomic<int> rampLength;

    // Audio thread only.
    float current, target;
    float step = 0.0f;
    int countdown = 0;
};

} // namespace lrx
