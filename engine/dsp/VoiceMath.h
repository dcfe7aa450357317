#pragma once

// The arithmetic that the scalar voice's run (MVoiceRun.cpp) and its other reads (MVoice.cpp)
// share: interpolation, gain and pitch steps. Internal to the voice; the lane kernels carry their
// own vector forms of the same steps. Internal linkage, as in VoiceLanesKernel.h: each file
// inlines its own copy.

#include "../model/EngineTables.h"

#include <cmath>
#include <cstdint>

namespace lrx
{
namespace
{

// The three interpolation kernels over the frames y[-1], y[0], y[1], y[2] at fraction f.
inline float interpolate (std::int32_t quality, float f, float ym1, float y0, float y1, float y2) noexcept
{
    switch (quality)
    {
        case 0:
            return y0 + (y1 - y0) * f;

        case 1: // 4-point cubic Hermite
            return ((((y0 - y1) * 3.0f - ym1 + y2) * 0.5f * f + (2.0f * y1 + ym1) - (5.0f * y0 + y2) * 0.5f) * f
                    + (y1 - ym1) * 0.5f) * f + y0;

        case 2: // 4-point, 3rd-order optimal polynomial for 2x oversampled data, z-form
        {
            const float z = f - 0.5f;
            const float e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
            const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
            const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
            const float c2 = -0.246185f * e1 + 0.24614027f * e2;
            const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }

        default:
            return 0.0f;
    }
}

// A read position that a broken zone or rate made meaningless (NaN, infinite, beyond any
// frame index) reads frame 0 instead of converting out of range.
inline double safePosition (double x) noexcept
{
    return x >= 0.0 && x < 1.0e18 ? x : 0.0;
}

// Moves current toward target by 0.01, snapping when closer than that.
inline double smoothGain (double current, double target) noexcept
{
    if (std::fabs (current - target) < 0.01)
        return target;

    return current < target ? current + 0.01 : current - 0.01;
}

inline double targetGain (float zoneGain, float panGain, float velocityGain) noexcept
{
    return (double) zoneGain * (double) panGain * (double) velocityGain;
}

// With depth 0 the lookup would give exactly 1 (table entry 0 cents), so it is skipped.
inline float lfoPitchFactor (bool pitchTarget, float lfoValue, float lfoDepth) noexcept
{
    return pitchTarget && lfoDepth != 0.0f ? semitonesToRatio (lfoValue * lfoDepth) : 1.0f;
}

inline double stepFor (double baseRatio, float bend, float glide, float lfoFactor) noexcept
{
    return (double) ((float) baseRatio * (bend * glide * lfoFactor));
}

// A modulated note's step: its own pitch factor multiplies in last.
inline double stepFor (double baseRatio, float bend, float glide, float lfoFactor, float modulationFactor) noexcept
{
    return (double) ((float) baseRatio * (bend * glide * lfoFactor * modulationFactor));
}

} // namespace
} // namespace lrx
