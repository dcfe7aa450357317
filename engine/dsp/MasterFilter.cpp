/*
 * Designs and runs the biquad low-pass and high-pass sections of the master filter; coefficients
 * are stored already divided by a0, so filterSample only multiplies and adds.
 */
#include "MasterFilter.h"

#include "../model/Settings.h"

#include <algorithm>
#include <cmath>

namespace lrx
{

double limitFilterFrequency (double frequency, double sampleRate) noexcept
{
    if (std::isnan (frequency))
        return 20.0;

    // At 48000 Hz, 30000 becomes 23520 and 5 becomes 20.
    return std::max (20.0, std::min (frequency, 0.49 * sampleRate));
}

void designFilter (BiquadSection& section, int type, double frequency, double sampleRate, double q) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;

    double b0, b1;

    // Any type other than 0 gives the high-pass numerator.
    if (type == 0)
    {
        b0 = (1.0 - cosW) / 2.0;
        b1 = 1.0 - cosW;
    }
    else
    {
        b0 = (1.0 + cosW) / 2.0;
        b1 = -(1.0 + cosW);
    }

    storeField (section.b0, (float) (b0 / a0));
    storeField (section.b1, (float) (b1 / a0));
    // Both shapes have b2 equal to b0.
    storeField (section.b2, (float) (b0 / a0));
    storeField (section.a1, (float) (-2.0 * cosW / a0));
    storeField (section.a2, (float) ((1.0 - alpha) / a0));
}

float filterSample (BiquadSection& s, float x) noexcept
{
    const float y = loadField (s.b0) * x + loadField (s.b1) * s.x1 + loadField (s.b2) * s.x2
                  - loadField (s.a1) * s.y1 - loadField (s.a2) * s.y2;
    // The history shifts after y is computed, so x1 and y1 hold this sample for the next call.
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

} // namespace lrx
