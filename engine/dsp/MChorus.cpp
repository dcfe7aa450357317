/*
 * Runs a stereo chorus one frame at a time: process advances two sine phases, turns them into
 * delays, reads each circular line with linear interpolation, feeds each line its input plus
 * feedback from the other line's read, and blends dry with wet. setSampleRate replaces the lines,
 * so audio must be held out meanwhile.
 */
#include "MChorus.h"

#include "../model/Settings.h"

#include <algorithm>
#include <cmath>

namespace lrx
{

namespace
{
    constexpr double twoPi = 6.283185307179586476925;
}

MChorus::MChorus()
{
    setSampleRate (44100.0);
}

void MChorus::setSampleRate (double sampleRate)
{
    rate = sampleRate;
    // 44100 Hz gives 4410 samples; never fewer than one.
    const auto length = std::max (1, (int) std::trunc (sampleRate * 0.1));

    for (auto& line : lines)
    {
        line.samples.assign ((size_t) length, 0.0f);
        line.write = 0;
    }

    // These defaults replace any frequency setFrequency set earlier.
    setOscillator (oscillators[0], 0.7);
    setOscillator (oscillators[1], 0.9);
}

void MChorus::setOscillator (Oscillator& oscillator, double hz) noexcept
{
    const auto increment = twoPi * hz / rate;

    // A zero rate makes the increment non-finite and keeps the old one; fabs turns negative
    // frequencies forward.
    if (std::isfinite (increment))
        storeField (oscillator.increment, std::fabs (increment));
}

void MChorus::setFrequency (float hz) noexcept
{
    setOscillator (oscillators[0], (double) hz);
    setOscillator (oscillators[1], (double) (1.2f * hz));
}

double MChorus::loadDelay (int line) const noexcept
{
    return loadField (delays[(size_t) (line & 1)]);
}

float MChorus::read (const Line& line, double delay) const noexcept
{
    const auto length = (int) line.samples.size();
    // Example: write 5, delay 100.3, length 4410 gives position -95.3, wrapped to 4314.7, so j is
    // 4314 and f 0.7, blending 0.3 of sample 4314 with 0.7 of 4315.
    double position = (double) line.write - std::clamp (delay, 0.0, (double) length - 1.0);

    if (position < 0.0)
        position += length;
    else if (position >= length)
        position -= length;

    const int j = std::clamp ((int) position, 0, length - 1);
    const double f = position - j;

    if (std::fabs (f) < 1.0 / 8388608.0)
        return line.samples[(size_t) j];

    const float a = line.samples[(size_t) j];
    // The neighbour of the last sample wraps to index 0.
    const float b = line.samples[(size_t) (j + 1 == length ? 0 : j + 1)];
    return (1.0f - (float) f) * a + (float) f * b;
}

void MChorus::process (float& left, float& right) noexcept
{
    const double e = depth.getNextValue();
    double s[2];

    for (size_t i = 0; i < 2; ++i)
    {
        auto& oscillator = oscillators[i];
        s[i] = std::sin (oscillator.phase);
        oscillator.phase += loadField (oscillator.increment);

        // One subtraction suffices while the increment stays below 2π.
        if (oscillator.phase >= twoPi)
            oscillator.phase -= twoPi;

        if (oscillator.phase >= twoPi)   // only with absurd frequencies
            oscillator.phase = std::fmod (oscillator.phase, twoPi);
    }

    // With baseDelay 0.5 and depth 0.5, d1 sweeps from about 100.5 to 200.5 samples; the 1.01
    // keeps the swept part at least e samples even when the sine is -1.
    const double d1 = baseDelay * 200.0 + (s[0] + 1.01) * e * 100.0 + 0.002;
    const double d2 = (s[1] + 1.01) * e * 100.0 + baseDelay * 220.0 + 0.0015;
    storeField (delays[0], d1);
    storeField (delays[1], d2);

    const float h = read (lines[0], d1);
    const float l = read (lines[1], d2);
    const float inputs[2] = { left, right };
    const float crossed[2] = { l, h };

    for (size_t i = 0; i < 2; ++i)
    {
        auto& line = lines[i];
        line.samples[(size_t) line.write] = chorusFeedback * crossed[i] + inputs[i];

        if (++line.write >= (std::int32_t) line.samples.size())
            line.write = 0;
    }

    const float w = mix.getNextValue();
    left = (1.0f - w) * left + w * h;
    right = (1.0f - w) * right + w * l;
}

} // namespace lrx
