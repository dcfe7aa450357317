#pragma once

#include <cmath>

namespace lrx
{

// Engine-wide conversion tables shared by every instrument: pitch ratios per cent over +-24
// semitones and gains per 0.01 dB over -60..0 dB. Outside those ranges the lookups compute the
// power function. The tables are filled before any instrument exists. Any thread, real-time safe.

constexpr int pitchTableSize = 4801;  // entry i = 2^((i - 2400) / 1200)
constexpr int gainTableSize = 6001;   // entry i = 10^((i - 6000) / 2000)

float pitchTableEntry (int index) noexcept;
float gainTableEntry (int index) noexcept;

// dB to linear gain: for -60 <= x <= 0 the table entry 6000 - trunc(-100 x), else 10^(x/20).
float dbToGain (float db) noexcept;

// Semitones to frequency ratio: for -24 <= x <= 24 the table entry 2400 - trunc(-100 x), else 2^(x/12).
float semitonesToRatio (float semitones) noexcept;

// Velocity curves: 0 Normal, 2 Strong, any other index Weak. Velocity is clamped to 0..127.
float velocityCurveValue (int curve, int velocity) noexcept;

// The pan law of the master pan, the zones and the LFO: the far side falls linearly to 0 at full
// pan (p in -1..1), the near side stays at 1.
inline void panGains (float p, float& left, float& right) noexcept
{
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs (p + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs (1.0f - p);
    }
}

} // namespace lrx
