#pragma once

#include "RampedValue.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lrx
{

// The stereo chorus: two delay lines of 0.1 s read at delays around 100 and 110 samples that two
// sine oscillators (the second 1.2 times as fast) sweep by the depth, with crossed feedback (each
// line is fed from the other line's output) and a dry/wet mix.
class MChorus
{
public:
    static constexpr float baseDelay = 0.5f;
    static constexpr float chorusFeedback = 0.45f;

    // Not the audio thread: lines for 44100 Hz, oscillators at 0.7 and 0.9 Hz, depth and mix 0.5.
    MChorus();

    // Audio held out: new zeroed lines of 0.1 s at the rate; oscillators 0.7 and 0.9 Hz at it.
    void setSampleRate (double sampleRate);

    // Any thread.
    void setFrequency (float hz) noexcept;   // oscillator 1 at hz, oscillator 2 at 1.2 hz
    void setDepth (float newDepth) noexcept { depth.setTargetValue (newDepth); }
    void setMix (float newMix) noexcept { mix.setTargetValue (newMix); }

    // Audio thread.
    void process (float& left, float& right) noexcept;

    // The delays (in samples) used by the last processed sample.
    double getDelay (int line) const noexcept { return loadDelay (line); }
    int getLineLength() const noexcept { return (int) lines[0].samples.size(); }

private:
    struct Oscillator
    {
        double phase = 0.0;
        double increment = 0.0;   // written by any thread, read by the audio thread
    };

    struct Line
    {
        std::vector<float> samples;
        std::int32_t write = 0;
    };

    void setOscillator (Oscillator& oscillator, double hz) noexcept;
    float read (const Line& line, double delay) const noexcept;
    double loadDelay (int line) const noexcept;

    RampedValue depth { 0.5f, 441 }, mix { 0.5f, 441 };
    std::array<double, 2> delays {};
    std::array<Oscillator, 2> oscillators;
    std::array<Line, 2> lines;
    double rate = 44100.0;
};

} // namespace lrx
