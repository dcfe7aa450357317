/*
 * Builds the distortion's pieces and runs them one sample at a time. A shared table, filled from a
 * Newton solution of the diode equation, gives the clipper curve through 4-point interpolation.
 * setDrive packs drive and rate into one atomic word, and processDistortion turns that word into
 * gain-stage coefficients on the audio thread when it changes. Each input becomes eight linearly
 * interpolated sub-samples that pass the gain stage, the clipper and the anti-alias low-pass; only
 * the last one is kept and mixed with the dry input.
 */
#include "MDriveUnit.h"

#include "../model/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

namespace lrx
{

namespace resources
{
    extern const std::int16_t impulseResponse[];
    extern const std::size_t impulseResponseLength;
}

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Solves y + 0.02 sinh(y / 0.026) = x by Newton's method from the side where the curve is
    // convex, so that the iteration approaches the root monotonically.
    double solveClipper (double x)
    {
        if (x == 0.0)
            return 0.0;

        const double target = std::fabs (x);
        // Both terms bound the root from above, since y and 0.02 sinh(y / 0.026) are each at most
        // the target. Their minimum starts Newton on the convex side.
        double y = std::min (target, 0.026 * std::asinh (target / 0.02));

        for (int i = 0; i < 100; ++i)
        {
            const double f = y + 0.02 * std::sinh (y / 0.026) - target;
            const double slope = 1.0 + 0.02 / 0.026 * std::cosh (y / 0.026);
            const double next = y - f / slope;

            // Stops once a step no longer changes y in double precision, or after 100 steps.
            if (next == y)
                break;

            y = next;
        }

        // The curve is odd, so a negative input mirrors the positive solution.
        return x < 0.0 ? -y : y;
    }

    struct ClippingTable
    {
        std::array<float, clippingTableSize> entries {};

        ClippingTable()
        {
            for (int k = 0; k < clippingTableSize; ++k)
                entries[(size_t) k] = (float) solveClipper (-5.0 + k / 1000.0);
        }
    };

    const ClippingTable& clippingTable()
    {
        // A function-local static, built on the first call and shared by every unit.
        static const ClippingTable table;
        return table;
    }

    // The 4-point, 3rd-order optimal 2x polynomial (z-form), as the voices' "High" quality uses.
    float interpolateHigh (float ym1, float y0, float y1, float y2, float f) noexcept
    {
        const float z = f - 0.5f;
        const float e1 = y1 + y0, o1 = y1 - y0;
        const float e2 = y2 + ym1, o2 = y2 - ym1;
        const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
        const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
        const float c2 = -0.246185f * e1 + 0.24614027f * e2;
        const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    }

    constexpr float convolutionInputLevel = 0.02f;
    constexpr float convolutionOutputLevel = 2.7f;
    constexpr float preGainScale = 1.5f;
    constexpr float wetLevel = 0.38f;
}

float builtInResponseSample (size_t index) noexcept
{
    // Scales 16-bit values into [-1, 1); an index past the response reads 0.
    return index < resources::impulseResponseLength ? (float) resources::impulseResponse[index] / 32768.0f : 0.0f;
}

float clippingTableEntry (int index) noexcept
{
    return clippingTable().entries[(size_t) std::clamp (index, 0, clippingTableSize - 1)];
}

float clippingCurve (float x) noexcept
{
    const auto& table = clippingTable().entries;
    // NaN maps to 0. Clamping to ±4.5 keeps i between 500 and 9500, so i - 1 and i + 2 stay inside
    // the 10001 entries. For example, x = 0.0015 gives q = 5001.5, i = 5001 and f = 0.5.
    const float q = std::clamp (std::isnan (x) ? 0.0f : x, -4.5f, 4.5f) * 1000.0f + 5000.0f;
    const int i = (int) std::floor (q);
    const float f = q - (float) i;

    // At a whole table position the entry itself is returned, without the kernel.
    if (f == 0.0f)
        return table[(size_t) i];

    return interpolateHigh (table[(size_t) (i - 1)], table[(size_t) i], table[(size_t) (i + 1)], table[(size_t) (i + 2)], f);
}

//==================================================================================================
MDriveUnit::MDriveUnit()
{
    clippingTable();   // built here, never first on the audio thread

    // Moves requestedDesign away from its initial 0, so the first processed sample designs
    // coefficients from drive 0.9.
    setDrive (0.9f, 44100.0);
    setUnitSampleRate (44100.0);

    std::vector<float> response (builtInResponseLength);

    for (size_t i = 0; i < response.size(); ++i)
        response[i] = builtInResponseSample (i);

    convolver.prepare (128, response.data(), response.size());
}

