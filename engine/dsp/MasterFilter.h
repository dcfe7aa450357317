#pragma once

namespace lrx
{

// One biquad section of the master filter: coefficients already divided by a0, then the history.
struct BiquadSection
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;
};

// Designs a low-pass (type 0) or high-pass (type 1) section into the coefficients of section,
// leaving its history alone. Any thread; each coefficient is written whole.
void designFilter (BiquadSection& section, int type, double frequency, double sampleRate, double q) noexcept;

// A filter frequency the sections can take at sampleRate: at least 20 Hz and at most 0.49 of the
// sample rate (a biquad designed at or above half the sample rate is unstable). A frequency that
// is not a number gives 20 Hz. Any thread.
double limitFilterFrequency (double frequency, double sampleRate) noexcept;

// Audio thread: one sample through the section (direct form I).
float filterSample (BiquadSection& section, float x) noexcept;

} // namespace lrx
