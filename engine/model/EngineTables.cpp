/*
 * Builds the engine's lookup tables once, at static initialisation, and serves them through small
 * lookup functions. The Tables constructor fills a per-cent pitch table, a per-0.01 dB gain table
 * and three 128-entry velocity curves. dbToGain and semitonesToRatio index into the first two
 * inside their ranges and fall back to std::pow outside them. velocityCurveValue clamps the
 * velocity and picks a curve.
 */
#include "EngineTables.h"

#include <array>
#include <cmath>

namespace lrx
{

namespace
{
    // Rounds to six significant digits, as the curve tables are kept.
    float sixDigits (double value)
    {
        // log10 of zero is minus infinity, so zero is returned directly.
        if (value == 0.0)
            return 0.0f;

        // Keeps six significant digits: 0.0233333 has magnitude -2 and scale 10^7, so it rounds to
        // 233333 / 10^7.
        const auto magnitude = std::floor (std::log10 (std::fabs (value)));
        const auto scale = std::pow (10.0, 5.0 - magnitude);
        return (float) (std::round (value * scale) / scale);
    }

    constexpr int normalCurvePoints[128] = {
        3, 7, 14, 20, 27, 33, 39, 45, 51, 56, 61, 67, 72, 77, 81, 86, 91, 95, 100, 104, 108, 112, 116, 120,
        124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182,
        184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224,
        226, 228, 230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255,
        256, 258, 259, 260, 262, 263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279,
        280, 281, 282, 283, 284, 285, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297,
        298, 299, 299, 300 };

    struct Tables
    {
        std::array<float, pitchTableSize> pitch {};
        std::array<float, gainTableSize> gain {};
        std::array<float, 128> normal {}, weak {}, strong {};

        Tables()
        {
            for (int i = 0; i < pitchTableSize; ++i)
                pitch[(size_t) i] = (float) std::pow (2.0, (i - 2400) / 1200.0);

            for (int i = 0; i < gainTableSize; ++i)
                gain[(size_t) i] = (float) std::pow (10.0, (i - 6000) / 2000.0);

            for (int v = 0; v < 128; ++v)
            {
                const auto i = (size_t) v;
                normal[i] = sixDigits (normalCurvePoints[v] / 300.0);
                strong[i] = sixDigits (v / 127.0);
                const auto x = (v + 1) / 128.0;
                // Velocity 127 reaches x = 1 and so value 1, while velocity 0 is forced to 0.
                weak[i] = v == 0 ? 0.0f : (float) (1.0 - std::sqrt (1.0 - x * x));
            }

            // The stored Normal table carries this entry rounded up in its last digit.
            normal[1] = 0.0233334f;
        }
    };

    // Built during static initialisation, before any instrument can be made.
    const Tables tables;
}

float pitchTableEntry (int index) noexcept
{
    // The index must lie in 0..pitchTableSize - 1.
    return tables.pitch[(size_t) index];
}

float gainTableEntry (int index) noexcept
{
    return tables.gain[(size_t) index];
}

float dbToGain (float db) noexcept
{
    if (db >= -60.0f && db <= 0.0f)
        return tables.gain[(size_t) (6000 - (int) std::trunc (-100.0f * db))];

    return std::pow (10.0f, db / 20.0f);
}

float semitonesToRatio (float semitones) noexcept
{
    if (semitones >= -24.0f && semitones <= 24.0f)
        return tables.pitch[(size_t) (2400 - (int) std::trunc (-100.0f * semitones))];

    return std::pow (2.0f, semitones / 12.0f);
}

float velocityCurveValue (int curve, int velocity) noexcept
{
    const auto v = (size_t) (velocity < 0 ? 0 : (velocity > 127 ? 127 : velocity));

    switch (curve)
    {
        case 0:  return tables.normal[v];
        case 2:  return tables.strong[v];
        default: return tables.weak[v];
    }
}

} // namespace lrx