void MDriveUnit::setDrive (float drive, double sampleRate) noexcept
{
    // A rejected call keeps the previous request.
    if (! std::isfinite (drive) || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    const auto d = std::clamp (drive, 0.0f, 1.0f);
    const auto rate = (float) sampleRate;
    std::uint32_t driveBits, rateBits;
    std::memcpy (&driveBits, &d, sizeof driveBits);
    std::memcpy (&rateBits, &rate, sizeof rateBits);
    // Drive goes in the upper 32 bits and rate in the lower. One store means the reader never
    // pairs a new drive with an old rate.
    requestedDesign.store (((std::uint64_t) driveBits << 32) | rateBits, std::memory_order_release);
}

MDriveUnit::GainStage MDriveUnit::designGainStage (std::uint64_t design) noexcept
{
    float drive, rate;
    const auto driveBits = (std::uint32_t) (design >> 32), rateBits = (std::uint32_t) design;
    std::memcpy (&drive, &driveBits, sizeof drive);
    std::memcpy (&rate, &rateBits, sizeof rate);

    // Non-inverting op-amp stage: feedback R2 parallel C2, R + C1 to ground; more drive, less R.
    const double c1 = 0.047e-6, c2 = 10.0e-12, r2 = 1.0e6;
    // Drive 0 gives about 1.0047 MΩ, drive 1 gives 4.7 kΩ, and drive 0.9 gives 104.7 kΩ.
    const double r = (double) ((1.0f - drive) * 1.0e6f + 4700.0f);
    // The bilinear constant 2·fs at the oversampled rate, for example 2 × 8 × 44100 = 705600.
    const double k = 2.0 * oversampling * (double) rate;
    const double l = c1 * r + c2 * r2;
    const double m = (c1 * r2 + l) * k;
    const double g = c2 * c1 * r * r2;
    const double o = g * k * k;
    const double a0 = 1.0 + l * k + o;

    return { (float) ((1.0 + m + o) / a0), (float) ((2.0 - 2.0 * g * k * k) / a0), (float) ((1.0 - m + o) / a0),
             (float) ((2.0 - 2.0 * g * k * k) / a0), (float) ((1.0 - l * k + o) / a0) };
}

void MDriveUnit::setUnitSampleRate (double sampleRate) noexcept
{
    unitSampleRate = (float) sampleRate;

    // Bilinear first-order low-pass at half the unit's rate, run at the oversampled rate; the
    // cutoff is a fixed fraction of that rate, so the coefficients do not depend on it.
    const double kk = 1.0 / std::tan (pi / (2.0 * oversampling));
    antiAlias.b0 = antiAlias.b1 = (float) (1.0 / (1.0 + kk));
    antiAlias.a1 = (float) ((1.0 - kk) / (1.0 + kk));

    // Only the most recent input and output of the gain stage are cleared; the older pair and the
    // anti-alias state carry over.
    y1 = 0.0f;
    u1 = 0.0f;
}

MDriveUnit::GainStage MDriveUnit::getGainStage() const noexcept
{
    return designGainStage (requestedDesign.load (std::memory_order_acquire));
}

float MDriveUnit::processDistortion (float x) noexcept
{
    // Redesigns only when the packed word has changed, so steady settings cost one atomic load per
    // sample.
    if (const auto design = requestedDesign.load (std::memory_order_acquire); design != appliedDesign)
    {
        gain = designGainStage (design);
        appliedDesign = design;
    }

    const auto& c = gain;
    // With k running 1 .. 8 the last sub-sample lands exactly on x, and the first lies just after
    // the previous input.
    const float delta = (x - lastInput) / (float) oversampling;

    for (int k = 1; k <= oversampling; ++k)
    {
        // The pre-gain ramp advances once per sub-sample, eight times per input sample.
        const float u = (lastInput + (float) k * delta) * preGain.getNextValue() * preGainScale;
        const float y = c.b0 * u + c.b1 * u1 + c.b2 * u2 - c.a1 * y1 - c.a2 * y2;
        u2 = u1;
        u1 = u;
        y2 = y1;
        y1 = y;

        const float s = clippingCurve (y);
        const float z = antiAlias.b0 * s + antiAlias.b1 * antiAlias.v1 - antiAlias.a1 * antiAlias.z1;
        antiAlias.v1 = s;
        antiAlias.z1 = z;
        scratch[(size_t) (k - 1)] = z;
    }

    lastInput = x;
    // Keeps only the eighth sub-sample; the other seven only advance the filters.
    const float r = scratch[oversampling - 1] * outputLevel;
    const float w = mix.getNextValue();
    return (1.0f - w) * x + w * r * wetLevel;
}

float MDriveUnit::processConvolution (float x) noexcept
{
    return convolver.processSample (x * convolutionInputLevel) * convolutionOutputLevel;
}

} // namespace lrx
