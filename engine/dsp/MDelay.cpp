/*
 * Runs two circular delay lines, one per channel. applySettings sets each line's length from a
 * free time or from a tempo-synced note value. process reads each line, writes back the input plus
 * feedback, and blends the filtered echoes with the dry signal through a ramped mix. setSampleRate
 * must run with audio held out, because it rewinds the write positions the audio thread advances.
 */
#include "MDelay.h"

#include "../model/Settings.h"

#include <algorithm>
#include <cmath>

namespace lrx
{

MDelay::MDelay()
{
    for (auto& side : sides)
        side.line.assign ((size_t) lineLength, 0.0f);
}

float MDelay::delayTimeFor (int sync, float delayTime, float tempoBpm, int denominator) noexcept
{
    if (sync >= 1 && sync <= 13 && tempoBpm > 0.0f)
        return (float) denominator * 60.0f / tempoBpm / (float) syncDivisors[(size_t) sync];

    return delayTime;
}

void MDelay::applySettings (int syncLeft, int syncRight, float delayTime, float newFeedback, float newMix,
                            float tempoBpm, int denominator, double sampleRate) noexcept
{
    const int syncs[2] = { syncLeft, syncRight };

    for (size_t i = 0; i < 2; ++i)
    {
        const auto time = delayTimeFor (syncs[i], delayTime, tempoBpm, denominator);

        // Written as a negated range test so that a NaN time also leaves its side as it was.
        if (! (time >= 0.0f && time <= maximumTime))
            continue;

        // At 48000 Hz a time of 0.5 s gives 24000 samples; the clamp keeps the length within the
        // line.
        const auto samples = std::trunc ((float) sampleRate * time);
        storeField (sides[i].time, time);
        storeField (sides[i].length, (std::int32_t) std::clamp (samples, 0.0f, (float) lineLength));
    }

    if (std::isfinite (newFeedback))
        storeField (feedback, newFeedback);

    mix.setTargetValue (newMix);
}

void MDelay::setSampleRate (double sampleRate) noexcept
{
    for (auto& side : sides)
    {
        // Only frames below the high-water mark can hold sound, so the rest of the line is already
        // zero.
        std::fill (side.line.begin(), side.line.begin() + side.written, 0.0f);
        side.lastCleared = side.written;
        side.written = 0;
        side.write = 0;
        designFilter (side.highPass, 1, limitFilterFrequency (150.0, sampleRate), sampleRate, 1.0 / std::sqrt (2.0));
        designFilter (side.lowPass, 0, limitFilterFrequency (12000.0, sampleRate), sampleRate, 1.0 / std::sqrt (2.0));
    }

    // A 10 ms ramp, for example 480 samples at 48000 Hz.
    mix.setRampLength ((int) std::trunc (sampleRate * 0.01));
    mix.jumpToTarget();
}

void MDelay::process (float& left, float& right) noexcept
{
    const float fb = loadField (feedback);
    float* channels[2] = { &left, &right };
    float wet[2];

    for (size_t i = 0; i < 2; ++i)
    {
        auto& side = sides[i];
        auto& x = *channels[i];
        const float delayed = side.line[(size_t) side.write];
        side.line[(size_t) side.write] = delayed * fb + x;   // feedback before the filters
        // The high-water mark that setSampleRate clears up to.
        side.written = std::max (side.written, side.write + 1);
        wet[i] = filterSample (side.highPass, filterSample (side.lowPass, delayed));

        // A length of 0 keeps the index at 0: a delay of one sample.
        if (++side.write >= loadField (side.length))
            side.write = 0;
    }

    const float w = mix.getNextValue();
    left = (1.0f - w) * left + w * wet[0];
    right = (1.0f - w) * right + w * wet[1];
}

int MDelay::getLength (int side) const noexcept
{
    // side & 1 maps any int to 0 or 1, so every value reads one of the two sides.
    return loadField (sides[(size_t) (side & 1)].length);
}

float MDelay::getTime (int side) const noexcept
{
    return loadField (sides[(size_t) (side & 1)].time);
}

} // namespace lrx
